#include "interfac/utility_settings.h"

#include <system_error>

#include "platform/desktop_root.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace utility_settings {

namespace {
constexpr size_t kFolderBufferBytes = 2048;
constexpr size_t kCommPortBufferBytes = 10;
// The file holds the access password's hash: only its owner may read it.
constexpr unsigned kSettingsFileMode = 0600;
}  // namespace

std::filesystem::path GetIniFilePath() {
  std::filesystem::path folder = platform::DesktopRoot();
  for (const char* part : {"Veltrane", "Orvalis"}) {
    folder /= part;
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
  }
  return folder / "Orvalis5.ini";
}

std::string ReadSetting(const std::string& section, const std::string& key, const std::string& def) {
  return platform::IniReadString(GetIniFilePath(), section, key, def);
}

bool WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  return platform::IniWriteString(GetIniFilePath(), section, key, value, kSettingsFileMode);
}

std::string DefaultFolder() {
  std::error_code ec;
  std::filesystem::path root = std::filesystem::absolute(platform::DesktopRoot(), ec);
  if (ec) root = platform::DesktopRoot();
  std::string folder = root.lexically_normal().string();
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

int ParseCommPort(std::string_view text) {
  const std::string head(text.substr(0, kCommPortBufferBytes - 1));
  size_t used = 0;
  const long n = platform::ParseLongC(head.c_str(), &used, 10);
  return used == 0 ? 0 : int(n);
}

StartSettings ReadStartSettings() {
  // One reading of the file for the three values (the file is not written in between).
  platform::IniFile file(GetIniFilePath());
  file.Load();
  StartSettings s;
  s.commPort = ParseCommPort(file.GetString(kSettings, kCommPort, "0"));
  const std::string def = DefaultFolder();
  s.lastDataDir = file.GetString(kSettings, kLastDataDir, def).substr(0, kFolderBufferBytes - 1);
  s.lastCfgDir = file.GetString(kSettings, kLastCfgDir, def).substr(0, kFolderBufferBytes - 1);
  return s;
}

bool IsFolderSavedAtExit(std::string_view folder) {
  const std::string head = platform::ToUpperLatin1(folder.substr(0, 3));
  return head != "A:\\" && head != "B:\\";
}

void SaveExitSettings(int commPort, const std::string& lastDataDir, const std::string& lastCfgDir) {
  // The folders in memory have any length; the file keeps what the folder buffer of the file's
  // readers holds.
  if (IsFolderSavedAtExit(lastDataDir)) WriteSetting(kSettings, kLastDataDir, lastDataDir.substr(0, kFolderBufferBytes - 1));
  if (IsFolderSavedAtExit(lastCfgDir)) WriteSetting(kSettings, kLastCfgDir, lastCfgDir.substr(0, kFolderBufferBytes - 1));
  WriteSetting(kSettings, kCommPort, std::to_string(commPort));
}

}  // namespace utility_settings
