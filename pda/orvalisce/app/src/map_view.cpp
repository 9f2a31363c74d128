// The wafer map view. The outline and the sensors are not drawn yet: the view paints its
// background, so the display's area is clean when the map is chosen.
#include "app/map_view.h"

#include <QPainter>

void CMapView::SetUp(const DataViewSetup& setup, const QFont& labelFont) {
  setup_ = setup;
  labelFont_ = labelFont;
}

void CMapView::SetWaferConfig(const CWaferConfig* /*config*/) {}

void CMapView::SetMapMode(uint32_t mode) {
  if (mode > 1) return;
  mapMode_ = mode;
}

void CMapView::Draw(QPainter* target) {
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, blackBackground_ != 0, labelFont_);
}

int CMapView::HitTest(int /*x*/, int /*y*/) const { return -1; }

void CMapView::RotateTowards(int /*x*/, int /*y*/) {}
