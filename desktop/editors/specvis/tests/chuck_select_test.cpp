// The module (system) selection dialog with scripted file dialogs and boxes and real system lists.
#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include <gtest/gtest.h>

#include "editors/remembered_folder.h"
#include "editors/track_file.h"
#include "labview_templates.h"
#include "list_files_fixture.h"
#include "specvis/selection_dialogs.h"
#include "specvis/specvisor_dlg.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace chuck_select_test {

namespace fs = std::filesystem;
using desktop::CChuckItem;
using desktop::CTestDefinition;
using desktop::CTrackItem;
using desktop::TrackEntry;
using specvis::CChuckSelectDlg;

namespace {

// Makes a system whose modules carry nothing but a name, which is enough for the rows and
// summaries checked here.
TrackEntry System(const std::string& name, std::initializer_list<const char*> modules) {
  TrackEntry e;
  e.system = CTrackItem(name, "", "", "");
  for (const char* m : modules) e.modules.push_back(CChuckItem(m, "", 0.0, 0.0, ""));
  return e;
}

// Gives each test a scratch folder, a remembered folder pointing at it, scripted answers and an
// editor for the dialog to refer to. The editor receives the address of folderPtr_, so that
// pointer has to outlive it.
class ChuckSelect : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dir_ = ScratchDir();
    folder_.Set(dir_.string() + "/");
    editor_ = std::make_unique<specvis::CSpecvisorDlg>(&folderPtr_, 0);
  }
  void TearDown() override {
    // The editor goes before the folder it works with is deleted.
    editor_.reset();
    fs::remove_all(dir_);
  }
  // Writes a real system list and returns its path, ready to be queued as a file dialog answer.
  // The checks are EXPECT because the fatal ASSERT forms cannot be used in a function that returns
  // a value.
  QString List(const char* name, const std::vector<TrackEntry>& systems) {
    desktop::CTrackFile w;
    EXPECT_TRUE(w.Open(dir_ / name, true));
    w.WriteHeader();
    EXPECT_EQ(w.WriteTrackList(systems), 1);
    EXPECT_TRUE(w.Close());
    return QString::fromStdString((dir_ / name).string());
  }
  // Returns the selected row numbers in ascending order, so they compare directly with the stored
  // row numbers.
  static std::vector<int> Selected(QTreeWidget* list) {
    std::vector<int> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->isSelected()) out.push_back(i);
    return out;
  }
  fs::path dir_;
  RememberedFolder folder_{"SpecvisChuckTestFolderMutex"};
  RememberedFolder* folderPtr_ = &folder_;
  ui::ScriptedAnswerer answers_;
  std::unique_ptr<specvis::CSpecvisorDlg> editor_;
};

TEST_F(ChuckSelect, ANewTestAsksForASystemListFirstAndCancelShowsAnEmptyList) {
  CTestDefinition t;
  CChuckSelectDlg dlg(*editor_, t, 0);
  // The constructor itself opened the file dialog. No answer was queued, and the empty list below
  // shows that this counts as Cancel.
  ASSERT_EQ(answers_.fileDialogs.size(), 1u);
  EXPECT_EQ(answers_.fileDialogs[0].caption, "Select a system file:");
  EXPECT_TRUE(answers_.fileDialogs[0].filter.startsWith("System List Files (*.stm)"));
  EXPECT_EQ(dlg.list()->topLevelItemCount(), 0);
  EXPECT_TRUE(dlg.allowAll()->isChecked());  // the default test allows any module
  EXPECT_FALSE(dlg.list()->isEnabled());
  EXPECT_EQ(dlg.windowTitle(), "Select Modules");
  EXPECT_EQ(dlg.chooseButton()->text(), "&Select System/Module List");
}

TEST_F(ChuckSelect, FiveRowsOfTwoSystemsAndTheFourthIsShownAsTheSecondSystemsSecondModule) {
  // Rows run on across systems: Sys1 fills rows 0 and 1, Sys2 rows 2 to 4, so row 3 is the second
  // module of Sys2.
  answers_.fileAnswers.push_back(List("two.stm", {System("Sys1", {"Mod1", "Mod2"}), System("Sys2", {"Mod1", "Mod2", "Mod3"})}));
  CTestDefinition t;
  t.SetAllowAnyChuck(0);
  CChuckSelectDlg dlg(*editor_, t, 0);
  ASSERT_EQ(dlg.list()->topLevelItemCount(), 5);
  EXPECT_EQ(dlg.list()->topLevelItem(3)->text(0), "Mod2");
  EXPECT_EQ(dlg.list()->topLevelItem(3)->text(1), "Sys2");
  EXPECT_EQ(dlg.list()->headerItem()->text(0), "Modules");
  EXPECT_EQ(dlg.list()->headerItem()->text(1), "Systems");
  EXPECT_TRUE(Selected(dlg.list()).empty());
  // The folder of the chosen list is kept.
  EXPECT_EQ(folder_.Get(), dir_.string() + "/");
  // Two sizes are tried because the columns must fill the list exactly after rounding: a viewport
  // 301 wide splits into 150 and 151.
  for (int width : {301, 400}) {
    dlg.resize(width + 100, 300);
    dlg.show();
    // The columns follow the list's width once the dialog is laid out.
    const auto halves = [&dlg] {
      const int w = dlg.list()->viewport()->width();
      return dlg.list()->columnWidth(0) == w / 2 && dlg.list()->columnWidth(1) == (w + 1) / 2;
    };
    // The result is not checked here, because the expectations below fail with the actual widths
    // if the wait runs out.
    WaitUntil(halves, 20000);
    const int w = dlg.list()->viewport()->width();
    EXPECT_EQ(dlg.list()->columnWidth(0), w / 2);
    EXPECT_EQ(dlg.list()->columnWidth(1), (w + 1) / 2);
  }
  EXPECT_TRUE(dlg.grab().toImage().save(QString::fromStdString((ArtefactDir() / "specvis_select_modules.png").string())));
  dlg.list()->topLevelItem(3)->setSelected(true);
  dlg.accept();
  // What is stored is the running row number, not a pair of system and module; the summary has to
  // find Sys2 and Mod2 from 3 again.
  EXPECT_EQ(t.GetAllowableTracksChucks(), (std::vector<int32_t>{3}));
  EXPECT_EQ(t.GetChucksSummary(0), "Sys2 -- Mod2\r\n");
}

TEST_F(ChuckSelect, TheThermocoupleEditionShowsOneColumnOfSystems) {
  CTestDefinition t;
  t.SetTrackList({System("Sys1", {"A", "B"})});
  t.SetAllowableTracksChucks({1});
  // The fixture's editor was made for mode 0, so this test brings its own for mode 1.
  specvis::CSpecvisorDlg tc(&folderPtr_, 1);
  CChuckSelectDlg dlg(tc, t, 1);
  EXPECT_TRUE(answers_.fileDialogs.empty());
  EXPECT_EQ(dlg.list()->columnCount(), 1);
  EXPECT_EQ(dlg.list()->headerItem()->text(0), "Systems");
  EXPECT_EQ(dlg.windowTitle(), "Select Systems");
  EXPECT_EQ(dlg.allowAll()->text(), "Allow &All Systems");
  // The only system has two modules and row 1 exists, so rows still stand for modules although
  // just the system column is shown.
  EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{1}));
  dlg.show();
  WaitUntil([&dlg] { return dlg.list()->columnWidth(0) == dlg.list()->viewport()->width(); }, 20000);
  EXPECT_EQ(dlg.list()->columnWidth(0), dlg.list()->viewport()->width());
}

TEST_F(ChuckSelect, AnotherListWithNothingSelectedStoresNoRows) {
  CTestDefinition t;
  t.SetAllowAnyChuck(0);
  t.SetTrackList({System("Old", {"A", "B"})});
  t.SetAllowableTracksChucks({0, 1});
  CChuckSelectDlg dlg(*editor_, t, 0);
  EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{0, 1}));
  // Queued only now, since the constructor found a list in the test and asked for no file.
  answers_.fileAnswers.push_back(List("new.stm", {System("New", {"X"})}));
  dlg.chooseButton()->click();
  ASSERT_EQ(dlg.list()->topLevelItemCount(), 1);
  // The new list is in the test as soon as it is chosen, before OK.
  EXPECT_EQ(t.GetTrackList().front().system.GetName(), "New");
  dlg.accept();
  // Keeping the old rows 0 and 1 would select X, which nobody chose, and a row the new list does
  // not have.
  EXPECT_TRUE(t.GetAllowableTracksChucks().empty());
  EXPECT_EQ(t.GetChucksSummary(0), "No modules selected yet.\r\n");
}

TEST_F(ChuckSelect, AllowAllDisablesTheListAndOkStillStoresTheSelection) {
  CTestDefinition t;
  t.SetAllowAnyChuck(0);
  t.SetTrackList({System("S", {"A", "B", "C"})});
  CChuckSelectDlg dlg(*editor_, t, 0);
  EXPECT_TRUE(dlg.list()->isEnabled());
  dlg.list()->topLevelItem(2)->setSelected(true);
  dlg.allowAll()->click();
  EXPECT_FALSE(dlg.list()->isEnabled());
  // The checkbox writes to the test at once, whereas the selected rows wait for accept().
  EXPECT_EQ(t.GetAllowAnyChuck(), 1);
  dlg.accept();
  EXPECT_EQ(t.GetAllowableTracksChucks(), (std::vector<int32_t>{2}));
}

TEST_F(ChuckSelect, SystemListErrorsChangeNothing) {
  WriteBytes(dir_ / "notalist.stm", {'D', 'T', 'L', 'G', 1, 2, 3});
  // A valid header with a body cut short.
  Bytes cut;
  auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  cut.raw(header.data(), header.size());
  cut.str("Track").str("Chuck").i32(3);
  WriteBytes(dir_ / "cut.stm", cut.b);
  const struct {
    QString path;
    const char* message;
  } cases[] = {
      {QString::fromStdString((dir_ / "missing.stm").string()), "Unable to open file."},
      {QString::fromStdString((dir_ / "notalist.stm").string()), "File is not a valid system file."},
      {QString::fromStdString((dir_ / "cut.stm").string()), "Unable to read systems."},
      {List("empty.stm", {}), "No systems present in the file."},
  };
  CTestDefinition t;
  t.SetAllowAnyChuck(0);
  t.SetTrackList({System("Kept", {"A", "B"})});
  t.SetAllowableTracksChucks({1});
  // Comparing against a whole copy catches a change to any compared field, not just the list and
  // the rows.
  const CTestDefinition before = t;
  CChuckSelectDlg dlg(*editor_, t, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared for each case so that index 0 is always the message of the current file.
    answers_.boxes.clear();
    answers_.fileAnswers.push_back(c.path);
    dlg.ChooseSystemList();
    ASSERT_EQ(answers_.boxes.size(), 1u);
    EXPECT_EQ(answers_.boxes[0].text, c.message);
    EXPECT_EQ(answers_.boxes[0].caption, "Error");
    EXPECT_EQ(answers_.boxes[0].icon, ui::BoxIcon::Warning);
    EXPECT_EQ(t, before);
    // The widget must also keep its old rows and selection, or OK after a failed load would store
    // something else.
    EXPECT_EQ(dlg.list()->topLevelItemCount(), 2);
    EXPECT_EQ(Selected(dlg.list()), (std::vector<int>{1}));
  }
}

}  // namespace

}  // namespace chuck_select_test
