/*
 * Holds the fixed tables and pure decisions behind the utility's window: menu contents, which
 * commands are grayed, and which text or percentages a transfer shows. A menu command id becomes
 * an operation through the menu table, and a retrieval operation becomes a kind number. Numeric
 * codes from a transfer become string-table ids, and those ids become text, with 0 meaning there
 * is no string. Nothing here changes window state; callers pass in the busy, locked and port
 * values, so the answers are only as current as those arguments.
 */
#include "interfac/window_rules.h"

#include <cinttypes>

#include "interfac/strings.h"
#include "interfac/transfer_window.h"
#include "platform/text.h"

namespace window_rules {

// The result 0 is a real kind, so callers must compare with -1 rather than test for zero. The
// datalog operation has no kind and yields -1 like any unlisted operation.
int RetrievalKind(int operation) {
  switch (operation) {
    case op::kRetrieveCalCheck: return 1;
    case op::kRetrieveSystemList: return 3;
    case op::kRetrieveUserList: return 2;
    case op::kRetrieveTestResults: return 0;
    default: return -1;
  }
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. An entry with id 0 and a null label is a separator, and op -1 marks an entry that starts
// no operation.
const std::vector<Menu>& MenuBar() {
  static const std::vector<Menu> menus = {
      {"&File", {{cmd::kExit, "E&xit", -1}}},
      {"&Communications", {{cmd::kDeviceLink, "Versions 3, 4 && &5", -1}, {0, nullptr, -1}, {-1, "Version &2", -1}}},
      {"&Security", {{cmd::kToggleLock, "Un&lock", -1}, {cmd::kChangePassword, "&Change Password", -1}}},
      {"&Download",
       {{cmd::kDownloadWaferConfig, "&Wafer Config", op::kDownloadWaferConfig},
        {0, nullptr, -1},
        {cmd::kDownloadOhmFile, "&Ohm File", op::kDownloadOhmFile},
        {cmd::kDownloadCalibration, "&Calibration File", op::kDownloadCalibration},
        {0, nullptr, -1},
        {cmd::kDownloadUserList, "&User List", op::kDownloadUserList},
        {cmd::kDownloadSystemList, "&System List", op::kDownloadSystemList},
        {0, nullptr, -1},
        {cmd::kDownloadTestDefinition, "&Test Definition", op::kDownloadTestDefinition}}},
      {"&Retrieve",
       {{cmd::kRetrieveDataFile, "&Data File", op::kRetrieveDatalog},
        {cmd::kRetrieveTestResults, "&Test Results", op::kRetrieveTestResults},
        {cmd::kRetrieveCalCheck, "&Cal Check", op::kRetrieveCalCheck},
        {0, nullptr, -1},
        {cmd::kRetrieveUserList, "&User List", op::kRetrieveUserList},
        {cmd::kRetrieveSystemList, "&System List", op::kRetrieveSystemList}}},
      {"De&vice",
       {{cmd::kInstallSoftware, "&Install Software", op::kInstallSoftware},
        {0, nullptr, -1},
        {cmd::kLaunchDeviceSoftware, "&Launch Device Software", op::kStartDeviceProgram},
        {cmd::kShutdownDeviceSoftware, "&Shutdown Device Software", op::kStopDeviceProgram}}},
      {"&Window",
       {{cmd::kWindowMain, "&Main", -1},
        {cmd::kWindowSystems, "&Systems", -1},
        {cmd::kWindowTests, "&Tests", -1},
        {cmd::kWindowUsers, "&Users", -1}}},
      {"&Help",
       {{cmd::kHelpContents, "&Contents", -1},
        {cmd::kHelpMainWindow, "Help on &Main Window", -1},
        {0, nullptr, -1},
        {cmd::kAbout, "&About Orvalis...", -1}}},
  };
  return menus;
}

// The ids run on from kCom1 without a gap, so an entry's port number is id - kCom1 + 1: kCom1 + 9
// is COM 10.
const std::vector<MenuItem>& ComPortItems() {
  static const std::vector<MenuItem> items = {
      {cmd::kCom1 + 0, "COM &1", -1}, {cmd::kCom1 + 1, "COM &2", -1}, {cmd::kCom1 + 2, "COM &3", -1},
      {cmd::kCom1 + 3, "COM &4", -1}, {cmd::kCom1 + 4, "COM &5", -1}, {cmd::kCom1 + 5, "COM &6", -1},
      {cmd::kCom1 + 6, "COM &7", -1}, {cmd::kCom1 + 7, "COM &8", -1}, {cmd::kCom1 + 8, "COM &9", -1},
      {cmd::kCom1 + 9, "COM 1&0", -1},
  };
  return items;
}

// Searches the menu table itself, so an operation added there is found without a second list.
// Separators carry op -1, so looking up id 0 gives -1 too, as does an id from the COM port list.
int OperationOf(int id) {
  for (const Menu& m : MenuBar())
    for (const MenuItem& item : m.items)
      if (item.id == id) return item.op;
  return -1;
}

// Each command belongs to one rule, and an id without a case stays enabled whatever the state. A
// new command that must be blocked during a transfer or while locked therefore needs a case here.
bool IsGrayed(int id, const MenuState& s) {
  switch (id) {
    // Rule 1: while busy.
    case cmd::kDownloadWaferConfig:
    case cmd::kRetrieveTestResults:
    case cmd::kRetrieveCalCheck:
    case cmd::kRetrieveDataFile:
      return s.busy;
    // Rule 2: while locked.
    case cmd::kWindowTests:
    case cmd::kWindowSystems:
    case cmd::kWindowUsers:
    case cmd::kChangePassword:
      return s.locked;
    // Rule 3: while busy or locked.
    case cmd::kDownloadOhmFile:
    case cmd::kDownloadCalibration:
    case cmd::kDownloadTestDefinition:
    case cmd::kDownloadSystemList:
    case cmd::kDownloadUserList:
    case cmd::kRetrieveUserList:
      return s.busy || s.locked;
    // Rule 4: what only the device link can do.
    case cmd::kInstallSoftware:
    case cmd::kLaunchDeviceSoftware:
    case cmd::kShutdownDeviceSoftware:
    case cmd::kRetrieveSystemList:
      // The device link counts as usable only with commPort 0; with port 3 selected these commands
      // are gray even when idle and unlocked.
      return s.busy || s.locked || !s.deviceLink || s.commPort != 0;
    default:
      return false;
  }
}

bool CommunicationsEnabled(bool busy) { return !busy; }

namespace {

struct CodeString {
  int code;
  int id;
};

constexpr CodeString kStatusStrings[] = {
    {0, 105},  {1, 106},  {2, 107},  {3, 108},  {4, 109},  {5, 110},  {6, 111},  {7, 219},  {8, 113},
    {9, 114},  {10, 114}, {11, 116}, {12, 162}, {13, 163}, {14, 114}, {15, 115}, {16, 117}, {17, 170},
    {19, 176}, {21, 200}, {22, 199}, {23, 217}, {24, 218}, {25, 118},
};

constexpr CodeString kResultStrings[] = {
    {0, 122},  {1, 123},  {2, 124},  {3, 125},  {4, 126},  {5, 127},  {6, 128},  {7, 129},  {8, 130},
    {9, 131},  {10, 132}, {11, 133}, {12, 134}, {13, 135}, {14, 136}, {15, 137}, {16, 144}, {17, 138},
    {18, 139}, {19, 140}, {20, 141}, {21, 142}, {22, 143}, {23, 144}, {24, 202}, {25, 202}, {26, 145},
    {27, 146}, {28, 147}, {29, 148}, {30, 149}, {31, 150}, {32, 151}, {33, 152}, {34, 153}, {35, 154},
    {36, 155}, {37, 164}, {38, 224}, {39, 225},
};

// Returns the first row that matches, so the codes need no order and may have gaps: status code 18
// has no row and gives 0, which the text functions turn into an empty string.
template <size_t N>
int Lookup(const CodeString (&table)[N], int code) {
  for (const CodeString& row : table)
    if (row.code == code) return row.id;
  return 0;
}

// Formats a string-table text that holds "%d" conversions and nothing else.
std::string FormatNumbers(const char* text, int a, int b) {
  std::string out;
  int next = 0;
  for (const char* p = text; *p != 0; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      // The first conversion takes a and every later one takes b: "%d of %d" with 2 and 5 gives "2
      // of 5".
      out += std::to_string(next++ == 0 ? a : b);
      // Steps onto the 'd'; the loop's own increment then passes it, so it is not copied.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

int StatusStringId(int code) { return Lookup(kStatusStrings, code); }

std::string StatusText(int code, int index, int count) {
  const int id = StatusStringId(code);
  return id == 0 ? std::string() : FormatNumbers(InterfacString(id), index, count);
}

int ResultStringId(int code) { return Lookup(kResultStrings, code); }

std::string ResultText(int code) {
  const int id = ResultStringId(code);
  return id == 0 ? std::string() : InterfacString(id);
}

// Independent of the text lookup: these codes still have strings, so a caller that wants silence
// must ask here and not rely on ResultText being empty.
bool ResultOnlyBeeps(int code) { return code == 0 || code == 16 || code == 23; }

ProgressView ComputeProgress(const TransferProgress& p) {
  // A file of size 0 has nothing left to do: it counts as whole, so the percentages never divide by
  // zero and a job of empty files still reaches 100.
  const float fraction = p.fileSize == 0 ? 1.0f : float(p.bytesDone) / float(p.fileSize);
  ProgressView v;
  v.filePercent = int(fraction * 100);
  if (p.jobBytes != 0) {
    // Byte totals take precedence over file counts, since they weigh large files properly: 150 of
    // 400 bytes gives 37.
    v.overallPercent = int(p.jobBytesDone * 100 / p.jobBytes);
  } else if (p.fileCount > 0) {
    // fileNumber counts from 1, so the files before it are complete: file 2 of 4, half sent, gives
    // (1 + 0.5) * 100 / 4 = 37.5, cut to 37.
    v.overallPercent = int((float(p.fileNumber - 1) + fraction) * 100 / float(p.fileCount));
  } else {
    v.overallPercent = v.filePercent;  // a record without a file count: the file is the job
  }
  // The percentage is the whole job's, while the byte counts beside it are the current file's.
  v.status = platform::FormatC("Percent done: %d\r\nCurrent file: %" PRId64 " bytes of %" PRId64
                               " total\r\nFilename:%s\r\nFile %d of %d",
                               v.overallPercent, p.bytesDone, p.fileSize, p.fileName.c_str(), p.fileNumber,
                               p.fileCount);
  return v;
}

int EndStatusStringId(int code, int64_t value) {
  switch (code) {
    case 5:
    case 6: return 228;
    case 7: return 229;
    // For code 8 the value is either the marker kProgressNoDataRoot or a number to show in the
    // text.
    case 8: return value == kProgressNoDataRoot ? 277 : 276;
    default: return 0;
  }
}

std::string OutcomeStatusText(const std::string& outcome) { return outcome + "\r\nReady..."; }

std::string EndStatusText(int code, int64_t value) {
  const int id = EndStatusStringId(code, value);
  if (id == 0) return std::string();
  // Only string 276 takes the number; the marker value leads to 277, so it is never printed as if
  // it were one.
  if (id == 276) return FormatNumbers(InterfacString(id), int(value), 0);
  return InterfacString(id);
}

}  // namespace window_rules
