// The main window's painting (the logo or the status panel by state), and the 500 ms housekeeping
// timer: the clock, the storage gauge, the memory split and the backup battery's warning icon.
#include <QPainter>
#include <cmath>

#include "app/bitmaps.h"
#include "app/main_window.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/battery_rule.h"
#endif
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "platform/text.h"

ClockTexts FormatClock(const platform::SystemTime& t) {
  // A 12-hour clock: midnight and noon are 12, the hours after them 1 to 11.
  const int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
  ClockTexts out;
  out.date = platform::Widen(platform::FormatC("%d/%02d/%02d", t.wYear, t.wMonth, t.wDay));
  out.time = platform::Widen(platform::FormatC("%2d:%02d:%02d%s", hour12, t.wMinute, t.wSecond, t.wHour < 12 ? " AM" : " PM"));
  return out;
}

QRect COrvalisCeApp::GaugeCell() const {
  const int s = screenScale;
  return QRect(clientWidth - 49 * s, clientHeight - 50 * s, 30 * s, 25 * s);
}

QRect COrvalisCeApp::BatteryCell() const {
  const int s = screenScale;
  return QRect(clientWidth - 16 * s, clientHeight - 50 * s, 15, 25);
}

QRect COrvalisCeApp::ClockArea() const {
  const int s = screenScale;
  const int top = displaySide + 25 * s + 2;
  // From the status panel to the right edge of the date and time, so that a shorter text never
  // leaves pieces of a longer one behind.
  return QRect(110 * s, top, clientWidth - 49 * s - 2 - 110 * s, clientHeight - 20 * s - top);
}

QRect COrvalisCeApp::StatusPanelArea() const {
  const int s = screenScale;
  const int top = displaySide + 25 * s + 2;
  return QRect(0, top, 110 * s, clientHeight - 20 * s - top);
}

bool COrvalisCeApp::BatteryWarningShown() const {
#ifdef ORVALIS_OLDER_BUILD
  return BatteryWarningDue(CurrentBatteryState());
#else
  return !(backupBatteryOk && (!Measuring() || moduleBatteryOk));
#endif
}

void COrvalisCeApp::OnPaint(QPainter& dc) {
  const int s = screenScale;
  dc.setPen(Qt::black);
  dc.fillRect(QRect(0, 0, clientWidth, clientHeight), backgroundBrush);
  switch (uiState) {
    case kUiLoggedOff:
    case kUiStarting:
      dc.drawImage(QRect(11 * s / 2 + 1, 40 * s, 229 * s, 116 * s), logoBitmap);
      break;
    case kUiReady:
    case kUiMeasuring:
      DrawStatusPanel(dc);
      break;
    case kUiTestResults:
      PaintTestResults(dc);
      break;
    default:
      // Stopping and the test set-up show nothing more.
      break;
  }
  // The data display paints itself over the state's drawing.
  PaintDataDisplay(dc);
  // The gauge cell was wiped with the rest: the next tick draws it again.
  lastGaugeBitmap = 0;
}

void COrvalisCeApp::DrawStatusPanel(QPainter& dc) {
  const int s = screenScale;
  dc.fillRect(StatusPanelArea(), backgroundBrush);
  dc.setFont(font8);
  dc.setPen(Qt::black);
  std::string line;
  if (HasOpenDatalog()) {
    line = platform::FormatC("# logged: %d", int(LoggedRowCount()));
  } else if (!HasTestDefinition()) {
    int index = scanPeriodIndex;
    if (const uint32_t period = MeasurementScanPeriodMs(); period != 0) {
      for (int i = 0; i < 11; ++i)
        if (kScanPeriodsMs[i] == period) {
          index = i;
          break;
        }
    }
    index = std::clamp(index, 0, 10);  // a stored index outside the table shows the nearest period
    line = "Period: " + platform::ToUtf8(AppString(kScanPeriodStrings[index]));
  }
  if (!line.empty()) {
    const std::u16string text = platform::FromUtf8(line);
    DrawTextAligned(dc, text.c_str(), 5, clientHeight - 37 * s, 2, true);
  }
  std::u16string second;
  if (measurement_) {
    const float coldJunction = measurement_->ColdJunctionTemp();
    if (!std::isnan(coldJunction)) second = platform::Widen(platform::FormatC("CJC Temp: %.1f", double(coldJunction)));
  } else {
    second = autolog ? u"Autolog: Enabled" : u"Autolog: Disabled";
  }
  if (!second.empty()) DrawTextAligned(dc, second.c_str(), 5, clientHeight - 22 * s, 2, true);
}

void COrvalisCeApp::OnHousekeepingTimer() {
  if (mainWnd == nullptr || windowDestroyed_) return;
  const int s = screenScale;
  if (lastMemoryCheckMinute < 0) {
    blinkPhase = true;
    lastGaugeBitmap = 0;
  }
  const bool draw = uiState != kUiStopping && uiState != kUiTestSetUp && uiState != kUiTestResults;
  const platform::SystemTime now = localClock ? localClock() : platform::GetLocalTime();

  // Pending painting first, so that what the tick draws is not painted over.
  mainWnd->PaintNow();
  if (draw) {
    QPainter dc(&mainWnd->surface());
    const QRect area = ClockArea();
    dc.fillRect(area, backgroundBrush);
    dc.setFont(font8);
    dc.setPen(Qt::black);
    const int right = clientWidth - 49 * s - 2;
    const ClockTexts clock = FormatClock(now);
    DrawTextAligned(dc, clock.date.c_str(), right, clientHeight - 20 * s - 2, 0, true);
    DrawTextAligned(dc, clock.time.c_str(), right, clientHeight - 37 * s, 0, true);
    mainWnd->FlushDirect(area);
  }

  const uint8_t backup = system_->BackupBatteryFlag();
  backupBatteryOk = (backup == kBackupBatteryHigh || backup == kBackupBatteryUnknown) ? 1 : 0;
#ifdef ORVALIS_OLDER_BUILD
  UpdateMainBattery();
  // Alarms set meanwhile are cleared again on every tick of each quarter hour.
  if (!Measuring() && now.wMinute % 15 == 0) ClearClockAlarms(platformFlag == 1);
#endif
  if (!Measuring() && now.wMinute != lastMemoryCheckMinute) {
    lastMemoryCheckMinute = now.wMinute;
    if (CheckMemorySplit(*system_, memorySplit)) {
      CloseMenu();
      ShowMessage(mainWnd, 254, nullptr);
      if (mainWnd == nullptr || windowDestroyed_) return;
    }
  }

  if (!draw) return;
  blinkPhase = !blinkPhase;
  if (storageCard.Root().empty()) {
    DetectStorageCard(*this);
    LoadUsers();
    LoadSystems();
  }
  const double percent = system_->StorageFreePercent(storageCard.Root());
  const double megabytes = system_->StorageFreeMB(storageCard.Root());
  const uint32_t gauge = GaugeBitmapId(GaugeLevel(percent), s);
  const bool empty = (megabytes < 0.1 || percent == 0) && blinkPhase;
  QPainter dc(&mainWnd->surface());
  if (gauge != lastGaugeBitmap || empty) {
    const QRect cell = GaugeCell();
    dc.fillRect(cell, backgroundBrush);
    if (empty) {
      // Forgotten, so that the next tick draws it again: the gauge blinks.
      lastGaugeBitmap = 0;
    } else {
      dc.drawImage(cell, LoadAppBitmap(gauge));
      lastGaugeBitmap = gauge;
    }
    mainWnd->FlushDirect(cell);
  }
  const QRect battery = BatteryCell();
  dc.fillRect(battery, backgroundBrush);
  if (BatteryWarningShown())
    dc.drawImage(battery, LoadAppBitmap(blinkPhase ? bitmap::kBatteryWarnOn : bitmap::kBatteryWarnOff));
  mainWnd->FlushDirect(battery);
}
