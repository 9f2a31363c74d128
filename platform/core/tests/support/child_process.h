// A program started by a test, as its own process, without sharing the test's memory.
//
// Qt's process class starts children with vfork semantics (the child runs in the parent's memory
// until it executes the program). Under ThreadSanitizer that child calls the sanitizer's hooks on
// the parent's behalf and leaves the parent's main thread half-forgotten: its later locks go
// unseen and every worker it talks to is reported as racing with it. posix_spawn keeps the child
// inside the C library until the program runs, so tests that start programs beside threads of
// their own use this instead.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // The environment a child gets: this process's own, changed by Set and Unset.
  class Environment {
   public:
    Environment();
    Environment& Set(const std::string& name, const std::string& value);
    Environment& Unset(const std::string& name);
    std::vector<std::string> Entries() const;

   private:
    std::map<std::string, std::string> vars_;
  };

  ChildProcess();
  // A child still running is killed and reaped. Its output goes with it; where the test has failed
  // and the child did not end with code 0, its error output (a sanitizer's report, the program's
  // own complaint; a long one cut in the middle) is shown first, since an exit code rarely tells why.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program; its standard output and error are kept for Output and Errors.
  bool Start(const std::string& program, const std::vector<std::string>& args, const Environment& env = {});
  bool Running();                  // false once the child has ended (it is reaped then)
  bool WaitFinished(int timeoutMs);  // waits as WaitUntil does; true when it has ended
  void Terminate();                // SIGTERM
  void Kill();                     // SIGKILL
  // SIGSTOP, and waits until every thread of the child has stopped: kill returns before it has, and
  // a signal sent meanwhile may still be taken by one of its threads. False when the child ended
  // instead or did not stop in time.
  bool Stop(int timeoutMs = 10000);
  void Continue();                 // SIGCONT
  pid_t Pid() const { return pid_; }
  int StartError() const { return startError_; }  // why Start failed: an errno value, 0 after a start
  bool NormalExit() const { return ended_ && exitedNormally_; }
  int ExitCode() const { return exitCode_; }
  std::string Output() const;
  std::string Errors() const;

 private:
  void Ended(int status);
  void ShowWhyItEndedBadly();

  std::filesystem::path dir_;
  std::string program_;
  pid_t pid_ = -1;
  int endSignal_ = 0;
  int startError_ = 0;  // why the last Start failed (an errno value)
  bool ended_ = false;
  bool exitedNormally_ = false;
  int exitCode_ = -1;
};
