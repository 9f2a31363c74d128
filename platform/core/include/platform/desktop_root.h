// The desktop utility's own folder, the desktop root: it stands for the user's local application
// data (the settings file), the utility's serial ports (dev/COM<N>) and its fixed configuration
// folder.
#pragma once
#include <filesystem>

namespace platform {

// ORVALIS_DESKTOP_ROOT, else ~/.local/share/orvalis/desktop. The folder is created when missing.
std::filesystem::path DesktopRoot();

}  // namespace platform
