// The storage-card installer: copies the handheld program from a storage card into "\Orvalis",
// places its shortcut and starts it. It reports nothing: whatever is missing or fails leaves the
// device as it is, and the program is started in any case.
//
// Built twice from these sources: the current build searches every storage card for the program's
// folders; the older build (ORVALIS_OLDER_BUILD) takes them from the fixed "\Storage Card".
#pragma once
#include <string>
#include <string_view>

namespace autorun {

// The device path of the card folder holding `path` ("\Orvalis\Executables") on the first storage
// card, in the device's order, that has it as a folder; false when no card has it.
bool FindCardFolder(std::u16string_view path, std::u16string& found);

void InstallFromCard();
void LaunchExecutive();

// The whole program: "install" (exactly, with case) installs and starts the handheld program;
// any other command line does nothing. The result is the exit code, always 0.
int Run(int argc, const char* const* argv);

}  // namespace autorun
