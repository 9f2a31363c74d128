// The programs' help: the help file "Orvalis Help.hlp" is opened when it lies beside the library
// (or program) that asks for it, and nothing happens when it does not.
#pragma once

namespace ui {
// `addressInLibrary`: any function of the asking library, which tells where it lies.
void OpenHelpFileBeside(const void* addressInLibrary);
}  // namespace ui
