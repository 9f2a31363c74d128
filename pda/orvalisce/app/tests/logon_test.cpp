// Log-on, log-off and the PIN change over a user list on the card, with the real keypad answered
// by a script; the keypad's own rules as a table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/pin_dialog.h"
#include "app/user_list.h"
#include "app/window_messages.h"
#include "dialogs_fixture.h"
#include "engine/helpers.h"

namespace logon_test {

namespace {

// A keypad step: types the digits with the keypad's buttons, then OK.
std::function<void(QDialog&)> Keys(const std::string& digits, std::vector<QString>* prompts = nullptr) {
  // The step keeps its own copy of the digits but only the address of `prompts`, so that vector
  // must live until the keypad has run.
  return [digits, prompts](QDialog& d) {
    auto* keypad = dynamic_cast<CPinDlg*>(&d);
    // A failed ASSERT in here returns from the step alone, not from the test that queued it, and
    // leaves the keypad unanswered.
    ASSERT_NE(keypad, nullptr);
    if (prompts != nullptr) prompts->push_back(keypad->prompt()->text());
    // Each character must be '0' to '9', as its distance from '0' picks the button.
    for (char c : digits) keypad->digitButton(c - '0')->click();
    keypad->okButton()->click();
  };
}
std::function<void(QDialog&)> CancelKeypad(std::vector<QString>* prompts = nullptr) {
  return [prompts](QDialog& d) {
    auto* keypad = dynamic_cast<CPinDlg*>(&d);
    ASSERT_NE(keypad, nullptr);
    if (prompts != nullptr) prompts->push_back(keypad->prompt()->text());
    keypad->cancelButton()->click();
  };
}

// 99 is neither of the flag's two values, so a missing value passes for neither logged on nor
// logged off.
uint32_t LoggedOnValue() { return RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 99); }

// Guest takes combo entry 0, so entry n is users[n - 1]: Alice is entry 1 and users[0]. Bob's
// leading zeros check that 0007 is entered and compared as a full PIN.
const std::vector<TestUser> kTwoUsers = {{"Alice", "1234", true}, {"Bob", "0007", false}};

// Each test gets its own app, card and keypad script. `env` is declared first, so the script is
// destroyed while the app still exists.
class LogOnTest : public ::testing::Test {
 protected:
  // May be called again in the middle of a test: it overwrites the file on the card and loads it
  // into the same running app.
  void WithUsers(const std::vector<TestUser>& users) {
    WriteFileBytes(env.userList(), UserListBytes(users));
    env.app->LoadUsers();
  }
  void Select(int entry) { env.app->usersCombo->setCurrentIndex(entry); }
  // Logs on as entry `entry` with `pin`.
  void LogOnAs(int entry, const std::string& pin) {
    Select(entry);
    // Queued before LogOn(), which runs the keypad modally and returns only once the step has
    // answered it.
    script.steps.push_back(Keys(pin));
    env.app->LogOn();
  }

  AppWithCard env;
  ModalScript script;
};

TEST_F(LogOnTest, GuestLogsOnWithoutTheKeypadAndTheFlagFollowsLogOnAndLogOff) {
  ASSERT_EQ(env.app->usersCombo->count(), 1);
  EXPECT_EQ(env.app->usersCombo->itemText(0), "Guest");
  EXPECT_EQ(LoggedOnValue(), 0u);
  env.app->LogOn();
  EXPECT_EQ(script.opened, 0);
  EXPECT_EQ(env.app->uiState, kUiReady);
  EXPECT_EQ(env.app->loggedOn, 1);
  // 0 is Guest's index and not a sign of nobody; only `loggedOn` tells a logged-on Guest from a
  // logged-off app.
  EXPECT_EQ(env.app->loggedOnUser, 0);
  EXPECT_EQ(LoggedOnValue(), 1u);
  EXPECT_EQ(env.app->OperatorName(), u"Guest");
  env.app->LogOff();
  EXPECT_EQ(env.app->uiState, kUiLoggedOff);
  EXPECT_EQ(env.app->loggedOn, 0);
  EXPECT_EQ(LoggedOnValue(), 0u);
  EXPECT_TRUE(env.BoxTexts().empty());
}

TEST_F(LogOnTest, UsersFillTheComboAfterGuestAndTheRightPinLogsOn) {
  WithUsers(kTwoUsers);
  ASSERT_EQ(env.app->usersCombo->count(), 3);
  EXPECT_EQ(env.app->usersCombo->itemText(0), "Guest");
  EXPECT_EQ(env.app->usersCombo->itemText(1), "Alice");
  EXPECT_EQ(env.app->usersCombo->itemText(2), "Bob");
  EXPECT_EQ(env.app->usersCombo->currentIndex(), 0);
  LogOnAs(2, "0007");
  EXPECT_EQ(env.app->loggedOnUser, 2);
  EXPECT_EQ(env.app->uiState, kUiReady);
  EXPECT_EQ(env.app->OperatorName(), u"Bob");
  EXPECT_EQ(LoggedOnValue(), 1u);
  EXPECT_TRUE(env.BoxTexts().empty());
}

TEST_F(LogOnTest, AWrongPinShowsInvalidPasswordOnlyAndCancelShowsNothing) {
  WithUsers(kTwoUsers);
  // Differs from Alice's PIN in the last digit only, so a comparison that stops early would let it
  // through.
  LogOnAs(1, "1235");
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{"Invalid Password"});
  EXPECT_EQ(env.app->uiState, kUiLoggedOff);
  EXPECT_EQ(env.app->loggedOn, 0);
  EXPECT_EQ(LoggedOnValue(), 0u);

  Select(1);
  script.steps.push_back(CancelKeypad());
  env.app->LogOn();
  // Still the one box from the wrong PIN above: the boxes add up over a test until they are
  // cleared, so the cancel added none.
  EXPECT_EQ(env.BoxTexts().size(), 1u);
  EXPECT_EQ(env.app->uiState, kUiLoggedOff);
  EXPECT_EQ(env.app->loggedOn, 0);
  EXPECT_EQ(script.unexpected, 0);
}

TEST_F(LogOnTest, AMissingOrInvalidListLeavesGuestAlone) {
  WithUsers(kTwoUsers);
  ASSERT_EQ(env.app->usersCombo->count(), 3);
  // A damaged header: the combo keeps what it had (only a valid list replaces the one loaded).
  auto bytes = UserListBytes({{"Eve", "1111"}});
  bytes[0] = 'X';
  WriteFileBytes(env.userList(), bytes);
  env.app->LoadUsers();
  // Loading Eve's list would give 2 entries and dropping the old one would give 1, so 3 shows that
  // Alice and Bob are still there.
  EXPECT_EQ(env.app->usersCombo->count(), 3);

  // A second app with no earlier list to fall back on: here the same damaged bytes leave just
  // Guest, and so does a missing file.
  AppWithCard fresh;
  WriteFileBytes(fresh.userList(), bytes);
  fresh.app->LoadUsers();
  ASSERT_EQ(fresh.app->usersCombo->count(), 1);
  EXPECT_EQ(fresh.app->usersCombo->itemText(0), "Guest");
  std::filesystem::remove(fresh.userList());
  fresh.app->LoadUsers();
  EXPECT_EQ(fresh.app->usersCombo->count(), 1);
  fresh.app->LogOn();
  EXPECT_EQ(fresh.app->loggedOn, 1);
}

TEST_F(LogOnTest, ANewListWhileLoggedOnMakesLaterOperatorsGuest) {
  WithUsers(kTwoUsers);
  LogOnAs(1, "1234");
  ASSERT_EQ(env.app->loggedOnUser, 1);
  // Entry 1 was Alice and would now mean Carol. The index therefore falls back to 0, while the
  // log-on itself stays in force.
  WithUsers({{"Carol", "5555"}});
  EXPECT_EQ(env.app->loggedOnUser, 0);
  EXPECT_EQ(env.app->loggedOn, 1);
  EXPECT_EQ(env.app->OperatorName(), u"Guest");
  // Without a user there is no PIN to change.
  env.app->ChangePin();
  // The one keypad counted is that of Alice's log-on; ChangePin() returned without opening
  // another.
  EXPECT_EQ(script.opened, 1);
}

TEST_F(LogOnTest, ChangePinRefusalsAndCancelsKeepTheListByteForByte) {
  WithUsers(kTwoUsers);
  LogOnAs(1, "1234");
  const auto before = ReadFileBytes(env.userList());
  struct Case {
    const char* what;
    std::vector<std::string> entries;  // "" cancels
    std::vector<QString> boxes;
  };
  // The number of entries is also the number of keypads expected: a wrong original ends the change
  // after one, and a repeated PIN after two, before any confirmation is asked for.
  const std::vector<Case> cases = {
      {"wrong original", {"4321"}, {"Invalid Password"}},
      {"same PIN", {"1234", "1234"}, {"New password same as previous password.\nChange not performed."}},
      {"confirmation differs", {"1234", "5678", "5679"}, {"Passwords don't match.\nChange not performed."}},
      {"cancel original", {""}, {}},
      {"cancel new", {"1234", ""}, {}},
      {"cancel confirmation", {"1234", "5678", ""}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.boxes.boxes.clear();
    // The queued steps write here through a pointer, so it is declared outside the inner loop and
    // outlives ChangePin().
    std::vector<QString> prompts;
    for (const std::string& e : c.entries) script.steps.push_back(e.empty() ? CancelKeypad(&prompts) : Keys(e, &prompts));
    env.app->ChangePin();
    // A step left over would mean that the change ended before asking for everything the case
    // lists, and it would answer the next case's keypad.
    EXPECT_TRUE(script.steps.empty());
    EXPECT_EQ(env.BoxTexts(), c.boxes);
    const std::vector<QString> allPrompts = {"Enter Original PIN", "Enter New PIN", "Confirm PIN"};
    // Compares with as many leading prompts as there are entries: {"1234", ""} must have shown the
    // original and the new prompt, and no confirmation.
    EXPECT_EQ(prompts, std::vector<QString>(allPrompts.begin(), allPrompts.begin() + long(c.entries.size())));
    EXPECT_EQ(ReadFileBytes(env.userList()), before);
    // Alice's PIN in memory, one byte per digit: 1234 is 0x01020304.
    EXPECT_EQ(env.app->users[0].GetPINnumber(), 0x01020304);
  }
  EXPECT_EQ(script.unexpected, 0);
}

TEST_F(LogOnTest, ChangePinWritesTheListWithTheNewPinAndItLogsOn) {
  WithUsers(kTwoUsers);
  LogOnAs(2, "0007");
  // The three entries answer the original, the new and the confirming prompt, in that order.
  script.steps.push_back(Keys("0007"));
  script.steps.push_back(Keys("9081"));
  script.steps.push_back(Keys("9081"));
  env.app->ChangePin();
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{"Password Changed"});
  // Compared with a list built afresh, so Alice's entry, the order of the users and everything but
  // Bob's PIN must come through the rewrite unchanged.
  EXPECT_EQ(ReadFileBytes(env.userList()), UserListBytes({{"Alice", "1234", true}, {"Bob", "9081", false}}));

  env.app->LogOff();
  // Reads the list back from the card, so the log-ons below test what was written and not what
  // ChangePin() left in memory.
  env.app->LoadUsers();
  env.boxes.boxes.clear();
  LogOnAs(2, "0007");
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{"Invalid Password"});
  LogOnAs(2, "9081");
  EXPECT_EQ(env.app->loggedOnUser, 2);
}

TEST_F(LogOnTest, AFailedRewriteKeepsTheOldListAndPinAndNeverSaysChanged) {
  WithUsers(kTwoUsers);
  LogOnAs(1, "1234");
  const auto before = ReadFileBytes(env.userList());
  // A full card: no file of the process may grow past 300 bytes, so the rewrite fails part way.
  struct sigaction ignore {}, old {};
  // By default SIGXFSZ ends the process; with it ignored, the write past the limit fails with an
  // error that the app can handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
  // again afterwards.
  small.rlim_cur = 300;
  setrlimit(RLIMIT_FSIZE, &small);
  script.steps.push_back(Keys("1234"));
  script.steps.push_back(Keys("5678"));
  script.steps.push_back(Keys("5678"));
  env.app->ChangePin();
  // Lifted before the first ASSERT, since a failing one leaves the test at once and the limit
  // would then hold for every later test in the process.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_EQ(env.BoxTexts().size(), 1u);
  // The wording of the failure is left open: one box, not empty, and not the success text.
  EXPECT_NE(env.BoxTexts()[0], "Password Changed");
  EXPECT_FALSE(env.BoxTexts()[0].isEmpty());
  EXPECT_EQ(ReadFileBytes(env.userList()), before);
  EXPECT_EQ(env.app->users[0].GetPINnumber(), 0x01020304);
  env.app->LogOff();
  env.boxes.boxes.clear();
  LogOnAs(1, "1234");
  EXPECT_EQ(env.app->loggedOnUser, 1);
  EXPECT_TRUE(env.BoxTexts().empty());
}

// The card taken out while the PINs are entered: the change says that the card is missing and
// writes no list anywhere, neither in place of the card nor on it once it is back; the old PIN is
// still the one that logs on.
TEST_F(LogOnTest, AChangeWithTheCardOutSaysSoAndWritesNothing) {
  WithUsers(kTwoUsers);
  LogOnAs(1, "1234");
  const auto before = ReadFileBytes(env.userList());
  // The card is moved and not deleted, so the same files can be put back for the second half of
  // the test.
  const std::filesystem::path aside = env.device.base() / "card taken out";
  script.steps.push_back(Keys("1234"));
  script.steps.push_back(Keys("5678"));
  // Runs inside ChangePin(), while the confirmation keypad is open. The captured locals are still
  // alive then, so references are enough.
  script.steps.push_back([&](QDialog& d) {
    // Out before the confirmation; the card's notice reaches the window.
    std::filesystem::rename(env.card(), aside);
    // The folder is already gone when the message is handled. The last argument is 0 for the card
    // out and, further down, 1 for the card back.
    env.app->MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, 0);
    // Builds a keypad step and runs it at once on this dialog. The confirmation matches the new
    // PIN, so only the missing card can stop the change.
    Keys("5678")(d);
  });
  env.app->ChangePin();
  EXPECT_TRUE(script.steps.empty());
  EXPECT_EQ(env.BoxTexts(), (std::vector<QString>{"Please insert a properly formatted flash card before using Orvalis.",
                                                  "You must install a properly formatted flash card before using Orvalis."}));
  EXPECT_EQ(env.app->users[0].GetPINnumber(), 0x01020304);
  // With the card gone, a write that created its folders would leave them in the device root or
  // make a plain folder in the card's place.
  EXPECT_FALSE(std::filesystem::exists(env.device.root() / "Orvalis"));
  EXPECT_FALSE(std::filesystem::exists(env.card()));

  std::filesystem::rename(aside, env.card());
  env.app->MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, 1);
  EXPECT_EQ(ReadFileBytes(env.userList()), before);
  env.boxes.boxes.clear();
  LogOnAs(1, "1234");
  EXPECT_EQ(env.app->loggedOnUser, 1);
  EXPECT_TRUE(env.BoxTexts().empty());
}

// A user held by value is found again in a list loaded meanwhile: at its old place when the user
// there still has its name (two users may share one), else at the first place with the name.
TEST(ChosenUser, IsFoundAgainAtItsPlaceOrByItsName) {
  auto list = [](const std::vector<const char16_t*>& names) {
    auto users = std::make_unique<CUser[]>(names.size());
    for (size_t i = 0; i < names.size(); ++i) users[i].SetName(names[i]);
    return users;
  };
  const auto before = list({u"Ann", u"Bob", u"Bob"});
  // Picks the second Bob, so that looking by name alone, which would give 1, can be told from
  // looking at the old place first.
  const ChosenUser chosen = ChooseUser(before.get(), 2);
  EXPECT_EQ(chosen.name, u"Bob");
  EXPECT_EQ(chosen.position, 2);
  struct Case {
    std::vector<const char16_t*> names;
    int found;
  };
  // In the second case place 2 now holds Cy, so the search goes by name and finds Bob at 0.
  const Case cases[] = {
      {{u"Ann", u"Bob", u"Bob"}, 2},  // the same list: its own place, not the first Bob
      {{u"Bob", u"Ann", u"Cy"}, 0},   // moved
      {{u"Ann", u"Cy", u"Eve", u"Bob"}, 3},
      {{u"Ann", u"Cy", u"bob"}, -1},  // names compare exactly
      {{u"Ann"}, -1},                 // shorter than its old place
      {{}, -1},
  };
  for (const Case& c : cases) {
    const auto now = list(c.names);
    // The count bounds the look at the old place too: with {Ann} it is 1, and place 2 must not be
    // read.
    EXPECT_EQ(FindUser(now.get(), int(c.names.size()), chosen), c.found) << c.names.size();
  }
  EXPECT_EQ(FindUser(nullptr, 0, chosen), -1);
}

// ---- The keypad itself -----------------------------------------------------------------------------

TEST(PinKeypad, KeysAsATable) {
  // Qt widgets need an application object first, and no AppWithCard is here to bring one.
  EnsureQtApp();
  struct Case {
    const char* keys;  // digits, 'b' backspace
    const char* display;
    bool okEnabled;
    int32_t packed;  // of what is entered
  };
  // Packing shifts by a byte per digit, so "7" and "0007" both give 7 and only the OK button tells
  // them apart. In "99999b9" the fifth 9 is ignored, the backspace removes the fourth and the last
  // 9 fills it again.
  const Case cases[] = {
      {"", "", false, 0},
      {"b", "", false, 0},
      {"7", "*", false, 7},
      {"12", "**", false, 0x0102},
      {"123", "***", false, 0x010203},
      {"0007", "****", true, 7},
      {"12345", "****", true, 0x01020304},
      {"1234b", "***", false, 0x010203},
      {"99999b9", "****", true, 0x09090909},
      {"0000", "****", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    CPinDlg keypad(nullptr, CPinDlg::kEnterPin);
    for (const char* k = c.keys; *k; ++k) {
      if (*k == 'b')
        keypad.backspaceButton()->click();
      else
        keypad.digitButton(*k - '0')->click();
    }
    EXPECT_EQ(keypad.display()->text(), c.display);
    EXPECT_EQ(keypad.okButton()->isEnabled(), c.okEnabled);
    EXPECT_EQ(CPinDlg::Pack(keypad.digits()), c.packed);
    // An entered 0 must not be stored as the null character, which would end a string early and
    // make "0000" look empty.
    for (char16_t d : keypad.digits()) EXPECT_NE(d, 0);
  }
}

TEST(PinKeypad, PromptsByModeAndTheResultOfARun) {
  EnsureQtApp();
  // Indexed by the keypad's mode, 0 to 3.
  const char* prompts[] = {"Enter PIN", "Enter Original PIN", "Enter New PIN", "Confirm PIN"};
  for (int mode = 0; mode < 4; ++mode) {
    CPinDlg keypad(nullptr, mode);
    EXPECT_EQ(keypad.prompt()->text(), prompts[mode]);
    EXPECT_EQ(keypad.display()->text(), "");
  }
  ModalScript script;
  script.steps.push_back(Keys("0007"));
  script.steps.push_back(CancelKeypad());
  // Enter on a short entry is no answer: the keypad stays until it is cancelled.
  script.steps.push_back([](QDialog& d) {
    auto& keypad = dynamic_cast<CPinDlg&>(d);
    keypad.digitButton(5)->click();
    // Called directly, past the OK button that is disabled at one digit, so accept() itself has to
    // refuse the short entry.
    keypad.accept();
    EXPECT_TRUE(keypad.isVisible());
    keypad.reject();
  });
  {
    CPinDlg keypad(nullptr, 0);
    // Already true once the keypad is constructed, before Run() shows it.
    EXPECT_TRUE(CPinDlg::IsOpen());
    EXPECT_EQ(keypad.Run(), 7);
  }
  EXPECT_FALSE(CPinDlg::IsOpen());
  for (int run = 0; run < 2; ++run) {
    CPinDlg other(nullptr, 0);
    // The first pass uses up the cancel step and the second the short entry. -1 cannot be a PIN,
    // as packed digits run from 0 to 0x09090909.
    EXPECT_EQ(other.Run(), -1);
  }
  EXPECT_EQ(script.unexpected, 0);
}

TEST(PinKeypad, ScreenshotsAtBothScales) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    // A whole app for each screen size, because the scale checked below belongs to the app: 1 at
    // 240x320 and 2 at 480x640.
    AppWithCard env(screen);
    CPinDlg keypad(env.app->mainWindow(), CPinDlg::kEnterNew);
    keypad.digitButton(4)->click();
    keypad.digitButton(2)->click();
    const QImage shot = Grab(keypad);
    SaveArtefact(shot, std::string("pin_keypad_") + screen + ".png");
    const int s = env.app->screenScale;
    EXPECT_EQ(s, screen[0] == '2' ? 1 : 2);
    // The frame colour at the corners, the display's silver behind its two stars.
    EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
    EXPECT_EQ(shot.pixel(shot.width() - 3, shot.height() - 3), qRgb(81, 81, 255));
    EXPECT_TRUE(HasColour(shot, keypad.display()->geometry(), qRgb(192, 192, 192), 4));
  }
}

}  // namespace

}  // namespace logon_test
