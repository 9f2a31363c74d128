// Ending the other running instances of the handheld program (the "TERMINATEOV3" start). Each is
// asked first with SIGTERM, which it turns into its orderly end (ui/termination.h, set up in
// WinMain).
#pragma once
#include <chrono>
#include <string>
#include <vector>

// How long an instance asked to end is given before it is killed: its orderly end may first finish
// a calibration store it has begun, which reads, writes and reads back the module's record over
// the serial line (seconds at the module's 38400 baud, more when a write is tried again). Killed
// during it, the module would be left with a damaged calibration.
inline constexpr std::chrono::milliseconds kInstanceEndGrace{30000};

// A process held by a descriptor that always names it, never a later process given its number once
// it has ended (where the system has no such descriptors, by its number alone).
class HeldProcess {
 public:
  explicit HeldProcess(int pid);
  ~HeldProcess();
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  int pid() const { return pid_; }
  // False when the process had already gone when it was to be held.
  bool held() const { return held_; }
  bool Signal(int signal) const;
  bool HasEnded() const;

 private:
  int pid_ = 0;
  int pidfd_ = -1;
  bool held_ = false;
};

// Every other process of this program: same user, same executable file, same device root. Each is
// held before it is checked, so that what is checked is the process that will be signalled.
std::vector<HeldProcess> OtherInstances();

// How the processes given to EndProcesses ended.
struct EndedProcesses {
  int whenAsked = 0;  // ended by themselves within the grace
  int killed = 0;     // killed once the grace had run out
};

// Asks each process to end (SIGTERM: it closes an open datalog, finishes a calibration store and
// ends normally), waits up to `grace` for all of them, then kills those still running. A process
// that cannot be asked (it has gone) is not counted.
EndedProcesses EndProcesses(const std::vector<HeldProcess>& processes, std::chrono::milliseconds grace);

// Ends every other instance of this program (OtherInstances) as EndProcesses does; this process
// and every other process are left alone. Returns the number of instances that ended.
int KillOtherInstances(std::chrono::milliseconds grace = kInstanceEndGrace);

// Whether a process is another instance of this program by the rules above (for tests and logs).
bool IsOtherInstance(int pid);

// The device root a process works on, read from its environment as the platform layer reads ours.
std::string DeviceRootOfProcess(int pid);
