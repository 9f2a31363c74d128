/*
 * Finds other running copies of this program that belong to the same user and work on the same
 * device root, and ends them, first with SIGTERM and then with SIGKILL. OtherInstances walks
 * /proc, takes hold of each candidate and only then checks its owner, executable and root. A hold
 * is a pidfd where the kernel has them, so a reused pid cannot redirect a signal; otherwise it is
 * the bare pid. EndProcesses signals the held processes and polls them against one shared
 * deadline.
 */
#include "app/process_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device_root.h"

namespace {

struct ExecutableId {
  bool haveInode = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

// Collects two independent identities: stat follows the link to the file really being run, and
// readlink gives its name. Either can fail and then leaves its part unset.
ExecutableId ExecutableOf(const std::string& procDir) {
  ExecutableId id;
  struct stat st {};
  if (stat((procDir + "/exe").c_str(), &st) == 0) {
    id.haveInode = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  char buffer[4096];
  ssize_t n = readlink((procDir + "/exe").c_str(), buffer, sizeof buffer - 1);
  if (n > 0) {
    id.path.assign(buffer, size_t(n));
    // A program file replaced while running (an installation) still names the same program.
    const std::string deleted = " (deleted)";
    // "/opt/app (deleted)" becomes "/opt/app". The length test keeps a path from being cut down to
    // nothing.
    if (id.path.size() > deleted.size() && id.path.compare(id.path.size() - deleted.size(), deleted.size(), deleted) == 0)
      id.path.resize(id.path.size() - deleted.size());
  }
  return id;
}

// Either identity is enough: the inode matches one file reached by two paths, the path matches a
// file replaced under a running copy. Two unreadable paths are both empty and must not count as
// equal.
bool SameExecutable(const ExecutableId& a, const ExecutableId& b) {
  if (a.haveInode && b.haveInode && a.dev == b.dev && a.ino == b.ino) return true;
  return !a.path.empty() && a.path == b.path;
}

// Real and effective user of a process are both ours.
bool OwnedByUs(const std::string& procDir) {
  std::ifstream status(procDir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    std::istringstream fields(line.substr(4));
    long real = -1, effective = -1;
    fields >> real >> effective;
    return real == long(getuid()) && effective == long(getuid());
  }
  // No readable status or no Uid line, as when the process has just gone, counts as not ours.
  return false;
}

// Entries are separated by null bytes and split at the first '=', so "A=b=c" gives A the value
// "b=c". Of duplicate names the first is kept.
std::map<std::string, std::string> EnvironmentOf(int pid) {
  std::map<std::string, std::string> env;
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string entry;
  while (std::getline(file, entry, '\0')) {
    size_t eq = entry.find('=');
    if (eq != std::string::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return env;
}

std::filesystem::path Canonical(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

int PidfdOpen(int pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  // The HeldProcess constructor tells a system without pidfds from a failed open by this errno.
  errno = ENOSYS;
  return -1;
#endif
}

bool PidfdSignal(int pidfd, int signal) {
#ifdef SYS_pidfd_send_signal
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
  (void)pidfd;
  (void)signal;
  return false;
#endif
}

// A process asked to end, and how it ended.
struct Target {
  // Not owned: points into the vector given to EndProcesses, which must stay unchanged meanwhile.
  const HeldProcess* process = nullptr;
  bool ended = false;
  bool killed = false;
};

// Waits until every target has ended or the time is up; true when all ended.
bool WaitForEnd(std::vector<Target>& targets, std::chrono::milliseconds limit) {
  // A steady clock, so that setting the device's time does not stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool all = true;
    for (auto& t : targets) {
      if (!t.ended) t.ended = t.process->HasEnded();
      all = all && t.ended;
    }
    if (all) return true;
    // Tested after a full pass, so even a zero limit looks at each target once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

HeldProcess::HeldProcess(int pid) : pid_(pid) {
  pidfd_ = PidfdOpen(pid);
  // Any other error, such as ESRCH for a process already gone, leaves the object unheld: Signal
  // then refuses and HasEnded says true.
  held_ = pidfd_ >= 0 || errno == ENOSYS;
}

HeldProcess::~HeldProcess() {
  if (pidfd_ >= 0) close(pidfd_);
}

// The source is left unheld with descriptor -1, so that only one object closes the pidfd.
HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      held_(std::exchange(other.held_, false)) {}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &other) {
    if (pidfd_ >= 0) close(pidfd_);
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

bool HeldProcess::Signal(int signal) const {
  if (!held_) return false;
  if (pidfd_ >= 0) return PidfdSignal(pidfd_, signal);
  return kill(pid_, signal) == 0;
}

bool HeldProcess::HasEnded() const {
  if (!held_) return true;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    // A pidfd becomes readable when its process ends; the zero timeout makes this a check, not a
    // wait.
    return poll(&p, 1, 0) > 0;
  }
  // Signal 0 only probes. ESRCH means gone; another error such as EPERM means the process still
  // exists.
  if (kill(pid_, 0) != 0) return errno == ESRCH;
  // A child of ours that ended stays as a zombie; it no longer runs.
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program name stands in parentheses and may contain ')' itself, so the last one is sought;
  // the state letter follows after one space.
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::string DeviceRootOfProcess(int pid) {
  auto env = EnvironmentOf(pid);
  const auto variable = env.find("ORVALIS_DEVICE_ROOT");
  const auto home = env.find("HOME");
  std::filesystem::path root = platform::NamedDeviceRoot(variable != env.end() ? variable->second : "",
                                                         home != env.end() ? home->second : "");
  // A relative root counts from that process's working directory, not ours. If that cannot be
  // read, the result is empty.
  if (root.is_relative()) {
    std::error_code ec;
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
    if (ec) return std::string();
    root = cwd / root;
  }
  return Canonical(root).string();
}

bool IsOtherInstance(int pid) {
  if (pid <= 0 || pid == getpid()) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  if (!OwnedByUs(dir)) return false;
  if (!SameExecutable(ExecutableOf(dir), ExecutableOf("/proc/self"))) return false;
  // Another device root is another handheld.
  const std::string ours = platform::DeviceRoot().string();
  return DeviceRootOfProcess(pid) == ours;
}

std::vector<HeldProcess> OtherInstances() {
  std::vector<HeldProcess> found;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      // Skips names that are not wholly a number, such as "self", and our own process.
      if (end == e->d_name || *end != 0 || pid <= 0 || pid == getpid()) continue;
      // Hold the process first, then check it: the check then concerns the process we will signal.
      HeldProcess process{int(pid)};
      if (process.held() && IsOtherInstance(process.pid())) found.push_back(std::move(process));
    }
    closedir(proc);
  }
  return found;
}

EndedProcesses EndProcesses(const std::vector<HeldProcess>& processes, std::chrono::milliseconds grace) {
  std::vector<Target> targets;
  // A process that SIGTERM could not be sent to is neither waited for nor counted.
  for (const HeldProcess& process : processes)
    if (process.Signal(SIGTERM)) targets.push_back(Target{.process = &process});
  if (!targets.empty() && !WaitForEnd(targets, grace)) {
    // A process that does not end when asked is ended without its clean-up, as a last resort.
    for (auto& t : targets)
      if (!t.ended) t.killed = t.process->Signal(SIGKILL);
    WaitForEnd(targets, std::chrono::milliseconds(2000));
  }
  EndedProcesses outcome;
  // A target still running after both waits counts in neither total.
  for (const auto& t : targets)
    if (t.ended) ++(t.killed ? outcome.killed : outcome.whenAsked);
  return outcome;
}

int KillOtherInstances(std::chrono::milliseconds grace) {
  // The temporary vector lives until this statement ends, so the pointers held by the targets stay
  // valid.
  const EndedProcesses ended = EndProcesses(OtherInstances(), grace);
  return ended.whenAsked + ended.killed;
}
