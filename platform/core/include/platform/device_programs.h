// Starting the device's programs. A program file on the device (such as "\Orvalis\orvalisce.exe")
// stands for the built program that the device description maps its name to; the program runs
// with the device root handed on, so it sees the same device as its starter.
//
// Every start is kept in the device's record of started programs (`.programs` under the device
// root, one of the platform's own entries), so that the handheld's process clean-up can find the
// programs of this device, and only those: no other process of the machine is ever a candidate.
// A record holds the process id, the device program's file name and the process's start time, so
// that a process id the system has since handed to another process is never taken for the program.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The device file exists but names no program this device runs.
inline constexpr uint32_t kErrBadProgram = 193;

// Starts `program` with at most one argument (none when empty) in a process group of its own, with
// ORVALIS_DEVICE_ROOT set to `root`, and records the start under `deviceName` (the device
// program's file name; empty: the file name of `program`). The caller reaps the child. 0, 2 for a
// missing program, or the error of starting it; a start that cannot be recorded still counts.
uint32_t SpawnProgram(const std::string& program, const std::string& argument, const std::filesystem::path& root,
                      pid_t& pid, std::string_view deviceName = {});

// Starts the program that the device file `devicePath` stands for and does not wait for it (the
// child is reaped in the background). 0; 2 or 3 when the device file or its folder is missing, 5
// for a folder, 123 for a path outside the device, 193 when no program is mapped to it, or the
// error of starting it.
uint32_t StartDeviceProgram(const std::filesystem::path& root, std::string_view devicePath, std::string_view argument);

// One started program of the record.
struct StartedProgram {
  pid_t pid = 0;
  uint64_t startTime = 0;  // when the process began, in clock ticks after boot
  std::string name;        // the device program's file name ("orvalisce.exe")
};

// When the process `pid` began (clock ticks after boot); nullopt when there is no such process or
// it has ended and only waits to be reaped.
std::optional<uint64_t> ProcessStartTime(pid_t pid);

// Adds a start to the record, forgetting the recorded programs that have ended. 0 or an error.
uint32_t RecordStartedProgram(const std::filesystem::path& root, const StartedProgram& program);

// The recorded programs that still run, in the order they were started.
std::vector<StartedProgram> RunningStartedPrograms(const std::filesystem::path& root);

// Ends every recorded program that still runs and whose name `keep` does not keep, and forgets the
// programs that have ended. A record whose process id now belongs to another process (its start
// time differs) is forgotten, never signalled. Returns how many programs were ended.
size_t EndStartedPrograms(const std::filesystem::path& root, const std::function<bool(std::string_view name)>& keep);

}  // namespace platform
