// The Y-limit pop-up: the characters its edit takes, the value's format, the steps, the
// positive-only refusal, its place at the tap, the Auto-scale box, one pop-up at a time, and Close.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/y_limit_dialog.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "ui/dialog_service.h"

namespace y_limit_test {

namespace {

// Sends each character as its own key press and release straight to the widget. sendEvent delivers
// at once, so the edit's text is up to date when this returns, and the widget need not be shown or
// have focus.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    // Qt's key codes for these printable characters equal their uppercase code, so 'a' gives 0x41,
    // Qt::Key_A. Backspace has a separate code and needs its own case.
    const int key = c == QLatin1Char('\b') ? int(Qt::Key_Backspace) : int(c.toUpper().unicode());
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

class YLimitTest : public ::testing::Test {
 protected:
  // The application must exist before a test builds a widget. The input panel is reset because its
  // state is not held in the dialog, and a test checks whether it is shown.
  void SetUp() override {
    EnsureQtApp();
    ShowInputPanel(0);
  }
  ui::ScriptedAnswerer boxes;
};

}  // namespace

TEST_F(YLimitTest, TheEditTakesOnlyTheCharactersOfANumber) {
  struct Case {
    char16_t c;
    bool taken;
  } cases[] = {{u'0', true}, {u'9', true}, {u'.', true}, {u'-', true}, {u'+', true}, {u'\b', true},
               {u'a', false}, {u'e', false}, {u'E', false}, {u',', false}, {u' ', false}, {u'/', false}};
  for (const Case& c : cases) EXPECT_EQ(CYLimitDlg::IsAcceptedChar(c.c), c.taken) << int(c.c);

  CYLimitDlg dialog(nullptr, u"Maximum Y", 0, 0.0, QPoint(0, 0));
  // The constructor has already put the value into the edit, so the typed text would otherwise
  // join it.
  dialog.edit()->clear();
  // The letters and the space drop out, which leaves 1 . 2 - + 3 in typing order. The filter
  // judges single characters, not the whole text, so "1.2-+3" stands although it is no number.
  Type(dialog.edit(), QStringLiteral("a1b.2x-+ 3e"));
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("1.2-+3"));
  Type(dialog.edit(), QStringLiteral("\b\b"));
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("1.2-"));
}

TEST_F(YLimitTest, TheValueShowsWithOneDecimalAndStepsByOne) {
  CYLimitDlg dialog(nullptr, u"Maximum Y", 0, 12.345, QPoint(0, 0));
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("12.3"));
  dialog.stepUp()->click();
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("13.3"));
  dialog.stepDown()->click();
  dialog.stepDown()->click();
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("11.3"));
  // A text that does not start with a number counts as 0.
  dialog.edit()->setText(QString());
  // The empty text counts as 0, and 0 - 1 gives -1.0, which is allowed here because this dialog is
  // not positive-only.
  dialog.Step(-1);
  EXPECT_EQ(dialog.edit()->text(), QStringLiteral("-1.0"));

  CYLimitDlg positive(nullptr, u"Zoom", 1.5, QPoint(0, 0));
  positive.SetPositiveOnly(1);
  positive.Step(-1);
  EXPECT_EQ(positive.edit()->text(), QStringLiteral("0.5"));
  positive.Step(-1);  // -0.5: refused, the old value stays
  EXPECT_EQ(positive.edit()->text(), QStringLiteral("0.5"));
  // Written without a decimal so that the check below also shows that a refused step does not
  // reformat the text: it stays "1", not "1.0".
  positive.edit()->setText(QStringLiteral("1"));
  positive.Step(-1);  // 0: refused too
  EXPECT_EQ(positive.edit()->text(), QStringLiteral("1"));
}

TEST_F(YLimitTest, PositiveOnlyRefusesZeroAndMinusOneAndStaysOpen) {
  // "abc" could not be typed, but setText bypasses the key filter. It has no leading number and is
  // refused like the other two.
  for (const char* text : {"0", "-1", "abc"}) {
    SCOPED_TRACE(text);
    CYLimitDlg dialog(nullptr, u"Zoom", 1.0, QPoint(0, 0));
    dialog.SetPositiveOnly(1);
    // DoModal blocks until the dialog ends, so the steps that act on the open dialog must be
    // queued before it is called.
    ModalScript script;
    script.steps.push_back([text](QDialog& d) {
      auto& y = dynamic_cast<CYLimitDlg&>(d);
      y.edit()->setText(QString::fromLatin1(text));
      y.okButton()->click();
      EXPECT_TRUE(y.isVisible());
      // Still open: a good value ends it.
      y.edit()->setText(QStringLiteral("2.5"));
      y.okButton()->click();
    });
    // The answerer lives for the whole test and keeps the boxes of earlier rounds, so only the
    // growth by one is compared.
    const size_t before = boxes.boxes.size();
    ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.back().text, AppText(273));
    double value = 0;
    // Starts at a value that is neither 0 nor 1, so the check for 0 proves that GetValue wrote it.
    uint32_t autoScale = 9;
    dialog.GetValue(&value, &autoScale);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(autoScale, 0u);
    EXPECT_EQ(script.unexpected, 0);
  }
}

TEST_F(YLimitTest, ThePopUpIsCentredOnTheTapAndKeptInsideTheParent) {
  // With a 100 x 50 pop-up, the tap (120, 160) gives 120 - 50 = 70 and 160 - 25 = 135. The tap
  // (239, 319) would give (189, 294), which is held to 240 - 100 = 140 and 320 - 50 = 270. The
  // last two cases have a parent away from the origin, so the limits must include its offset: 100
  // + 240 - 100 = 240.
  struct Case {
    QRect parent;
    QPoint tap, at;
  } cases[] = {
      {QRect(0, 0, 240, 320), QPoint(120, 160), QPoint(70, 135)},
      {QRect(0, 0, 240, 320), QPoint(5, 5), QPoint(0, 0)},
      {QRect(0, 0, 240, 320), QPoint(239, 319), QPoint(140, 270)},
      {QRect(100, 50, 240, 320), QPoint(110, 60), QPoint(100, 50)},
      {QRect(100, 50, 240, 320), QPoint(400, 400), QPoint(240, 320)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CYLimitDlg::Placement(c.parent, QSize(100, 50), c.tap), c.at) << c.tap.x() << "," << c.tap.y();
}

TEST_F(YLimitTest, AutoScaleDisablesTheEditAndStepsAndHidesTheInputPanel) {
  QWidget parent;
  parent.setGeometry(0, 0, 240, 320);
  parent.show();
  // The tap is given in screen coordinates. At 300 of 320 it is low enough that the pop-up has to
  // be pushed up to fit the parent.
  CYLimitDlg dialog(&parent, u"Minimum Y", 1, 20.0, parent.mapToGlobal(QPoint(120, 300)));
  ModalScript script;
  script.steps.push_back([&](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    EXPECT_EQ(y.windowTitle(), QStringLiteral("Minimum Y"));
    EXPECT_TRUE(y.autoScaleBox()->isVisible());
    EXPECT_TRUE(y.autoScaleBox()->isChecked());
    EXPECT_FALSE(y.edit()->isEnabled());
    EXPECT_FALSE(y.stepUp()->isEnabled());
    EXPECT_FALSE(y.stepDown()->isEnabled());
    EXPECT_FALSE(IsInputPanelShown());
    // Placed at the tap, inside the parent: its bottom at the parent's.
    EXPECT_EQ(y.frameGeometry().bottom() + 1, parent.mapToGlobal(QPoint(0, 320)).y());
    y.autoScaleBox()->click();
    EXPECT_TRUE(y.edit()->isEnabled());
    EXPECT_TRUE(y.stepUp()->isEnabled());
    EXPECT_TRUE(IsInputPanelShown());
    // Lifted so that the input panel does not cover it.
    EXPECT_LE(y.frameGeometry().bottom() + 1, HandheldScreenOrigin().y() + InputPanelArea().top());
    y.autoScaleBox()->click();
    EXPECT_FALSE(IsInputPanelShown());
    // The third click leaves the box unchecked, so the edit is enabled again and the result
    // carries the typed value with flag 0.
    y.autoScaleBox()->click();
    y.edit()->setText(QStringLiteral("17.5"));
    y.okButton()->click();
  });
  ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
  EXPECT_FALSE(IsInputPanelShown());
  double value = 0;
  uint32_t autoScale = 9;
  dialog.GetValue(&value, &autoScale);
  EXPECT_EQ(value, 17.5);
  EXPECT_EQ(autoScale, 0u);
  SaveArtefact(Grab(dialog), "y_limit_popup.png");
}

TEST_F(YLimitTest, TheZoomVariantHasNoAutoScaleBox) {
  CYLimitDlg dialog(nullptr, u"Zoom", 0.25, QPoint(100, 100));
  ModalScript script;
  script.steps.push_back([&](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    EXPECT_FALSE(y.autoScaleBox()->isVisible());
    EXPECT_TRUE(y.edit()->isEnabled());
    // 0.25 is an exact tie in binary and shows as 0.2. OK takes the value from this text, so
    // GetValue below returns 0.2 and not the 0.25 passed in.
    EXPECT_EQ(y.edit()->text(), QStringLiteral("0.2"));
    y.okButton()->click();
  });
  ASSERT_EQ(dialog.DoModal(), QDialog::Accepted);
  double value = 0;
  uint32_t autoScale = 9;
  dialog.GetValue(&value, &autoScale);
  EXPECT_EQ(value, 0.2);
  EXPECT_EQ(autoScale, 0u);
}

TEST_F(YLimitTest, OnePopUpAtATimeAndCloseEndsItAsCancel) {
  CYLimitDlg first(nullptr, u"Maximum Y", 0, 30.0, QPoint(100, 100));
  // The dialog is current from its construction, before DoModal runs.
  EXPECT_EQ(CYLimitDlg::Current(), &first);
  ModalScript script;
  int secondResult = 0;
  script.steps.push_back([&](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    // Changes the text so that the 30.0 expected at the end proves that a cancelled dialog drops
    // the edit.
    y.edit()->setText(QStringLiteral("99"));
    {
      // A second pop-up while the first is open does not run.
      CYLimitDlg second(nullptr, u"Minimum Y", 0, 1.0, QPoint(10, 10));
      secondResult = second.DoModal();
      EXPECT_EQ(CYLimitDlg::Current(), &first);
    }
    // The second dialog has been destroyed by now, and its destructor must not have cleared the
    // first one's registration.
    EXPECT_EQ(CYLimitDlg::Current(), &first);
    CYLimitDlg::Current()->Close();
    // Queued: the pop-up is still open until the event loop runs.
    EXPECT_TRUE(y.isVisible());
  });
  EXPECT_EQ(first.DoModal(), QDialog::Rejected);
  EXPECT_EQ(secondResult, QDialog::Rejected);
  EXPECT_EQ(script.opened, 1);
  double value = 0;
  uint32_t autoScale = 9;
  first.GetValue(&value, &autoScale);
  EXPECT_EQ(value, 30.0);
  EXPECT_EQ(autoScale, 0u);
}

TEST_F(YLimitTest, NoOpenPopUpAfterTheLastIsGone) {
  { CYLimitDlg dialog(nullptr, u"Maximum Y", 0, 1.0, QPoint(0, 0)); }
  EXPECT_EQ(CYLimitDlg::Current(), nullptr);
}

}  // namespace y_limit_test
