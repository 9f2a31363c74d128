// The test editor's document: New, Open, Save, Save As, Close and the unsaved-changes question,
// with scripted file dialogs and boxes, real files, and the sub-dialogs run as modal dialogs.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTimer>
#include <QTest>
#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "editors/number_edit.h"
#include "editors/track_file.h"
#include "editors/remembered_folder.h"
#include "editors/test_def.h"
#include "environment_guard.h"
#include "korafile/korafile.h"
#include "korafile/config_exports.h"
#include "labview_templates.h"
#include "list_files_fixture.h"
#include "platform/file.h"
#include "platform/text.h"
#include "specvis/selection_dialogs.h"
#include "specvis/specvisor_dlg.h"
#include "specvis/sub_dialogs.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace editor_test {

namespace fs = std::filesystem;
using desktop::CTestDefinition;
using specvis::CSpecvisorDlg;

namespace {

// Leaves editor_ empty until a test calls Make, because the mode is a constructor argument. Tests
// drive the editor by queueing answers for boxes and file dialogs in the order they will be asked,
// then read back what was asked from answers_.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dir_ = ScratchDir();
    folder_.Set(dir_.string() + "/");
  }
  void TearDown() override {
    editor_.reset();
    std::error_code ec;
    // One test takes the write permission from this folder, and without it the files inside could
    // not be removed. The error_code forms keep a failed cleanup from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A second call replaces the editor, so a reference from an earlier call is dead afterwards. The
  // new editor is fully built before the old one is destroyed.
  CSpecvisorDlg& Make(int tcMode = 0) {
    editor_ = std::make_unique<CSpecvisorDlg>(&folderPtr_, tcMode);
    editor_->show();
    return *editor_;
  }
  QString Path(const char* name) const { return QString::fromStdString((dir_ / name).string()); }
  // A filed test: saved once through Save As.
  void File(CSpecvisorDlg& e, const char* name) {
    answers_.fileAnswers.push_back(Path(name));
    // A failed ASSERT leaves this helper only, and the calling test runs on. The name should be
    // unused, as an existing file would bring up a replace question first.
    ASSERT_EQ(e.SaveAs(), 1);
    ASSERT_FALSE(e.unsavedChanges());
  }
  // Runs `act` on the sub-dialog once it is shown, while `command` runs it modally.
  template <typename Act>
  void WithSubDialog(const std::function<void()>& command, Act act) {
    // The zero timer cannot fire before an event loop runs, and the first one to run is the
    // sub-dialog's own modal loop inside command(). The callback must therefore close the dialog,
    // or command() never returns. Capturing by reference works because command() blocks until
    // then.
    bool ran = false;
    QTimer::singleShot(0, [&] {
      QDialog* dialog = editor_->openSubDialog();
      // This returns from the callback alone; ran then stays false and the check after command()
      // fails as well.
      ASSERT_NE(dialog, nullptr);
      ran = true;
      act(dialog);
    });
    command();
    EXPECT_TRUE(ran);
  }

  fs::path dir_;
  RememberedFolder folder_{"SpecvisTestFolderMutex"};
  // The editor is given the address of this pointer, so it is a member that lives longer than
  // editor_, which is declared later.
  RememberedFolder* folderPtr_ = &folder_;
  ui::ScriptedAnswerer answers_;
  std::unique_ptr<CSpecvisorDlg> editor_;
};

TEST_F(Editor, StartsWithANewDefaultTestAndItsSummaries) {
  for (int tcMode : {0, 1}) {
    SCOPED_TRACE(tcMode);
    CSpecvisorDlg& e = Make(tcMode);
    EXPECT_EQ(e.windowTitle(), "Test Editor");
    EXPECT_EQ(e.test(), CTestDefinition());
    // A new test has no path until it is opened or saved, and the window title above carries no
    // file name for the same reason.
    EXPECT_TRUE(e.path().isEmpty());
    EXPECT_TRUE(e.pathEdit()->isReadOnly());
    EXPECT_EQ(e.nameEdit()->text(), "");
    EXPECT_FALSE(e.unsavedChanges());
    EXPECT_EQ(e.wafersSummary()->toPlainText(), "Test can be used with ALL wafers.");
    EXPECT_EQ(e.modulesSummary()->toPlainText(),
              tcMode ? "Test can be used on ALL systems.\n" : "Test can be used on ALL modules.\n");
    EXPECT_TRUE(e.parametersSummary()->toPlainText().startsWith(tcMode ? "Use System Process: YES\n"
                                                                       : "Use Module Process: YES\n"));
    EXPECT_TRUE(e.commentsSummary()->toPlainText().startsWith("Pre-Test: \nPASSED Mean"));
    EXPECT_EQ(e.modulesButton()->text(), tcMode ? "Apply Test to these &Systems..." : "Apply Test to these &Modules...");
    EXPECT_EQ(e.modulesButton()->toolTip(), tcMode ? "Press to select the systems for which the test can be used."
                                                   : "Press to select the modules for which the test can be used.");
    EXPECT_EQ(e.nameEdit()->toolTip(), "The name is used by the Orvalis PDA to describe this test.");
    EXPECT_EQ(e.action(specvis::kCmdModules)->text(), tcMode ? "&Systems" : "&Modules");
    EXPECT_FALSE(e.action(specvis::kCmdSave)->isEnabled());
  }
}

// Save needs both a file and a change. The steps walk through new and changed, filed and clean,
// filed and changed, and clean again after saving.
TEST_F(Editor, SaveIsGrayedForANewTestAndForAFiledTestWithoutChanges) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Bake");
  EXPECT_TRUE(e.unsavedChanges());
  EXPECT_FALSE(e.action(specvis::kCmdSave)->isEnabled());  // new, changed
  File(e, "bake.tst");
  EXPECT_FALSE(e.action(specvis::kCmdSave)->isEnabled());  // filed, clean
  e.nameEdit()->setText("Bake 2");
  EXPECT_TRUE(e.action(specvis::kCmdSave)->isEnabled());  // filed, changed
  e.action(specvis::kCmdSave)->trigger();
  EXPECT_FALSE(e.unsavedChanges());
  EXPECT_FALSE(e.action(specvis::kCmdSave)->isEnabled());
  // Save wrote to the known path without any question, since nothing else had touched the file.
  EXPECT_TRUE(answers_.boxes.empty());
}

// The flag records that an edit happened and does not compare with the saved test: the name ends
// as the empty text it started with, yet the test counts as changed.
TEST_F(Editor, ANameTypedAndTypedBackStillCountsAsAChange) {
  CSpecvisorDlg& e = Make();
  File(e, "t.tst");
  e.nameEdit()->setText("X");
  e.nameEdit()->setText("");
  EXPECT_EQ(e.test().GetName(), "");
  EXPECT_TRUE(e.unsavedChanges());
}

TEST_F(Editor, NoDiscardsTheChangesAndCloseThenAsksNothing) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Soak");
  // One answer is enough for the whole test, because New clears the flag and the later Close has
  // nothing to ask about.
  answers_.boxAnswers.push_back(ui::kBoxNo);
  e.action(specvis::kCmdNew)->trigger();
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text, "Save your changes?");
  EXPECT_EQ(answers_.boxes[0].caption, "Test Editor: Unsaved changes exist");
  EXPECT_EQ(answers_.boxes[0].buttons, ui::BoxButtons::YesNoCancel);
  EXPECT_EQ(answers_.boxes[0].icon, ui::BoxIcon::Question);
  EXPECT_EQ(e.test(), CTestDefinition());
  EXPECT_EQ(e.nameEdit()->text(), "");
  EXPECT_FALSE(e.unsavedChanges());
  e.action(specvis::kCmdClose)->trigger();
  EXPECT_EQ(answers_.boxes.size(), 1u);
  EXPECT_TRUE(e.ended());
}

TEST_F(Editor, YesThenACancelledSaveAsCancelsNewAndKeepsTheTest) {
  CSpecvisorDlg& e = Make();
  File(e, "kept.tst");
  e.nameEdit()->setText("Changed");
  answers_.boxAnswers.push_back(ui::kBoxYes);
  // An empty optional is a file dialog left with Cancel.
  answers_.fileAnswers.push_back(std::nullopt);
  e.New();
  // The first dialog came from filing the test. The second shows that Yes goes through Save As
  // even though the test already has a file.
  ASSERT_EQ(answers_.fileDialogs.size(), 2u);
  EXPECT_EQ(answers_.fileDialogs[1].kind, ui::FileDialogKind::Save);
  EXPECT_EQ(answers_.fileDialogs[1].caption, "Name the test file:");
  EXPECT_EQ(e.test().GetName(), "Changed");
  EXPECT_TRUE(e.unsavedChanges());
  // The cancelled Save As leaves the old path in place, so a later Save still goes to kept.tst.
  EXPECT_EQ(e.path(), Path("kept.tst"));
  // Cancel in the question keeps it too, and asks for no file.
  answers_.boxAnswers.push_back(ui::kBoxCancel);
  e.Open();
  // The count has not moved: Cancel stops Open before a file is asked for.
  EXPECT_EQ(answers_.fileDialogs.size(), 2u);
  EXPECT_EQ(e.test().GetName(), "Changed");
}

TEST_F(Editor, CloseOffersYesAndNoOnlyAndACancelledSaveAsKeepsTheEditorAndItsEdits) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Unsaved");
  answers_.boxAnswers.push_back(ui::kBoxYes);
  answers_.fileAnswers.push_back(std::nullopt);
  e.close();  // the window's close button
  ASSERT_EQ(answers_.boxes.size(), 1u);
  // Without a Cancel button, the way to stay in the editor is Yes followed by cancelling the Save
  // As dialog, which is the path taken here.
  EXPECT_EQ(answers_.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(answers_.fileDialogs.size(), 1u);
  EXPECT_FALSE(e.ended());
  EXPECT_TRUE(e.unsavedChanges());
  EXPECT_EQ(e.test().GetName(), "Unsaved");
  EXPECT_TRUE(answers_.fileDialogs[0].filter.startsWith("Test Definition Files (*.tst)"));
  EXPECT_FALSE(fs::exists(dir_ / "Unsaved.tst"));
  // No ends it without a file.
  answers_.boxAnswers.push_back(ui::kBoxNo);
  e.close();
  // The flag is never cleared on this path; choosing No is enough to end the editor.
  EXPECT_TRUE(e.ended());
  EXPECT_EQ(answers_.fileDialogs.size(), 1u);
}

TEST_F(Editor, SaveAsAddsTheExtensionUnlessTheNameEndsInIt) {
  // The ending is compared without regard to case and only at the very end: ABC.TST and x.Tst stay
  // as typed, while abc.tst.bak gets a further .tst.
  const std::pair<const char*, const char*> names[] = {
      {"abc", "abc.tst"}, {"ABC.TST", "ABC.TST"}, {"abc.tst.bak", "abc.tst.bak.tst"}, {"x.Tst", "x.Tst"}};
  CSpecvisorDlg& e = Make();
  for (const auto& [typed, written] : names) {
    SCOPED_TRACE(typed);
    answers_.fileAnswers.push_back(Path(typed));
    EXPECT_EQ(e.SaveAs(), 1);
    EXPECT_TRUE(fs::exists(dir_ / written));
    EXPECT_EQ(e.path(), Path(written));
    EXPECT_EQ(e.fileName(), written);
    EXPECT_EQ(e.pathEdit()->text(), Path(written));
    EXPECT_EQ(e.windowTitle(), QString(written) + " - Test Editor");
  }
  // The extension is added before the file is created, so no file with the bare typed name is left
  // behind.
  EXPECT_FALSE(fs::exists(dir_ / "abc"));
  // The chosen folder is kept for the next file dialog.
  EXPECT_EQ(folder_.Get(), dir_.string() + "/");
}

TEST_F(Editor, FilesThatAreNotTestsAreReportedAndTheTestStays) {
  WriteBytes(dir_ / "list.tst", {'D', 'T', 'L', 'G', 0, 0, 0, 0});
  CTestDefinition good;
  good.SetName("Whole");
  {
    desktop::CTestDefFile w;
    ASSERT_TRUE(w.Open(dir_ / "whole.tst", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTestDefinition(good), 1);
    ASSERT_TRUE(w.Close());
  }
  auto bytes = ReadBytes(dir_ / "whole.tst");
  // Ten bytes off the end leave the header whole, so the file passes as a test definition and
  // fails only when its body is read.
  bytes.resize(bytes.size() - 10);
  WriteBytes(dir_ / "cut.tst", bytes);

  const std::pair<const char*, const char*> cases[] = {
      {"missing.tst", "Unable to open file."},
      {"list.tst", "File is not a valid Test Definition file."},
      {"cut.tst", "Unable to read test definition."},
  };
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Mine");
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    answers_.boxes.clear();
    // No gives permission to discard the edits, but they are dropped only once the new file has
    // been read. The checks below find the name, the flag and the empty path unchanged after each
    // failure.
    answers_.boxAnswers.push_back(ui::kBoxNo);  // the unsaved-changes question
    answers_.fileAnswers.push_back(Path(name));
    e.Open();
    // Two boxes per case: the question at index 0, the error at index 1.
    ASSERT_EQ(answers_.boxes.size(), 2u);
    EXPECT_EQ(answers_.boxes[1].text, message);
    EXPECT_EQ(answers_.boxes[1].caption, "Error");
    EXPECT_EQ(answers_.boxes[1].icon, ui::BoxIcon::Warning);
    EXPECT_EQ(e.test().GetName(), "Mine");
    EXPECT_TRUE(e.unsavedChanges());
    EXPECT_TRUE(e.path().isEmpty());
  }
  EXPECT_EQ(answers_.fileDialogs.back().caption, "Select a test file:");
  EXPECT_EQ(answers_.fileDialogs.back().kind, ui::FileDialogKind::Open);

  answers_.boxAnswers.push_back(ui::kBoxNo);
  answers_.fileAnswers.push_back(Path("whole.tst"));
  e.Open();
  // The whole definition is compared, so a field lost between writing and reading would show.
  EXPECT_EQ(e.test(), good);
  EXPECT_EQ(e.nameEdit()->text(), "Whole");
  EXPECT_FALSE(e.unsavedChanges());
  EXPECT_EQ(e.windowTitle(), "whole.tst - Test Editor");
}

// A test saved here, then saved over by another program (as a retrieval writes a file): Save asks
// before it replaces that file, naming it; No writes nothing and keeps the edits, Yes writes them.
TEST_F(Editor, SaveAsksBeforeReplacingATestAnotherProgramSavedSinceAndNoKeepsTheirs) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Theirs");
  File(e, "theirs.tst");
  // Bytes from a test the editor saved itself, so what replaces ours.tst is a valid test and the
  // question cannot come from a damaged file.
  const auto theirs = ReadBytes(dir_ / "theirs.tst");
  e.nameEdit()->setText("Ours");
  File(e, "ours.tst");
  // Bypasses the editor, which therefore still remembers ours.tst as it last saved it.
  ASSERT_EQ(platform::WriteFileAtomically(dir_ / "ours.tst", theirs.data(), theirs.size()), 0u);
  e.nameEdit()->setText("Ours, changed");
  answers_.boxAnswers.push_back(ui::kBoxNo);
  // The return value is 1 after No as well; that nothing was written shows in the file bytes and
  // in the flag.
  EXPECT_EQ(e.Save(), 1);
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text, Path("ours.tst") +
                                        "\n\nThis file has been changed by another program since it was opened.\n"
                                        "Do you want to replace it?");
  EXPECT_EQ(answers_.boxes[0].caption, "Test Editor");
  EXPECT_EQ(answers_.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(answers_.boxes[0].icon, ui::BoxIcon::Warning);
  EXPECT_EQ(answers_.boxes[0].defaultButton, 1);
  EXPECT_EQ(ReadBytes(dir_ / "ours.tst"), theirs);
  EXPECT_TRUE(e.unsavedChanges());

  answers_.boxAnswers.push_back(ui::kBoxYes);
  EXPECT_EQ(e.Save(), 1);
  // The question comes again on the next Save: answering No did not make the other program's
  // version the known one.
  ASSERT_EQ(answers_.boxes.size(), 2u);
  EXPECT_FALSE(e.unsavedChanges());
  // A separate reader takes the file from disk, so the check does not lean on what the editor
  // holds in memory.
  desktop::CTestDefFile read;
  ASSERT_TRUE(read.Open(dir_ / "ours.tst", false));
  ASSERT_EQ(read.IsValidFile(), 1);
  CTestDefinition test;
  ASSERT_EQ(read.ReadTestDefinition(test), desktop::kReadOk);
  EXPECT_EQ(test.GetName(), "Ours, changed");
}

TEST_F(Editor, ASaveIntoAReadOnlyFolderFailsKeepsTheOldFileAndTheFlagAndStopsNew) {
  // For root the save would succeed despite the missing permission, and the expectations would
  // fail for no fault of the editor.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  CSpecvisorDlg& e = Make();
  File(e, "old.tst");
  const auto old = ReadBytes(dir_ / "old.tst");
  e.nameEdit()->setText("New name");
  // Taking write permission from the folder stops new files from being created, but not writing
  // into an existing one. The failing save thus also shows that the new content does not go
  // straight into old.tst.
  fs::permissions(dir_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  e.Save();
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text, "Unable to open file.");
  EXPECT_TRUE(e.unsavedChanges());
  answers_.boxAnswers.push_back(ui::kBoxYes);
  // The name is queued without its extension; the last check looks for other.tst because Save As
  // would have added it.
  answers_.fileAnswers.push_back(Path("other"));
  e.New();  // Yes, Save As fails: the New stops
  EXPECT_EQ(e.test().GetName(), "New name");
  EXPECT_TRUE(e.unsavedChanges());
  EXPECT_EQ(answers_.boxes.back().text, "Unable to open file.");
  // The old content must survive both failed attempts, the Save and the Save As.
  EXPECT_EQ(ReadBytes(dir_ / "old.tst"), old);
  EXPECT_FALSE(fs::exists(dir_ / "other.tst"));
}

TEST_F(Editor, AWriteFailingMidwayKeepsTheOldFileAndTheFlagAndStopsNew) {
  CSpecvisorDlg& e = Make();
  File(e, "old.tst");
  const auto old = ReadBytes(dir_ / "old.tst");
  e.nameEdit()->setText("Long");
  WithSubDialog([&] { e.EditComments(); }, [](QDialog* d) {
    auto* c = static_cast<specvis::CSpecvisorComments*>(d);
    // The comment alone takes 4000 bytes, twice the file size limit set below, so writing starts
    // and then fails.
    c->startComment()->setText(QString(4000, 'c'));
    c->accept();
  });
  // Room for the header and a little more, not for the comment.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again.
  small.rlim_cur = 2000;
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked later, since the limit holds for the whole process, including
  // any report a failing check writes to a file.
  const int result = e.Save();
  answers_.boxAnswers.push_back(ui::kBoxYes);
  answers_.fileAnswers.push_back(Path("other"));
  e.New();  // Yes, and the Save As fails: the New stops
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(result, 1);
  // In order: the failed Save, the unsaved-changes question, the failed Save As.
  ASSERT_EQ(answers_.boxes.size(), 3u);
  EXPECT_EQ(answers_.boxes[0].text, "Unable to write test definition file.");
  EXPECT_EQ(answers_.boxes[2].text, "Unable to write test definition file.");
  EXPECT_EQ(e.test().GetName(), "Long");
  EXPECT_TRUE(e.unsavedChanges());
  EXPECT_EQ(e.path(), Path("old.tst"));
  EXPECT_EQ(ReadBytes(dir_ / "old.tst"), old);
  // Exactly one entry may remain, old.tst; a temporary or half-written file would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Editor, AFileThatCannotBeCreatedIsReportedAndChangesNothing) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Kept");
  // The parent folder does not exist, and saving is not expected to create it.
  answers_.fileAnswers.push_back(Path("no such folder/t"));
  // Save As reports failure through its return value, and New relies on such a failure to stop
  // before it discards anything.
  EXPECT_EQ(e.SaveAs(), 0);
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text, "Unable to open file.");
  EXPECT_EQ(answers_.boxes[0].caption, "Error");
  EXPECT_TRUE(e.unsavedChanges());
  EXPECT_TRUE(e.path().isEmpty());
  EXPECT_EQ(e.windowTitle(), "Test Editor");
}

TEST_F(Editor, SubDialogsWorkOnACopyThatOkKeepsAndCancelDrops) {
  CSpecvisorDlg& e = Make();
  File(e, "t.tst");
  // OK without a change: nothing to save.
  WithSubDialog([&] { e.EditParameters(); }, [](QDialog* d) { d->accept(); });
  EXPECT_FALSE(e.unsavedChanges());
  // Cancel after a change: the test is as it was.
  WithSubDialog([&] { e.EditParameters(); }, [](QDialog* d) {
    // The cast rests on the command alone: EditParameters opens this dialog type and no other.
    static_cast<specvis::CSpecvisorParameters*>(d)->setpoint()->SetValue(99.0);
    d->reject();
  });
  EXPECT_EQ(e.test().GetSetpoint(), 0.0);
  EXPECT_FALSE(e.unsavedChanges());
  // The pointer is cleared once the dialog has closed, so it cannot be used to reach a finished
  // one.
  EXPECT_EQ(e.openSubDialog(), nullptr);
  // OK after a change: kept, flagged and shown.
  WithSubDialog([&] { e.action(specvis::kCmdParameters)->trigger(); }, [](QDialog* d) {
    auto* p = static_cast<specvis::CSpecvisorParameters*>(d);
    p->useChuckSetpoint()->setChecked(false);
    p->setpoint()->SetValue(99.0);
    p->accept();
  });
  EXPECT_EQ(e.test().GetSetpoint(), 99.0);
  EXPECT_TRUE(e.unsavedChanges());
  // The summary is rebuilt after OK, not just the test behind it.
  EXPECT_TRUE(e.parametersSummary()->toPlainText().contains("Setpoint: 99.000\n"));
  WithSubDialog([&] { e.action(specvis::kCmdComments)->trigger(); }, [](QDialog* d) {
    static_cast<specvis::CSpecvisorComments*>(d)->okRangeComment()->setText("fine");
    d->accept();
  });
  EXPECT_TRUE(e.commentsSummary()->toPlainText().contains("PASSED Range Tolerance Check:'fine'\n"));
}

TEST_F(Editor, ClosingTheEditorCancelsTheOpenSubDialogFirst) {
  CSpecvisorDlg& e = Make();
  WithSubDialog([&] { e.EditParameters(); }, [&](QDialog* d) {
    static_cast<specvis::CSpecvisorParameters*>(d)->setpoint()->SetValue(5.0);
    // The callback neither accepts nor rejects. RequestClose has to end the dialog itself, or the
    // modal call would never return.
    e.RequestClose();
  });
  EXPECT_EQ(e.test().GetSetpoint(), 0.0);
  // The editor cannot end inside the sub-dialog's own event loop, so its end is waited for.
  EXPECT_TRUE(WaitUntil([&] { return e.ended(); }));
  // The dropped 5.0 was never part of the editor's test, so there is no change to ask about.
  EXPECT_TRUE(answers_.boxes.empty());
}

TEST_F(Editor, AVersionOneTestIsSavedAsVersionTwoAndTheDialogStoresTwoAndAHalfSeconds) {
  // A version-1 file: the version-1 header and the body, no scan period.
  Bytes v1;
  auto header = labview::HeaderTemplate(labview::ListHeader::TestSpecV1);
  v1.raw(header.data(), header.size());
  // The fields follow the same order as in version 2, which the golden bytes of the layout test
  // further down repeat. The missing scan period at the end is the difference in the body.
  v1.str("Old").i32(0).i32(0).boolean(true).f64(0).boolean(true).str("").i32(1).i32(2).f64(0).f64(0).f64(0);
  for (int i = 0; i < 5; ++i) v1.str("");
  v1.boolean(true).boolean(true).str("track").i32(0).str("chuck").i32(0);
  WriteBytes(dir_ / "old.tst", v1.b);

  CSpecvisorDlg& e = Make();
  answers_.fileAnswers.push_back(Path("old.tst"));
  e.Open();
  // Reading supplies 2000 for the period the file does not contain.
  EXPECT_EQ(e.test().GetScanPeriod(), 2000);
  EXPECT_TRUE(e.parametersSummary()->toPlainText().contains("Scan Period: 2 sec\n"));
  answers_.fileAnswers.push_back(Path("old.tst"));
  answers_.boxAnswers.push_back(ui::kBoxYes);  // replace the file it came from
  ASSERT_EQ(e.SaveAs(), 1);
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text, "old.tst already exists.\nDo you want to replace it?");
  const auto saved = ReadBytes(dir_ / "old.tst");
  auto v2header = labview::HeaderTemplate(labview::ListHeader::TestSpecV2);
  ASSERT_GE(saved.size(), v2header.size());
  EXPECT_TRUE(std::equal(v2header.begin(), v2header.end(), saved.begin()));
  // The last field is the scan period, high byte first: 0x07D0 is 7 * 256 + 208 = 2000. Saving
  // alone thus keeps the value, and only the dialog changes it.
  EXPECT_EQ(std::vector<uint8_t>(saved.end() - 4, saved.end()), (std::vector<uint8_t>{0, 0, 0x07, 0xD0}));

  WithSubDialog([&] { e.EditParameters(); }, [](QDialog* d) {
    // 2000 has no row of its own and is shown on the 2.5 second row.
    EXPECT_EQ(static_cast<specvis::CSpecvisorParameters*>(d)->scanPeriod()->currentText(), "2.5 sec");
    d->accept();
  });
  EXPECT_EQ(e.test().GetScanPeriod(), 2500);
  // OK without touching a control is enough to change the test here, because the row is stored as
  // 2500.
  EXPECT_TRUE(e.unsavedChanges());
}

// A test made through the editor's own controls, saved, compared with the bytes of the layout and
// read on the handheld.
TEST_F(Editor, ASavedTestIsTheLayoutByteForByteAndReadsOnTheHandheld) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Bake 150");
  WithSubDialog([&] { e.EditParameters(); }, [](QDialog* d) {
    auto* p = static_cast<specvis::CSpecvisorParameters*>(d);
    p->useChuckSetpoint()->setChecked(false);
    p->setpoint()->SetValue(150.0);
    p->useChuckProcess()->setChecked(false);
    p->process()->setText("PEB");
    // Neighbouring fields get different values, such as 30 and 60 here and 0.5, 0.25 and 1.0
    // below, so two swapped fields cannot go unnoticed.
    p->settling()->setValue(30);
    p->averaging()->setValue(60);
    p->meanHighLimit()->SetValue(0.5);
    p->meanLowLimit()->SetValue(0.25);
    p->rangeLimit()->SetValue(1.0);
    // Row 2 is "500 msec", which returns as the final 500 in the expected bytes.
    p->scanPeriod()->setCurrentIndex(2);
    p->accept();
  });
  WithSubDialog([&] { e.EditComments(); }, [](QDialog* d) {
    auto* c = static_cast<specvis::CSpecvisorComments*>(d);
    c->startComment()->setText("Place wafer");
    c->okMeanComment()->setText("ok mean");
    c->badMeanComment()->setText("bad mean");
    c->okRangeComment()->setText("ok range");
    c->badRangeComment()->setText("bad range");
    c->accept();
  });
  answers_.fileAnswers.push_back(Path("bake"));
  ASSERT_EQ(e.SaveAs(), 1);

  Bytes golden;
  auto header = labview::HeaderTemplate(labview::ListHeader::TestSpecV2);
  golden.raw(header.data(), header.size());
  golden.str("Bake 150").i32(0).i32(0);
  // Settling comes before averaging and the upper mean limit before the lower one. A change to
  // this order would make existing files unreadable for the handheld side.
  golden.boolean(false).f64(150.0).boolean(false).str("PEB").i32(30).i32(60).f64(0.5).f64(0.25).f64(1.0);
  golden.str("Place wafer").str("ok mean").str("bad mean").str("ok range").str("bad range");
  golden.boolean(true).boolean(true).str("track").i32(0).str("chuck").i32(0).i32(500);
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "bake.tst"), golden.b), "");

  // The handheld finds it under its device root.
  fs::create_directories(dir_ / "device" / "Orvalis");
  fs::copy_file(dir_ / "bake.tst", dir_ / "device" / "Orvalis" / "bake.tst");
  CCeTestSpec* spec = nullptr;
  {
    // The device root is redirected only for this read, so that the handheld path
    // \Orvalis\bake.tst leads into the scratch folder.
    const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", (dir_ / "device").string());
    ASSERT_EQ(ReadTestSpecFile(u"\\Orvalis\\bake.tst", &spec), 0u);
  }
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(platform::ToUtf8(spec->GetName()), "Bake 150");
  EXPECT_EQ(platform::ToUtf8(spec->GetProcess()), "PEB");
  EXPECT_EQ(platform::ToUtf8(spec->GetStartComment()), "Place wafer");
  EXPECT_EQ(platform::ToUtf8(spec->GetBadRangeComment()), "bad range");
  EXPECT_EQ(spec->GetUseChuckSetpoint(), 0);
  EXPECT_EQ(spec->GetSetpoint(), 150.0);
  // The handheld calls the two times settle and average; 30 and 60 show that they were not
  // exchanged.
  EXPECT_EQ(spec->GetSettleTime(), 30u);
  EXPECT_EQ(spec->GetAverageTime(), 60u);
  EXPECT_EQ(spec->GetMeanHighLimit(), 0.5);
  EXPECT_EQ(spec->GetMeanLowLimit(), 0.25);
  EXPECT_EQ(spec->GetRangeLimit(), 1.0);
  EXPECT_EQ(spec->GetAllowAnyWafer(), 1);
  EXPECT_EQ(spec->GetAllowAnyChuck(), 1);
  EXPECT_EQ(spec->GetScanPeriod(), 500);
  // The reader hands over an object the caller must dispose of. The checks above are EXPECT, so
  // this line is reached even when one of them fails.
  DisposeTestSpec(spec);
}

TEST_F(Editor, ModulesAndWafersAreChosenThroughTheirDialogsOnTheWorkingCopy) {
  desktop::TrackEntry one, two;
  one.system = desktop::CTrackItem("Sys1", "", "", "");
  one.modules = {desktop::CChuckItem("Mod1", "", 0, 0, ""), desktop::CChuckItem("Mod2", "", 0, 0, "")};
  two.system = desktop::CTrackItem("Sys2", "", "", "");
  two.modules = {desktop::CChuckItem("Mod1", "", 0, 0, ""), desktop::CChuckItem("Mod2", "", 0, 0, ""),
                 desktop::CChuckItem("Mod3", "", 0, 0, "")};
  {
    // The list is a real file written by the list writer, and the editor reads it back through its
    // file dialog.
    desktop::CTrackFile w;
    ASSERT_TRUE(w.Open(dir_ / "systems.stm", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTrackList({one, two}), 1);
    ASSERT_TRUE(w.Close());
  }
  CSpecvisorDlg& e = Make();
  // A new test has no list: the file dialog comes before the dialog.
  answers_.fileAnswers.push_back(Path("systems.stm"));
  WithSubDialog([&] { e.modulesButton()->click(); }, [](QDialog* d) {
    auto* m = static_cast<specvis::CChuckSelectDlg*>(d);
    // A default test allows any module, so this must be switched off for the chosen row to count
    // in the summary.
    m->allowAll()->setChecked(false);
    // Row 3 is Sys2's second module: Sys1 takes rows 0 and 1, Sys2 rows 2 to 4.
    m->list()->topLevelItem(3)->setSelected(true);
    d->accept();
  });
  EXPECT_EQ(answers_.fileDialogs.size(), 1u);
  // The edit control gives back plain line feeds, where the summary text itself ends its lines
  // with a carriage return and a line feed.
  EXPECT_EQ(e.modulesSummary()->toPlainText(), "Sys2 -- Mod2\n");
  EXPECT_TRUE(e.unsavedChanges());
  // Cancel keeps the list and the rows.
  WithSubDialog([&] { e.action(specvis::kCmdModules)->trigger(); }, [](QDialog* d) {
    // Row 0 would join row 3 if the dialog worked on the editor's own test. After the reject only
    // 3 may remain.
    static_cast<specvis::CChuckSelectDlg*>(d)->list()->topLevelItem(0)->setSelected(true);
    d->reject();
  });
  EXPECT_EQ(e.test().GetAllowableTracksChucks(), (std::vector<int32_t>{3}));

  // The wafers come from the configuration folder under the desktop root; none here.
  {
    // Points the desktop root at a folder that was never created, so a wafer configuration on the
    // machine running the test has no influence.
    const EnvironmentGuard desktopRoot("ORVALIS_DESKTOP_ROOT", (dir_ / "desktop").string());
    WithSubDialog([&] { e.action(specvis::kCmdWafers)->trigger(); }, [](QDialog* d) {
      // Switching to selection by part ends the "all wafers" state, and with nothing to choose
      // from the summary reports that none is selected.
      static_cast<specvis::CSelectWafers*>(d)->byPart()->click();
      d->accept();
    });
  }
  EXPECT_EQ(e.wafersSummary()->toPlainText(), "No wafers selected yet.\n");
}

TEST_F(Editor, Screenshot) {
  CSpecvisorDlg& e = Make();
  e.nameEdit()->setText("Bake 150");
  // Grabbing waits until the window system has really shown the window, so the picture is taken of
  // a laid-out editor.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e, 20000));
  EXPECT_TRUE(e.grab().toImage().save(QString::fromStdString((ArtefactDir() / "specvis_editor.png").string())));
}

}  // namespace

}  // namespace editor_test
