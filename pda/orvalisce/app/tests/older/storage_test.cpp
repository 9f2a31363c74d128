// The older build's storage root on device roots of the tests' own: "\Storage Card" while that folder
// is a mounted card of the device description, else the device's own store (the top of the device
// root, never this machine's root or the working folder); the data folders made below it; the
// re-check that follows cards coming and going.
#include <gtest/gtest.h>

#include <fstream>

#include "app/older/storage_rule.h"
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "platform/device_root.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace storage_test {

namespace fs = std::filesystem;

namespace {

std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// The window, noting each reload of the users and the systems.
class ReloadingApp : public COrvalisCeApp {
 public:
  std::vector<std::string> events;
  void LoadUsers() override {
    events.push_back("load users");
    COrvalisCeApp::LoadUsers();
  }
  void LoadSystems() override {
    events.push_back("load systems");
    COrvalisCeApp::LoadSystems();
  }
};

void Describe(const fs::path& root, const std::vector<std::string>& cards) {
  std::ofstream f(root / ".device.ini");
  f << "[cards]\n";
  for (size_t i = 0; i < cards.size(); ++i) f << "card" << i + 1 << "=" << cards[i] << "\n";
}

TEST(OlderStorageRoot, StorageCardWhenItIsAMountedCardElseTheDevicesOwnStore) {
  struct Case {
    const char* name;
    std::vector<std::string> described;  // empty: no description (one card, "Storage Card")
    std::vector<std::string> folders;
    std::vector<std::string> files;
    const char16_t* root;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {}, u"\\"},
      {"the default card", {}, {"Storage Card"}, {}, u"\\Storage Card\\"},
      {"another card only", {"SD Card"}, {"SD Card", "Storage Card"}, {}, u"\\"},
      {"Storage Card second in the table", {"SD Card", "Storage Card"}, {"SD Card", "Storage Card"}, {}, u"\\Storage Card\\"},
      {"other spelling", {"storage card"}, {"STORAGE CARD"}, {}, u"\\Storage Card\\"},
      {"described but not mounted", {"Storage Card"}, {}, {}, u"\\"},
      {"a file of that name", {"Storage Card"}, {}, {"Storage Card"}, u"\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice device;
    if (!c.described.empty()) Describe(device.root(), c.described);
    for (const std::string& f : c.folders) fs::create_directories(device.root() / f);
    for (const std::string& f : c.files) std::ofstream(device.root() / f) << "x";
    EXPECT_EQ(U8(ChooseOlderStorageRoot(device.root())), U8(c.root));
  }
}

class OlderStorageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    app = std::make_unique<ReloadingApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    app->events.clear();
  }
  void TearDown() override { app.reset(); }
  static std::vector<std::string> Folders() {
    return {"Orvalis/Logs", "Orvalis/Wafer Configs", "Orvalis/Calibrations", "Orvalis/Ohm Files",
            "Orvalis/Test Definitions"};
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<ReloadingApp> app;
};

TEST_F(OlderStorageWindow, WithoutACardTheDataLivesAtTheTopOfTheDeviceRoot) {
  const fs::path workingFolder = fs::current_path();
  EXPECT_EQ(DetectStorageCard(*app), 1);
  EXPECT_EQ(U8(app->storageCard.Root()), "\\");
  EXPECT_EQ(U8(app->logsFolder), "\\Orvalis\\Logs\\");
  for (const std::string& folder : Folders()) EXPECT_TRUE(fs::is_directory(device.root() / folder)) << folder;
  // The history folders are the history's own to make.
  EXPECT_FALSE(fs::exists(device.root() / "Orvalis" / "Test Results"));
  // Every data path is a path of the device: it maps below the device root.
  const std::u16string users = app->StoragePath(u"Orvalis\\userfile.usr");
  EXPECT_EQ(U8(users), "\\Orvalis\\userfile.usr");
  const auto mapped = platform::MapDevicePath(users);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(*mapped, device.root() / "Orvalis" / "userfile.usr");
  EXPECT_FALSE(fs::exists(workingFolder / "Orvalis" / "Logs"));
  EXPECT_FALSE(fs::exists(fs::path("/Orvalis")));
  // No card is no fault here: nothing is said.
  EXPECT_TRUE(answers.boxes.empty());
}

TEST_F(OlderStorageWindow, TheRecheckFollowsTheCardAndReloadsOnlyWhenTheRootChanges) {
  // The first housekeeping tick chooses the root, as in the current build.
  app->OnHousekeepingTimer();
  EXPECT_EQ(U8(app->storageCard.Root()), "\\");
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));

  app->events.clear();
  app->RecheckStorageRoot();
  EXPECT_TRUE(app->events.empty());

  fs::create_directories(device.root() / "Storage Card");
  app->lastMemoryCheckMinute = 7;
  app->RecheckStorageRoot();
  EXPECT_EQ(U8(app->storageCard.Root()), "\\Storage Card\\");
  EXPECT_EQ(U8(app->logsFolder), "\\Storage Card\\Orvalis\\Logs\\");
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));
  EXPECT_EQ(app->lastMemoryCheckMinute, -1);
  for (const std::string& folder : Folders()) EXPECT_TRUE(fs::is_directory(device.root() / "Storage Card" / folder)) << folder;

  app->events.clear();
  app->RecheckStorageRoot();
  EXPECT_TRUE(app->events.empty());

  fs::remove_all(device.root() / "Storage Card");
  app->RecheckStorageRoot();
  EXPECT_EQ(U8(app->storageCard.Root()), "\\");
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));
  // A card going is no fault either.
  EXPECT_TRUE(answers.boxes.empty());
}

}  // namespace

}  // namespace storage_test
