// Taps on the main window outside its controls: the data display's (data_display.cpp), else the
// bottom bar's gauge and battery cells.
#include "app/main_window.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/battery_rule.h"
#endif
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

void COrvalisCeApp::OnTap(int x, int y) {
  // Taps on the data display (rotation, channels, the chart's labels) are the display's first;
  // everything else is the bottom bar's.
  if (OnDisplayTap(x, y)) return;
  if (uiState >= kUiLoggedOff && uiState <= kUiMeasuring) OnTapBottomBar(x, y);
}

void COrvalisCeApp::OnTapBottomBar(int x, int y) {
  const QPoint at(x, y);
  if (GaugeCell().contains(at)) {
    if (storageCard.Root().empty()) {
      ShowNoCardMessage();
    } else {
      CloseMenu();
      const std::string format = platform::ToUtf8(AppString(261));
      const std::u16string text =
          platform::FromUtf8(platform::FormatC(format.c_str(), system_->StorageFreeMB(storageCard.Root())));
      ShowMessage(mainWnd, 0, text.c_str());
    }
    return;
  }
#ifdef ORVALIS_OLDER_BUILD
  if (BatteryCell().contains(at) && BatteryWarningShown()) {
    CloseMenu();
    ShowMessage(mainWnd, 0, BatteryWarningText(CurrentBatteryState()).c_str());
  }
#else
  if (BatteryCell().contains(at) && !backupBatteryOk) {
    CloseMenu();
    ShowMessage(mainWnd, 263, nullptr);
  }
#endif
}
