// libSpecvis.so loaded by name, as the connection utility loads it, with the real test editor.
#include <dlfcn.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>

#include <gtest/gtest.h>

#include "editors/remembered_folder.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace library_test {

namespace {

struct Exports {
  int (*open)(RememberedFolder**, int) = nullptr;
  int (*abort)() = nullptr;
  int (*front)() = nullptr;
  int (*closed)(void (*)(void*, int), void*) = nullptr;
};

Exports Load() {
  std::error_code ec;
  const auto lib = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "libSpecvis.so";
  void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(handle, nullptr) << dlerror();
  Exports e;
  if (handle == nullptr) return e;
  e.open = reinterpret_cast<int (*)(RememberedFolder**, int)>(dlsym(handle, "OpenSpecvisor"));
  e.abort = reinterpret_cast<int (*)()>(dlsym(handle, "AbortSpecvisor"));
  e.front = reinterpret_cast<int (*)()>(dlsym(handle, "BringSpecvisorToFront"));
  e.closed = reinterpret_cast<int (*)(void (*)(void*, int), void*)>(dlsym(handle, "SetSpecvisorClosedHandler"));
  return e;
}

QDialog* Editor() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().endsWith("Test Editor")) return qobject_cast<QDialog*>(w);
  return nullptr;
}

QAction* Command(QWidget* editor, int id) {
  for (QAction* a : editor->findChildren<QAction*>())
    if (a->data().toInt() == id) return a;
  return nullptr;
}

// Answers like the scripted answerer and aborts the editor while its file dialog is open.
class AbortingAnswerer : public ui::ScriptedAnswerer {
 public:
  std::optional<QString> AnswerFileDialog(const ui::FileDialogRequest& request) override {
    abortedDuringDialog = exports->abort();
    return ScriptedAnswerer::AnswerFileDialog(request);
  }
  Exports* exports = nullptr;
  int abortedDuringDialog = -1;
};

TEST(SpecvisLibrary, TheRealEditorOpensOnceIsBusyInItsFileDialogAndAbortCancelsItsSubDialogFirst) {
  EnsureQtApp();
  Exports lib = Load();
  ASSERT_TRUE(lib.open && lib.abort && lib.front && lib.closed);
  EXPECT_EQ(lib.abort(), 1);  // nothing running
  RememberedFolder folder("SpecvisLibraryTestFolderMutex");
  RememberedFolder* folderPtr = &folder;
  int closedCount = 0;
  lib.closed([](void* c, int hasClosed) { *static_cast<int*>(c) += hasClosed; }, &closedCount);

  AbortingAnswerer answers;
  answers.exports = &lib;
  EXPECT_EQ(lib.open(&folderPtr, 1), 1);
  QDialog* editor = Editor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(lib.open(&folderPtr, 1), 1);
  EXPECT_EQ(Editor(), editor);
  EXPECT_EQ(lib.front(), 1);
  ASSERT_NE(Command(editor, 32779), nullptr);
  EXPECT_EQ(Command(editor, 32779)->text(), "&Systems");

  // Busy in the Open dialog: Abort answers 0 and the editor stays.
  Command(editor, 32772)->trigger();
  EXPECT_EQ(answers.abortedDuringDialog, 0);
  EXPECT_TRUE(editor->isVisible());

  // A change, then Abort while the parameters dialog runs: the dialog is cancelled first, then the
  // editor's Close asks Yes or No.
  QLineEdit* name = editor->findChild<QLineEdit*>("1012");
  ASSERT_NE(name, nullptr);
  name->setText("Changed");
  answers.boxAnswers.push_back(ui::kBoxNo);
  int aborted = -1;
  QTimer::singleShot(0, [&] { aborted = lib.abort(); });
  Command(editor, 32776)->trigger();
  EXPECT_EQ(aborted, 1);
  EXPECT_TRUE(WaitUntil([&] { return closedCount == 1; }));
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(answers.boxes[0].text, "Save your changes?");
  EXPECT_TRUE(WaitUntil([&] { return Editor() == nullptr; }));
  EXPECT_EQ(lib.abort(), 1);
}

}  // namespace

}  // namespace library_test
