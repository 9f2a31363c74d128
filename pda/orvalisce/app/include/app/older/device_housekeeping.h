// The older build's housekeeping of the device. That build keeps the handheld dedicated to the
// measurement program: it powers the device off when the external power has gone, ends the other
// programs that run on it, keeps the clock's alarms cleared, and sets the backlight, the Today
// screen, the wallpaper and the active desktop as the program wants them.
//
// Here the device is the device root: registry values go to the device's registry stand-in, the
// programs that may be ended are only those the device stand-in started (never any other process
// of this machine), and powering off never suspends this machine. What has nothing to act on here
// is not done: there are no object-store databases to empty, no shell to restart or wait for, no
// notification database behind the alarm handles, no control-panel applet windows to trim and no
// wave-out volume to set.
#pragma once
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QDialog;

// Timer 10 of the main window: the power-off watch, the process clean-up and the storage root.
inline constexpr uint32_t kDeviceWatchTimerId = 10;
inline constexpr uint32_t kDeviceWatchTimerMs = 5000;

// ---- Programs ---------------------------------------------------------------------------------------
// The programs that may run beside this one, by executable name, compared without regard to case:
// the system's own, the desktop link's, the clock and the control panel's, and this program.
inline constexpr const char* kProcessWhitelist[] = {
    "SHELL32.EXE", "NK.EXE",    "FILESYS.EXE", "DEVICE.EXE", "GWES.EXE",  "REPLLOG.EXE", "REMNET.EXE",    "RAPISRV.EXE",
    "RNAAPP.EXE",  "CEPWCLI.EXE", "CEMON.EXE", "CLOCK.EXE",  "Ctlpnl.exe", "Contrast.exe", "orvalisce.EXE"};
bool IsWhitelistedProgram(std::string_view executableName);
// Ends every program that the device started and that is not on the whitelist. Returns how many.
size_t EndOtherDevicePrograms(const std::filesystem::path& root);

// ---- Registry values --------------------------------------------------------------------------------
// The clock's five alarms: for each alarm whose handle value can be read (binary, at most 28 bytes;
// CE 3.x "AlarmHandle" in the sub-key "<n>", CE 4.x "AlarmHandle<n>" under the clock's key), its
// flags value ("AlarmFlags", "AlarmFlags<n>") becomes 4 zero bytes. Returns the non-zero 32-bit
// handles seen, alarm by alarm. No notification stands behind them here, so none is cleared.
std::vector<uint32_t> ClearClockAlarms(bool ce3);
// CE 3.x: the backlight switches off after a minute on battery and on external power, and no tap
// switches it on (HKEY_CURRENT_USER "ControlPanel\Backlight").
void WriteBacklightSettings();
// CE 3.x: the Today screen off (HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Today" "Enabled" 0).
void SwitchTodayScreenOff();
// CE 4.x: "DesktopEnabled" 1 becomes 0; true when it changed.
bool SwitchActiveDesktopOff();
// CE 4.x: the wallpaper becomes the program's logo picture when it is another one (names compared
// without case), and the tiling goes off when the wallpaper changed or tiling was on. True when
// something changed.
bool SetLogoWallpaper(const std::u16string& logoPath);
// The program's logo picture as the build installs it in the Windows folder.
inline constexpr const char16_t* kLogoWallpaperPath = u"\\Windows\\orvalis.2bp";

// ---- The power-off watch ----------------------------------------------------------------------------
// Without external power for longer than this, the device is powered off.
inline constexpr uint32_t kPowerAbsentLimitMs = 10000;
// After the device is switched on again, the watch waits this long before it goes on.
inline constexpr uint32_t kAfterPowerOnMs = 500;

struct PowerOffWatch {
  // The tick count in ms and the wait; null: the system's. Tests set both.
  std::function<uint32_t()> tickCount;
  std::function<void(uint32_t ms)> sleep;
  bool externalPower = true;     // as last seen; the program starts as if it had been there
  uint32_t powerLostAt = 0;      // tick count when it went (noted again after each power-off)
  bool powerOffInProgress = false;
  QPointer<QDialog> notice;      // the power-off notice while it shows

  uint32_t Now() const;
  void Wait(uint32_t ms) const;
};
