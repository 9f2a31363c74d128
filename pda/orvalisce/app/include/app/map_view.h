// The wafer map view of the data display (and of the datalog viewer's map page): the wafer's
// outline seen from above, each sensor's value or label at its place in the sensor's colour, the
// sensor under a tap, and turning the map towards a tap.
//
// Until the map is drawn here it paints its background alone; the display calls it only through
// this interface.
#pragma once
#include <QFont>
#include <cstdint>

#include "app/data_views.h"

class CWaferConfig;

class CMapView : public CDataView {
 public:
  // `labelFont` is the map's own font; the others as for every view.
  void SetUp(const DataViewSetup& setup, const QFont& labelFont);
  // Takes outline, notch, dimensions, rotation and sensor places from a configuration (null: none).
  void SetWaferConfig(const CWaferConfig* config);
  void SetRotation(float degrees) { rotation_ = degrees; }
  float GetRotation() const { return rotation_; }
  // 0 values, 1 labels; other values are ignored. Redraws at once.
  void SetMapMode(uint32_t mode);
  uint32_t GetMapMode() const { return mapMode_; }
  void Draw(QPainter* dc);
  // The first sensor whose text holds the point, or -1.
  int HitTest(int x, int y) const;
  // Turns the map so that the tap lies in the notch's direction.
  void RotateTowards(int x, int y);

 private:
  DataViewSetup setup_;
  QFont labelFont_;
  float rotation_ = 0.0f;
  uint32_t mapMode_ = 0;
};
