/*
 * Stands in for the window that a serial session talks to, and builds the folder a test runs in.
 * The session runs on its own thread and calls the host, while the test thread reads what was
 * recorded. Only the statuses are guarded by a lock, so a test queues its answers before Start and
 * reads dialogs and warnings after Result.
 */
#include "session_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "interfac/device_access.h"
#include "platform/file_identity.h"
#include "wait_until.h"

void ScriptedSessionHost::UpdateTransferStatus(int code, std::pair<int, int> indexAndCount) {
  // The hook runs before the status is recorded and outside the lock, so a test woken by that
  // status finds the hook's work done.
  if (onStatus) onStatus(code);
  std::lock_guard<std::mutex> lock(m_);
  statuses_.push_back({code, indexAndCount});
  cv_.notify_all();
}

std::optional<v2link::SerialFileChoice> ScriptedSessionHost::AskFileName(const v2link::SerialFileDialog& dialog) {
  dialogs.push_back(dialog);
  if (answers.empty()) return std::nullopt;
  Answer a = answers.front();
  answers.pop_front();
  if (a.delayMs > 0) LetTimePass(a.delayMs);  // the user takes this long to answer
  // Taken after the delay, for comparison with the time of the last keep-alive.
  dialogClosed = std::chrono::steady_clock::now();
  if (!a.path) return std::nullopt;
  v2link::SerialFileChoice choice{*a.path, {}};
  if (!dialog.save || !dialog.overwritePrompt) return choice;
  // The name is given back as scripted, for the session to complete; the dialog's question is about
  // the completed name.
  std::string asked = choice.path;
  const std::string& ext = dialog.extension;
  // The size is compared first, since otherwise the iterator could go before the start of a short
  // name.
  if (asked.size() < ext.size() ||
      !std::equal(ext.begin(), ext.end(), asked.end() - std::ptrdiff_t(ext.size()),
                  [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); }))
    asked += ext;
  std::filesystem::path file;
  if (platform::WhereLinksLead(asked, &file) == 0) choice.agreed = platform::FileAtName::Look(file);
  return choice;
}

void ScriptedSessionHost::ShowWarning(const std::string& text, const std::string& caption) {
  warnings.emplace_back(text, caption);
}

std::vector<ScriptedSessionHost::Status> ScriptedSessionHost::Statuses() {
  std::lock_guard<std::mutex> lock(m_);
  return statuses_;
}

void ScriptedSessionHost::ClearStatuses() {
  std::lock_guard<std::mutex> lock(m_);
  statuses_.clear();
}

std::vector<int> ScriptedSessionHost::StatusCodes() {
  std::vector<int> codes;
  for (const Status& s : Statuses()) codes.push_back(s.code);
  return codes;
}

bool ScriptedSessionHost::WaitForStatus(int code, int ms) {
  std::unique_lock<std::mutex> lock(m_);
  // The list is looked through before any waiting, so a status shown earlier counts until
  // ClearStatuses.
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
    for (const Status& s : statuses_)
      if (s.code == code) return true;
    return false;
  });
}

void SessionTest::SetUp() {
  // Process id and counter together keep the folders of parallel runs and successive tests apart.
  static std::atomic<int> counter{0};
  dir_ = std::filesystem::temp_directory_path() /
         ("v2session-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directories(dir_ / "desktop");
  std::filesystem::create_directories(dir_ / "data");
  std::filesystem::create_directories(dir_ / "configs");
  desktopRoot_.emplace("ORVALIS_DESKTOP_ROOT", (dir_ / "desktop").string());
  ASSERT_TRUE(peer.Publish(dir_ / "desktop", kPort)) << peer.LastError();
  LastDataDir().Set((dir_ / "data").string());
  LastCfgDir().Set((dir_ / "configs").string());
}

void SessionTest::TearDown() {
  // After a failed assertion the session may still be running with pointers to host and cancel, so
  // it must end before they go.
  if (session_.valid()) {
    cancel = 1;
    session_.wait();
  }
  peer.Stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  desktopRoot_.reset();
}

void SessionTest::Start(int operation, int edition) {
  v2link::SerialSessionParams params;
  params.operation = operation;
  params.portNumber = kPort;
  params.edition = edition;
  params.host = &host;
  params.cancelFlag = &cancel;
  params.readers = readers;
  session_ = std::async(std::launch::async, [params] { return v2link::RunSerialSession(params); });
}

int SessionTest::Result(int ms) {
  if (session_.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
    ADD_FAILURE() << "the session did not end";
    cancel = 1;
  }
  // Blocks until the cancelled session has ended, and leaves the future invalid, so TearDown
  // doesn't wait again.
  return session_.get();
}

std::string SessionTest::ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
