// The older build's device settings in the registry stand-in, and the programs that may run beside
// the handheld program.
#include <string>

#include "app/older/device_housekeeping.h"
#include "platform/device_programs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace {

// Must stay above kClockKey, which is built from it during static initialisation in order of
// definition.
const std::u16string kLocalMachine = u"HKEY_LOCAL_MACHINE\\";
const std::u16string kCurrentUser = u"HKEY_CURRENT_USER\\";
// The clock's key is named from the root ("\Software\Microsoft\Clock"); the store names keys
// without that leading separator.
const std::u16string kClockKey = kLocalMachine + u"Software\\Microsoft\\Clock";
constexpr int kClockAlarms = 5;
constexpr size_t kAlarmHandleBytes = 28;

platform::Registry& Store() { return platform::Registry::Device(); }

std::u16string Number(int n) { return platform::Widen(std::to_string(n)); }

}  // namespace

// Compares whole names without regard to case, so a name with a folder in front matches only if
// the list holds it that way.
bool IsWhitelistedProgram(std::string_view executableName) {
  for (const char* name : kProcessWhitelist)
    if (platform::EqualsNoCase(executableName, std::string_view(name))) return true;
  return false;
}

size_t EndOtherDevicePrograms(const std::filesystem::path& root) {
  return platform::EndStartedPrograms(root, IsWhitelistedProgram);
}

// On CE 3 each alarm has its own subkey, such as Clock\2 with AlarmHandle; otherwise the number is
// in the value name, AlarmHandle2 under Clock itself. Returns the nonzero handles found; the
// stored handles stay, so a second call returns them again.
std::vector<uint32_t> ClearClockAlarms(bool ce3) {
  std::vector<uint32_t> handles;
  for (int alarm = 0; alarm < kClockAlarms; ++alarm) {
    const std::u16string key = ce3 ? kClockKey + u"\\" + Number(alarm) : kClockKey;
    const std::u16string handleName = ce3 ? u"AlarmHandle" : u"AlarmHandle" + Number(alarm);
    const std::u16string flagsName = ce3 ? u"AlarmFlags" : u"AlarmFlags" + Number(alarm);
    // A value that cannot be read into the 28 bytes of handles is skipped, flags and all.
    const auto value = Store().Query(key, handleName);
    if (!value || value->type != platform::RegType::Binary || value->bytes.size() > kAlarmHandleBytes) continue;
    // Handles are little-endian, up to seven in 28 bytes: 01 02 00 00 reads as 513. One to three
    // bytes left over at the end are ignored.
    for (size_t at = 0; at + 4 <= value->bytes.size(); at += 4) {
      const uint8_t* b = value->bytes.data() + at;
      const uint32_t handle = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      if (handle != 0) handles.push_back(handle);
    }
    // Flags are zeroed even when every handle was zero or the value was empty.
    Store().SetBinary(key, flagsName, std::vector<uint8_t>(4, 0));
  }
  return handles;
}

void WriteBacklightSettings() {
  const std::u16string key = kCurrentUser + u"ControlPanel\\Backlight";
  const struct {
    const char16_t* name;
    uint32_t value;
  } values[] = {{u"BatteryTimeout", 1},          {u"ACTimeout", 1},      {u"BatteryTimeoutUnchecked", 0},
                {u"ACTimeoutUnchecked", 0},      {u"BacklightOnTap", 0}, {u"ACBacklightOnTap", 0}};
  for (const auto& v : values) Store().SetDword(key, v.name, v.value);
}

void SwitchTodayScreenOff() { Store().SetDword(kLocalMachine + u"SOFTWARE\\Microsoft\\Today", u"Enabled", 0); }

// True only if the setting was a DWORD of 1 and writing 0 succeeded. A repeated call therefore
// returns false, and SettleDesktop does not end programs again on its account.
bool SwitchActiveDesktopOff() {
  const std::u16string key = kLocalMachine + u"Software\\Microsoft\\Active Desktop";
  const auto enabled = Store().Query(key, u"DesktopEnabled");
  if (!enabled || enabled->type != platform::RegType::Dword || enabled->dword != 1) return false;
  return Store().SetDword(key, u"DesktopEnabled", 0) == 0;
}

// Writes only what differs and returns whether a write succeeded, which SettleDesktop takes as its
// cue to end programs.
bool SetLogoWallpaper(const std::u16string& logoPath) {
  const std::u16string key = kCurrentUser + u"ControlPanel\\Desktop";
  const auto wallpaper = Store().Query(key, u"wallpaper");
  const bool same = wallpaper && wallpaper->type == platform::RegType::String &&
                    platform::EqualsNoCase(wallpaper->text, logoPath);
  const bool wallpaperChanged = !same && Store().SetString(key, u"wallpaper", logoPath) == 0;
  const auto tile = Store().Query(key, u"tile");
  const bool tiled = tile && tile->type == platform::RegType::Dword && tile->dword == 1;
  // A new wallpaper always gets tile 0; with the same wallpaper only a tile of 1 is reset, and a
  // missing one stays missing.
  const bool tileChanged = (wallpaperChanged || tiled) && Store().SetDword(key, u"tile", 0) == 0;
  return wallpaperChanged || tileChanged;
}

// WatchExternalPower subtracts two of these readings, so tickCount must not be swapped between
// them.
uint32_t PowerOffWatch::Now() const { return tickCount ? tickCount() : platform::GetTickCount(); }

// WatchExternalPower waits here with powerOffInProgress set, so a nested call during the wait
// returns early.
void PowerOffWatch::Wait(uint32_t ms) const {
  if (sleep)
    sleep(ms);
  else
    platform::Sleep(ms);
}
