// The older build's housekeeping on the application object: what InitInstance adds before the
// window is made, timer 10 (every 5 s), the power-off watch with its notice, and the desktop
// settings when the window is brought to the front on CE 4.x.
#include "app/older/device_housekeeping.h"

#include <QApplication>
#include <QWidget>

#include "app/main_window.h"
#include "app/older/power_off_notice.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "platform/device_root.h"

void COrvalisCeApp::PrepareDeviceAtStart() {
  const bool ce3 = platformFlag == 1;
  ClearClockAlarms(ce3);
  if (ce3) {
    WriteBacklightSettings();
    SwitchTodayScreenOff();
  }
  // The wave-out volume has no device here to be set on.
}

void COrvalisCeApp::OnDeviceWatchTimer() {
  if (mainWnd == nullptr || windowDestroyed_) return;
  WatchExternalPower();
  EndOtherDevicePrograms(platform::DeviceRoot());
  // A datalog being written keeps its root, card or not.
  if (!HasOpenDatalog()) RecheckStorageRoot();
}

void COrvalisCeApp::WatchExternalPower() {
  PowerOffWatch& watch = powerOffWatch;
  const bool external = system_->ACLineStatus() == kACLineOnline;
  if (!external && watch.externalPower) watch.powerLostAt = watch.Now();
  watch.externalPower = external;
  if (external || watch.powerOffInProgress || watch.Now() - watch.powerLostAt <= kPowerAbsentLimitMs) return;

  watch.powerOffInProgress = true;
  if (Measuring()) {
    StopMeasurement();
    if (uiState != kUiTestResults) {
      SetUiState(loggedOn ? kUiReady : kUiLoggedOff);
      SetStatusText(AppString(26).c_str());
    }
  }
  const bool panelShown = IsInputPanelShown();
  ShowInputPanel(0);
  CloseMenu();
  PowerOffDevice();
  // Switched on again.
  watch.Wait(kAfterPowerOnMs);
  watch.powerOffInProgress = false;
  watch.powerLostAt = watch.Now();
  if (watch.notice) return;
  QWidget* foreground = QApplication::activeWindow();
  ShowPowerOffNotice();
  // The notice stays on top; the window that had the input keeps it.
  if (foreground != nullptr && foreground != watch.notice) foreground->activateWindow();
  if (panelShown) ShowInputPanel(1);
}

void COrvalisCeApp::ShowPowerOffNotice() {
  auto* notice = new CPowerOffNoticeDlg(mainWnd, platformFlag == 1);
  powerOffWatch.notice = notice;
  notice->show();
}

void COrvalisCeApp::SettleDesktop() {
  const bool desktopChanged = SwitchActiveDesktopOff();
  const bool wallpaperChanged = SetLogoWallpaper(kLogoWallpaperPath);
  // There is no shell here to restart for the new settings to show; the programs that are not on
  // the whitelist end all the same, the shell's name kept (nothing would start it again).
  if (desktopChanged || wallpaperChanged) EndOtherDevicePrograms(platform::DeviceRoot());
}
