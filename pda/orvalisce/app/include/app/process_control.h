// Ending the other running instances of the handheld program (the "TERMINATEOV3" start). Each is
// asked first with SIGTERM, which it turns into its orderly end (ui/termination.h, set up in
// WinMain).
#pragma once
#include <chrono>
#include <string>

// How long an instance asked to end is given before it is killed: its orderly end may first finish
// a calibration store it has begun, which reads, writes and reads back the module's record over
// the serial line (seconds at the module's 38400 baud, more when a write is tried again). Killed
// during it, the module would be left with a damaged calibration.
inline constexpr std::chrono::milliseconds kInstanceEndGrace{30000};

// Ends every other process of this program: same user, same executable file, same device root;
// this process and every other process are left alone. Each is first asked to end (it closes an
// open datalog, finishes a calibration store and ends normally); one that is still running after
// `grace` is killed. Returns the number of processes that ended.
int KillOtherInstances(std::chrono::milliseconds grace = kInstanceEndGrace);

// Whether a process is another instance of this program by the rules above (for tests and logs).
bool IsOtherInstance(int pid);

// The device root a process works on, read from its environment as the platform layer reads ours.
std::string DeviceRootOfProcess(int pid);
