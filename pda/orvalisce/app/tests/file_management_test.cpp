// File Management over the card's and the device's data folders: listing by category, Delete with
// its confirmation, files that went away behind the dialog's back, Rename in the dialog with the
// datalog's stored name following, Comment's way to the comment dialog, and screenshots.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/comment_dialogs.h"
#include "app/file_management_dialog.h"
#include "app/main_window.h"
#include "app/window_messages.h"
#include "dialogs_fixture.h"

namespace file_management_test {

namespace {

namespace fs = std::filesystem;

QStringList Rows(QListWidget* list) {
  QStringList rows;
  for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
  return rows;
}

void Touch(const fs::path& p) { WriteFileBytes(p, {'x'}); }

// Little-endian words and counted 8-bit texts, as datalogs store them.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  // Lowest byte first: 500 is 0x1F4 and is stored as F4 01 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The length goes first and no terminator follows: "op" takes six bytes, 02 00 00 00 and the two
// letters.
void PutText(std::vector<uint8_t>& b, const std::string& s) {
  Put32(b, uint32_t(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not exceed its size.
void SetWord(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A datalog without sensor columns: its stored name and comment ahead of the header, three rows.
std::vector<uint8_t> SmallDatalog(const std::string& name, const std::string& comment) {
  // The first four words are offsets from the start of the file, 16 bytes in all, so the name's
  // length word stands at 16. With the name "a.log" and the comment "first run", the comment
  // starts at 20 + 5 = 25 and ends at 24 + 5 + 9 = 38, which is the third word.
  std::vector<uint8_t> b;
  Put32(b, 16);
  Put32(b, 20 + uint32_t(name.size()));
  Put32(b, 24 + uint32_t(name.size() + comment.size()));
  Put32(b, 0);  // the data offset, set below
  PutText(b, name);
  PutText(b, comment);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 500);
  PutText(b, "op");
  Put32(b, 0);  // no columns
  Put32(b, 1);  // the first sensor column
  Put32(b, 0);  // no sensors
  for (int i = 0; i < 6; ++i) Put32(b, 1);
  for (int i = 0; i < 3; ++i) Put32(b, 0);  // three floats 0.0
  Put32(b, 0);
  for (int i = 0; i < 5; ++i) PutText(b, "x");
  // Fills in the fourth word, at byte 12. It must run after the last header field and before the
  // first row, because the size at this moment is where the rows begin.
  SetWord(b, 12, uint32_t(b.size()));
  // With no columns, a row is just this one word.
  for (uint32_t t : {500u, 1000u, 1500u}) Put32(b, t);
  return b;
}

class FileManagement : public ::testing::Test {
 public:
  fs::path Logs() const { return env.card() / "Orvalis" / "Logs"; }
  // Builds the dialog without running it, so a test can call its methods directly. The constructor
  // already fills the list: files a test wants to see must be on disk before this call.
  std::unique_ptr<CFileManagementDlg> Open() {
    auto dialog = std::make_unique<CFileManagementDlg>(env.app->mainWindow(), *env.app);
    return dialog;
  }

  // Public because the lambdas in the tests reach it through a FileManagement reference, which
  // protected access would not allow from the derived test classes. As a fixture member it also
  // outlives the dialogs the test bodies create.
  AppWithCard env;
};

TEST_F(FileManagement, CategoriesListTheirFilesAndOnlyDatalogsRenameOrComment) {
  Touch(Logs() / "b.log");
  Touch(Logs() / "a.log");
  Touch(env.device.root() / "Orvalis" / "Logs" / "c.log");
  Touch(env.card() / "Orvalis" / "Wafer Configs" / "w.waf");
  auto dialog = Open();
  EXPECT_EQ(dialog->title(), "File Management");
  QStringList combo;
  for (int i = 0; i < dialog->categoryCombo()->count(); ++i) combo << dialog->categoryCombo()->itemText(i);
  EXPECT_EQ(combo, (QStringList{"Datalog Files", "Test Definitions", "Sensor Configurations", "Calibration Files",
                                "Resistance Calibration Standards"}));
  EXPECT_EQ(Rows(dialog->list()), (QStringList{"a.log", "b.log", "c.log"}));
  EXPECT_EQ(dialog->list()->currentRow(), 0);
  struct Case {
    int category;
    QStringList rows;
    bool remove, rename;
  };
  // Datalogs come last, after a category that disabled all three buttons, so the case shows that
  // they are enabled again and not merely left as they were. The empty category still has row 0
  // current, on its placeholder.
  const Case cases[] = {
      {2, {"w.waf"}, true, false},
      {3, {"No files present"}, false, false},
      {0, {"a.log", "b.log", "c.log"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category);
    dialog->ChooseCategory(c.category);
    EXPECT_EQ(Rows(dialog->list()), c.rows);
    EXPECT_EQ(dialog->list()->currentRow(), 0);
    EXPECT_EQ(dialog->deleteButton()->isEnabled(), c.remove);
    EXPECT_EQ(dialog->renameButton()->isEnabled(), c.rename);
    EXPECT_EQ(dialog->commentButton()->isEnabled(), c.rename);
  }
  // The rename controls wait hidden.
  for (QWidget* w : {static_cast<QWidget*>(dialog->renameOkButton()), static_cast<QWidget*>(dialog->newName()),
                     static_cast<QWidget*>(dialog->renameCancelButton()), static_cast<QWidget*>(dialog->statusBar())})
    EXPECT_TRUE(w->isHidden());
}

TEST_F(FileManagement, DeleteAsksFirstAndSelectsTheLineAtTheSamePlace) {
  for (const char* n : {"a.log", "b.log", "c.log"}) Touch(Logs() / n);
  auto dialog = Open();
  dialog->list()->setCurrentRow(2);
  // The scripted answer stands in for the user's; with No, the file must stay and the question
  // must still have been put.
  env.boxes.boxAnswers = {ui::kBoxNo};
  dialog->Delete();
  EXPECT_TRUE(fs::exists(Logs() / "c.log"));
  ASSERT_EQ(env.boxes.boxes.size(), 1u);
  EXPECT_EQ(env.boxes.boxes[0].text, "Are you sure you want to delete this file?");
  EXPECT_EQ(env.boxes.boxes[0].caption, "Orvalis");
  EXPECT_EQ(env.boxes.boxes[0].buttons, ui::BoxButtons::YesNo);

  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog->Delete();
  EXPECT_FALSE(fs::exists(Logs() / "c.log"));
  EXPECT_EQ(Rows(dialog->list()), (QStringList{"a.log", "b.log"}));
  // The deleted line was row 2 of three and only rows 0 and 1 are left, so the selection moves to
  // the new last line. Deleting row 0 below keeps row 0, now b.log.
  EXPECT_EQ(dialog->list()->currentRow(), 1);
  dialog->list()->setCurrentRow(0);
  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog->Delete();
  EXPECT_EQ(Rows(dialog->list()), QStringList{"b.log"});
  EXPECT_EQ(dialog->list()->currentRow(), 0);
  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog->Delete();
  EXPECT_EQ(Rows(dialog->list()), QStringList{"No files present"});
  EXPECT_FALSE(dialog->deleteButton()->isEnabled());
  // One No and three Yes: four questions in all, so a successful delete shows no further box.
  EXPECT_EQ(env.boxes.boxes.size(), 4u);
}

TEST_F(FileManagement, DeletingATestDefinitionMakesTheWindowReloadItsTests) {
  Touch(env.card() / "Orvalis" / "Test Definitions" / "t.tst");
  int reloads = 0;
  // Counts the reload requests as they reach the main window, which shows the request without
  // needing a valid test definition in the file.
  env.app->messageObserver = [&](uint32_t message, uint64_t, int64_t) {
    if (message == WM_ORVALIS_NEW_SYSTEMS) ++reloads;
  };
  auto dialog = Open();
  dialog->ChooseCategory(1);
  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog->Delete();
  EXPECT_FALSE(fs::exists(env.card() / "Orvalis" / "Test Definitions" / "t.tst"));
  // Waits for the message because it need not have arrived by the time Delete returns.
  EXPECT_TRUE(WaitUntil([&] { return reloads == 1; }));
  // A datalog deleted asks for nothing of the kind.
  Touch(Logs() / "a.log");
  dialog->ChooseCategory(0);
  env.boxes.boxAnswers = {ui::kBoxYes};
  dialog->Delete();
  // Gives a wrongly sent second message time to arrive; a check straight after Delete could miss
  // one still on its way.
  RunEventsFor(100);
  EXPECT_EQ(reloads, 1);
}

TEST_F(FileManagement, AFileGoneBehindTheDialogsBackOrWithItsCardIsNoLongerAvailable) {
  struct Case {
    const char* what;
    std::function<void(FileManagement&)> takeAway;
    std::function<void(CFileManagementDlg&)> act;
  };
  // Runs only after the dialog has filled its list, so the selected line names a file that no
  // longer exists.
  auto removeFile = [](FileManagement& t) { fs::remove(t.Logs() / "a.log"); };
  auto removeCard = [](FileManagement& t) { fs::remove_all(t.env.card()); };
  auto remove = [](CFileManagementDlg& d) { d.Delete(); };
  auto comment = [](CFileManagementDlg& d) { d.Comment(); };
  const Case cases[] = {{"deleted, Delete", removeFile, remove},
                        {"card removed, Delete", removeCard, remove},
                        {"deleted, Comment", removeFile, comment},
                        {"card removed, Comment", removeCard, comment}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before may have removed the whole card, so its folder is made anew each time.
    fs::create_directories(env.card());
    Touch(Logs() / "a.log");
    Touch(env.device.root() / "Orvalis" / "Logs" / "d.log");
    auto dialog = Open();
    ASSERT_EQ(Rows(dialog->list()), (QStringList{"a.log", "d.log"}));
    c.takeAway(*this);
    env.boxes.boxes.clear();
    // Delete puts its question before it finds the file missing, so this Yes lets it get that far.
    // That is also why the check below looks at the last box and not at the only one.
    env.boxes.boxAnswers = {ui::kBoxYes};
    c.act(*dialog);
    ASSERT_FALSE(env.boxes.boxes.empty());
    EXPECT_EQ(env.boxes.boxes.back().text, "The file appears to be no longer available.");
    // The list is filled again after the failure: the stale a.log goes, while d.log stays because
    // it lies on the device and survives even the loss of the card.
    EXPECT_EQ(Rows(dialog->list()), QStringList{"d.log"});
    EXPECT_TRUE(fs::exists(env.device.root() / "Orvalis" / "Logs" / "d.log"));
  }
}

TEST_F(FileManagement, RenameRefusalsStayInRenameModeWithTheEditFocused) {
  Touch(Logs() / "a.log");
  Touch(Logs() / "b.log");
  ModalScript script;
  // Runs inside exec, because visibility, focus and the input panel can only be checked on a
  // dialog that is really shown.
  script.steps.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<CFileManagementDlg&>(d);
    dialog.renameButton()->click();
    EXPECT_TRUE(dialog.renaming());
    EXPECT_TRUE(dialog.list()->isHidden());
    EXPECT_TRUE(dialog.deleteButton()->isHidden());
    EXPECT_TRUE(dialog.newName()->isVisible());
    EXPECT_TRUE(dialog.statusBar()->isVisible());
    EXPECT_EQ(dialog.newName()->text(), "a.log");
    // The cursor waits behind the last of the five characters of "a.log".
    EXPECT_EQ(dialog.newName()->cursorPosition(), 5);
    EXPECT_TRUE(IsInputPanelShown());
    struct Refusal {
      const char* name;
      const char* box;
    };
    // A null box means that only the start of the general failure text is compared. The names
    // cover both kinds of slash, the parent folder alone, two dots inside an otherwise plain name,
    // and no name at all.
    const Refusal refusals[] = {
        {"b.log", "Error:\nThe filename already exists.\nPlease choose another."},
        {"..\\up.log", nullptr},
        {"sub/x.log", nullptr},
        {"..", nullptr},
        {"a..b.log", nullptr},
        {"", nullptr},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.name);
      // Cleared for each name, so that a size of 1 means this attempt brought exactly one box.
      env.boxes.boxes.clear();
      dialog.newName()->setText(QString::fromLatin1(r.name));
      dialog.renameOkButton()->click();
      ASSERT_EQ(env.boxes.boxes.size(), 1u);
      if (r.box != nullptr) {
        EXPECT_EQ(env.boxes.boxes[0].text, r.box);
      } else {
        EXPECT_TRUE(env.boxes.boxes[0].text.startsWith("Error:\nUnable to rename the file."));
      }
      // A refusal must leave everything ready for another try: the same mode, the edit focused and
      // the input panel still up.
      EXPECT_TRUE(dialog.renaming());
      EXPECT_TRUE(dialog.newName()->isVisible());
      EXPECT_EQ(dialog.focusWidget(), dialog.newName());
      EXPECT_TRUE(IsInputPanelShown());
    }
    dialog.renameCancelButton()->click();
    EXPECT_FALSE(dialog.renaming());
    EXPECT_TRUE(dialog.list()->isVisible());
    EXPECT_TRUE(dialog.newName()->isHidden());
    EXPECT_FALSE(IsInputPanelShown());
    // Ends the dialog's loop; without it the exec below would not return.
    dialog.okButton()->click();
  });
  CFileManagementDlg dialog(env.app->mainWindow(), *env.app);
  // Must exist before exec, since the calls it records are made as the dialog becomes active.
  FullScreenCallRecorder record;
  dialog.exec();
  EXPECT_EQ(script.unexpected, 0);
  EXPECT_EQ(script.opened, 1);
  EXPECT_TRUE(fs::exists(Logs() / "a.log"));
  EXPECT_TRUE(fs::exists(Logs() / "b.log"));
  for (const char* n : {"up.log", "x.log", "a..b.log"}) EXPECT_FALSE(fs::exists(Logs() / n)) << n;
  // The three full-screen calls when it became active.
  ASSERT_GE(record.calls().size(), 3u);
  EXPECT_EQ(record.calls()[0].window, &dialog);
  EXPECT_EQ(record.calls()[0].flags, kFullScreenHideStartIcon);
  EXPECT_EQ(record.calls()[1].flags, kFullScreenHideSipButton);
  EXPECT_EQ(record.calls()[2].flags, kFullScreenHideTaskBar);
}

TEST_F(FileManagement, ARenamedDatalogCarriesItsNewNameAndKeepsItsComment) {
  const std::vector<uint8_t> original = SmallDatalog("a.log", "Track Name: T\r\nwarm run");
  WriteFileBytes(Logs() / "a.log", original);
  // A name that a case-blind prefix match would take for the new one, listed before it.
  Touch(Logs() / "B.log.bak");
  auto dialog = Open();
  ASSERT_EQ(Rows(dialog->list()), (QStringList{"B.log.bak", "a.log"}));
  dialog->list()->setCurrentRow(1);
  // Uses the same methods step by step without a running dialog, so no script is needed here.
  dialog->StartRename();
  dialog->newName()->setText("b.log");
  dialog->RenameOk();
  EXPECT_TRUE(env.BoxTexts().empty());
  EXPECT_FALSE(dialog->renaming());
  EXPECT_FALSE(fs::exists(Logs() / "a.log"));
  EXPECT_EQ(Rows(dialog->list()), (QStringList{"B.log.bak", "b.log"}));
  // The selection must follow the exact new name to row 1; a loose match on the start of the name
  // would stop at B.log.bak in row 0.
  EXPECT_EQ(dialog->list()->currentItem()->text(), "b.log");

  // The old file up to its rows but for the two text offsets, then the new name and the old comment.
  std::vector<uint8_t> expected = original;
  // The new texts are appended at the end, so the name's offset becomes the old file size. The old
  // texts stay where they were, which keeps the header and the rows in place and the data offset
  // valid.
  SetWord(expected, 0, uint32_t(original.size()));
  // The comment follows the new name: 4 bytes for the length word and 5 for "b.log".
  SetWord(expected, 4, uint32_t(original.size() + 4 + 5));
  PutText(expected, "b.log");
  PutText(expected, "Track Name: T\r\nwarm run");
  EXPECT_EQ(ReadFileBytes(Logs() / "b.log"), expected);
}

TEST_F(FileManagement, CommentOpensTheCommentDialogOnTheSelectedDatalog) {
  Touch(Logs() / "a.log");
  Touch(env.device.root() / "Orvalis" / "Logs" / "z.log");
  // The comment dialog's way in is the application object's; here it is watched through a subclass.
  class Watching : public COrvalisCeApp {
   public:
    std::vector<std::u16string> paths;
    int RunDatalogCommentDialog(const std::u16string& path) override {
      paths.push_back(path);
      return QDialog::Accepted;
    }
  };
  Watching app;
  // The dialog lists by the card of the application object it is given, not by its parent
  // window's. Row 1 is z.log only when this second object knows the card as well, with a.log in
  // row 0.
  app.storageCard.Choose(env.app->storageCard.Root());
  CFileManagementDlg dialog(env.app->mainWindow(), app);
  dialog.list()->setCurrentRow(1);
  dialog.Comment();
  ASSERT_EQ(app.paths.size(), 1u);
  EXPECT_EQ(app.paths[0], u"\\Orvalis\\Logs\\z.log");
  EXPECT_TRUE(env.BoxTexts().empty());

  // The program's own way in: the comment dialog in its file mode, over File Management, showing the
  // datalog's stored comment.
  WriteFileBytes(Logs() / "a.log", SmallDatalog("a.log", "first run"));
  // Taken before the dialog opens; the comment is cancelled below, so the file must come out byte
  // for byte the same.
  const auto before = ReadFileBytes(Logs() / "a.log");
  // Starts at -1 so that the check for 0 also fails when the outer step never runs.
  int innerUnexpected = -1;
  ModalScript outer;
  outer.steps.push_back([&](QDialog& d) {
    auto& files = dynamic_cast<CFileManagementDlg&>(d);
    // The comment dialog opens inside this step: its own script answers it.
    ModalScript inner;
    // Has to be queued before the Comment button is clicked: the click does not return until the
    // comment dialog has closed.
    inner.steps.push_back([](QDialog& c) {
      auto* comment = dynamic_cast<CCommentDlg*>(&c);
      ASSERT_NE(comment, nullptr);
      EXPECT_EQ(comment->title(), "Edit Comment");
      EXPECT_EQ(comment->edit()->toPlainText(), "first run");
      EXPECT_NE(dynamic_cast<CFileManagementDlg*>(comment->parentWidget()), nullptr);
      comment->cancelButton()->click();
    });
    files.list()->setCurrentRow(0);
    files.commentButton()->click();
    // Adds 100 unless exactly one dialog opened, so 0 means one comment dialog and nothing
    // unexpected. The value is carried out because the inner script ends with this step.
    innerUnexpected = inner.unexpected + (inner.opened == 1 ? 0 : 100);
    files.okButton()->click();
  });
  env.app->RunFileManagementDialog();
  EXPECT_EQ(ReadFileBytes(Logs() / "a.log"), before);
  EXPECT_EQ(innerUnexpected, 0);
  EXPECT_EQ(outer.unexpected, 0);
  EXPECT_EQ(outer.opened, 1);
}

TEST_F(FileManagement, ScreenshotsAtBothScales) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    // A separate application for each screen size, since the fixture's own was set up without one
    // of these sizes being chosen.
    AppWithCard other(screen);
    Touch(other.card() / "Orvalis" / "Logs" / "run1.log");
    Touch(other.card() / "Orvalis" / "Logs" / "run2.log");
    CFileManagementDlg dialog(other.app->mainWindow(), *other.app);
    const QImage shot = Grab(dialog);
    SaveArtefact(shot, std::string("file_management_") + screen + ".png");
    EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
    // The same distance from the far corner as the pixel at 2, 2 is from the near one, so both
    // ends of the frame are checked.
    EXPECT_EQ(shot.pixel(shot.width() - 3, shot.height() - 3), qRgb(81, 81, 255));
    // The title is drawn in black in the band above the combo box.
    EXPECT_TRUE(HasColour(shot, QRect(0, 0, shot.width(), dialog.categoryCombo()->y()), qRgb(0, 0, 0), 40));
    dialog.StartRename();
    const QImage rename = Grab(dialog);
    SaveArtefact(rename, std::string("file_management_rename_") + screen + ".png");
    // Read after StartRename, with the edit in use. The band searched for the black text is the 30
    // units directly above it, multiplied by the screen scale so that it covers the same part of
    // the dialog on both screens.
    const QRect edit = dialog.newName()->geometry();
    EXPECT_TRUE(HasColour(rename, QRect(0, edit.y() - 30 * other.app->screenScale, rename.width(), 30 * other.app->screenScale),
                          qRgb(0, 0, 0), 40));
    dialog.RenameCancel();
  }
}

}  // namespace

}  // namespace file_management_test
