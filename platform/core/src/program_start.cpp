/*
 * Starts another program through posix_spawn, giving it the caller's environment with chosen
 * entries replaced, a process group of its own and a reset signal mask. The StartProgram that
 * hands back the process id leaves it to its caller to wait for the child. The other one builds on
 * it and passes the id to a detached thread that waits instead.
 */
#include "platform/program_start.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/errors.h"

extern char** environ;

namespace platform {

namespace {
// The entry's name: what comes before its '='.
std::string_view EntryName(std::string_view entry) { return entry.substr(0, entry.find('=')); }
}  // namespace

uint32_t StartProgram(const ProgramStart& start, pid_t& pid) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& own : start.environment) replaced = replaced || EntryName(own) == EntryName(entry);
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), start.environment.begin(), start.environment.end());
  std::vector<char*> envp;
  // envp and argv hold pointers into these strings, so env and args must not change until the
  // spawn call has returned.
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{start.program};
  args.insert(args.end(), start.arguments.begin(), start.arguments.end());
  std::vector<char*> argv;
  for (std::string& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 puts the child in a new group whose id is its own pid.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so this one is put back to its default action.
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  pid = 0;
  const int rc = start.searchPath
                     ? posix_spawnp(&pid, start.program.c_str(), nullptr, &attr, argv.data(), envp.data())
                     : posix_spawn(&pid, start.program.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // The spawn functions return the error number itself, so rc is used and not errno.
  if (rc != 0) return rc == ENOENT ? kErrFileNotFound : ErrorFromErrno(rc, start.program.c_str());
  return kErrSuccess;
}

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    // Until it is waited for, an ended child stays behind as a zombie. The status is dropped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

uint32_t StartProgram(const ProgramStart& start) {
  pid_t pid = 0;
  if (uint32_t e = StartProgram(start, pid)) return e;
  ReapInBackground(pid);
  return kErrSuccess;
}

}  // namespace platform
