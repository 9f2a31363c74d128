// Starting a program of this machine: the one way by which every program of the suite (the
// handheld's window, the utility, its editors, the device stand-in) starts another, a device
// program, the device's clock or the desktop's viewer of the help file alike.
//
// A windowed program blocks its requests to end (SIGTERM, SIGINT, SIGHUP) in every thread
// (ui::BlockTerminationSignals), and a process keeps the signal mask of the thread that made it
// through the exec of its program, whichever call made it. No hook covers every such call:
// pthread_atfork's child handlers run after the C library's fork() only, not after vfork, a clone
// of its own (Qt's process class starts that way) or posix_spawn; a child-process modifier of Qt's
// process class applies only to a start through an object of it, not to its static start nor to
// the start inside QDesktopServices; and the system has no "unblock at exec". So every start goes
// through here, and a test fails on a start anywhere else in the suite's sources
// (program_start_test.cpp). A start here gives the program an empty signal mask, whatever the
// calling thread blocks, and the system's default for the file-size signal, which the platform's
// writers ignore for themselves.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProgramStart {
  // A path to the program; with `searchPath`, a name without '/' is looked for on PATH.
  std::string program;
  std::vector<std::string> arguments = {};
  bool searchPath = false;
  // "NAME=value" entries that take the place of the starter's own entry of that name, or are added.
  std::vector<std::string> environment = {};
};

// Starts the program in a process group of its own (not part of its starter's terminal job), with
// nothing blocked. The caller reaps it (`pid`). 0, 2 for a program that is not there, or the error
// of starting it.
uint32_t StartProgram(const ProgramStart& start, pid_t& pid);
// The same for a program nobody waits for: it is reaped in the background as it ends.
uint32_t StartProgram(const ProgramStart& start);
// Reaps a started program that nobody waits for, in the background, so that it does not linger as a
// zombie once it ends.
void ReapInBackground(pid_t pid);

}  // namespace platform
