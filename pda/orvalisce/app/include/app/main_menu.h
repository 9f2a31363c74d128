// The main menu as a model: which items the Menu button's popup holds, in order, with their texts,
// commands, check marks and submenus, from the window's facts at the moment of the tap. The window
// shows the model as a popup menu; tests read the model itself.
#pragma once
#include <cstdint>
#include <vector>

class QMenu;
class QWidget;

// Commands of the main menu.
namespace menucmd {
inline constexpr int kShowLabels = 1;
inline constexpr int kExit = 2;
inline constexpr int kRotate = 3;
inline constexpr int kStripMode = 11;
inline constexpr int kScopeMode = 12;
inline constexpr int kWhiteBackground = 14;
inline constexpr int kBlackBackground = 15;
inline constexpr int kShowData = 100;
inline constexpr int kStartLogging = 102;
inline constexpr int kStopLogging = 103;
inline constexpr int kCalibrateScreen = 105;
inline constexpr int kAbout = 108;
inline constexpr int kLogOff = 109;
inline constexpr int kSetTimeDate = 121;
inline constexpr int kChangePin = 123;
inline constexpr int kSetComment = 126;
inline constexpr int kSensors = 200;
inline constexpr int kMilliVolts = 201;
inline constexpr int kOhms = 202;
inline constexpr int kTimed = 203;
inline constexpr int kStopMeasurement = 204;
inline constexpr int kStartTest = 205;
inline constexpr int kViewData = 300;
inline constexpr int kManageFiles = 301;
inline constexpr int kAutologData = 302;
inline constexpr int kFirstScanPeriod = 400;   // ... 410
inline constexpr int kFirstAveraging = 500;    // 2 secs ... 505 Cumulative
inline constexpr int kResetAverage = 550;
inline constexpr int kSensorConfigOptions = 551;
inline constexpr int kSleepNever = 2001;
inline constexpr int kSleep1Min = 2003;
inline constexpr int kSleep2Min = 2004;
inline constexpr int kSleep5Min = 2005;
inline constexpr int kFirstPrecision = 3001;   // 0 digits ... 3004
#ifdef ORVALIS_OLDER_BUILD
// The older build's device settings and link programs.
inline constexpr int kSetContrast = 104;
inline constexpr int kLinkToPc = 106;
inline constexpr int kLinkOptions = 127;
inline constexpr int kBacklight = 2100;
#endif
}  // namespace menucmd

// One line of a menu: a command (text and id), a submenu (text and items) or a separator (text 0).
struct MenuEntry {
  uint32_t text = 0;  // string id
  int id = 0;         // the command; 0 for a submenu or a separator
  bool checked = false;
  std::vector<MenuEntry> items;  // a submenu's lines
  bool isSeparator() const { return text == 0; }
  bool isSubmenu() const { return text != 0 && id == 0; }
};

// What the menu depends on.
struct MenuFacts {
  int uiState = 0;
  bool measuring = false;       // a measurement exists
  bool moduleHasTests = false;
  int statWindowType = 0;
  int scanPeriodIndex = 4;
  bool autolog = false;
  bool datalogOpen = false;
  int view = 0;                 // of the data display: 0 map, 1 list, 2 chart, 3 statistics, 4 information
  bool mapShowsLabels = false;
  bool rotationMode = false;
  int rawMode = 0;
  bool stripMode = false;
  bool blackBackground = true;
  int precision = 1;
  uint32_t sleepSeconds = 0;
  bool loggedOn = false;
  bool guest = false;           // the logged-on user is Guest
#ifdef ORVALIS_OLDER_BUILD
  int platformFlag = 0;         // 1 on CE 3.x: no backlight or link commands
  bool exitFlag = false;        // Exit is offered
#endif
};

std::vector<MenuEntry> BuildMainMenu(const MenuFacts& facts);

// The averaging command that carries the check mark for a statistics window type.
int AveragingCommandFor(int statWindowType);
// The statistics window type of an averaging command (500..505 give 4, 3, 2, 1, 0, 5).
int WindowTypeForAveraging(int command);

// A popup menu of the model (texts from the string table; each action's data is its command).
QMenu* BuildPopupMenu(const std::vector<MenuEntry>& model, QWidget* parent);
