// Transfers over the older serial link started from the window's dispatcher, with the test peer
// playing the handheld on COM3: the session's dialogs answered on the GUI thread, the result
// reported by a beep or a box, the window idle again at the end, and a running transfer ended with
// the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "device_operations.h"
#include "editors/user_file.h"
#include "interfac/device_access.h"
#include "interfac/interface_dlg.h"
#include "interfac/window_rules.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "v2peer/scripts.h"
#include "window_fixture.h"

namespace serial_test {

using namespace window_rules;

namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SerialWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    g_cancelTransfer = 0;
    ASSERT_TRUE(peer.Publish(desktop.base() / "desktop", 3)) << peer.LastError();
    window = std::make_unique<CInterfaceDlg>(0, ops);
    ops.Attach(*window);
    window->show();
    window->SelectCommPort(3);
  }
  void TearDown() override {
    ops.Detach();
    window.reset();
  }
  std::string WriteUsers() {
    const std::string path = (desktop.base() / "crew.usr").string();
    std::vector<desktop::CUserItem> users(2);
    users[0].SetName("Ann");
    users[0].SetPIN(1, 2, 3, 4);
    users[1].SetName("Bob");
    desktop::CUserFile f;
    EXPECT_TRUE(f.Open(path, true));
    f.WriteHeader();
    f.WriteUserList(users);
    EXPECT_TRUE(f.Close());
    return path;
  }

  TestDesktop desktop;
  v2peer::Peer peer;
  ui::ScriptedAnswerer answers;
  DeviceUtilityOperations ops{0};
  std::unique_ptr<CInterfaceDlg> window;
};

}  // namespace

TEST_F(SerialWindowTest, AUserListGoesOutAndTheWindowIsIdleAgain) {
  answers.fileAnswers.push_back(QString::fromStdString(WriteUsers()));
  window->Dispatch(op::kDownloadUserList);
  EXPECT_TRUE(window->busy());
  EXPECT_TRUE(ops.SerialSessionRunning());
  ASSERT_TRUE(WaitUntil([&] { return window->statusText() == "Waiting for PDA..."; }));
  auto script = std::async(std::launch::async, [&] { return v2peer::DownloadUsers(peer); });
  ASSERT_TRUE(WaitUntil([&] { return !window->busy(); }, 15000));
  const auto got = script.get();
  ASSERT_TRUE(got.completed) << got.failure;
  EXPECT_EQ(got.users, (std::vector<v2peer::User>{{"Ann", "1234", false}, {"Bob", "0000", false}}));
  ASSERT_EQ(answers.fileDialogs.size(), 1u);
  EXPECT_EQ(answers.fileDialogs[0].caption.toStdString(), "Select a user file:");
  EXPECT_EQ(answers.fileDialogs[0].kind, ui::FileDialogKind::Open);
  // Success only beeps.
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(window->statusText(), "Transfer Successful\r\nReady for next action...");
  EXPECT_FALSE(ops.SerialSessionRunning());
}

TEST_F(SerialWindowTest, ACancelledSaveDialogOnlyBeeps) {
  answers.fileAnswers.push_back(std::nullopt);
  window->Dispatch(op::kRetrieveTestResults);
  ASSERT_TRUE(WaitUntil([&] { return !window->busy(); }, 10000));
  ASSERT_EQ(answers.fileDialogs.size(), 1u);
  EXPECT_EQ(answers.fileDialogs[0].kind, ui::FileDialogKind::Save);
  EXPECT_EQ(answers.fileDialogs[0].filter.toStdString(), "Test Result Files (*.xls);;All Files (*.*)");
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(window->statusText(), "Transfer cancelled.\r\nReady for next action...");
  EXPECT_TRUE(peer.RawBytes().empty());
}

TEST_F(SerialWindowTest, AHandheldThatCancelsGetsItsBox) {
  answers.fileAnswers.push_back(QString::fromStdString(WriteUsers()));
  window->Dispatch(op::kDownloadUserList);
  ASSERT_TRUE(WaitUntil([&] { return window->statusText() == "Waiting for PDA..."; }));
  ASSERT_TRUE(peer.Send(v2peer::HandheldPacket::Status(5)));
  ASSERT_TRUE(WaitUntil([&] { return !window->busy(); }, 10000));
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), "Transfer cancelled at PDA.");
  EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Orvalis Connection Utility");
  EXPECT_EQ(window->statusText(), "Transfer cancelled at PDA.\r\nReady for next action...");
}

TEST_F(SerialWindowTest, ASecondTransferIsRefusedAndTheWindowsEndStopsTheFirst) {
  answers.fileAnswers.push_back(QString::fromStdString(WriteUsers()));
  window->Dispatch(op::kDownloadUserList);
  ASSERT_TRUE(WaitUntil([&] { return window->statusText() == "Waiting for PDA..."; }));
  window->Dispatch(op::kDownloadUserList);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), "Communications are already in progress");
  // The handheld never answers; the window's end cancels the transfer and waits for its thread.
  const auto start = std::chrono::steady_clock::now();
  ops.Detach();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(ops.SerialSessionRunning());
}

// Lines another program adds to the chosen history while the window waits for the handheld stay,
// before the ones the handheld sends.
TEST_F(SerialWindowTest, LinesAddedToTheHistoryWhileWaitingForTheHandheldStay) {
  const std::filesystem::path file = desktop.base() / "checks.xls";
  { std::ofstream(file, std::ios::binary) << "earlier check\r\n"; }
  answers.fileAnswers.push_back(QString::fromStdString(file.string()));
  window->Dispatch(op::kRetrieveCalCheck);
  ASSERT_TRUE(WaitUntil([&] { return window->statusText() == "Waiting for PDA..."; }));
  { std::ofstream(file, std::ios::binary | std::ios::app) << "added meanwhile\r\n"; }
  v2peer::CalCheck check;
  check.checkDate = "05/06/2024";
  auto script = std::async(std::launch::async, [&] { return v2peer::RetrieveCalChecks(peer, {check}); });
  ASSERT_TRUE(WaitUntil([&] { return !window->busy(); }, 15000));
  ASSERT_TRUE(script.get().completed);
  EXPECT_EQ(window->statusText(), "Transfer Successful\r\nReady for next action...");
  std::ifstream in(file, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text.rfind("earlier check\r\nadded meanwhile\r\n05/06/2024\t", 0), 0u) << text;
}

// The save dialogs of the older link complete the name with the extension first and then ask once,
// about the file that would be replaced; No shows the dialog again, and the earlier file stays.
TEST_F(SerialWindowTest, ASaveDialogAsksOnceAboutTheCompletedName) {
  const struct {
    int operation;
    const char* file;
  } cases[] = {{op::kRetrieveUserList, "staff.usr"}, {op::kRetrieveTestResults, "run1.xls"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::filesystem::path existing = desktop.base() / c.file;
    { std::ofstream(existing, std::ios::binary) << "earlier file"; }
    answers.boxes.clear();
    answers.fileDialogs.clear();
    const std::string typed = existing.parent_path() / existing.stem();
    answers.fileAnswers = {QString::fromStdString(typed), std::nullopt};
    answers.boxAnswers = {ui::kBoxNo};
    window->Dispatch(c.operation);
    ASSERT_TRUE(WaitUntil([&] { return !window->busy(); }, 10000));
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text.toStdString(), std::string(c.file) + " already exists.\nDo you want to replace it?");
    EXPECT_EQ(answers.fileDialogs.size(), 2u);
    EXPECT_EQ(window->statusText(), "Transfer cancelled.\r\nReady for next action...");
    std::ifstream in(existing, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier file");
    EXPECT_TRUE(peer.RawBytes().empty());
  }
}

// The save dialog of the older link asks before the retrieval replaces a file (a user list, or the
// text of a datalog, whose dialog comes with its first item): another program saves the file while
// that question is on screen, and Yes. Yes gave up only the file the question was about: the file
// saved meanwhile is kept, and the boxes say so once the handheld has sent everything.
TEST_F(SerialWindowTest, AFileSavedWhileTheSaveDialogsQuestionShowsIsKept) {
  const std::vector<v2peer::User> users{{"Ann", "0307", true}};
  v2peer::DataSpec spec;
  spec.announcedItems = 1;
  v2peer::Wafer wafer;
  wafer.sensors = {{"TC1", "K", 0, 0, 0, 0, 3, 0, 0, true, {}}};
  const std::vector<std::vector<v2peer::DataRow>> items{{{0, std::vector<double>(9, 1.0)}}};
  const struct {
    const char* what;
    int operation;
    const char* file;
    std::function<bool(v2peer::Peer&)> handheld;
  } cases[] = {
      {"a user list", op::kRetrieveUserList, "crew.usr",
       [&](v2peer::Peer& p) { return v2peer::RetrieveUsers(p, users).completed; }},
      {"a datalog's text", op::kRetrieveDatalog, "run.xls",
       [&](v2peer::Peer& p) { return v2peer::RetrieveDatalog(p, spec, wafer, items).completed; }},
  };
  ui::InstallDialogAnswerer(nullptr);  // the real dialogs
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path file = desktop.base() / c.file;
    { std::ofstream(file, std::ios::binary) << "earlier file\r\n"; }
    std::vector<std::string> boxes;
    bool named = false;
    ModalWatcher watcher([&](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        boxes.push_back(box->text().toStdString());
        if (boxes.size() == 1) {
          // Another program saves the file while the question shows.
          { std::ofstream(desktop.base() / "theirs.new", std::ios::binary) << "their file\r\n"; }
          std::filesystem::rename(desktop.base() / "theirs.new", file);
          Click(box->button(QMessageBox::Yes));
          return false;
        }
        Click(box->button(QMessageBox::Ok));
        return false;
      }
      NameInFileDialog(modal, named, file.string());
      return false;
    });
    window->Dispatch(c.operation);
    ASSERT_TRUE(WaitUntil([&] { return window->statusText() == "Waiting for PDA..."; }, 20000))
        << "the status says " << window->statusText() << " after " << boxes.size() << " boxes; "
        << (QApplication::activeModalWidget() != nullptr ? QApplication::activeModalWidget()->metaObject()->className()
                                                         : "no modal window")
        << " in front";
    auto script = std::async(std::launch::async, [&] { return c.handheld(peer); });
    ASSERT_TRUE(WaitUntil([&] { return boxes.size() == 3u && !window->busy(); }, 20000))
        << boxes.size() << " boxes; the file holds " << Contents(file);
    RunEventsFor(100);  // for a box that should not come after
    EXPECT_TRUE(script.get());
    EXPECT_EQ(boxes, (std::vector<std::string>{std::string(c.file) + " already exists.\nDo you want to replace it?",
                                               "Another program saved the file '" + file.string() +
                                                   "' during the transfer.\nIt was kept, and what the handheld sent "
                                                   "was not written.",
                                               "Unable to create the file!"}));
    EXPECT_EQ(Contents(file), "their file\r\n");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(desktop.base()))
      if (e.path().extension() == std::filesystem::path(c.file).extension()) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{c.file}) << "a temporary was left";
  }
  ui::InstallDialogAnswerer(&answers);
}

}  // namespace serial_test
