/*
 * Gives each test a fresh folder that stands for the handheld and the desktop, and a window that
 * answers from a script instead of a user. SetUp points three environment variables into that
 * folder, and TearDown stops the device's programs before it deletes the folder and lets the
 * variables go. The scripted window takes its answers from queues filled before a command starts
 * and records what it was told. Records made for transfers are shared between the worker and the
 * test, so they sit behind one mutex and are read through methods that return copies.
 */
#include "device_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "device/remote_device.h"
#include "interfac/device_access.h"

namespace fs = std::filesystem;

void DeviceRootTest::SetUp() {
  // Process id and test name together keep tests that run at the same time in separate processes
  // out of each other's folders.
  fs::path base = fs::temp_directory_path() / ("orvalis-interfac-" + std::to_string(getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(base);
  root_ = base / "device";
  host_ = base / "host";
  fs::create_directories(root_);
  fs::create_directories(host_);
  deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  // The retrievals' temporary copies and the utility's settings stay inside the test's folder.
  fs::create_directories(base / "tmp");
  temporaryFolder_.emplace("TMPDIR", (base / "tmp").string());
  desktopRoot_.emplace("ORVALIS_DESKTOP_ROOT", (base / "desktop").string());
}

void DeviceRootTest::TearDown() {
  CloseDeviceConnection();
  // The programs still running are told to stop and waited for before their root goes (else they
  // never see the word and run out their time, holding the test's output open); one that still
  // runs then fails the test.
  std::ofstream(root_ / "stop") << "";
  WaitUntil([] { return device::ProcessDevice()->RunningPrograms() == 0; }, 3000);
  EXPECT_EQ(device::ProcessDevice()->RunningPrograms(), 0u) << "a program of the device still runs";
  // The parent of root_ is the base folder of SetUp, so the host, tmp and desktop folders go with
  // the device.
  fs::remove_all(root_.parent_path());
  desktopRoot_.reset();
  temporaryFolder_.reset();
  deviceRoot_.reset();
}

void DeviceRootTest::Describe(const std::string& text) { std::ofstream(root_ / ".device.ini") << text; }

void DeviceRootTest::Put(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string DeviceRootTest::ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void ScriptedWindow::PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress) {
  std::lock_guard<std::mutex> lock(m_);
  // The record takes over the progress object as a shared pointer, because Events() copies the
  // records and a unique_ptr could not be copied.
  events_.push_back(Posted{code, value, std::shared_ptr<TransferProgress>(std::move(progress)), false, {}});
  cv_.notify_all();
}

void ScriptedWindow::PostTransferEnd(int code, int64_t value, const std::string& outcome) {
  std::lock_guard<std::mutex> lock(m_);
  events_.push_back(Posted{code, value, nullptr, false, outcome});
  cv_.notify_all();
}

void ScriptedWindow::SendTransferProgress(int code, int64_t value) {
  std::lock_guard<std::mutex> lock(m_);
  events_.push_back(Posted{code, value, nullptr, true, {}});
  cv_.notify_all();
}

int ScriptedWindow::ShowMessage(const std::string& text, const std::string& caption, unsigned) {
  // No lock is taken here, unlike in ShowMessageFromWorker, so boxes and boxAnswers belong to the
  // thread that runs the command.
  boxes.push_back(Box{text, caption});
  if (boxAnswers.empty()) return 1;
  const int answer = boxAnswers.front();
  boxAnswers.pop_front();
  return answer;
}

std::string ScriptedWindow::AskSaveFile(const FileDialogRequest& request) {
  saveDialogs.push_back(request);
  if (answers.empty()) return {};
  auto a = answers.front();
  answers.pop_front();
  // Open and save dialogs draw on the same queue, so a test must queue answers in the order the
  // dialogs come up; of a longer answer a save dialog uses the first path.
  return a.empty() ? std::string() : a.front();
}

// Drives the real PdaLogSelection through a list box without a window, so the listing and the
// choice run as they would behind a dialog. Any selectAnswer other than 1 returns before the
// device's logs are opened, and a listing that cannot be opened counts as a cancel (2).
int ScriptedWindow::SelectDeviceLogs(CFileList& chosen, bool& deleteAfter) {
  if (selectAnswer != 1) return selectAnswer;
  PdaLogSelection selection;
  VectorListBox box;
  if (!selection.Open(box)) return 2;
  for (const auto& e : box.entries) listedLogs.push_back(e.text);
  if (selectLogs.empty()) {
    for (int i = 0; i < box.GetCount(); ++i) box.selected.push_back(i);
  } else {
    box.selected = selectLogs;
  }
  selection.SetDeleteFlag(deleteLogs);
  selection.Ok(box);
  chosen.CopyFrom(selection.chosen());
  deleteAfter = selection.deleteFlag();
  return 1;
}

std::optional<std::string> ScriptedWindow::ChooseFolder(const std::string& start) {
  folderStarts.push_back(start);
  return folderAnswer;
}

int ScriptedWindow::ShowTransferError(const std::string& text, int mask) {
  int answer = kXferSkip;
  {
    std::lock_guard<std::mutex> lock(m_);
    errors_.push_back(ErrorDialog{text, mask});
    if (!errorAnswers.empty()) {
      answer = errorAnswers.front();
      errorAnswers.pop_front();
    }
  }
  // Called after the lock is released: the hook may call ErrorDialogs() or Events(), which take
  // the same non-recursive mutex.
  if (onErrorDialog) onErrorDialog();
  return answer;
}

int ScriptedWindow::ShowMessageFromWorker(const std::string& text, const std::string& caption, unsigned /*style*/) {
  std::lock_guard<std::mutex> lock(m_);
  workerMessages_.push_back(Box{text, caption});
  if (workerAnswers.empty()) return kAnswerOk;
  const int answer = workerAnswers.front();
  workerAnswers.pop_front();
  return answer;
}

std::vector<ScriptedWindow::ErrorDialog> ScriptedWindow::ErrorDialogs() {
  std::lock_guard<std::mutex> lock(m_);
  return errors_;
}

std::vector<ScriptedWindow::Box> ScriptedWindow::WorkerMessages() {
  std::lock_guard<std::mutex> lock(m_);
  return workerMessages_;
}

std::vector<std::string> ScriptedWindow::AskForFiles(const FileDialogRequest& request) {
  dialogs.push_back(request);
  if (answers.empty()) return {};
  auto a = answers.front();
  answers.pop_front();
  return a;
}

void ScriptedWindow::SetWaitCursor(bool waiting) {
  // The depth is back at 0 when each wait has been ended, while cursorShown goes on counting how
  // often one began.
  cursorDepth += waiting ? 1 : -1;
  if (waiting) ++cursorShown;
}

void ScriptedWindow::SetTransferIdle(bool idle) { idleCalls.push_back(idle); }

bool ScriptedWindow::WaitForEnd(int ms) {
  std::unique_lock<std::mutex> lock(m_);
  // The condition searches all records so far, so an end that came before this call is found at
  // once and no wake-up can be missed.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const auto& e : events_)
      if (e.code >= 5 && e.code <= 8) return true;
    return false;
  });
}

std::vector<ScriptedWindow::Posted> ScriptedWindow::Events() {
  std::lock_guard<std::mutex> lock(m_);
  return events_;
}

std::vector<std::string> ScriptedWindow::FileTexts() {
  std::vector<std::string> out;
  for (const auto& e : Events())
    if (e.code == kProgressSending && e.progress)
      out.push_back("File " + std::to_string(e.progress->fileNumber) + " of " + std::to_string(e.progress->fileCount));
  return out;
}

int ScriptedWindow::CountCode(int code) {
  int n = 0;
  for (const auto& e : Events()) n += e.code == code;
  return n;
}
