// The main window's states, its menu and its commands: what shows in each state at both scales,
// the menu's lines from the window's facts, and what the commands of the menu and the controls do.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <functional>

#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "engine/engine_messages.h"
#include "engine/helpers.h"
#include "menu_support.h"
#include "platform/registry.h"
#include "systems_fixture.h"
#include "ui/dialog_service.h"

namespace states_test {

using systems_fixture::Systems;
using systems_fixture::TestDef;

namespace {

// One case of the menu test: `name` labels a failure, `set` changes the ready-state baseline, and
// `expected` is the whole menu written as one line.
struct MenuRow {
  const char* name;
  std::function<void(MenuFacts&)> set;
  // A number is an entry's command or text id, `-` a separator, `*` a check mark, and `>( )` holds
  // a submenu. So `203>(200 202)` is entry 203 opening a submenu of two lines. Order counts, since
  // the comparison is of plain text.
  const char* expected;
};

TEST(MainMenu, TheLinesFollowTheWindowsFacts) {
  // The settings part shared by the ready and set-up menus. While starting or measuring, 217 holds
  // just 121, so those rows spell their own shorter form.
  const char* settingsIdle = "- 217>(61>(2001* 2003 2004 2005) 121) 43>(105) -";
  // The rows keep bare `const char*`, so the composed texts need named strings that live as long
  // as `rows`; a temporary's `c_str()` would dangle.
  const std::string ready = std::string("205 - 203>(200 202 201 203) 229>(500 501 502 503 504* 505) ") +
                            "28>(400 401 402 403 404* 405 406 407 408 409 410) - 551 - 302 202>(301 300) 126 " +
                            settingsIdle + " 108 123 109 - 2";
  const std::string setUp = std::string("229>(500 501 502 503 504* 505) - 126 ") + settingsIdle + " 108 123 109 - 2";
  const std::vector<MenuRow> rows = {
      {"logged off",
       [](MenuFacts& f) {
         f.uiState = kUiLoggedOff;
         f.loggedOn = false;
       },
       "108 - 2"},
      {"ready", [](MenuFacts&) {}, ready.c_str()},
      {"ready, Guest, no tests, autolog, sleep 120",
       [](MenuFacts& f) {
         // Guest and a module without tests are tried together: 205 and 123 are gone, yet 109
         // stays because the user is still logged on. Autolog stars 302, and 120 seconds stars
         // 2004.
         f.guest = true;
         f.moduleHasTests = false;
         f.autolog = true;
         f.sleepSeconds = 120;
       },
       "203>(200 202 201 203) 229>(500 501 502 503 504* 505) 28>(400 401 402 403 404* 405 406 407 408 409 410) - 551 - "
       "302* 202>(301 300) 126 - 217>(61>(2001 2003 2004* 2005) 121) 43>(105) - 108 109 - 2"},
      {"ready, sleep 90 marks none, period 0, window type 1",
       [](MenuFacts& f) {
         // 90 seconds matches none of the offered sleep times, so no line under 61 is starred; the
         // menu does not mark the nearest one.
         f.sleepSeconds = 90;
         f.scanPeriodIndex = 0;
         f.statWindowType = 1;
         // Being logged off while the state is still ready drops 123 and 109 but leaves 205 in
         // place.
         f.loggedOn = false;
       },
       "205 - 203>(200 202 201 203) 229>(500 501 502 503* 504 505) 28>(400* 401 402 403 404 405 406 407 408 409 410) - 551 "
       "- 302 202>(301 300) 126 - 217>(61>(2001 2003 2004 2005) 121) 43>(105) - 108 - 2"},
      {"starting, type 9 marks 2 secs",
       [](MenuFacts& f) {
         f.uiState = kUiStarting;
         f.measuring = true;
         // Types do not run in menu order: 0 stars 504, 1 stars 503, 5 stars 505, and 9 falls on
         // the first line, 500.
         f.statWindowType = 9;
       },
       "204 229>(500* 501 502 503 504 505) - 126 - 217>(121) 43>(105) - 108"},
      {"measuring map, labels off, logging, cumulative",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         // Three facts vary at once here. Against the other measuring rows, 126 and 102 give way
         // to 103, 550 appears, and the stars move to 505 and 3003.
         f.datalogOpen = true;
         f.statWindowType = 5;
         f.precision = 2;
       },
       "204 229>(500 501 502 503 504 505*) 550 - 103 - 86>(1 3 14 81>(3001 3002 3003* 3004)) - 217>(121) 43>(105) - 108"},
      {"measuring map with labels in rotation, white background",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         f.mapShowsLabels = true;
         f.rotationMode = true;
         // A white background shows as 15 where the other measuring rows with a Display submenu
         // have 14.
         f.blackBackground = false;
       },
       "204 229>(500 501 502 503 504* 505) - 126 102 - 86>(100 15 81>(3001 3002* 3003 3004)) - 217>(121) 43>(105) - 108"},
      {"measuring ohms on the map: no Rotate",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         f.rawMode = 1;
       },
       "204 229>(500 501 502 503 504* 505) - 126 102 - 86>(1 14 81>(3001 3002* 3003 3004)) - 217>(121) 43>(105) - 108"},
      {"measuring chart in strip mode",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         f.view = 2;
         f.stripMode = true;
       },
       "204 229>(500 501 502 503 504* 505) - 126 102 - 86>(12 14 81>(3001 3002* 3003 3004)) - 217>(121) 43>(105) - 108"},
      {"measuring list, scope: no Display lines of its own",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         f.view = 1;
       },
       "204 229>(500 501 502 503 504* 505) - 126 102 - 86>(14 81>(3001 3002* 3003 3004)) - 217>(121) 43>(105) - 108"},
      {"measuring information view: no Display",
       [](MenuFacts& f) {
         f.uiState = kUiMeasuring;
         f.measuring = true;
         f.view = 4;
       },
       "204 229>(500 501 502 503 504* 505) - 126 102 - 217>(121) 43>(105) - 108"},
      {"set-up", [](MenuFacts& f) { f.uiState = kUiTestSetUp; }, setUp.c_str()},
  };
  for (const MenuRow& row : rows) {
    SCOPED_TRACE(row.name);
    MenuFacts f;
    // The baseline is set before `row.set` runs, so a row names just the facts that differ from a
    // logged-on user at a module with tests. Facts not set here keep the defaults of `MenuFacts`.
    f.uiState = kUiReady;
    f.moduleHasTests = true;
    f.loggedOn = true;
    row.set(f);
    EXPECT_EQ(DescribeMenu(BuildMainMenu(f)), row.expected);
  }
}

TEST(MainMenu, ThePopupHoldsTheModelsTextsChecksAndCommands) {
  EnsureQtApp();
  MenuFacts f;
  f.uiState = kUiReady;
  f.loggedOn = true;
  f.moduleHasTests = true;
  const auto model = BuildMainMenu(f);
  // Built without a parent, so the test owns the popup and the pointer deletes it.
  std::unique_ptr<QMenu> menu(BuildPopupMenu(model, nullptr));
  const auto actions = menu->actions();
  // Separators count as actions too, so action i belongs to model entry i. The check must stop the
  // test on failure, as the indexes below rely on it.
  ASSERT_EQ(actions.size(), qsizetype(model.size()));
  EXPECT_EQ(actions[0]->text(), "Start Test");
  EXPECT_EQ(actions[0]->data().toInt(), 205);
  EXPECT_TRUE(actions[1]->isSeparator());
  ASSERT_NE(actions[2]->menu(), nullptr);
  EXPECT_EQ(actions[2]->menu()->title(), "Measure");
  // Submenus keep the model's order, not the order of the ids: under 203 the lines are 200 202 201
  // 203, so index 2 is command 201.
  EXPECT_EQ(actions[2]->menu()->actions()[2]->text(), "milliVolts");
  QMenu* averaging = actions[3]->menu();
  ASSERT_NE(averaging, nullptr);
  // Index 4 under 229 is 504, the line starred as `504*` in the ready text above.
  EXPECT_TRUE(averaging->actions()[4]->isChecked());
  EXPECT_EQ(averaging->actions()[4]->text(), "2 mins");
  EXPECT_EQ(actions.back()->text(), "Exit");
}

// The window on a card with one system whose first module has a test, logged on.
class States : public ::testing::Test {
 protected:
  // Starts a fresh window for one screen size. The systems and the test go onto the card before
  // `LoadSystems` reads them, and the log-on is set in the fields directly, so no dialog is
  // involved. Only the first module gets a test; "Chill 2" has none.
  void Load(const char* screen = nullptr) {
    a = std::make_unique<AppOnCard>(screen);
    const auto list = Systems({{"Track 1", {{"Hot 1", "Bake", 150.0}, {"Chill 2"}}}});
    a->WriteSystems(list);
    a->WriteTest("bake.tst", TestDef("Bake check", list, {0}));
    app().LoadSystems();
    app().loggedOn = 1;
    app().loggedOnUser = 1;
  }
  COrvalisCeApp& app() { return *a->app; }
  // Hands the window procedure the command a button click would send. No mouse event takes part,
  // so it works without showing the window.
  void Click(int id) { app().MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0); }
  // Chooses `command` the next time the menu is shown, and shows it.
  std::vector<MenuEntry> Menu(int command) {
    std::vector<MenuEntry> shown;
    app().menuChooser = [&](const std::vector<MenuEntry>& m) {
      shown = m;
      // The answer does not depend on the entries shown; a test that cares whether the menu offers
      // the command must look at the returned list.
      return command;
    };
    app().ShowMainMenu();
    return shown;
  }
  std::unique_ptr<AppOnCard> a;
  // Collects the message boxes in the order they come. It lives for the whole test, so counts run
  // on across several calls of `Load`.
  ui::ScriptedAnswerer boxes;
};

TEST_F(States, ControlsOfEachStateAtBothScales) {
  for (const char* screen : {"240x320", "480x640"}) {
    Load(screen);
    COrvalisCeApp& w = app();
    const int s = w.screenScale, W = w.clientWidth, H = w.clientHeight;
    // The bar is narrow in the rows where the main and menu buttons show, and full where they are
    // hidden. With W = 240 at scale 1, narrow starts at 40 and is 125 wide, leaving 75 on the
    // right; at scale 2 with W = 480 it is 80, 250 and 150.
    const QRect narrow(40 * s, H - 20 * s, W - 115 * s, 20 * s), full(0, H - 20 * s, W, 20 * s);
    struct Row {
      int state;
      bool mainButton, menuButton, tabs, selection, setUp, results, users;
      QRect statusBar;
      const char* mainText;
      const char* status;  // null: unchanged
    };
    // The rows are applied in turn to one window, so their order is part of the test.
    // `kUiStopping` comes twice: after the results it is ignored, after the logged-off state it
    // takes effect, hiding both buttons but leaving the user list visible.
    const Row rows[] = {
        {kUiReady, true, true, false, true, false, false, false, narrow, "Test", nullptr},
        {kUiTestSetUp, false, false, false, false, true, false, false, full, nullptr, "Set up for test"},
        {kUiStarting, true, true, false, false, false, false, false, narrow, "Stop", nullptr},
        {kUiMeasuring, true, true, true, false, false, false, false, narrow, "Stop", nullptr},
        {kUiTestResults, false, false, false, false, false, true, false, full, nullptr, "Results of test"},
        // No change while the results show.
        {kUiStopping, false, false, false, false, false, true, false, full, nullptr, "Results of test"},
        {kUiLoggedOff, true, true, false, false, false, false, true, narrow, "Log On", nullptr},
        {kUiStopping, false, false, false, false, false, false, true, full, nullptr, "Stopping measurements"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(screen) + " state " + std::to_string(r.state));
      w.SetUiState(r.state);
      // `isHidden` tells whether the control itself was hidden. `isVisible` would be false for all
      // of them as long as the window is not on screen.
      EXPECT_EQ(!w.mainButton->isHidden(), r.mainButton);
      EXPECT_EQ(!w.menuButton->isHidden(), r.menuButton);
      EXPECT_EQ(!w.viewTabs->isHidden(), r.tabs);
      EXPECT_EQ(!w.tracksCombo->isHidden(), r.selection);
      EXPECT_EQ(!w.setpointValue->isHidden(), r.selection);
      EXPECT_EQ(!w.testSummary->isHidden(), r.setUp);
      EXPECT_EQ(!w.logTestDataCheck->isHidden(), r.setUp);
      EXPECT_EQ(!w.meanComment->isHidden(), r.results);
      EXPECT_EQ(!w.usersCombo->isHidden(), r.users);
      EXPECT_FALSE(w.statusBar->isHidden());
      EXPECT_EQ(w.statusBar->geometry(), r.statusBar);
      // Null where the main button is hidden and its text does not matter.
      if (r.mainText) {
        EXPECT_EQ(w.mainButton->text(), r.mainText);
      }
      if (r.status) {
        EXPECT_EQ(w.statusBar->text(), r.status);
      }
      // The results reuse the two buttons of the set-up screen under new texts, so the ids
      // `kStartTest` and `kCancelTest` then mean save and delete.
      if (r.state == kUiTestResults) {
        EXPECT_EQ(w.startTestButton->text(), "Save Results");
        EXPECT_EQ(w.cancelTestButton->text(), "Delete Results");
      }
    }
    // `Load` would construct the next window before the assignment destroyed the old one; letting
    // go here keeps the two from existing at the same time.
    a.reset();
  }
}

TEST_F(States, EveryStateChangeEndsRotationMode) {
  Load();
  // The list includes `kUiMeasuring` itself: setting the state the window is already in must end
  // the rotation as well.
  for (int state : {kUiLoggedOff, kUiReady, kUiStarting, kUiMeasuring, kUiStopping, kUiTestSetUp, kUiTestResults}) {
    app().SetUiState(kUiMeasuring);
    // The field is also set by hand, so Rotate starts from measuring whatever state the previous
    // pass left behind.
    app().uiState = kUiMeasuring;
    app().OnMenuCommand(menucmd::kRotate);
    // Without this stop, the checks after the state change would pass even if the rotation had
    // never begun.
    ASSERT_EQ(app().rotationMode, 1);
    EXPECT_FALSE(app().acceptRotationButton->isHidden());
    EXPECT_TRUE(app().viewTabs->isHidden());
    app().SetUiState(state);
    EXPECT_EQ(app().rotationMode, 0) << state;
    EXPECT_TRUE(app().acceptRotationButton->isHidden());
    EXPECT_TRUE(app().cancelRotationButton->isHidden());
  }
  // Accept and Cancel end it too, and bring the tabs back.
  for (int button : {ctl::kAcceptRotation, ctl::kCancelRotation}) {
    app().SetUiState(kUiMeasuring);
    app().OnMenuCommand(menucmd::kRotate);
    Click(button);
    EXPECT_EQ(app().rotationMode, 0);
    EXPECT_FALSE(app().viewTabs->isHidden());
    EXPECT_TRUE(app().acceptRotationButton->isHidden());
  }
}

TEST_F(States, AveragingScanPeriodSleepAndAutologCommands) {
  Load();
  app().SetUiState(kUiReady);
  // The window type expected for each averaging command, by its offset from the first: the first
  // five run backwards from 4 to 0, and the last is 5. Offset 4 thus gives type 0, in line with
  // the star on 504.
  const int types[] = {4, 3, 2, 1, 0, 5};
  for (int i = 0; i < 6; ++i) {
    Menu(menucmd::kFirstAveraging + i);
    EXPECT_EQ(app().statWindowType, types[i]);
    // 99 is the fallback for a missing value and lies outside the types 0 to 5, so a command that
    // stores nothing fails here.
    EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"statMethod", 99), uint32_t(types[i]));
  }
  Menu(menucmd::kFirstScanPeriod + 7);
  EXPECT_EQ(app().scanPeriodIndex, 7);
  EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"scanRate", 99), 7u);
  Menu(menucmd::kSleep2Min);
  // The setting is held in seconds, and never sleeping is stored as 0.
  EXPECT_EQ(GetSleepSetting(), 120u);
  Menu(menucmd::kSleepNever);
  EXPECT_EQ(GetSleepSetting(), 0u);
  Menu(menucmd::kFirstPrecision + 3);
  EXPECT_EQ(app().displayPrecision, 3);
  // Read first because the starting value is not set here; the command has to flip it, whichever
  // it is.
  const int autolog = app().autolog;
  const auto shown = Menu(menucmd::kAutologData);
  EXPECT_EQ(app().autolog, autolog ? 0 : 1);
  EXPECT_FALSE(shown.empty());
}

TEST_F(States, TheMainButtonInEachState) {
  Load();
  COrvalisCeApp& w = app();
  // Logged off with a card: log-on (its dialog comes from the users' code); without a card a box.
  w.loggedOn = 0;
  w.SetUiState(kUiLoggedOff);
  // An empty root stands for no card. The click below then brings the box instead of the log-on.
  w.storageCard.Choose({});
  Click(ctl::kMainButton);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "You must install a properly formatted flash card before using Orvalis.");
  EXPECT_EQ(boxes.boxes[0].caption, "Orvalis");
  EXPECT_EQ(boxes.boxes[0].icon, ui::BoxIcon::None);
  w.storageCard.Choose(u"\\Storage Card\\");
  w.loggedOn = 1;

  // Ready with tests: the set-up; with storage low the box of strings 257 and 260 instead.
  w.SetUiState(kUiReady);
  w.memorySplit.storageLow = true;
  Click(ctl::kMainButton);
  // The refusal leaves the state alone: the set-up is not entered and then left again.
  EXPECT_EQ(w.uiState, kUiReady);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_TRUE(boxes.boxes[1].text.startsWith("Your Orvalis device has too little storage space left to perform a test."));
  EXPECT_TRUE(boxes.boxes[1].text.endsWith("Please transfer or delete some files from it, then try again."));
  Menu(menucmd::kStartTest);
  // The menu's Start Test meets the same storage check as the button, so it adds a third box.
  EXPECT_EQ(boxes.boxes.size(), 3u);
  w.memorySplit.storageLow = false;
  Click(ctl::kMainButton);
  EXPECT_EQ(w.uiState, kUiTestSetUp);
  EXPECT_TRUE(w.HasTestDefinition());

  // Cancel Test: back to ready, the definition gone.
  Click(ctl::kCancelTest);
  EXPECT_EQ(w.uiState, kUiReady);
  EXPECT_FALSE(w.HasTestDefinition());
  EXPECT_EQ(w.statusBar->text(), "Ready");
  Menu(menucmd::kStartTest);
  EXPECT_EQ(w.uiState, kUiTestSetUp);
  w.loggedOn = 0;  // logged off meanwhile: Delete Results goes to state 0
  w.SetUiState(kUiTestResults);
  Click(ctl::kCancelTest);
  EXPECT_EQ(w.uiState, kUiLoggedOff);

  // A stop asked while the results show changes nothing.
  w.loggedOn = 1;
  w.SetUiState(kUiReady);
  // A definition is needed again, as the deletion above left the window logged off. From here the
  // results are shown by setting the state, without running a test.
  Menu(menucmd::kStartTest);
  w.SetUiState(kUiTestResults);
  w.SetUiState(kUiStopping);
  EXPECT_EQ(w.uiState, kUiTestResults);
  EXPECT_EQ(w.statusBar->text(), "Results of test");
  Click(ctl::kStartTest);  // Save Results
  EXPECT_EQ(w.uiState, kUiReady);
  EXPECT_EQ(w.statusBar->text(), "Ready");
}

// Whether the status panel shows `period` and "Autolog: Disabled" and nothing else, pixel for pixel.
bool PanelShowsOnly(COrvalisCeApp& w, const QString& period) {
  // Marks the whole window for repainting, so the surface shows what the present state draws and
  // not what an earlier paint left.
  w.InvalidateMainWindow();
  w.mainWindow()->PaintNow();
  const QImage& surface = w.mainWindow()->surface();
  // Images of different size or format never compare equal, so both are taken from the surface.
  QImage expected(surface.size(), surface.format());
  expected.fill(w.backgroundBrush);
  {
    // The painter lives in a block of its own and has finished with the image before it is copied
    // below.
    QPainter p(&expected);
    p.setFont(w.font8);
    p.setPen(Qt::black);
    const std::u16string first = period.toStdU16String(), second = u"Autolog: Disabled";
    // The lines sit 37 and 22 units above the bottom, times the scale: 74 and 44 pixels at scale
    // 2. The left margin of 5 is not scaled.
    DrawTextAligned(p, first.c_str(), 5, w.clientHeight - 37 * w.screenScale, 2, true);
    DrawTextAligned(p, second.c_str(), 5, w.clientHeight - 22 * w.screenScale, 2, true);
  }
  const QRect panel = w.StatusPanelArea();
  return surface.copy(panel) == expected.copy(panel);
}

TEST_F(States, TheSelectionScreenShowsThePeriodAgainOnceTheResultsAreSavedOrDeleted) {
  for (const char* screen : {"240x320", "480x640"})
    for (const bool save : {true, false}) {
      SCOPED_TRACE(std::string(screen) + (save ? " Save Results" : " Delete Results"));
      Load(screen);
      COrvalisCeApp& w = app();
      w.autolog = 0;
      // Index 7 is the 30-second period; with autolog off, both lines of the panel are thereby
      // fixed.
      w.scanPeriodIndex = 7;
      const QString period = QStringLiteral("Period: 30 sec");
      w.SetUiState(kUiReady);
      // The clicks below are real mouse events sent through Qt, unlike `Click`, so the window is
      // put on screen first.
      w.mainWindow()->show();
      ASSERT_TRUE(WaitUntil([&] { return w.mainWindow()->isVisible(); }));
      EXPECT_TRUE(PanelShowsOnly(w, period)) << "before the test";
      // Test: the set-up of the module's test; the test's end shows its results.
      QTest::mouseClick(w.mainButton, Qt::LeftButton);
      ASSERT_EQ(w.uiState, kUiTestSetUp);
      // The message for a finished test is delivered directly, so the results come up without any
      // measuring.
      w.MainWindowProc(WM_KORA_TEST_DONE, 0, 0);
      ASSERT_EQ(w.uiState, kUiTestResults);
      QTest::mouseClick(save ? w.startTestButton : w.cancelTestButton, Qt::LeftButton);
      ASSERT_EQ(w.uiState, kUiReady);
      EXPECT_TRUE(boxes.boxes.empty());
      // The test has ended with its results: the selection screen's period shows again.
      EXPECT_FALSE(w.HasTestDefinition());
      EXPECT_TRUE(PanelShowsOnly(w, period)) << "after the results";
      if (save) {
        // Looks on the card while `a` still exists; the reset below ends this window before the
        // next pass loads another.
        EXPECT_TRUE(std::filesystem::exists(a->orvalis() / "Test Results" / "Test Results.hst"));
      }
      a.reset();
    }
}

TEST_F(States, ScreenshotsOfReadySetUpAndResults) {
  for (const char* screen : {"240x320", "480x640"}) {
    Load(screen);
    COrvalisCeApp& w = app();
    for (int state : {1, 5, 6}) {
      w.SetUiState(state);
      w.mainWindow()->PaintNow();
      // RGB32 pixels carry full alpha, as `qRgb` values do, so the colours can be compared
      // directly.
      const QImage shot = w.mainWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
      // State and scale are both in the name, so the six pictures do not overwrite one another.
      const std::string name = "orvalisce_state" + std::to_string(state) + "_s" + std::to_string(w.screenScale) + ".png";
      EXPECT_TRUE(shot.save(QString::fromStdString((ArtefactDir() / name).string())));
      const int s = w.screenScale;
      // The window's blue behind the controls, and the status bar's silver at the bottom.
      EXPECT_TRUE(HasColour(shot, QRect(0, w.clientHeight - 60 * s, 5 * s, 5 * s), qRgb(81, 81, 255)));
      // Looks 3 units inside the bar, times the scale, so that its edges do not count.
      EXPECT_TRUE(HasColour(shot, w.statusBar->geometry().adjusted(3 * s, 3 * s, -3 * s, -3 * s), qRgb(192, 192, 192)));
    }
    a.reset();
  }
}

}  // namespace

}  // namespace states_test
