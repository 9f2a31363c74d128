// The user-list editor: the list and its rules, the PIN digits, the prompts and the files, with
// scripted file dialogs and boxes and real files built from the layout.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QSpinBox>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <clocale>
#include <filesystem>

#include "crewvis/crewvisor_dlg.h"
#include "editors/remembered_folder.h"
#include "list_files_fixture.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"
#include "user_list_bytes.h"

namespace editor_test {

namespace fs = std::filesystem;
using crewvis::CCrewvisor;

namespace {

// gtest builds this fixture anew for each test, so every test starts with its own scratch
// directory, a remembered folder pointing at it and a visible editor that holds the new list.
class UserEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dir_ = ScratchDir();
    folder_.Set(dir_.string() + "/");
    editor_ = std::make_unique<CCrewvisor>(&folderPtr_, 0);
    editor_->show();
  }
  void TearDown() override {
    editor_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  CCrewvisor& e() { return *editor_; }
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < editor_->list()->count(); ++i) rows << editor_->list()->item(i)->text();
    return rows;
  }
  bool SaveEnabled() const { return editor_->action(crewvis::kCmdSave)->isEnabled(); }
  // Queues the path before triggering Open, because the dialog asks for its answer while trigger()
  // runs.
  void OpenFile(const fs::path& path, ui::ScriptedAnswerer& answerer) {
    answerer.fileAnswers.push_back(QString::fromStdString(path.string()));
    e().action(crewvis::kCmdOpen)->trigger();
  }

  fs::path dir_;
  RememberedFolder folder_{"UserEditorTestFolder"};
  RememberedFolder* folderPtr_ = &folder_;
  std::unique_ptr<CCrewvisor> editor_;
};

TEST_F(UserEditor, ANewEditorShowsOneNewUserAnAdministratorWithPin0000AndSaveGrayed) {
  EXPECT_EQ(Rows(), QStringList{"New User"});
  ASSERT_EQ(e().users().size(), 1u);
  EXPECT_EQ(e().users()[0].GetPIN(), "0000");
  EXPECT_EQ(e().users()[0].GetAdmin(), 1);
  EXPECT_EQ(e().currentRow(), 0);
  EXPECT_EQ(e().nameEdit()->text(), "New User");
  EXPECT_FALSE(SaveEnabled());
  EXPECT_FALSE(e().unsavedChanges());
  EXPECT_EQ(e().windowTitle(), "User List Editor");
  EXPECT_FALSE(e().list()->toolTip().isEmpty());
  e().grab().save(QString::fromStdString((ArtefactDir() / "user_editor.png").string()));
}

// Runs the four cases on each digit, with a new editor each time so that one case cannot affect
// the next. From 9 a step up gives 0, from 0 a step down gives 9; 4 and 5 show the plain step.
TEST_F(UserEditor, TheSpinArrowsWrapRoundAndSetTheFlag) {
  const struct {
    int start, steps, result;
  } rows[] = {{9, 1, 0}, {0, -1, 9}, {4, 1, 5}, {5, -1, 4}};
  for (const auto& r : rows) {
    for (int d = 0; d < 4; ++d) {
      CCrewvisor editor(&folderPtr_, 0);
      editor.digitSpin(d)->setValue(r.start);
      editor.CommitDigits();
      ASSERT_EQ(editor.users()[0].GetPINDigit(d), r.start);
      // stepBy() takes the path of the arrow buttons. No CommitDigits() follows, so the step
      // itself has to store the digit in the user.
      editor.digitSpin(d)->stepBy(r.steps);
      EXPECT_EQ(editor.digitSpin(d)->value(), r.result);
      EXPECT_EQ(editor.users()[0].GetPINDigit(d), r.result);
      EXPECT_TRUE(editor.unsavedChanges());
      EXPECT_TRUE(editor.action(crewvis::kCmdSave)->isEnabled());
    }
  }
}

TEST_F(UserEditor, ATypedDigitSetsTheFlagAndSurvivesSelectingAnotherUserAndBack) {
  e().Add(true);
  ASSERT_EQ(e().currentRow(), 0);
  // Writes into the spin box's inner line edit and has interpretText() turn the text into the
  // value, which stands in for typing without key events.
  e().digitSpin(2)->findChild<QLineEdit*>()->setText("7");
  e().digitSpin(2)->interpretText();
  EXPECT_TRUE(e().unsavedChanges());
  e().SelectRow(1);
  // The second user's PIN is 0000, so a 0 here shows that the box was reloaded and that the later
  // 7 comes from the stored user.
  EXPECT_EQ(e().digitSpin(2)->value(), 0);
  e().SelectRow(0);
  EXPECT_EQ(e().digitSpin(2)->value(), 7);
  EXPECT_EQ(e().users()[0].GetPIN(), "0070");
}

TEST_F(UserEditor, EmptyAndRepeatedNamesAndPinsAreSavedAsTheyStand) {
  e().nameEdit()->setText("");
  EXPECT_TRUE(e().unsavedChanges());
  EXPECT_EQ(Rows(), QStringList{""});
  e().Add(true);
  e().SelectRow(1);
  e().nameEdit()->setText("Ann");
  e().Add(true);
  e().SelectRow(2);
  e().nameEdit()->setText("Ann");
  ui::ScriptedAnswerer answerer;
  answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "users").string()));
  e().action(crewvis::kCmdSaveAs)->trigger();
  // "users" is written as users.usr, byte for byte as the layout says; new users are administrators.
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "users.usr"),
                           UserFileBytes({{"", "0000", true}, {"Ann", "0000", true}, {"Ann", "0000", true}})),
            "");
  EXPECT_FALSE(e().unsavedChanges());
  EXPECT_FALSE(SaveEnabled());
  EXPECT_EQ(e().windowTitle(), "users.usr - User List Editor");
  EXPECT_EQ(folder_.Get(), dir_.string() + "/");
}

// Operator is not an administrator, unlike the users the editor makes itself, so a flag lost in
// reading or writing would show in the byte comparison.
TEST_F(UserEditor, AListOpenedFromAFileKeepsItsAdministratorFlagsWhenWrittenBack) {
  const auto bytes = UserFileBytes({{"Operator", "1234", false}, {"Admin", "9876", true}});
  WriteBytes(dir_ / "crew.usr", bytes);
  ui::ScriptedAnswerer answerer;
  OpenFile(dir_ / "crew.usr", answerer);
  EXPECT_EQ(Rows(), (QStringList{"Operator", "Admin"}));
  EXPECT_EQ(e().digitSpin(0)->value(), 1);
  EXPECT_EQ(e().digitSpin(3)->value(), 4);
  EXPECT_FALSE(e().unsavedChanges());
  EXPECT_EQ(e().windowTitle(), "crew.usr - User List Editor");
  // Save after a change writes to the same path.
  e().nameEdit()->setText("Operator");  // the same text: no change
  EXPECT_FALSE(e().unsavedChanges());
  e().digitSpin(0)->stepBy(1);
  e().action(crewvis::kCmdSave)->trigger();
  // Still the one dialog from opening: Save used the known path without asking. The step made the
  // first digit 2, so 1234 is expected as 2234.
  EXPECT_TRUE(answerer.fileDialogs.size() == 1u);
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "crew.usr"),
                           UserFileBytes({{"Operator", "2234", false}, {"Admin", "9876", true}})),
            "");
}

TEST_F(UserEditor, PinsAreReadTypedAndWrittenTheSameInAGermanLocale) {
  // Copied into a string, since what setlocale() returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const QLocale savedQt;
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  {
    WriteBytes(dir_ / "crew.usr", UserFileBytes({{"Maier", "1234", false}}));
    // Built after the locale change, because widgets take the default locale when they are
    // created; the fixture's editor already has the old one.
    CCrewvisor editor(&folderPtr_, 0);
    ui::ScriptedAnswerer answerer;
    answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "crew.usr").string()));
    editor.action(crewvis::kCmdOpen)->trigger();
    EXPECT_EQ(editor.nameEdit()->text(), "Maier");
    EXPECT_EQ(editor.digitSpin(0)->text(), "1");
    editor.digitSpin(3)->findChild<QLineEdit*>()->setText("9");
    editor.digitSpin(3)->interpretText();
    // Three steps down from 2 go to 1, to 0 and round to 9. With the last digit typed as 9, 1234
    // becomes 1939.
    editor.digitSpin(1)->stepBy(-3);
    editor.action(crewvis::kCmdSave)->trigger();
    EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "crew.usr"), UserFileBytes({{"Maier", "1939", false}})), "");
  }
  // The checks in the block are EXPECTs, which carry on after a failure, so the locales are put
  // back for the tests that follow.
  QLocale::setDefault(savedQt);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(UserEditor, FileErrorsLeaveTheListUnchanged) {
  // The edit makes the list unsaved, so each open first asks about saving: box 0 is that prompt
  // and box 1 the error.
  e().nameEdit()->setText("Kept");
  WriteBytes(dir_ / "text.usr", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'});
  WriteBytes(dir_ / "empty.usr", UserFileBytes({}));
  auto cut = UserFileBytes({{"Ann", "1111", true}});
  // Cutting the last 3 bytes leaves the header and the count of 1 whole, so reading fails inside
  // the user and not at the validity check.
  cut.resize(cut.size() - 3);
  WriteBytes(dir_ / "cut.usr", cut);
  const struct {
    const char* file;
    const char* message;
  } rows[] = {{"missing.usr", "Unable to open file."},
              {"text.usr", "File is not a valid user file."},
              {"cut.usr", "Unable to read users."},
              {"empty.usr", "No users present in the file."}};
  for (const auto& r : rows) {
    ui::ScriptedAnswerer answerer;
    answerer.boxAnswers.push_back(ui::kBoxNo);  // the prompt: go on without saving
    OpenFile(dir_ / r.file, answerer);
    ASSERT_EQ(answerer.boxes.size(), 2u) << r.file;
    EXPECT_EQ(answerer.boxes[1].text, QString::fromUtf8(r.message));
    EXPECT_EQ(answerer.boxes[1].caption, "Error");
    EXPECT_EQ(answerer.boxes[1].icon, ui::BoxIcon::Warning);
    EXPECT_EQ(Rows(), QStringList{"Kept"});
    EXPECT_TRUE(e().unsavedChanges());
    // The failed file's path must not be taken over, or the next Save would write over that file.
    EXPECT_TRUE(e().path().isEmpty());
  }
}

TEST_F(UserEditor, DeletingTheOnlyUserIsRefusedAndDeletingTheLastOfThreeSelectsTheNewLast) {
  ui::ScriptedAnswerer answerer;
  e().action(crewvis::kCmdDelete)->trigger();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "There must be at least one user in the list.");
  EXPECT_EQ(answerer.boxes[0].caption, "Warning");
  EXPECT_EQ(Rows(), QStringList{"New User"});
  EXPECT_FALSE(e().unsavedChanges());

  e().nameEdit()->setText("A");
  e().Add(true);
  e().SelectRow(1);
  e().nameEdit()->setText("B");
  e().Add(true);
  e().SelectRow(2);
  e().nameEdit()->setText("C");
  // With C at row 2 deleted, row 2 no longer exists and the selection falls back to row 1.
  e().action(crewvis::kCmdDelete)->trigger();
  EXPECT_EQ(Rows(), (QStringList{"A", "B"}));
  EXPECT_EQ(e().currentRow(), 1);
  EXPECT_EQ(e().list()->currentRow(), 1);
  EXPECT_EQ(e().nameEdit()->text(), "B");
}

TEST_F(UserEditor, AddAboveTheFirstUserInsertsANewUserAtTheTopAndKeepsTheSelection) {
  e().nameEdit()->setText("First");
  e().digitSpin(0)->stepBy(3);
  // Inserting at row 0 pushes First down to row 1. The selection has to follow the user, not the
  // number, or the fields would show and edit the wrong one.
  e().action(crewvis::kCmdAddAbove)->trigger();
  EXPECT_EQ(Rows(), (QStringList{"New User", "First"}));
  EXPECT_EQ(e().currentRow(), 1);
  EXPECT_EQ(e().list()->currentRow(), 1);
  EXPECT_EQ(e().nameEdit()->text(), "First");
  EXPECT_EQ(e().digitSpin(0)->value(), 3);
  e().action(crewvis::kCmdAddBelow)->trigger();
  EXPECT_EQ(Rows(), (QStringList{"New User", "First", "New User"}));
  EXPECT_EQ(e().currentRow(), 1);
}

TEST_F(UserEditor, TheContextMenuNamesTheSelectedUserEvenWhenTheRightClickIsOnAnotherRow) {
  e().nameEdit()->setText("Selected");
  e().Add(true);
  e().Add(true);
  ASSERT_EQ(e().currentRow(), 0);
  e().list()->scrollToTop();
  // The rectangle is in viewport coordinates, and item views receive their mouse events through
  // the viewport, so the press is sent there.
  const QRect other = e().list()->visualItemRect(e().list()->item(2));
  QMouseEvent press(QEvent::MouseButtonPress, other.center(), e().list()->viewport()->mapToGlobal(other.center()),
                    Qt::RightButton, Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(e().list()->viewport(), &press);
  // A list widget normally moves its current row on a right press; here it must stay on row 0, as
  // the menu's commands act on the selected user.
  EXPECT_EQ(e().list()->currentRow(), 0);
  EXPECT_EQ(e().ContextMenuTexts(),
            (QStringList{"Add User Above Selected", "Add User Below Selected", "Delete Selected"}));
  std::unique_ptr<QMenu> menu = e().BuildContextMenu();
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << a->text();
  EXPECT_EQ(texts, e().ContextMenuTexts());
  // Delete is the last entry. The two users left are both New User, so it was the selected row 0
  // that went and not the clicked row 2.
  menu->actions().back()->trigger();  // Delete
  EXPECT_EQ(Rows(), (QStringList{"New User", "New User"}));
}

TEST_F(UserEditor, CloseWithChangesAsksYesOrNoAndACancelledSaveAsKeepsTheEditorAndItsEdits) {
  bool ended = false;
  e().onEnded = [&] { ended = true; };
  e().nameEdit()->setText("Changed");
  ui::ScriptedAnswerer answerer;
  answerer.boxAnswers.push_back(ui::kBoxYes);
  // No value means that the file dialog was cancelled. Yes leads to that dialog because this list
  // has no path yet.
  answerer.fileAnswers.push_back(std::nullopt);
  e().action(crewvis::kCmdClose)->trigger();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(answerer.boxes[0].text, "Save your changes?");
  EXPECT_EQ(answerer.boxes[0].caption, "User Editor: Unsaved changes exist");
  EXPECT_EQ(answerer.boxes[0].icon, ui::BoxIcon::Question);
  EXPECT_EQ(answerer.fileDialogs.size(), 1u);
  // A cancelled Save As counts as not saved, so closing stops here; going on would lose the edit.
  EXPECT_FALSE(ended);
  EXPECT_EQ(Rows(), QStringList{"Changed"});
  EXPECT_TRUE(e().unsavedChanges());
  // No closes it without saving.
  answerer.boxAnswers.push_back(ui::kBoxNo);
  e().action(crewvis::kCmdClose)->trigger();
  EXPECT_TRUE(ended);
  EXPECT_EQ(answerer.fileDialogs.size(), 1u);
}

TEST_F(UserEditor, NewWithChangesAsksYesNoCancel) {
  e().nameEdit()->setText("Changed");
  {
    ui::ScriptedAnswerer answerer;
    answerer.boxAnswers.push_back(ui::kBoxCancel);
    e().action(crewvis::kCmdNew)->trigger();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].buttons, ui::BoxButtons::YesNoCancel);
    EXPECT_EQ(answerer.boxes[0].icon, ui::BoxIcon::None);
    EXPECT_EQ(answerer.boxes[0].text, "Save changes?");
    EXPECT_EQ(answerer.boxes[0].caption, "Unsaved changes exist");
    EXPECT_EQ(Rows(), QStringList{"Changed"});
  }
  ui::ScriptedAnswerer answerer;
  answerer.boxAnswers.push_back(ui::kBoxNo);
  e().action(crewvis::kCmdNew)->trigger();
  EXPECT_EQ(Rows(), QStringList{"New User"});
  EXPECT_FALSE(e().unsavedChanges());
}

TEST_F(UserEditor, AFailedSaveKeepsTheOldFileAndShowsItsMessage) {
  const auto old = UserFileBytes({{"Old", "1111", false}});
  WriteBytes(dir_ / "crew.usr", old);
  ui::ScriptedAnswerer answerer;
  OpenFile(dir_ / "crew.usr", answerer);
  e().nameEdit()->setText(QString(3000, 'n'));
  // Room for the old file's size, not for the long name.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the old value can be set again without privileges. The new
  // name makes the file 2997 bytes longer, against the 100 allowed here.
  small.rlim_cur = old.size() + 100;
  setrlimit(RLIMIT_FSIZE, &small);
  e().action(crewvis::kCmdSave)->trigger();
  // The limit holds for the whole process, so it is lifted before the checks, whose output may go
  // to a file too.
  setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Unable to write user file.");
  EXPECT_EQ(answerer.boxes[0].caption, "Error");
  EXPECT_EQ(ReadBytes(dir_ / "crew.usr"), old);
  // Just crew.usr may be in the directory: a half-written temporary file would be a second entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  EXPECT_TRUE(e().unsavedChanges());
}

}  // namespace

}  // namespace editor_test
