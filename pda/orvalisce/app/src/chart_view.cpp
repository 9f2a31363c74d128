// The chart view: scaling over the history ring, the traces in strip and scope mode, the labels,
// the tap zones and the readout.
#include "app/chart_view.h"

#include <QImage>
#include <QLabel>
#include <QTransform>
#include <QPainter>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kGridColorRef = 0x404040;
constexpr uint32_t kAxisColorRef = 0xC0C0C0;
// Limits at or beyond this magnitude are not labelled.
constexpr float kLabelLimit = 1e10f;
// A trace point is kept within this many pixels of the plot: far enough to leave the plot in the
// value's direction, near enough to stay an int and a sane coordinate for the painter.
constexpr float kPixelLimit = 1.0e6f;

QColor FromColorRef(uint32_t colorRef) { return QColor::fromRgb(RgbFromColorRef(colorRef)); }

// A one-pixel line of the handheld's pens of width 0. Cosmetic, so that the painter takes its fast
// line path: 80 traces across the plot are drawn at every scan.
QPen LinePen(const QColor& colour) {
  QPen pen(colour, 0);
  pen.setCosmetic(true);
  return pen;
}

// The ring under its lock for one pass.
class RingPass {
 public:
  explicit RingPass(CScanDataBuffer* ring) : ring_(ring) {
    if (ring_ != nullptr) ring_->Lock();
  }
  ~RingPass() {
    if (ring_ != nullptr) ring_->Unlock();
  }
  RingPass(const RingPass&) = delete;
  RingPass& operator=(const RingPass&) = delete;

 private:
  CScanDataBuffer* ring_;
};

std::u16string LimitLabel(uint32_t labelString, float value, const char* format, uint32_t autoScale) {
  char buffer[128];
  platform::SnprintfC(buffer, sizeof buffer, format != nullptr ? format : "%.1lf", double(value));
  return AppString(labelString) + platform::Widen(buffer) + AppString(autoScale != 0 ? 272 : 288);
}

}  // namespace

void CChartView::SetUp(const DataViewSetup& setup, CScanDataBuffer* ring, QWidget* excluded, uint32_t scanPeriodMs,
                       QLabel* readoutBar) {
  setup_ = setup;
  ring_ = ring;
  excluded_ = excluded;
  scanPeriodMs_ = scanPeriodMs;
  readoutBar_ = readoutBar;
  width_ = std::max(0, setup.rect.right - setup.rect.left + 1);
  height_ = std::max(0, setup.rect.bottom - setup.rect.top + 1);
  points_.reserve(size_t(width_));
}

void CChartView::Rescale() {
  float minimum = FLT_MAX, maximum = -FLT_MAX;
  if (autoScale_ != 0) {
    RingPass pass(ring_);
    const float* words = ring_ != nullptr ? ring_->GetRecords() : nullptr;
    const int64_t floats = ring_ != nullptr ? ring_->GetFloatCount() : 0;
    const int64_t n = ring_ != nullptr ? ring_->GetFilledCount() : 0;
    const int64_t h = ring_ != nullptr ? ring_->GetWriteIndex() : 0;
    const int count = setup_.channelCount != nullptr ? std::clamp<int>(*setup_.channelCount, 0, CScanRecord::kChannels) : 0;
    if (words != nullptr && floats > 0 && n > 0) {
      // The oldest record first once the history fills the plot, else from record 0.
      const int64_t start = n >= width_ ? (h + 1) % n : 0;
      for (int c = 0; c < count; ++c) {
        for (int64_t j = 0; j < n; ++j) {
          const float v = words[(start * CScanRecord::kWords + c + CScanRecord::kWords * j) % floats];
          if (std::isnan(v)) continue;
          minimum = std::min(minimum, v);
          maximum = std::max(maximum, v);
        }
      }
    }
    // No value at all: the extremes stayed where they started. Nothing to fit; keep the scale.
    if (maximum < minimum) {
      labelsShown_ = false;
      return;
    }
  } else {
    minimum = fixedMinimum_;
    maximum = fixedMaximum_;
  }
  float margin = maximum != minimum ? (maximum - minimum) * 0.1f : std::fabs(minimum * 0.5f);
  // Every value 0: a margin of 0 would make the scale infinite.
  if (margin == 0.0f) margin = 1.0f;
  const float offset = minimum - margin;
  const float scale = float(height_) / ((maximum + margin) - (minimum - margin));
  if (!std::isfinite(offset) || !std::isfinite(scale) || !(scale > 0.0f)) {
    labelsShown_ = false;
    return;
  }
  currentMinimum_ = minimum;
  currentMaximum_ = maximum;
  yOffset_ = offset;
  yScale_ = scale;
  labelsShown_ = true;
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

int CChartView::YOf(float v) const {
  float d = (v - yOffset_) * yScale_;
  if (std::isnan(d)) d = 0.0f;
  d = std::clamp(d, -kPixelLimit, kPixelLimit);
  return setup_.rect.bottom - int(d);
}

// The traces straight into the back buffer's pixels: 80 polylines across the plot at every scan
// are too many for the painter's line path. A trace steps one column at a time, so each step is a
// vertical span in the step's first column down (or up) to half way, then one in the next column
// up to the next point, which the next step draws; the trace's last point is drawn as well. Rows
// and columns outside the clip are skipped, so a point far off the plot costs nothing.
class TraceRaster {
 public:
  // Null when the painter does not draw into a 32-bit image with a plain translation.
  static std::unique_ptr<TraceRaster> For(QPainter& dc, const QRect& clip) {
    auto* image = dynamic_cast<QImage*>(dc.device());
    const QTransform t = dc.transform();
    if (image == nullptr || image->depth() != 32 || t.type() > QTransform::TxTranslate) return nullptr;
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32 &&
        image->format() != QImage::Format_ARGB32_Premultiplied)
      return nullptr;
    auto r = std::make_unique<TraceRaster>();
    r->dx_ = int(t.dx());
    r->dy_ = int(t.dy());
    r->clip_ = clip.translated(r->dx_, r->dy_).intersected(image->rect());
    r->bits_ = image->bits();
    r->bytesPerLine_ = image->bytesPerLine();
    return r;
  }
  void SetColour(const QColor& colour) { colour_ = colour.rgb() | 0xFF000000u; }
  void Polyline(const std::vector<QPoint>& points) {
    for (size_t i = 0; i + 1 < points.size(); ++i) Step(points[i], points[i + 1]);
    if (!points.empty()) Span(points.back().x(), points.back().y(), points.back().y());
  }

 private:
  // From a to b (b one column right of a), b itself left to the next step.
  void Step(QPoint a, QPoint b) {
    const int64_t dy = int64_t(b.y()) - a.y();
    if (dy >= -1 && dy <= 1) {
      Span(a.x(), a.y(), a.y());
      return;
    }
    const int64_t half = dy / 2;
    if (dy > 0) {
      Span(a.x(), a.y(), a.y() + half);
      Span(b.x(), a.y() + half + 1, int64_t(b.y()) - 1);
    } else {
      Span(a.x(), a.y() + half, a.y());
      Span(b.x(), int64_t(b.y()) + 1, a.y() + half - 1);
    }
  }
  // Rows top..bottom (inclusive, window coordinates) of column x.
  void Span(int64_t x, int64_t top, int64_t bottom) {
    x += dx_;
    top = std::max<int64_t>(top + dy_, clip_.top());
    bottom = std::min<int64_t>(bottom + dy_, clip_.bottom());
    if (x < clip_.left() || x > clip_.right()) return;
    for (int64_t y = top; y <= bottom; ++y) reinterpret_cast<QRgb*>(bits_ + y * bytesPerLine_)[x] = colour_;
  }

  uchar* bits_ = nullptr;
  qsizetype bytesPerLine_ = 0;
  QRect clip_;
  int dx_ = 0, dy_ = 0;
  QRgb colour_ = 0xFF000000u;
};

void CChartView::DrawTraces(QPainter& dc, const QRect& clip) {
  const float* words = ring_ != nullptr ? ring_->GetRecords() : nullptr;
  const int64_t floats = ring_ != nullptr ? ring_->GetFloatCount() : 0;
  const int64_t capacity = ring_ != nullptr ? ring_->GetCapacity() : 0;
  const int64_t n = ring_ != nullptr ? ring_->GetFilledCount() : 0;
  const int64_t h = ring_ != nullptr ? ring_->GetWriteIndex() : 0;
  head_ = int32_t(h);
  if (words == nullptr || floats <= 0 || n <= 0) return;
  const int L = setup_.rect.left, W = width_;
  const int count = std::clamp<int>(*setup_.channelCount, 0, CScanRecord::kChannels);
  const std::unique_ptr<TraceRaster> raster = TraceRaster::For(dc, clip);
  auto flush = [&] {
    // A lone sample between two gaps is no line.
    if (points_.size() >= 2) {
      if (raster)
        raster->Polyline(points_);
      else
        dc.drawPolyline(points_.data(), int(points_.size()));
    }
    points_.clear();
  };
  auto sample = [&](int64_t slot, int c) { return words[(slot * CScanRecord::kWords + c) % floats]; };
  auto plot = [&](int x, float v) {
    if (std::isnan(v)) {
      flush();
      return;
    }
    points_.emplace_back(x, YOf(v));
  };
  for (int c = 0; c < count; ++c) {
    dc.setPen(LinePen(ChannelColour(c, false)));
    if (raster) raster->SetColour(ChannelColour(c, false));
    points_.clear();
    if (strip_ != 0) {
      // The newest record at the right edge, the older ones before it: from record 0 while the
      // history is shorter than the plot, else from the one after the newest (the oldest). Counted
      // back from the newest, so that a ring longer than the plot shows its newest records too.
      const int64_t shown = std::min<int64_t>(n, W);
      const int64_t start = ((h - shown + 1) % capacity + capacity) % capacity;
      for (int64_t j = 0; j < shown; ++j) plot(int(L + W - shown + j), sample((start + j) % capacity, c));
    } else {
      // The sweep: record k in column k; the newest record's column is left out, as the sweep's mark.
      const int64_t last = std::min<int64_t>(W, capacity);
      for (int64_t k = 0; k < std::min<int64_t>(h, last); ++k) plot(int(L + k), sample(k, c));
      flush();
      if (n >= W)
        for (int64_t k = h + 1; k < last; ++k) plot(int(L + k), sample(k, c));
    }
    flush();
  }
}

void CChartView::Draw(QPainter* target) {
  if (setup_.channelCount == nullptr || *setup_.channelCount <= 0) return;
  const bool black = blackBackground_ != 0;
  ViewPainter painter(target, setup_.backBuffer, setup_.rect, black, setup_.valueFont);
  QPainter* dc = painter.dc();
  if (dc == nullptr) return;
  const int L = setup_.rect.left, T = setup_.rect.top, R = setup_.rect.right, B = setup_.rect.bottom;
  const int W = width_;

  const int ymax = YOf(currentMaximum_), ymin = YOf(currentMinimum_);
  const int d = (ymin - ymax) / 4;
  QPen grid = LinePen(FromColorRef(kGridColorRef));
  grid.setStyle(Qt::DashLine);
  dc->setPen(grid);
  for (int k = 1; k <= 3; ++k) DrawRule(*dc, L, L + W, ymax + k * d);

  dc->save();
  const QRect band(L, ymax, R + 1 - L, ymin - ymax);
  dc->setClipRect(band, Qt::IntersectClip);
  {
    RingPass pass(ring_);
    DrawTraces(*dc, band.intersected(setup_.rect.ToQRect()));
  }
  dc->restore();

  dc->setPen(PlainTextColour(black));
  if (labelsShown_ && std::fabs(currentMaximum_) < kLabelLimit) {
    const std::u16string text = LimitLabel(299, currentMaximum_, setup_.valueFormat, autoScale_);
    DrawTextAligned(*dc, text.c_str(), R - 2, T + 1, 0, false);
  }
  if (labelsShown_ && std::fabs(currentMinimum_) < kLabelLimit) {
    const std::u16string text = LimitLabel(298, currentMinimum_, setup_.valueFormat, autoScale_);
    DrawTextAligned(*dc, text.c_str(), R - 2, B - 1, 0, true);
  }
  const std::u16string elapsed = ElapsedText();
  DrawTextAligned(*dc, elapsed.c_str(), L + 2, B - 1, 2, true);

  dc->setPen(LinePen(FromColorRef(kAxisColorRef)));
  DrawRule(*dc, L, L + W, ymax);
  DrawRule(*dc, L, L + W, ymin);
  if (strip_ == 0) dc->drawLine(L + head_, ymax, L + head_, ymin);
}

std::u16string CChartView::ElapsedText() const {
  const uint64_t scans = strip_ != 0 ? uint64_t(std::max(width_, 0)) : uint64_t(std::max(head_, 0));
  const uint64_t span = std::min<uint64_t>(scans * scanPeriodMs_, UINT32_MAX);
  return AppString(300) + FormatElapsedTime(uint32_t(span), true);
}

int CChartView::HitTest(int x, int y) const {
  const int L = setup_.rect.left, T = setup_.rect.top, R = setup_.rect.right, B = setup_.rect.bottom;
  if (GdiRect{R - 180, T, R, T + 20}.Contains(x, y)) return kZoneMaximum;
  if (GdiRect{R - 180, B - 20, R, B}.Contains(x, y)) return kZoneMinimum;
  if (GdiRect{L, T + 20, R, B - 20}.Contains(x, y)) return kZonePlot;
  return -1;
}

QString CChartView::ReadoutText(int x, int y) const {
  const int dx = x - setup_.rect.left;
  int64_t back = 0;
  if (strip_ != 0) {
    back = int64_t(width_) - dx;
  } else {
    back = int64_t(head_) - dx;
    if (dx >= head_) back += width_;
  }
  const float time = float(scanPeriodMs_) * float(back);
  const uint32_t ms = time >= 0.0f && time < 4294967040.0f ? uint32_t(time) : 0;
  const float value = float(setup_.rect.bottom - y) / yScale_ + yOffset_;
  const std::string text =
      platform::FormatC("time: -%s  y: %.2f", platform::ToUtf8(FormatElapsedTime(ms, true)).c_str(), double(value));
  return QString::fromStdString(text);
}

void CChartView::ShowReadout(int x, int y) {
  if (readoutBar_ != nullptr) readoutBar_->setText(ReadoutText(x, y));
}
