// The editor frame with the stand-in editor of each library: the running instance, Abort and the
// busy state, the Window and Help menus, the file dialogs and the shared folder.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <vector>

#include "editors/editor_frame.h"
#include "editors/remembered_folder.h"
#include "editors/stand_in_editor.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace frame_test {

namespace {

using namespace editor_frame;

// Stands in for the utility's window: records the requests posted to it.
class UtilityRecorder : public QWidget {
 public:
  // The title is set before the window shows, because the editor's Window menu looks the utility
  // up by its title.
  explicit UtilityRecorder(const QString& title) {
    setWindowTitle(title);
    show();
  }
  // Kept in order of arrival; tests that run several cases clear it between them.
  std::vector<int> requests;

 protected:
  // The three request types are consumed here. Other events go on to QWidget, which still has to
  // handle showing, minimising and restoring.
  bool event(QEvent* e) override {
    for (int message : {kWmShowSystemEditor, kWmShowUserEditor, kWmShowTestEditor})
      if (e->type() == RequestEventType(message)) {
        requests.push_back(message);
        return true;
      }
    return QWidget::event(e);
  }
};

// Answers file dialogs with `fileAnswer` after running `during` while the "dialog" shows.
class FileDialogHook : public ui::ScriptedAnswerer {
 public:
  // May be left empty, in which case the dialog is answered straight away.
  std::function<void()> during;
  // Runs `during` before the scripted answer is taken, so whatever it does happens while the
  // editor is still inside its file dialog call.
  std::optional<QString> AnswerFileDialog(const ui::FileDialogRequest& request) override {
    if (during) during();
    return ui::ScriptedAnswerer::AnswerFileDialog(request);
  }
};

class EditorFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    folderPointer = &folder;
  }
  void TearDown() override {
    for (auto& library : libraries)
      if (CEditorFrameDlg* editor = library->running()) editor->EndEditor();
    RunEventsFor(20);
  }

  // The factory keeps a reference to `traits`, so the traits must outlive the library. The tests
  // pass the frame's own constants, which do.
  EditorLibrary& Library(const EditorFrameTraits& traits) {
    return Library([&traits](RememberedFolder** dir, int tcMode) { return MakeStandInEditor(traits, dir, tcMode); });
  }
  // Libraries are held by pointer, so a reference returned earlier stays valid when a later call
  // makes the vector grow.
  EditorLibrary& Library(EditorLibrary::Factory factory) {
    libraries.push_back(std::make_unique<EditorLibrary>(std::move(factory)));
    libraries.back()->SetClosedHandler(&Notified, this);
    return *libraries.back();
  }
  // A static function because the handler is a plain function with a context pointer; the fixture
  // comes back through `context`. Zero counts as declined, anything else as closed.
  static void Notified(void* context, int hasClosed) {
    auto* test = static_cast<EditorFrameTest*>(context);
    ++(hasClosed != 0 ? test->closed : test->declined);
  }

  RememberedFolder folder{"EditorFrameTestFolder"};
  RememberedFolder* folderPointer = nullptr;
  std::vector<std::unique_ptr<EditorLibrary>> libraries;
  int closed = 0;    // notifications that an editor has closed
  int declined = 0;  // notifications that a close asked for left the editor open
};

TEST_F(EditorFrameTest, ASecondOpenReturnsOneAndLeavesTheRunningEditorAsItWas) {
  EditorLibrary& library = Library(kSpecvisTraits);
  EXPECT_EQ(library.Open(&folderPointer, 1), 1);
  CEditorFrameDlg* editor = library.running();
  ASSERT_NE(editor, nullptr);
  // Marks the new document as changed, so the label reads "(new) *". A second Open that reset or
  // rebuilt the document would alter that text.
  editor->action(32900)->trigger();  // the document changes
  const QString shown = editor->findChild<QWidget*>("document")->property("text").toString();
  // Asks for the other mode on purpose: tcMode must stay 1, since this call may not touch the
  // running editor.
  EXPECT_EQ(library.Open(&folderPointer, 0), 1);
  EXPECT_EQ(library.running(), editor);
  EXPECT_EQ(editor->tcMode(), 1);
  EXPECT_EQ(editor->findChild<QWidget*>("document")->property("text").toString(), shown);
  EXPECT_TRUE(editor->isVisible());
}

TEST_F(EditorFrameTest, AbortWithNoEditorAnswersOne) {
  // The answer is 1 although nothing was there to close, and no notification follows.
  EXPECT_EQ(Library(kLinevisTraits).Abort(), 1);
  EXPECT_EQ(closed, 0);
}

TEST_F(EditorFrameTest, AbortDuringAFileDialogAnswersZeroAndTheEditorStays) {
  for (const EditorFrameTraits* traits : {&kSpecvisTraits, &kLinevisTraits, &kCrewvisTraits}) {
    SCOPED_TRACE(traits->libraryName);
    EditorLibrary& library = Library(*traits);
    library.Open(&folderPointer, 0);
    CEditorFrameDlg* editor = library.running();
    FileDialogHook answerer;
    // Abort answers 0 or 1 in these tests, so a -1 left at the end would show that the dialog hook
    // never ran.
    int aborted = -1;
    answerer.during = [&] {
      aborted = library.Abort();
      RunEventsFor(30);  // nothing queued may close it meanwhile
    };
    answerer.fileAnswers.push_back(std::nullopt);
    // Open has its own id in the test editor, 32772; the other two editors use 32773.
    const int openId = traits == &kSpecvisTraits ? 32772 : 32773;
    // Does not return until the dialog has been answered, so `aborted` is already set on the next
    // line.
    editor->action(openId)->trigger();
    EXPECT_EQ(aborted, 0);
    // A second wait, now that the dialog is over, catches a close that was put off instead of
    // refused.
    RunEventsFor(30);
    EXPECT_EQ(library.running(), editor);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(answerer.boxes.empty());
  }
}

TEST_F(EditorFrameTest, AbortDuringASubDialogCancelsItThenTheClosePromptRunsAndTheUtilityIsTold) {
  EditorLibrary& library = Library(kSpecvisTraits);
  library.Open(&folderPointer, 1);
  CEditorFrameDlg* editor = library.running();
  editor->action(32900)->trigger();  // unsaved changes, so Close asks
  ui::ScriptedAnswerer answerer;
  // No at the save prompt lets the close go ahead without writing a file.
  answerer.boxAnswers.push_back(ui::kBoxNo);
  int aborted = -1;
  bool subDialogWasOpen = false;
  // Must be armed before the command is triggered: the trigger blocks in the sub-dialog, and the
  // timer fires from the event loop running there.
  QTimer::singleShot(30, [&] {
    subDialogWasOpen = editor->openSubDialog() != nullptr && editor->openSubDialog()->isVisible();
    aborted = library.Abort();
  });
  editor->action(32776)->trigger();  // the sub-dialog runs until Abort cancels it
  EXPECT_TRUE(subDialogWasOpen);
  EXPECT_EQ(aborted, 1);
  // Abort has returned 1 before the editor is gone, so the close itself has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return closed == 1; }));
  // An assertion that stops the test, since the next line reads the first box.
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(library.running(), nullptr);
}

TEST_F(EditorFrameTest, ACloseThatArrivesWhileTheEditorIsBusyWaitsUntilItIsDone) {
  EditorLibrary& library = Library(kCrewvisTraits);
  library.Open(&folderPointer, 0);
  CEditorFrameDlg* editor = library.running();
  FileDialogHook answerer;
  bool stillOpenInDialog = false;
  answerer.during = [&] {
    // The utility's close request races the editor into its file dialog.
    editor->RequestClose();
    RunEventsFor(50);
    // Judged inside the dialog, because the pending close may go through as soon as the dialog
    // ends.
    stillOpenInDialog = library.running() == editor && closed == 0;
  };
  answerer.fileAnswers.push_back(std::nullopt);
  editor->action(32773)->trigger();
  EXPECT_TRUE(stillOpenInDialog);
  ASSERT_TRUE(WaitUntil([&] { return closed == 1; }));
  EXPECT_EQ(library.running(), nullptr);
}

TEST_F(EditorFrameTest, AClosedEditorIsReplacedByAFreshOneOnTheNextOpen) {
  EditorLibrary& library = Library(kCrewvisTraits);
  library.Open(&folderPointer, 0);
  library.running()->action(32771)->trigger();  // Close Editor, nothing to save
  ASSERT_TRUE(WaitUntil([&] { return closed == 1; }));
  EXPECT_EQ(library.running(), nullptr);
  library.Open(&folderPointer, 0);
  ASSERT_NE(library.running(), nullptr);
  EXPECT_TRUE(library.running()->isVisible());
}

TEST_F(EditorFrameTest, TheWindowMenuFindsOnlyTheUtilityOfItsEditionAndPostsTheRequests) {
  UtilityRecorder tc(UtilityWindowTitle(1));
  UtilityRecorder rtd(UtilityWindowTitle(0));
  EXPECT_EQ(UtilityWindowTitle(1), QStringLiteral("Orvalis TC Connection Utility"));
  EXPECT_EQ(UtilityWindowTitle(0), QStringLiteral("Orvalis Connection Utility"));
  // Each editor is expected to ask for the other two. The test editor, for example, posts the
  // system and user requests, and its own Tests item adds nothing.
  struct Case {
    const EditorFrameTraits* traits;
    std::vector<int> posted;  // Systems, Tests, Users in menu order; the editor's own item posts nothing
  } cases[] = {{&kSpecvisTraits, {kWmShowSystemEditor, kWmShowUserEditor}},
               {&kLinevisTraits, {kWmShowTestEditor, kWmShowUserEditor}},
               {&kCrewvisTraits, {kWmShowSystemEditor, kWmShowTestEditor}}};
  for (const Case& c : cases) {
    // Both utility windows are open in both modes, so a request sent to the wrong edition shows up
    // in `other`.
    for (int tcMode : {1, 0}) {
      SCOPED_TRACE(std::string(c.traits->libraryName) + " tcMode " + std::to_string(tcMode));
      tc.requests.clear();
      rtd.requests.clear();
      EditorLibrary& library = Library(*c.traits);
      library.Open(&folderPointer, tcMode);
      CEditorFrameDlg* editor = library.running();
      for (int id : {c.traits->systemsId, c.traits->testsId, c.traits->usersId}) editor->action(id)->trigger();
      UtilityRecorder& found = tcMode == 1 ? tc : rtd;
      UtilityRecorder& other = tcMode == 1 ? rtd : tc;
      // The requests are posted: wait until they are in, then a moment for any to the other utility.
      EXPECT_TRUE(WaitUntil([&] { return found.requests.size() >= c.posted.size(); }, 20000));
      RunEventsFor(20);
      // Both lists are sorted, so the order of arrival does not matter, but a missing or repeated
      // request still fails the comparison.
      std::vector<int> expected = c.posted;
      std::vector<int> got = found.requests;
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected);
      EXPECT_TRUE(other.requests.empty());
      // Closes this pass's editor before the next pass opens one from a new library.
      editor->EndEditor();
    }
  }
}

TEST_F(EditorFrameTest, TheWindowMenuIdsPostTheirOwnRequests) {
  UtilityRecorder utility(UtilityWindowTitle(0));
  EditorLibrary& library = Library(kSpecvisTraits);
  library.Open(&folderPointer, 0);
  CEditorFrameDlg* editor = library.running();
  // Ties each id to its own request, which the sorted comparison in the test before cannot do: two
  // swapped items would pass there and fail here.
  const struct {
    int id;
    std::vector<int> posted;
  } cases[] = {{32783, {kWmShowSystemEditor}}, {32784, {kWmShowUserEditor}}, {32785, {}}};
  for (const auto& c : cases) {
    utility.requests.clear();
    editor->action(c.id)->trigger();
    // A posted request is waited for; an item that posts none is given a moment to show that.
    if (c.posted.empty()) {
      RunEventsFor(20);
    } else {
      EXPECT_TRUE(WaitUntil([&] { return utility.requests.size() >= c.posted.size(); }, 20000)) << c.id;
    }
    EXPECT_EQ(utility.requests, c.posted) << c.id;
  }
}

TEST_F(EditorFrameTest, WithoutTheUtilityWindowTheWindowMenuDoesNothing) {
  // Only the window of edition 1 exists, while the editor is opened with tcMode 0, so the lookup
  // must come back empty instead of settling for the other edition.
  UtilityRecorder other(UtilityWindowTitle(1));
  EditorLibrary& library = Library(kLinevisTraits);
  library.Open(&folderPointer, 0);
  EXPECT_EQ(FindUtilityWindow(0), nullptr);
  for (int id : {32786, 32787, 32789}) library.running()->action(id)->trigger();
  RunEventsFor(20);
  EXPECT_TRUE(other.requests.empty());
}

TEST_F(EditorFrameTest, MainRestoresTheUtilityWindow) {
  UtilityRecorder utility(UtilityWindowTitle(1));
  utility.showMinimized();
  // The minimised state may arrive some time after the call. Without this wait the check for
  // restoring could pass before the window was ever minimised.
  ASSERT_TRUE(WaitUntil([&] { return utility.isMinimized(); }, 20000));
  EditorLibrary& library = Library(kCrewvisTraits);
  library.Open(&folderPointer, 1);
  library.running()->action(kCrewvisTraits.mainId)->trigger();
  EXPECT_TRUE(WaitUntil([&] { return !utility.isMinimized(); }, 20000));
  RunEventsFor(20);  // nor is anything posted to it
  EXPECT_TRUE(utility.requests.empty());
}

TEST_F(EditorFrameTest, BringToFrontRestoresTheMinimisedEditor) {
  EditorLibrary& library = Library(kLinevisTraits);
  EXPECT_EQ(library.BringToFront(), 1);  // nothing running
  library.Open(&folderPointer, 0);
  library.running()->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return library.running()->isMinimized(); }, 20000));
  // The answer is 1 with or without a running editor, so the window state is what shows that the
  // call worked.
  EXPECT_EQ(library.BringToFront(), 1);
  EXPECT_TRUE(WaitUntil([&] { return !library.running()->isMinimized(); }, 20000));
}

TEST_F(EditorFrameTest, AFileDialogsOkLeavesTheChosenFolderWithItsSeparatorInTheSharedFolder) {
  // The folder is cut just after the last separator, of either kind: "/a/b/x.tst" leaves "/a/b/".
  // A name without a separator, "x.tst", is stored whole.
  const struct {
    const char* chosen;
    const char* folder;
  } cases[] = {{"C:\\a\\b\\x.tst", "C:\\a\\b\\"}, {"/a/b/x.tst", "/a/b/"}, {"x.tst", "x.tst"}};
  EditorLibrary& library = Library(kSpecvisTraits);
  library.Open(&folderPointer, 0);
  CEditorFrameDlg* editor = library.running();
  for (const auto& c : cases) {
    // Reset on each pass, or the dialog would start in the folder left by the case before.
    folder.Set("/start/");
    ui::ScriptedAnswerer answerer;
    answerer.fileAnswers.push_back(QString::fromUtf8(c.chosen));
    const std::optional<QString> chosen = editor->RunFileDialog(false, "Select a test file:", "All Files (*.*)");
    ASSERT_EQ(answerer.fileDialogs.size(), 1u);
    EXPECT_EQ(answerer.fileDialogs[0].folder, QStringLiteral("/start/"));  // it starts in the shared folder
    EXPECT_EQ(chosen, QString::fromUtf8(c.chosen));
    EXPECT_EQ(folder.Get(), c.folder);
  }
  // Cancel leaves the folder alone.
  folder.Set("/start/");
  ui::ScriptedAnswerer answerer;
  answerer.fileAnswers.push_back(std::nullopt);
  // Cancel is tried with the first argument true, where the cases above pass false.
  EXPECT_FALSE(editor->RunFileDialog(true, "Name the test file:", "All Files (*.*)"));
  EXPECT_EQ(folder.Get(), "/start/");
}

TEST_F(EditorFrameTest, TheHelpMenuAsksForEachLibrarysContext) {
  const struct {
    const EditorFrameTraits* traits;
    int contents, editorHelp, context;
  } cases[] = {{&kSpecvisTraits, 32790, 32792, 1003}, {&kLinevisTraits, 32793, 32792, 1001},
               {&kCrewvisTraits, 32790, 32792, 1002}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.traits->libraryName);
    EditorLibrary& library = Library(*c.traits);
    library.Open(&folderPointer, 0);
    CEditorFrameDlg* editor = library.running();
    editor->action(c.contents)->trigger();
    editor->action(c.editorHelp)->trigger();
    // Ending the editor makes the last help request, kHelpQuit. The list is read straight
    // afterwards, before events run again, so the editor object has to outlive this call.
    editor->EndEditor();
    // In order: Contents asks for the finder, the editor's own help item for its context number,
    // such as 1003 for the test editor, and closing for quit.
    const std::vector<std::pair<int, int>> expected = {{kHelpFinder, 0}, {kHelpContext, c.context}, {kHelpQuit, 0}};
    EXPECT_EQ(editor->helpRequests(), expected);
  }
}

TEST_F(EditorFrameTest, TheWindowHasNoSizeOrMaximizeButAnIconAndTheFramesMenusLast) {
  EditorLibrary& library = Library(kSpecvisTraits);
  library.Open(&folderPointer, 0);
  CEditorFrameDlg* editor = library.running();
  EXPECT_FALSE(editor->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(editor->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(editor->minimumSize(), editor->maximumSize());
  EXPECT_FALSE(editor->windowIcon().isNull());
  const QList<QAction*> menus = editor->menuBar()->actions();
  // Guards the index below, which counts back from the end of the list.
  ASSERT_GE(menus.size(), 2);
  EXPECT_EQ(menus[menus.size() - 2]->text(), QStringLiteral("&Window"));
  EXPECT_EQ(menus.back()->text(), QStringLiteral("&Help"));
  EXPECT_EQ(menus.front()->text(), QStringLiteral("&File"));
  EXPECT_FALSE(editor->findChild<QWidget*>("document")->toolTip().isEmpty());
}

}  // namespace

// An editor whose window cannot be made: the caller is told at once, as if it had closed, so that it
// neither waits for it nor refuses to open it again.
TEST_F(EditorFrameTest, AnEditorThatCannotBeMadeIsReportedClosedAndCanBeOpenedAgain) {
  const struct {
    const char* name;
    bool throws;
  } cases[] = {{"construction throws", true}, {"no window", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's counter runs on across passes, so it is cleared for the exact counts below.
    closed = 0;
    int attempts = 0;
    // The factory refers to locals of this pass while the library stays in the fixture until the
    // end, so Open may be called on it only within the pass. The return type is spelled out
    // because the lambda returns both nullptr and a unique_ptr.
    EditorLibrary& library = Library([&](RememberedFolder** dir, int tcMode) -> std::unique_ptr<CEditorFrameDlg> {
      // The first attempt fails, by throwing or by returning null, and the second makes a real
      // editor.
      if (++attempts == 1) {
        if (c.throws) throw std::runtime_error("no window");
        return nullptr;
      }
      return MakeStandInEditor(kCrewvisTraits, dir, tcMode);
    });
    // Open answers 1 even though no editor came of it; the closed notification is what tells the
    // caller.
    EXPECT_EQ(library.Open(&folderPointer, 0), 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(library.running(), nullptr);
    EXPECT_EQ(library.Abort(), 1);
    EXPECT_EQ(library.Open(&folderPointer, 0), 1);
    ASSERT_NE(library.running(), nullptr);
    EXPECT_TRUE(library.running()->isVisible());
    // Still 1: the successful second Open sends no notification of its own.
    EXPECT_EQ(closed, 1);
  }
}

// Abort's close runs the editor's own Close; Yes followed by a cancelled Save As keeps the edits, so
// the editor stays and the caller hears that the close did not happen.
TEST_F(EditorFrameTest, ACloseAskedForThatTheUserDeclinesLeavesTheEditorAndSaysSo) {
  EditorLibrary& library = Library(kLinevisTraits);
  library.Open(&folderPointer, 0);
  CEditorFrameDlg* editor = library.running();
  editor->action(32900)->trigger();  // unsaved changes
  ui::ScriptedAnswerer answerer;
  // The document has no path yet, so Yes leads to the Save As dialog, and the empty file answer
  // cancels it.
  answerer.boxAnswers.push_back(ui::kBoxYes);
  answerer.fileAnswers.push_back(std::nullopt);
  // The 1 says that the close was asked for, not that it happened; the outcome arrives later as a
  // notification.
  EXPECT_EQ(library.Abort(), 1);
  ASSERT_TRUE(WaitUntil([&] { return declined == 1; }));
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(library.running(), editor);
  EXPECT_TRUE(editor->isVisible());
  EXPECT_EQ(answerer.fileDialogs.size(), 1u);
  // Asked again, the user answers No: now it closes.
  answerer.boxAnswers.push_back(ui::kBoxNo);
  // The edits are still unsaved after the cancelled save, so the prompt comes up again and takes
  // the No just added.
  EXPECT_EQ(library.Abort(), 1);
  ASSERT_TRUE(WaitUntil([&] { return closed == 1; }));
  // The close that succeeded must not count as declined as well.
  EXPECT_EQ(declined, 1);
  EXPECT_EQ(library.running(), nullptr);
}

}  // namespace frame_test
