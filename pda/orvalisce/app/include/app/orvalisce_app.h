// The handheld program's one application object: the main window with every control on it, its
// fonts, colours and pictures, the housekeeping timer, and the state that the rest of the program
// (log-on, storage, systems and tests, measurements, views, menus) keeps here.
//
// Every message of the main window goes through COrvalisCeApp::MainWindowProc (dispatch.cpp),
// numbered as the window messages (window_messages.h): the program's own messages posted with
// PostMessage (from any thread, in order, through the window's bridge), the messages of a second
// start, the timers, taps, control commands, notices, activation and the window's end. The
// dispatcher hands each subject its messages through one function, so each subject's code lives in
// a source file of its own:
//   app_object.cpp        construction, settings, InitInstance, destruction
//   create_controls.cpp   the child controls and the view tab sets
//   paint_housekeeping.cpp painting, status panel, the 500 ms housekeeping timer and its clock
//   taps.cpp              taps outside the controls
//   dispatch.cpp          MainWindowProc and the operations on the window itself
//   users_logon.cpp       users and log-on                 (LoadUsers)
//   storage_root.cpp      the storage card                 (OnStorageChanged, DetectStorageCard)
//   systems_tests.cpp     systems, modules and tests       (LoadSystems, HasTestDefinition)
//   measurement.cpp       measurements and engine messages (OnMeasurementMessage, StopMeasurement, ...)
//     running_measurement.cpp RunningMeasurement (running_measurement.h): the state of the measurement
//                         that runs, from its start to its end, with its executive
//   window_engine_host.cpp the engine's way to the window (posts, sends, boxes, the file chooser)
//   cal_prompt_dialog.cpp the Perform Calibration prompt
//   test_judging.cpp      test judging and the history files (JudgeTest, PaintTestResults, WriteTestResult,
//                         WriteCalCheckResult)
//   two_point_cal.cpp     the two-point resistance calibration (AcceptCalPoint, ProcessCalPoint)
//   window_states.cpp     states, menu and commands        (OnControlCommand, ShowMainMenu)
//   data_display.cpp      the data display and its views   (PaintDataDisplay, OnDisplayTap, OnViewTabSelected)
//     display_manager.cpp   CDataDisplay (data_display.h): the latest scan, the views, their settings
//     list_view.cpp, stats_view.cpp, device_status_panel.cpp, map_view.cpp, chart_view.cpp: the views
//     display_drawing.cpp   rectangles, channel colours and the drawing step the views share
// Dialogs build on HandheldDialog (handheld_dialog.h), file by file; every window draws its controls
// through the handheld style (handheld_style.h), which InitInstance puts in place.
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/housekeeping.h"
#include "app/main_menu.h"
#include "engine/cal_point.h"
#include "engine/engine_host.h"
#include "engine/kora_exec.h"
#include "app/running_measurement.h"
#include "app/storage_root.h"
#include "app/systems.h"
#include "app/test_judging.h"
#include "korafile/user.h"
#include "platform/time.h"
#include "ui/gui_bridge.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/device_housekeeping.h"
#endif

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QString;
class QTabBar;
class QWidget;
class CScanDataBuffer;
class CCeTestSpec;
class CDataDisplay;
class CWaferConfig;
class CCalDataRecord;
struct CStatsSnapshot;
class CCeChuck;
class CCeTestInfo;
struct _CalFileData;
struct BatteryState;
struct ControlLook;
class WindowEngineHost;
class MenuButton;
class OrvalisMainWindow;
namespace ui {
class GuiBridge;
class InstanceServer;
}  // namespace ui

// What the program knows of itself: the file it was started from.
struct AppInstance {
  std::filesystem::path executable;
};

class COrvalisCeApp;
// Set first thing at start-up; used by the string loader's callers and dialogs.
extern AppInstance* g_hInstance;
// The application object, null before its creation and after its deletion.
extern COrvalisCeApp* g_pApp;

// Colours of the main window.
inline const QColor kBackgroundBlue(81, 81, 255);  // window, status areas, static controls
inline const QColor kEditSilver(192, 192, 192);    // behind edit controls and scroll bars

// Control ids (the ids of the commands they send).
namespace ctl {
inline constexpr int kStatusBar = 2;
inline constexpr int kMenuButton = 3;
inline constexpr int kMainButton = 4;
inline constexpr int kUsersCombo = 5;
inline constexpr int kViewTabs = 6;
inline constexpr int kTracksCombo = 7;
inline constexpr int kModulesCombo = 8;
inline constexpr int kTestsCombo = 9;
inline constexpr int kStartTest = 10;
inline constexpr int kCancelTest = 11;
inline constexpr int kAcceptRotation = 12;
inline constexpr int kCancelRotation = 13;
inline constexpr int kDisplayStatusBar = 14;
inline constexpr int kLogTestData = 15;
inline constexpr int kLogSettlingData = 16;
inline constexpr int kClearChart = 1000;
}  // namespace ctl

// String ids of the window's class name and caption.
inline constexpr uint32_t kClassNameString = 62;  // "Orvalis CE Version 5"
inline constexpr uint32_t kCaptionString = 49;    // "Orvalis"

// Scan periods in ms by scan period index, and the string ids of their texts.
inline constexpr int kScanPeriodCount = 11;
inline constexpr uint32_t kScanPeriodsMs[kScanPeriodCount] = {125, 250, 500, 1000, 2500, 5000, 10000, 30000, 60000, 120000, 300000};
inline constexpr uint32_t kScanPeriodStrings[kScanPeriodCount] = {13, 14, 15, 16, 17, 18, 208, 209, 210, 211, 212};

// The highest values of the settings that controls show: the display precision (0..3 digits) and
// the statistics window type (0..5).
inline constexpr int kMaxDisplayPrecision = 3;
inline constexpr int kMaxStatWindowType = 5;

// A DWORD setting of the program's key, bounded where it is loaded to the range 0..highest of the
// control that shows it (a stored value above it becomes `highest`).
int LoadBoundedSetting(const char16_t* name, int fallback, int highest);

// Views of the data display, and the number of them.
inline constexpr int kViewCount = 5;  // map, list, chart, statistics, information

// The tab sets of the view tabs: 0 Map, List, Chart, Stats; 1 List, Chart; 2 Map, List. Each tab's
// data is its view.
struct ViewTab {
  uint32_t text;  // string id
  int view;
};
struct ViewTabSet {
  ViewTab tabs[4];
  int count;
};
inline constexpr ViewTabSet kViewTabSets[3] = {
    {{{31, 0}, {32, 1}, {33, 2}, {30, 3}}, 4},
    {{{32, 1}, {33, 2}}, 2},
    {{{31, 0}, {32, 1}}, 2},
};

// The date and time that the bottom bar shows: "%d/%02d/%02d" and a 12-hour "%2d:%02d:%02d" with
// " AM" or " PM" (midnight and noon are 12).
struct ClockTexts {
  std::u16string date, time;
};
ClockTexts FormatClock(const platform::SystemTime& t);

// The main window's states (uiState), as SetUiState sets them up.
inline constexpr int kUiLoggedOff = 0;    // the logo, the users and Log On
inline constexpr int kUiReady = 1;        // logged on: the choice of system and module, Measure or Test
inline constexpr int kUiStarting = 2;     // a measurement starting: Stop
inline constexpr int kUiMeasuring = 3;    // the data shown on its tabs
inline constexpr int kUiStopping = 4;     // a measurement ending, or its calibration being stored
inline constexpr int kUiTestSetUp = 5;    // a test's set-up, asking whether to start it
inline constexpr int kUiTestResults = 6;  // a test's results

class COrvalisCeApp {
 public:
  COrvalisCeApp();
  virtual ~COrvalisCeApp();
  COrvalisCeApp(const COrvalisCeApp&) = delete;
  COrvalisCeApp& operator=(const COrvalisCeApp&) = delete;

  // What registering the main window's class does for a second start: from now on a later start
  // of the program finds this instance by the class name and can hand it its messages. Stores the
  // instance. Returns a non-zero class atom, 0 when nothing can listen.
  uint16_t ListenForSecondStarts(AppInstance* instance);
  // Creates the main window and everything on it; 1 on success, 0 when there is no window.
  int InitInstance(AppInstance* instance);
  // The window procedure body: every message of the main window.
  int64_t MainWindowProc(uint32_t message, uint64_t wParam, int64_t lParam);

  // Queues a message for the main window (any thread, in order, never blocks); false when there is
  // no window or it has ended. Goes through the window's GUI-thread bridge, never the window itself.
  bool PostMessage(uint32_t message, uint64_t wParam, int64_t lParam);
  void SetStatusText(const char16_t* text);
  // Ends a popup menu that is being shown and releases the Menu button's pushed look.
  void CloseMenu();
  // Shows the main window and makes it the foreground window, retrying every 200 ms for up to 2 s.
  void BringToFront();
  void HideShellBars();
  // Destroys the main window: the window's end runs and the message loop is told to end.
  void DestroyMainWindow();
  // Repaints the whole main window (its painting runs again).
  void InvalidateMainWindow();

  // Painting of the main window, and the status panel of the states that show it.
  void OnPaint(QPainter& dc);
  void DrawStatusPanel(QPainter& dc);
  // One tick of the 500 ms housekeeping timer.
  void OnHousekeepingTimer();
  // The tab set of the view tabs: 0 Map, List, Chart, Stats; 1 List, Chart; 2 Map, List.
  void BuildViewTabs(int mode);

  // Timers of the main window (ids as in window_messages.h); a tick arrives as a timer message.
  void SetTimer(uint32_t id, uint32_t ms);
  void KillTimer(uint32_t id);

  // The device facts behind the housekeeping timer; replaced by tests before InitInstance.
  void SetHandheldSystem(std::unique_ptr<HandheldSystem> system);
  HandheldSystem& handheldSystem() { return *system_; }

  // The message loop's end: called with the quit code when the main window is destroyed. The
  // default ends the Qt event loop with that code.
  std::function<void(int)> postQuit;
  // The local time that the housekeeping timer shows and checks the memory split by; null: the
  // machine's clock. Tests set it.
  std::function<platform::SystemTime()> localClock;
  // Sees every message before it is handled (a tap for tests and diagnostics).
  std::function<void(uint32_t message, uint64_t wParam, int64_t lParam)> messageObserver;

  OrvalisMainWindow* mainWindow() const { return mainWnd; }
  bool mainWindowDestroyed() const { return windowDestroyed_; }
  ui::InstanceServer* secondStartListener() const { return secondStarts_.get(); }
  // The main window's bridge for other threads (null before InitInstance); keep the shared_ptr,
  // never the window.
  std::shared_ptr<ui::GuiBridge> bridge() const { return bridge_; }

  // ---- Fields -----------------------------------------------------------------------------------
  int autolog = 0;                 // start a datalog with each plain measurement
  std::u16string versionText;      // the program's file version
  QColor staticBrush = kBackgroundBlue;
  QColor editBrush = kEditSilver;
  QFont font8;                     // Tahoma 8 point
  QColor backgroundBrush = kBackgroundBlue;
  MemorySplitState memorySplit;    // storageLow blocks tests and calibrations
  int uiState = kUiLoggedOff;      // the main window's state
  uint32_t adapterCalDate = 0, ohmCalDate = 0, voltCalDate = 0;  // seconds since 1904
  QMenu* popupMenu = nullptr;      // the popup menu being shown
  std::u16string sensorSerialNumber, sensorPartNumber;
  int timedAction = 0;             // 0 stay ready, 1 log off, 2 power down, 3 both
  int timedLogData = 0;
  uint32_t timedDurationSeconds = 0;
  OrvalisMainWindow* mainWnd = nullptr;
  QFont font9;                     // Tahoma 9 point
  AppInstance* instance = nullptr;
  char16_t moduleFirmware[22] = {};
  char16_t moduleRevision[6] = {};
  char16_t modulePartNumber[12] = {};
  char16_t moduleSerialNumber[20] = {};
  char16_t moduleAdapterId[14] = {};
  int commentRecordMethod = 0;
  std::u16string comment;
  StorageCard storageCard;         // the root the data lives on, and its change told (storage_root.h)
  int lastMemoryCheckMinute = -1;  // -1 forces a check at the next tick
  std::u16string logsFolder;
  QFont font9Bold;                 // Tahoma 9 point bold
  QRect displayRect;               // the square data display area: 0, 0, D, D
  int selectionControlsShown = 0;
  int selectedTest = 0, selectedModule = 0, selectedTrack = 0, trackCount = 0;
  std::unique_ptr<CScanDataBuffer> scanHistory;  // one record per pixel column of the chart
  std::unique_ptr<CDataDisplay> dataDisplay;     // the live views; made with the controls
  int displayPrecision = 1;        // 0..3 digits
  int userListReplaced = 0;
  int loggedOnUser = 0;            // 0 = Guest
  int userCount = 0;
  std::unique_ptr<CUser[]> users;  // userCount users of the user list, in its order
  QImage logoBitmap;
  int loggedOn = 0;
  int clientWidth = 0;             // W
  int clientHeight = 0;            // H
  QRect savedWorkArea;
  int scanPeriodIndex = 4;         // 0..10
  CCalPoint calCheckPoint;         // of the last calibration check
  int viewTabIndex[kViewCount] = {-1, -1, -1, -1, -1};
  int moduleBatteryOk = 1;
  int rotationMode = 0;
  int backupBatteryOk = 1;
  int statWindowType = 0;          // 0..5
  int comPort = 1;
  int screenScale = 1;             // s
  int displaySide = 0;             // D = min(W, H - 20 s)
  int selectionTop = 0;            // Y0 = 240 s
#ifdef ORVALIS_OLDER_BUILD
  // 1 on a CE 3.x device (the device description's OS major version is 3), else 0; set at
  // construction. Several of the older build's functions act by it.
  int platformFlag = 0;
#endif

  // Child controls (ids in ctl::).
  QLabel* statusBar = nullptr;
  QPushButton* clearButton = nullptr;
  QLabel* displayStatusBar = nullptr;
  MenuButton* menuButton = nullptr;
  QPushButton* mainButton = nullptr;
  QPushButton* startTestButton = nullptr;
  QPushButton* cancelTestButton = nullptr;
  QCheckBox* logTestDataCheck = nullptr;
  QCheckBox* logSettlingDataCheck = nullptr;
  QComboBox* usersCombo = nullptr;
  QComboBox* testsCombo = nullptr;
  QLabel* testLabel = nullptr;
  QComboBox* tracksCombo = nullptr;
  QLabel* systemLabelText = nullptr;
  QLabel* makerValue = nullptr;
  QLabel* makerLabel = nullptr;
  QLabel* modelValue = nullptr;
  QLabel* modelLabel = nullptr;
  QPlainTextEdit* trackOtherData = nullptr;
  QLabel* trackOtherDataLabel = nullptr;
  QComboBox* modulesCombo = nullptr;
  QLabel* moduleLabelText = nullptr;
  QLabel* processValue = nullptr;
  QLabel* processLabel = nullptr;
  QLabel* offsetValue = nullptr;
  QLabel* offsetLabel = nullptr;
  QLabel* setpointValue = nullptr;
  QLabel* setpointLabel = nullptr;
  QPlainTextEdit* moduleOtherData = nullptr;
  QLabel* moduleOtherDataLabel = nullptr;
  QPlainTextEdit* testStartComment = nullptr;
  QPlainTextEdit* testSummary = nullptr;
  QPlainTextEdit* meanComment = nullptr;
  QPlainTextEdit* rangeComment = nullptr;
  QTabBar* viewTabs = nullptr;
  QPushButton* cancelRotationButton = nullptr;
  QPushButton* acceptRotationButton = nullptr;

  // Housekeeping display state.
  bool blinkPhase = false;
  uint32_t lastGaugeBitmap = 0;    // 0: none drawn

  // Cells of the bottom bar (in window coordinates).
  QRect GaugeCell() const;
  QRect BatteryCell() const;
  QRect ClockArea() const;
  QRect StatusPanelArea() const;
  bool BatteryWarningShown() const;

  // The look of the window's controls (scale, fonts, colours), for controls and dialogs alike.
  ControlLook Look() const;

  // ---- Subjects with source files of their own -----------------------------------------------------
  // Each subject's file (see the top of this header) defines its functions; until a subject's code
  // is there, they do what the program without that subject does.

  // users_logon.cpp
  virtual void LoadUsers();              // user list and users combo
  void LogOn();                          // the main button's Log On: the selected user, with a PIN
  void ChangePin();                      // menu "Change Pin ...": rewrites the user list
  // The PIN keypad over the main window, prompting by mode (0 PIN, 1 original, 2 new, 3 confirm):
  // the packed PIN, or -1 when cancelled.
  virtual int32_t RunPinDialog(int mode);
  // The dialogs that the menu opens (each in a file of its own): Set Up Timed Measurement, About,
  // Sensor Config Options and File Management. Every dialog answers as HandheldDialog says
  // (handheld_dialog.h): QDialog::Accepted for OK, QDialog::Rejected for Cancel.
  virtual void RunTimedSetupDialog();
  virtual void RunAboutDialog();
  virtual int RunSensorConfigOptionsDialog();
  virtual void RunFileManagementDialog();
  // comment_dialogs.cpp: the comment dialog in its settings mode (0 the settings, 1 the question
  // before a datalog is opened), and in its file mode on the datalog at a handheld path (File
  // Management's Comment). QDialog::Accepted when confirmed, else QDialog::Rejected.
  virtual int RunCommentDialog(int mode);
  virtual int RunDatalogCommentDialog(const std::u16string& path);

  // storage_root.cpp
  void OnStorageChanged(bool attached);  // a card came or went: choose the storage root again

  // systems_tests.cpp
  virtual void LoadSystems();            // system list, tests, track combo
  // A second start's "NEWSYSTEMS": the list loaded again, and the state shown again by it.
  void OnNewSystems();
  bool HasTestDefinition() const;        // a test definition is current
  // Reads every test definition of the card and lists each on the modules it may run on.
  void ScanTests();
  void AssignTestToAllModules(CCeTestInfo* info);
  void AssignTestToAllowedModules(CCeTestInfo* info, const CCeTestSpec& spec);
  void ChooseTrack(int index);           // ignored unless a track of the list
  void FillModules(int track);
  void SelectModule(int index);          // ignored unless a module of the selected track
  int ModuleHasTests() const;            // 1 when the selected module has a test
  // 1: reads the selected test again in full, fits it to the module and shows the set-up (0 when
  // it cannot be read); 0: hides the set-up controls. Returns 1 when shown or hidden.
  int ShowTestSetup(int flag);
  void DisposeTestDefinition();          // the test ended (BackFromTest)
  // The current test definition, the selected track's and module's names (null when none is
  // selected).
  virtual const CCeTestSpec* CurrentTestSpec() const;
  virtual const char16_t* SelectedTrackName() const;
  virtual const char16_t* SelectedModuleName() const;
  // The selection of this moment, as a test set-up or a measurement's start takes it.
  MeasuredOn CurrentSelection() const;
  CCeChuck* SelectedModule() const;      // null when none is selected
  const CCeTestInfo* SelectedTestInfo() const;  // the test at the test index, null when none
  std::u16string SystemListPath() const;        // root + "Orvalis\\systemlist.stm"
  std::u16string TestDefinitionsFolder() const; // root + "Orvalis\\Test Definitions\\"
  LoadedSystemList systems;              // the loaded list (trackCount mirrors its count)
  CurrentTest currentTest;               // its definition null when there is none
  std::u16string testSummaryText;        // the set-up summary as shown, "\r\n" line ends

  // storage_root.cpp
  // A data path on the storage card: root + `relative` ("Orvalis\\Logs\\"); empty, and so no
  // path at all, while no card is chosen (an empty root would otherwise name the working folder).
  std::u16string StoragePath(const char16_t* relative) const;
  // The program's one "no card" box (string 313): what needs the card cannot be done without it.
  void ShowNoCardMessage();

#ifdef ORVALIS_OLDER_BUILD
  // ---- The older build's window differences (src/older/) ---------------------------------------
  // storage_rule.cpp: the storage root chosen again ("\Storage Card\" or the device's own store
  // "\"), with users and systems loaded again when it changed (the folder of a history file by
  // platform is this build's HistoryFolder, there too).
  void RecheckStorageRoot();
  // battery_rule.cpp: the main battery from the power status (housekeeping timer); the module's
  // battery from its A/D readings at each scan, with the first two readings for the information view.
  void UpdateMainBattery();
  void CheckModuleBattery(int& first, int& second);
  BatteryState CurrentBatteryState() const;
  int mainBatteryOk = 1;
  // exit_flag.cpp: OK on the About box's picture; Exit is offered while exitFlag is set.
  void OnAboutPictureOk();
  int exitFlag = 0;
  int aboutPictureOks = 0;               // over the program's life, never reset
  // applets.cpp: the menu's device programs (contrast, backlight, link options, link to PC).
  void RunApplet(int command);
#endif

  // measurement.cpp
  // The program's messages that are the measurement's (the engine's, the timed start): true when
  // `message` was one, with its result.
  bool OnMeasurementMessage(uint32_t message, uint64_t wParam, int64_t lParam, int64_t& result);
  // A message of the executive that `source` stands for (posted, or sent with `reply`): handled
  // only while that executive is still the current one, else dropped (a sent one answered 0).
  void DeliverEngineMessage(uint64_t source, uint32_t message, uint64_t wParam, int64_t lParam,
                            const std::shared_ptr<engine::HostReply>& reply);
  void StartMeasurement(int rawMode);    // plain: 0 sensors, 1 ohms, 2 millivolts
  void StartTestMeasurement();           // Start Test in the test set-up
  void StartTimedMeasurement();          // WM_ORVALIS_START_TIMED, with the timed set-up's choices
  void RequestStop();                    // main button or menu Stop Measurement while measuring
  void StartLogging();                   // menu Start Logging
  void StopLogging();                    // menu Stop Logging
  std::u16string OperatorName() const;   // the logged-on user's name, "Guest" for user 0
  void SaveModuleIdentity();
  void LoadModuleIdentity();             // module identity and calibration dates from the registry
  void SaveCommentSettings();
  void LoadCommentSettings();            // comment text and record method from the registry
  // The box of `firstString` followed by string 260: storage is low (tests and calibrations refused).
  void ShowStorageLowMessage(uint32_t firstString);
  // The Perform Calibration prompt, as the executive's answer to its question (engine_messages.h):
  // kAskCalibrateFull, kAskCalibrateCheck or kAskCalibrateCancel.
  virtual int RunCalPrompt(int calibrationExists);
  // A named sound of the program, played asynchronously ("ELEVATORPING", "ROYALFAN", "WHOOSH", "UFO").
  virtual void PlayAppSound(const char16_t* name);
  // Powering the device off: never suspends this machine; returns as the device would when it is
  // switched on again.
  virtual void PowerOffDevice();
  // How an executive is made; null: the engine's constructors. Tests stage executives here.
  struct ExecStart {
    using Kind = RunningMeasurement::Kind;
    Kind kind = Kind::Plain;
    engine::InstanceHandle instance = nullptr;
    std::u16string root;
    engine::FullScreenFn fullScreen;
    int autolog = 0;            // plain: the autolog flag; timed: the log-data flag; test: log test data
    int32_t statsWindowType = 0;
    uint32_t durationSeconds = 0;  // timed
    int logSettlingData = 0;    // test
    const CCeTestSpec* test = nullptr;
    int32_t comPort = 0;
    engine::EngineHost* host = nullptr;
    uint32_t scanPeriodMs = 0;
    CScanDataBuffer* ring = nullptr;
    int32_t rawMode = 0;
    MeasuredOn on;              // what it runs on: its datalog's prefix, and its comment at a stop
    std::u16string prefix;
  };
  std::function<std::unique_ptr<CKoraExec>(const ExecStart&)> makeExecutive;
  // The measurement that runs, made by its start and gone at its end (null when none); its
  // executive; whether there is one.
  RunningMeasurement* measurement() const { return measurement_.get(); }
  CKoraExec* Executive() const { return measurement_ ? &measurement_->exec() : nullptr; }
  bool Measuring() const { return measurement_ != nullptr; }
  // The running measurement's executive while it takes commands; null while none runs and while the
  // calibration store of a pair writes the module's record through it: nothing the user asks for
  // (a menu command, a key, a control, a question answered late) reaches the module meanwhile.
  CKoraExec* ExecutiveTakingCommands() const;
  void StopMeasurement();                // stop and delete the current measurement
  // Called before the program ends on request (another start with "TERMINATEOV3", a close): closes
  // the datalog of a running measurement so that it is whole on the card.
  void CloseOpenDatalog();
  bool HasOpenDatalog() const;
  uint32_t LoggedRowCount() const;
  uint32_t MeasurementScanPeriodMs() const;  // the running measurement's period, 0 without one

  // window_states.cpp
  void ShowMainMenu();                   // the Menu button's popup menu
  int64_t OnControlCommand(uint64_t wParam, int64_t lParam);
  virtual void SetUiState(int state);    // kUiLoggedOff ... kUiTestResults
  // At the first scan: the view tabs of the measurement's kind, the current view's tab selected.
  virtual void BuildMeasurementViewTabs();
  // Shows or hides every selection control (track, module, test and their values) and remembers it.
  void ShowSelectionControls(int flag);
  // The test results' controls: Save Results and Delete Results with both comment edits (1 shows
  // them emptied, 0 hides them).
  void ShowResultControls(int flag);
  void PlaceStatusBar(bool fullWidth);   // beside the buttons, or across the whole width
  void EndRotationMode();                // rotation buttons hidden, rotation mode off
  void StopShowingData();                // the display clears its area and shows no data
  // The menu's commands (ids in main_menu.h), and the facts the menu is built from.
  void OnMenuCommand(int command);
  MenuFacts CurrentMenuFacts() const;
  // Null: the popup menu is shown and tracked. Tests choose the command from the model instead.
  std::function<int(const std::vector<MenuEntry>&)> menuChooser;
  // The statistics window type (0..5) for the measurement, the registry and the display.
  void SetAveragingMethod(int type);
  void ResetAverage();
  // The display gets the latest scan (the last one when no new one waits) with fresh statistics.
  void RefreshDisplayedStatistics();
  void StartTestFromReady();             // the set-up, unless storage is low
  void BackFromTest();                   // the test ended: no definition, state 1 (logged on) or 0, "Ready"
  void SetTimeAndDate();                 // the device's clock settings program
  // Dialogs of other subjects that the commands run; each does nothing until its subject is here.
  // The datalog viewer, started with the display's background (1 black); returns the viewer's choice.
  virtual uint32_t RunDatalogViewer(uint32_t blackBackground);

  // data_display.cpp
  void PaintDataDisplay(QPainter& dc);   // after the window's own painting
  bool OnDisplayTap(int x, int y);       // true when the display took the tap
  // A channel's one-item popup at the tap: "Disable " or "Enable " and the sensor's name; chosen
  // while the measurement still exists, the channel's acquisition is switched.
  void ShowChannelMenu(int channel, int x, int y);
  // Null: the channel's popup is shown and tracked. Tests answer whether its item is chosen.
  std::function<bool(const QString& item)> channelMenuChooser;
  // The Y-limit pop-up at a tap on the chart's maximum (zone 0) or minimum (zone 1) label; the
  // limits are set when it is confirmed.
  void EditChartLimit(int zone, int x, int y);
  void OnViewTabSelected(int view);      // the user chose the tab of a view
  // A command of a control that belongs to the display (the chart's Clear button): true when taken.
  bool OnDisplayCommand(uint32_t id);
  // The measurement has ended (or is being deleted): the display shows no data any more.
  void EndDisplayedMeasurement();
  // What the measurement hands the data display (each does nothing while there is no display).
  virtual bool HasDataDisplay() const;
  virtual void DisplaySetTapEnabled(int enabled);
  virtual void DisplaySetWaferConfig(CWaferConfig* config);
  virtual void DisplayClearArea();
  virtual void DisplaySetStatusInfo(const std::u16string& serial, const std::u16string& revision,
                                    const std::u16string& firmware, const std::u16string& partNumber, int battery,
                                    int linePower);
  virtual void DisplaySetScanData(int32_t channels, const float* values, const CStatsSnapshot& stats,
                                  uint32_t elapsedMs);
  virtual void DisplaySetMeasuring(int measuring);

  // users_logon.cpp: log-off; the name of user n (1 = the list's first). file_lists.cpp: the
  // Select-a-file dialog behind the engine's configuration selector (0 and the chosen path, or -1).
  // cal_check_results_dialog.cpp: Cal Check Results over calCheckPoint.
  virtual void LogOff();
  virtual std::u16string UserName(int user) const;
  virtual int64_t RunSelectFileDialog(const engine::FileSelectorRequest& request, std::u16string& path);
  virtual void RunCalCheckResultsDialog();

  // test_judging.cpp: judging a finished test (shows the results), the calibration-check history.
  virtual void JudgeTest();
  virtual void ShowTestResults();        // the results screen's texts by the verdicts (state 6)
  // Both histories: 0, kNoCard (storage_root.h) when there was no card to write on, or the
  // error of a record that could not be written (shown by the caller).
  virtual uint32_t WriteCalCheckResult();
  void PaintTestResults(QPainter& dc);   // the results screen in the display area (state 6)
  // "Save Results": the line of the current test in Test Results.hst, naming what it ran on.
  virtual uint32_t WriteTestResult();
  // The folder of a history file ("Orvalis\\Test Results\\", "Orvalis\\Cal Checks\\"), empty when no
  // card holds it: on the storage root; the older build's own rule in src/older.
  std::u16string HistoryFolder(const char16_t* relative) const;
  // Says that a history record could not be written: for want of a card, or with the error's text.
  void ShowHistoryError(uint32_t error);
  // The verdict of the last judged test, whole, as the results screen and Save Results read it.
  TestVerdict testVerdict;
  // two_point_cal.cpp: whether a calibration point is acceptable; pairing or storing it.
  virtual int AcceptCalPoint(CCalPoint& point);
  virtual void ProcessCalPoint(CCalPoint& point);
  // The calibration of a pair stored for the current executive's module (0 or an error code), and
  // the module-memory store of it (generation 3 on).
  uint32_t WriteTwoPointCalibration(const CCalPoint& first, const CCalPoint& second);
  uint32_t WriteModuleCalibration(const _CalFileData& data, CCalDataRecord* record);
  // The point waiting for its partner (null when none); kept until a pair has been processed.
  std::unique_ptr<CCalPoint> firstCalPoint;
  // Whether the store of a pair runs on its own thread (the window shows itself busy meanwhile and
  // the calibration run ends when the store has).
  bool CalibrationStoreRunning() const { return measurement_ && measurement_->Store() != nullptr; }
  // The module's calibration record is damaged: whether the user has a new one written from this
  // calibration (the rest of it uncorrected). A box ended from outside is a No.
  bool AskToReplaceDamagedCalRecord();

  // A tap on the main window (outside its controls).
  void OnTap(int x, int y);

#ifdef ORVALIS_OLDER_BUILD
  // older/device_housekeeping.cpp: the older build's housekeeping of the device
  // (app/older/device_housekeeping.h).
  void PrepareDeviceAtStart();           // InitInstance, before the window: clock alarms, CE 3.x settings
  void OnDeviceWatchTimer();             // timer 10: power-off watch, process clean-up, storage root
  void WatchExternalPower();             // one look of the power-off watch
  void ShowPowerOffNotice();             // dialog 124, on top and not modal
  void SettleDesktop();                  // CE 4.x, brought to the front: active desktop off, logo wallpaper
  PowerOffWatch powerOffWatch;
#endif

 private:
  friend class OrvalisMainWindow;
  void CreateControls();
  void OnTapBottomBar(int x, int y);
  void TryBringToFront(int attempt);

  // Measurement control (measurement.cpp): the running measurement, and the last number given to
  // an executive's messages (which tells them from those of executives already deleted).
  void BackToReady();
  void OnNewScan();
  bool StartExecutive(const ExecStart& start);
  std::unique_ptr<RunningMeasurement> measurement_;
  uint64_t lastMeasurementSource_ = 0;

  // The calibration store of a pair (CalibrationStore, running_measurement.h), held by the
  // measurement whose executive it works through; StopMeasurement waits for it before that goes.
  uint32_t calStoreSerial_ = 0;
  bool StartCalibrationStore(const CCalPoint& first, const CCalPoint& second);
  // Waits for the store under way through `m`'s executive, if any, and says its outcome.
  void EndCalibrationStore(RunningMeasurement& m);
  void CalibrationStored(uint32_t result, uint32_t calTime);
  bool OnCalibrationStored(uint64_t serial);  // whether it ended the running store

  std::unique_ptr<HandheldSystem> system_;
  std::unique_ptr<ui::InstanceServer> secondStarts_;
  // Made by InitInstance before any other thread exists and kept until the destructor, so that
  // other threads may read the pointer; closed when the window ends.
  std::shared_ptr<ui::GuiBridge> bridge_;
  bool windowDestroyed_ = false;
  // A bring-to-front is looking again until the main window has had the input.
  bool bringingToFront_ = false;
  uint16_t classAtom_ = 0;
};

// The main window's procedure: hands every message to the application object while there is one
// (a message that arrives before its creation or after its deletion is dropped).
int64_t OrvalisWndProc(OrvalisMainWindow* window, uint32_t message, uint64_t wParam, int64_t lParam);

// Chooses the storage root among the cards under the device root, makes its data folders and gives
// it to the window's StorageCard, which tells those listening; 1 with a root, else 0.
int DetectStorageCard(COrvalisCeApp& app, StorageCard::Reason reason = StorageCard::Reason::LookAgain);

// The COM port of the Bluetooth "Generic Serial" service in the device's registry, 0 when none.
int FindBluetoothSerialPort();
