// The data display manager: the five views, the latest scan, the view settings in the registry and
// the answers to taps on the display area.
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/ui_helpers.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "korafile/config_access.h"
#include "korafile/wafer_config.h"
#include "platform/text.h"
#include "ui/fonts.h"

namespace {

constexpr const char16_t* kViewModeValue = u"ViewMode";
constexpr const char16_t* kMapModeValue = u"MapMode";
constexpr const char16_t* kStripModeValue = u"StripMode";
constexpr const char16_t* kBackgroundValue = u"DataBackground";
constexpr const char16_t* kPrecisionValue = u"DisplayPrecision";

uint32_t ReadSetting(const char16_t* name, uint32_t fallback) {
  return RegReadDword(RegRoot::LocalMachine, kSettingsKey, name, fallback);
}
void WriteSetting(const char16_t* name, uint32_t value) { RegWriteDword(RegRoot::LocalMachine, kSettingsKey, name, value); }

}  // namespace

// Clamps before narrowing to int, so that a huge 64-bit value cannot wrap into the range: 5 gives
// 3 and -1 gives 0.
int BoundedPrecision(int64_t digits) { return int(std::clamp<int64_t>(digits, 0, 3)); }

std::array<char, 10> BuildValueFormat(int digits) {
  std::array<char, 10> format{};
  // The doubled percent sign survives as one: 2 digits give "%.2lf", which fits the 10 characters
  // with its terminator.
  platform::SnprintfC(format.data(), format.size(), "%%.%0dlf", BoundedPrecision(digits));
  return format;
}

CDataDisplay::CDataDisplay(OrvalisMainWindow* window, const GdiRect& rect, int precision, CScanDataBuffer* ring,
                           const QFont& valueFont, QPushButton* clearButton, uint32_t scanPeriodMs, QLabel* readoutBar) {
  values_.fill(CScanRecord::NoValue());
  tapEnabled_ = 1;
  SetPrecision(1);
  frameColour_ = QColor::fromRgb(RgbFromColorRef(kFrameColorRef));
  blackBackground_ = ReadSetting(kBackgroundValue, 1) != 0 ? 1 : 0;
  window_ = window;
  clearButton_ = clearButton;
  readoutBar_ = readoutBar;
  valueFont_ = valueFont;
  ring_ = ring;
  SetPrecision(precision);
  rect_ = rect;
  // Right and bottom count as part of the area here, so 0 to 239 is 240 wide. The minimum of 1
  // keeps the back buffer from being a null image, which ViewPainter would treat as no buffer.
  width_ = std::max(1, rect.right - rect.left + 1);
  height_ = std::max(1, rect.bottom - rect.top + 1);
  mapFont_ = CreateTahomaFont(window, ui::points::kSmall, true);
  backBuffer_ = QImage(width_, height_, QImage::Format_ARGB32_Premultiplied);
  backBuffer_.fill(frameColour_);

  // The setup carries pointers to members of this object, so the views see new labels, counts,
  // values and formats without another SetUp. Those members must therefore keep their addresses
  // while the views are in use.
  DataViewSetup setup;
  setup.window = window;
  setup.rect = rect;
  setup.scale = g_screenScale;
  setup.valueFont = valueFont_;
  setup.backBuffer = &backBuffer_;
  setup.valueFormat = valueFormat_.data();
  setup.labels = &labels_;
  setup.channelCount = &channelCount_;
  setup.values = values_.data();
  map_.SetUp(setup, mapFont_);
  list_.SetUp(setup);
  stats_.SetUp(setup);
  info_.SetUp(setup);
  // The readout bar lies over the display's foot whenever the chart has data: the plot, its minimum
  // and elapsed-time labels and its tap zones end above it.
  DataViewSetup chartSetup = setup;
  // The bar's geometry is read once, here, so it must be laid out before the display is
  // constructed.
  if (readoutBar_ != nullptr)
    chartSetup.rect.bottom = std::clamp(readoutBar_->geometry().top(), rect.top, rect.bottom);
  chart_.SetUp(chartSetup, ring_, clearButton_, scanPeriodMs, readoutBar_);

  if (window != nullptr) {
    const int s = g_screenScale;
    const int top = rect.top + kListRowHeight * s + 1;
    listScroll_ = new QScrollBar(Qt::Vertical, window);
    listScroll_->setObjectName(QStringLiteral("listScrollBar"));
    listScroll_->setGeometry(rect.right - 13 * s, top, 13 * s, rect.bottom - top);
    listScroll_->setSingleStep(1);
    listScroll_->setFocusPolicy(Qt::NoFocus);
    listScroll_->hide();
    QObject::connect(listScroll_, &QScrollBar::valueChanged, window, [this](int row) {
      list_.SetFirstRow(row);
      if (viewMode_ == kViewList) Paint(nullptr);
    });
  }

  // Each mode is read, applied and written back, so a value missing from the registry is stored
  // with its default. The map mode is stored as the map reports it, not as it was read.
  const uint32_t strip = ReadSetting(kStripModeValue, 1);
  chart_.SetStripMode(strip);
  WriteSetting(kStripModeValue, strip);
  const uint32_t mapMode = ReadSetting(kMapModeValue, 0);
  map_.SetMapMode(mapMode);
  WriteSetting(kMapModeValue, map_.GetMapMode());
  // Comes last because it updates the scroll bar and may paint, which needs the views set up.
  SetViewMode(ReadSetting(kViewModeValue, kViewMap));
}

// The bar is a child of the window, which may outlive this object. Deleting it here also ends the
// connection whose lambda holds this.
CDataDisplay::~CDataDisplay() { delete listScroll_; }

// Works out how many rows do not fit and makes that the scroll range: 30 channels with 12 rows
// shown give a range of 0 to 18. Must be called after a change of channel count, view mode or
// hasData_, since it reads all three.
void CDataDisplay::UpdateListScroll() {
  if (listScroll_ == nullptr) return;
  const int shown = ListRowsShown(rect_, g_screenScale);
  // A scan may bring a count that differs from the number of labels; the smaller one bounds the
  // rows.
  const int count = std::min<int>(channelCount_, int(labels_.size()));
  const int hidden = std::max(0, count - shown);
  {
    // The range follows the channels; only the user's moves repaint.
    const QSignalBlocker quiet(listScroll_);
    listScroll_->setRange(0, hidden);
    listScroll_->setPageStep(std::max(1, shown));
  }
  // The new range may have moved the bar's value while its signals were blocked, so the list is
  // told the row directly.
  list_.SetFirstRow(listScroll_->value());
  listScroll_->setVisible(viewMode_ == kViewList && hasData_ != 0 && hidden > 0);
}

// Statistics, count and values are all stored before any painting, so a view draws one consistent
// scan. ScanIsDrawn holds back only the painting, not the data. Null values leave the earlier
// readings in place, though the count still changes.
void CDataDisplay::SetScanData(int32_t count, const float* values, const CStatsSnapshot& statistics, uint32_t elapsedMs) {
  stats_.TakeSnapshot(statistics);
  channelCount_ = std::clamp<int32_t>(count, 0, int32_t(values_.size()));
  if (values != nullptr) std::copy_n(values, channelCount_, values_.begin());
  elapsedMs_ = elapsedMs;
  UpdateListScroll();
  if (ScanIsDrawn(elapsedMs)) Paint(nullptr);
}

// The background is handed to the view just before it draws, which is why SetBlackBackground need
// only store it. A mode outside the five draws nothing.
void CDataDisplay::DrawView(QPainter* dc) {
  switch (viewMode_) {
    case kViewMap:
      map_.SetBlackBackground(blackBackground_);
      map_.Draw(dc);
      break;
    case kViewList:
      list_.SetBlackBackground(blackBackground_);
      list_.Draw(dc);
      break;
    case kViewChart:
      chart_.SetBlackBackground(blackBackground_);
      if (ScanRescalesChart(elapsedMs_)) chart_.Rescale();
      chart_.Draw(dc);
      break;
    case kViewStatistics:
      stats_.SetBlackBackground(blackBackground_);
      stats_.Draw(dc);
      break;
    case kViewInfo:
      info_.SetBlackBackground(blackBackground_);
      info_.Draw(dc);
      break;
    default:
      break;
  }
}

// Draws nothing while hasData_ is 0. A given painter is used as it is; a null one means drawing on
// the window's surface at once and flushing that area to the screen.
void CDataDisplay::Paint(QPainter* dc) {
  if (hasData_ == 0) return;
  if (dc != nullptr || window_ == nullptr) {
    DrawView(dc);
    return;
  }
  // The window's own painting first, should it be due, so that it does not cover the view later.
  window_->PaintNow();
  {
    // The inner block ends this painter before FlushDirect is called.
    QPainter windowDc(&window_->surface());
    DrawView(&windowDc);
  }
  window_->FlushDirect(rect_.ToQRect());
}

void CDataDisplay::ShowChartControls(bool show) {
  // Emptied on hiding, so that an old readout does not reappear when the chart is shown again.
  if (!show && readoutBar_ != nullptr) readoutBar_->setText(QString());
  if (readoutBar_ != nullptr) readoutBar_->setVisible(show);
  if (clearButton_ != nullptr) clearButton_->setVisible(show);
}

// The mode is stored first, since UpdateListScroll and Paint both go by viewMode_. Chart controls
// appear only when there is data; otherwise SetMeasuring shows them later.
void CDataDisplay::SetViewMode(uint32_t mode) {
  viewMode_ = mode;
  WriteSetting(kViewModeValue, mode);
  if (mode != kViewChart) {
    ShowChartControls(false);
  } else if (hasData_ != 0) {
    chart_.Rescale();
    ShowChartControls(true);
  }
  UpdateListScroll();
  Paint(nullptr);
}

void CDataDisplay::SetMeasuring(uint32_t measuring) {
  const uint32_t flag = measuring != 0 ? 1 : 0;
  // A repeated start is ignored, so a running chart is neither rescaled nor repainted by it.
  if (flag == 1 && hasData_ == 1) return;
  hasData_ = flag;
  UpdateListScroll();
  if (flag == 1) {
    if (viewMode_ == kViewChart) {
      chart_.Rescale();
      ShowChartControls(true);
    }
    Paint(nullptr);
  } else {
    // Nothing is painted on stopping: the last picture stays until something else draws over it,
    // such as ClearDisplayArea.
    ShowChartControls(false);
  }
}

void CDataDisplay::SetPrecision(int digits) {
  precision_ = BoundedPrecision(digits);
  WriteSetting(kPrecisionValue, uint32_t(precision_));
  // Assigned in place, so the pointer the views got from valueFormat_.data() stays valid.
  valueFormat_ = BuildValueFormat(precision_);
  Paint(nullptr);
}

void CDataDisplay::SetMapMode(uint32_t mode) {
  map_.SetMapMode(mode);
  // Modes above 1 go to the map without a repaint; what is stored is the mode the map then
  // reports.
  if (mode <= 1) Paint(nullptr);
  WriteSetting(kMapModeValue, map_.GetMapMode());
}

void CDataDisplay::SetStripMode(uint32_t strip) {
  chart_.SetStripMode(strip);
  WriteSetting(kStripModeValue, strip);
}

void CDataDisplay::SetBlackBackground(uint32_t black) {
  blackBackground_ = black != 0 ? 1 : 0;
  WriteSetting(kBackgroundValue, blackBackground_);
}

// Rebuilds labels and channel count from the configuration; a null one leaves no channels. The
// count is limited to the size of values_, since the views read a value for each channel.
void CDataDisplay::SetWaferConfig(const CWaferConfig* config) {
  labels_.clear();
  int32_t count = 0;
  if (config != nullptr) {
    count = std::clamp<int32_t>(korafile::config::SensorCount(*config), 0, int32_t(values_.size()));
    labels_.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      const CSensorConfig* sensor = config->GetSensor(i);
      // A sensor without a name still gets an empty label, so that label i stays with channel i.
      labels_.emplace_back(sensor != nullptr && sensor->GetName() != nullptr ? sensor->GetName() : u"");
    }
  }
  channelCount_ = count;
  if (listScroll_ != nullptr) {
    // Blocked so that going back to row 0 does not repaint before the map has the new
    // configuration. UpdateListScroll then passes the row on to the list.
    const QSignalBlocker quiet(listScroll_);
    listScroll_->setValue(0);
  }
  UpdateListScroll();
  map_.SetWaferConfig(config);
  if (ring_ != nullptr) ring_->Reset();
}

// Paints the frame colour whether or not there is data, unlike Paint, and fills the back buffer as
// well as the window.
void CDataDisplay::ClearDisplayArea() {
  {
    QPainter dc(&backBuffer_);
    dc.fillRect(QRect(0, 0, rect_.Width(), rect_.Height()), frameColour_);
  }
  if (window_ == nullptr) return;
  window_->PaintNow();
  {
    QPainter windowDc(&window_->surface());
    windowDc.drawImage(QPoint(rect_.left, rect_.top), backBuffer_, QRect(0, 0, rect_.Width(), rect_.Height()));
  }
  window_->FlushDirect(rect_.ToQRect());
}

void CDataDisplay::ClearChart() {
  if (ring_ != nullptr) ring_->Reset();
  Paint(nullptr);
}

void CDataDisplay::SaveRotation() { savedRotation_ = map_.GetRotation(); }

// Goes back to the rotation last kept by SaveRotation, which is held in memory and not in the
// registry.
void CDataDisplay::RestoreRotation() {
  map_.SetRotation(savedRotation_);
  Paint(nullptr);
}

void CDataDisplay::RotateTo(int x, int y) {
  if (viewMode_ != kViewMap) return;
  map_.RotateTowards(x, y);
  Paint(nullptr);
}

// Gives -1 for no channel: taps switched off, a point outside the area, or a view other than map
// and list.
int CDataDisplay::HitTestChannel(int x, int y) const {
  if (tapEnabled_ == 0 || !rect_.Contains(x, y)) return -1;
  if (viewMode_ == kViewMap) return map_.HitTest(x, y);
  if (viewMode_ == kViewList) return list_.HitTest(x, y);
  return -1;
}

// Answers only in the chart view and, unlike HitTestChannel, does not look at tapEnabled_.
int CDataDisplay::HitTestChart(int x, int y) const { return viewMode_ == kViewChart ? chart_.HitTest(x, y) : -1; }

void CDataDisplay::SetYLimits(uint32_t autoScale, double maximum, double minimum) {
  chart_.SetYLimits(autoScale, maximum, minimum);
}

uint32_t CDataDisplay::GetYLimits(double* maximum, double* minimum) const { return chart_.GetYLimits(maximum, minimum); }

void CDataDisplay::SetScanPeriod(uint32_t ms) { chart_.SetScanPeriod(ms); }

void CDataDisplay::ShowReadout(int x, int y) { chart_.ShowReadout(x, y); }

void CDataDisplay::SetStatusInfo(uint16_t battery, uint16_t linePower, const char16_t* serial, const char16_t* revision,
                                 const char16_t* firmware, const char16_t* partNumber) {
  info_.SetStatusInfo(battery, linePower, serial, revision, firmware, partNumber);
}
