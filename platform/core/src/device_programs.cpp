#include "platform/device_programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <vector>

#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/program_start.h"
#include "platform/text.h"


namespace platform {

namespace {

// The files of /proc report no size: they are read to their end. A process that ends between the
// open and a read fails the read (ESRCH); then nothing is known of it, as when the open fails.
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, size_t(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

struct ProcessStat {
  char state = 0;
  uint64_t startTime = 0;
};

// The state and start time of /proc/<pid>/stat. The command name in parentheses may hold spaces
// and parentheses of its own, so the fields are counted from the last ')'.
std::optional<ProcessStat> ReadProcessStat(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  ProcessStat stat;
  std::string skipped;
  if (!(fields >> stat.state)) return std::nullopt;
  // The start time is the 22nd field; the state is the 3rd.
  for (int k = 4; k < 22; ++k)
    if (!(fields >> skipped)) return std::nullopt;
  if (!(fields >> stat.startTime)) return std::nullopt;
  return stat;
}

// Which boot of the machine the record's process ids and start times belong to.
std::string BootId() {
  std::string id = ReadProcFile("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id.empty() ? "-" : id;
}

// The record, one start a line: "<pid> <start time> <boot id> <name>" (the name to the line's end).
struct RecordLine {
  StartedProgram program;
  std::string boot;
};

std::filesystem::path RecordPath(const std::filesystem::path& root) { return root / kDeviceProgramsName; }

std::vector<RecordLine> ReadRecord(const std::filesystem::path& root) {
  std::vector<RecordLine> lines;
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(RecordPath(root), bytes) != kErrSuccess) return lines;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RecordLine r;
    long long pid = 0;
    if (!(fields >> pid >> r.program.startTime >> r.boot) || pid <= 0) continue;
    r.program.pid = pid_t(pid);
    std::getline(fields >> std::ws, r.program.name);
    if (r.program.name.empty()) continue;
    lines.push_back(std::move(r));
  }
  return lines;
}

uint32_t WriteRecord(const std::filesystem::path& root, const std::vector<RecordLine>& lines) {
  std::string text;
  for (const auto& r : lines)
    text += std::to_string(r.program.pid) + " " + std::to_string(r.program.startTime) + " " + r.boot + " " +
            r.program.name + "\n";
  return WriteFileAtomically(RecordPath(root), text.data(), text.size(), 0600);
}

// The recorded process still runs as the process that was started (not a later one with its id).
bool StillRuns(const RecordLine& r, const std::string& boot) {
  if (r.boot != boot) return false;
  const std::optional<uint64_t> start = ProcessStartTime(r.program.pid);
  return start && *start == r.program.startTime;
}

// Kills the recorded process. Through a process descriptor where the system has them: once it is
// open it names that one process for good, so the start time checked after opening it is the start
// time of the process that is signalled.
bool Kill(const RecordLine& r) {
#if defined(SYS_pidfd_open) && defined(SYS_pidfd_send_signal)
  const int fd = int(::syscall(SYS_pidfd_open, r.program.pid, 0));
  if (fd >= 0) {
    const std::optional<uint64_t> start = ProcessStartTime(r.program.pid);
    const bool same = start && *start == r.program.startTime;
    const bool sent = same && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
    ::close(fd);
    return sent;
  }
  if (errno != ENOSYS) return false;
#endif
  return ::kill(r.program.pid, SIGKILL) == 0;
}

}  // namespace

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
  const std::optional<ProcessStat> stat = ReadProcessStat(pid);
  if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return std::nullopt;
  return stat->startTime;
}

uint32_t RecordStartedProgram(const std::filesystem::path& root, const StartedProgram& program) {
  if (program.pid <= 0 || program.name.empty() || program.name.find('\n') != std::string::npos)
    return kErrInvalidParameter;
  StoreLock lock(RecordPath(root));
  if (!lock.ok()) return ErrorFromErrno(errno, RecordPath(root).c_str());
  const std::string boot = BootId();
  std::vector<RecordLine> lines;
  for (auto& r : ReadRecord(root))
    if (StillRuns(r, boot)) lines.push_back(std::move(r));
  lines.push_back(RecordLine{program, boot});
  return WriteRecord(root, lines);
}

std::vector<StartedProgram> RunningStartedPrograms(const std::filesystem::path& root) {
  const std::string boot = BootId();
  std::vector<StartedProgram> out;
  for (auto& r : ReadRecord(root))
    if (StillRuns(r, boot)) out.push_back(std::move(r.program));
  return out;
}

size_t EndStartedPrograms(const std::filesystem::path& root, const std::function<bool(std::string_view name)>& keep) {
  StoreLock lock(RecordPath(root));
  if (!lock.ok()) return 0;
  const std::vector<RecordLine> recorded = ReadRecord(root);
  if (recorded.empty()) return 0;
  const std::string boot = BootId();
  std::vector<RecordLine> kept;
  size_t ended = 0;
  for (const auto& r : recorded) {
    if (!StillRuns(r, boot)) continue;
    // The program that cleans up never ends itself.
    if (r.program.pid == ::getpid() || (keep && keep(r.program.name))) {
      kept.push_back(r);
      continue;
    }
    if (Kill(r))
      ++ended;
    else if (StillRuns(r, boot))
      kept.push_back(r);
  }
  if (kept.size() != recorded.size()) WriteRecord(root, kept);
  return ended;
}

uint32_t SpawnProgram(const std::string& program, const std::string& argument, const std::filesystem::path& root,
                      pid_t& pid, std::string_view deviceName) {
  ProgramStart start;
  start.program = program;
  if (!argument.empty()) start.arguments.push_back(argument);
  start.environment.push_back("ORVALIS_DEVICE_ROOT=" + root.string());
  // The program runs on the device, not as part of its starter's terminal job, and with no signal
  // blocked (platform/program_start.h).
  if (uint32_t e = StartProgram(start, pid)) return e;
  // The child is not reaped before the caller has its id, so its start time is there to read even
  // when it has already ended.
  if (const std::optional<ProcessStat> stat = ReadProcessStat(pid)) {
    const std::string name =
        deviceName.empty() ? std::filesystem::path(program).filename().string() : std::string(deviceName);
    RecordStartedProgram(root, StartedProgram{pid, stat->startTime, name});
  }
  return kErrSuccess;
}

uint32_t StartDeviceProgram(const std::filesystem::path& root, std::string_view devicePath, std::string_view argument) {
  std::optional<std::filesystem::path> host = MapDevicePath(root, devicePath);
  if (!host) return kErrInvalidName;
  if (DirectoryExists(*host)) return kErrAccessDenied;
  if (!FileExists(*host)) return DirectoryExists(host->parent_path()) ? kErrFileNotFound : kErrPathNotFound;
  std::optional<std::string> built = ReadDeviceDescription(root).ProgramFor(devicePath);
  if (!built) return kErrBadProgram;
  pid_t pid = 0;
  const std::string deviceName(CutDevicePath(devicePath).name);
  if (uint32_t e = SpawnProgram(*built, std::string(argument), root, pid, deviceName)) return e;
  ReapInBackground(pid);
  return kErrSuccess;
}

}  // namespace platform
