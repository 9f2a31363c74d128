// The older build's battery rules (app/older/battery_rule.h) and the window's use of them: the main
// battery read by the housekeeping timer, the warning icon and the text its tap shows.
#include "app/older/battery_rule.h"

#include "app/housekeeping.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"

bool MainBatteryOk(int platformFlag, uint8_t flag) {
  if (platformFlag == 1) return true;
  return flag == kBatteryFlagHigh || flag == kBatteryFlagCharging || flag == kBatteryFlagUnknown;
}

bool ModuleBatteryOk(int16_t first, int16_t second, uint32_t threshold) {
  return second > kModuleChargerReading || int64_t(first) > int64_t(threshold);
}

bool BatteryWarningDue(const BatteryState& s) {
  return !(s.mainOk && s.backupOk && (!s.measuring || s.moduleOk));
}

std::u16string BatteryWarningText(const BatteryState& s) {
  std::u16string text;
  auto add = [&text](bool low, uint32_t id) {
    if (!low) return;
    if (!text.empty()) text += u"\r\n\r\n";
    text += AppString(id);
  };
  add(s.measuring && !s.moduleOk, 278);
  add(!s.mainOk, 262);
  add(!s.backupOk, 263);
  return text;
}

BatteryState COrvalisCeApp::CurrentBatteryState() const {
  BatteryState s;
  s.mainOk = mainBatteryOk != 0;
  s.backupOk = backupBatteryOk != 0;
  s.moduleOk = moduleBatteryOk != 0;
  s.measuring = measuring != 0;
  return s;
}

void COrvalisCeApp::UpdateMainBattery() {
  mainBatteryOk = MainBatteryOk(platformFlag, system_->MainBatteryFlag()) ? 1 : 0;
}
