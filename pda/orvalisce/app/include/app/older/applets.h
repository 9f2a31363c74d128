// The older build's device programs behind its menu commands: contrast, backlight, link options,
// the clock and the link to the PC. Each is a program file of the device, started as the device
// description maps it; when it cannot be started the command says so (the clock and the link to the
// PC stay silent).
#pragma once
#include <cstdint>
#include <optional>

struct AppletLaunch {
  const char* program;     // the device program's path
  const char* argument;    // its one argument, "" for none
  uint32_t failureString;  // the text shown when it cannot be started, 0 for none
};

// What a menu command starts on a platform (platformFlag 1: CE 3.x); nullopt for other commands.
std::optional<AppletLaunch> AppletFor(int command, int platformFlag);
