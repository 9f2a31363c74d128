// The user-list editor's Save against another program's file, as a user meets it: the real editor
// window driven by keys and clicks, the real boxes answered by clicks on their buttons, and real
// files that another program replaces or rewrites while the list is open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "crewvis/crewvisor_dlg.h"
#include "editors/remembered_folder.h"
#include "list_files_fixture.h"
#include "platform/file.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"
#include "user_list_bytes.h"

namespace changed_file_test {

namespace fs = std::filesystem;
using crewvis::CCrewvisor;

namespace {

// The list the editor opens, and the one another program puts in its place: a different size, so
// that a rewrite in place is a change whatever the file system's clock says.
const std::vector<uint8_t> kOpened = UserFileBytes({{"Operator", "1234", false}, {"Admin", "9876", true}});
const std::vector<uint8_t> kTheirs = UserFileBytes({{"Retrieved", "5555", false}});
// What another program saves while a question about kTheirs (or the opened list) is on screen.
const std::vector<uint8_t> kSavedMeanwhile = UserFileBytes({{"Retrieved", "5555", false}, {"Later", "7777", true}});
// The opened list with the first PIN digit stepped up once, twice and three times.
std::vector<uint8_t> Ours(int steps) {
  const std::string pin = std::to_string(1 + steps) + "234";
  return UserFileBytes({{"Operator", pin, false}, {"Admin", "9876", true}});
}

// How the other program comes to have its list at the name.
enum class Other {
  Replaces,     // a new file renamed over the name, as a retrieval writes it
  Rewrites,     // the same file written anew in place
  RenamesOver,  // its own new file renamed over the name, as other programs save, whatever writes
                // the name meanwhile
};

void OtherProgramWrites(const fs::path& path, Other how, const std::vector<uint8_t>& bytes = kTheirs) {
  if (how == Other::Replaces) {
    ASSERT_EQ(platform::WriteFileAtomically(path, bytes.data(), bytes.size()), 0u);
    return;
  }
  if (how == Other::RenamesOver) {
    const fs::path theirs = path.parent_path() / "theirs.new";
    WriteBytes(theirs, bytes);
    fs::rename(theirs, path);
    return;
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_ino, before.st_ino) << "not the same file";
}

QWindow* WindowOf(QWidget* w) { return w->window()->windowHandle(); }

void Click(QWidget* w) {
  QTest::mouseClick(WindowOf(w), Qt::LeftButton, Qt::NoModifier, w->mapTo(w->window(), w->rect().center()));
}

// Answers the real boxes as a user does: each box that comes is recorded and the next button of
// `answers` is clicked on it (Cancel-less boxes have no other way out). `whileShown`, when set, runs
// first, from the box's own loop, with the box's number (0 for the first): what another program does
// while the box is on screen.
class BoxClicker {
 public:
  BoxClicker() {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(10);
  }
  struct Box {
    QString text, caption;
    bool noIsTheDefault = false;
  };
  std::deque<QMessageBox::StandardButton> answers;
  std::vector<Box> boxes;
  std::function<void(size_t box)> whileShown;

 private:
  void Look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible() || box == answered_ || answers.empty()) return;
    answered_ = box;
    boxes.push_back({box->text(), box->windowTitle(), box->defaultButton() == box->button(QMessageBox::No)});
    if (whileShown) whileShown(boxes.size() - 1);
    QAbstractButton* button = box->button(answers.front());
    answers.pop_front();
    ASSERT_NE(button, nullptr) << "the box has no such button: " << box->text().toStdString();
    Click(button);
  }

  QTimer timer_;
  QPointer<QMessageBox> answered_;
};

// Types `path` into the real save dialog as soon as it shows, and presses Return.
class SaveDialogTyper {
 public:
  explicit SaveDialogTyper(const fs::path& path) : path_(path) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(10);
  }
  bool typed() const { return typed_; }

 private:
  void Look() {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (typed_ || dialog == nullptr || !dialog->isVisible() || QApplication::activeWindow() != dialog) return;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr) return;
    typed_ = true;
    name->selectAll();
    QTest::keyClicks(name, QString::fromStdString(path_.string()));
    // Return once this look has ended: the box it may open is another loop's.
    QTimer::singleShot(0, name, [name] { QTest::keyClick(WindowOf(name), Qt::Key_Return); });
  }

  fs::path path_;
  QTimer timer_;
  bool typed_ = false;
};

class ChangedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // Real boxes: nothing answers for them.
    ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);
    dir_ = ScratchDir();
    path_ = dir_ / "crew.usr";
    folder_.Set(dir_.string() + "/");
    FreshEditor();
  }
  // An editor of its own, for a case that leaves the last one with unsaved edits.
  void FreshEditor() {
    editor_ = std::make_unique<CCrewvisor>(&folderPtr_, 0);
    editor_->onEnded = [this] { ended_ = true; };
    editor_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor_.get(), 20000));
  }
  void TearDown() override {
    editor_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  CCrewvisor& e() { return *editor_; }
  QString Question() const {
    return QString::fromStdString(path_.string()) +
           "\n\nThis file has been changed by another program since it was opened.\nDo you want to replace it?";
  }

  // Keys go to the active window, as the window manager makes the one the user works in.
  void Activate() {
    e().activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == editor_.get(); }, 20000));
  }
  // Alt+<menu>, then <item> typed into the menu.
  void Menu(char menuLetter, char itemLetter) {
    Activate();
    QTest::keyClick(WindowOf(editor_.get()), menuLetter, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 20000));
    QTest::keyClick(WindowOf(QApplication::activePopupWidget()), itemLetter);
  }
  // File > Open, the file dialog answered with the list (nothing to save before it).
  void OpenTheList() {
    WriteBytes(path_, kOpened);
    ui::ScriptedAnswerer files;
    files.fileAnswers.push_back(QString::fromStdString(path_.string()));
    Menu('f', 'o');
    ASSERT_EQ(e().windowTitle(), "crew.usr - User List Editor");
    ASSERT_FALSE(e().unsavedChanges());
  }
  // The first digit of the selected user's PIN one up: a click into its box, then the Up key.
  void StepFirstDigit() {
    Activate();
    Click(e().digitSpin(0));
    ASSERT_TRUE(WaitUntil([&] { return e().digitSpin(0)->hasFocus(); }, 20000));
    QTest::keyClick(WindowOf(editor_.get()), Qt::Key_Up);
    ASSERT_TRUE(e().unsavedChanges());
  }
  void Save() { Menu('f', 's'); }
  // File > Save As, the real dialog answered with `path` typed into it.
  void SaveAs(const fs::path& path) {
    SaveDialogTyper typer(path);
    Menu('f', 'a');
    ASSERT_TRUE(WaitUntil([&] { return typer.typed(); }, 20000)) << "no save dialog came";
  }

  fs::path dir_, path_;
  RememberedFolder folder_{"ChangedFileTestFolder"};
  RememberedFolder* folderPtr_ = &folder_;
  std::unique_ptr<CCrewvisor> editor_;
  bool ended_ = false;
};

// A list open in the editor, replaced meanwhile by another program or rewritten by it in place, a PIN
// changed, File > Save: the question names the file. No writes nothing: the other program's list
// stays byte for byte and the edits stay unsaved. Save again, Yes: the editor's list is written,
// and the file it wrote is the one it knows from then on, so the next Save asks nothing.
TEST_F(ChangedFile, SaveAsksBeforeReplacingAListAnotherProgramChangedAndNoKeepsTheirs) {
  for (const Other how : {Other::Replaces, Other::Rewrites}) {
    SCOPED_TRACE(how == Other::Replaces ? "replaced" : "rewritten in place");
    OpenTheList();
    OtherProgramWrites(path_, how);
    StepFirstDigit();

    BoxClicker clicker;
    clicker.answers = {QMessageBox::No};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 1u; }, 20000)) << "no question came";
    RunEventsFor(50);  // for a box that should not come after it
    ASSERT_EQ(clicker.boxes.size(), 1u);
    EXPECT_EQ(clicker.boxes[0].text, Question());
    EXPECT_EQ(clicker.boxes[0].caption, "User List Editor");
    EXPECT_TRUE(clicker.boxes[0].noIsTheDefault);
    EXPECT_EQ(ByteDifference(ReadBytes(path_), kTheirs), "");
    EXPECT_TRUE(e().unsavedChanges());
    EXPECT_TRUE(e().action(crewvis::kCmdSave)->isEnabled());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a new version was left";

    clicker.answers = {QMessageBox::Yes};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 2u && !e().unsavedChanges(); }, 20000));
    EXPECT_EQ(clicker.boxes[1].text, Question());
    EXPECT_EQ(ByteDifference(ReadBytes(path_), Ours(1)), "");

    StepFirstDigit();
    Save();
    ASSERT_TRUE(WaitUntil([&] { return !e().unsavedChanges(); }, 20000));
    RunEventsFor(50);
    EXPECT_EQ(clicker.boxes.size(), 2u) << "asked about the file it saved itself";
    EXPECT_EQ(ByteDifference(ReadBytes(path_), Ours(2)), "");
  }
}

// Only another file at the name, or the same one changed, is asked about: a list as it was opened
// is written at once, and so is one whose file has gone meanwhile.
TEST_F(ChangedFile, SaveAsksOnlyWhereTheNameLeadsToAnotherFileOrAChangedOne) {
  const struct {
    const char* what;
    void (*meanwhile)(const fs::path&);
    bool asks;
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, false},
      {"removed", [](const fs::path& p) { fs::remove(p); }, false},
      {"replaced", [](const fs::path& p) { OtherProgramWrites(p, Other::Replaces); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenTheList();
    c.meanwhile(path_);
    StepFirstDigit();
    BoxClicker clicker;
    clicker.answers = {QMessageBox::Yes};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return !e().unsavedChanges(); }, 20000));
    RunEventsFor(50);
    EXPECT_EQ(clicker.boxes.size(), c.asks ? 1u : 0u);
    EXPECT_EQ(ByteDifference(ReadBytes(path_), Ours(1)), "");
  }
}

// Close with edits, Yes to saving them, then No to replacing the other program's list: the editor
// stays open with its edits, as after a cancelled save; nothing was written. Closed again, Yes and
// Yes: the list is written and the editor ends.
TEST_F(ChangedFile, NoToReplacingAChangedFileKeepsTheClosingEditorOpenWithItsEdits) {
  OpenTheList();
  OtherProgramWrites(path_, Other::Replaces);
  StepFirstDigit();
  BoxClicker clicker;
  clicker.answers = {QMessageBox::Yes, QMessageBox::No};
  Menu('f', 'c');
  ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 2u; }, 20000)) << "no question came";
  RunEventsFor(50);
  EXPECT_EQ(clicker.boxes[0].text, "Save your changes?");
  EXPECT_EQ(clicker.boxes[1].text, Question());
  EXPECT_FALSE(ended_);
  EXPECT_TRUE(e().isVisible());
  EXPECT_TRUE(e().unsavedChanges());
  EXPECT_EQ(e().users()[0].GetPIN(), "2234");
  EXPECT_EQ(ByteDifference(ReadBytes(path_), kTheirs), "");

  clicker.answers = {QMessageBox::Yes, QMessageBox::Yes};
  Menu('f', 'c');
  ASSERT_TRUE(WaitUntil([&] { return ended_; }, 20000));
  EXPECT_EQ(clicker.boxes.size(), 4u);
  EXPECT_EQ(ByteDifference(ReadBytes(path_), Ours(1)), "");
}

// Another program saves the list in the moment between the editor's look at the file and its new
// version taking the name: the question comes then, and its answer holds as before.
TEST_F(ChangedFile, AListSavedByAnotherProgramJustBeforeTheSaveTakesTheNameIsAskedAbout) {
  const struct {
    QMessageBox::StandardButton answer;
    std::vector<uint8_t> onDisk;
    bool unsaved;
  } cases[] = {{QMessageBox::Yes, Ours(1), false}, {QMessageBox::No, kTheirs, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer == QMessageBox::No ? "No" : "Yes");
    OpenTheList();
    StepFirstDigit();
    bool saved = false;
    e().BeforeTakingName([&] {
      if (saved) return;
      saved = true;
      // Not one of ours: its own new file renamed over the name, as other programs save.
      WriteBytes(dir_ / "theirs.new", kTheirs);
      fs::rename(dir_ / "theirs.new", path_);
    });
    BoxClicker clicker;
    clicker.answers = {c.answer};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 1u; }, 20000)) << "no question came";
    RunEventsFor(50);
    e().BeforeTakingName(nullptr);
    EXPECT_TRUE(saved);
    ASSERT_EQ(clicker.boxes.size(), 1u);
    EXPECT_EQ(clicker.boxes[0].text, Question());
    EXPECT_EQ(ByteDifference(ReadBytes(path_), c.onDisk), "");
    EXPECT_EQ(e().unsavedChanges(), c.unsaved);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a new version was left";
  }
}

// Another program saves the list while a question about replacing it is on screen: the question of
// Save (the list changed since it was opened), the one of a save whose name another program took just
// before the new version did, or the save dialog's own. Yes gives up only the file the question was
// about: the file saved meanwhile is asked about again, and No to that keeps it and the edits; Yes
// to that writes the editor's list.
TEST_F(ChangedFile, AListSavedWhileTheQuestionShowsIsAskedAboutAgain) {
  enum class Asked { BySave, ByTheCommit, ByTheSaveDialog };
  const struct {
    const char* what;
    Asked by;
  } questions[] = {
      {"Save's question", Asked::BySave},
      {"the question when the name was taken just before the save", Asked::ByTheCommit},
      {"the save dialog's question", Asked::ByTheSaveDialog},
  };
  for (const auto& q : questions)
    for (const Other how : {Other::RenamesOver, Other::Rewrites})
      for (const QMessageBox::StandardButton second : {QMessageBox::No, QMessageBox::Yes}) {
        SCOPED_TRACE(std::string(q.what) + (how == Other::RenamesOver ? ", renamed over" : ", rewritten in place") +
                     (second == QMessageBox::No ? ", then No" : ", then Yes"));
        FreshEditor();
        OpenTheList();
        if (q.by == Asked::BySave) OtherProgramWrites(path_, Other::Replaces);
        bool taken = false;
        if (q.by == Asked::ByTheCommit)
          e().BeforeTakingName([&] {
            if (taken) return;
            taken = true;
            OtherProgramWrites(path_, Other::RenamesOver);
          });
        StepFirstDigit();
        BoxClicker clicker;
        clicker.answers = {QMessageBox::Yes, second};
        clicker.whileShown = [&](size_t box) {
          if (box == 0) OtherProgramWrites(path_, how, kSavedMeanwhile);
        };
        if (q.by == Asked::ByTheSaveDialog) {
          SaveAs(path_);
        } else {
          Save();
        }
        ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 2u; }, 20000))
            << "not asked again; the list holds " << ByteDifference(ReadBytes(path_), kSavedMeanwhile);
        ASSERT_TRUE(WaitUntil([&] { return !e().busy(); }, 20000));
        RunEventsFor(50);  // for a box that should not come after it
        e().BeforeTakingName(nullptr);
        ASSERT_EQ(clicker.boxes.size(), 2u);
        EXPECT_EQ(clicker.boxes[0].text, q.by == Asked::ByTheSaveDialog
                                             ? QStringLiteral("crew.usr already exists.\nDo you want to replace it?")
                                             : Question());
        EXPECT_EQ(clicker.boxes[1].text, Question());
        EXPECT_TRUE(clicker.boxes[1].noIsTheDefault);
        EXPECT_EQ(ByteDifference(ReadBytes(path_), second == QMessageBox::No ? kSavedMeanwhile : Ours(1)), "");
        EXPECT_EQ(e().unsavedChanges(), second == QMessageBox::No);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "a new version was left";
      }
}


// A list opened through a symbolic link (relative, absolute, or a chain of them): Save writes the
// list the link leads to, without a question, and every link stays as it was. Another program's save
// of that list later is asked about, No keeps it and Yes writes the editor's.
TEST_F(ChangedFile, AListOpenedThroughALinkIsSavedWhereItLeadsAndTheLinkStays) {
  const fs::path lists = dir_ / "lists";
  const fs::path target = lists / "crew-2026.usr";
  const struct {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // each link and what it holds, the list's name first
  } cases[] = {
      {"a relative link", {{dir_ / "crew.usr", "lists/crew-2026.usr"}}},
      {"an absolute link", {{dir_ / "crew.usr", target}}},
      {"a chain of links", {{dir_ / "crew.usr", "lists/current.usr"}, {lists / "current.usr", "crew-2026.usr"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lists);
    fs::remove(path_);
    fs::create_directories(lists);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    FreshEditor();
    OpenTheList();  // written through the links, as any program writes a file there
    ASSERT_EQ(ByteDifference(ReadBytes(target), kOpened), "");
    auto linksStay = [&] {
      for (const auto& [link, to] : c.links) {
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " is no longer a link";
        EXPECT_EQ(fs::read_symlink(link), to);
      }
      size_t files = 0;
      for (const auto& entry : fs::recursive_directory_iterator(dir_)) files += !fs::is_directory(entry.symlink_status());
      EXPECT_EQ(files, c.links.size() + 1) << "a file was left or made beside the list";
    };

    StepFirstDigit();
    BoxClicker clicker;
    clicker.answers = {QMessageBox::No};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return !e().unsavedChanges() && !e().busy(); }, 20000));
    RunEventsFor(50);
    EXPECT_TRUE(clicker.boxes.empty()) << "asked about the list it opened";
    EXPECT_EQ(ByteDifference(ReadBytes(target), Ours(1)), "");
    EXPECT_EQ(e().windowTitle(), "crew.usr - User List Editor");
    linksStay();

    OtherProgramWrites(target, Other::Replaces);
    StepFirstDigit();
    Save();
    ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 1u && !e().busy(); }, 20000)) << "not asked";
    EXPECT_EQ(clicker.boxes[0].text, Question());
    EXPECT_EQ(ByteDifference(ReadBytes(target), kTheirs), "");
    EXPECT_TRUE(e().unsavedChanges());
    linksStay();

    clicker.answers = {QMessageBox::Yes};
    Save();
    ASSERT_TRUE(WaitUntil([&] { return clicker.boxes.size() == 2u && !e().unsavedChanges(); }, 20000));
    EXPECT_EQ(clicker.boxes[1].text, Question());
    EXPECT_EQ(ByteDifference(ReadBytes(target), Ours(2)), "");
    linksStay();
  }
}

// Save As to a name that is a symbolic link writes where the link leads, and the link stays: over
// the list there, once the dialog has asked about it, or as a new list where the link leads to no
// file in a folder that exists. A link into a missing folder, or links that go round, lead to no
// file that can be written: the editor says it cannot open the file, writes nothing and keeps the
// edits.
TEST_F(ChangedFile, SaveAsToALinkWritesWhereItLeadsAndTheLinkStays) {
  const fs::path lists = dir_ / "lists";
  const fs::path saved = dir_ / "saved.usr";
  const QString replace = QStringLiteral("saved.usr already exists.\nDo you want to replace it?");
  const QString cannotOpen = QStringLiteral("Unable to open file.");
  const struct {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // each link and what it holds, `saved` first
    std::optional<fs::path> written;                   // where the list goes; none: refused
    QMessageBox::StandardButton answer;
    std::vector<QString> boxes;
  } cases[] = {
      {"a link to a list", {{saved, "lists/kept.usr"}}, lists / "kept.usr", QMessageBox::Yes, {replace}},
      {"a link to no file", {{saved, "lists/new.usr"}}, lists / "new.usr", QMessageBox::No, {}},
      {"a link into a missing folder", {{saved, "gone/new.usr"}}, std::nullopt, QMessageBox::Ok, {cannotOpen}},
      {"links that go round", {{saved, "round.usr"}, {dir_ / "round.usr", "saved.usr"}}, std::nullopt, QMessageBox::Ok,
       {cannotOpen}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(lists);
    for (const fs::path& name : {saved, dir_ / "round.usr"}) fs::remove(name);
    fs::create_directories(lists);
    WriteBytes(lists / "kept.usr", kTheirs);
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    FreshEditor();
    OpenTheList();
    StepFirstDigit();
    BoxClicker clicker;
    clicker.answers = {c.answer};
    SaveAs(saved);
    ASSERT_TRUE(WaitUntil([&] { return !e().busy() && clicker.boxes.size() == c.boxes.size(); }, 20000));
    RunEventsFor(50);  // for a box that should not come
    std::vector<QString> shown;
    for (const auto& box : clicker.boxes) shown.push_back(box.text);
    EXPECT_EQ(shown, c.boxes);
    for (const auto& [link, to] : c.links) {
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " is no longer a link";
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    EXPECT_EQ(ByteDifference(ReadBytes(path_), kOpened), "");
    if (c.written) {
      EXPECT_EQ(ByteDifference(ReadBytes(*c.written), Ours(1)), "");
      EXPECT_FALSE(e().unsavedChanges());
      EXPECT_EQ(e().windowTitle(), "saved.usr - User List Editor");
    } else {
      EXPECT_TRUE(e().unsavedChanges());
      EXPECT_EQ(e().windowTitle(), "crew.usr - User List Editor");
      EXPECT_FALSE(fs::exists(dir_ / "gone"));
    }
    EXPECT_EQ(ByteDifference(ReadBytes(lists / "kept.usr"), c.written == lists / "kept.usr" ? Ours(1) : kTheirs), "");
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) files += !fs::is_directory(entry.symlink_status());
    EXPECT_EQ(files, 2 + c.links.size() + (c.written == lists / "new.usr" ? 1 : 0)) << "a file was left beside the lists";
  }
}


}  // namespace

}  // namespace changed_file_test
