// The main window's rules as plain functions and tables, so that tests reach them without a window:
// the command ids of the menu bar, what each command starts, which items are grayed when, the texts
// of the status codes and the transfer results, and the progress the window shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TransferProgress;

namespace window_rules {

// Command ids of the menu bar (menu resource 130), in the order of the menus.
namespace cmd {
inline constexpr int kExit = 32777;
inline constexpr int kDeviceLink = 32798;  // Communications > "Versions 3, 4 && &5"
inline constexpr int kCom1 = 32799;        // .. kCom1 + 9 = COM 10
inline constexpr int kToggleLock = 32784;
inline constexpr int kChangePassword = 32785;
inline constexpr int kDownloadWaferConfig = 32772;
inline constexpr int kDownloadOhmFile = 32773;
inline constexpr int kDownloadCalibration = 32774;
inline constexpr int kDownloadUserList = 32780;
inline constexpr int kDownloadSystemList = 32781;
inline constexpr int kDownloadTestDefinition = 32782;
inline constexpr int kRetrieveDataFile = 32775;
inline constexpr int kRetrieveTestResults = 32788;
inline constexpr int kRetrieveCalCheck = 32787;
inline constexpr int kRetrieveUserList = 32783;
inline constexpr int kRetrieveSystemList = 32813;
inline constexpr int kInstallSoftware = 32795;
inline constexpr int kLaunchDeviceSoftware = 32812;
inline constexpr int kShutdownDeviceSoftware = 32811;
inline constexpr int kWindowMain = 32789;
inline constexpr int kWindowSystems = 32771;
inline constexpr int kWindowTests = 32779;
inline constexpr int kWindowUsers = 32778;
inline constexpr int kHelpContents = 32790;
inline constexpr int kHelpMainWindow = 32792;
inline constexpr int kAbout = 32786;
inline constexpr int kCancelTransfer = 1005;  // the button
inline constexpr int kLockIcon = 1002;        // a click on the lock icon
}  // namespace cmd

// Controls of the window (dialog resource 102).
namespace control {
inline constexpr int kOverallProgress = 1009;
inline constexpr int kFileProgress = 1008;
inline constexpr int kLockIcon = 1002;
inline constexpr int kStatus = 1007;
inline constexpr int kCancelTransfer = 1005;
}  // namespace control

// Operation codes the dispatcher receives.
namespace op {
inline constexpr int kRetrieveDatalog = 0;
inline constexpr int kRetrieveCalCheck = 1;
inline constexpr int kRetrieveSystemList = 2;
inline constexpr int kRetrieveUserList = 3;
inline constexpr int kRetrieveTestResults = 4;
inline constexpr int kDownloadWaferConfig = 5;
inline constexpr int kDownloadOhmFile = 6;
inline constexpr int kDownloadCalibration = 7;
inline constexpr int kDownloadUserList = 8;
inline constexpr int kDownloadSystemList = 9;
inline constexpr int kDownloadTestDefinition = 10;
inline constexpr int kInstallSoftware = 11;
inline constexpr int kStopDeviceProgram = 13;
inline constexpr int kStartDeviceProgram = 14;
}  // namespace op

// The retrieval kind of operations 1 to 4 (Cal Check, system list, user list, test results).
int RetrievalKind(int operation);

// One item of the menu bar. `op` is the operation code of a transfer command, -1 for the others.
struct MenuItem {
  int id;
  const char* text;
  int op;
};
// One top-level menu: its title and items in order; id 0 is a separator, id -1 the "Version &2"
// popup (the ten COM items follow it in `items` of that menu's popup, below).
struct Menu {
  const char* title;
  std::vector<MenuItem> items;
};
const std::vector<Menu>& MenuBar();
// The "Version &2" popup's items, COM 1 to COM 10.
const std::vector<MenuItem>& ComPortItems();
// The operation code of a command, -1 when it is not a transfer command.
int OperationOf(int id);

// What the gray-out rules look at.
struct MenuState {
  bool busy = false;
  bool locked = true;
  bool deviceLink = true;  // the device link is available
  int commPort = 0;        // 0: device link; else the older serial link
};
// Whether an item is grayed now. Items no rule names are never grayed (the Communications menu is
// grayed as a whole while busy, see CommunicationsEnabled).
bool IsGrayed(int id, const MenuState& state);
bool CommunicationsEnabled(bool busy);

// The status line of a status code; "%d of %d" texts are formatted with (index, count). Empty for
// codes without a text.
std::string StatusText(int code, int index, int count);
// The string of a status code, 0 when it has none.
int StatusStringId(int code);

// The text of a transfer result code (empty for an unknown code), its string, and whether the
// result only beeps (success and the two cancellations) instead of showing a box.
std::string ResultText(int code);
int ResultStringId(int code);
bool ResultOnlyBeeps(int code);

// What codes 3 and 4 of WM_TRANSFER_PROGRESS show.
struct ProgressView {
  int filePercent = 0;
  int overallPercent = 0;
  std::string status;  // with the string table's "\r\n" line breaks
};
ProgressView ComputeProgress(const TransferProgress& p);

// The status string of the end codes 5 to 8 (0 for other codes) and its text.
int EndStatusStringId(int code, int64_t value);
std::string EndStatusText(int code, int64_t value);
// The status line of an end that tells what the command did or found (with "\r\n" line breaks),
// ready for the next command as the end codes' own texts are.
std::string OutcomeStatusText(const std::string& outcome);

}  // namespace window_rules
