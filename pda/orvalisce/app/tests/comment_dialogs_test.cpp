// The comment dialog in its settings mode and on datalogs (by path and open), and the rename
// dialog: what each shows, what OK and Cancel leave in the registry and in the file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "app/comment_dialogs.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/datalog_reader.h"
#include "engine/helpers.h"
#include "platform/registry.h"

namespace comment_dialogs_test {

namespace {

namespace fs = std::filesystem;

// The registry is compared as a whole file, so a test can show that no setting at all changed, not
// only the ones it thought to query.
std::vector<uint8_t> RegistryBytes(const TestDevice& device) { return ReadFileBytes(device.root() / "registry.txt"); }

// The answer is empty when the value is absent, so tests ASSERT that it exists before they
// dereference it.
std::optional<platform::RegValue> Setting(const char16_t* name) {
  return platform::Registry::Device().Query(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey, name);
}

// The device's spelling of the file that LogOnCard::log() names on the host. The two must be
// changed together, since tests write by one and open by the other.
const char16_t kLogPath[] = u"\\Storage Card\\Orvalis\\Logs\\run.log";

struct LogOnCard : AppWithCard {
  explicit LogOnCard(const char* screen = nullptr) : AppWithCard(screen) {}
  fs::path log() const { return card() / "Orvalis" / "Logs" / "run.log"; }
};

// A null file makes the lookup go by path, and a null comment pointer says that part is not
// wanted. The return value is dropped, so a failed read shows up only as an unexpected text.
std::u16string StoredName(const std::u16string& path) {
  std::u16string name;
  ReadStoredNameAndComment(nullptr, path, &name, nullptr);
  return name;
}
std::u16string StoredComment(const std::u16string& path) {
  std::u16string comment;
  ReadStoredNameAndComment(nullptr, path, nullptr, &comment);
  return comment;
}

TEST(CommentDialog, SettingsModeShowsTheDefaultAndStoresTheChosenMethod) {
  LogOnCard env;
  env.app->comment = u"lot 7";
  // Starts from a method other than the one chosen below, so both the combo's first index and the
  // stored value tell something.
  env.app->commentRecordMethod = 0;
  ModalScript script;
  // Queued before the command is sent: the dialog is modal, so OnMenuCommand comes back only after
  // this step has clicked OK.
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    EXPECT_EQ(dialog.title(), "Set Comment ...");
    EXPECT_TRUE(dialog.methodCombo()->isVisible());
    EXPECT_EQ(dialog.methodCombo()->count(), 3);
    EXPECT_EQ(dialog.methodCombo()->itemText(2), "Do not record comment");
    EXPECT_EQ(dialog.methodCombo()->currentIndex(), 0);
    EXPECT_EQ(dialog.edit()->toPlainText(), "lot 7");
    EXPECT_TRUE(IsInputPanelShown());
    // The edit works with bare line feeds. The expectations below show OK turning each into a
    // carriage return and line feed, both in the app's copy and in the registry.
    dialog.edit()->setPlainText("lot 8\nsecond line");
    dialog.methodCombo()->setCurrentIndex(2);
    dialog.okButton()->click();
  });
  env.app->OnMenuCommand(menucmd::kSetComment);
  // Without this count, a dialog that never opened would leave the step's expectations unchecked.
  EXPECT_EQ(script.opened, 1);
  EXPECT_FALSE(IsInputPanelShown());
  EXPECT_EQ(env.app->commentRecordMethod, 2);
  EXPECT_EQ(env.app->comment, u"lot 8\r\nsecond line");
  ASSERT_TRUE(Setting(u"CommentRecordMethod"));
  EXPECT_EQ(Setting(u"CommentRecordMethod")->dword, 2u);
  ASSERT_TRUE(Setting(u"Comment"));
  EXPECT_EQ(Setting(u"Comment")->text, u"lot 8\r\nsecond line");
}

TEST(CommentDialog, BeforeLoggingItAsksWithItsOwnTitleAndCancelRefuses) {
  LogOnCard env;
  env.app->comment = u"kept";
  // Taken after the app has started, so that whatever start-up stores is not mistaken for a change
  // made by the dialog.
  const auto before = RegistryBytes(env.device);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    EXPECT_EQ(dialog.title(), "Enter Comment");
    dialog.edit()->setPlainText("typed");
    // Both fields are altered, so Cancel has a comment and a method to throw away.
    dialog.methodCombo()->setCurrentIndex(1);
    dialog.cancelButton()->click();
  });
  EXPECT_EQ(env.app->RunCommentDialog(1), QDialog::Rejected);
  EXPECT_EQ(env.app->comment, u"kept");
  EXPECT_EQ(RegistryBytes(env.device), before);
  // The first step is used up by now, so this one answers the second run. Accepted and Rejected
  // are what the caller goes by to proceed or refuse.
  script.steps.push_back([](QDialog& d) { dynamic_cast<CCommentDlg&>(d).okButton()->click(); });
  EXPECT_EQ(env.app->RunCommentDialog(1), QDialog::Accepted);
}

TEST(CommentDialog, SettingADatalogsCommentKeepsItsStoredName) {
  LogOnCard env;
  TestLog log;
  // E9 is the Latin-1 byte for an accented e. The hex escape ends by itself at the n, which is no
  // hex digit; a following letter from a to f would be swallowed by it.
  log.name = "Stored \xE9name.log";
  WriteTestLog(env.log(), log);
  // Read before the edit, so the name can be checked against its own earlier reading as well as
  // against the literal.
  const std::u16string nameBefore = StoredName(kLogPath);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    EXPECT_EQ(dialog.title(), "Edit Comment");
    EXPECT_FALSE(dialog.methodCombo()->isVisible());
    EXPECT_EQ(dialog.edit()->toPlainText(), "first comment");
    // 28 characters replace the 13 of "first comment", so a rewrite that kept the old length would
    // cut the text short and fail the check below.
    dialog.edit()->setPlainText("a longer comment than before");
    dialog.okButton()->click();
  });
  EXPECT_EQ(env.app->RunDatalogCommentDialog(kLogPath), QDialog::Accepted);
  EXPECT_EQ(StoredComment(kLogPath), u"a longer comment than before");
  EXPECT_EQ(StoredName(kLogPath), nameBefore);
  EXPECT_EQ(nameBefore, u"Stored \u00E9name.log");
  // The rows are where they were.
  CWceDatalogFile file;
  COV3DataLogHeader header;
  // Zero means success for the reader's calls, and the header is read only after the file has been
  // opened.
  ASSERT_EQ(file.OpenFile(kLogPath, 0), 0u);
  ASSERT_EQ(file.ReadHeader(&header), 0u);
  EXPECT_EQ(header.rowCount, log.rows);
}

TEST(CommentDialog, CancelLeavesTheDatalogAndTheRegistryAsTheyWere) {
  LogOnCard env;
  WriteTestLog(env.log(), TestLog{});
  // Both snapshots come before the dialog opens, since typing alone, without OK, must reach
  // neither the file nor the registry.
  const auto fileBefore = ReadFileBytes(env.log());
  const auto registryBefore = RegistryBytes(env.device);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    dialog.edit()->setPlainText("never written");
    dialog.cancelButton()->click();
  });
  EXPECT_EQ(env.app->RunDatalogCommentDialog(kLogPath), QDialog::Rejected);
  EXPECT_EQ(ReadFileBytes(env.log()), fileBefore);
  EXPECT_EQ(RegistryBytes(env.device), registryBefore);
}

TEST(CommentDialog, AnUnreadableDatalogGivesAnEmptyEditAndAFailedRewriteKeepsTheDialogOpen) {
  LogOnCard env;
  TestLog log;
  log.claimedColumns = 1000;  // runs past the end of the file: the header does not validate
  WriteTestLog(env.log(), log);
  const auto before = ReadFileBytes(env.log());
  ModalScript script;
  bool stayedOpen = false;
  // Captures by reference because the result has to be taken while the dialog is still up and
  // looked at after it has gone.
  script.steps.push_back([&](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    EXPECT_EQ(dialog.edit()->toPlainText(), "");
    dialog.edit()->setPlainText("typed");
    dialog.okButton()->click();
    // A click runs its handler before it returns, so visibility here tells at once whether OK
    // closed the dialog. The typed text must survive too, or the user would lose it to a failed
    // write.
    stayedOpen = dialog.isVisible() && dialog.edit()->toPlainText() == "typed";
    dialog.cancelButton()->click();
  });
  EXPECT_EQ(env.app->RunDatalogCommentDialog(kLogPath), QDialog::Rejected);
  EXPECT_TRUE(stayedOpen);
  // Exactly one box: the failed rewrite reports itself, while opening the dialog on the unreadable
  // log said nothing. The ASSERT also guards the index on the next line.
  ASSERT_EQ(env.BoxTexts().size(), 1u);
  EXPECT_FALSE(env.BoxTexts()[0].isEmpty());
  EXPECT_EQ(ReadFileBytes(env.log()), before);

  // A missing file: empty too.
  script.steps.push_back([](QDialog& d) {
    EXPECT_EQ(dynamic_cast<CCommentDlg&>(d).edit()->toPlainText(), "");
    d.reject();
  });
  EXPECT_EQ(env.app->RunDatalogCommentDialog(u"\\Storage Card\\Orvalis\\Logs\\none.log"), QDialog::Rejected);
}

TEST(CommentDialog, OnAnOpenDatalogItRewritesThroughItAndLeavesItOpen) {
  LogOnCard env;
  WriteTestLog(env.log(), TestLog{});
  CWceDatalogFile file;
  COV3DataLogHeader header;
  ASSERT_EQ(file.OpenFile(kLogPath, 1), 0u);
  ASSERT_EQ(file.ReadHeader(&header), 0u);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& dialog = dynamic_cast<CCommentDlg&>(d);
    EXPECT_EQ(dialog.edit()->toPlainText(), "first comment");
    dialog.edit()->setPlainText("through the open file");
    dialog.okButton()->click();
  });
  // Built on the open file instead of going through the app, which takes a path. The file must
  // outlive the dialog.
  CCommentDlg dialog(&file, env.app->mainWindow());
  EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
  std::u16string comment;
  // With an open file given, the path can stay empty. Reading through the same object shows that
  // it is still usable after the rewrite.
  EXPECT_TRUE(ReadStoredNameAndComment(&file, {}, nullptr, &comment));
  EXPECT_EQ(comment, u"through the open file");
  float values[10];
  uint32_t time = 0;
  EXPECT_EQ(file.ReadIndexedDataRows(2, values, &time, 1), 0u);
  EXPECT_EQ(time, 1500u);
}

TEST(RenameDialog, AnswersTheNewNameOrCancelAndRenamesNothing) {
  LogOnCard env;
  // The empty name is the edge case: the edit then starts empty and is not filled from the name in
  // the path.
  for (const char* stored : {"run.log", ""}) {
    TestLog log;
    log.name = stored;
    WriteTestLog(env.log(), log);
    const auto before = ReadFileBytes(env.log());
    CWceDatalogFile file;
    COV3DataLogHeader header;
    ASSERT_EQ(file.OpenFile(kLogPath, 1), 0u);
    ASSERT_EQ(file.ReadHeader(&header), 0u);
    ModalScript script;
    // Two steps for two dialogs, used in order: this one accepts the dialog built directly, the
    // next cancels the one that RunRenameFileDialog opens.
    script.steps.push_back([&](QDialog& d) {
      auto& dialog = dynamic_cast<CRenameFileDlg&>(d);
      EXPECT_EQ(dialog.title(), "Rename File");
      EXPECT_EQ(dialog.edit()->text(), QString::fromLatin1(stored));
      dialog.edit()->setText("other.log");
      dialog.okButton()->click();
    });
    script.steps.push_back([](QDialog& d) { dynamic_cast<CRenameFileDlg&>(d).cancelButton()->click(); });
    {
      CRenameFileDlg dialog(&file, env.app->mainWindow());
      EXPECT_EQ(dialog.DoModal(), QDialog::Accepted);
      EXPECT_EQ(dialog.GetNewName(), u"other.log");
    }
    std::u16string name;
    // Cancel is reported as false, which tells the caller to leave the file's name alone.
    EXPECT_FALSE(RunRenameFileDialog(env.app->mainWindow(), &file, name));
    // Closed before the host reads the bytes and before the next pass writes the same file again.
    file.CloseFile();
    EXPECT_EQ(ReadFileBytes(env.log()), before);
    // The dialog only answers a name. Even the accepted run must not have created or moved a file;
    // that is left to the caller.
    EXPECT_FALSE(fs::exists(env.log().parent_path() / "other.log"));
  }
}

bool CaretAtEnd(const QPlainTextEdit* edit) { return edit->textCursor().atEnd(); }
// A line edit has no text cursor object, so its position is compared with the text's length. The
// overload lets the template below use one call for both kinds of edit.
bool CaretAtEnd(const QLineEdit* edit) { return edit->cursorPosition() == edit->text().size(); }

// What either dialog does when it opens and when Escape ends it: the keyboard offered, the edit
// focused with the caret after its text, the empty status bar along the bottom edge, the dialog
// known as the open one of its kind, the input panel hidden at the end.
template <typename Dialog>
void ExpectTypingOnOpenAndNoPanelAfterEscape(Dialog& dialog) {
  ModalScript script;
  script.steps.push_back([&](QDialog& d) {
    ASSERT_EQ(&d, &dialog);
    EXPECT_EQ(Dialog::Current(), &dialog);
    EXPECT_TRUE(IsInputPanelShown());
    EXPECT_EQ(IsKeyboardInputMethod(), 1);
    EXPECT_EQ(dialog.focusWidget(), dialog.edit());
    EXPECT_TRUE(CaretAtEnd(dialog.edit()));
    // The word template is needed because the dialog's type depends on the parameter; without it
    // the angle bracket would be parsed as less-than.
    const QLabel* bar = dialog.template findChild<QLabel*>(QStringLiteral("statusBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->text().isEmpty());
    // QRect::bottom() is the last row inside the rectangle, so a bar flush with the edge ends at
    // height - 1: 319 in a dialog 320 high.
    EXPECT_EQ(bar->geometry().bottom(), dialog.height() - 1);
    EXPECT_EQ(bar->width(), dialog.width());
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.DoModal(), QDialog::Rejected);
  EXPECT_EQ(script.opened, 1);
  EXPECT_FALSE(IsInputPanelShown());
}

TEST(CommentDialogs, BothOfferTheKeyboardWithTheCaretAfterTheirTextAndKnowTheOpenOne) {
  LogOnCard env;
  TestLog log;
  log.name = "run.log";
  WriteTestLog(env.log(), log);
  CWceDatalogFile file;
  COV3DataLogHeader header;
  ASSERT_EQ(file.OpenFile(kLogPath, 1), 0u);
  ASSERT_EQ(file.ReadHeader(&header), 0u);
  env.app->comment = u"lot 7\r\nsecond line";
  EXPECT_EQ(CCommentDlg::Current(), nullptr);
  EXPECT_EQ(CRenameFileDlg::Current(), nullptr);
  {
    CCommentDlg comment(env.app.get(), env.app->mainWindow(), 0);
    // The constructor has already filled the edit, before anything is shown, and the stored
    // carriage return and line feed appear as one line break.
    EXPECT_EQ(comment.edit()->toPlainText(), "lot 7\nsecond line");
    EXPECT_EQ(CRenameFileDlg::Current(), nullptr);
    ExpectTypingOnOpenAndNoPanelAfterEscape(comment);
    {
      CRenameFileDlg rename(&file, env.app->mainWindow());
      EXPECT_EQ(rename.edit()->text(), "run.log");
      ExpectTypingOnOpenAndNoPanelAfterEscape(rename);
      // The comment dialog was ended by Escape above, yet it is still the current one: Current()
      // follows the object's lifetime, not whether the dialog is showing.
      EXPECT_EQ(CCommentDlg::Current(), &comment) << "each kind has its own";
    }
    EXPECT_EQ(CRenameFileDlg::Current(), nullptr);
    EXPECT_EQ(CCommentDlg::Current(), &comment) << "the other kind's going leaves it";
  }
  EXPECT_EQ(CCommentDlg::Current(), nullptr);
}

TEST(CommentDialogs, ScreenshotsAtBothScales) {
  for (const char* screen : {"240x320", "480x640"}) {
    LogOnCard env(screen);
    WriteTestLog(env.log(), TestLog{});
    // Wrapped in a std::string because comparing two char pointers with == would compare
    // addresses, not text.
    const std::string scale = std::string(screen) == "240x320" ? "1" : "2";
    CWceDatalogFile file;
    COV3DataLogHeader header;
    ASSERT_EQ(file.OpenFile(kLogPath, 1), 0u);
    ASSERT_EQ(file.ReadHeader(&header), 0u);
    {
      CCommentDlg dialog(env.app.get(), env.app->mainWindow(), 0);
      // Shown without a modal loop, so the test goes on and can grab the picture itself.
      dialog.show();
      const QImage shot = Grab(dialog);
      SaveArtefact(shot, "comment_settings_scale" + scale + ".png");
      EXPECT_TRUE(HasColour(shot, QRect(0, 0, 4, 4), qRgb(81, 81, 255)));
      dialog.reject();
    }
    {
      CRenameFileDlg dialog(&file, env.app->mainWindow());
      dialog.show();
      const QImage shot = Grab(dialog);
      SaveArtefact(shot, "rename_scale" + scale + ".png");
      EXPECT_TRUE(HasColour(shot, QRect(0, 0, 4, 4), qRgb(81, 81, 255)));
      // The edit on the edit colour.
      EXPECT_TRUE(HasColour(shot, dialog.edit()->geometry().adjusted(4, 4, -4, -4), qRgb(192, 192, 192)));
      dialog.reject();
    }
  }
}

}  // namespace

}  // namespace comment_dialogs_test
