// The programs' help: the help file "Orvalis Help.hlp" is opened when it lies beside the library
// (or program) that asks for it, and nothing happens when it does not. It is handed to the desktop's
// opener (xdg-open, found on PATH), which shows it with the viewer the user chose for such files,
// started as every program the suite starts is (platform/program_start.h), so that it can be ended.
#pragma once

namespace ui {
// `addressInLibrary`: any function of the asking library, which tells where it lies.
void OpenHelpFileBeside(const void* addressInLibrary);
}  // namespace ui
