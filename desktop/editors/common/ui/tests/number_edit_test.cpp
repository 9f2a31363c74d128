// The number box driven by key and focus events, as a user would, offscreen.
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "editors/number_edit.h"
#include "ui_fixture.h"

namespace number_edit_test {

namespace {

using desktop::CNumberEdit;

// Both events are delivered at once and straight to `target`, so a check may follow the call
// directly. A press that the box ignores goes on to its parent, the dialog, as a real one would;
// the Enter and Escape tests depend on that.
void Key(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(target, &release);
}

// Each character as the key that types it, sent to whatever has the focus.
void Type(const QString& text) {
  for (QChar c : text) {
    // Looked up again for each character, since a key may move the focus. Without a focused widget
    // the ASSERT leaves only this function, not the calling test.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    // Qt's codes for letters and digits are their upper-case ASCII codes: 'x' is sent as
    // Qt::Key_X, while the event's text stays "x".
    int key = c.toUpper().unicode();
    if (c == u'\b') key = Qt::Key_Backspace;
    Key(focus, key, Qt::NoModifier, QString(c));
  }
}

// A dialog as the editors have them: number boxes and a default OK button.
struct Dialog {
  // Declared first because the initializers below run in this order and pass it as parent; as the
  // parent it also deletes the three widgets.
  QDialog dialog;
  CNumberEdit* first = new CNumberEdit(&dialog);
  CNumberEdit* second = new CNumberEdit(&dialog);
  QPushButton* ok = new QPushButton("OK", &dialog);

  Dialog() {
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(ok);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    dialog.show();
    dialog.activateWindow();
    // Only the active window can give its widgets the keyboard focus, so activation is waited for
    // before the focus is set.
    WaitUntil([&] { return dialog.isActiveWindow(); });
    first->setFocus();
    WaitUntil([&] { return first->hasFocus(); });
  }
  // Leaves the first box the way a click elsewhere does.
  void Leave() {
    second->setFocus();
    WaitUntil([&] { return second->hasFocus(); });
  }
};

// Runs its tests under a locale with a decimal point and one with a decimal comma. Parsing that
// followed the German locale would stop at the point and read "12.5" as 12.
class NumberEditLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // On Unix, creating the QApplication sets the locale from the environment, so it has to exist
    // before the test chooses its own.
    EnsureQtApp();
    // Copied into a string because a later setlocale call may overwrite the returned text. It is
    // taken before the skip, since TearDown runs for a skipped test too.
    saved_ = setlocale(LC_ALL, nullptr);
    if (setlocale(LC_ALL, GetParam()) == nullptr) GTEST_SKIP() << GetParam() << " is not installed (scripts/test generates it)";
  }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }
  std::string saved_;
};

struct TypingCase {
  const char* before;  // the box's value beforehand, as SetValue gives it
  double start;
  const char* typed;   // after selecting the whole text
  const char* shown;   // after leaving the box
  double value;
};

TEST_P(NumberEditLocale, TypedTextIsFilteredParsedAndShownAgainOnLeaving) {
  const TypingCase cases[] = {
      {"", 0.0, "12.5", "12.500000", 12.5},
      {"", 0.0, "3x", "3.000000", 3.0},        // the letter is dropped
      {"", 0.0, "1.2.3", "1.200000", 1.2},     // the filter lets both points in; the parse stops
      {"", 7.25, "\b", "7.250000", 7.25},      // emptied: the previous value comes back
      {"", 1.0, "abc", "1.000000", 1.0},       // nothing typeable: nothing changed
      {"", 0.0, "-2.5", "-2.500000", -2.5},    // negatives allowed at first
      {"", 0.0, "+4", "4.000000", 4.0},
      {"", 5.0, "-", "5.000000", 5.0},         // a sign alone parses as nothing
      {"", 0.0, "1e3", "13.000000", 13.0},     // 'e' cannot be typed
      {"", 0.0, "0.0000004", "0.000000", 4e-7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Dialog d;
    d.first->SetValue(c.start);
    // Typing replaces the selected text. A dropped character leaves the selection alone: after
    // "abc" the box still holds "1.000000".
    d.first->selectAll();
    Type(QString::fromUtf8(c.typed));
    d.Leave();
    EXPECT_EQ(d.first->text().toStdString(), c.shown);
    // Text and value are compared separately because they can differ: 4e-7 is shown as "0.000000"
    // while Value() still gives 4e-7.
    EXPECT_DOUBLE_EQ(d.first->Value(), c.value);
  }
}

TEST_P(NumberEditLocale, SetValueShowsSixDecimalsWithAPoint) {
  CNumberEdit edit;
  const std::pair<double, const char*> cases[] = {
      {12.5, "12.500000"}, {-0.25, "-0.250000"}, {0.0, "0.000000"}, {1e6, "1000000.000000"}, {2.0 / 3.0, "0.666667"}};
  for (const auto& [value, shown] : cases) {
    edit.SetValue(value);
    EXPECT_EQ(edit.text().toStdString(), shown);
    EXPECT_EQ(edit.Value(), value);
  }
}

// Test names may hold only letters, digits and underscores, so "de_DE.UTF-8" needs a plain name.
INSTANTIATE_TEST_SUITE_P(Locales, NumberEditLocale, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const auto& info) { return std::string(info.param[0] == 'C' ? "C" : "German"); });

class NumberEdit : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
};

TEST_F(NumberEdit, ForbiddingNegativesZeroesANegativeValueAndBlocksTheMinusKey) {
  Dialog d;
  d.first->SetValue(-2.0);
  d.first->ForbidNegatives();
  EXPECT_EQ(d.first->text().toStdString(), "0.000000");
  EXPECT_EQ(d.first->Value(), 0.0);
  d.second->SetValue(3.0);
  d.second->ForbidNegatives();  // a positive value is left alone
  EXPECT_EQ(d.second->Value(), 3.0);
  EXPECT_EQ(d.second->text().toStdString(), "3.000000");

  // The '-' is dropped with the selection still in place, then '7' replaces "0.000000". The text
  // stays "7" until the box is left, and only then does the value follow.
  d.first->selectAll();
  Type("-7");
  EXPECT_EQ(d.first->text().toStdString(), "7");
  d.Leave();
  EXPECT_EQ(d.first->Value(), 7.0);
}

TEST_F(NumberEdit, APastedNegativeIsStillParsedAsNegative) {
  Dialog d;
  d.first->ForbidNegatives();
  QApplication::clipboard()->setText("-4");
  d.first->selectAll();
  // Ctrl sends the key past the character filter to QLineEdit, which pastes.
  Key(d.first, Qt::Key_V, Qt::ControlModifier, QString(QChar(0x16)));
  EXPECT_EQ(d.first->text().toStdString(), "-4");
  d.Leave();
  EXPECT_EQ(d.first->Value(), -4.0);
  EXPECT_EQ(d.first->text().toStdString(), "-4.000000");
}

TEST_F(NumberEdit, PastedInfinityOrNotANumberKeepsTheValue) {
  Dialog d;
  d.first->SetValue(2.0);
  // "1e999" is too large for a double and parses as infinity, which ParseNumber refuses just like
  // "inf".
  for (const char* pasted : {"inf", "nan", "1e999", "-1e999"}) {
    SCOPED_TRACE(pasted);
    d.first->setFocus();
    WaitUntil([&] { return d.first->hasFocus(); });
    d.first->setText(pasted);
    d.Leave();
    EXPECT_EQ(d.first->Value(), 2.0);
    EXPECT_EQ(d.first->text().toStdString(), "2.000000");
  }
}

// The box answers the first Enter by giving the focus to the dialog, which commits 12.5. The
// second is then sent to the dialog itself, and QDialog clicks its default button.
TEST_F(NumberEdit, EnterCommitsWithoutAcceptingAndASecondEnterPressesTheDefaultButton) {
  Dialog d;
  int accepted = 0;
  QObject::connect(&d.dialog, &QDialog::accepted, [&] { ++accepted; });
  d.first->selectAll();
  Type("12.5");
  Key(d.first, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(accepted, 0);
  EXPECT_TRUE(d.dialog.isVisible());
  EXPECT_FALSE(d.first->hasFocus());
  EXPECT_EQ(d.first->text().toStdString(), "12.500000");
  EXPECT_EQ(d.first->Value(), 12.5);

  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  Key(focus, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_EQ(accepted, 1);
}

TEST_F(NumberEdit, EnterOnTheKeypadActsAsEnter) {
  Dialog d;
  int accepted = 0;
  QObject::connect(&d.dialog, &QDialog::accepted, [&] { ++accepted; });
  d.first->selectAll();
  Type("3");
  Key(d.first, Qt::Key_Enter, Qt::KeypadModifier, "\r");
  EXPECT_EQ(accepted, 0);
  EXPECT_EQ(d.first->Value(), 3.0);
}

TEST_F(NumberEdit, TabAndShiftTabMoveTheFocusAndCommit) {
  Dialog d;
  d.first->selectAll();
  Type("8");
  Key(d.first, Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_TRUE(d.second->hasFocus());
  EXPECT_EQ(d.first->Value(), 8.0);
  d.second->selectAll();
  Type("9");
  Key(d.second, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(d.first->hasFocus());
  EXPECT_EQ(d.second->Value(), 9.0);
  EXPECT_EQ(d.second->text().toStdString(), "9.000000");
}

TEST_F(NumberEdit, EscapeIsTakenByTheBoxAndDoesNotCloseTheDialog) {
  Dialog d;
  int rejected = 0;
  QObject::connect(&d.dialog, &QDialog::rejected, [&] { ++rejected; });
  Key(d.first, Qt::Key_Escape, Qt::NoModifier, QString(QChar(0x1b)));
  EXPECT_EQ(rejected, 0);
  EXPECT_TRUE(d.dialog.isVisible());
}

TEST_F(NumberEdit, TheContextMenuTakingTheFocusDoesNotReformatTheText) {
  Dialog d;
  d.first->SetValue(1.0);
  d.first->selectAll();
  // Only the event is sent; the real focus stays. The selection is the telling check, since a
  // re-read would clear it and show the same "1.000000".
  QFocusEvent out(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(d.first, &out);
  EXPECT_TRUE(d.first->hasSelectedText());
  EXPECT_EQ(d.first->text().toStdString(), "1.000000");
}

}  // namespace

}  // namespace number_edit_test
