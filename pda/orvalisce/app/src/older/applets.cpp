// The older build's applet commands (app/older/applets.h) and the window's way of starting them.
//
// That build also trimmed each applet's window (tabs removed, controls hidden, titles changed) and
// kept bringing it to the front until it showed. The device programs here are programs of this
// machine started in place of the device's, with no such windows: only the start is kept.
#include "app/older/applets.h"

#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/older/device_housekeeping.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"
#include "platform/device_programs.h"
#include "platform/device_root.h"

std::optional<AppletLaunch> AppletFor(int command, int platformFlag) {
  using namespace menucmd;
  const bool ce3 = platformFlag == 1;
  switch (command) {
    case kSetContrast:
      return ce3 ? AppletLaunch{"\\Windows\\Ctlpnl.exe", "cplmain.cpl 0", 227}
                 : AppletLaunch{"\\Windows\\Contrast.exe", "", 227};
    case kBacklight:
      return AppletLaunch{"\\Windows\\ctlpnl.exe", "screen.cpl,display", 226};
    case kLinkOptions:
      return AppletLaunch{"\\Windows\\ctlpnl.exe", "comm.cpl", 252};
    case kSetTimeDate:
      return AppletLaunch{"\\Windows\\clock.exe", "", 0};
    case kLinkToPc:
      return AppletLaunch{"\\Windows\\repllog.exe", "", 0};
    default:
      return std::nullopt;
  }
}

void COrvalisCeApp::RunApplet(int command) {
  const std::optional<AppletLaunch> launch = AppletFor(command, platformFlag);
  if (!launch) return;
  const uint32_t e = platform::StartDeviceProgram(platform::DeviceRoot(), launch->program, launch->argument);
  if (e != 0 && launch->failureString != 0) ShowMessage(mainWnd, launch->failureString, nullptr);
}

void COrvalisCeApp::SetTimeAndDate() {
  // The clock's page needs typing: on CE 4.x the input panel comes up with it.
  if (platformFlag != 1) ShowInputPanel(1);
  // A new time must not set off alarms of the old one.
  ClearClockAlarms(platformFlag == 1);
  RunApplet(menucmd::kSetTimeDate);
}
