// The storage root on device roots of the tests' own: which of the described cards is chosen, the
// folder tree below it, and what the window does when cards come and go (the notification and the
// housekeeping timer's retry).
#include <gtest/gtest.h>

#include <fstream>

#include "app/main_window.h"
#include "app/storage_root.h"
#include "app/storage_watch.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "measure_support.h"
#include "platform/device_description.h"

namespace storage_root_test {

using namespace measuretest;
namespace fs = std::filesystem;

namespace {

TEST(StorageRoot, TheFirstTemporaryCardThatIsNotTheBuiltInStoreIsTheRoot) {
  constexpr uint32_t kCard = platform::kFileAttributeDirectory | platform::kFileAttributeTemporary;
  constexpr uint32_t kFolder = platform::kFileAttributeDirectory;
  struct C {
    std::vector<FlashCardFind> cards;
    const char16_t* root;
  };
  const std::vector<C> cases = {
      {{}, u""},
      {{{u"Storage Card", kCard}}, u"\\Storage Card\\"},
      {{{u"SD Card", kCard}, {u"Storage Card", kCard}}, u"\\SD Card\\"},
      {{{u"iPAQ File Store", kCard}, {u"Storage Card", kCard}}, u"\\Storage Card\\"},
      {{{u"IPAQ FILE STORE", kCard}}, u""},
      {{{u"ipaq file store", kCard}, {u"Network", kFolder}, {u"CF Card", kCard}}, u"\\CF Card\\"},
      {{{u"Network", kFolder}}, u""},
  };
  for (const C& c : cases) EXPECT_EQ(U8(ChooseStorageRoot(c.cards)), U8(c.root));
}

TEST(StorageRoot, AListenerLetGoIsToldNoMore) {
  StorageCard card;
  int first = 0, second = 0;
  auto one = card.Listen([&] { ++first; });
  StorageCard::Listening two;
  two = card.Listen([&] {
    ++second;
    // A list closed while the others are told.
    one.reset();
  });
  card.Choose(u"\\A\\");
  card.Choose(u"\\B\\");
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  two.reset();
  card.Choose(u"\\C\\");
  EXPECT_EQ(second, 2);
}

class StorageWindow : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  void Start() {
    app = std::make_unique<RecordingApp>();
    ASSERT_TRUE(OpenRecordingApp(*app, instance, &system));
  }
  void Describe(const std::vector<std::string>& cards) {
    std::ofstream f(device.root() / ".device.ini");
    f << "[cards]\n";
    for (size_t i = 0; i < cards.size(); ++i) f << "card" << i + 1 << "=" << cards[i] << "\n";
  }
  void TearDown() override { app.reset(); }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<RecordingApp> app;
  FakeSystem* system = nullptr;
};

TEST_F(StorageWindow, DescribedCardsInTheirOrderAndTheFolderTree) {
  Describe({"iPAQ File Store", "SD Card", "Storage Card"});
  fs::create_directories(device.root() / "iPAQ File Store");
  fs::create_directories(device.root() / "Storage Card");
  Start();
  // Not mounted yet: the second listed card.
  EXPECT_EQ(DetectStorageCard(*app), 1);
  EXPECT_EQ(app->storageCard.Root(), u"\\Storage Card\\");
  fs::create_directories(device.root() / "SD Card" / "Orvalis" / "Logs");
  std::ofstream(device.root() / "SD Card" / "Orvalis" / "Logs" / "old.log") << "kept";
  platform::StoreAttributes(device.root(), "SD Card/Orvalis", platform::kFileAttributeHidden);
  EXPECT_EQ(DetectStorageCard(*app), 1);
  EXPECT_EQ(app->storageCard.Root(), u"\\SD Card\\");
  EXPECT_EQ(app->logsFolder, u"\\SD Card\\Orvalis\\Logs\\");
  for (const char* folder : {"Orvalis", "Orvalis/Logs", "Orvalis/Wafer Configs", "Orvalis/Calibrations",
                             "Orvalis/Ohm Files", "Orvalis/Test Definitions", "Orvalis/Test Results",
                             "Orvalis/Cal Checks"})
    EXPECT_TRUE(fs::is_directory(device.root() / "SD Card" / folder)) << folder;
  // Existing folders are no error and keep what they hold; their attributes become normal.
  EXPECT_TRUE(fs::exists(device.root() / "SD Card" / "Orvalis" / "Logs" / "old.log"));
  EXPECT_EQ(platform::ReadStoredAttributes(device.root(), "SD Card/Orvalis"), 0u);
  EXPECT_EQ(app->StoragePath(u"Orvalis\\userfile.usr"), u"\\SD Card\\Orvalis\\userfile.usr");
}

TEST_F(StorageWindow, WithoutACardNoDataPathIsBuilt) {
  Start();
  EXPECT_EQ(DetectStorageCard(*app), 0);
  EXPECT_TRUE(app->storageCard.Root().empty());
  EXPECT_TRUE(app->logsFolder.empty());
  EXPECT_TRUE(app->StoragePath(u"Orvalis\\userfile.usr").empty());
  EXPECT_FALSE(fs::exists(device.root() / "Orvalis"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "Orvalis" / "Logs"));
}

TEST_F(StorageWindow, CardsComingAndGoingWhileTheProgramRuns) {
  Describe({"Storage Card", "SD Card"});
  Start();
  // The timer finds the first card and reloads users and systems.
  fs::create_directories(device.root() / "SD Card");
  app->OnHousekeepingTimer();
  EXPECT_EQ(app->storageCard.Root(), u"\\SD Card\\");
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));
  EXPECT_TRUE(answers.boxes.empty());
  // With a root the timer leaves the choice alone.
  app->events.clear();
  app->OnHousekeepingTimer();
  EXPECT_TRUE(app->events.empty());

  // A card mounted before the chosen one in the device's order becomes the root at its notice.
  StorageCardWatcher watcher(device.root(), [this](bool attached) {
    app->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0);
  });
  ASSERT_TRUE(watcher.watching());
  app->lastMemoryCheckMinute = 12;
  fs::create_directories(device.root() / "Storage Card");
  ASSERT_TRUE(WaitUntil([&] { return app->storageCard.Root() == u"\\Storage Card\\"; }));
  EXPECT_EQ(app->lastMemoryCheckMinute, -1);
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));
  EXPECT_TRUE(answers.boxes.empty());

  // Removing one of two: the other is taken.
  app->events.clear();
  fs::remove_all(device.root() / "Storage Card");
  ASSERT_TRUE(WaitUntil([&] { return app->storageCard.Root() == u"\\SD Card\\"; }));
  EXPECT_TRUE(answers.boxes.empty());

  // Removing the only card: string 146, captioned string 1, no icon; the root is empty.
  fs::remove_all(device.root() / "SD Card");
  ASSERT_TRUE(WaitUntil([&] { return !answers.boxes.empty(); }));
  EXPECT_TRUE(app->storageCard.Root().empty());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), "Please insert a properly formatted flash card before using Orvalis.");
  EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Orvalis");
  EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::None);
  EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::Ok);

  // The next card is picked up by its notice.
  app->events.clear();
  fs::create_directories(device.root() / "SD Card");
  ASSERT_TRUE(WaitUntil([&] { return app->storageCard.Root() == u"\\SD Card\\"; }));
  EXPECT_EQ(app->events, (std::vector<std::string>{"load users", "load systems"}));
}

TEST_F(StorageWindow, EachDescribedCardIsANotification) {
  Describe({"Storage Card", "SD Card"});
  std::vector<bool> notices;
  StorageCardWatcher watcher(device.root(), [&](bool attached) { notices.push_back(attached); });
  fs::create_directories(device.root() / "SD Card");
  ASSERT_TRUE(WaitUntil([&] { return notices.size() == 1; }));
  fs::create_directories(device.root() / "Storage Card");
  ASSERT_TRUE(WaitUntil([&] { return notices.size() == 2; }));
  // A folder that no description lists is no card.
  fs::create_directories(device.root() / "Elsewhere");
  RunEventsFor(200);
  fs::remove_all(device.root() / "SD Card");
  ASSERT_TRUE(WaitUntil([&] { return notices.size() == 3; }));
  EXPECT_EQ(notices, (std::vector<bool>{true, true, false}));
  EXPECT_TRUE(watcher.attached());
  // A card replaced by another under the same name before the watcher looks again, whether taken
  // out to a pocket or removed for good: the one went, the other came.
  for (bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "removed" : "moved away");
    notices.clear();
    fs::create_directories(device.base() / "another card");
    if (removed)
      fs::remove_all(device.root() / "Storage Card");
    else
      fs::rename(device.root() / "Storage Card", device.base() / "a pocket");
    fs::rename(device.base() / "another card", device.root() / "Storage Card");
    ASSERT_TRUE(WaitUntil([&] { return notices.size() == 2; }));
    EXPECT_EQ(notices, (std::vector<bool>{false, true}));
    fs::remove_all(device.base() / "a pocket");
  }
  // The watcher looks again at a change beside the cards: the card in is the same, no notice.
  notices.clear();
  fs::create_directories(device.root() / "Elsewhere too");
  RunEventsFor(200);
  EXPECT_TRUE(notices.empty());
}

}  // namespace

}  // namespace storage_root_test
