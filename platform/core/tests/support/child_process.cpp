/*
 * Runs one program per object through posix_spawn, with its output and error going to files in a
 * temporary folder that the object owns. Start records the pid, and from then on Running, Stop and
 * the destructor learn of the child's state through waitpid. An end can be collected only once, so
 * whichever call sees it stores the result, and ended_ keeps later calls from waiting on or
 * signalling that pid again. On destruction the error output is reported if the test failed, then
 * a live child is killed and reaped, and the folder is removed last.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "wait_until.h"

extern char** environ;

ChildProcess::Environment::Environment() {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    // Splits at the first '=', so "A=b=c" gives the name A and the value "b=c"; an entry without
    // '=' is dropped.
    if (eq != std::string::npos) vars_[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
}

ChildProcess::Environment& ChildProcess::Environment::Set(const std::string& name, const std::string& value) {
  vars_[name] = value;
  return *this;
}

ChildProcess::Environment& ChildProcess::Environment::Unset(const std::string& name) {
  vars_.erase(name);
  return *this;
}

std::vector<std::string> ChildProcess::Environment::Entries() const {
  std::vector<std::string> out;
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

ChildProcess::ChildProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "child_process_XXXXXX").string();
  // mkdtemp writes the final name into pattern. On failure dir_ stays empty, which makes Start
  // refuse and the destructor skip the removal.
  if (mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

ChildProcess::~ChildProcess() {
  // Must come first: it reads the error file in dir_, and it would report a kill made below as the
  // child's own end.
  ShowWhyItEndedBadly();
  if (pid_ > 0 && !ended_) {
    Kill();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const Environment& env) {
  program_ = program;
  // pid_ keeps its value after the child ends, so an object starts at most one child; after a
  // failed start it is still -1 and another try is possible.
  if (pid_ > 0) return false;
  if (dir_.empty()) {
    startError_ = ENOENT;  // no folder for its output
    return false;
  }
  // argv and envp hold pointers into these strings, so each string vector is complete before its
  // pointers are taken and outlives the spawn. The program's path goes in as argv[0].
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStrings = env.Entries();
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself instead of setting errno.
  startError_ = rc;
  if (rc != 0) return false;
  pid_ = pid;
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  pid_t got = waitpid(pid_, &status, WNOHANG);
  while (got < 0 && errno == EINTR) got = waitpid(pid_, &status, WNOHANG);
  if (got == 0) return true;
  // This waitpid has reaped the child, so its status must be kept now; no later call can fetch it.
  if (got == pid_) Ended(status);
  ended_ = true;  // also where it cannot be waited for any more: how it ended is not known then
  return false;
}

void ChildProcess::Ended(int status) {
  ended_ = true;
  if (WIFEXITED(status)) {
    exitedNormally_ = true;
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    endSignal_ = WTERMSIG(status);
  }
}

bool ChildProcess::Stop(int timeoutMs) {
  if (pid_ <= 0 || ended_ || ::kill(pid_, SIGSTOP) != 0) return false;
  bool stopped = false;
  // As its parent, this process is told once the whole thread group has stopped.
  WaitUntil(
      [&] {
        int status = 0;
        // WUNTRACED makes waitpid report a stopped child as well as an ended one. If the child
        // ended instead, this call has reaped it, so the end is recorded here and the wait
        // finishes with stopped still false.
        const pid_t got = waitpid(pid_, &status, WNOHANG | WUNTRACED);
        if (got == 0 || (got < 0 && errno == EINTR)) return false;
        if (got == pid_ && WIFSTOPPED(status)) {
          stopped = true;
        } else if (got == pid_) {
          Ended(status);
        } else {
          ended_ = true;
        }
        return true;
      },
      timeoutMs);
  return stopped;
}

void ChildProcess::Continue() {
  // Once the child is reaped the system may give its pid to another process, so no signal is sent
  // after ended_ is set.
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGCONT);
}

// Running is also false for a child that was never started, which would end the wait at once; the
// check on pid_ turns that into false.
bool ChildProcess::WaitFinished(int timeoutMs) { return WaitUntil([this] { return !Running(); }, timeoutMs) && pid_ > 0; }

void ChildProcess::Terminate() {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGTERM);
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
}

namespace {
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::string ChildProcess::Output() const { return ReadWhole(dir_ / "out"); }

void ChildProcess::ShowWhyItEndedBadly() {
  if (!::testing::Test::HasFailure()) return;
  if (pid_ <= 0) {
    if (startError_ != 0)
      std::cerr << "[ child    ] " << program_ << " could not be started: " << std::strerror(startError_) << "\n"
                << std::flush;
    return;
  }
  // Asks afresh, since a child that ended unnoticed has its exit code recorded only by this call.
  const bool running = Running();
  if (!running && exitedNormally_ && exitCode_ == 0) return;
  std::string how;
  if (running) {
    how = "is still running";
  } else if (exitedNormally_) {
    how = "ended with code " + std::to_string(exitCode_);
  } else if (endSignal_ != 0) {
    how = std::string("ended by signal ") + std::to_string(endSignal_) + " (" + strsignal(endSignal_) + ")";
  } else {
    how = "ended";
  }
  const std::string errors = Errors();
  // A sanitizer's report runs to a few hundred lines; its head (what raced, where) and its summary
  // both matter, so a long one is cut in the middle.
  constexpr size_t kHead = 6000, kTail = 2000;
  std::string shown = errors;
  // Up to 8000 bytes are shown whole; of 10000, the first 6000 and the last 2000 are shown and
  // 2000 are reported as left out.
  if (errors.size() > kHead + kTail)
    shown = errors.substr(0, kHead) + "\n[... " + std::to_string(errors.size() - kHead - kTail) + " bytes left out ...]\n" +
            errors.substr(errors.size() - kTail);
  std::cerr << "[ child    ] " << program_ << " (pid " << pid_ << ") " << how
            << (errors.empty() ? "; it wrote no error output\n" : "; its error output:\n" + shown)
            << (shown.empty() || shown.back() == '\n' ? "" : "\n") << std::flush;
}
std::string ChildProcess::Errors() const { return ReadWhole(dir_ / "err"); }
