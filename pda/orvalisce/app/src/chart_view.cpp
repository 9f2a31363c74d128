// The chart view. The traces, axes and readout are not drawn yet: the view paints its background,
// and keeps the limits and modes the display hands it.
#include "app/chart_view.h"

#include <QPainter>
#include <algorithm>

void CChartView::SetUp(const DataViewSetup& setup, CScanDataBuffer* ring, QWidget* excluded, uint32_t scanPeriodMs,
                       QLabel* readoutBar) {
  setup_ = setup;
  ring_ = ring;
  excluded_ = excluded;
  scanPeriodMs_ = scanPeriodMs;
  readoutBar_ = readoutBar;
}

void CChartView::Rescale() {
  if (autoScale_ == 0) {
    currentMinimum_ = fixedMinimum_;
    currentMaximum_ = fixedMaximum_;
  }
}

void CChartView::SetYLimits(uint32_t autoScale, double maximum, double minimum) {
  autoScale_ = autoScale;
  if (autoScale_ == 0) {
    fixedMinimum_ = float(minimum);
    fixedMaximum_ = float(std::max(maximum, minimum + 1.0));
  }
  Rescale();
}

uint32_t CChartView::GetYLimits(double* maximum, double* minimum) const {
  if (maximum != nullptr) *maximum = currentMaximum_;
  if (minimum != nullptr) *minimum = currentMinimum_;
  return autoScale_;
}

void CChartView::Draw(QPainter* target) {
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, blackBackground_ != 0, setup_.valueFont);
}

int CChartView::HitTest(int /*x*/, int /*y*/) const { return -1; }

void CChartView::ShowReadout(int /*x*/, int /*y*/) {}
