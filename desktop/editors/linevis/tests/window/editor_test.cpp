// The system-list editor's window: both editions' new lists and menus, the information texts, the
// properties dialogs, renaming, deleting, and the ".stm" files written and read back byte for byte.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QTreeWidget>
#include <clocale>
#include <filesystem>

#include "editors/number_edit.h"
#include "editors/remembered_folder.h"
#include "labview_templates.h"
#include "linevis/track_editor_dlg.h"
#include "list_files_fixture.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace editor_test {

namespace fs = std::filesystem;
using linevis::CTrackEditorDlg;
using linevis::ItemRef;

namespace {

// Gives each test a scratch folder and an editor whose remembered folder points there, so tests do
// not meet each other's files.
class SystemEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    dir_ = ScratchDir();
    folder_.Set(dir_.string() + "/");
  }
  void TearDown() override {
    // The editor is destroyed before its folder is removed, not later along with the fixture's
    // members.
    editor_.reset();
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(dir_, ec);
  }
  // A second call replaces the editor, so a reference from an earlier call must not be used after
  // it. The table tests call it once for each row to start from a fresh list.
  CTrackEditorDlg& Make(int tcMode = 0) {
    editor_ = std::make_unique<CTrackEditorDlg>(&folderPtr_, tcMode);
    editor_->show();
    return *editor_;
  }
  // Reads the tree widget and not the document, so comparisons cover what the user sees, in the
  // form "New System[New Module]".
  QStringList Tree() const {
    QStringList out;
    QTreeWidget* t = editor_->tree();
    for (int i = 0; i < t->topLevelItemCount(); ++i) {
      QStringList modules;
      for (int j = 0; j < t->topLevelItem(i)->childCount(); ++j) modules << t->topLevelItem(i)->child(j)->text(0);
      out << t->topLevelItem(i)->text(0) + "[" + modules.join(",") + "]";
    }
    return out;
  }
  fs::path dir_;
  RememberedFolder folder_{"SystemEditorTestFolder"};
  // The editor takes the address of this pointer, so it has to be a member. Being declared before
  // editor_, it also outlives it.
  RememberedFolder* folderPtr_ = &folder_;
  std::unique_ptr<CTrackEditorDlg> editor_;
};

TEST_F(SystemEditor, TheRtdEditionStartsWithOneSystemAndOneModule) {
  CTrackEditorDlg& e = Make(0);
  EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
  EXPECT_EQ(e.selected(), (ItemRef{0, -1}));
  EXPECT_NE(e.action(linevis::kCmdNewSystem), nullptr);
  EXPECT_EQ(e.action(linevis::kCmdNewModule)->text(), "New &Module");
  EXPECT_FALSE(e.action(linevis::kCmdSave)->isEnabled());
  EXPECT_EQ(e.windowTitle(), "System Editor");
  e.grab().save(QString::fromStdString((ArtefactDir() / "system_editor.png").string()));
}

TEST_F(SystemEditor, TheThermocoupleEditionShowsTheSystemListAndHasNoNewSystemItem) {
  CTrackEditorDlg& e = Make(1);
  EXPECT_EQ(Tree(), QStringList{"System List[New System]"});
  EXPECT_EQ(e.action(linevis::kCmdNewSystem), nullptr);
  EXPECT_EQ(e.action(linevis::kCmdNewModule)->text(), "New &System");
  // The mode without a New System command adds its systems here: the new one is a module under
  // "System List".
  e.action(linevis::kCmdNewModule)->trigger();
  EXPECT_EQ(Tree(), QStringList{"System List[New System,New System]"});
  EXPECT_TRUE(e.action(linevis::kCmdSave)->isEnabled());
  // The top item cannot be deleted.
  e.Select(ItemRef{0, -1});
  ui::ScriptedAnswerer answerer;
  // Called directly, so the menu has had no occasion to disable the command. The refusal must then
  // come from the document, with its message.
  e.Delete();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "You cannot delete the last system in the list.");
}

TEST_F(SystemEditor, TheInformationTextsUseFixedSixDecimalsInAnyLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  // The string is copied because a later setlocale call may overwrite the storage that the
  // returned pointer refers to.
  std::string saved = old ? old : "C";
  // German writes a comma in decimals, so text formatted by the locale would show "0,000000". If
  // the locale is not installed, the call changes nothing.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  CTrackEditorDlg& e = Make(0);
  e.Select(ItemRef{0, 0});
  EXPECT_EQ(e.information()->toPlainText(),
            "Name: New Module\n\nProcess: \n\nOther Data: \n\nSetpoint: 0.000000\n\nOffset: 0.000000");
  EXPECT_EQ(e.nameField()->text(), "New Module");
  e.Select(ItemRef{0, -1});
  EXPECT_EQ(e.information()->toPlainText(), "Name: New System\n\nMfg: \n\nModel: \n\nOther Data: ");
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(SystemEditor, PropertiesOkWithoutAChangeSetsNoFlagAndAnEmptyNameIsRefused) {
  const struct {
    int tcMode;
    ItemRef item;
    const char* caption;
  } rows[] = {{0, {0, -1}, "System Properties Warning"},
              {0, {0, 0}, "Module Properties Warning"},
              {1, {0, 0}, "System Properties Warning"}};
  for (const auto& r : rows) {
    CTrackEditorDlg& e = Make(r.tcMode);
    e.Select(r.item);
    // Properties does not return until its dialog closes. The timer is set beforehand and fires
    // inside the dialog's event loop, where it can act on the dialog.
    QTimer::singleShot(0, [] {
      QWidget* d = QApplication::activeModalWidget();
      ASSERT_NE(d, nullptr);
      d->grab().save(QString::fromStdString((ArtefactDir() / ("system_editor_" + d->objectName().toStdString() + ".png")).string()));
      // The rows open either kind of dialog, so both casts are tried and the one that fails gives
      // null.
      if (auto* p = dynamic_cast<linevis::CTrackProp*>(d)) p->OnOK();
      if (auto* p = dynamic_cast<linevis::CChuckProp*>(d)) p->OnOK();
    });
    e.Properties();
    // OK without a change leaves the edited copy equal to the list, so nothing is stored and the
    // flag stays clear.
    EXPECT_FALSE(e.document().unsaved());

    // Created inside the loop so that the count of boxes starts at zero for each row.
    ui::ScriptedAnswerer answerer;
    QTimer::singleShot(0, [] {
      QWidget* d = QApplication::activeModalWidget();
      ASSERT_NE(d, nullptr);
      if (auto* p = dynamic_cast<linevis::CTrackProp*>(d)) {
        p->nameEdit()->clear();
        p->OnOK();
      }
      if (auto* p = dynamic_cast<linevis::CChuckProp*>(d)) {
        p->nameEdit()->clear();
        p->OnOK();
      }
      EXPECT_TRUE(d->isVisible());  // the dialog stays open
      // The refused OK left the dialog open; without this the call to Properties below would not
      // return.
      static_cast<QDialog*>(d)->reject();
    });
    e.Properties();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "You must specify a name.");
    EXPECT_EQ(answerer.boxes[0].caption, QString::fromUtf8(r.caption));
    EXPECT_FALSE(e.document().unsaved());
  }
}

TEST_F(SystemEditor, ModulePropertiesStoreTheNumbersAndTheSavedListIsAsTheLayoutSays) {
  CTrackEditorDlg& e = Make(0);
  e.Select(ItemRef{0, 0});
  QTimer::singleShot(0, [] {
    auto* p = dynamic_cast<linevis::CChuckProp*>(QApplication::activeModalWidget());
    ASSERT_NE(p, nullptr);
    // The two values differ and have exact binary forms, so mixing up the fields would show and
    // plain equality is enough.
    p->setpointEdit()->SetValue(150.5);
    p->offsetEdit()->SetValue(-0.25);
    p->OnOK();
  });
  e.Properties();
  EXPECT_TRUE(e.document().unsaved());
  EXPECT_EQ(e.document().systems()[0].modules[0].GetSetpoint(), 150.5);
  EXPECT_EQ(e.document().systems()[0].modules[0].GetOffset(), -0.25);

  // Saved, the list is byte for byte what the layout says.
  ui::ScriptedAnswerer answerer;
  answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "golden").string()));
  e.action(linevis::kCmdSaveAs)->trigger();

  Bytes golden;
  const auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  // The expected file is the header template followed by the body built below.
  golden.b.assign(header.begin(), header.end());
  // The order on disk is nested: a system's name and module count come first, then its modules,
  // and only then the system's three other texts. The setpoint comes before the offset, and the
  // list's two labels enclose the whole.
  golden.str("System").i32(1)
      .str("New System").i32(1)
      .str("New Module").str("").f64(150.5).f64(-0.25).str("")
      .str("").str("").str("")
      .str("Module");
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "golden.stm"), golden.b), "");
}

TEST_F(SystemEditor, RenamingToAnEmptyTextIsRefusedAndToTheSameTextSetsNoFlag) {
  CTrackEditorDlg& e = Make(0);
  e.Select(ItemRef{0, 0});
  e.action(linevis::kCmdRename)->trigger();
  EXPECT_FALSE(e.action(linevis::kCmdDelete)->isEnabled());  // Del belongs to the label edit
  // Ending the edit with the name the module already has must not count as a change, but still has
  // to enable Delete again.
  e.EndLabelEdit("New Module");
  EXPECT_FALSE(e.document().unsaved());
  EXPECT_TRUE(e.action(linevis::kCmdDelete)->isEnabled());
  ui::ScriptedAnswerer answerer;
  e.action(linevis::kCmdRename)->trigger();
  // The empty text brings up the warning and leaves the old name in the document and in the tree.
  e.EndLabelEdit("");
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, "Name cannot be blank.");
  EXPECT_EQ(answerer.boxes[0].caption, "Warning");
  EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
  e.action(linevis::kCmdRename)->trigger();
  // The spaces at both ends are kept: a name is stored as typed, not trimmed.
  e.EndLabelEdit(" Hot plate ");
  EXPECT_EQ(Tree(), QStringList{"New System[ Hot plate ]"});
  EXPECT_TRUE(e.document().unsaved());
}

TEST_F(SystemEditor, DeletingAsksAndRemovesASystemWithItsModules) {
  CTrackEditorDlg& e = Make(0);
  e.NewSystem();
  // NewSystem left the new system selected, so the module goes into the second one.
  e.NewModule();
  ASSERT_EQ(Tree(), (QStringList{"New System[New Module]", "New System[New Module,New Module]"}));
  ui::ScriptedAnswerer answerer;
  // The answers are used in order, so the first Delete is cancelled and leaves two systems, and
  // the second goes through.
  answerer.boxAnswers = {ui::kBoxCancel, ui::kBoxOk};
  e.Select(ItemRef{1, -1});
  e.Delete();
  EXPECT_EQ(Tree().size(), 2);
  e.Delete();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_EQ(answerer.boxes[1].text, "Are you sure you want to delete system 'New System' and all of its modules?");
  EXPECT_EQ(answerer.boxes[1].caption, "Please confirm:");
  EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
  e.Select(ItemRef{0, 0});
  // The only module is refused with a plain message and no question, which makes this the third
  // box.
  e.Delete();
  ASSERT_EQ(answerer.boxes.size(), 3u);
  EXPECT_EQ(answerer.boxes[2].text, "You cannot delete the last module for a system.");
}

TEST_F(SystemEditor, SaveAsWritesListStmAndAnOpenedListIsWrittenBackWithItsLabels) {
  CTrackEditorDlg& e = Make(0);
  e.NewModule();
  ui::ScriptedAnswerer answerer;
  // The name is given without an extension, and the next check expects the file to be "list.stm".
  answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "list").string()));
  e.action(linevis::kCmdSaveAs)->trigger();
  ASSERT_TRUE(fs::exists(dir_ / "list.stm"));
  EXPECT_FALSE(e.document().unsaved());
  // The caption shows only the file name, not the folder.
  EXPECT_EQ(e.windowTitle(), "list.stm - System Editor");
  // Read back with the library's reader: labels "System" and "Module".
  desktop::CTrackFile read;
  std::vector<desktop::TrackEntry> systems;
  ASSERT_TRUE(read.Open(dir_ / "list.stm", false));
  ASSERT_EQ(read.ReadTrackList(systems), desktop::kReadOk);
  EXPECT_EQ(read.GetTrackLabel(), "System");
  EXPECT_EQ(read.GetChuckLabel(), "Module");
  ASSERT_EQ(systems.size(), 1u);
  EXPECT_EQ(systems[0].modules.size(), 2u);
  read.Close();

  // A list with labels of its own keeps them.
  desktop::CTrackFile write;
  ASSERT_TRUE(write.Open(dir_ / "own.stm", true));
  // The labels differ from the built-in "System" and "Module", so an editor that wrote its own
  // labels back would change the bytes compared at the end.
  write.SetTrackLabel("Track");
  write.SetChuckLabel("Chuck");
  write.WriteHeader();
  ASSERT_EQ(write.WriteTrackList(systems), 1);
  ASSERT_TRUE(write.Close());
  const std::vector<uint8_t> original = ReadBytes(dir_ / "own.stm");
  answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "own.stm").string()));
  e.action(linevis::kCmdOpen)->trigger();
  EXPECT_EQ(e.path(), QString::fromStdString((dir_ / "own.stm").string()));
  // Write is called directly because the opened list has no edits and Save is disabled. The look
  // at the file just before stands for the state the save agrees to replace.
  e.Write(e.path(), e.path().toStdString(), platform::FileAtName::Look(e.path().toStdString()));
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "own.stm"), original), "");
}

// A list opened, then replaced by another program (as a retrieval writes it): Save asks before it
// replaces that list, naming the file; No writes nothing and keeps the edits, Yes writes them.
TEST_F(SystemEditor, SaveAsksBeforeReplacingAListAnotherProgramSavedSinceItWasOpened) {
  CTrackEditorDlg& e = Make(0);
  ui::ScriptedAnswerer answerer;
  answerer.fileAnswers = {QString::fromStdString((dir_ / "theirs.stm").string())};
  // A second system makes this list differ from the new one that is saved as plant.stm below.
  e.NewSystem();
  e.action(linevis::kCmdSaveAs)->trigger();
  const std::vector<uint8_t> theirs = ReadBytes(dir_ / "theirs.stm");
  answerer.fileAnswers = {QString::fromStdString((dir_ / "plant.stm").string())};
  // The list was just saved, so New has nothing to ask about. The later count of one box depends
  // on that.
  e.action(linevis::kCmdNew)->trigger();
  e.action(linevis::kCmdSaveAs)->trigger();
  answerer.fileAnswers = {QString::fromStdString((dir_ / "plant.stm").string())};
  e.action(linevis::kCmdOpen)->trigger();
  ASSERT_EQ(e.path(), QString::fromStdString((dir_ / "plant.stm").string()));
  // Plays the other program: the file is replaced after the editor has read it, without the editor
  // being told.
  ASSERT_EQ(platform::WriteFileAtomically(dir_ / "plant.stm", theirs.data(), theirs.size()), 0u);
  e.Select(ItemRef{0, -1});
  e.Duplicate();
  ASSERT_TRUE(e.document().unsaved());

  // With No the other program's bytes must stay on the disk and the edit must stay unsaved, so
  // that the user can still choose another file.
  answerer.boxAnswers = {ui::kBoxNo};
  e.action(linevis::kCmdSave)->trigger();
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].text, QString::fromStdString((dir_ / "plant.stm").string()) +
                                        "\n\nThis file has been changed by another program since it was opened.\n"
                                        "Do you want to replace it?");
  EXPECT_EQ(answerer.boxes[0].caption, "System Editor");
  EXPECT_EQ(answerer.boxes[0].buttons, ui::BoxButtons::YesNo);
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "plant.stm"), theirs), "");
  EXPECT_TRUE(e.document().unsaved());

  // With Yes the same question is asked once more and the list is written, which makes two boxes
  // in total.
  answerer.boxAnswers = {ui::kBoxYes};
  e.action(linevis::kCmdSave)->trigger();
  ASSERT_EQ(answerer.boxes.size(), 2u);
  EXPECT_FALSE(e.document().unsaved());
  desktop::CTrackFile read;
  std::vector<desktop::TrackEntry> systems;
  ASSERT_TRUE(read.Open(dir_ / "plant.stm", false));
  ASSERT_EQ(read.IsValidFile(), 1);
  ASSERT_EQ(read.ReadTrackList(systems), desktop::kReadOk);
  EXPECT_EQ(systems.size(), 2u);
}

TEST_F(SystemEditor, OpenErrorsLeaveTheTreeAsItWas) {
  CTrackEditorDlg& e = Make(0);
  WriteBytes(dir_ / "text.stm", {'x', 'y'});
  const auto header = labview::HeaderTemplate(labview::ListHeader::SystemList);
  Bytes empty;
  empty.b.assign(header.begin(), header.end());
  // A well-formed list that holds no systems: the label, a count of zero and the second label.
  empty.str("System").i32(0).str("Module");
  WriteBytes(dir_ / "empty.stm", empty.b);
  Bytes cut = empty;
  // The last text takes 4 bytes of length and 6 of "Module", so removing 10 bytes cuts off exactly
  // that label.
  cut.b.resize(cut.b.size() - 10);
  // After the header come 4 bytes of length and the 6 letters of "System", and then the four bytes
  // of the count. Offset 3 within it is the last and lowest byte, so the count changes from 0 to
  // 1.
  cut.b[header.size() + 4 + 6 + 3] = 1;  // one system promised, none follows
  WriteBytes(dir_ / "cut.stm", cut.b);
  const struct {
    const char* file;
    const char* message;
  } rows[] = {{"missing.stm", "Unable to open file."},
              {"text.stm", "File is not a valid system file."},
              {"cut.stm", "Unable to read system list."},
              {"empty.stm", "No systems present in the file."}};
  // One editor serves all four rows, so a failed open that damaged its state would also show in
  // the rows after it.
  for (const auto& r : rows) {
    ui::ScriptedAnswerer answerer;
    answerer.fileAnswers.push_back(QString::fromStdString((dir_ / r.file).string()));
    e.action(linevis::kCmdOpen)->trigger();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, QString::fromUtf8(r.message));
    EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
  }
}

TEST_F(SystemEditor, DroppingTheOnlyModuleIsRefusedWithItsMessage) {
  CTrackEditorDlg& e = Make(0);
  e.NewSystem();
  e.Select(ItemRef{0, 0});
  ui::ScriptedAnswerer answerer;
  // The dropped item is the selected one: the only module of the first system, so the list stays
  // as it is and a message appears.
  e.DropOn(ItemRef{1, -1});
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_TRUE(answerer.boxes[0].text.startsWith("You cannot remove the last module for a system."));
  e.Select(ItemRef{0, 0});
  // With a copy beside it the original may leave. Duplicate keeps the original selected, and the
  // copy stays behind.
  e.Duplicate();
  e.Select(ItemRef{0, 0});
  e.DropMenuCommand(ItemRef{1, -1}, 10);
  EXPECT_EQ(Tree(), (QStringList{"New System[Copy of New Module]", "New System[New Module,New Module]"}));
  // The moved module comes last in the second system and stays selected at its new place.
  EXPECT_EQ(e.selected(), (ItemRef{1, 1}));
}

TEST_F(SystemEditor, TheContextMenuOfEachKindOfItem) {
  const struct {
    int tcMode;
    ItemRef item;
    QStringList texts;
  } rows[] = {
      {0, {0, -1}, {"D&uplicate", "&Delete", "Re&name", "New &System", "New &Module", "&Properties ..."}},
      {0, {0, 0}, {"D&uplicate", "&Delete", "Re&name", "New &Module", "&Properties ..."}},
      {1, {0, -1}, {"New &System"}},
      {1, {0, 0}, {"D&uplicate", "&Delete", "Re&name", "New &System", "&Properties ..."}},
  };
  for (const auto& r : rows) {
    CTrackEditorDlg& e = Make(r.tcMode);
    // The menu is built but not shown, so its entries can be read without an event loop. Building
    // it also selects the item, which is checked below.
    std::unique_ptr<QMenu> menu = e.BuildContextMenu(r.item);
    QStringList texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, r.texts) << r.tcMode;
    EXPECT_EQ(e.selected(), r.item);
  }
  CTrackEditorDlg& e = Make(0);
  std::unique_ptr<QMenu> menu = e.BuildContextMenu(ItemRef{0, 0});
  for (QAction* a : menu->actions())
    if (a->data().toInt() == 1) a->trigger();  // Duplicate
  EXPECT_EQ(Tree(), QStringList{"New System[New Module,Copy of New Module]"});
}

TEST_F(SystemEditor, EscEndsALabelEditAndKeepsTheNameAndTheEditorOpen) {
  CTrackEditorDlg& e = Make(0);
  bool ended = false;
  // Records whether the editor closes: the Esc that ends the rename must not reach the window,
  // where it would mean Close.
  e.onEnded = [&] { ended = true; };
  e.Select(ItemRef{0, 0});
  e.action(linevis::kCmdRename)->trigger();
  auto* label = e.tree()->findChild<QLineEdit*>("label_edit");
  ASSERT_NE(label, nullptr);
  label->setText("Typed");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sent straight to the edit box, so it meets the event filter that BeginLabelEdit installed on
  // it.
  QApplication::sendEvent(label, &esc);
  EXPECT_TRUE(WaitUntil([&] { return !e.editingLabel(); }, 20000));
  RunEventsFor(20);  // nothing queued may close the editor meanwhile
  EXPECT_FALSE(ended);
  EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
  EXPECT_FALSE(e.document().unsaved());
  EXPECT_TRUE(e.action(linevis::kCmdDelete)->isEnabled());
}

QTreeWidgetItem* TreeItemOf(QTreeWidget* t, ItemRef r) {
  return r.IsSystem() ? t->topLevelItem(r.system) : t->topLevelItem(r.system)->child(r.module);
}

void Mouse(QWidget* viewport, QEvent::Type type, const QPoint& at, Qt::MouseButton button) {
  // A move carries no button of its own, only the buttons held down; a release names its button
  // but no longer counts it as held. The event is built to follow that convention.
  QMouseEvent event(type, at, viewport->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(viewport, &event);
}

TEST_F(SystemEditor, DraggingAModuleOntoAnotherSystemWithTheLeftButtonMovesIt) {
  CTrackEditorDlg& e = Make(0);
  e.NewModule();        // New System[New Module, New Module]
  // The new system goes after the selected one, so the first system is selected to make the new
  // one second.
  e.Select(ItemRef{0, -1});
  e.NewSystem();        // a second system
  // A rebuild opens only the first and the selected system, and an item inside a closed system has
  // no rectangle to aim at.
  e.tree()->expandAll();
  QTreeWidget* t = e.tree();
  const QPoint from = t->visualItemRect(t->topLevelItem(0)->child(0)).center();
  const QPoint to = t->visualItemRect(t->topLevelItem(1)).center();
  Mouse(t->viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton);
  // A stop halfway starts the drag, as a hand would, before the pointer reaches its target.
  Mouse(t->viewport(), QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
  Mouse(t->viewport(), QEvent::MouseMove, to, Qt::LeftButton);
  EXPECT_EQ(e.dropTarget(), (ItemRef{1, -1}));
  EXPECT_EQ(t->topLevelItem(1)->background(0), t->palette().brush(QPalette::Highlight));
  Mouse(t->viewport(), QEvent::MouseButtonRelease, to, Qt::LeftButton);
  EXPECT_EQ(Tree(), (QStringList{"New System[New Module]", "New System[New Module,New Module]"}));
  EXPECT_EQ(e.selected(), (ItemRef{1, 1}));
  EXPECT_EQ(e.dropTarget(), ItemRef{});
  // The highlight must be gone from both systems; an item without a colour of its own returns an
  // empty brush.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(t->topLevelItem(i)->background(0), QBrush());
}

TEST_F(SystemEditor, OnlyAnItemTheDraggedOneMayBeDroppedOnIsHighlighted) {
  const struct {
    int tcMode;
    ItemRef dragged, over, highlighted;
  } rows[] = {{0, {0, -1}, {1, -1}, {1, -1}},  // a system over a system
              {0, {0, -1}, {1, 0}, {}},         // a system over a module
              {0, {0, 0}, {1, 0}, {1, 0}},      // a module over a module
              {1, {0, 0}, {0, 1}, {0, 1}}};     // the thermocouple edition's systems are its modules
  for (const auto& r : rows) {
    CTrackEditorDlg& e = Make(r.tcMode);
    e.NewModule();
    if (!r.tcMode) {
      e.Select(ItemRef{0, -1});
      e.NewSystem();
    }
    e.tree()->expandAll();
    QTreeWidget* t = e.tree();
    const QPoint from = t->visualItemRect(TreeItemOf(t, r.dragged)).center();
    const QPoint to = t->visualItemRect(TreeItemOf(t, r.over)).center();
    // The right button is used so that releasing it only opens a menu. The list then stays as it
    // is, whichever row is run.
    Mouse(t->viewport(), QEvent::MouseButtonPress, from, Qt::RightButton);
    Mouse(t->viewport(), QEvent::MouseMove, to, Qt::RightButton);
    EXPECT_EQ(e.dropTarget(), r.highlighted) << r.tcMode << " " << r.over.system << "," << r.over.module;
    ui::ScriptedAnswerer answerer;
    // The drop menu runs its own event loop inside the release below, so the timer that closes it
    // has to be set first.
    QTimer::singleShot(0, [] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) menu->close();
    });
    Mouse(t->viewport(), QEvent::MouseButtonRelease, to, Qt::RightButton);
    EXPECT_EQ(e.dropTarget(), ItemRef{});
  }
}

TEST_F(SystemEditor, TheDropMenuOffersTheMovesThatFit) {
  CTrackEditorDlg& e = Make(0);
  e.NewModule();
  e.Select(ItemRef{0, -1});
  e.NewSystem();
  const struct {
    ItemRef dragged, target;
    QStringList texts;
  } rows[] = {{{0, 0}, {0, 1}, {"Move Above", "Move Below", "Cancel"}},
              {{0, 0}, {1, -1}, {"Move", "Cancel"}},
              {{0, -1}, {1, -1}, {"Move Above", "Move Below", "Cancel"}}};
  for (const auto& r : rows) {
    // The menu depends on the selection as the dragged item and on the target passed in, so the
    // item is selected before each menu is built.
    e.Select(r.dragged);
    std::unique_ptr<QMenu> menu = e.BuildDropMenu(r.target);
    QStringList texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts << a->text();
    EXPECT_EQ(texts, r.texts);
  }
}

// A key pressed on a widget as a person would press it: the window's shortcuts see it first.
void Press(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(target, &release);
}

TEST_F(SystemEditor, TheMenuKeysRunTheirCommandsAndDelBelongsToALabelBeingEdited) {
  CTrackEditorDlg& e = Make(0);
  e.NewModule();
  e.Select(ItemRef{0, 1});
  // The keys are the window's, so it must be the active one (the offscreen platform does not give
  // the activation back when a modal dialog closes).
  const auto activate = [&e] {
    e.activateWindow();
    // The tree needs the focus because the keys below are sent to it.
    e.tree()->setFocus();
    // A loaded machine may take longer than a moment to activate it.
    EXPECT_TRUE(WaitUntil([&e] { return QApplication::activeWindow() == &e; }, 20000)) << "the editor stays inactive";
    EXPECT_TRUE(WaitUntil([&e] { return e.tree()->hasFocus(); }, 20000)) << "the tree has no focus";
  };
  activate();
  ui::ScriptedAnswerer answerer;

  // The question proves that Del reached the command; Cancel keeps both modules for the steps that
  // follow.
  answerer.boxAnswers = {ui::kBoxCancel};
  Press(e.tree(), Qt::Key_Delete);
  ASSERT_EQ(answerer.boxes.size(), 1u);
  EXPECT_EQ(answerer.boxes[0].caption, "Please confirm:");
  EXPECT_EQ(Tree(), QStringList{"New System[New Module,New Module]"});

  answerer.fileAnswers.push_back(QString::fromStdString((dir_ / "keys").string()));
  // The new list has no file yet, so Save has to ask for a name, which gives the first file
  // dialog.
  Press(e.tree(), Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(answerer.fileDialogs.size(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "keys.stm"));
  EXPECT_FALSE(e.document().unsaved());

  Press(e.tree(), Qt::Key_O, Qt::ControlModifier);  // cancelled
  ASSERT_EQ(answerer.fileDialogs.size(), 2u);
  EXPECT_EQ(answerer.fileDialogs[1].kind, ui::FileDialogKind::Open);

  QString opened;
  // The dialog is recorded by its object name and closed at once; otherwise Ctrl+P below would
  // wait for it without end.
  QTimer::singleShot(0, [&opened] {
    QWidget* d = QApplication::activeModalWidget();
    ASSERT_NE(d, nullptr);
    opened = d->objectName();
    static_cast<QDialog*>(d)->reject();
  });
  Press(e.tree(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_FALSE(opened.isEmpty());
  activate();

  // While the label is edited Del deletes a character of it, never the module.
  e.action(linevis::kCmdRename)->trigger();
  auto* label = e.tree()->findChild<QLineEdit*>("label_edit");
  ASSERT_NE(label, nullptr);
  WaitUntil([label] { return QApplication::focusWidget() == label; }, 20000);
  ASSERT_EQ(QApplication::focusWidget(), label);
  // A rename starts with the whole name selected, and Del would clear all of it. Placing the
  // cursor drops the selection, so that only the first letter goes.
  label->setCursorPosition(0);
  Press(label, Qt::Key_Delete);
  EXPECT_EQ(label->text(), "ew Module");
  // Still the one box from the first Del: this one edited the label and asked nothing.
  EXPECT_EQ(answerer.boxes.size(), 1u);
  e.EndLabelEdit(label->text());
  EXPECT_EQ(Tree(), QStringList{"New System[New Module,ew Module]"});

  // The rename left the list unsaved, so Ctrl+N asks first. No discards the change and the new
  // list appears.
  answerer.boxAnswers = {ui::kBoxNo};  // do not save the rename
  Press(e.tree(), Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(Tree(), QStringList{"New System[New Module]"});
}

TEST_F(SystemEditor, ResizingLaysTheControlsOutToTheNewSize) {
  CTrackEditorDlg& e = Make(0);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&e, 20000));
  QWidget* info = e.information();
  QWidget* name = e.nameField();
  QWidget* tree = e.tree();
  // These measure how far a widget's edge is from the window's edge. The gaps must stay the same
  // while the window grows.
  const auto rightGap = [&e](QWidget* w) { return e.width() - w->mapTo(&e, QPoint(w->width(), 0)).x(); };
  const auto bottomGap = [&e](QWidget* w) { return e.height() - w->mapTo(&e, QPoint(0, w->height())).y(); };
  const int infoRight = rightGap(info), nameBottom = bottomGap(name), treeBottom = bottomGap(tree);
  const QSize treeSize = tree->size(), infoSize = info->size();
  // The window has no sizing border, but a window manager may size it all the same.
  const QSize fixed = e.size();
  EXPECT_EQ(e.minimumSize(), fixed);
  EXPECT_EQ(e.maximumSize(), fixed);
  // Both limits have to go, because setFixedSize set the minimum and the maximum to the same size
  // and resize would be held to it.
  e.setMinimumSize(0, 0);
  e.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  e.resize(fixed.width() + 240, fixed.height() + 160);
  WaitUntil([&] { return e.size() == QSize(fixed.width() + 240, fixed.height() + 160); }, 20000);
  ASSERT_EQ(e.size(), QSize(fixed.width() + 240, fixed.height() + 160));
  EXPECT_EQ(rightGap(info), infoRight);
  EXPECT_EQ(bottomGap(name), nameBottom);
  EXPECT_EQ(bottomGap(tree), treeBottom);
  EXPECT_GT(tree->width(), treeSize.width());
  // The tree alone fills the left side, so it takes the whole 160 of extra height, while the extra
  // width is shared with the right side.
  EXPECT_EQ(tree->height(), treeSize.height() + 160);
  EXPECT_GT(info->width(), infoSize.width());
  EXPECT_GT(info->height(), infoSize.height());
  EXPECT_LE(tree->mapTo(&e, QPoint(tree->width(), 0)).x(), info->mapTo(&e, QPoint(0, 0)).x());  // side by side, never over
}

}  // namespace

// Label editing by keys and clicks as they arrive through the editor's window.
namespace {

// Sending input to the native window lets Qt work out the receiving widget and the shortcuts as
// for real input. The widget's window must have been shown, or there is no handle.
QWindow* WindowOf(QWidget* w) { return w->window()->windowHandle(); }

void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item) {
  QWidget* viewport = tree->viewport();
  // The item's centre is in viewport coordinates and has to be mapped to the window that receives
  // the click.
  QTest::mouseClick(WindowOf(tree), Qt::LeftButton, Qt::NoModifier,
                    viewport->mapTo(viewport->window(), tree->visualItemRect(item).center()));
}

void TypeKeys(QWidget* w, const char* text) {
  for (const char* c = text; *c != 0; ++c) QTest::keyClick(WindowOf(w), *c);
}

class LabelEditByKeys : public SystemEditor {
 protected:
  // A shown, active editor whose first system has two modules (and, with `secondSystem`, a second
  // system after it); the rename of `module` started by Alt+E, N.
  CTrackEditorDlg& StartRename(int module, bool secondSystem = false) {
    CTrackEditorDlg& e = Make(0);
    e.Select(ItemRef{0, 0});
    // The copy follows its original, so module 0 is "New Module" and module 1 is "Copy of New
    // Module". The different names show which item was renamed.
    e.Duplicate();
    if (secondSystem) {
      e.Select(ItemRef{0, -1});
      e.NewSystem();
      e.tree()->expandAll();
    }
    e.activateWindow();
    EXPECT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &e; }));
    ClickItem(e.tree(), e.tree()->topLevelItem(0)->child(module));
    // Alt+E opens the Edit menu by its mnemonic, and N then runs Rename, the only entry there with
    // that letter.
    QTest::keyClick(WindowOf(&e), 'e', Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(WindowOf(QApplication::activePopupWidget()), 'n');
    EXPECT_TRUE(e.editingLabel());
    return e;
  }
};

TEST_F(LabelEditByKeys, EnterEndsTheRenameAndOpensNothing) {
  CTrackEditorDlg& e = StartRename(0);
  QString opened;
  QTimer watch;
  // Checks repeatedly for a modal dialog, notes its name and closes it. The first half of the test
  // expects none; the second half uses the same watch to catch the one it wants.
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (QWidget* d = QApplication::activeModalWidget()) {
      opened = d->objectName();
      static_cast<QDialog*>(d)->reject();
    }
  });
  watch.start(10);
  // The rename starts with the old name selected, so the typed letters replace it instead of being
  // added.
  TypeKeys(e.tree(), "Oven");
  QTest::keyClick(WindowOf(&e), Qt::Key_Return);
  EXPECT_TRUE(WaitUntil([&] { return !e.editingLabel(); }, 20000));
  RunEventsFor(50);  // for a dialog that Enter might open after all
  EXPECT_TRUE(opened.isEmpty()) << "Enter opened " << opened.toStdString();
  EXPECT_EQ(Tree(), QStringList{"New System[Oven,Copy of New Module]"});
  EXPECT_TRUE(e.document().unsaved());
  // Enter on the tree, with no edit, still opens the properties.
  QTest::keyClick(WindowOf(&e), Qt::Key_Return);
  WaitUntil([&] { return !opened.isEmpty(); }, 20000);
  // This is the object name of the module dialog, which fits the selected module.
  EXPECT_EQ(opened, "1138");
}

TEST_F(LabelEditByKeys, AClickElsewhereEndsTheEditOnTheItemItStartedOn) {
  CTrackEditorDlg& e = StartRename(0);
  TypeKeys(e.tree(), "Oven");
  // The click changes the current item, which ends the edit with the text typed so far. The name
  // must go to the item being renamed and not to the one clicked.
  ClickItem(e.tree(), e.tree()->topLevelItem(0)->child(1));
  EXPECT_FALSE(e.editingLabel());
  EXPECT_EQ(Tree(), QStringList{"New System[Oven,Copy of New Module]"});
  EXPECT_EQ(e.selected(), (ItemRef{0, 1}));
  // The field must show the clicked item, although storing the name also refreshed it on the way.
  EXPECT_EQ(e.nameField()->text(), "Copy of New Module");
  // The next rename starts on the clicked item with its own name.
  QTest::keyClick(WindowOf(&e), 'e', Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  QTest::keyClick(WindowOf(QApplication::activePopupWidget()), 'n');
  auto* label = e.tree()->findChild<QLineEdit*>("label_edit");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Copy of New Module");
}

TEST_F(LabelEditByKeys, DeleteIsIgnoredWhileALabelIsEdited) {
  CTrackEditorDlg& e = StartRename(1);
  ui::ScriptedAnswerer answerer;
  // Edit > Delete, as the menu shows it while the label is edited.
  QTest::keyClick(WindowOf(&e), 'e', Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  EXPECT_FALSE(e.action(linevis::kCmdDelete)->isEnabled());
  // The letter of a disabled entry must do nothing. The menu may then remain open, so it is closed
  // below.
  QTest::keyClick(WindowOf(QApplication::activePopupWidget()), 'd');
  RunEventsFor(20);
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  // Triggering the disabled action directly covers the way that does not pass through the menu.
  e.action(linevis::kCmdDelete)->trigger();
  RunEventsFor(20);
  EXPECT_TRUE(answerer.boxes.empty());
  EXPECT_EQ(Tree(), QStringList{"New System[New Module,Copy of New Module]"});
  // Ended, Delete works again.
  auto* label = e.tree()->findChild<QLineEdit*>("label_edit");
  ASSERT_NE(label, nullptr);
  // The menus have taken the focus, so a click brings it back to the label before Esc is sent.
  QTest::mouseClick(WindowOf(label), Qt::LeftButton, Qt::NoModifier, label->mapTo(&e, label->rect().center()));
  QTest::keyClick(WindowOf(&e), Qt::Key_Escape);
  EXPECT_FALSE(e.editingLabel());
  EXPECT_TRUE(e.action(linevis::kCmdDelete)->isEnabled());
}

// A rename left open (text typed, no Enter) belongs to the item it began on in the list it began
// in: a command that asks about, replaces or closes the list ends it there first, so the question
// knows of it, and the list opened or made afterwards shows exactly what it holds, unchanged.
TEST_F(LabelEditByKeys, ARenameLeftOpenEndsOnItsOwnItemBeforeTheListIsAskedAboutReplacedOrClosed) {
  std::vector<desktop::TrackEntry> systems(2);
  systems[0].system.SetName("Line A");
  systems[0].modules.resize(2);
  systems[0].modules[0].SetName("Oven A");
  systems[0].modules[1].SetName("Chill A");
  systems[1].system.SetName("Line B");
  systems[1].modules.resize(1);
  systems[1].modules[0].SetName("Oven B");
  desktop::CTrackFile write;
  ASSERT_TRUE(write.Open(dir_ / "plant.stm", true));
  write.WriteHeader();
  ASSERT_EQ(write.WriteTrackList(systems), 1);
  ASSERT_TRUE(write.Close());
  const std::vector<uint8_t> file = ReadBytes(dir_ / "plant.stm");

  const struct {
    const char* command;
    char letter;  // in the File menu
    QStringList after;  // the tree afterwards; empty: the editor has ended
  } rows[] = {{"New", 'n', {"New System[New Module]"}},
              {"Open", 'o', {"Line A[Oven A,Chill A]", "Line B[Oven B]"}},
              {"Close", 'c', {}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.command);
    CTrackEditorDlg& e = StartRename(0);
    TypeKeys(e.tree(), "Typed");
    ui::ScriptedAnswerer answerer;
    // No lets each command go ahead without saving, so the rename is lost on purpose and plant.stm
    // must stay as it was.
    answerer.boxAnswers = {ui::kBoxNo};
    answerer.fileAnswers = {QString::fromStdString((dir_ / "plant.stm").string())};
    QStringList asked;
    bool editingWhenAsked = true;
    // Runs while the question is up, and so captures the moment that matters: the rename must
    // already be over and its name in the tree.
    answerer.onBox = [&](const ui::MessageBoxRequest&) {
      asked = Tree();
      editingWhenAsked = e.editingLabel();
    };
    QTest::keyClick(WindowOf(&e), 'f', Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    QTest::keyClick(WindowOf(QApplication::activePopupWidget()), r.letter);
    // The box alone is not enough to wait for, since the command goes on after the answer. The
    // wait lasts until the new tree is there or the editor has ended.
    WaitUntil([&] { return !answerer.boxes.empty() && (r.after.isEmpty() ? e.ended() : Tree() == r.after); }, 20000);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "Save changes?");
    EXPECT_FALSE(editingWhenAsked);
    // The typed name stands on the item the rename began on, although the command is about to
    // discard the list.
    EXPECT_EQ(asked, QStringList{"New System[Typed,Copy of New Module]"});
    if (r.after.isEmpty()) {
      EXPECT_TRUE(e.ended());
      continue;
    }
    EXPECT_FALSE(e.editingLabel());
    EXPECT_EQ(Tree(), r.after);
    EXPECT_FALSE(e.document().unsaved());
    EXPECT_FALSE(e.action(linevis::kCmdSave)->isEnabled());
  }
  // None of the three commands was told to save, so the file has to hold the same bytes as before.
  EXPECT_EQ(ByteDifference(ReadBytes(dir_ / "plant.stm"), file), "");
}

// A drag that starts beside the label being edited (on the row's indentation) and drops the item
// on another system: the rename ends on its item before the list is rearranged, and moves with it.
TEST_F(LabelEditByKeys, ADropWithARenameOpenEndsTheRenameOnItsItemFirst) {
  CTrackEditorDlg& e = StartRename(0, true);
  TypeKeys(e.tree(), "Typed");
  ASSERT_TRUE(e.editingLabel());
  QTreeWidget* t = e.tree();
  QWidget* viewport = t->viewport();
  const QRect row = t->visualItemRect(t->topLevelItem(0)->child(0));
  // Two pixels from the left edge lies the row's indentation, outside the edit box, so the press
  // reaches the tree's viewport. The row is already current, so selecting it does not end the
  // rename, and the drop has to.
  const QPoint from = viewport->mapTo(&e, QPoint(2, row.center().y()));
  const QPoint to = viewport->mapTo(&e, t->visualItemRect(t->topLevelItem(1)).center());
  ui::ScriptedAnswerer answerer;
  QTest::mousePress(WindowOf(&e), Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(WindowOf(&e), (from + to) / 2);
  QTest::mouseMove(WindowOf(&e), to);
  QTest::mouseRelease(WindowOf(&e), Qt::LeftButton, Qt::NoModifier, to);
  // The module arrives at the end of the second system under its typed name, which shows that the
  // rename was stored before the move.
  const QStringList moved{"New System[Copy of New Module]", "New System[New Module,Typed]"};
  WaitUntil([&] { return Tree() == moved; }, 20000);
  EXPECT_EQ(Tree(), moved);
  EXPECT_FALSE(e.editingLabel());
  RunEventsFor(20);  // and no box comes after it
  EXPECT_TRUE(answerer.boxes.empty());
}

}  // namespace

}  // namespace editor_test
