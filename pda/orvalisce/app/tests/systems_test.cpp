// Systems, modules and tests on the handheld: the system list and the test definitions a download
// leaves on the card, which modules list which test, the selection combos across reloads, and the
// test set-up with its summary.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/systems.h"
#include "app/window_messages.h"
#include "korafile/korafile.h"
#include "systems_fixture.h"
#include "ui/dialog_service.h"

namespace systems_test {

using systems_fixture::Systems;
using systems_fixture::TestDef;

namespace {

// The loaded list of most tests: two systems, the first with two modules.
std::vector<desktop::TrackEntry> TwoTracks() {
  // Allowed indexes count modules straight through the tracks: Hot 1 is 0, Chill 2 is 1 and Hot 3
  // is 2. The fractions are exact in binary, so the three decimals shown and the direct
  // comparisons of setpoints involve no rounding. Track 2 leaves out its maker and model, which
  // lets a test see old values being cleared.
  return Systems({{"Track 1", {{"Hot 1", "Bake", 150.25, -0.5, "left"}, {"Chill 2", "PEB", 23.0, 0.125}}, "Maker", "M-200", "line one\r\nline two"},
                  {"Track 2", {{"Hot 3", "Soft", 90.0, 0.0}}}});
}

// Each definition carries its own copy of the system list, and its allowed indexes point into that
// copy. The test varies the copy and the indexes against one loaded list; a module lists a test
// only if the copy has the same track name and module name at the same position.
TEST(Systems, EachTestIsListedOnTheModulesThatKeepPositionAndName) {
  AppOnCard a;
  const auto loaded = TwoTracks();
  a.WriteSystems(loaded);
  // Index 1 still points at the second module of Track 1, but its name no longer matches Chill 2,
  // so the test is listed nowhere.
  auto renamedModule = loaded;
  renamedModule[0].modules[1].SetName("Chill 2b");
  // The module at index 2 is still called Hot 3; the different track name alone is enough to keep
  // the test off it.
  auto renamedTrack = loaded;
  renamedTrack[1].system.SetName("Track II");
  // Both names still exist on the handheld, but each at the other's position. Index 0 of the copy
  // is Chill 2 where the handheld has Hot 1, so a search by name alone would wrongly list the
  // test.
  auto moved = loaded;  // the two modules of the first track swapped
  std::swap(moved[0].modules[0], moved[0].modules[1]);
  // Hot 9 gets flat index 3, which is valid in this copy but has no counterpart among the
  // handheld's three modules.
  auto longer = loaded;  // the copy has a third track the handheld does not
  longer.push_back(Systems({{"Track 3", {{"Hot 9"}}}})[0]);

  struct Row {
    const char* name;
    std::vector<desktop::TrackEntry> copy;
    std::vector<int32_t> allowed;
    bool allowAny;
  };
  // The rows that leave a trace are "any", "first and last", "negative index" (-1 is passed over
  // and 1 still counts) and "out of order" (2 counts, the 0 after it does not). The others must
  // appear on no module, which the exact lists below check by their absence.
  const std::vector<Row> rows = {
      {"any", loaded, {}, true},
      {"first and last", loaded, {0, 2}, false},
      {"renamed module", renamedModule, {1}, false},
      {"renamed track", renamedTrack, {2}, false},
      {"moved module", moved, {0, 1}, false},
      {"negative index", loaded, {-1, 1}, false},
      {"out of order", loaded, {2, 0}, false},
      {"beyond the copy", loaded, {3, 7}, false},
      {"track not on the handheld", longer, {3}, false},
      {"empty copy", {}, {0}, false},
  };
  // The file names t0.tst to t9.tst differ from the test names, so the lists checked below can
  // only have come from the definitions' contents.
  for (size_t i = 0; i < rows.size(); ++i)
    a.WriteTest("t" + std::to_string(i) + ".tst", TestDef(rows[i].name, rows[i].copy, rows[i].allowed, rows[i].allowAny));
  a.app->LoadSystems();

  using Names = std::vector<std::string>;
  // Names in the order the module lists keep them (by name).
  EXPECT_EQ(a.TestsOn(0, 0), (Names{"any", "first and last"}));  // "out of order": 0 lies below the start reached
  EXPECT_EQ(a.TestsOn(0, 1), (Names{"any", "negative index"}));
  EXPECT_EQ(a.TestsOn(1, 0), (Names{"any", "first and last", "out of order"}));
}

TEST(Systems, LabelsCombosAndTheSelectedModulesValues) {
  AppOnCard a;
  // Labels other than the helper's defaults show that the window takes them from the file; it adds
  // the colon itself.
  a.WriteSystems(TwoTracks(), "System", "Station");
  a.app->LoadSystems();
  COrvalisCeApp& app = *a.app;
  EXPECT_EQ(app.trackCount, 2);
  EXPECT_EQ(app.systemLabelText->text(), "System:");
  EXPECT_EQ(app.moduleLabelText->text(), "Station:");
  EXPECT_EQ(AppOnCard::Entries(app.tracksCombo), (std::vector<QString>{"Track 1", "Track 2"}));
  EXPECT_EQ(AppOnCard::Entries(app.modulesCombo), (std::vector<QString>{"Hot 1", "Chill 2"}));
  EXPECT_EQ(app.makerValue->text(), "Maker");
  EXPECT_EQ(app.modelValue->text(), "M-200");
  EXPECT_EQ(app.trackOtherData->toPlainText(), "line one\nline two");
  EXPECT_EQ(app.offsetValue->text(), "-0.500");
  EXPECT_EQ(app.setpointValue->text(), "150.250");
  EXPECT_EQ(app.processValue->text(), "Bake");
  EXPECT_EQ(app.moduleOtherData->toPlainText(), "left");

  a.Pick(app.modulesCombo, 1);
  EXPECT_EQ(app.selectedModule, 1);
  EXPECT_EQ(app.setpointValue->text(), "23.000");
  EXPECT_EQ(app.offsetValue->text(), "0.125");
  // Choosing a track also puts the module selection back to the first: module 1 was selected, and
  // Track 2 has only module 0.
  a.Pick(app.tracksCombo, 1);
  EXPECT_EQ(app.selectedTrack, 1);
  EXPECT_EQ(AppOnCard::Entries(app.modulesCombo), (std::vector<QString>{"Hot 3"}));
  // Track 2 has no maker, so the text left from Track 1 must be cleared.
  EXPECT_EQ(app.makerValue->text(), "");

  // Indexes outside the list change nothing.
  app.ChooseTrack(2);
  // Track 2 has a single module, so 5 is too high and -1 too low; ChooseTrack(2) above is just
  // past the last of two tracks.
  app.SelectModule(5);
  app.SelectModule(-1);
  EXPECT_EQ(app.selectedTrack, 1);
  EXPECT_EQ(app.selectedModule, 0);
}

// Both selections sit at index 1 before the reload and must be at index 2 after it. Keeping the
// numbers instead of the texts would leave Hot 1 and Alpha selected.
TEST(Systems, AReloadKeepsTheModuleAndTestSelectedByText) {
  AppOnCard a;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("a.tst", TestDef("Alpha", list, {}, true));
  a.WriteTest("b.tst", TestDef("Beta", list, {}, true));
  a.app->LoadSystems();
  COrvalisCeApp& app = *a.app;
  a.Pick(app.modulesCombo, 1);
  a.Pick(app.testsCombo, 1);
  EXPECT_EQ(app.selectedTest, 1);

  // The desktop adds a module in front and a test that sorts first.
  auto grown = Systems({{"Track 1", {{"New 0"}, {"Hot 1"}, {"Chill 2"}}}, {"Track 2", {{"Hot 3"}}}});
  // Alpha and Beta still carry the copy from before the change. They are allowed on any module, so
  // the shifted positions do not take them off the lists.
  a.WriteSystems(grown);
  a.WriteTest("0.tst", TestDef("Aardvark", grown, {}, true));
  a.Reload();
  EXPECT_EQ(app.selectedModule, 2);
  EXPECT_EQ(app.modulesCombo->currentText(), "Chill 2");
  EXPECT_EQ(AppOnCard::Entries(app.testsCombo), (std::vector<QString>{"Aardvark", "Alpha", "Beta"}));
  EXPECT_EQ(app.selectedTest, 2);
  EXPECT_EQ(app.testsCombo->currentText(), "Beta");
}

TEST(Systems, AModuleWithoutTestsSaysSoAndTheMainButtonMeasures) {
  AppOnCard a;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  // Index 0 is Hot 1 alone, which leaves Chill 2 in the same track without a test.
  a.WriteTest("only first.tst", TestDef("First only", list, {0}));
  a.app->LoadSystems();
  COrvalisCeApp& app = *a.app;
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  EXPECT_EQ(app.ModuleHasTests(), 1);
  EXPECT_TRUE(app.testsCombo->isEnabled());
  EXPECT_EQ(app.mainButton->text(), "Test");

  a.Pick(app.modulesCombo, 1);
  EXPECT_EQ(app.ModuleHasTests(), 0);
  EXPECT_FALSE(app.testsCombo->isEnabled());
  // The combo then holds one entry that is not a test, so its count cannot tell whether the module
  // has tests; ModuleHasTests does.
  EXPECT_EQ(AppOnCard::Entries(app.testsCombo), (std::vector<QString>{"No tests available"}));
  // Ready is entered again before the button is read, now with a module that has no tests
  // selected.
  app.SetUiState(kUiReady);
  EXPECT_EQ(app.mainButton->text(), "Measure");
}

// All four files hold valid definitions, so the name alone decides. The extension matches in any
// case, while "tsx" and a file called just "tst", with no dot, are passed over.
TEST(Systems, AnUpperCaseTstIsATestAndOtherFilesAreNot) {
  AppOnCard a;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("UPPER.TST", TestDef("Upper", list, {}, true));
  a.WriteTest("mixed.Tst", TestDef("Mixed", list, {}, true));
  a.WriteTest("other.tsx", TestDef("Other", list, {}, true));
  a.WriteTest("tst", TestDef("Bare", list, {}, true));
  a.app->LoadSystems();
  EXPECT_EQ(a.TestsOn(0, 0), (std::vector<std::string>{"Mixed", "Upper"}));
}

// Covers a bad list with nothing loaded before it, then a list of junk and a missing list after a
// good one. A failed load must leave the tracks, the selection and the tests on the modules as
// they were.
TEST(Systems, AnInvalidSystemListKeepsTheOldOne) {
  AppOnCard a;
  COrvalisCeApp& app = *a.app;
  // At start there was no list: nothing is loaded, the combos are empty.
  a.WriteBytes(a.orvalis() / "systemlist.stm", "DTLG but nothing more");
  app.LoadSystems();
  EXPECT_EQ(app.trackCount, 0);
  EXPECT_EQ(app.tracksCombo->count(), 0);
  EXPECT_EQ(app.ModuleHasTests(), 0);

  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("a.tst", TestDef("Alpha", list, {}, true));
  app.LoadSystems();
  // The second track is selected so that a reset to the first one would show.
  a.Pick(app.tracksCombo, 1);
  // Two failures in a row with no good load between them: 900 bytes that are no list, then no file
  // at all.
  a.WriteBytes(a.orvalis() / "systemlist.stm", std::string(900, 'x'));
  app.LoadSystems();
  std::filesystem::remove(a.orvalis() / "systemlist.stm");
  app.LoadSystems();
  EXPECT_EQ(app.trackCount, 2);
  EXPECT_EQ(app.selectedTrack, 1);
  EXPECT_EQ(app.tracksCombo->currentText(), "Track 2");
  EXPECT_EQ(a.TestsOn(1, 0), (std::vector<std::string>{"Alpha"}));
}

TEST(Systems, TheSetUpSummaryUsesTheModulesSetpointAndProcessWhenAsked) {
  struct Row {
    bool useModuleSetpoint, useModuleProcess;
    const char* expected;
  };
  // Both rows share one definition apart from the two flags. The module gives 150.250 and Bake,
  // the definition gives 99.500 and Own; the times come from the definition either way.
  const Row rows[] = {
      {true, true,
       "System: Track 1\r\nStation: Hot 1\r\nSetpoint: 150.250\r\nProcess: Bake\r\nSettling Time: 30 secs\r\n"
       "Average Time: 60 secs\r\nScan Period: 2500 millisecs"},
      {false, false,
       "System: Track 1\r\nStation: Hot 1\r\nSetpoint: 99.500\r\nProcess: Own\r\nSettling Time: 30 secs\r\n"
       "Average Time: 60 secs\r\nScan Period: 2500 millisecs"},
  };
  for (const Row& row : rows) {
    // A new device and application for each row, so no selection or set-up carries over from the
    // one before.
    AppOnCard a;
    const auto list = TwoTracks();
    a.WriteSystems(list, "System", "Station");
    auto def = TestDef("Bake check", list, {0});
    def.SetUseChuckSetpoint(row.useModuleSetpoint);
    def.SetUseChuckProcess(row.useModuleProcess);
    // Set in both rows, so that with the flags on the module's values must win over values that
    // are really there.
    def.SetSetpoint(99.5);
    def.SetProcess("Own");
    def.SetScanPeriod(2000);  // read as the current modules' 2500
    def.SetStartComment("Put the wafer on\r\nthe hot plate");
    a.WriteTest("bake.tst", def);
    COrvalisCeApp& app = *a.app;
    app.LoadSystems();
    app.loggedOn = 1;
    app.autolog = 1;
    // Set-up is entered from the ready state, after the logon and automatic logging flags are in
    // place; the logging check box below reflects autolog.
    app.SetUiState(kUiReady);
    app.SetUiState(kUiTestSetUp);
    ASSERT_EQ(app.uiState, kUiTestSetUp);
    EXPECT_EQ(QString::fromStdU16String(app.testSummaryText).toStdString(), row.expected);
    // The summary string keeps its CR LF line ends, but the text widget gives back plain line
    // feeds, so the expected text is converted for this comparison.
    EXPECT_EQ(app.testSummary->toPlainText(), QString(row.expected).replace("\r\n", "\n"));
    EXPECT_EQ(app.testStartComment->toPlainText(), "Put the wafer on\nthe hot plate");
    EXPECT_EQ(app.statusBar->text(), "Set up for test");
    EXPECT_TRUE(app.logTestDataCheck->isChecked());
    EXPECT_TRUE(app.logSettlingDataCheck->isEnabled());
    ASSERT_NE(app.CurrentTestSpec(), nullptr);
    // The current specification itself carries the chosen setpoint, 150.25 or 99.5, so the choice
    // is not merely one of display.
    EXPECT_EQ(app.CurrentTestSpec()->GetSetpoint(), row.useModuleSetpoint ? 150.25 : 99.5);
  }
}

// A definition is read twice, once by the scan that fills the module lists and again when its
// set-up opens. A file bad at the scan is left out without a message box; one that goes bad later
// is still listed, and the set-up has to catch it.
TEST(Systems, ACorruptTestIsSkippedByTheScanAndRefusedAtSetUp) {
  AppOnCard a;
  ui::ScriptedAnswerer boxes;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("good.tst", TestDef("Good", list, {}, true));
  a.WriteTest("spoilt.tst", TestDef("Spoilt", list, {}, true));
  a.WriteBytes(a.testFolder() / "broken.tst", "DTLG nonsense");
  COrvalisCeApp& app = *a.app;
  app.LoadSystems();
  EXPECT_EQ(a.TestsOn(0, 0), (std::vector<std::string>{"Good", "Spoilt"}));

  // The file goes bad after the scan: the set-up refuses it and the window stays ready.
  a.WriteBytes(a.testFolder() / "spoilt.tst", std::string(2000, '\0'));
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  // Spoilt is at index 1, because the list is sorted by name and Good comes first.
  a.Pick(app.testsCombo, 1);
  app.SetUiState(kUiTestSetUp);
  EXPECT_EQ(app.uiState, kUiReady);
  EXPECT_FALSE(app.HasTestDefinition());
  // Exactly one box: the scan raised none for broken.tst, and the set-up reports its failure once.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            "Error: Test specification file is missing or corrupt.\nPlease download the test again, before attempting "
            "to use it.");
  EXPECT_FALSE(app.mainButton->isHidden());
  EXPECT_TRUE(app.startTestButton->isHidden());
}

// The card taken out after the list was read: the list stays, but the tests' files are on the card.
// Test says that the card is missing and the window stays ready; no file is read from elsewhere, not
// even one of the test's name at the top of the device root.
TEST(Systems, TheSetUpWithTheCardOutSaysSoAndReadsNothingElse) {
  AppOnCard a;
  ui::ScriptedAnswerer boxes;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("a.tst", TestDef("Alpha", list, {}, true));
  COrvalisCeApp& app = *a.app;
  app.LoadSystems();
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  ASSERT_EQ(app.mainButton->text(), "Test");
  // Copied while the card is still in, since the source lies on it.
  std::filesystem::copy_file(a.testFolder() / "a.tst", a.device.root() / "a.tst");
  // The whole card folder moves out of the device root, so its files still exist but no device
  // path leads to them.
  std::filesystem::rename(a.device.root() / "Storage Card", a.device.base() / "card taken out");
  app.MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, 0);  // the card's notice
  ASSERT_TRUE(app.storageCard.Root().empty());
  EXPECT_EQ(a.TestsOn(0, 0), std::vector<std::string>{"Alpha"});

  // The card's notice may have raised boxes of its own, so only those added by the button are
  // counted.
  const size_t before = boxes.boxes.size();
  // Goes through the main button's command, as a tap would, instead of setting the state directly,
  // so the check for the card on that path is covered too.
  app.MainWindowProc(winmsg::kCommand, winmsg::CommandParam(ctl::kMainButton, winmsg::kButtonClicked), 0);
  EXPECT_EQ(app.uiState, kUiReady);
  EXPECT_FALSE(app.HasTestDefinition());
  ASSERT_EQ(boxes.boxes.size(), before + 1);
  EXPECT_EQ(boxes.boxes.back().text, "You must install a properly formatted flash card before using Orvalis.");
  EXPECT_TRUE(app.startTestButton->isHidden());
  EXPECT_FALSE(app.mainButton->isHidden());
}

TEST(Systems, AReloadInTheSetUpThatTakesTheTestAwayReturnsToReady) {
  AppOnCard a;
  ui::ScriptedAnswerer boxes;
  const auto list = TwoTracks();
  a.WriteSystems(list);
  a.WriteTest("a.tst", TestDef("Alpha", list, {}, true));
  a.WriteTest("b.tst", TestDef("Beta", list, {}, true));
  COrvalisCeApp& app = *a.app;
  app.LoadSystems();
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  // Beta, at index 1, is the test the message at the end must name.
  a.Pick(app.testsCombo, 1);
  app.SetUiState(kUiTestSetUp);
  ASSERT_EQ(app.uiState, kUiTestSetUp);

  // Still there: the set-up is shown again from the reloaded list.
  a.Reload();
  EXPECT_EQ(app.uiState, kUiTestSetUp);
  EXPECT_EQ(app.CurrentTestSpec() != nullptr, true);

  // The file management deleted both tests: no test at the remembered index any more.
  std::filesystem::remove(a.testFolder() / "a.tst");
  std::filesystem::remove(a.testFolder() / "b.tst");
  // With both files gone the module has no tests left, so the window leaves the set-up and the
  // main button offers Measure.
  a.Reload();
  EXPECT_EQ(app.uiState, kUiReady);
  EXPECT_EQ(app.mainButton->text(), "Measure");
  // One box in all, so the first reload, which found the test again, raised none. "Chuck" in its
  // text is the module label that WriteSystems wrote by default.
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Test \"Beta\" is no longer listed for Chuck \"Hot 1\".");
}

}  // namespace

}  // namespace systems_test
