// The wafer map view of the data display (and of the datalog viewer's map page): the wafer's
// outline seen from above, each sensor's value or label at its place in the sensor's colour, the
// sensor under a tap, and turning the map towards a tap.
//
// Coordinates are those of the owner's window: the drawing rectangle is where the map lies in it,
// taken with its right and bottom edges inside (a rectangle 0, 0, D, D is D + 1 pixels wide), as
// the handheld's map arithmetic counts them. Drawing clips to the owner's rectangle as every view
// does.
//
// The map keeps the handheld's arithmetic (single-precision sums, truncating conversions), but a
// float is converted to a pixel only when it is finite and fits: a substrate whose scale size is 0,
// negative or not finite (a rectangle without height, or a damaged datalog header in the viewer)
// has no outline and no sensor places, and draws its background alone.
#pragma once
#include <QFont>
#include <QPoint>
#include <array>
#include <cstdint>
#include <vector>

#include "app/data_views.h"

class CWaferConfig;

class CMapView : public CDataView {
 public:
  static constexpr int kRoundOutlinePoints = 358;
  static constexpr int kRectangleOutlinePoints = 5;
  // The outline's colour: mid grey.
  static constexpr uint32_t kOutlineColorRef = 0x808080;

  // `labelFont` is the map's own font; the others as for every view. Computes the centre.
  void SetUp(const DataViewSetup& setup, const QFont& labelFont);
  // Takes style, notch, dimensions, rotation and every sensor's radius and angle from a
  // configuration, for the owner's channel count at this moment (null: none), and builds the
  // outline and the sensor places.
  void SetWaferConfig(const CWaferConfig* config);
  // Stores the rotation and builds the outline and the places again.
  void SetRotation(float degrees);
  float GetRotation() const { return rotation_; }
  // 0 values, 1 labels; other values are ignored. The owner repaints.
  void SetMapMode(uint32_t mode);
  uint32_t GetMapMode() const { return mapMode_; }
  // Draws the map into the back buffer and copies it to `dc` (null: the back buffer alone). Nothing
  // is drawn while the owner's channel count is 0. Each drawn text becomes its sensor's hit
  // rectangle.
  void Draw(QPainter* dc);
  // The first sensor whose hit rectangle holds the point (right and bottom edges outside), or -1.
  int HitTest(int x, int y) const;
  // Turns the map so that the notch points at the tap: quarter turns for style 0, any angle
  // otherwise; the rotation stays in 0 <= r < 360. The owner repaints.
  void RotateTowards(int x, int y);

  // Read-outs of the geometry.
  int OutlineCount() const { return outlineCount_; }
  const QPoint* Outline() const { return outline_.data(); }
  float ScaleSize() const { return scaleSize_; }
  int CentreX() const { return centreX_; }
  int CentreY() const { return centreY_; }
  int SensorCount() const { return int(positions_.size()); }
  // A sensor's place, or none when its radius or angle gives no pixel.
  bool SensorPosition(int sensor, QPoint* at) const;
  GdiRect HitRect(int sensor) const;

 private:
  void BuildGeometry();
  void BuildRoundOutline(double halfW, double halfH);
  void BuildRectangleOutline(double halfW, double halfH);

  DataViewSetup setup_;
  QFont labelFont_;
  float scaleSize_ = 0.0f;
  int outlineCount_ = 0;
  uint32_t mapMode_ = 0;
  std::array<QPoint, kRoundOutlinePoints> outline_{};
  int centreX_ = 0, centreY_ = 0;
  int width_ = 0, height_ = 0;
  float notch_ = 0.0f;
  float widthOrY_ = 0.0f, radiusOrX_ = 0.0f;
  float rotation_ = 0.0f;
  std::vector<QPoint> positions_;
  std::vector<uint8_t> placed_;  // 1 where positions_ holds a pixel
  std::vector<GdiRect> hitRects_;
  std::vector<float> radii_, angles_;
  int32_t style_ = 0;
};
