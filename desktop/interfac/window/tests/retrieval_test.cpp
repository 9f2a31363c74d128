// The retrievals as the utility's window runs them: the log choice, the folder chooser with New
// Dir, the transfer-error dialog and its buttons, and Cancel Transfer fronting that dialog while a
// transfer thread waits on it. Offscreen, over a device root of the test's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device_operations.h"
#include "environment_guard.h"
#include "interfac/device_access.h"
#include "interfac/interface_dlg.h"
#include "interfac/retrieval_dialogs.h"
#include "interfac/utility_settings.h"
#include "interfac/window_rules.h"
#include "ui/dialog_service.h"
#include "datalog_builder.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace retrieval_test {

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RetrievalWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    g_cancelTransfer = 0;
    root_ = desktop_.base() / "device";
    fs::create_directories(root_ / "Storage Card");
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
    out_ = desktop_.base() / "out";
    fs::create_directories(out_);
  }
  void TearDown() override {
    CloseDeviceConnection();
    deviceRoot_.reset();
  }
  void Put(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  fs::path Logs() const { return root_ / "Storage Card" / "Orvalis" / "Logs"; }

  TestDesktop desktop_;
  ui::ScriptedAnswerer answers_;
  fs::path root_, out_;
  std::optional<EnvironmentGuard> deviceRoot_;
};

// Runs `act` on the next modal dialog of type T as soon as it is shown.
template <typename T>
void OnNextModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = dynamic_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(d);
    }
  });
  timer->start(10);
}

// Retrieve > Data File's log choice answered as a user answers it: every log (Select All), the
// delete box set to `deleteAfter`, OK. False when `modal` is not the log choice.
bool ChooseAllLogs(QWidget* modal, bool deleteAfter) {
  auto* logs = dynamic_cast<CPdaLogSelectDlg*>(modal);
  if (logs == nullptr) return false;
  Click(logs->findChild<QPushButton*>("control_3"));  // Select All
  auto* deleteBox = logs->findChild<QCheckBox*>("control_1010");
  if (deleteBox->isChecked() != deleteAfter) Click(deleteBox);
  Click(logs->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
  return true;
}

// The same, then OK in the folder chooser, for the folder it shows.
std::function<bool(QWidget*)> AllLogsIntoTheFolderShown(bool deleteAfter) {
  return [deleteAfter](QWidget* modal) {
    if (ChooseAllLogs(modal, deleteAfter)) return false;
    if (auto* folders = dynamic_cast<CDirectorySelectDlg*>(modal)) {
      Click(folders->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
      return true;
    }
    return false;
  };
}

TEST_F(RetrievalWindowTest, TheLogChoiceListsSelectsAllAndSavesTheDeleteFlag) {
  Put(Logs() / "b.log", "x");
  Put(Logs() / "a.log", "y");
  ASSERT_EQ(ConnectToDevice(), 0);
  CPdaLogSelectDlg dialog;
  ASSERT_TRUE(dialog.OnInitDialog());
  ASSERT_EQ(dialog.list()->count(), 2);
  EXPECT_EQ(dialog.list()->item(0)->text().toStdString(), "a.log");
  EXPECT_FALSE(dialog.deleteBox()->isChecked());
  dialog.OnSelectAll();
  EXPECT_EQ(dialog.list()->selectedItems().size(), 2);
  dialog.deleteBox()->setChecked(true);
  dialog.accept();
  EXPECT_EQ(dialog.chosen().GetCount(), 2);
  EXPECT_TRUE(dialog.deleteFlag());
  EXPECT_EQ(utility_settings::ReadSetting("Settings", "DeleteLogFiles", ""), "True");

  CPdaLogSelectDlg again;
  ASSERT_TRUE(again.OnInitDialog());
  EXPECT_TRUE(again.deleteBox()->isChecked());
  again.deleteBox()->setChecked(false);
  again.reject();
  EXPECT_EQ(utility_settings::ReadSetting("Settings", "DeleteLogFiles", ""), "False");
}

TEST_F(RetrievalWindowTest, AnEmptyDeviceSaysThereIsNothingToRetrieve) {
  ASSERT_EQ(ConnectToDevice(), 0);
  CPdaLogSelectDlg dialog;
  EXPECT_EQ(dialog.Run(), CPdaLogSelectDlg::kNothingToRetrieve);
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text.toStdString(), "No data files to retrieve.");
  EXPECT_EQ(answers_.boxes[0].caption.toStdString(), "Orvalis");
}

TEST_F(RetrievalWindowTest, NewDirCreatesAndSelectsAFolder) {
  fs::create_directories(out_ / "old");
  CDirectorySelectDlg dialog(out_.string());
  EXPECT_EQ(dialog.currentDirectory(), out_.string());
  EXPECT_EQ(dialog.ResultFolder(), out_.string() + "/");
  OnNextModal<CTextResponse>([](CTextResponse* prompt) {
    EXPECT_EQ(prompt->windowTitle().toStdString(), "Name the directory");
    prompt->edit()->setText(QStringLiteral("new one"));
    prompt->accept();
  });
  dialog.newDirButton()->click();
  EXPECT_TRUE(fs::is_directory(out_ / "new one"));
  ASSERT_NE(dialog.folders()->currentItem(), nullptr);
  EXPECT_EQ(dialog.folders()->currentItem()->text().toStdString(), "new one");
  EXPECT_EQ(dialog.folders()->currentRow(), dialog.folders()->count() - 1);
  EXPECT_EQ(dialog.ResultFolder(), (out_ / "new one").string() + "/");

  // An existing name changes nothing; one that cannot be made says so.
  const int count = dialog.folders()->count();
  dialog.MakeDirectory(QStringLiteral("old"));
  EXPECT_EQ(dialog.folders()->count(), count);
  EXPECT_TRUE(answers_.boxes.empty());
  dialog.MakeDirectory(QStringLiteral("missing/child"));
  ASSERT_EQ(answers_.boxes.size(), 1u);
  EXPECT_EQ(answers_.boxes[0].text.toStdString(), "Unable to create directory:\n" + (out_ / "missing/child").string());
  EXPECT_EQ(dialog.folders()->count(), count);

  dialog.EnterFolder(QStringLiteral("old"));
  EXPECT_EQ(dialog.currentDirectory(), (out_ / "old").string());
  EXPECT_EQ(dialog.folders()->item(0)->text().toStdString(), "..");
}

TEST_F(RetrievalWindowTest, TheErrorDialogShowsTheMasksButtonsAndEscRetries) {
  struct Case {
    int mask;
    bool skip, retry, cancelAll;
  } cases[] = {{7, true, true, true}, {5, true, false, true}, {3, true, true, false}};
  for (const Case& c : cases) {
    CFileXferErrorDlg dialog(QStringLiteral("text"), c.mask);
    EXPECT_EQ(dialog.windowTitle().toStdString(), "File Transfer Error");
    EXPECT_EQ(!dialog.button(1)->isHidden(), c.skip);
    EXPECT_EQ(!dialog.button(2)->isHidden(), c.retry);
    EXPECT_EQ(!dialog.button(4)->isHidden(), c.cancelAll);
  }
  for (int result : {1, 2, 4}) {
    CFileXferErrorDlg dialog(QStringLiteral("text"), 7);
    QTimer::singleShot(0, &dialog, [&] { dialog.button(result)->click(); });
    EXPECT_EQ(dialog.exec(), result);
  }
  CFileXferErrorDlg dialog(QStringLiteral("text"), 5);
  QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
  EXPECT_EQ(dialog.exec(), 2);
}

TEST_F(RetrievalWindowTest, CancelTransferFrontsTheErrorDialogAndTheNextErrorEndsTheJob) {
  // Two logs too short to read: each meets the dialog of unreadable name and comment lengths.
  Put(Logs() / "a.log", std::string(6, '\x01'));
  Put(Logs() / "b.log", std::string(6, '\x01'));
  DeviceUtilityOperations ops(0);
  {
    CInterfaceDlg window(0, ops);
    ops.Attach(window);
    window.show();
    OnNextModal<CPdaLogSelectDlg>([](CPdaLogSelectDlg* d) {
      d->OnSelectAll();
      d->accept();
    });
    const std::string folder = out_.string();
    OnNextModal<CDirectorySelectDlg>([](CDirectorySelectDlg* d) { d->accept(); });
    LastDataDir().Set(folder);
    // The dialog runs its own loop on this thread: it is answered from inside that loop.
    bool busyAtDialog = false, foundText = false, stillOpen = false, stillConnected = false;
    int flag = -1, dialogs = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      CFileXferErrorDlg* dialog = window.openErrorDialog();
      if (dialog == nullptr) return;
      ++dialogs;
      busyAtDialog = window.busy();
      foundText = dialog->findChild<QWidget*>(QStringLiteral("control_1014")) != nullptr;
      window.CancelTransfer();
      // The dialog stays, in front; the connection the thread waits with stays open.
      stillOpen = window.openErrorDialog() == dialog;
      flag = g_cancelTransfer.load();
      stillConnected = device::ProcessDevice()->IsConnected();
      dialog->button(1)->click();
    });
    answer.start(10);
    window.Dispatch(window_rules::op::kRetrieveDatalog);
    // The second log's error finds the flag and ends the job without a dialog.
    ASSERT_TRUE(WaitUntil([&] { return dialogs > 0 && !window.busy(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(busyAtDialog);
    EXPECT_TRUE(foundText);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(stillConnected);
    EXPECT_EQ(window.openErrorDialog(), nullptr);
    EXPECT_EQ(window.statusText(), "Transfer cancelled.\r\nReady...");
    EXPECT_EQ(g_cancelTransfer.load(), 0);
    EXPECT_EQ(LastDataDir().Get(), out_.string() + "/");
    ops.Detach();
  }
  EXPECT_TRUE(fs::exists(Logs() / "a.log"));
}

TEST_F(RetrievalWindowTest, AHistoryIsSavedUnderTheNameTheSaveDialogGave) {
  Put(root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst", "history\tline\r\n");
  answers_.fileAnswers.push_back(QString::fromStdString((out_ / "results").string()));
  answers_.boxAnswers.push_back(ui::kBoxNo);  // keep the device file
  DeviceUtilityOperations ops(0);
  {
    CInterfaceDlg window(0, ops);
    ops.Attach(window);
    window.show();
    window.Dispatch(window_rules::op::kRetrieveTestResults);
    ASSERT_TRUE(WaitUntil([&] { return !window.busy() && fs::exists(out_ / "results.xls"); }));
    // The status line says where the copy went.
    const std::string done = "Transfer complete.\r\nWritten to " + (out_ / "results.xls").string() + "\r\nReady...";
    ASSERT_TRUE(WaitUntil([&] { return window.statusText() == done; })) << window.statusText();
    ops.Detach();
  }
  ASSERT_EQ(answers_.fileDialogs.size(), 1u);
  EXPECT_EQ(answers_.fileDialogs[0].kind, ui::FileDialogKind::Save);
  EXPECT_EQ(answers_.fileDialogs[0].caption.toStdString(), "Name your file:");
  std::ifstream in(out_ / "results.xls", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "history\tline\r\n");
}

// Retrieve > Data File as a user meets it: the folder chooser starts in the remembered data folder
// (a new user's: the desktop folder, not the home folder), shows the folder OK will give as a
// sub-folder is highlighted, and the end names the folder the texts went to.
TEST_F(RetrievalWindowTest, TheDataFolderStartsWhereRememberedShowsTheChoiceAndTheEndSaysWhere) {
  Put(Logs() / "run.log", std::string());
  testlog::WriteFile(Logs() / "run.log", testlog::Build(testlog::HandheldSpec(3, true, 4)));
  const fs::path remembered = desktop_.base() / "data";
  const struct {
    const char* user;
    bool hasSettings;
    fs::path start;
  } cases[] = {{"new user", false, desktop_.base() / "desktop"}, {"remembered folder", true, remembered}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    fs::remove(desktop_.IniPath());
    if (c.hasSettings) desktop_.WriteIni("[Settings]\ncommport=0\nLastDataDir=" + remembered.string() + "/\n");
    fs::create_directories(c.start / "sub");
    fs::remove_all(c.start / "sub" / "run.xls");
    std::string startedIn, before, chosen, status;
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    WithUtility(nullptr, [&](CInterfaceDlg& utility) {
      ModalWatcher watcher([&](QWidget* modal) {
        if (ChooseAllLogs(modal, false)) return false;
        auto* folders = dynamic_cast<CDirectorySelectDlg*>(modal);
        if (folders == nullptr) return false;
        startedIn = folders->currentDirectory();
        before = folders->destination()->text().toStdString();
        QListWidget* list = folders->folders();
        Click(list->viewport(), list->visualItemRect(list->findItems("sub", Qt::MatchExactly).at(0)).center());
        chosen = folders->destination()->text().toStdString();
        folders->grab().save(QString::fromStdString((ArtefactDir() / "interfac_select_directory.png").string()));
        Key(list, Qt::Key_Return);
        return true;
      });
      MenuByMouse(&utility, "&Retrieve", "&Data File");
      ASSERT_TRUE(WaitUntil([&] { return watcher.done() && !utility.busy() && fs::exists(c.start / "sub" / "run.xls"); },
                            20000));
      ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("written") != std::string::npos; }, 20000));
      status = utility.statusText();
    });
    ui::InstallDialogAnswerer(&answers_);
    EXPECT_EQ(startedIn, c.start.string());
    EXPECT_EQ(before, "Files go to: " + c.start.string() + "/");
    EXPECT_EQ(chosen, "Files go to: " + (c.start / "sub").string() + "/");
    EXPECT_EQ(status, "Transfer complete.\r\n1 file written to " + (c.start / "sub").string() + "/\r\nReady...");
    EXPECT_TRUE(fs::exists(Logs() / "run.log"));
  }
}

// The folder OK would give is renamed while Select a Directory shows (the highlighted sub-folder,
// or the folder the dialog shows): OK says it is gone and the dialog stays, listing what is there
// now; the texts go to the folder then chosen, which becomes the remembered one. Never to the
// folder above.
TEST_F(RetrievalWindowTest, AFolderRenamedWhileSelectADirectoryShowsIsSaidAndAskedForAgain) {
  fs::create_directories(Logs());
  testlog::WriteFile(Logs() / "run.log", testlog::Build(testlog::HandheldSpec(3, true, 4)));
  const fs::path data = desktop_.base() / "data";
  const struct {
    const char* what;
    fs::path start;        // where the dialog starts
    const char* click;     // highlighted before the rename, or null
    fs::path renamed, to;  // what is renamed while the dialog shows
    fs::path listedAfter;  // the folder the dialog shows after the box
    const char* chooseAfter;
  } cases[] = {
      {"the highlighted sub-folder", data, "sub", data / "sub", data / "renamed", data, "renamed"},
      {"the folder shown", data / "inner", nullptr, data / "inner", data / "moved", data, "moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data);
    fs::create_directories(c.start);
    fs::create_directories(data / "sub");
    desktop_.WriteIni("[Settings]\ncommport=0\nLastDataDir=" + c.start.string() + "/\n");
    std::vector<std::string> boxes, listedAfter;
    std::string shownAfter, status, remembered;
    int phase = 0;
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    WithUtility(nullptr, [&](CInterfaceDlg& utility) {
      ModalWatcher watcher([&](QWidget* modal) {
        if (ChooseAllLogs(modal, false)) return false;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          boxes.push_back(box->text().toStdString());
          Click(box->button(QMessageBox::Ok));
          return false;
        }
        auto* folders = dynamic_cast<CDirectorySelectDlg*>(modal);
        if (folders == nullptr) return false;
        QListWidget* list = folders->folders();
        auto clickOn = [&](const char* name) {
          const QList<QListWidgetItem*> items = list->findItems(name, Qt::MatchExactly);
          if (items.isEmpty()) return false;
          Click(list->viewport(), list->visualItemRect(items.at(0)).center());
          return true;
        };
        if (phase == 1 && boxes.empty()) return false;  // OK's key not handled yet
        if (phase == 0) {
          if (c.click != nullptr) {
            EXPECT_TRUE(clickOn(c.click));
          }
          fs::rename(c.renamed, c.to);
        } else {
          shownAfter = folders->currentDirectory();
          for (int i = 0; i < list->count(); ++i) listedAfter.push_back(list->item(i)->text().toStdString());
          EXPECT_TRUE(clickOn(c.chooseAfter));
        }
        // OK by its key, once this look has ended: the box it may open is answered by the next.
        QTimer::singleShot(0, list, [list] { Key(list, Qt::Key_Return); });
        return ++phase == 2;
      });
      MenuByMouse(&utility, "&Retrieve", "&Data File");
      ASSERT_TRUE(WaitUntil([&] { return watcher.done() && !utility.busy(); }, 20000));
      ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("written") != std::string::npos; }, 20000))
          << utility.statusText();
      status = utility.statusText();
      remembered = utility.lastDataDir();
    });
    ui::InstallDialogAnswerer(&answers_);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The folder " + c.renamed.string() + " is no longer there.\nPlease choose the folder again.");
    EXPECT_EQ(shownAfter, c.listedAfter.string());
    EXPECT_NE(std::find(listedAfter.begin(), listedAfter.end(), c.to.filename().string()), listedAfter.end());
    EXPECT_EQ(std::find(listedAfter.begin(), listedAfter.end(), c.renamed.filename().string()), listedAfter.end());
    const fs::path chosen = c.listedAfter / c.chooseAfter;
    EXPECT_TRUE(fs::exists(chosen / "run.xls"));
    EXPECT_FALSE(fs::exists(data / "run.xls"));
    EXPECT_EQ(status, "Transfer complete.\r\n1 file written to " + chosen.string() + "/\r\nReady...");
    EXPECT_EQ(remembered, chosen.string() + "/");
  }
}

// Retrieve > Data File with "Delete After Successful Transfer" ticked: while the transfer-error
// dialog waits (no free name for the text), the user frees a name and the handheld replaces the
// log; Retry writes the text of the log copied, and the log now there stays, as the status says.
TEST_F(RetrievalWindowTest, ALogReplacedWhileTheRetryDialogShowsIsNotDeleted) {
  fs::create_directories(Logs());
  const fs::path log = Logs() / "run.log";
  const std::vector<uint8_t> next = testlog::Build(testlog::HandheldSpec(3, true, 6));
  testlog::WriteFile(log, testlog::Build(testlog::HandheldSpec(3, true, 4)));
  fs::last_write_time(log, fs::file_time_type::clock::now() - std::chrono::hours(1));
  Put(out_ / "run.xls", "earlier");
  for (int n = 1; n <= 1000; ++n) Put(out_ / ("Copy " + std::to_string(n) + " of run.xls"), "");
  desktop_.WriteIni("[Settings]\ncommport=0\nLastDataDir=" + out_.string() + "/\n");
  std::string errorText, status;
  ui::InstallDialogAnswerer(nullptr);  // the real dialogs
  WithUtility(nullptr, [&](CInterfaceDlg& utility) {
    ModalWatcher choose(AllLogsIntoTheFolderShown(true));
    QTimer retry;
    QObject::connect(&retry, &QTimer::timeout, [&] {
      CFileXferErrorDlg* dialog = utility.openErrorDialog();
      if (dialog == nullptr || !dialog->isVisible() || !errorText.empty()) return;
      errorText = dialog->findChild<QLabel*>("control_1014")->text().toStdString();
      fs::remove(out_ / "run.xls");
      testlog::WriteFile(Logs() / "next.tmp", next);
      fs::rename(Logs() / "next.tmp", log);
      Click(dialog->button(kXferRetry));
    });
    retry.start(10);
    MenuByMouse(&utility, "&Retrieve", "&Data File");
    ASSERT_TRUE(WaitUntil([&] { return !errorText.empty() && !utility.busy(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("written") != std::string::npos; }, 20000))
        << utility.statusText();
    status = utility.statusText();
  });
  ui::InstallDialogAnswerer(&answers_);
  EXPECT_EQ(errorText.rfind("Unable to open final destination file: ", 0), 0u) << errorText;
  EXPECT_EQ(status, "Transfer complete.\r\n1 file written to " + out_.string() +
                        "/\r\nrun.log was not deleted from the Orvalis unit: the file there is no longer the one "
                        "copied.\r\nReady...");
  std::ifstream text(out_ / "run.xls", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}).rfind("**ATTRIBUTES**\r\n", 0), 0u);
  std::ifstream kept(log, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string(next.begin(), next.end()));
}

// Retrieve > Test Results to a new name, the history to be deleted: another program saves a sheet
// under that name while "Delete results from Orvalis device?" shows. The utility asks about that
// file before the copy replaces it: No keeps the sheet and the history on the device, and the status
// says so; Yes replaces it and deletes the history. Where a folder takes the sheet's name while the
// question shows, Yes leaves the folder as it was, with its files: the user is told the file could
// not be written, the history stays on the device and nothing says the transfer completed.
TEST_F(RetrievalWindowTest, ASheetSavedUnderTheChosenNameDuringTheDeleteQuestionIsAskedAbout) {
  const fs::path history = root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst";
  const fs::path copy = out_ / "results.xls";
  enum class Answer { No, Yes, FolderMadeThenYes };
  for (const Answer reply : {Answer::No, Answer::Yes, Answer::FolderMadeThenYes}) {
    SCOPED_TRACE(int(reply));
    fs::remove_all(out_);
    fs::create_directories(out_);
    Put(history, "device history\r\n");
    std::string status, asked, error;
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    WithUtility(nullptr, [&](CInterfaceDlg& utility) {
      bool named = false;
      ModalWatcher answer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          if (box->text().startsWith("Delete results from Orvalis device?")) {
            Put(out_ / "sheet.tmp", "their sheet\r\n");
            fs::rename(out_ / "sheet.tmp", copy);
            Click(box->button(QMessageBox::Yes));
            return false;
          }
          if (!asked.empty()) {
            error = box->text().toStdString();
            Click(box->button(QMessageBox::Ok));
            return true;
          }
          asked = box->text().toStdString();
          if (reply == Answer::FolderMadeThenYes) {
            fs::remove(copy);
            fs::create_directories(copy);
            Put(copy / "their notes.txt", "notes\r\n");
          }
          Click(box->button(reply == Answer::No ? QMessageBox::No : QMessageBox::Yes));
          return reply != Answer::FolderMadeThenYes;
        }
        NameInFileDialog(modal, named, copy.string());
        return false;
      });
      MenuByMouse(&utility, "&Retrieve", "&Test Results");
      ASSERT_TRUE(WaitUntil([&] { return answer.done() && !utility.busy(); }, 20000));
      ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("Ready...") != std::string::npos; }, 20000));
      status = utility.statusText();
    });
    ui::InstallDialogAnswerer(&answers_);
    EXPECT_EQ(asked, "The file '" + copy.string() + "' already exists.\n\nDo you want to overwrite it?");  // as the box shows it
    switch (reply) {
      case Answer::No:
        EXPECT_EQ(Contents(copy), "their sheet\r\n");
        EXPECT_EQ(status, "Transfer cancelled.\r\nThe file '" + copy.string() +
                              "' was kept.\r\nTest Results.hst was not deleted from the Orvalis unit.\r\nReady...");
        break;
      case Answer::Yes:
        EXPECT_EQ(Contents(copy), "device history\r\n");
        EXPECT_EQ(status, "Transfer complete.\r\nWritten to " + copy.string() + "\r\nReady...");
        break;
      case Answer::FolderMadeThenYes:
        EXPECT_EQ(error.rfind("Error while writing file: " + copy.string() + "\nduring processing of file: Test Results.hst\n", 0), 0u)
            << error;
        EXPECT_NE(error.find("The file on Orvalis unit will NOT be deleted."), std::string::npos) << error;
        EXPECT_EQ(status.find("complete"), std::string::npos) << status;
        ASSERT_TRUE(fs::is_directory(copy));
        EXPECT_EQ(Contents(copy / "their notes.txt"), "notes\r\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(copy), fs::directory_iterator()), 1) << "nothing written into it";
        break;
    }
    EXPECT_EQ(fs::exists(history), reply != Answer::Yes);
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1) << "no temporary left";
  }
}

// Retrieve > Test Results over a sheet, the history kept on the device: another program saves a sheet
// under the chosen name while a question about replacing the file there is on screen, the one before
// the copy (about the sheet that was there) or the one the copy asks when a sheet took the name
// during the transfer. Yes gives up only the file the question was about: the sheet saved meanwhile
// is asked about again; No to that keeps it, Yes replaces it with the history.
TEST_F(RetrievalWindowTest, ASheetSavedWhileTheOverwriteQuestionShowsIsAskedAboutAgain) {
  const fs::path history = root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst";
  const fs::path copy = out_ / "results.xls";
  const std::string question = "The file '" + copy.string() + "' already exists.\n\nDo you want to overwrite it?";
  auto saveSheet = [&](const std::string& text) {
    Put(out_ / "sheet.tmp", text);
    fs::rename(out_ / "sheet.tmp", copy);
  };
  enum class Asked { BeforeTheCopy, WhenTheCopyIsDone };
  for (const Asked asked : {Asked::BeforeTheCopy, Asked::WhenTheCopyIsDone})
    for (const bool yesAgain : {false, true}) {
      SCOPED_TRACE(std::string(asked == Asked::BeforeTheCopy ? "before the copy" : "when the copy is done") +
                   (yesAgain ? ", then Yes" : ", then No"));
      fs::remove_all(out_);
      fs::create_directories(out_);
      Put(history, "device history\r\n");
      if (asked == Asked::BeforeTheCopy) Put(copy, "earlier sheet\r\n");
      std::vector<std::string> questions;
      std::string status;
      ui::InstallDialogAnswerer(nullptr);  // the real dialogs
      WithUtility(nullptr, [&](CInterfaceDlg& utility) {
        bool named = false;
        ModalWatcher answer([&](QWidget* modal) {
          if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (box->text().startsWith("Delete results from Orvalis device?")) {
              // The copy will meet a sheet that took the name during the transfer.
              if (asked == Asked::WhenTheCopyIsDone) saveSheet("their first sheet\r\n");
              Click(box->button(QMessageBox::No));
              return false;
            }
            questions.push_back(box->text().toStdString());
            if (questions.size() == 1) {
              saveSheet("their sheet\r\n");  // while the question shows
              Click(box->button(QMessageBox::Yes));
              return false;
            }
            Click(box->button(yesAgain ? QMessageBox::Yes : QMessageBox::No));
            return true;
          }
          NameInFileDialog(modal, named, copy.string());
          return false;
        });
        MenuByMouse(&utility, "&Retrieve", "&Test Results");
        ASSERT_TRUE(WaitUntil([&] { return answer.done() && !utility.busy(); }, 20000))
            << questions.size() << " questions; the sheet holds " << Contents(copy);
        ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("Ready...") != std::string::npos; }, 20000));
        status = utility.statusText();
      });
      ui::InstallDialogAnswerer(&answers_);
      EXPECT_EQ(questions, std::vector<std::string>(2, question));
      EXPECT_EQ(Contents(copy), yesAgain ? "device history\r\n" : "their sheet\r\n");
      EXPECT_EQ(status, yesAgain ? "Transfer complete.\r\nWritten to " + copy.string() + "\r\nReady..."
                                 : "Transfer cancelled.\r\nThe file '" + copy.string() + "' was kept.\r\nReady...");
      EXPECT_TRUE(fs::exists(history));
      EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), 1) << "no temporary left";
    }
}

// Retrieve > Test Results to a name that is a symbolic link: the history goes where the link leads
// and the link stays, over the sheet there once the user agreed to replace it, or as a new sheet
// where the link leads to none. Links that go round lead to no file: the user is told, and nothing
// is written or deleted.
TEST_F(RetrievalWindowTest, AHistoryRetrievedToALinkGoesWhereItLeadsAndTheLinkStays) {
  const fs::path history = root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst";
  const fs::path copy = out_ / "results.xls";
  const fs::path sheets = out_ / "sheets";
  const struct {
    const char* what;
    std::vector<std::pair<fs::path, fs::path>> links;  // each link and what it holds, `copy` first
    std::optional<fs::path> written;                   // where the history goes; none: refused
    std::vector<std::string> boxes;                    // what the boxes said, "Delete results?" aside
  } cases[] = {
      {"a link to a sheet", {{copy, "sheets/march.xls"}}, sheets / "march.xls",
       {"The file '" + copy.string() + "' already exists.\n\nDo you want to overwrite it?"}},
      {"a link to no sheet", {{copy, "sheets/april.xls"}}, sheets / "april.xls", {}},
      {"links that go round", {{copy, "round.xls"}, {out_ / "round.xls", "results.xls"}}, std::nullopt,
       {"Unable to open file.\rError: 31"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    fs::create_directories(sheets);
    Put(sheets / "march.xls", "march\r\n");
    Put(history, "device history\r\n");
    for (const auto& [link, to] : c.links) fs::create_symlink(to, link);
    std::vector<std::string> boxes;
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    WithUtility(nullptr, [&](CInterfaceDlg& utility) {
      bool named = false;
      ModalWatcher answer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
          if (box->text().startsWith("Delete results from Orvalis device?")) {
            Click(box->button(QMessageBox::No));
            return true;
          }
          boxes.push_back(box->text().toStdString());
          Click(box->button(box->button(QMessageBox::Yes) != nullptr ? QMessageBox::Yes : QMessageBox::Ok));
          return !c.written.has_value();
        }
        NameInFileDialog(modal, named, copy.string());
        return false;
      });
      MenuByMouse(&utility, "&Retrieve", "&Test Results");
      ASSERT_TRUE(WaitUntil([&] { return answer.done() && !utility.busy(); }, 20000));
      ASSERT_TRUE(WaitUntil([&] { return utility.statusText().find("Ready...") != std::string::npos; }, 20000));
    });
    ui::InstallDialogAnswerer(&answers_);
    EXPECT_EQ(boxes, c.boxes);
    for (const auto& [link, to] : c.links) {
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link))) << link << " is no longer a link";
      EXPECT_EQ(fs::read_symlink(link), to);
    }
    if (c.written) {
      EXPECT_EQ(Contents(*c.written), "device history\r\n");
    }
    if (c.written != sheets / "march.xls") {
      EXPECT_EQ(Contents(sheets / "march.xls"), "march\r\n");
    }
    EXPECT_TRUE(fs::exists(history));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out_)) files += !fs::is_directory(e.symlink_status());
    EXPECT_EQ(files, 1 + c.links.size() + (c.written == sheets / "april.xls" ? 1 : 0)) << "a temporary was left";
  }
}

// A request to end from outside while a retrieval asks its questions (each of its dialogs and
// boxes in turn, the one that says a chosen folder is gone included): the question ends with its
// cancel answer, no transfer starts and nothing is written or deleted anywhere.
TEST_F(RetrievalWindowTest, ARequestToEndDuringARetrievalsQuestionsStartsNothing) {
  fs::create_directories(Logs());
  testlog::WriteFile(Logs() / "run.log", testlog::Build(testlog::HandheldSpec(3, true, 4)));
  const fs::path history = root_ / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst";
  Put(history, "history\r\n");
  const fs::path data = desktop_.base() / "data";
  auto boxSaying = [](const char* start) {
    return [start](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      return box != nullptr && box->text().startsWith(QString::fromUtf8(start));
    };
  };
  // Answers the log choice (OK, delete ticked) and, when `renameChosen`, highlights "sub" in the
  // folder chooser, renames it and presses OK.
  auto dataFile = [&](bool renameChosen) {
    return [&, renameChosen](CInterfaceDlg& utility) {
      ModalWatcher choose([&, renameChosen](QWidget* modal) {
        if (ChooseAllLogs(modal, true)) return !renameChosen;
        auto* folders = dynamic_cast<CDirectorySelectDlg*>(modal);
        if (folders == nullptr) return false;
        QListWidget* list = folders->folders();
        Click(list->viewport(), list->visualItemRect(list->findItems("sub", Qt::MatchExactly).at(0)).center());
        fs::rename(data / "sub", data / "renamed");
        QTimer::singleShot(0, list, [list] { Key(list, Qt::Key_Return); });
        return true;
      });
      MenuByMouse(&utility, "&Retrieve", "&Data File");
    };
  };
  auto testResults = [&](bool name) {
    return [&, name](CInterfaceDlg& utility) {
      ModalWatcher save([&, name](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!name || dialog == nullptr || QApplication::activeWindow() != dialog) return false;
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        Type(edit, (out_ / "results.xls").string().c_str());
        QTimer::singleShot(0, edit, [edit] { Key(edit, Qt::Key_Return); });
        return true;
      });
      MenuByMouse(&utility, "&Retrieve", "&Test Results");
    };
  };
  const struct {
    const char* question;
    std::function<void(CInterfaceDlg&)> open;
    std::function<bool(QWidget*)> isTheDialog;
  } cases[] = {
      {"the log choice", dataFile(false), [](QWidget* w) { return dynamic_cast<CPdaLogSelectDlg*>(w) != nullptr; }},
      {"the folder chooser", dataFile(false),
       [](QWidget* w) { return dynamic_cast<CDirectorySelectDlg*>(w) != nullptr; }},
      {"the chosen folder gone", dataFile(true), boxSaying("The folder ")},
      {"the history's save dialog", testResults(false), [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }},
      {"Delete results?", testResults(true), boxSaying("Delete results from Orvalis device?")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.question);
    fs::remove_all(data);
    fs::create_directories(data / "sub");
    desktop_.WriteIni("[Settings]\ncommport=0\nLastDataDir=" + data.string() + "/\n");
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    const EndedRun run = RunUntilEndedFromOutside(SIGTERM, true, c.open, c.isTheDialog);
    ui::InstallDialogAnswerer(&answers_);
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(run.returned);
    EXPECT_FALSE(run.forced) << "the question was still open 20 s after the signal";
    EXPECT_EQ(run.shownAfterSignal, 0);
    EXPECT_EQ(UtilityWindow(), nullptr);
    EXPECT_TRUE(fs::is_empty(out_));
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(data)) files += e.is_regular_file();
    EXPECT_EQ(files, 0u);
    EXPECT_TRUE(fs::exists(Logs() / "run.log"));
    EXPECT_TRUE(fs::exists(history));
  }
}

// The utility asked to end while a transfer waits on its error dialog, from outside (a request to
// end) or by File > Exit (the error dialog leaves the window usable): the dialog ends as Cancel All,
// the transfer ends without another file or dialog (the second log is neither read, written nor
// deleted), and the utility ends as File > Exit ends it.
TEST_F(RetrievalWindowTest, AnEndWhileTheErrorDialogIsOpenEndsTheTransferAndTheUtility) {
  const struct {
    const char* end;
    std::function<void(CInterfaceDlg&)> ask;
  } cases[] = {
      {"a request to end", [](CInterfaceDlg&) { ASSERT_EQ(raise(SIGTERM), 0); }},
      {"File > Exit", [](CInterfaceDlg& utility) { MenuByMouse(&utility, "&File", "E&xit"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.end);
    fs::remove_all(Logs());
    fs::create_directories(Logs());
    Put(Logs() / "a.log", std::string(6, '\x01'));  // too short to read: the error dialog
    testlog::WriteFile(Logs() / "b.log", testlog::Build(testlog::HandheldSpec(3, true, 4)));
    desktop_.WriteIni("[Settings]\ncommport=0\nLastDataDir=" + out_.string() + "/\n");
    ui::InstallDialogAnswerer(nullptr);  // the real dialogs
    int errorDialogs = 0;
    const EndedRun run = RunUntilEnded(
        c.ask, true,
        [](CInterfaceDlg& utility) {
          ModalWatcher choose(AllLogsIntoTheFolderShown(true));
          MenuByMouse(&utility, "&Retrieve", "&Data File");
          EXPECT_TRUE(WaitUntil([&] { return choose.done(); }, 20000));
        },
        [&](QWidget* w) {
          if (dynamic_cast<CFileXferErrorDlg*>(w) == nullptr) return false;
          ++errorDialogs;
          return true;
        });
    ui::InstallDialogAnswerer(&answers_);
    EXPECT_TRUE(run.signalled);
    EXPECT_TRUE(run.returned);
    EXPECT_FALSE(run.forced) << "the error dialog was still open 20 s after the end was asked for";
    EXPECT_EQ(run.shownAfterSignal, 0);
    EXPECT_EQ(errorDialogs, 1);
    EXPECT_EQ(UtilityWindow(), nullptr);
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_TRUE(fs::exists(Logs() / "a.log"));
    EXPECT_TRUE(fs::exists(Logs() / "b.log"));
    EXPECT_NE(desktop_.IniText().find("commport=0"), std::string::npos);
  }
}

}  // namespace

}  // namespace retrieval_test
