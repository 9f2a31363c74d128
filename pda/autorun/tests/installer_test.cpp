// The installer run as the device runs it: the built programs started with a command line on a
// device root laid out by each test, and the files, shortcuts and started program looked at after.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "autorun/installer.h"
#include "environment_guard.h"
#include "wait_until.h"

// Passed to posix_spawn, so a spawned installer, and the recorder it starts in turn, see the
// ORVALIS_DEVICE_ROOT that the fixture has set.
extern char** environ;

namespace installer_test {


namespace fs = std::filesystem;

namespace {

// Gives each test a device root of its own under the temporary folder. In-process calls and
// spawned installers reach it through the same environment variable, so SetUp must have run before
// either.
class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "autorun-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable string. A failure here ends SetUp and
    // skips the test body, but TearDown still runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    // The guard goes before the folder that its variable names.
    deviceRoot_.reset();
    std::error_code ec;
    // With an error code nothing is thrown, so a leftover folder does not fail a test.
    fs::remove_all(root_, ec);
  }

  // Also makes the parent folders: writing "SD Card/Orvalis/..." creates the card's folder as
  // well.
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, so a match with non-empty text also proves that the
  // file exists.
  std::string Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& relative) const { return fs::exists(root_ / relative); }

  // Replaces the whole description: {"CF Card", "SD Card"} gives card1=CF Card and card2=SD Card.
  // Naming a card does not make its folder. The [programs] entry points orvalisce.exe to the
  // recorder, so the copied files can hold plain text.
  void Describe(const std::vector<std::string>& cards) {
    std::string ini = "[cards]\n";
    for (size_t i = 0; i < cards.size(); ++i) ini += "card" + std::to_string(i + 1) + "=" + cards[i] + "\n";
    ini += "[programs]\norvalisce.exe=" RECORDER_PROGRAM "\n";
    Write(".device.ini", ini);
  }

  // Runs a built installer with the given arguments and returns its exit code.
  int RunInstaller(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once `all` is complete; adding to it later could move the strings and
    // leave argv dangling.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // -1 covers both a failed spawn and a death by signal, and cannot be mistaken for an exit
    // code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The note the stand-in for the handheld program leaves when it is started. A started program
  // was spawned before the installer ended, so its note comes; one that was not never does.
  bool ProgramStarted(bool expected) {
    return WaitUntil([&] { return Exists("started.txt"); }, expected ? 20000 : 1000);
  }

  fs::path root_;
  // Optional because the root's path is known only in SetUp, and so that TearDown can end it
  // early.
  std::optional<EnvironmentGuard> deviceRoot_;
};

using FindCardFolderTest = DeviceRootTest;

TEST_F(FindCardFolderTest, TheFirstCardInTheDevicesOrderThatHoldsTheFolderWins) {
  Describe({"CF Card", "SD Card", "Third"});
  fs::create_directories(root_ / "SD Card/Orvalis/Executables");
  fs::create_directories(root_ / "Third/Orvalis/Executables");
  // A plain file under the folder's name must not count, so the search passes this card.
  Write("CF Card/Orvalis/Executables", "a file, not a folder");
  std::u16string found;
  ASSERT_TRUE(autorun::FindCardFolder(u"\\Orvalis\\Executables", found));
  // "\" + "SD Card" + "\" joined with a path that begins with "\" leaves the doubled separator in
  // the result.
  EXPECT_EQ(found, u"\\SD Card\\\\Orvalis\\Executables");
}

TEST_F(FindCardFolderTest, NoCardOrNoCardWithTheFolderFindsNothing) {
  Describe({"Storage Card"});
  std::u16string found = u"untouched";
  EXPECT_FALSE(autorun::FindCardFolder(u"\\Orvalis\\Link", found));  // the card is not mounted
  fs::create_directories(root_ / "Storage Card/Orvalis");
  EXPECT_FALSE(autorun::FindCardFolder(u"\\Orvalis\\Link", found));
  // The output is written only when a card is found.
  EXPECT_EQ(found, u"untouched");
  // Listed names that are not cards never are, whatever the folders hold.
  Describe({"..", "dev"});
  // The folder really is there, so only the listed name can keep it from being found.
  fs::create_directories(root_ / "dev/Orvalis/Link");
  EXPECT_FALSE(autorun::FindCardFolder(u"\\Orvalis\\Link", found));
}

TEST_F(FindCardFolderTest, FoldersAreFoundWithoutRegardToCase) {
  Describe({"Storage Card"});
  fs::create_directories(root_ / "storage card/ORVALIS/executables");
  std::u16string found;
  EXPECT_TRUE(autorun::FindCardFolder(u"\\Orvalis\\Executables", found));
}

using InstallerTest = DeviceRootTest;

TEST_F(InstallerTest, InstallCopiesFromTheCardThatHoldsTheFilesPlacesTheShortcutAndStartsTheProgram) {
  Describe({"CF Card", "SD Card"});
  fs::create_directories(root_ / "CF Card/Orvalis");
  Write("SD Card/Orvalis/Executables/orvalisce.exe", "program v5");
  // The explicit length is needed because the first byte is zero: 3 bytes and the 8 of " library"
  // make 11.
  Write("SD Card/Orvalis/Executables/KoraFile.dll", std::string("\x00\x01\xff library", 11));
  fs::create_directories(root_ / "SD Card/Orvalis/Executables/Sub");
  Write("SD Card/Orvalis/Link/Orvalis.lnk", "#\\Orvalis\\orvalisce.exe");
  Write("Orvalis/orvalisce.exe", "program v4");  // replaced
  // Not on the card, so it must survive: the copy overwrites matching names and does not empty the
  // folder first.
  Write("Orvalis/userfile.usr", "kept");
  fs::create_directories(root_ / "Windows/StartUp");  // the start menu's sub-folder is missing

  EXPECT_EQ(RunInstaller(AUTORUN_PROGRAM, {"install"}), 0);
  EXPECT_EQ(Read("Orvalis/orvalisce.exe"), "program v5");
  EXPECT_EQ(Read("Orvalis/KoraFile.dll"), std::string("\x00\x01\xff library", 11));
  EXPECT_EQ(Read("Orvalis/userfile.usr"), "kept");
  EXPECT_FALSE(Exists("Orvalis/Sub"));
  EXPECT_EQ(Read("Windows/StartUp/Orvalis.lnk"), "#\\Orvalis\\orvalisce.exe");
  EXPECT_FALSE(Exists("Windows/Start Menu"));
  ASSERT_TRUE(ProgramStarted(true));
  // The recorder puts a space before each argument, so even an empty one would show here.
  EXPECT_EQ(Read("started.txt"), "started\n");  // no command line

  // With the start menu's folder present the shortcut goes there too.
  fs::remove(root_ / "started.txt");
  fs::create_directories(root_ / "Windows/Start Menu/Orvalis");
  EXPECT_EQ(RunInstaller(AUTORUN_PROGRAM, {"install"}), 0);
  EXPECT_EQ(Read("Windows/Start Menu/Orvalis/Orvalis.lnk"), "#\\Orvalis\\orvalisce.exe");
  // The first run's note was removed above, so this one comes from the second start.
  EXPECT_TRUE(ProgramStarted(true));
}

TEST_F(InstallerTest, FilesWithoutALinkFolderAreCopiedAndStartedWithoutAShortcut) {
  Describe({"Storage Card"});
  Write("Storage Card/Orvalis/Executables/orvalisce.exe", "program");
  fs::create_directories(root_ / "Windows/StartUp");
  EXPECT_EQ(RunInstaller(AUTORUN_PROGRAM, {"install"}), 0);
  EXPECT_EQ(Read("Orvalis/orvalisce.exe"), "program");
  EXPECT_TRUE(fs::is_empty(root_ / "Windows/StartUp"));
  EXPECT_TRUE(ProgramStarted(true));
}

TEST_F(InstallerTest, WithoutACardOnlyTheProgramFolderIsMadeAndAnExistingProgramStarted) {
  Describe({"Storage Card"});
  EXPECT_EQ(RunInstaller(AUTORUN_PROGRAM, {"install"}), 0);
  // The folder is made before any card is searched.
  EXPECT_TRUE(fs::is_directory(root_ / "Orvalis"));
  EXPECT_FALSE(ProgramStarted(false));  // nothing to start

  Write("Orvalis/orvalisce.exe", "installed earlier");
  EXPECT_EQ(RunInstaller(AUTORUN_PROGRAM, {"install"}), 0);
  EXPECT_TRUE(ProgramStarted(true));
}

TEST_F(InstallerTest, AnyOtherCommandLineDoesNothingAndEndsWithZero) {
  Describe({"Storage Card"});
  Write("Storage Card/Orvalis/Executables/orvalisce.exe", "program");
  // No argument gives argc 1 and "install now" gives 3; the others have argc 2 but fail the exact
  // comparison.
  const std::vector<std::vector<std::string>> lines = {{}, {"INSTALL"}, {"Install"}, {"install", "now"}, {"uninstall"}};
  for (const char* program : {AUTORUN_PROGRAM, AUTORUN_MIPS_PROGRAM})
    for (const auto& line : lines) {
      EXPECT_EQ(RunInstaller(program, line), 0);
      // Making this folder is the first step of an install, so its absence shows that none began.
      EXPECT_FALSE(Exists("Orvalis")) << program << " " << (line.empty() ? "" : line[0]);
    }
  // One wait after all ten runs covers every one of them.
  EXPECT_FALSE(ProgramStarted(false));
}

TEST_F(InstallerTest, TheOlderBuildTakesTheFixedStorageCardAndPutsTheShortcutDirectlyInTheStartMenu) {
  // Only the first listed card is searched by the current build; the older one never searches.
  Describe({"SD Card"});
  // The listed card is present but empty, while the files lie on a card that is not listed, so
  // only the fixed path can reach them.
  fs::create_directories(root_ / "SD Card");
  Write("Storage Card/Orvalis/Executables/orvalisce.exe", "older program");
  Write("Storage Card/Orvalis/Link/Orvalis.lnk", "link");
  fs::create_directories(root_ / "Windows/StartUp");
  fs::create_directories(root_ / "Windows/Start Menu");
  EXPECT_EQ(RunInstaller(AUTORUN_MIPS_PROGRAM, {"install"}), 0);
  EXPECT_EQ(Read("Orvalis/orvalisce.exe"), "older program");
  EXPECT_EQ(Read("Windows/StartUp/Orvalis.lnk"), "link");
  EXPECT_EQ(Read("Windows/Start Menu/Orvalis.lnk"), "link");
  // The sub-folder belongs to the current build's shortcut path.
  EXPECT_FALSE(Exists("Windows/Start Menu/Orvalis"));
  EXPECT_TRUE(ProgramStarted(true));
}

TEST_F(InstallerTest, TheOlderBuildWithoutTheCardStillMakesTheFolderAndStartsTheProgram) {
  Describe({"Storage Card"});
  Write("Orvalis/orvalisce.exe", "installed earlier");
  EXPECT_EQ(RunInstaller(AUTORUN_MIPS_PROGRAM, {"install"}), 0);
  // Listing the missing card folder fails, so nothing is copied over the installed program.
  EXPECT_EQ(Read("Orvalis/orvalisce.exe"), "installed earlier");
  EXPECT_FALSE(Exists("Windows"));
  EXPECT_TRUE(ProgramStarted(true));
}

}  // namespace

}  // namespace installer_test
