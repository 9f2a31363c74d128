// The user list loaded again while a keypad of the log-on or of the PIN change shows: the card taken
// out and put back, another card put in, a download announced by a second start's "NEWUSERS", the
// housekeeping tick's reload once a card is back, and the program's end. The keypads are the real
// ones, typed on with the mouse; the card is moved as the device's storage notices report it; the
// outcome is read back from the card and from what the screen said. A command never reads a list
// that a reload freed: the log-on is judged for the user that was chosen, the PIN change goes into
// the list as the card holds it after the last keypad, and a change that cannot be made is said so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_menu.h"
#include "app/main_window.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/device_housekeeping.h"
#endif
#include "app/pin_dialog.h"
#include "app/storage_watch.h"
#include "app/window_messages.h"
#include "dialogs_fixture.h"
#include "platform/device_programs.h"

namespace users_reload_test {

namespace {

namespace fs = std::filesystem;

const std::vector<TestUser> kTwoUsers = {{"Alice", "1234", true}, {"Bob", "0007", false}};
const QString kCardOutBox = "Please insert a properly formatted flash card before using Orvalis.";
const QString kNoCardBox = "You must install a properly formatted flash card before using Orvalis.";

// What the user was told when the card went: the current build has no root then and says so; the
// older one takes the device's own store as the root and says nothing.
std::vector<QString> CardOutBoxes() {
#ifdef ORVALIS_OLDER_BUILD
  return {};
#else
  return {kCardOutBox};
#endif
}

// The boxes shown so far, as text that a failure prints readably.
std::vector<std::string> Texts(const std::vector<QString>& boxes) {
  std::vector<std::string> out;
  for (const QString& b : boxes) out.push_back(b.toStdString());
  return out;
}

std::vector<QString> Then(std::vector<QString> first, const std::vector<QString>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

// Four digits and OK, with the mouse on the keypad's keys.
void Type(QDialog& d, const std::string& digits) {
  auto* keypad = dynamic_cast<CPinDlg*>(&d);
  ASSERT_NE(keypad, nullptr);
  for (char c : digits) QTest::mouseClick(keypad->digitButton(c - '0'), Qt::LeftButton);
  QTest::mouseClick(keypad->okButton(), Qt::LeftButton);
}

// How the list comes to be loaded again while a keypad shows.
enum class Trigger {
  CardOutAndBack,     // the same card out and in again, each with its notice
  CardOut,            // out, and not back
  OtherCard,          // out, and another card (with `list`, or none) in its place
  Download,           // `list` written to the card and announced by a second start's "NEWUSERS"
  TickAfterCardBack,  // out with its notice, back unnoticed: the housekeeping tick finds it
  Termination,        // the program asked to end
};

// The handheld program on a device with its card, the card watcher and the second-start listener of
// the program; its timers tick only when the test says.
class Handheld {
 public:
  Handheld() {
    COrvalisCeApp& app = *env.app;
    app.KillTimer(kHousekeepingTimerId);
#ifdef ORVALIS_OLDER_BUILD
    app.KillTimer(kDeviceWatchTimerId);
#endif
    EXPECT_NE(app.ListenForSecondStarts(&env.instance), 0);
    // Counted as each message begins; the condition that waits for a count is looked at only after
    // the handling has returned.
    app.messageObserver = [this](uint32_t message, uint64_t, int64_t) { ++handled[message]; };
    Watch();
    WriteFileBytes(env.userList(), UserListBytes(kTwoUsers));
    app.LoadUsers();
    app.mainWindow()->show();
  }
  ~Handheld() {
    if (secondStart > 0) waitpid(secondStart, nullptr, 0);
    watcher.reset();
  }

  COrvalisCeApp& app() { return *env.app; }
  fs::path aside() const { return env.device.base() / "card taken out"; }
  fs::path asideList() const { return aside() / "Orvalis" / "userfile.usr"; }
  fs::path storeList() const { return env.device.root() / "Orvalis" / "userfile.usr"; }
  bool CardChosen() { return app().storageCard.Root() == u"\\Storage Card\\"; }

  void Watch() {
    COrvalisCeApp* target = env.app.get();
    watcher = std::make_unique<StorageCardWatcher>(env.device.root(), [target](bool attached) {
      target->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0);
    });
    ASSERT_TRUE(watcher->watching());
  }
  // Waits until `message` has been handled `count` more times than `before`.
  bool Handled(uint32_t message, int before, int count = 1) {
    return WaitUntil([&] { return handled[message] >= before + count; }, 15000);
  }
  void TakeOut() {
    const int before = handled[WM_ORVALIS_STORAGE_CHANGED];
    fs::rename(env.card(), aside());
    ASSERT_TRUE(Handled(WM_ORVALIS_STORAGE_CHANGED, before));
    ASSERT_FALSE(CardChosen());
  }
  // Puts in the card taken out, or another with `list` (none: a card without a user list).
  void PutIn(bool same, const std::optional<std::vector<TestUser>>& list = std::nullopt) {
    const int before = handled[WM_ORVALIS_STORAGE_CHANGED];
    if (same) {
      fs::rename(aside(), env.card());
    } else {
      // Another card comes whole.
      const fs::path other = env.device.base() / "another card";
      fs::create_directories(other / "Orvalis");
      if (list) WriteFileBytes(other / "Orvalis" / "userfile.usr", UserListBytes(*list));
      fs::rename(other, env.card());
    }
    ASSERT_TRUE(Handled(WM_ORVALIS_STORAGE_CHANGED, before));
    ASSERT_TRUE(CardChosen());
  }
  // A program started under a sanitizer on a loaded machine may take a while to hand its message on.
  void Download(const std::vector<TestUser>& list) {
    WriteFileBytes(env.userList(), UserListBytes(list));
    const int before = handled[WM_ORVALIS_NEW_USERS];
    ASSERT_EQ(platform::SpawnProgram(ProgramPath(), "NEWUSERS", env.device.root(), secondStart), 0u);
    bool ended = false;
    ASSERT_TRUE(WaitUntil([&] {
      if (!ended && waitpid(secondStart, nullptr, WNOHANG) == secondStart) {
        ended = true;
        secondStart = 0;
      }
      return ended && handled[WM_ORVALIS_NEW_USERS] > before;
    }, 30000));
  }
  void TickAfterCardBack() {
    TakeOut();
    // Back without a notice reaching the window.
    watcher.reset();
    fs::rename(aside(), env.card());
#ifdef ORVALIS_OLDER_BUILD
    app().MainWindowProc(winmsg::kTimer, kDeviceWatchTimerId, 0);
#else
    app().MainWindowProc(winmsg::kTimer, kHousekeepingTimerId, 0);
#endif
    ASSERT_TRUE(CardChosen());
  }
  void Fire(Trigger trigger, const std::optional<std::vector<TestUser>>& list) {
    switch (trigger) {
      case Trigger::CardOutAndBack:
        TakeOut();
        PutIn(true);
        return;
      case Trigger::CardOut:
        TakeOut();
        return;
      case Trigger::OtherCard:
        TakeOut();
        PutIn(false, list);
        return;
      case Trigger::Download:
        Download(*list);
        return;
      case Trigger::TickAfterCardBack:
        TickAfterCardBack();
        return;
      case Trigger::Termination:
        ASSERT_EQ(raise(SIGTERM), 0);
        return;
    }
  }
  // The keypad step that fires `trigger` while the keypad shows, then types `digits` (unless the
  // program is ending).
  std::function<void(QDialog&)> FireThenType(Trigger trigger, std::optional<std::vector<TestUser>> list,
                                             std::string digits) {
    return [this, trigger, list, digits](QDialog& d) {
      Fire(trigger, list);
      if (trigger != Trigger::Termination) Type(d, digits);
    };
  }

  // Logs on from the logged-off screen as the user of that name, with the main button.
  void LogOnAs(const QString& name, const std::string& pin) {
    const int entry = app().usersCombo->findText(name);
    ASSERT_GE(entry, 1) << name.toStdString();
    app().usersCombo->setCurrentIndex(entry);
    script.steps.push_back([pin](QDialog& d) { Type(d, pin); });
    QTest::mouseClick(app().mainButton, Qt::LeftButton);
  }

  AppWithCard env;
  ModalScript script;
  std::map<uint32_t, int> handled;
  std::unique_ptr<StorageCardWatcher> watcher;
  pid_t secondStart = 0;
};

TEST(UsersReloaded, ThePinChangeActsOnTheListOnTheCardAfterItsLastKeypad) {
  struct Case {
    const char* name;
    Trigger trigger;
    int keypad;  // 1 the original PIN, 2 the new one, 3 its confirmation
    std::optional<std::vector<TestUser>> list;
    std::vector<QString> boxes;
    std::optional<std::vector<TestUser>> cardAfter;  // the list of the card in the slot; none: no file
    bool changed;                                     // Bob logs on with the new PIN afterwards
  };
  const QString changed = "Password Changed";
  const QString bobGone = "\"Bob\" is no longer in the user list.\nChange not performed.";
  const std::vector<TestUser> changedList = {{"Alice", "1234", true}, {"Bob", "9081", false}};
  const std::vector<Case> cases = {
      {"card out and back at the original", Trigger::CardOutAndBack, 1, {}, Then(CardOutBoxes(), {changed}),
       changedList, true},
      {"card out and back at the confirmation", Trigger::CardOutAndBack, 3, {}, Then(CardOutBoxes(), {changed}),
       changedList, true},
      {"tick after the card is back", Trigger::TickAfterCardBack, 3, {}, Then(CardOutBoxes(), {changed}), changedList,
       true},
      {"download with Bob moved", Trigger::Download, 2,
       std::vector<TestUser>{{"Carol", "5555"}, {"Bob", "0007"}, {"Alice", "1234", true}}, {changed},
       std::vector<TestUser>{{"Carol", "5555"}, {"Bob", "9081"}, {"Alice", "1234", true}}, true},
      {"download without Bob", Trigger::Download, 3, std::vector<TestUser>{{"Alice", "1234", true}}, {bobGone},
       std::vector<TestUser>{{"Alice", "1234", true}}, false},
      {"download with another PIN for Bob", Trigger::Download, 3,
       std::vector<TestUser>{{"Alice", "1234", true}, {"Bob", "4321"}},
       {"The user list holds another PIN for \"Bob\" now.\nChange not performed."},
       std::vector<TestUser>{{"Alice", "1234", true}, {"Bob", "4321"}}, false},
      {"another card with Bob", Trigger::OtherCard, 3, std::vector<TestUser>{{"Bob", "0007"}, {"Dave", "2222"}},
       Then(CardOutBoxes(), {changed}), std::vector<TestUser>{{"Bob", "9081"}, {"Dave", "2222"}}, true},
      {"another card without a user list", Trigger::OtherCard, 3, std::nullopt, Then(CardOutBoxes(), {bobGone}),
       std::nullopt, false},
#ifdef ORVALIS_OLDER_BUILD
      // The device's own store is the root without the card, and holds no list.
      {"card out", Trigger::CardOut, 3, {}, {bobGone}, std::nullopt, false},
#else
      {"card out", Trigger::CardOut, 3, {}, {kCardOutBox, kNoCardBox}, std::nullopt, false},
#endif
      {"termination", Trigger::Termination, 2, {}, {}, kTwoUsers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handheld h;
    h.LogOnAs("Bob", "0007");
    ASSERT_EQ(h.app().OperatorName(), u"Bob");
    const std::string entries[3] = {"0007", "9081", "9081"};
    for (int k = 1; k <= 3; ++k) {
      if (k == c.keypad) {
        h.script.steps.push_back(h.FireThenType(c.trigger, c.list, entries[k - 1]));
        if (c.trigger == Trigger::Termination) break;
      } else {
        h.script.steps.push_back([entry = entries[k - 1]](QDialog& d) { Type(d, entry); });
      }
    }
    EndsLikeTheProgram ends(h.app());
    ASSERT_TRUE(ends.installed);
    InTheProgramsLoop([&] { h.app().OnMenuCommand(menucmd::kChangePin); });
    EXPECT_TRUE(h.script.steps.empty());
    EXPECT_EQ(h.script.unexpected, 0);
    EXPECT_EQ(Texts(h.env.BoxTexts()), Texts(c.boxes));
    EXPECT_EQ(ReadFileBytes(h.env.userList()), c.cardAfter ? UserListBytes(*c.cardAfter) : std::vector<uint8_t>{});
    // The card taken out keeps its list, and nothing is written beside the cards.
    if (fs::exists(h.aside())) {
      EXPECT_EQ(ReadFileBytes(h.asideList()), UserListBytes(kTwoUsers));
    }
    EXPECT_FALSE(fs::exists(h.storeList()));
    if (c.trigger == Trigger::Termination) {
      EXPECT_TRUE(h.app().mainWindowDestroyed());
      continue;
    }
    if (!c.changed) continue;
    // The new PIN is the one that logs on.
    h.app().LogOff();
    h.env.boxes.boxes.clear();
    h.LogOnAs("Bob", "9081");
    EXPECT_EQ(h.app().loggedOn, 1);
    EXPECT_EQ(h.app().OperatorName(), u"Bob");
    EXPECT_EQ(Texts(h.env.BoxTexts()), std::vector<std::string>{});
  }
}

TEST(UsersReloaded, TheLogOnIsJudgedForTheUserThatWasChosen) {
  struct Case {
    const char* name;
    Trigger trigger;
    std::optional<std::vector<TestUser>> list;
    std::vector<QString> boxes;
    const char16_t* operatorName;  // null: nobody logged on
  };
  const QString bobGone = "\"Bob\" is no longer in the user list.";
  const std::vector<Case> cases = {
      {"download without Bob", Trigger::Download, std::vector<TestUser>{{"Alice", "1234", true}}, {bobGone}, nullptr},
      {"download with Carol in Bob's place", Trigger::Download,
       std::vector<TestUser>{{"Alice", "1234", true}, {"Carol", "0007"}}, {bobGone}, nullptr},
      {"download with Bob moved", Trigger::Download, std::vector<TestUser>{{"Bob", "0007"}, {"Alice", "1234", true}},
       {}, u"Bob"},
      {"download with another PIN for Bob", Trigger::Download,
       std::vector<TestUser>{{"Alice", "1234", true}, {"Bob", "4321"}}, {"Invalid Password"}, nullptr},
      {"card out and back", Trigger::CardOutAndBack, {}, CardOutBoxes(), u"Bob"},
      {"tick after the card is back", Trigger::TickAfterCardBack, {}, CardOutBoxes(), u"Bob"},
      {"another card with Bob first", Trigger::OtherCard, std::vector<TestUser>{{"Bob", "0007"}}, CardOutBoxes(),
       u"Bob"},
#ifdef ORVALIS_OLDER_BUILD
      // The device's own store is the root without the card; the list stays loaded.
      {"card out", Trigger::CardOut, {}, {}, u"Bob"},
#else
      {"card out", Trigger::CardOut, {}, {kCardOutBox, kNoCardBox}, nullptr},
#endif
      {"termination", Trigger::Termination, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handheld h;
    h.app().usersCombo->setCurrentIndex(2);
    ASSERT_EQ(h.app().usersCombo->currentText(), "Bob");
    h.script.steps.push_back(h.FireThenType(c.trigger, c.list, "0007"));
    EndsLikeTheProgram ends(h.app());
    ASSERT_TRUE(ends.installed);
    InTheProgramsLoop([&] { QTest::mouseClick(h.app().mainButton, Qt::LeftButton); });
    EXPECT_TRUE(h.script.steps.empty());
    EXPECT_EQ(h.script.unexpected, 0);
    EXPECT_EQ(Texts(h.env.BoxTexts()), Texts(c.boxes));
    EXPECT_EQ(h.app().loggedOn, c.operatorName != nullptr ? 1 : 0);
    if (c.operatorName != nullptr) {
      EXPECT_EQ(h.app().uiState, kUiReady);
      EXPECT_EQ(h.app().OperatorName(), c.operatorName);
    } else {
      EXPECT_NE(h.app().uiState, kUiReady);
    }
  }
}

// The menu was opened for a logged-on user and a download came while it showed: the log-on is
// Guest's now, and Change Pin says so instead of doing nothing.
TEST(UsersReloaded, ChangePinFromAMenuOpenedBeforeADownloadSaysToLogOnAgain) {
  Handheld h;
  h.LogOnAs("Bob", "0007");
  ASSERT_EQ(h.app().OperatorName(), u"Bob");
  bool chosen = false;
  QTimer::singleShot(0, h.app().mainWindow(), [&] {
    QMenu* menu = h.app().popupMenu;
    ASSERT_NE(menu, nullptr);
    h.Download(kTwoUsers);
    ASSERT_EQ(h.app().OperatorName(), u"Guest");
    // Down the menu with the keys to the entry still offered, and Enter.
    for (int i = 0; i < 40 && menu->isVisible(); ++i) {
      if (menu->activeAction() != nullptr && menu->activeAction()->text() == QStringLiteral("Change Pin ...")) {
        QTest::keyClick(menu, Qt::Key_Return);
        chosen = true;
        return;
      }
      QTest::keyClick(menu, Qt::Key_Down);
    }
    menu->close();
  });
  QTest::mouseClick(h.app().menuButton, Qt::LeftButton);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(h.script.opened, 1);  // the log-on's keypad only
  EXPECT_EQ(Texts(h.env.BoxTexts()),
            std::vector<std::string>{"The user list has been loaded again.\nPlease log on again to change the PIN."});
  EXPECT_EQ(ReadFileBytes(h.env.userList()), UserListBytes(kTwoUsers));
}

}  // namespace

}  // namespace users_reload_test
