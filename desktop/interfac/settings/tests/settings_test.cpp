// The settings file: where it lives, what a new user starts with, how the port reads, and the
// floppy-drive rule at exit, each checked against the file on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "environment_guard.h"
#include "interfac/utility_settings.h"

namespace settings_test {

using namespace utility_settings;
namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "interfac_settings_XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    desktopRoot_.emplace("ORVALIS_DESKTOP_ROOT", (base_ / "desktop").string());
    home_.emplace("HOME", (base_ / "home").string());
  }
  void TearDown() override {
    desktopRoot_.reset();
    home_.reset();
    fs::remove_all(base_);
  }
  fs::path IniPath() const { return base_ / "desktop/Veltrane/Orvalis/Orvalis5.ini"; }
  void WriteIni(const std::string& text) {
    fs::create_directories(IniPath().parent_path());
    std::ofstream(IniPath(), std::ios::binary) << text;
  }
  std::string IniText() const {
    std::ifstream in(IniPath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path base_;
  std::optional<EnvironmentGuard> desktopRoot_, home_;
};

}  // namespace

// The folders start in the desktop folder (the system drive's root, under which the fixed
// configuration folder lies too), not in the home folder.
TEST_F(SettingsTest, ANewUserStartsOnTheDeviceLinkInTheDesktopFolderAndGetsTheFolders) {
  ASSERT_FALSE(fs::exists(base_ / "desktop/Veltrane"));
  const StartSettings s = ReadStartSettings();
  EXPECT_EQ(s.commPort, 0);
  EXPECT_EQ(s.lastDataDir, (base_ / "desktop").string() + "/");
  EXPECT_EQ(s.lastCfgDir, (base_ / "desktop").string() + "/");
  EXPECT_TRUE(fs::is_directory(base_ / "desktop/Veltrane/Orvalis"));
  EXPECT_FALSE(fs::exists(IniPath()));  // reading never writes
  EXPECT_EQ(GetIniFilePath(), IniPath());
}

TEST_F(SettingsTest, ThePortReadsAsTheDecimalNumberItStartsWith) {
  const struct {
    const char* text;
    int port;
  } rows[] = {
      {"0", 0},   {"3", 3},     {"10", 10}, {"11", 11},         {"abc", 0},
      {"", 0},    {"7abc", 7},  {"-2", -2}, {"1234567890", 123456789},  // only 9 characters are read
  };
  for (const auto& r : rows) {
    WriteIni(std::string("[Settings]\ncommport=") + r.text + "\n");
    EXPECT_EQ(ReadStartSettings().commPort, r.port) << '"' << r.text << '"';
    EXPECT_EQ(ParseCommPort(r.text), r.port) << '"' << r.text << '"';
  }
}

TEST_F(SettingsTest, ValuesRoundTripThroughTheFile) {
  SaveExitSettings(4, "/data/logs/", "/data/configs/");
  const StartSettings s = ReadStartSettings();
  EXPECT_EQ(s.commPort, 4);
  EXPECT_EQ(s.lastDataDir, "/data/logs/");
  EXPECT_EQ(s.lastCfgDir, "/data/configs/");
  // Keys compare without case, and the other keys of the file are kept.
  WriteSetting(kSettings, kDeleteLogFiles, "True");
  EXPECT_EQ(ReadSetting("SETTINGS", "deletelogfiles", "False"), "True");
  EXPECT_EQ(ReadSetting(kSettings, kCommPort, "0"), "4");
  EXPECT_EQ(ReadSetting(kAccess, kAccessValue, "none"), "none");
  EXPECT_NE(IniText().find("LastCfgDir=/data/configs/"), std::string::npos) << IniText();
}

TEST_F(SettingsTest, AFolderOnAFloppyDriveIsUsedButNeverWrittenAtExit) {
  SaveExitSettings(0, "/old/data/", "/old/cfg/");
  const struct {
    const char* folder;
    bool saved;
  } rows[] = {
      {"A:\\", false},       {"b:\\logs\\", false}, {"a:\\x", false}, {"B:\\", false},
      {"C:\\logs\\", true},  {"A:", true},          {"/home/a/", true}, {"AB:\\", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(IsFolderSavedAtExit(r.folder), r.saved) << r.folder;
    SaveExitSettings(2, r.folder, r.folder);
    const StartSettings s = ReadStartSettings();
    EXPECT_EQ(s.lastDataDir, r.saved ? r.folder : "/old/data/") << r.folder;
    EXPECT_EQ(s.lastCfgDir, r.saved ? r.folder : "/old/cfg/") << r.folder;
    EXPECT_EQ(s.commPort, 2);
    SaveExitSettings(0, "/old/data/", "/old/cfg/");
  }
}

TEST_F(SettingsTest, AFolderLongerThanTheBufferIsWrittenCut) {
  const std::string longFolder = "/" + std::string(3000, 'c') + "/";
  SaveExitSettings(1, longFolder, longFolder);
  const std::string text = IniText();
  EXPECT_NE(text.find("LastCfgDir=" + longFolder.substr(0, 2047)), std::string::npos);
  EXPECT_NE(text.find("LastDataDir=" + longFolder.substr(0, 2047)), std::string::npos);
  EXPECT_EQ(text.find(longFolder.substr(0, 2048)), std::string::npos);
  EXPECT_EQ(ReadStartSettings().lastCfgDir, longFolder.substr(0, 2047));
}

TEST_F(SettingsTest, AFolderLongerThanItsBufferIsCut) {
  const std::string longFolder = "/" + std::string(3000, 'x') + "/";
  WriteIni("[Settings]\nLastDataDir=" + longFolder + "\n");
  EXPECT_EQ(ReadStartSettings().lastDataDir, longFolder.substr(0, 2047));
}

// The file holds the access password's hash: whatever wrote it before, a write leaves it readable by
// its owner only, with nothing beside it.
TEST_F(SettingsTest, TheFileIsWrittenForItsOwnerOnly) {
  const auto mode = [&] { return fs::status(IniPath()).permissions() & fs::perms::mask; };
  const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(WriteSetting(kAccess, kAccessValue, "hash of the password"));
  EXPECT_EQ(mode(), ownerOnly);
  // A file from an earlier version, readable by all.
  fs::permissions(IniPath(), ownerOnly | fs::perms::group_read | fs::perms::others_read);
  SaveExitSettings(3, "/data/", "/configs/");
  EXPECT_EQ(mode(), ownerOnly);
  EXPECT_EQ(ReadSetting(kAccess, kAccessValue, ""), "hash of the password");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(IniPath().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace settings_test
