// The older build's battery rules (app/older/battery_rule.h) and the window's use of them: the main
// battery read by the housekeeping timer, the module's battery judged at every scan from its A/D
// readings, the warning icon and the text its tap shows.
#include "app/older/battery_rule.h"

#include <algorithm>

#include "app/housekeeping.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"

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
  s.measuring = Measuring();
  return s;
}

void COrvalisCeApp::UpdateMainBattery() {
  mainBatteryOk = MainBatteryOk(platformFlag, system_->MainBatteryFlag()) ? 1 : 0;
}

void COrvalisCeApp::CheckModuleBattery(int& first, int& second) {
  first = second = 0;
  // Until the module's first readings have come its battery counts as good, and the view shows 0.
  CKoraExec* exec = Executive();
  if (exec == nullptr || !exec->HasModuleAdValues()) return;
  int16_t ad[4] = {};
  if (exec->ReadModuleAdValues(&ad[0], &ad[1], &ad[2], &ad[3]) != 0) return;
  const uint32_t threshold =
      RegReadDword(RegRoot::LocalMachine, kSettingsKey, kLowLiIonThresholdName, kLowLiIonThresholdDefault);
  moduleBatteryOk = ModuleBatteryOk(ad[0], ad[1], threshold) ? 1 : 0;
  first = std::max<int>(ad[0], 0);
  second = std::max<int>(ad[1], 0);
}
