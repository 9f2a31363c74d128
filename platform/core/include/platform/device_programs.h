// Starting the device's programs. A program file on the device (such as "\Orvalis\orvalisce.exe")
// stands for the built program that the device description maps its name to; the program runs
// with the device root handed on, so it sees the same device as its starter.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The device file exists but names no program this device runs.
inline constexpr uint32_t kErrBadProgram = 193;

// Starts `program` with at most one argument (none when empty) in a process group of its own, with
// ORVALIS_DEVICE_ROOT set to `root`. The caller reaps the child. 0, 2 for a missing program, or the
// error of starting it.
uint32_t SpawnProgram(const std::string& program, const std::string& argument, const std::filesystem::path& root,
                      pid_t& pid);

// Starts the program that the device file `devicePath` stands for and does not wait for it (the
// child is reaped in the background). 0; 2 or 3 when the device file or its folder is missing, 5
// for a folder, 123 for a path outside the device, 193 when no program is mapped to it, or the
// error of starting it.
uint32_t StartDeviceProgram(const std::filesystem::path& root, std::string_view devicePath, std::string_view argument);

}  // namespace platform
