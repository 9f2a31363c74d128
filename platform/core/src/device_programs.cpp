#include "platform/device_programs.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"

extern char** environ;

namespace platform {

uint32_t SpawnProgram(const std::string& program, const std::string& argument, const std::filesystem::path& root,
                      pid_t& pid) {
  std::vector<std::string> env;
  const std::string rootVariable = "ORVALIS_DEVICE_ROOT=";
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, rootVariable.c_str(), rootVariable.size()) != 0) env.emplace_back(*e);
  env.push_back(rootVariable + root.string());
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string arg0 = program, arg1 = argument;
  std::vector<char*> argv{arg0.data()};
  if (!arg1.empty()) argv.push_back(arg1.data());
  argv.push_back(nullptr);

  // The program runs on the device, not as part of its starter's terminal job.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc == ENOENT ? kErrFileNotFound : ErrorFromErrno(rc, program.c_str());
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
  if (uint32_t e = SpawnProgram(*built, std::string(argument), root, pid)) return e;
  // Nobody waits for a started program; the waiter only keeps it from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return kErrSuccess;
}

}  // namespace platform
