// The chart view: scaling over the history ring, the traces in strip and scope mode, the labels,
// the tap zones and the readout.
#include "app/chart_view.h"

#include <QLabel>
#include <QPainter>
#include <algorithm>
#include <cfloat>
#include <cmath>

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
    const int count = setup_.channelCount != nullptr ? std::clamp<int>(*setup_.channelCount, 0, 80) : 0;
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

void CChartView::FlushTrace(QPainter& dc) {
  // A lone sample between two gaps is no line.
  if (points_.size() >= 2) dc.drawPolyline(points_.data(), int(points_.size()));
  points_.clear();
}

void CChartView::DrawTraces(QPainter& dc) {
  const float* words = ring_ != nullptr ? ring_->GetRecords() : nullptr;
  const int64_t floats = ring_ != nullptr ? ring_->GetFloatCount() : 0;
  const int64_t capacity = ring_ != nullptr ? ring_->GetCapacity() : 0;
  const int64_t n = ring_ != nullptr ? ring_->GetFilledCount() : 0;
  const int64_t h = ring_ != nullptr ? ring_->GetWriteIndex() : 0;
  head_ = int32_t(h);
  if (words == nullptr || floats <= 0 || n <= 0) return;
  const int L = setup_.rect.left, W = width_;
  const int count = std::clamp<int>(*setup_.channelCount, 0, 80);
  auto sample = [&](int64_t slot, int c) { return words[(slot * CScanRecord::kWords + c) % floats]; };
  auto plot = [&](int x, float v) {
    if (std::isnan(v)) {
      FlushTrace(dc);
      return;
    }
    points_.emplace_back(x, YOf(v));
  };
  for (int c = 0; c < count; ++c) {
    dc.setPen(QPen(ChannelColour(c, false), 1));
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
      FlushTrace(dc);
      if (n >= W)
        for (int64_t k = h + 1; k < last; ++k) plot(int(L + k), sample(k, c));
    }
    FlushTrace(dc);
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
  QPen grid(FromColorRef(kGridColorRef), 1);
  grid.setStyle(Qt::DashLine);
  dc->setPen(grid);
  for (int k = 1; k <= 3; ++k) DrawRule(*dc, L, L + W, ymax + k * d);

  dc->save();
  dc->setClipRect(QRect(L, ymax, R + 1 - L, ymin - ymax), Qt::IntersectClip);
  {
    RingPass pass(ring_);
    DrawTraces(*dc);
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

  dc->setPen(QPen(FromColorRef(kAxisColorRef), 1));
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
