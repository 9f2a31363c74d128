// The access password: the older encoding, what the settings file keeps, the installation's
// default, the two dialogs and the window's lock driven through them. Boxes are answered by the
// shared scripted answerer; modal dialogs are filled in as they open.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

#include "interfac/access_password.h"
#include "interfac/interface_dlg.h"
#include "interfac/password_dlg.h"
#include "interfac/utility_settings.h"
#include "interfac/window_rules.h"
#include "platform/ini.h"
#include "ui/dialog_service.h"
#include "window_fixture.h"

namespace password_test {

namespace {

using window_rules::cmd::kToggleLock;

// EncodeAccessPassword rewrites its argument in place. Taking the text by value gives it a copy to
// work on and lets the result be used directly in an expression.
std::string Encoded(std::string text) {
  EncodeAccessPassword(text);
  return text;
}

// Returns an empty string when no password of the user's own is on record, which is the state in
// which the installation's default applies.
std::string StoredValue() {
  return utility_settings::ReadSetting(utility_settings::kAccess, utility_settings::kAccessValue, "");
}

// The window's lock over the real password dialogs.
class PasswordOperations : public RecordingOperations {
 public:
  bool ApproveLockChange(bool locked) override { return ApproveAccessLockChange(nullptr, locked); }
  void ChangePassword() override { RunChangePassword(nullptr); }
};

// Runs `fill` on the modal dialog of type D once it is open.
template <class D>
void WhenOpen(std::function<void(D&)> fill) {
  // A zero timer fires only when an event loop next runs, here the loop of the modal dialog
  // itself. WhenOpen must therefore be called before the action that opens the dialog, because
  // that action does not return until the dialog has closed.
  QTimer::singleShot(0, [fill] {
    auto* dialog = dynamic_cast<D*>(QApplication::activeModalWidget());
    // ASSERT leaves only this lambda: the failure is recorded and `fill` is skipped, but the test
    // body goes on.
    ASSERT_NE(dialog, nullptr);
    fill(*dialog);
  });
}

// Queues the answer and returns at once. The password is captured by value because the lambda runs
// after this call has ended.
void TypePassword(const std::string& password) {
  WhenOpen<CPasswordDlg>([password](CPasswordDlg& d) {
    d.passwordEdit()->setText(QString::fromStdString(password));
    d.OnOK();
  });
}

class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  std::unique_ptr<CInterfaceDlg> Open() {
    auto w = std::make_unique<CInterfaceDlg>(1, ops);
    w->show();
    return w;
  }
  // Tries to unlock a new window with `password`; whether it unlocked.
  bool UnlocksNewWindow(const std::string& password) {
    // Each call starts from a fresh window that must be locked, so the result depends on the
    // password on record and not on an earlier unlock. A refused password also adds a box to
    // `answers.boxes`.
    auto w = Open();
    EXPECT_TRUE(w->locked());
    TypePassword(password);
    w->action(kToggleLock)->trigger();
    return !w->locked();
  }
  // Fills in the dialog and calls OnOK without showing or running it. The outcome is seen in
  // `answers.boxes` and StoredValue().
  void ChangeTo(const std::string& original, const std::string& newPassword, const std::string& confirmation) {
    CChangePasswordDlg d;
    d.originalEdit()->setText(QString::fromStdString(original));
    d.newEdit()->setText(QString::fromStdString(newPassword));
    d.confirmEdit()->setText(QString::fromStdString(confirmation));
    d.OnOK();
  }

  TestDesktop desktop;
  PasswordOperations ops;
  ui::ScriptedAnswerer answers;
};

TEST(EncodeAccessPassword, LengthsAndForm) {
  // The encoding has two digits for a byte and covers at least 31 bytes: 0, 1 and 31 characters
  // all give 62 digits, 32 give 64 and 40 give 80.
  const struct {
    std::string text;
    size_t digits;
  } cases[] = {{"", 62}, {"a", 62}, {std::string(31, 'x'), 62}, {std::string(32, 'x'), 64}, {std::string(40, 'x'), 80}};
  for (const auto& c : cases) {
    const std::string e = Encoded(c.text);
    EXPECT_EQ(e.size(), c.digits) << c.text;
    EXPECT_TRUE(access_password::IsOldForm(e)) << e;
  }
  // The empty password is the key alone: every password's key tail is the same digits.
  EXPECT_EQ(Encoded("").substr(2), Encoded("a").substr(2));
  // The first two digits depend on the first character alone, so adding "b" after "a" leaves them
  // as they were.
  EXPECT_EQ(Encoded("ab").substr(0, 2), Encoded("a").substr(0, 2));
}

TEST(EncodeAccessPassword, DifferentPasswordsOfOneLengthNeverAlike) {
  // The lengths lie below, at and above the 31 bytes where padding stops, up to the 49 that the
  // password edits accept.
  for (size_t length : {1u, 9u, 31u, 40u, 49u}) {
    std::set<std::string> seen;
    const std::string base(length, 'q');
    size_t made = 0;
    for (size_t i = 0; i < length; ++i) {
      for (int b : {0x00, 0x01, 0x41, 0x7f, 0x80, 0xc3, 0xff}) {
        std::string p = base;
        p[i] = char(b);
        seen.insert(Encoded(p));
        ++made;
      }
    }
    // "q" at a position is 0x71, none of the bytes above, so every password made is different.
    EXPECT_EQ(seen.size(), made) << length;
  }
}

TEST(AccessPasswordValue, SaltedAndMatchedOnlyByItsPassword) {
  const std::string a = access_password::HashPassword("secret");
  const std::string b = access_password::HashPassword("secret");
  EXPECT_NE(a, b);  // a fresh salt each time
  // rfind with position 0 tests for a prefix: the scheme's name, then the default count of 600000,
  // each ended by '$'. The salt and the hash follow.
  EXPECT_EQ(a.rfind("pbkdf2-sha256$600000$", 0), 0u) << a;
  EXPECT_EQ(a.find("secret"), std::string::npos);
  EXPECT_TRUE(access_password::Matches("secret", a));
  EXPECT_TRUE(access_password::Matches("secret", b));
  EXPECT_FALSE(access_password::Matches("Secret", a));
  EXPECT_FALSE(access_password::Matches("", a));
  // A stored value carries its own count.
  EXPECT_TRUE(access_password::Matches("x", access_password::HashPassword("x", 1000)));
}

TEST(AccessPasswordValue, DamagedValuesMatchNothing) {
  // The count is the same 1000 that most of the strings below spell out, so what sets those apart
  // from a good value is the one part each has damaged.
  const std::string good = access_password::HashPassword("pw", 1000);
  // The scheme's name fills positions 0 to 12 and the first '$' is at 13. Searching from 15 finds
  // the second one at 18, after "1000", and the 32 characters of salt start at 19.
  const std::string salt = good.substr(good.find('$', 15) + 1, 32);
  const std::string hash = good.substr(good.rfind('$') + 1);
  // In order: nothing, plain text, no hash, another scheme, a zero, negative, huge or malformed
  // count, an empty salt, a hash two characters short, a stray letter in the salt and a '$' too
  // many.
  for (const std::string& bad :
       {std::string(), std::string("pw"), "pbkdf2-sha256$1000$" + salt, "pbkdf2-sha1$1000$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash, "pbkdf2-sha256$-5$" + salt + "$" + hash,
        "pbkdf2-sha256$999999999999$" + salt + "$" + hash, "pbkdf2-sha256$1000x$" + salt + "$" + hash,
        "pbkdf2-sha256$1000$$" + hash, "pbkdf2-sha256$1000$" + salt + "$" + hash.substr(2),
        "pbkdf2-sha256$1000$" + salt + "G$" + hash, "pbkdf2-sha256$1000$" + salt + "$" + hash + "$"}) {
    EXPECT_FALSE(access_password::Matches("pw", bad)) << bad;
  }
  // The undamaged value still matches, so the refusals above come from the damage.
  EXPECT_TRUE(access_password::Matches("pw", good));
}

TEST(AccessPasswordValue, LimitKeepsWholeCharacters) {
  EXPECT_EQ(access_password::LimitPassword(std::string(50, 'a')), std::string(49, 'a'));
  EXPECT_EQ(access_password::LimitPassword(std::string(49, 'a')), std::string(49, 'a'));
  // 48 bytes and a two-byte character: the character does not fit.
  EXPECT_EQ(access_password::LimitPassword(std::string(48, 'a') + "\xc3\xa9"), std::string(48, 'a'));
  // 47 bytes and a two-byte character make exactly 49, so the character stays.
  EXPECT_EQ(access_password::LimitPassword(std::string(47, 'a') + "\xc3\xa9"), std::string(47, 'a') + "\xc3\xa9");
}

TEST_F(PasswordTest, InstallationDefaultIsASaltedValueOfTheDefaultPassword) {
  const auto path = access_password::InstallationSettingsPath();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  const std::string value = platform::IniReadString(path, "access", "DefaultPassword", "");
  EXPECT_EQ(value.rfind("pbkdf2-sha256$", 0), 0u) << value;
  EXPECT_TRUE(access_password::Matches("quillmoth", value));
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole file is searched, so the plain password may not stand in it even under another key
  // or in a comment.
  EXPECT_EQ(text.find("quillmoth"), std::string::npos);
}

TEST_F(PasswordTest, DefaultUnlocksUntilChangedAndTheChangeSurvives) {
  ASSERT_TRUE(StoredValue().empty());
  EXPECT_TRUE(UnlocksNewWindow("quillmoth"));
  EXPECT_TRUE(StoredValue().empty());  // unlocking with the default stores nothing

  ChangeTo("quillmoth", "n\xc3\xa9w pass", "n\xc3\xa9w pass");
  // Exactly one box also shows that the successful unlock before the change raised none.
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), "The password has been changed.");
  EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Information");
  EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Information);

  const std::string stored = StoredValue();
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$", 0), 0u) << stored;
  EXPECT_FALSE(access_password::IsOldForm(stored));
  EXPECT_NE(stored, Encoded("n\xc3\xa9w pass"));
  // Only the ASCII end of the new password is looked for, so the check does not depend on how the
  // accented letter would be written.
  EXPECT_EQ(desktop.IniText().find("pass"), std::string::npos);

  EXPECT_TRUE(UnlocksNewWindow("n\xc3\xa9w pass"));
  EXPECT_FALSE(UnlocksNewWindow("quillmoth"));
}

TEST_F(PasswordTest, OldFormValueUnlocksOnceAndIsReplacedByTheSaltedValue) {
  const std::string old = Encoded("older one");
  // This is the entry StoredValue() reads. The wrong passwords have to be tried before the right
  // one, because the first successful unlock replaces the old value.
  ASSERT_TRUE(utility_settings::WriteSetting("access", "value", old));
  EXPECT_FALSE(UnlocksNewWindow("older onf"));
  EXPECT_EQ(StoredValue(), old);  // a wrong password changes nothing
  EXPECT_FALSE(UnlocksNewWindow("quillmoth"));  // the user's value, not the default, is on record
  EXPECT_TRUE(UnlocksNewWindow("older one"));
  const std::string now = StoredValue();
  EXPECT_EQ(now.rfind("pbkdf2-sha256$", 0), 0u) << now;
  EXPECT_TRUE(UnlocksNewWindow("older one"));
  EXPECT_FALSE(UnlocksNewWindow("older onf"));
}

TEST_F(PasswordTest, WrongPasswordShowsInvalidAndStaysLocked) {
  auto w = Open();
  TypePassword("quillmotH");
  w->action(kToggleLock)->trigger();
  EXPECT_TRUE(w->locked());
  EXPECT_EQ(w->action(kToggleLock)->text().toStdString(), "Un&lock");
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), "Invalid password!");
  EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Error");
  EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Error);
  EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::Ok);
}

TEST_F(PasswordTest, LockAsksFirstAndNoKeepsItUnlocked) {
  auto w = Open();
  TypePassword("quillmoth");
  w->action(kToggleLock)->trigger();
  ASSERT_FALSE(w->locked());
  EXPECT_EQ(w->action(kToggleLock)->text().toStdString(), "&Lock");
  // No comes first because it leaves the window unlocked for the second round. After Yes the
  // window is locked, and the next trigger would ask for a password instead of this confirmation.
  for (int answer : {ui::kBoxNo, ui::kBoxYes}) {
    answers.boxAnswers.push_back(answer);
    w->action(kToggleLock)->trigger();
    const auto& box = answers.boxes.back();
    EXPECT_EQ(box.text.toStdString(), "Are you sure you want to secure the Orvalis utility?");
    EXPECT_EQ(box.caption.toStdString(), "Confirm:");
    EXPECT_EQ(box.icon, ui::BoxIcon::Question);
    EXPECT_EQ(box.buttons, ui::BoxButtons::YesNo);
    EXPECT_EQ(w->locked(), answer == ui::kBoxYes);
  }
  EXPECT_EQ(w->action(kToggleLock)->text().toStdString(), "Un&lock");
}

TEST_F(PasswordTest, RefusedChangesStoreNothingAndKeepTheDialogOpen) {
  const struct {
    std::string original, newPassword, confirmation;
    std::string message;
  } cases[] = {
      {"quillmotH", "abc", "abc", "The original password you entered does not match the password on record."},
      {"quillmoth", "abcdef", "abcdeg",
       "The new password you entered does not match the password you entered for confirmation."},
  };
  for (const auto& c : cases) {
    // Boxes add up over the cases, so they are cleared for the count of one below to hold each
    // time.
    answers.boxes.clear();
    CChangePasswordDlg d;
    d.show();
    d.originalEdit()->setText(QString::fromStdString(c.original));
    d.newEdit()->setText(QString::fromStdString(c.newPassword));
    d.confirmEdit()->setText(QString::fromStdString(c.confirmation));
    d.OnOK();
    EXPECT_TRUE(d.isVisible()) << c.message;
    // A QDialog's result is Rejected from the start, so this shows only that OnOK did not accept.
    // That the dialog was not closed is shown by its being visible.
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text.toStdString(), c.message);
    EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Error");
    EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Error);
    EXPECT_TRUE(StoredValue().empty()) << c.message;
    // The settings file need not exist at all, and then its text is not read. If it does exist, it
    // must not contain the password's key.
    EXPECT_FALSE(std::filesystem::exists(desktop.IniPath()) && desktop.IniText().find("value") != std::string::npos);
  }
}

TEST_F(PasswordTest, ChangePasswordFromTheMenuRunsTheDialog) {
  auto w = Open();
  TypePassword("quillmoth");
  w->action(kToggleLock)->trigger();
  ASSERT_FALSE(w->locked());
  // Queued before the trigger below, which returns once the dialog has closed, so the stored value
  // can be checked straight afterwards.
  WhenOpen<CChangePasswordDlg>([](CChangePasswordDlg& d) {
    d.originalEdit()->setText("quillmoth");
    d.newEdit()->setText("menu");
    d.confirmEdit()->setText("menu");
    d.OnOK();
  });
  w->action(window_rules::cmd::kChangePassword)->trigger();
  EXPECT_TRUE(access_password::Matches("menu", StoredValue()));
}

TEST_F(PasswordTest, PasswordEditsTakeAtMost49Bytes) {
  CPasswordDlg p;
  CChangePasswordDlg c;
  for (QLineEdit* edit : {p.passwordEdit(), c.originalEdit(), c.newEdit(), c.confirmEdit()}) {
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    edit->setText(QString(50, 'a'));
    EXPECT_EQ(edit->text().toStdString(), std::string(49, 'a'));
    // This is 49 characters but 50 bytes. QLineEdit's own maximum length counts characters and
    // would let it through, so the edits have to limit by bytes and drop the last character whole.
    edit->setText(QString::fromStdString(std::string(48, 'a') + "\xc3\xa9"));
    EXPECT_EQ(edit->text().toStdString(), std::string(48, 'a'));
  }
  EXPECT_NE(p.findChild<QLineEdit*>("control_1000"), nullptr);
  for (const char* name : {"control_1004", "control_1001", "control_1002"})
    EXPECT_NE(c.findChild<QLineEdit*>(name), nullptr) << name;
}

}  // namespace

}  // namespace password_test
