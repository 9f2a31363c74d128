// A request to end from outside (SIGTERM, SIGINT, SIGHUP, raised in the process and taken by the
// utility's own handler) while a dialog of the utility or of an editor is open: the dialog ends with
// its cancel answer, nothing it would have started starts, no box or dialog shows afterwards, and
// the utility ends as File > Exit ends it (the settings written), without anyone answering. An
// editor whose unsaved-changes question was open keeps its edits unanswered: nothing is written and
// nothing is declared unwanted, and the end names it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "environment_guard.h"
#include "interfac/about_dlg.h"
#include "interfac/interface_dlg.h"
#include "interfac/password_dlg.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace termination_test {

namespace {

namespace fs = std::filesystem;

template <typename T>
bool Is(QWidget* w) {
  return dynamic_cast<T*>(w) != nullptr;
}

TEST(Termination, ARequestToEndEndsTheOpenDialogStartsNothingAndExitsAsExitDoes) {
  EnsureQtApp();
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);  // real boxes and dialogs
  const EditorCase& users = kEditors[0];
  const EditorCase& systems = kEditors[2];
  struct Case {
    const char* dialog;
    int signal;
    bool unlock;
    std::function<void(CInterfaceDlg&)> open;
    // Picks the dialog (and may fill it in before the signal).
    std::function<bool(QWidget*)> isTheDialog;
    // The dialog is the user list editor's unsaved-changes question, which the end leaves unanswered.
    bool keepsEdits;
  };
  const Case cases[] = {
      {"Help > About", SIGTERM, false, [](CInterfaceDlg& u) { MenuByMouse(&u, "&Help", "&About Orvalis..."); },
       Is<COVAboutDlg>, false},
      {"the password dialog", SIGHUP, false, [](CInterfaceDlg& u) { Click(u.lockIcon()); }, Is<CPasswordDlg>,
       false},
      {"Change Password, filled in", SIGINT, true,
       [](CInterfaceDlg& u) { MenuByMouse(&u, "&Security", "&Change Password"); },
       [](QWidget* w) {
         auto* d = dynamic_cast<CChangePasswordDlg*>(w);
         if (d == nullptr) return false;
         d->originalEdit()->setText("quillmoth");
         d->newEdit()->setText("changed");
         d->confirmEdit()->setText("changed");
         return true;
       },
       false},
      {"a download's file dialog", SIGINT, true,
       [](CInterfaceDlg& u) { MenuByMouse(&u, "&Download", "&User List"); }, Is<QFileDialog>, false},
      {"the Install question", SIGTERM, true,
       [](CInterfaceDlg& u) { MenuByMouse(&u, "De&vice", "&Install Software"); }, Is<QMessageBox>, false},
      {"an editor's properties dialog", SIGHUP, true,
       [&](CInterfaceDlg& u) {
         QWidget* editor = OpenEditor(u, systems);
         ASSERT_NE(editor, nullptr);
         auto* tree = editor->findChild<QTreeWidget*>("4000");
         Click(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0)->child(0)).center());
         Key(tree, Qt::Key_P, Qt::ControlModifier);
       },
       [](QWidget* w) { return w->objectName() == "1137" || w->objectName() == "1138"; }, false},
      {"an editor's unsaved-changes question", SIGTERM, true,
       [&](CInterfaceDlg& u) {
         QWidget* editor = OpenEditor(u, users);
         ASSERT_NE(editor, nullptr);
         Edit(editor, users, "Kept");
         MenuByKeys(editor, 'f', 'c');  // File > Close Editor
       },
       Is<QMessageBox>, true},
      {"File > Exit's unsaved-changes question", SIGTERM, true,
       [&](CInterfaceDlg& u) {
         QWidget* editor = OpenEditor(u, users);
         ASSERT_NE(editor, nullptr);
         Edit(editor, users, "Kept");
         MenuByKeys(&u, 'f', 'x');  // the utility's File > Exit asks the editor to close
       },
       Is<QMessageBox>, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialog);
    TestDesktop desktop;
    const fs::path device = desktop.base() / "device";
    fs::create_directories(device / "Orvalis");
    const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", device.string());
    testing::internal::CaptureStderr();
    const EndedRun run = RunUntilEndedFromOutside(c.signal, c.unlock, c.open, c.isTheDialog);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(run.returned);
    EXPECT_FALSE(run.forced) << "the dialog was still open 20 s after the signal";
    EXPECT_EQ(run.shownAfterSignal, 0);
    EXPECT_EQ(UtilityWindow(), nullptr);
    // As File > Exit: the settings written, and no password changed: the stored value is still the
    // one the unlock stored, or none.
    const std::string ini = desktop.IniText();
    EXPECT_NE(ini.find("commport=0"), std::string::npos) << ini;
    const size_t value = ini.find("value=");
    EXPECT_EQ(value == std::string::npos ? "" : ini.substr(value, ini.find("\r\n", value) - value),
              c.unlock ? "value=" + UnlockValue() : "")
        << ini;
    // Nothing went to the device, and no list file was written on the desktop.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(device), fs::recursive_directory_iterator()), 1);
    for (const auto& entry : fs::recursive_directory_iterator(desktop.base()))
      EXPECT_NE(entry.path().extension(), ".usr") << entry.path();
    // Only the editor with unsaved edits is left, its edits in place, and the end names it.
    QWidget* editor = EditorWindow(users.dialogId);
    if (c.keepsEdits) {
      ASSERT_NE(editor, nullptr);
      EXPECT_EQ(Edited(editor, users), "Kept");
      // Named once, whichever way the exit began.
      const std::string named = "the User List Editor's unsaved changes were not saved";
      const size_t at = said.find(named);
      EXPECT_NE(at, std::string::npos) << said;
      if (at != std::string::npos) {
        EXPECT_EQ(said.find(named, at + 1), std::string::npos) << said;
      }
      // Closed by the test, as its user would: No.
      ui::ScriptedAnswerer no;
      no.boxAnswers = {ui::kBoxNo};
      editor->close();
      EXPECT_TRUE(WaitUntil([&] { return EditorWindow(users.dialogId) == nullptr; }, 20000));
    } else {
      EXPECT_EQ(editor, nullptr);
      EXPECT_EQ(said.find("unsaved"), std::string::npos) << said;
    }
    EXPECT_EQ(EditorWindow(systems.dialogId), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

// Picks the box that Qt's own file dialog opens over itself. Until it shows, `act` runs once on the
// file dialog in front, from a timer of its own, so that the box it brings runs its loop outside
// the one that watches for it. An `act` that cannot do its part ends the run, so that the test does.
std::function<bool(QWidget*)> BoxOfTheFileDialog(std::function<bool(QFileDialog&)> act) {
  auto acted = std::make_shared<bool>(false);
  return [acted, act = std::move(act)](QWidget* w) {
    if (auto* box = qobject_cast<QMessageBox*>(w)) return qobject_cast<QFileDialog*>(box->parentWidget()) != nullptr;
    auto* dialog = qobject_cast<QFileDialog*>(w);
    // Keys typed before the window system has activated the dialog would reach none of its fields.
    if (dialog == nullptr || *acted || QApplication::activeWindow() != dialog) return false;
    *acted = true;
    QPointer<QFileDialog> guard(dialog);
    QTimer::singleShot(0, dialog, [guard, act] {
      if (guard.isNull() || act(*guard)) return;
      guard->reject();
      raise(SIGTERM);
    });
    return false;
  };
}

// A name that is in no folder, typed into the dialog's name field, then Enter: "File not found".
bool TypeAMissingName(QFileDialog& dialog) {
  auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
  if (name == nullptr) {
    ADD_FAILURE() << "the file dialog has no name field";
    return false;
  }
  Type(name, "zz-no-such-list.usr");
  Key(name, Qt::Key_Return);
  return true;
}

// A click on the file in the dialog's list, then Delete: "Are you sure you want to delete".
bool DeleteInTheList(QFileDialog& dialog, const fs::path& file) {
  auto* model = dialog.findChild<QFileSystemModel*>();
  QAbstractItemView* view = nullptr;
  QRect item;
  // The folder is read in the background: the file is listed a moment after the dialog shows.
  const bool listed = model != nullptr && WaitUntil([&] {
    // Its list or its detail view, whichever it shows.
    for (const char* name : {"listView", "treeView"})
      if (auto* v = dialog.findChild<QAbstractItemView*>(name); v != nullptr && v->isVisible()) view = v;
    if (view == nullptr) return false;
    item = view->visualRect(model->index(QString::fromStdString(file.string())));
    return item.isValid() && view->viewport()->rect().contains(item.center());
  }, 20000);
  if (!listed) {
    ADD_FAILURE() << "the file dialog does not list " << file;
    return false;
  }
  Click(view->viewport(), item.center());
  Key(view, Qt::Key_Delete);
  return true;
}

TEST(Termination, ARequestToEndEndsTheBoxesOfQtsOwnFileDialogWithTheirCancelAnswers) {
  EnsureQtApp();
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);  // real boxes and dialogs
  const EditorCase& users = kEditors[0];
  struct Case {
    const char* box;
    std::function<void(CInterfaceDlg&)> open;
    bool deleteInTheList;  // else a missing name typed
  };
  const Case cases[] = {
      {"File not found, over Download > User List's dialog",
       [](CInterfaceDlg& u) { MenuByMouse(&u, "&Download", "&User List"); }, false},
      {"File not found, over an editor's Open",
       [&](CInterfaceDlg& u) {
         QWidget* editor = OpenEditor(u, users);
         ASSERT_NE(editor, nullptr);
         MenuByKeys(editor, 'f', 'o');
       },
       false},
      {"Delete?, over an editor's Save As",
       [&](CInterfaceDlg& u) {
         QWidget* editor = OpenEditor(u, users);
         ASSERT_NE(editor, nullptr);
         MenuByKeys(editor, 'f', 'a');
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    TestDesktop desktop;
    const fs::path device = desktop.base() / "device";
    fs::create_directories(device / "Orvalis");
    const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", device.string());
    // Every dialog starts in this folder, which holds one list.
    const fs::path lists = desktop.base() / "lists";
    fs::create_directories(lists);
    const fs::path kept = lists / "kept.usr";
    std::ofstream(kept, std::ios::binary) << "a list nobody chose to delete";
    desktop.WriteIni("[Settings]\ncommport=0\nLastCfgDir=" + lists.string() + "/\n");
    const EndedRun run = RunUntilEndedFromOutside(SIGTERM, true, c.open, BoxOfTheFileDialog([&](QFileDialog& d) {
      return c.deleteInTheList ? DeleteInTheList(d, kept) : TypeAMissingName(d);
    }));
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(run.returned);
    EXPECT_FALSE(run.forced) << "the box was still open 20 s after the signal";
    EXPECT_EQ(run.shownAfterSignal, 0);
    EXPECT_EQ(UtilityWindow(), nullptr);
    EXPECT_EQ(EditorWindow(users.dialogId), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets())
      EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    // As File > Exit: the settings written.
    EXPECT_NE(desktop.IniText().find("commport=0"), std::string::npos) << desktop.IniText();
    EXPECT_NE(desktop.IniText().find("LastCfgDir=" + lists.string()), std::string::npos) << desktop.IniText();
    // The box's cancel answer: nothing deleted, nothing written, nothing sent to the device.
    std::ifstream in(kept, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "a list nobody chose to delete");
    EXPECT_EQ(std::distance(fs::directory_iterator(lists), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(device), fs::recursive_directory_iterator()), 1);
  }
}

}  // namespace

}  // namespace termination_test
