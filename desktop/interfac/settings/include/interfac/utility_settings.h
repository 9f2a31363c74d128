// The connection utility's settings file, Orvalis5.ini, in the user's local application data (the
// desktop root stands for it). It is opened afresh for every value read or written, as the utility
// always did, so the editors and the window never hold a stale copy.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace utility_settings {

inline constexpr const char* kSettings = "Settings";
inline constexpr const char* kCommPort = "commport";
inline constexpr const char* kLastDataDir = "LastDataDir";
inline constexpr const char* kLastCfgDir = "LastCfgDir";
inline constexpr const char* kDeleteLogFiles = "DeleteLogFiles";
inline constexpr const char* kAccess = "access";
inline constexpr const char* kAccessValue = "value";

// The largest communication port: 1..10 are COM1..COM10 of the older serial link, 0 the device link.
inline constexpr int kLastCommPort = 10;

// <desktop root>/Veltrane/Orvalis/Orvalis5.ini. Both folders are created on every call (an existing
// folder is fine), so the first read of a new user's settings already leaves them in place.
std::filesystem::path GetIniFilePath();

// One value of the file, or `def` when it has none; one value written (false when it could not be).
std::string ReadSetting(const std::string& section, const std::string& key, const std::string& def);
bool WriteSetting(const std::string& section, const std::string& key, const std::string& value);

// Where a folder setting starts when the file has none: the root of the system drive, which here is
// the desktop root (as its fixed configuration folder Veltrane/Configs lies under it), absolute and
// with its trailing separator. The file dialogs of a new user start there.
std::string DefaultFolder();

// What the main window reads when it opens.
struct StartSettings {
  int commPort = 0;        // taken as it stands: a value above 10 is serial mode on no known port
  std::string lastDataDir;  // at most 2047 bytes, as the folder buffers hold
  std::string lastCfgDir;
};
StartSettings ReadStartSettings();

// The text of "commport" as the decimal number it starts with; 0 when it starts with none. Only
// the first 9 characters count (the value was always read into 10 bytes).
int ParseCommPort(std::string_view text);

// False for a folder on a floppy drive ("A:\" or "B:\", any case): such a folder is used until the
// utility ends but never written, so the value from before stays in the file.
bool IsFolderSavedAtExit(std::string_view folder);

// The settings written at exit: each folder unless it is on a floppy drive, then the port.
void SaveExitSettings(int commPort, const std::string& lastDataDir, const std::string& lastCfgDir);

}  // namespace utility_settings
