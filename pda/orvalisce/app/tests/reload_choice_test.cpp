// A new system list in the middle of a test (a desktop's download, "NEWSYSTEMS", or a storage-card
// notice): the system and module chosen stay chosen by name wherever the new list puts them, a choice
// the list no longer holds is said so, and the results screen stays as it is; the test's history line
// names the system and module it was run on.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "app/main_window.h"
#include "app/window_messages.h"
#include "korafile/test_spec.h"
#include "platform/device_root.h"
#include "systems_fixture.h"
#include "ui/dialog_service.h"

namespace reload_choice_test {

using systems_fixture::Systems;
using systems_fixture::TestDef;

namespace {

std::vector<desktop::TrackEntry> Before() {
  return Systems({{"Track 1", {{"Hot 1"}, {"Chill 2"}}}, {"Track 2", {{"Hot 3"}, {"Warm 4"}}}});
}

// Which way the new list reaches the window.
enum class Notice { NewSystems, StorageCard };

void Reload(AppOnCard& a, Notice notice) {
  if (notice == Notice::NewSystems)
    a.Reload();
  else
    a.app->MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, 1);
}

// The window shown ready, a user logged on, the second system's second module chosen.
void ReadyOnTheSecondModule(AppOnCard& a) {
  COrvalisCeApp& app = *a.app;
  app.LoadSystems();
  app.mainWindow()->show();
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  a.Pick(app.tracksCombo, 1);
  a.Pick(app.modulesCombo, 1);
}

TEST(ReloadedChoice, TheChosenSystemAndModuleStayChosenByName) {
  struct Case {
    const char* name;
    std::vector<desktop::TrackEntry> after;
    std::string track, module;  // chosen afterwards
    std::string box;            // what the user is told ("" nothing)
  };
  const std::vector<Case> cases = {
      {"moved", Systems({{"Track 0", {{"Hot 3"}}}, {"Track 1", {{"Hot 1"}}}, {"Track 2", {{"New"}, {"Warm 4"}}}}),
       "Track 2", "Warm 4", ""},
      {"same", Before(), "Track 2", "Warm 4", ""},
      {"module gone", Systems({{"Track 1", {{"Hot 1"}}}, {"Track 2", {{"Hot 3"}}}}), "Track 2", "Hot 3",
       "Chuck \"Warm 4\" is no longer in the system list."},
      {"system gone", Systems({{"Track 1", {{"Hot 1"}, {"Chill 2"}}}, {"Track 3", {{"Warm 4"}}}}), "Track 1", "Hot 1",
       "Track \"Track 2\" is no longer in the system list."},
  };
  for (Notice notice : {Notice::NewSystems, Notice::StorageCard}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (notice == Notice::NewSystems ? " (new systems)" : " (card)"));
      AppOnCard a;
      ui::ScriptedAnswerer boxes;
      a.WriteSystems(Before());
      COrvalisCeApp& app = *a.app;
      app.LoadSystems();
      a.Pick(app.tracksCombo, 1);
      a.Pick(app.modulesCombo, 1);
      ASSERT_EQ(QString::fromUtf16(app.SelectedModuleName()), QStringLiteral("Warm 4"));
      a.WriteSystems(c.after);
      Reload(a, notice);
      EXPECT_EQ(QString::fromUtf16(app.SelectedTrackName()).toStdString(), c.track);
      EXPECT_EQ(QString::fromUtf16(app.SelectedModuleName()).toStdString(), c.module);
      EXPECT_EQ(app.tracksCombo->currentText().toStdString(), c.track);
      EXPECT_EQ(app.modulesCombo->currentText().toStdString(), c.module);
      if (c.box.empty()) {
        EXPECT_TRUE(boxes.boxes.empty());
      } else {
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.toStdString(), c.box);
      }
    }
  }
}

TEST(ReloadedChoice, TheResultsScreenStaysAndItsHistoryNamesTheSystemTheTestRanOn) {
  for (Notice notice : {Notice::NewSystems, Notice::StorageCard}) {
    SCOPED_TRACE(notice == Notice::NewSystems ? "new systems" : "card");
    AppOnCard a;
    ui::ScriptedAnswerer boxes;
    const auto list = Before();
    a.WriteSystems(list);
    auto def = TestDef("Bake", list, {}, true);
    def.SetOkMeanComment("Mean fine");
    def.SetOkRangeComment("Uniform");
    a.WriteTest("bake.tst", def);
    COrvalisCeApp& app = *a.app;
    ReadyOnTheSecondModule(a);
    app.SetUiState(kUiTestSetUp);
    ASSERT_EQ(app.uiState, kUiTestSetUp);
    // The test ran and was judged: its results show.
    app.testVerdict.meanOfMeans = 150.0f;
    app.testVerdict.meanOfRanges = 0.5f;
    app.testVerdict.meanPassed = app.testVerdict.rangePassed = 1;
    app.SetUiState(kUiTestResults);
    app.ShowTestResults();
    const QString mean = app.meanComment->toPlainText(), range = app.rangeComment->toPlainText();
    ASSERT_FALSE(mean.isEmpty());
    ASSERT_FALSE(range.isEmpty());

    // A download puts another system in front.
    a.WriteSystems(Systems({{"Track 0", {{"Hot 9"}}}, {"Track 1", {{"Hot 1"}}}, {"Track 2", {{"Hot 3"}, {"Warm 4"}}}}));
    Reload(a, notice);
    EXPECT_EQ(app.uiState, kUiTestResults);
    EXPECT_EQ(app.meanComment->toPlainText(), mean);
    EXPECT_EQ(app.rangeComment->toPlainText(), range);
    EXPECT_FALSE(app.startTestButton->isHidden());
    EXPECT_TRUE(boxes.boxes.empty());

    // Save Results: the line names the system and module of the test.
    app.startTestButton->click();
    EXPECT_EQ(app.uiState, kUiReady);
    // Where this build keeps its histories (the older build by a rule of its own).
    const std::filesystem::path folder = *platform::MapDevicePath(app.HistoryFolder(u"Orvalis\\Test Results\\"));
    const std::string history = FileText(folder / "Test Results.hst");
    const size_t line = history.find('\r');
    ASSERT_NE(line, std::string::npos);
    const std::string record = history.substr(line + 1);
    EXPECT_NE(record.find("\tTrack 2\tWarm 4\t"), std::string::npos) << record;
  }
}

// The test set-up asks whether to start the one test it shows for one module. A download's new list
// ("NEWSYSTEMS") sets it up again from the card: the same test of the same module, read anew, or
// none, said so; never another test, or one of another module, in its place. A card's notice
// leaves the set-up as it was read.
TEST(ReloadedChoice, TheTestSetUpKeepsItsTestOrEndsSayingSo) {
  struct Case {
    const char* name;
    std::vector<desktop::TrackEntry> after;
    bool betaKept;                       // b.tst stays on the card
    int state;                           // after a download
    std::vector<std::string> boxes;      // after a download
    std::vector<std::string> cardBoxes;  // after a card's notice
  };
  const std::vector<Case> cases = {
      {"same", Before(), true, kUiTestSetUp, {}, {}},
      {"test taken away", Before(), false, kUiReady, {"Test \"Beta\" is no longer listed for Chuck \"Warm 4\"."}, {}},
      {"module gone", Systems({{"Track 1", {{"Hot 1"}}}, {"Track 2", {{"Hot 3"}}}}), true, kUiReady,
       {"Chuck \"Warm 4\" is no longer in the system list."}, {"Chuck \"Warm 4\" is no longer in the system list."}},
  };
  for (Notice notice : {Notice::NewSystems, Notice::StorageCard}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (notice == Notice::NewSystems ? " (new systems)" : " (card)"));
      AppOnCard a;
      ui::ScriptedAnswerer boxes;
      const auto list = Before();
      a.WriteSystems(list);
      a.WriteTest("a.tst", TestDef("Alpha", list, {}, true));
      auto beta = TestDef("Beta", list, {}, true);
      beta.SetSetpoint(120.0);
      a.WriteTest("b.tst", beta);
      COrvalisCeApp& app = *a.app;
      ReadyOnTheSecondModule(a);
      a.Pick(app.testsCombo, 1);
      QTest::mouseClick(app.mainButton, Qt::LeftButton);
      ASSERT_EQ(app.uiState, kUiTestSetUp);
      ASSERT_EQ(QString::fromUtf16(app.CurrentTestSpec()->GetName()), QStringLiteral("Beta"));
      const QString summary = app.testSummary->toPlainText();
      ASSERT_TRUE(summary.contains(QStringLiteral("Chuck: Warm 4"))) << summary.toStdString();

      a.WriteSystems(c.after);
      if (!c.betaKept) std::filesystem::remove(a.testFolder() / "b.tst");
      Reload(a, notice);
      std::vector<std::string> said;
      for (const auto& b : boxes.boxes) said.push_back(b.text.toStdString());
      if (notice == Notice::StorageCard) {
        // The set-up stays as it was read; only what the list itself lost is said.
        EXPECT_EQ(app.uiState, kUiTestSetUp);
        EXPECT_EQ(app.testSummary->toPlainText(), summary);
        EXPECT_EQ(said, c.cardBoxes);
        continue;
      }
      EXPECT_EQ(app.uiState, c.state);
      EXPECT_EQ(said, c.boxes);
      if (c.state == kUiTestSetUp) {
        ASSERT_NE(app.CurrentTestSpec(), nullptr);
        EXPECT_EQ(QString::fromUtf16(app.CurrentTestSpec()->GetName()), QStringLiteral("Beta"));
        EXPECT_EQ(app.testSummary->toPlainText(), summary);
        EXPECT_FALSE(app.startTestButton->isHidden());
      } else {
        EXPECT_FALSE(app.HasTestDefinition());
        EXPECT_TRUE(app.startTestButton->isHidden());
        EXPECT_FALSE(app.mainButton->isHidden());
      }
    }
  }
}

}  // namespace

}  // namespace reload_choice_test
