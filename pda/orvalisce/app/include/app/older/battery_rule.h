// The older build's battery rules: which of the main, backup and module batteries are good, when the
// bottom bar's warning icon shows and what a tap on it says.
#pragma once
#include <cstdint>
#include <string>

// The registry value (under the settings key) below which the module's first A/D reading counts as
// a low module battery, and its default.
inline constexpr const char16_t* kLowLiIonThresholdName = u"LowLiIonThreshold";
inline constexpr uint32_t kLowLiIonThresholdDefault = 700;
// A second A/D reading above this: the module is on its charger, whatever the first says.
inline constexpr int kModuleChargerReading = 399;

// CE 3.x (platformFlag 1) reports no usable main-battery flag: good. Else good when the power status
// says high (1), charging (8) or gives no reading (255).
bool MainBatteryOk(int platformFlag, uint8_t mainBatteryFlag);
// Good when the second reading is above 399 or the first above the threshold.
bool ModuleBatteryOk(int16_t first, int16_t second, uint32_t threshold);

struct BatteryState {
  bool mainOk = true;
  bool backupOk = true;
  bool moduleOk = true;
  bool measuring = false;  // the module's battery counts only while a measurement exists
};
bool BatteryWarningDue(const BatteryState& state);
// The warning's text: string 278 (module), 262 (main), 263 (backup), each that applies, joined by
// "\r\n\r\n". Empty when none applies.
std::u16string BatteryWarningText(const BatteryState& state);
