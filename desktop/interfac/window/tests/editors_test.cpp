// The utility's window with the three editor libraries: opening and fronting the editors, their
// requests for one another, their closing by their users, and closing them for exit and for Lock.
// The editors are the libraries' own (libLinevis, libSpecvis, libCrewvis); boxes and file dialogs
// are answered by the scripted answerer, which reaches the libraries' dialogs too.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <functional>
#include <memory>

#include "editors/editor_frame.h"
#include "interfac/device_access.h"
#include "interfac/editor_launch.h"
#include "interfac/interface_dlg.h"
#include "interfac/strings.h"
#include "interfac/window_rules.h"
#include "ui/dialog_service.h"
#include "window_fixture.h"

namespace editors_test {

namespace {

using namespace window_rules;

// The editor windows by their dialog ids.
constexpr int kSystemEditor = 1145;
constexpr int kTestEditor = 129;
constexpr int kUserEditor = 2000;

// With kUserEditor the name looked for is "editor_2000". A window that is hidden but not yet
// deleted is passed over, so a closing editor does not count as open.
std::vector<QWidget*> EditorWindows(int dialogId) {
  std::vector<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("editor_%1").arg(dialogId) && w->isVisible()) found.push_back(w);
  return found;
}

// Null means none or more than one, so a window returned here is also proof that it has no visible
// double.
QWidget* EditorWindow(int dialogId) {
  std::vector<QWidget*> found = EditorWindows(dialogId);
  return found.size() == 1 ? found[0] : nullptr;
}

// An editor's menu command by id (the command ids are the editor's own).
void Command(QWidget* editor, int id) {
  // A fatal assertion returns from this helper alone: the failure is recorded, but the calling
  // test goes on with its next line.
  ASSERT_NE(editor, nullptr);
  // An action without data reads as id 0, and one that opens a submenu is skipped whatever its id.
  // The search ends at the first match, so a command runs once and the list is not touched again
  // after a command that may close the editor.
  for (QAction* a : editor->findChildren<QAction*>())
    if (a->data().toInt() == id && !a->menu()) {
      a->trigger();
      return;
    }
  FAIL() << "no command " << id;
}

// The window's recorder with the real editors behind the editor calls.
class EditorOperations : public RecordingOperations {
 public:
  // The launcher works on LastCfgDir(), through which the folder test hands in a starting folder.
  // The edition is 1 in the fixture and 0 in the RTD test.
  explicit EditorOperations(int edition) : launch(LastCfgDir(), edition) {}
  void OpenEditor(EditorKind kind) override { launch.Start(kind); }
  bool EditorOpen(EditorKind kind) override { return launch.Running(kind); }
  int AbortEditor(EditorKind kind) override { return launch.Abort(kind); }
  bool EditorClosing(EditorKind kind) override { return launch.Closing(kind); }
  EditorLaunch launch;
};

// Answers file dialogs after running `during` while the "dialog" shows.
class FileDialogHook : public ui::ScriptedAnswerer {
 public:
  std::function<void()> during;
  std::optional<QString> AnswerFileDialog(const ui::FileDialogRequest& request) override {
    if (during) {
      // Moved out and cleared before it runs, so a second file dialog, even one opened from inside
      // the hook, goes straight to the scripted answer. A moved-from std::function has no
      // specified state, hence the explicit nullptr.
      auto run = std::move(during);
      during = nullptr;
      // The editor's command is still on the stack here, which is what makes the editor busy for a
      // PrepareExit or ToggleLock called from the hook.
      run();
    }
    return ui::ScriptedAnswerer::AnswerFileDialog(request);
  }
};

class EditorLaunchTest : public ::testing::Test {
 protected:
  // Runs also after a failed assertion, and before the fixture's members are destroyed, so ops and
  // window can still be used.
  void TearDown() override {
    // No editor outlives its test.
    for (EditorKind kind : {EditorKind::SystemList, EditorKind::TestDefinitions, EditorKind::UserList})
      if (ops.EditorOpen(kind)) ops.AbortEditor(kind);
    // An abort may finish through later events, so the slots are polled until all three are clear.
    WaitUntil([&] {
      return !ops.EditorOpen(EditorKind::SystemList) && !ops.EditorOpen(EditorKind::TestDefinitions) &&
             !ops.EditorOpen(EditorKind::UserList);
    });
    RunEventsFor(20);
  }

  // Members are built in this order and destroyed in reverse: the application comes first, and ops
  // exists before the window that calls it and outlives it. The comma expression is there to run
  // EnsureQtApp during member initialisation.
  bool app = (EnsureQtApp(), true);  // before the window
  TestDesktop desktop;
  EditorOperations ops{1};
  CInterfaceDlg window{1, ops};
};

TEST_F(EditorLaunchTest, WindowUsersTwiceFrontsTheOneUserEditor) {
  window.OnCommand(cmd::kWindowUsers);
  QWidget* editor = EditorWindow(kUserEditor);
  ASSERT_NE(editor, nullptr);
  // Minimising makes the second command observable: without it, a command that did nothing would
  // also leave one editor window.
  editor->showMinimized();
  ASSERT_TRUE(WaitUntil([&] { return editor->isMinimized(); }, 20000));
  window.OnCommand(cmd::kWindowUsers);
  WaitUntil([&] { return !editor->isMinimized(); }, 20000);
  EXPECT_EQ(EditorWindows(kUserEditor).size(), 1u);
  EXPECT_EQ(EditorWindow(kUserEditor), editor);
  EXPECT_FALSE(editor->isMinimized());
}

TEST_F(EditorLaunchTest, TheSystemEditorsRequestOpensTheTestEditorBesideIt) {
  window.show();
  // Checked first, so that a title other than the one the editors' side expects for edition 1
  // shows here and not as a timeout below.
  ASSERT_EQ(window.windowTitle(), editor_frame::UtilityWindowTitle(1));
  window.OnCommand(cmd::kWindowSystems);
  QWidget* system = EditorWindow(kSystemEditor);
  Command(system, editor_frame::kLinevisTraits.testsId);  // posts WM_USER+3 to the utility
  // The request is posted and handled by a later turn of the event loop, unlike OnCommand above,
  // after which the editor's window is looked up at once.
  ASSERT_TRUE(WaitUntil([] { return EditorWindow(kTestEditor) != nullptr; }));
  EXPECT_EQ(EditorWindow(kSystemEditor), system);
  EXPECT_TRUE(ops.EditorOpen(EditorKind::TestDefinitions));
  EXPECT_TRUE(ops.EditorOpen(EditorKind::SystemList));
  // And the user editor, asked for by the test editor (WM_USER+2).
  Command(EditorWindow(kTestEditor), editor_frame::kSpecvisTraits.usersId);
  ASSERT_TRUE(WaitUntil([] { return EditorWindow(kUserEditor) != nullptr; }));
}

TEST_F(EditorLaunchTest, TheRtdEditionsEditorsFindOnlyTheRtdUtility) {
  EditorOperations rtdOps(0);
  CInterfaceDlg rtd(0, rtdOps);
  rtd.show();
  window.show();  // the thermocouple edition's window, which the RTD editors do not look for
  rtdOps.OpenEditor(EditorKind::UserList);
  Command(EditorWindow(kUserEditor), editor_frame::kCrewvisTraits.systemsId);
  ASSERT_TRUE(WaitUntil([&] { return rtdOps.EditorOpen(EditorKind::SystemList); }));
  // Had the request reached the fixture's window, the system editor would be open in ops instead
  // of rtdOps.
  EXPECT_FALSE(ops.EditorOpen(EditorKind::SystemList));
  // TearDown looks at the fixture's ops alone, so editors started through rtdOps must be closed
  // before it goes out of scope.
  for (EditorKind kind : {EditorKind::SystemList, EditorKind::UserList}) rtdOps.AbortEditor(kind);
  ASSERT_TRUE(WaitUntil([&] {
    return !rtdOps.EditorOpen(EditorKind::SystemList) && !rtdOps.EditorOpen(EditorKind::UserList);
  }));
}

TEST_F(EditorLaunchTest, AnEditorClosedByItsUserClearsItsSlotAndTheNextStartOpensANewOne) {
  window.OnCommand(cmd::kWindowUsers);
  QWidget* first = EditorWindow(kUserEditor);
  // The editor is unedited and so asks nothing, which is why no answerer is set up.
  Command(first, 32771);  // Close Editor
  ASSERT_TRUE(WaitUntil([&] { return !ops.EditorOpen(EditorKind::UserList); }));
  EXPECT_EQ(EditorWindow(kUserEditor), nullptr);
  window.OnCommand(cmd::kWindowUsers);
  EXPECT_TRUE(ops.EditorOpen(EditorKind::UserList));
  // Comparing with the first pointer would prove nothing, since a new window may be given the old
  // one's address.
  EXPECT_NE(EditorWindow(kUserEditor), nullptr);
}

TEST_F(EditorLaunchTest, TheEditorsFileDialogStartsInTheUtilitysFolderAndLeavesTheChosenOneThere) {
  LastCfgDir().Set("/configs/old/");
  window.OnCommand(cmd::kWindowTests);
  ui::ScriptedAnswerer answerer;
  // The folder is taken from the chosen path, "/configs/new/missing.tst" leaving "/configs/new/",
  // although the file itself is not there.
  answerer.fileAnswers.push_back(QStringLiteral("/configs/new/missing.tst"));
  Command(EditorWindow(kTestEditor), 32772);  // Open
  ASSERT_EQ(answerer.fileDialogs.size(), 1u);
  EXPECT_EQ(answerer.fileDialogs[0].folder, QStringLiteral("/configs/old/"));
  EXPECT_EQ(window.lastCfgDir(), "/configs/new/");
}

TEST_F(EditorLaunchTest, ExitWhileTheTestEditorShowsAFileDialogIsRefusedAfterTheSystemEditorHasClosed) {
  window.OnCommand(cmd::kWindowSystems);
  window.OnCommand(cmd::kWindowTests);
  FileDialogHook answerer;
  // Both flags start at the value the test rejects, so a hook that never runs fails the test.
  bool exited = true;
  bool systemOpenAfterExit = true;
  answerer.during = [&] {
    exited = window.PrepareExit();
    systemOpenAfterExit = ops.EditorOpen(EditorKind::SystemList);
  };
  // No value stands for a cancelled dialog, so the Open command ends without a file once the hook
  // has run.
  answerer.fileAnswers.push_back(std::nullopt);
  Command(EditorWindow(kTestEditor), 32772);
  EXPECT_FALSE(exited);
  EXPECT_FALSE(systemOpenAfterExit);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, QStringLiteral("Unable to exit because the Test Editor is busy."));
  EXPECT_EQ(answerer.boxes[0].caption, QString::fromUtf8(InterfacString(16)));
  EXPECT_EQ(answerer.boxes[0].icon, ui::BoxIcon::Information);
  EXPECT_TRUE(ops.EditorOpen(EditorKind::TestDefinitions));
  EXPECT_NE(EditorWindow(kTestEditor), nullptr);
  // The window is disabled while it closes the editors, so a refused exit has to enable it again.
  EXPECT_TRUE(window.isEnabled());
}

TEST_F(EditorLaunchTest, ExitClosesEveryEditorThroughItsOwnCloseAndThenEnds) {
  desktop.WriteIni("");
  window.show();
  for (int id : {cmd::kWindowSystems, cmd::kWindowTests, cmd::kWindowUsers}) window.OnCommand(id);
  // Unsaved changes in the test editor: a new test name.
  auto* name = EditorWindow(kTestEditor)->findChild<QLineEdit*>(QStringLiteral("1012"));
  ASSERT_NE(name, nullptr);
  // Set without key events; the single box expected below shows that the editor still counts it as
  // a change.
  name->setText(QStringLiteral("Changed"));
  ui::ScriptedAnswerer answerer;
  answerer.boxAnswers.push_back(ui::kBoxNo);
  bool disabledWhileClosing = false;
  // Runs while the question is up, in the middle of PrepareExit, the one moment at which the
  // disabled state can be seen.
  answerer.onBox = [&](const ui::MessageBoxRequest&) { disabledWhileClosing = !window.isEnabled(); };
  EXPECT_TRUE(window.PrepareExit());
  ASSERT_EQ(answerer.boxes.size(), 1u);  // only the changed editor asks, with Yes and No
  EXPECT_EQ(answerer.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_TRUE(disabledWhileClosing);
  for (EditorKind kind : {EditorKind::SystemList, EditorKind::TestDefinitions, EditorKind::UserList})
    EXPECT_FALSE(ops.EditorOpen(kind));
  EXPECT_FALSE(window.isVisible());
}

TEST_F(EditorLaunchTest, LockWhileTheUserEditorIsBusyShowsItsMessageAndStaysUnlocked) {
  window.ToggleLock();  // the recorder approves: unlocked
  ASSERT_FALSE(window.locked());
  // Kept as an image because QImage compares by content, while QPixmap has no equality operator.
  const QImage unlockedIcon = window.lockIcon()->pixmap().toImage();
  for (int id : {cmd::kWindowSystems, cmd::kWindowTests, cmd::kWindowUsers}) window.OnCommand(id);
  FileDialogHook answerer;
  answerer.during = [&] { window.ToggleLock(); };
  answerer.fileAnswers.push_back(std::nullopt);
  Command(EditorWindow(kUserEditor), 32773);  // Open: busy in its file dialog
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text,
            QStringLiteral("Unable to lock Orvalis software because the User List Editor is busy."));
  EXPECT_FALSE(window.locked());
  EXPECT_EQ(window.lockIcon()->pixmap().toImage(), unlockedIcon);
  EXPECT_EQ(window.action(cmd::kToggleLock)->text(), QString::fromUtf8(InterfacString(205)));
  // A refused Lock is not undone: the two idle editors were closed before the busy one stopped it,
  // and they stay closed.
  EXPECT_FALSE(ops.EditorOpen(EditorKind::SystemList));
  EXPECT_FALSE(ops.EditorOpen(EditorKind::TestDefinitions));
  EXPECT_TRUE(ops.EditorOpen(EditorKind::UserList));
  // Once the editor is idle again, Lock closes it and locks.
  window.ToggleLock();
  EXPECT_TRUE(window.locked());
  EXPECT_FALSE(ops.EditorOpen(EditorKind::UserList));
  EXPECT_NE(window.lockIcon()->pixmap().toImage(), unlockedIcon);
  EXPECT_EQ(window.action(cmd::kToggleLock)->text(), QString::fromUtf8(InterfacString(206)));
}

TEST_F(EditorLaunchTest, TheLockMessagesNameEachBusyEditor) {
  window.ToggleLock();
  const struct {
    int command, openId, dialogId;
    const char* message;
  } rows[] = {{cmd::kWindowSystems, 32773, kSystemEditor, "Unable to lock Orvalis software because the System Editor is busy."},
              {cmd::kWindowTests, 32772, kTestEditor, "Unable to lock Orvalis software because the Test Editor is busy."}};
  // The first row's refused Lock leaves the system editor open and the utility unlocked. In the
  // second row that editor is idle, so the message must name the test editor, which is the busy
  // one.
  for (const auto& r : rows) {
    window.OnCommand(r.command);
    // A new answerer for each row, so its count of boxes starts at zero.
    FileDialogHook answerer;
    answerer.during = [&] { window.ToggleLock(); };
    answerer.fileAnswers.push_back(std::nullopt);
    Command(EditorWindow(r.dialogId), r.openId);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QString::fromUtf8(r.message));
    EXPECT_FALSE(window.locked());
  }
}

}  // namespace

}  // namespace editors_test
