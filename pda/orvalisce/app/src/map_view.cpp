// The wafer map view: outline, sensor places and texts, hit rectangles and rotation by tap.
#include "app/map_view.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "korafile/config_access.h"
#include "korafile/wafer_config.h"
#include "platform/text.h"

namespace {

// Degrees to radians and back, as the handheld's map computes them (3.1415926535 / 180 and its
// inverse over 180), and a quarter turn's inverse.
constexpr double kDegToRad = 0.017453292519444445;
constexpr double kInvPi = 0.31831015504887655;
constexpr double kInvQuarterTurn = 0.011111111111111112;
// A value whose magnitude reaches this shows as "OFF", like a channel that is not acquired.
constexpr double kValueLimit = 1e40;
// Farther out than this a place is no pixel of any screen; it is left undrawn rather than handed
// to the painter (and its conversion to int could otherwise be undefined).
constexpr double kPixelLimit = 1.0e6;

// The handheld's truncating (int) conversion, for a finite value that fits.
bool ToPixel(double v, int* out) {
  if (!std::isfinite(v) || !(std::fabs(v) < kPixelLimit)) return false;
  *out = int(v);
  return true;
}

bool UsableScale(float size) { return std::isfinite(size) && size > 0.0f; }

// Brings a rotation into 0 <= r < 360. The handheld subtracts or adds 360 until it fits, which is
// the same for the angles a tap gives; fmod also ends for a huge angle.
float NormalisedRotation(double r) {
  r = std::fmod(r, 360.0);
  if (r < 0.0) r += 360.0;
  float f = float(r);
  if (f >= 360.0f) f -= 360.0f;
  if (f < 0.0f) f = 0.0f;
  return f;
}

std::u16string MapValueText(float value, const char* format) {
  if (std::isnan(value) || !(std::fabs(double(value)) < kValueLimit)) return AppString(5);
  char buffer[128];
  platform::SnprintfC(buffer, sizeof buffer, format != nullptr ? format : "%.1lf", double(value));
  return platform::Widen(buffer);
}

}  // namespace

void CMapView::SetUp(const DataViewSetup& setup, const QFont& labelFont) {
  setup_ = setup;
  labelFont_ = labelFont;
  // The drawing rectangle counts its right and bottom edges in.
  width_ = setup.rect.right - setup.rect.left + 1;
  height_ = setup.rect.bottom - setup.rect.top + 1;
  centreX_ = setup.rect.left + width_ / 2 - 1;
  centreY_ = setup.rect.top + height_ / 2 - 1;
  BuildGeometry();
}

void CMapView::SetWaferConfig(const CWaferConfig* config) {
  positions_.clear();
  placed_.clear();
  hitRects_.clear();
  radii_.clear();
  angles_.clear();
  if (config == nullptr) {
    BuildGeometry();
    return;
  }
  style_ = int32_t(config->GetStyle());
  notch_ = float(config->GetFlatCenter());
  widthOrY_ = float(config->GetWidthOrY());
  radiusOrX_ = float(config->GetRadiusOrX());
  rotation_ = config->GetRotation();
  const int count = setup_.channelCount != nullptr ? std::clamp<int>(*setup_.channelCount, 0, 80) : 0;
  radii_.assign(size_t(count), 0.0f);
  angles_.assign(size_t(count), 0.0f);
  for (int i = 0; i < count; ++i) {
    const CSensorConfig* sensor = config->GetSensor(i);
    if (sensor == nullptr) continue;
    radii_[size_t(i)] = float(korafile::config::Radius(*sensor));
    angles_[size_t(i)] = float(sensor->GetTheta());
  }
  positions_.assign(size_t(count), QPoint());
  placed_.assign(size_t(count), 0);
  hitRects_.assign(size_t(count), GdiRect{});
  BuildGeometry();
}

void CMapView::SetRotation(float degrees) {
  rotation_ = degrees;
  BuildGeometry();
}

void CMapView::SetMapMode(uint32_t mode) {
  if (mode > 1) return;
  mapMode_ = mode;
}

void CMapView::BuildRoundOutline(double halfW, double halfH) {
  scaleSize_ = radiusOrX_;
  // The circle leaves a gap from 3 degrees before to 2 after the notch, closed by a V reaching in
  // to 90 % of the radius.
  for (int i = 0; i <= 355; ++i) {
    const float angle = float(i) + rotation_ + notch_ + 2.0f;
    const double r = double(angle) * kDegToRad;
    int x = 0, y = 0;
    if (!ToPixel(std::cos(r) * halfW + centreX_, &x) || !ToPixel(centreY_ - std::sin(r) * halfH, &y)) return;
    outline_[size_t(i)] = QPoint(x, y);
  }
  const float tip = rotation_ + notch_;
  const double r = double(tip) * kDegToRad;
  int x = 0, y = 0;
  if (!ToPixel(std::cos(r) * halfW * 0.9 + centreX_, &x) || !ToPixel(centreY_ - std::sin(r) * halfH * 0.9, &y)) return;
  outline_[356] = QPoint(x, y);
  outline_[357] = outline_[0];
  outlineCount_ = kRoundOutlinePoints;
}

void CMapView::BuildRectangleOutline(double halfW, double halfH) {
  // Upright (0 or 180) the configuration's Y is vertical; at any other rotation the sides swap.
  const bool upright = rotation_ == 0.0f || rotation_ == 180.0f;
  const float m = upright ? widthOrY_ : radiusOrX_;
  const float o = upright ? radiusOrX_ : widthOrY_;
  scaleSize_ = widthOrY_ == 0.0f ? m : (o / m >= 1.0f ? o : m);
  if (!UsableScale(scaleSize_)) return;
  int v = 0, u = 0;
  if (!ToPixel(double(m / scaleSize_) * halfH, &v) || !ToPixel(double(o / scaleSize_) * halfW, &u)) return;
  const int cx = centreX_, cy = centreY_;
  outline_[0] = QPoint(cx - u, cy - v);
  outline_[1] = QPoint(cx + u, cy - v);
  outline_[2] = QPoint(cx + u, cy + v);
  outline_[3] = QPoint(cx - u, cy + v);
  outline_[4] = QPoint(cx - u, cy - v);
  outlineCount_ = kRectangleOutlinePoints;
}

void CMapView::BuildGeometry() {
  outlineCount_ = 0;
  std::fill(placed_.begin(), placed_.end(), uint8_t(0));
  std::fill(hitRects_.begin(), hitRects_.end(), GdiRect{});
  const double halfW = (width_ - 2) * 0.5, halfH = (height_ - 2) * 0.5;
  if (style_ == int32_t(WAFERSTYLE_ROUND))
    BuildRoundOutline(halfW, halfH);
  else
    BuildRectangleOutline(halfW, halfH);
  // Without a usable scale there is nothing to place the sensors by: the background alone shows.
  if (!UsableScale(scaleSize_) || outlineCount_ == 0) {
    outlineCount_ = 0;
    return;
  }
  for (size_t i = 0; i < positions_.size(); ++i) {
    const float angle = rotation_ + angles_[i];
    const double r = double(angle) * kDegToRad;
    // Both coordinates use halfW: the drawing area is square.
    const double t = double(radii_[i] / scaleSize_) * halfW;
    int x = 0, y = 0;
    if (!ToPixel(std::cos(r) * t + centreX_, &x) || !ToPixel(centreY_ - std::sin(r) * t, &y)) continue;
    positions_[i] = QPoint(x, y);
    placed_[i] = 1;
    // Until its text is drawn a sensor answers taps close to its place.
    hitRects_[i] = GdiRect{x - 10, y - 5, x + 10, y + 5};
  }
}

bool CMapView::SensorPosition(int sensor, QPoint* at) const {
  if (sensor < 0 || size_t(sensor) >= positions_.size() || placed_[size_t(sensor)] == 0) return false;
  if (at != nullptr) *at = positions_[size_t(sensor)];
  return true;
}

GdiRect CMapView::HitRect(int sensor) const {
  if (sensor < 0 || size_t(sensor) >= hitRects_.size()) return GdiRect{};
  return hitRects_[size_t(sensor)];
}

void CMapView::Draw(QPainter* target) {
  if (setup_.channelCount == nullptr || *setup_.channelCount <= 0) return;
  const bool black = blackBackground_ != 0;
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, black, labelFont_);
  QPainter* dc = painter.dc();
  if (dc == nullptr || outlineCount_ == 0) return;
  dc->setPen(QPen(QColor::fromRgb(RgbFromColorRef(kOutlineColorRef)), 1));
  dc->drawPolyline(outline_.data(), outlineCount_);

  const GdiRect& r = setup_.rect;
  const QFontMetrics fm = dc->fontMetrics();
  const int count = std::min<int>(std::min<int>(*setup_.channelCount, 80), int(positions_.size()));
  for (int i = 0; i < count; ++i) {
    if (placed_[size_t(i)] == 0) continue;
    std::u16string text;
    if (mapMode_ == 1) {
      if (setup_.labels != nullptr && size_t(i) < setup_.labels->size()) text = (*setup_.labels)[size_t(i)];
    } else {
      text = MapValueText(setup_.values != nullptr ? setup_.values[i] : NAN, setup_.valueFormat);
    }
    const QString s = QString::fromStdU16String(text);
    const int tw = fm.horizontalAdvance(s), th = fm.height();
    const QPoint at = positions_[size_t(i)];
    int x = at.x() - tw / 2, y = at.y() - th / 2;
    // Inside the area: not left of its left edge, and then (winning for a text wider than the area)
    // not past its right edge; the same vertically.
    if (x < r.left) x = r.left;
    if (x + tw + 1 > r.right) x = r.right - tw - 1;
    if (y < r.top) y = r.top;
    if (y + th + 1 > r.bottom) y = r.bottom - th - 1;
    dc->setPen(ChannelColour(i, black));
    dc->drawText(QPoint(x, y + fm.ascent()), s);
    hitRects_[size_t(i)] = GdiRect{x, y, x + tw, y + th};
  }
}

int CMapView::HitTest(int x, int y) const {
  for (size_t i = 0; i < hitRects_.size(); ++i) {
    if (placed_[i] != 0 && hitRects_[i].Contains(x, y)) return int(i);
  }
  return -1;
}

void CMapView::RotateTowards(int x, int y) {
  const GdiRect& r = setup_.rect;
  const int dx = (x - r.left) - (r.right - r.left) / 2;
  const int dy = (y - r.top) - (r.bottom - r.top) / 2;
  // The tap's direction, measured from straight down towards the right, less the notch angle.
  const double a = std::atan2(double(dx), double(dy)) * 180.0 * kInvPi - double(notch_);
  if (!std::isfinite(a)) return;
  double rotation;
  if (style_ == int32_t(WAFERSTYLE_RECTANGLE)) {
    // Quarter turns, the handheld's truncation toward zero kept (std::trunc also for angles whose
    // quotient does not fit an int).
    rotation = std::trunc(a * kInvQuarterTurn + 0.5) * 90.0;
  } else {
    rotation = a - 90.0;
  }
  rotation_ = NormalisedRotation(rotation);
  BuildGeometry();
}
