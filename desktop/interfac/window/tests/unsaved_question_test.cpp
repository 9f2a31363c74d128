// The editors' unsaved-changes question as a user meets it, the real box over the real editor: in
// whatever way the editor is closed (its own Close, the utility's File > Exit, Lock), Esc and the
// box's close button leave the question open and the edits in place; only Yes or No answers it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "interfac/interface_dlg.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace unsaved_question_test {

namespace {

TEST(UnsavedQuestion, EscAndTheCloseButtonLeaveItOpenHoweverTheEditorIsClosed) {
  EnsureQtApp();
  // Real boxes: nothing answers for them.
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);
  const struct {
    const char* way;
    const EditorCase& editor;
  } cases[] = {{"Close Editor", kEditors[0]}, {"File > Exit", kEditors[1]}, {"Lock", kEditors[2]}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    TestDesktop desktop;
    int questions = 0;
    bool stayedOnEsc = false, stayedOnClose = false, editsKept = false;
    WithUtility(nullptr, [&](CInterfaceDlg& utility) {
      QWidget* editor = OpenEditor(utility, c.editor);
      ASSERT_NE(editor, nullptr);
      Edit(editor, c.editor, "Kept");
      ModalWatcher watcher([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return false;
        // Lock asks first whether to secure the utility.
        if (box->parentWidget() == &utility) {
          QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
          return false;
        }
        ++questions;
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
        RunEventsFor(100);
        stayedOnEsc = box->isVisible() && editor->isVisible();
        box->windowHandle()->close();
        RunEventsFor(100);
        stayedOnClose = box->isVisible() && editor->isVisible();
        editsKept = Edited(editor, c.editor) == "Kept";
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
        return true;
      });
      if (std::string(c.way) == "Close Editor") {
        MenuByKeys(editor, 'f', 'c');
      } else if (std::string(c.way) == "File > Exit") {
        MenuByKeys(&utility, 'f', 'x');
      } else {
        Click(utility.lockIcon());
      }
      ASSERT_TRUE(WaitUntil([&] { return watcher.done(); }, 20000)) << "no question came";
      // No, and only No, let the editor go.
      EXPECT_TRUE(WaitUntil([&] { return EditorWindow(c.editor.dialogId) == nullptr; }, 20000));
    });
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(stayedOnEsc);
    EXPECT_TRUE(stayedOnClose);
    EXPECT_TRUE(editsKept);
  }
}

}  // namespace

}  // namespace unsaved_question_test
