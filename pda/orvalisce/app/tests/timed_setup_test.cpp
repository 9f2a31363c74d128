// Set Up Timed Measurement: the digits' buttons as a table, Start's refusals, what Start hands the
// window, and screenshots of the drawn digits and colons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>

#include "app/bitmaps.h"
#include "app/comment_dialogs.h"
#include "app/main_window.h"
#include "app/timed_setup_dialog.h"
#include "app/window_messages.h"
#include "dialogs_fixture.h"

namespace timed_setup_test {

namespace {

int32_t Hms(int h, int m, int s) { return h * 3600 + m * 60 + s; }

// The button ids: up and down of hours tens, hours units, minutes tens and units, seconds tens and units.
enum : int {
  kHoursTensUp = 1033, kHoursTensDown, kHoursUnitsUp, kHoursUnitsDown, kMinutesTensUp, kMinutesTensDown,
  kMinutesUnitsUp, kMinutesUnitsDown, kSecondsTensUp, kSecondsTensDown, kSecondsUnitsUp, kSecondsUnitsDown
};

TEST(TimedDigits, ButtonsAsATable) {
  struct Case {
    int32_t before;
    int button;
    int32_t after;
  };
  const Case cases[] = {
      {Hms(9, 59, 59), kHoursUnitsUp, Hms(10, 59, 59)},
      {Hms(10, 0, 0), kHoursTensDown, Hms(10, 0, 0)},
      {Hms(10, 0, 1), kHoursTensDown, Hms(0, 0, 1)},
      {Hms(0, 0, 0), kSecondsUnitsDown, Hms(0, 0, 0)},
      {Hms(0, 0, 5), kSecondsUnitsDown, Hms(0, 0, 4)},
      {Hms(90, 0, 0), kHoursTensUp, Hms(90, 0, 0)},
      {Hms(89, 0, 0), kHoursTensUp, Hms(99, 0, 0)},
      {Hms(99, 59, 59), kSecondsUnitsUp, Hms(99, 59, 59)},
      {Hms(99, 30, 0), kHoursUnitsUp, Hms(99, 59, 59)},
      {Hms(0, 59, 0), kMinutesUnitsUp, Hms(1, 0, 0)},
      {Hms(0, 0, 59), kHoursUnitsDown, Hms(0, 0, 59)},
      {Hms(1, 0, 0), kHoursUnitsDown, Hms(0, 0, 0)},
      {Hms(0, 9, 0), kMinutesTensDown, Hms(0, 9, 0)},
      {Hms(0, 10, 0), kMinutesTensDown, Hms(0, 0, 0)},
      {Hms(0, 0, 59), kMinutesUnitsDown, Hms(0, 0, 59)},
      {Hms(0, 1, 5), kSecondsTensDown, Hms(0, 0, 55)},
      {Hms(0, 0, 9), kSecondsTensDown, Hms(0, 0, 9)},
      {Hms(0, 0, 0), kMinutesTensUp, Hms(0, 10, 0)},
      {Hms(0, 0, 0), kSecondsTensUp, Hms(0, 0, 10)},
      {Hms(1, 2, 3), 1045, Hms(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " " << c.button);
    EXPECT_EQ(CTimedSetupDlg::Press(c.before, c.button), c.after);
  }
  EXPECT_EQ(CTimedSetupDlg::Split(Hms(12, 34, 56)), (std::array<int, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(CTimedSetupDlg::Split(400000), (std::array<int, 6>{9, 9, 5, 9, 5, 9}));
  EXPECT_EQ(CTimedSetupDlg::Split(-5), (std::array<int, 6>{0, 0, 0, 0, 0, 0}));
}

class TimedSetup : public ::testing::Test {
 protected:
  TimedSetup() {
    env.app->makeExecutive = [this](const COrvalisCeApp::ExecStart& s) {
      starts.push_back(s);
      return nullptr;
    };
    env.app->messageObserver = [this](uint32_t message, uint64_t, int64_t) {
      if (message == WM_ORVALIS_START_TIMED) ++timedStarts;
    };
    env.app->commentRecordMethod = 1;
  }

  AppWithCard env;
  std::vector<COrvalisCeApp::ExecStart> starts;
  int timedStarts = 0;
};

TEST_F(TimedSetup, OpensWithTheLastChoicesAndTheButtonsMoveTheDigits) {
  env.app->timedDurationSeconds = Hms(9, 59, 59);
  env.app->timedAction = 2;
  env.app->timedLogData = 0;
  env.app->autolog = 1;
  CTimedSetupDlg dialog(env.app->mainWindow(), *env.app);
  QStringList actions;
  for (int i = 0; i < dialog.whenComplete()->count(); ++i) actions << dialog.whenComplete()->itemText(i);
  EXPECT_EQ(actions, (QStringList{"Stay Ready", "Log Off", "Power Down", "Log Off and Power Down"}));
  EXPECT_EQ(dialog.whenComplete()->currentIndex(), 2);
  EXPECT_TRUE(dialog.logData()->isChecked());  // automatic logging is on
  dialog.digitButton(kHoursUnitsUp)->click();
  EXPECT_EQ(dialog.duration(), Hms(10, 59, 59));
  // The pairs show the new digits: the hours tens now draw a 1, the hours units a 0.
  EXPECT_EQ(dialog.DigitImage(0), LoadAppBitmap(TimedDigitBitmapId(1, 1)));
  EXPECT_EQ(dialog.DigitImage(1), LoadAppBitmap(TimedDigitBitmapId(0, 1)));
  EXPECT_EQ(dialog.DigitImage(5), LoadAppBitmap(TimedDigitBitmapId(9, 1)));
}

TEST_F(TimedSetup, StartRefusesNoTimeAndLoggingWithoutStorage) {
  env.app->timedDurationSeconds = 0;
  CTimedSetupDlg dialog(env.app->mainWindow(), *env.app);
  EXPECT_FALSE(dialog.Start());
  EXPECT_EQ(env.BoxTexts(), std::vector<QString>{"Please select a duration longer than zero."});
  dialog.digitButton(kSecondsTensUp)->click();
  dialog.logData()->setChecked(true);
  env.app->memorySplit.storageLow = true;
  EXPECT_FALSE(dialog.Start());
  ASSERT_EQ(env.BoxTexts().size(), 2u);
  EXPECT_EQ(env.BoxTexts()[1],
            "Unable to perform data logging because of insufficient free storage space.\n\nPlease transfer some files "
            "to your PC.");
  EXPECT_EQ(env.boxes.boxes[1].caption, "Orvalis");
  // Without logging the low storage does not matter.
  dialog.logData()->setChecked(false);
  env.app->uiState = kUiReady;
  EXPECT_TRUE(dialog.Start());
  EXPECT_EQ(env.BoxTexts().size(), 2u);
  EXPECT_EQ(timedStarts, 1);
}

TEST_F(TimedSetup, StartStoresTheChoicesAndStartsTheTimedMeasurement) {
  env.app->uiState = kUiReady;
  env.app->timedDurationSeconds = Hms(0, 5, 0);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CTimedSetupDlg&>(d);
    dialog.digitButton(kMinutesUnitsUp)->click();
    dialog.digitButton(kSecondsUnitsUp)->click();
    dialog.whenComplete()->setCurrentIndex(3);
    dialog.logData()->setChecked(true);
    dialog.startButton()->click();
  });
  // Cancel changes nothing.
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CTimedSetupDlg&>(d);
    dialog.digitButton(kHoursTensUp)->click();
    dialog.whenComplete()->setCurrentIndex(0);
    dialog.cancelButton()->click();
  });
  env.app->OnMenuCommand(menucmd::kTimed);
  EXPECT_EQ(env.app->timedDurationSeconds, uint32_t(Hms(0, 6, 1)));
  EXPECT_EQ(env.app->timedAction, 3);
  EXPECT_EQ(env.app->timedLogData, 1);
  EXPECT_EQ(timedStarts, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].kind, COrvalisCeApp::ExecStart::Kind::Timed);
  EXPECT_EQ(starts[0].durationSeconds, uint32_t(Hms(0, 6, 1)));
  EXPECT_EQ(starts[0].autolog, 1);
  env.app->uiState = kUiReady;
  env.app->OnMenuCommand(menucmd::kTimed);
  EXPECT_EQ(env.app->timedDurationSeconds, uint32_t(Hms(0, 6, 1)));
  EXPECT_EQ(env.app->timedAction, 3);
  EXPECT_EQ(timedStarts, 1);
  EXPECT_EQ(script.opened, 2);
  EXPECT_EQ(script.unexpected, 0);
}

// The comment asked before a logged timed measurement is open while the card moves: a card taken
// out meanwhile starts nothing (no executive is made on an empty root) and says that the card is
// missing; a card in by the time it is answered, the one it was asked with or another, is measured
// on.
TEST_F(TimedSetup, TheCardIsLookedAtAgainAfterTheCommentQuestion) {
  struct Case {
    const char* name;
    std::function<void(CardMoves&)> fire;
    bool starts;
  };
  const Case cases[] = {
      {"the card out", [](CardMoves& m) { m.Out(); }, false},
      {"the card out and back in", [](CardMoves& m) { m.Out(), m.BackIn(); }, true},
      {"another card in its place", [](CardMoves& m) { m.Out(), m.OtherIn(); }, true},
      {"the card out, another found by the housekeeping timer",
       [](CardMoves& m) { m.Out(), m.OtherIn(false), m.HousekeepingTick(); }, true},
  };
  CardMoves moves(env);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    moves.Reset();
    starts.clear();
    env.boxes.boxes.clear();
    env.app->uiState = kUiReady;
    env.app->commentRecordMethod = 0;  // asked before every datalog
    env.app->timedDurationSeconds = Hms(0, 1, 0);
    ModalScript script;
    script.steps.push_back([](QDialog& d) {
      auto& dialog = dynamic_cast<CTimedSetupDlg&>(d);
      dialog.logData()->setChecked(true);
      // Tapped once this step has returned: the comment's own loop runs inside the tap.
      QTimer::singleShot(0, &dialog, [&dialog] { QTest::mouseClick(dialog.startButton(), Qt::LeftButton); });
    });
    script.steps.push_back([&](QDialog& d) {
      auto& comment = dynamic_cast<CCommentDlg&>(d);
      c.fire(moves);
      QTest::mouseClick(comment.okButton(), Qt::LeftButton);
    });
    env.app->OnMenuCommand(menucmd::kTimed);
    EXPECT_EQ(script.opened, 2);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_EQ(timedStarts, 1);
    ASSERT_EQ(starts.size(), c.starts ? 1u : 0u);
    const std::vector<QString> boxes = env.BoxTexts();
    const QString noCard = QStringLiteral("You must install a properly formatted flash card before using Orvalis.");
    if (c.starts) {
      EXPECT_EQ(starts[0].kind, COrvalisCeApp::ExecStart::Kind::Timed);
      EXPECT_EQ(starts[0].root, u"\\Storage Card\\");
      EXPECT_EQ(std::count(boxes.begin(), boxes.end(), noCard), 0);
    } else {
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back(), noCard);
      EXPECT_FALSE(env.app->Measuring());
      EXPECT_EQ(env.app->uiState, kUiReady);
    }
    timedStarts = 0;
  }
}

TEST(TimedSetupScreens, ScreenshotsAtBothScales) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    AppWithCard env(screen);
    env.app->timedDurationSeconds = Hms(12, 34, 56);
    CTimedSetupDlg dialog(env.app->mainWindow(), *env.app);
    const int s = env.app->screenScale;
    const QImage shot = Grab(dialog);
    SaveArtefact(shot, std::string("timed_setup_") + screen + ".png");
    EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
    EXPECT_EQ(shot.pixel(shot.width() - 3, shot.height() - 3), qRgb(81, 81, 255));
    // Each pair shows its digit's face across both buttons; the colons' black dots sit between the
    // hours and the minutes and between the minutes and the seconds, on the frame colour.
    for (int digit = 0; digit < 6; ++digit) {
      const QRect pair = dialog.DigitRect(digit);
      EXPECT_TRUE(HasColour(shot, pair.adjusted(0, 0, 0, -pair.height() / 2), qRgb(24, 24, 40), 4)) << digit;
      EXPECT_TRUE(HasColour(shot, pair.adjusted(0, pair.height() / 2, 0, 0), qRgb(24, 24, 40), 4)) << digit;
      EXPECT_TRUE(HasColour(shot, pair, qRgb(255, 220, 80), 30)) << digit;
    }
    for (int pair : {1, 3}) {
      const QRect digit = dialog.DigitRect(pair);
      const QRect colon(digit.right() + 1, digit.y(), bitmap::kTimedColonWidth * s, digit.height());
      EXPECT_GT(CountColour(shot, colon, qRgb(0, 0, 0), 0), 2 * 36 * s * s - 1) << pair;
      EXPECT_TRUE(HasColour(shot, colon, qRgb(81, 81, 255), 0)) << pair;
    }
    // The two title lines in black above the digits.
    EXPECT_TRUE(HasColour(shot, QRect(0, 20 * s, shot.width(), 45 * s), qRgb(0, 0, 0), 40));
  }
}

}  // namespace

}  // namespace timed_setup_test
