// A desktop folder per test with the test peer published as its COM3, a window stand-in that
// answers the transfer's dialogs from a script and records the status line, and a session run on
// its own thread as the window's serial transfer thread runs it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "interfac/serial_session.h"
#include "v2peer/scripts.h"

class ScriptedSessionHost : public v2link::SerialSessionHost {
 public:
  struct Status {
    int code;
    std::pair<int, int> pair;
    bool operator==(const Status&) const = default;
  };
  struct Answer {
    std::optional<std::string> path;  // nothing: the dialog is cancelled
    int delayMs = 0;                  // how long the "dialog" stays open
  };

  void UpdateTransferStatus(int code, std::pair<int, int> indexAndCount) override;
  // The scripted path; where the dialog asks before replacing a file, the file the completed name
  // leads to (through its links) as the answer comes, as the window's dialog agrees to it.
  std::optional<v2link::SerialFileChoice> AskFileName(const v2link::SerialFileDialog& dialog) override;
  void ShowWarning(const std::string& text, const std::string& caption) override;

  std::vector<Status> Statuses();
  std::vector<int> StatusCodes();
  // Waits until the status line has shown `code`.
  bool WaitForStatus(int code, int ms = 5000);
  // Forgets the statuses shown so far (before the next transfer of a test).
  void ClearStatuses();

  std::deque<Answer> answers;
  std::vector<v2link::SerialFileDialog> dialogs;
  std::vector<std::pair<std::string, std::string>> warnings;  // text, caption
  std::chrono::steady_clock::time_point dialogClosed;
  // Runs on the session's thread as each status is shown (another program's doings meanwhile).
  std::function<void(int code)> onStatus;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Status> statuses_;
};

class SessionTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPort = 3;
  void SetUp() override;
  void TearDown() override;

  // Starts the session; for an operation that talks on the line, returns once the port is open.
  void Start(int operation, int edition = 0);
  int Result(int ms = 30000);
  std::filesystem::path Folder(const std::string& name) const { return dir_ / name; }
  static std::string ReadText(const std::filesystem::path& p);

  v2peer::Peer peer;
  ScriptedSessionHost host;
  std::atomic<int> cancel{0};
  v2link::SerialFileReaders readers;
  std::filesystem::path dir_;
  std::optional<EnvironmentGuard> desktopRoot_;
  std::future<int> session_;
};
