// Ending the other running instances of the handheld program (the "TERMINATEOV3" start). Each is
// asked first with SIGTERM, which it turns into its orderly end (ui/termination.h, set up in
// WinMain).
#pragma once
#include <chrono>
#include <string>

// Ends every other process of this program: same user, same executable file, same device root;
// this process and every other process are left alone. Each is first asked to end (it closes an
// open datalog and ends normally); one that is still running after `grace` is killed. Returns the
// number of processes that ended.
int KillOtherInstances(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));

// Whether a process is another instance of this program by the rules above (for tests and logs).
bool IsOtherInstance(int pid);

// The device root a process works on, read from its environment as the platform layer reads ours.
std::string DeviceRootOfProcess(int pid);
