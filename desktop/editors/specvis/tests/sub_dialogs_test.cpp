// The parameters and comments dialogs on a working copy, offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include "editors/number_edit.h"
#include "specvis/sub_dialogs.h"
#include "ui_fixture.h"

namespace sub_dialogs_test {

namespace {

using desktop::CTestDefinition;
using specvis::CSpecvisorComments;
using specvis::CSpecvisorParameters;

// Opens the parameters and comments dialogs on a test definition and checks both directions: the
// constructor fills the controls from the record, accept writes them back, and reject writes
// nothing. Several values are converted on the way, such as scan periods to list rows, Latin-1
// text to Qt strings and times to the spin box range. Opening a dialog and pressing OK can
// therefore change a record whose controls nobody touched, and some tests pin down exactly that.
class SubDialogs : public ::testing::Test {
 protected:
  // Qt widgets cannot be built before the application object exists.
  void SetUp() override { EnsureQtApp(); }
};

TEST_F(SubDialogs, ScanPeriodsMapToListRowsAndBack) {
  // Neighbouring periods share a row: 100 and 125 give row 0, 2000 and 2500 give row 4. A value
  // outside the table, including zero and negatives, falls back to row 3, which is 1000 ms.
  const std::pair<int, int> toIndex[] = {{100, 0},    {125, 0},     {200, 1},     {250, 1},   {500, 2},
                                         {1000, 3},   {2000, 4},    {2500, 4},    {5000, 5},  {10000, 6},
                                         {30000, 7},  {60000, 8},   {120000, 9},  {300000, 10},
                                         {0, 3},      {1500, 3},    {-5, 3},      {600000, 3}};
  for (const auto& [ms, index] : toIndex) EXPECT_EQ(specvis::ScanPeriodIndex(ms), index) << ms;
  // The way back gives one period per row, so 200 returns as 250. A row out of range, such as the
  // -1 of a combo box with no selection, gives 2500, not the 1000 ms that the other direction
  // falls back to.
  const std::pair<int, int> fromIndex[] = {{0, 125},    {1, 250},     {2, 500},     {3, 1000},
                                           {4, 2500},   {5, 5000},    {6, 10000},   {7, 30000},
                                           {8, 60000},  {9, 120000},  {10, 300000}, {-1, 2500}, {11, 2500}};
  for (const auto& [index, ms] : fromIndex) EXPECT_EQ(specvis::ScanPeriodFromIndex(index), ms) << index;
}

TEST_F(SubDialogs, ParametersShowTheRecordAndOkStoresTheControls) {
  CTestDefinition test;
  test.SetUseChuckProcess(0);
  test.SetUseChuckSetpoint(1);
  test.SetProcess("Etch \xE9");  // Latin-1 e-acute
  test.SetSetpoint(-40.5);
  test.SetMeanHighLimit(1.5);
  test.SetMeanLowLimit(2.5);
  test.SetRangeLimit(3.5);
  test.SetSettlingTime(12);
  test.SetAveragingPeriod(34);
  test.SetScanPeriod(60000);
  CSpecvisorParameters dlg(test, 0);
  EXPECT_FALSE(dlg.useChuckProcess()->isChecked());
  EXPECT_TRUE(dlg.useChuckSetpoint()->isChecked());
  EXPECT_EQ(dlg.process()->text(), QString::fromUtf8("Etch é"));
  // Numbers are shown with six decimals. The values used here are exact in binary and fit in those
  // decimals, so the exact comparisons after OK hold.
  EXPECT_EQ(dlg.setpoint()->text(), "-40.500000");
  EXPECT_EQ(dlg.meanHighLimit()->text(), "1.500000");
  EXPECT_EQ(dlg.meanLowLimit()->text(), "2.500000");
  EXPECT_EQ(dlg.rangeLimit()->text(), "3.500000");
  // The setpoint is the one number here that may be negative; the three limits may not.
  EXPECT_TRUE(dlg.setpoint()->NegativesAllowed());
  EXPECT_FALSE(dlg.rangeLimit()->NegativesAllowed());
  EXPECT_FALSE(dlg.meanLowLimit()->NegativesAllowed());
  EXPECT_FALSE(dlg.meanHighLimit()->NegativesAllowed());
  EXPECT_EQ(dlg.settling()->value(), 12);
  EXPECT_EQ(dlg.averaging()->value(), 34);
  EXPECT_EQ(dlg.scanPeriod()->currentText(), "1 min");
  EXPECT_EQ(dlg.useChuckProcess()->text(), "Use Module Process");
  EXPECT_EQ(dlg.useChuckSetpoint()->text(), "Use Module Setpoint");

  const CTestDefinition before = test;
  dlg.useChuckProcess()->setChecked(true);
  dlg.useChuckSetpoint()->setChecked(false);
  dlg.setpoint()->SetValue(150.25);
  dlg.meanHighLimit()->SetValue(0.75);
  dlg.process()->setText(QString::fromUtf8("Ätz"));
  dlg.settling()->setValue(60);
  dlg.averaging()->setValue(90);
  // Row 9 is 120000 ms, which is checked after OK.
  dlg.scanPeriod()->setCurrentIndex(9);
  EXPECT_EQ(test, before);  // nothing is written before OK
  dlg.accept();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(test.GetUseChuckProcess(), 1);
  EXPECT_EQ(test.GetUseChuckSetpoint(), 0);
  EXPECT_EQ(test.GetSetpoint(), 150.25);
  EXPECT_EQ(test.GetMeanHighLimit(), 0.75);
  // This limit and the range limit were not edited; they must survive the trip through their text
  // boxes unchanged.
  EXPECT_EQ(test.GetMeanLowLimit(), 2.5);
  EXPECT_EQ(test.GetRangeLimit(), 3.5);
  // The record holds one Latin-1 byte per character, so Ä is stored as C4. The escape ends at the
  // t, which is not a hex digit.
  EXPECT_EQ(test.GetProcess(), "\xC4tz");
  EXPECT_EQ(test.GetSettlingTime(), 60u);
  EXPECT_EQ(test.GetAveragingPeriod(), 90u);
  EXPECT_EQ(test.GetScanPeriod(), 120000);
}

// The second constructor argument picks the wording: 0 says Module, as in the test above, and 1
// says System.
TEST_F(SubDialogs, TheThermocoupleEditionSpeaksOfSystems) {
  CTestDefinition test;
  CSpecvisorParameters dlg(test, 1);
  EXPECT_EQ(dlg.useChuckProcess()->text(), "Use System Process");
  EXPECT_EQ(dlg.useChuckSetpoint()->text(), "Use System Setpoint");
  EXPECT_EQ(dlg.useChuckProcess()->toolTip(), "if checked: Use the system's process description from the system list.");
  EXPECT_EQ(dlg.scanPeriod()->toolTip(), "Specifies what scan period to use for the test.");
}

TEST_F(SubDialogs, NegativeLimitsPastedInAreStoredAsZero) {
  CTestDefinition test;
  // Starting values differ from the expected results, so a box that was never read back would show
  // up as 5 or 1.
  test.SetSetpoint(5.0);
  test.SetMeanHighLimit(1.0);
  test.SetMeanLowLimit(1.0);
  test.SetRangeLimit(1.0);
  CSpecvisorParameters dlg(test, 0);
  dlg.show();
  dlg.activateWindow();
  // A box can take keyboard focus only in an active window, so the loop has to wait for this.
  ASSERT_TRUE(WaitUntil([&] { return dlg.isActiveWindow(); }));
  // Moving focus on makes each box lose it with -4 inside. The setpoint comes last and still has
  // focus when accept runs, which covers the box that never saw a focus change.
  for (desktop::CNumberEdit* edit : {dlg.meanHighLimit(), dlg.meanLowLimit(), dlg.rangeLimit(), dlg.setpoint()}) {
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return edit->hasFocus(); }));
    edit->setText("-4");  // as a paste puts it there
  }
  dlg.accept();  // OK from the keyboard: the focused box is read too
  EXPECT_EQ(test.GetMeanHighLimit(), 0.0);
  EXPECT_EQ(test.GetMeanLowLimit(), 0.0);
  EXPECT_EQ(test.GetRangeLimit(), 0.0);
  EXPECT_EQ(test.GetSetpoint(), -4.0);  // the setpoint may be negative
}

// 2000 ms maps to row 4 and row 4 maps back to 2500, so OK alone changes the stored period.
TEST_F(SubDialogs, AVersionOnePeriodOfTwoSecondsShowsAsTwoAndAHalfAndIsStoredSo) {
  CTestDefinition test;
  test.SetScanPeriod(2000);
  CSpecvisorParameters dlg(test, 0);
  EXPECT_EQ(dlg.scanPeriod()->currentText(), "2.5 sec");
  dlg.accept();
  EXPECT_EQ(test.GetScanPeriod(), 2500);
}

TEST_F(SubDialogs, TimesStayWithinTheSpinRange) {
  CTestDefinition test;
  test.SetSettlingTime(40000);
  // The largest unsigned value would turn into -1 if cast to int before limiting, and would land
  // at the bottom of the range instead of at 32767.
  test.SetAveragingPeriod(0xFFFFFFFFu);
  CSpecvisorParameters dlg(test, 0);
  EXPECT_EQ(dlg.settling()->maximum(), 32767);
  EXPECT_EQ(dlg.settling()->value(), 32767);
  EXPECT_EQ(dlg.averaging()->value(), 32767);
  // Goes through the inner line edit because setValue would limit the number by itself.
  dlg.settling()->findChild<QLineEdit*>()->setText("99999");  // beyond the range: not taken
  dlg.accept();
  EXPECT_EQ(test.GetSettlingTime(), 32767u);
  EXPECT_EQ(test.GetAveragingPeriod(), 32767u);
}

TEST_F(SubDialogs, CancelLeavesTheCopyAlone) {
  CTestDefinition test;
  // One snapshot serves both dialogs, as they work on the same record and both are cancelled.
  const CTestDefinition before = test;
  CSpecvisorParameters params(test, 0);
  params.setpoint()->SetValue(99.0);
  params.reject();
  CSpecvisorComments comments(test);
  comments.startComment()->setText("x");
  comments.reject();
  EXPECT_EQ(test, before);
}

// Five different texts are used each way, so two crossed fields show up on loading or on storing.
TEST_F(SubDialogs, CommentsGoBackToTheirOwnFields) {
  CTestDefinition test;
  test.SetStartComment("start");
  test.SetOkMeanComment("ok mean");
  test.SetBadMeanComment("bad mean");
  test.SetOkRangeComment("ok range");
  test.SetBadRangeComment("bad range");
  CSpecvisorComments dlg(test);
  EXPECT_EQ(dlg.startComment()->text(), "start");
  EXPECT_EQ(dlg.okMeanComment()->text(), "ok mean");
  EXPECT_EQ(dlg.badMeanComment()->text(), "bad mean");
  EXPECT_EQ(dlg.okRangeComment()->text(), "ok range");
  EXPECT_EQ(dlg.badRangeComment()->text(), "bad range");
  EXPECT_EQ(dlg.badMeanComment()->toolTip(), "Displayed if mean limits for test are exceeded.");
  dlg.startComment()->setText("1");
  dlg.okMeanComment()->setText("2");
  dlg.badMeanComment()->setText("3");
  dlg.okRangeComment()->setText("4");
  dlg.badRangeComment()->setText("5");
  dlg.accept();
  EXPECT_EQ(test.GetStartComment(), "1");
  EXPECT_EQ(test.GetOkMeanComment(), "2");
  EXPECT_EQ(test.GetBadMeanComment(), "3");
  EXPECT_EQ(test.GetOkRangeComment(), "4");
  EXPECT_EQ(test.GetBadRangeComment(), "5");
}

TEST_F(SubDialogs, ScreenshotsOfBothDialogs) {
  CTestDefinition test;
  test.SetUseChuckProcess(0);
  test.SetProcess("Etch 2");
  test.SetStartComment("Load the wafer");
  CSpecvisorParameters params(test, 0);
  params.show();
  CSpecvisorComments comments(test);
  comments.show();
  // Both windows must be exposed before they are grabbed, so that the pictures show painted
  // dialogs.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&params, 20000));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&comments, 20000));
  const QImage a = params.grab().toImage();
  const QImage b = comments.grab().toImage();
  EXPECT_TRUE(a.save(QString::fromStdString((ArtefactDir() / "specvis_parameters.png").string())));
  EXPECT_TRUE(b.save(QString::fromStdString((ArtefactDir() / "specvis_comments.png").string())));
}

}  // namespace

}  // namespace sub_dialogs_test
