// The three editors used as a person uses them, through the utility: OpenInterface runs the
// utility's window, the editors open from its Window menu, and every edit, menu choice and key
// arrives as a real key or mouse event through the windows (so the windows' modality and focus decide
// where it goes). Files are read back with the list-file classes; file dialogs and boxes are
// answered by the scripted answerer, which reaches the libraries' dialogs too.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "interfac/interface_dlg.h"
#include "interfac/interfac_exports.h"
#include "interfac/password_dlg.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace editor_input_test {

namespace fs = std::filesystem;

namespace {

void WriteBytesTo(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class EditorInput : public ::testing::Test {
 protected:
  QString Path(const char* name) const { return QString::fromStdString((desktop.base() / name).string()); }

  bool app = (EnsureQtApp(), true);  // before the answerer, which the libraries find on the application
  TestDesktop desktop;
  ui::ScriptedAnswerer answers;
};

TEST_F(EditorInput, TheUserEditorTakesTypedNameAndClickedMenuAndWritesTheFile) {
  std::string failure;
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    MenuByKeys(&utility, 'w', 'u');  // Window > Users
    QWidget* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = EditorWindow(2000)) != nullptr; }));
    auto* name = editor->findChild<QLineEdit*>("1000");
    ASSERT_NE(name, nullptr);
    Click(name);
    Key(name, Qt::Key_A, Qt::ControlModifier);
    Type(name, "Ann");
    EXPECT_EQ(name->text(), "Ann");
    answers.fileAnswers.push_back(Path("staff"));
    MenuByMouse(editor, "&File", "Save &As ...");
  });
  desktop::CUserFile file;
  ASSERT_TRUE(file.Open((desktop.base() / "staff.usr").string(), false));
  ASSERT_TRUE(file.IsValidFile());
  ASSERT_EQ(file.ReadUserList(), desktop::kReadOk);
  ASSERT_EQ(file.GetUsers().size(), 1u);
  EXPECT_EQ(file.GetUsers()[0].GetName(), "Ann");
}

TEST_F(EditorInput, TheTestEditorTakesTypedNameAndKeyedMenuAndWritesTheFile) {
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    MenuByMouse(&utility, "&Window", "&Tests");
    QWidget* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = EditorWindow(129)) != nullptr; }));
    auto* name = editor->findChild<QLineEdit*>("1012");
    ASSERT_NE(name, nullptr);
    Click(name);
    Key(name, Qt::Key_A, Qt::ControlModifier);
    Type(name, "Bake 2");
    answers.fileAnswers.push_back(Path("plan"));
    MenuByKeys(editor, 'f', 'a');  // File > Save As
  });
  desktop::CTestDefFile file;
  ASSERT_TRUE(file.Open((desktop.base() / "plan.tst").string(), false));
  ASSERT_TRUE(file.IsValidFile());
  desktop::CTestDefinition test;
  ASSERT_EQ(file.ReadTestDefinition(test), desktop::kReadOk);
  EXPECT_EQ(test.GetName(), "Bake 2");
}

TEST_F(EditorInput, TheSystemEditorTakesAClickedItemAKeyedRenameAndWritesTheFile) {
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    MenuByKeys(&utility, 'w', 's');  // Window > Systems
    QWidget* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = EditorWindow(1145)) != nullptr; }));
    auto* tree = editor->findChild<QTreeWidget*>("4000");
    ASSERT_NE(tree, nullptr);
    // The thermocouple edition: "System List" with its one item under it.
    QTreeWidgetItem* item = tree->topLevelItem(0)->child(0);
    ASSERT_NE(item, nullptr);
    Click(tree->viewport(), tree->visualItemRect(item).center());
    EXPECT_EQ(tree->currentItem(), item);
    MenuByKeys(editor, 'e', 'n');  // Edit > Rename
    Type(tree, "Oven");
    Key(tree, Qt::Key_Return);
    EXPECT_EQ(item->text(0), "Oven");
    answers.fileAnswers.push_back(Path("plant"));
    MenuByMouse(editor, "&File", "Save &As ...");
  });
  desktop::CTrackFile file;
  ASSERT_TRUE(file.Open((desktop.base() / "plant.stm").string(), false));
  ASSERT_TRUE(file.IsValidFile());
  std::vector<desktop::TrackEntry> systems;
  ASSERT_EQ(file.ReadTrackList(systems), desktop::kReadOk);
  ASSERT_EQ(systems.size(), 1u);
  ASSERT_EQ(systems[0].modules.size(), 1u);
  EXPECT_EQ(systems[0].modules[0].GetName(), "Oven");
}

// The list's label leads to the list by its mnemonic, and so shows no "&" of its own.
TEST_F(EditorInput, TheUserListLabelsMnemonicLeadsToTheList) {
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    MenuByKeys(&utility, 'w', 'u');
    QWidget* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = EditorWindow(2000)) != nullptr; }));
    auto* name = editor->findChild<QLineEdit*>("1000");
    auto* list = editor->findChild<QListWidget*>("1001");
    Click(name);
    ASSERT_EQ(QApplication::focusWidget(), name);
    Key(editor, Qt::Key_L, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), list);
    QLabel* label = nullptr;
    for (QLabel* l : editor->findChildren<QLabel*>())
      if (l->text() == "User &List") label = l;
    ASSERT_NE(label, nullptr);
    // Drawn as a mnemonic, the label differs from the same text drawn literally.
    QLabel literal(label->text());
    literal.setFont(label->font());
    literal.resize(label->size());
    EXPECT_NE(label->grab().toImage(), literal.grab().toImage());
  });
}

// Yes to "save changes?" keeps the edits unless a file was written: a cancelled Save As or a write
// that fails stops New, Open and Close in every editor.
TEST_F(EditorInput, YesWithoutAFileWrittenKeepsTheEditsInEveryEditor) {
  const struct {
    const char* name;
    char letter;  // in the editor's File menu
  } commands[] = {{"New", 'n'}, {"Open", 'o'}, {"Close", 'c'}};
  const struct {
    const char* name;
    bool cancel;
  } failures[] = {{"Save As cancelled", true}, {"write failed", false}};
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    for (const EditorCase& c : kEditors) {
      QWidget* editor = OpenEditor(utility, c);
      ASSERT_NE(editor, nullptr);
      Edit(editor, c, "Kept");
      ASSERT_EQ(Edited(editor, c), "Kept") << c.name;
      for (const auto& command : commands) {
        for (const auto& failure : failures) {
          SCOPED_TRACE(std::string(c.name) + ", " + command.name + ", " + failure.name);
          answers.boxes.clear();
          answers.fileDialogs.clear();
          answers.boxAnswers = {ui::kBoxYes, ui::kBoxOk};
          answers.fileAnswers = {failure.cancel ? std::optional<QString>() : Path("no such folder/kept")};
          MenuByKeys(editor, 'f', command.letter);
          const size_t boxes = failure.cancel ? 1u : 2u;
          WaitUntil([&] { return !answers.fileDialogs.empty() && answers.boxes.size() >= boxes; }, 20000);
          RunEventsFor(20);  // for a dialog that might follow
          EXPECT_TRUE(editor->isVisible());
          EXPECT_EQ(Edited(editor, c), "Kept");
          // The Save As dialog and nothing after it (no Open dialog).
          EXPECT_EQ(answers.fileDialogs.size(), 1u);
          EXPECT_EQ(answers.boxes.size(), boxes);
        }
      }
    }
    // Asked to close by the utility's exit, the editors keep their edits the same way: the exit is
    // given up and the utility stays.
    answers.boxes.clear();
    answers.boxAnswers = {ui::kBoxYes};
    answers.fileAnswers = {std::nullopt};
    MenuByKeys(&utility, 'f', 'x');
    WaitUntil([&] { return !answers.boxes.empty() && utility.isEnabled(); }, 20000);
    RunEventsFor(50);  // for an exit that might go on after all
    EXPECT_TRUE(utility.isVisible());
    EXPECT_TRUE(utility.isEnabled());
    EXPECT_NE(EditorWindow(1145), nullptr);
    EXPECT_EQ(answers.boxes.size(), 1u);
  });
}

// Save As completes the name with the editor's extension first and then asks once, about that
// file; No shows the dialog again and the file stays as it was.
TEST_F(EditorInput, SaveAsAsksOnceAboutTheCompletedNameInEveryEditor) {
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    for (const EditorCase& c : kEditors) {
      SCOPED_TRACE(c.name);
      const fs::path existing = desktop.base() / (std::string("plan") + c.extension);
      WriteBytesTo(existing, "earlier file");
      QWidget* editor = OpenEditor(utility, c);
      ASSERT_NE(editor, nullptr);
      Edit(editor, c, "New");
      answers.boxes.clear();
      answers.fileDialogs.clear();
      answers.fileAnswers = {Path("plan"), std::nullopt};
      answers.boxAnswers = {ui::kBoxNo};
      MenuByMouse(editor, "&File", "Save &As ...");
      ASSERT_EQ(answers.boxes.size(), 1u);
      EXPECT_EQ(answers.boxes[0].text,
                QString::fromStdString("plan" + std::string(c.extension) + " already exists.\nDo you want to replace it?"));
      EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::YesNo);
      EXPECT_EQ(answers.fileDialogs.size(), 2u);
      EXPECT_EQ(ReadText(existing), "earlier file");
      // Yes replaces it.
      answers.boxes.clear();
      answers.fileAnswers = {Path("plan")};
      answers.boxAnswers = {ui::kBoxYes};
      MenuByMouse(editor, "&File", "Save &As ...");
      EXPECT_EQ(answers.boxes.size(), 1u);
      EXPECT_NE(ReadText(existing), "earlier file");
      EXPECT_FALSE(fs::exists(desktop.base() / "plan"));
      answers.boxAnswers = {ui::kBoxNo};
      MenuByMouse(editor, "&File", "&Close Editor");
      ASSERT_TRUE(WaitUntil([&] { return EditorWindow(c.dialogId) == nullptr; }));
    }
  });
}

// A new user's first Save As in each editor starts in the desktop folder the utility keeps its
// files in (where the utility's own folders start), not in the home folder.
TEST_F(EditorInput, ANewUsersFirstSaveAsStartsInTheDesktopFolder) {
  WithUtility(&answers, [&](CInterfaceDlg& utility) {
    for (const EditorCase& c : kEditors) {
      SCOPED_TRACE(c.name);
      QWidget* editor = OpenEditor(utility, c);
      ASSERT_NE(editor, nullptr);
      answers.fileDialogs.clear();
      answers.fileAnswers = {std::nullopt};
      MenuByMouse(editor, "&File", "Save &As ...");
      ASSERT_EQ(answers.fileDialogs.size(), 1u);
      EXPECT_EQ(answers.fileDialogs[0].folder.toStdString(), (desktop.base() / "desktop").string() + "/");
      answers.boxAnswers = {ui::kBoxNo};
      MenuByMouse(editor, "&File", "&Close Editor");
      ASSERT_TRUE(WaitUntil([&] { return EditorWindow(c.dialogId) == nullptr; }));
    }
  });
}

}  // namespace

}  // namespace editor_input_test
