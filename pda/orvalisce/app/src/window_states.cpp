// The main window's states, its menu and the commands of its controls and menu. Each state decides
// which controls show, what the main button says and where the status bar lies; the dispatcher hands
// every control command to OnControlCommand and the Menu button calls ShowMainMenu.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QMenu>
#include <QThread>
#include <array>
#include <filesystem>
#include <initializer_list>

#include "app/data_display.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "engine/helpers.h"
#include "engine/stats_engine.h"
#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/program_start.h"
#include "ui/dialog_service.h"

namespace {

// Ids of texts in the string tables. Each needs an entry there: the test program fails on an id
// that no table has.
inline constexpr uint32_t kSetUpForTestString = 2;
inline constexpr uint32_t kDeleteResultsString = 6;
inline constexpr uint32_t kStopString = 25;
inline constexpr uint32_t kReadyString = 26;
inline constexpr uint32_t kLogOnString = 51;
inline constexpr uint32_t kMeasureString = 52;
inline constexpr uint32_t kTestString = 109;
inline constexpr uint32_t kSaveResultsString = 114;
inline constexpr uint32_t kResultsOfTestString = 115;
inline constexpr uint32_t kStoppingString = 129;
inline constexpr uint32_t kWritingCalibrationString = 320;
inline constexpr uint32_t kProductCaptionString = 1;
inline constexpr uint32_t kCalibrateScreenString = 213;
inline constexpr uint32_t kStorageLowForTestString = 257;

// Null entries are skipped, so a list may name controls that do not exist at the moment.
void SetShown(std::initializer_list<QWidget*> widgets, bool shown) {
  for (QWidget* w : widgets)
    if (w != nullptr) w->setVisible(shown);
}

}  // namespace

void COrvalisCeApp::StopShowingData() {
  // The display clears its area and shows no data until the next measurement's first scan.
  DisplayClearArea();
  DisplaySetMeasuring(0);
}

// The flag is kept as well as applied, so that other code can ask whether the selection is on the
// screen without looking at the widgets.
void COrvalisCeApp::ShowSelectionControls(int flag) {
  selectionControlsShown = flag;
  SetShown({tracksCombo, modulesCombo, testsCombo, systemLabelText, moduleLabelText, testLabel, makerValue, makerLabel,
            modelValue, modelLabel, trackOtherData, trackOtherDataLabel, moduleOtherData, moduleOtherDataLabel,
            processValue, processLabel, offsetValue, offsetLabel, setpointValue, setpointLabel},
           flag != 0);
}

void COrvalisCeApp::PlaceStatusBar(bool fullWidth) {
  if (statusBar == nullptr) return;
  const int s = screenScale;
  // The narrow bar leaves 40 units free on the left, where the Menu button is, and 75 on the
  // right. At scale 2 in a client area of 480 by 640 it starts at x 80, y 600 and is 480 - 230 =
  // 250 wide and 40 high, which leaves 150 pixels on its right.
  statusBar->setGeometry(fullWidth ? QRect(0, clientHeight - 20 * s, clientWidth, 20 * s)
                                   : QRect(40 * s, clientHeight - 20 * s, clientWidth - 115 * s, 20 * s));
  statusBar->show();
}

void COrvalisCeApp::ShowResultControls(int flag) {
  // Start and Cancel also answer during the test set-up, so they get their Save and Delete texts
  // each time the results appear. Both comments start empty for the new results; hiding leaves
  // their text alone.
  if (flag) {
    startTestButton->setText(Str(kSaveResultsString));
    cancelTestButton->setText(Str(kDeleteResultsString));
    meanComment->clear();
    rangeComment->clear();
  }
  SetShown({startTestButton, cancelTestButton, meanComment, rangeComment}, flag != 0);
}

void COrvalisCeApp::EndRotationMode() {
  // The view tabs hidden by kRotate are not brought back here: the accept and cancel commands show
  // them themselves, while SetUiState leaves that to the state it enters.
  SetShown({acceptRotationButton, cancelRotationButton}, false);
  rotationMode = 0;
}

// Applies the widget changes of a state and records it in uiState only at the end, so the cases
// still see the state being left. Rotation mode is ended first, even when the call then returns
// early because the results stay or the state is unknown.
void COrvalisCeApp::SetUiState(int state) {
  if (rotationMode) EndRotationMode();
  switch (state) {
    case kUiLoggedOff:
      ShowResultControls(0);
      ShowTestSetup(0);
      mainButton->setText(Str(kLogOnString));
      mainButton->show();
      menuButton->show();
      PlaceStatusBar(false);
      usersCombo->show();
      ShowSelectionControls(0);
      break;
    case kUiReady:
      viewTabs->hide();
      StopShowingData();
      // The results go before the test set-up, and the main button's text is chosen from the
      // selected module: a module with tests offers Test, another one Measure.
      ShowResultControls(0);
      ShowTestSetup(0);
      mainButton->setText(Str(ModuleHasTests() ? kTestString : kMeasureString));
      PlaceStatusBar(false);
      mainButton->show();
      menuButton->show();
      usersCombo->hide();
      ShowSelectionControls(1);
      break;
    case kUiStarting:
      ShowTestSetup(0);
      PlaceStatusBar(false);
      mainButton->setText(Str(kStopString));
      mainButton->show();
      menuButton->show();
      ShowSelectionControls(0);
      break;
    case kUiMeasuring:
      // No text is set here: the main button keeps the Stop it was given in kUiStarting.
      PlaceStatusBar(false);
      mainButton->show();
      menuButton->show();
      viewTabs->show();
      break;
    case kUiStopping:
      // Asked while the results show (a stop that crossed the test's end): the results stay.
      if (uiState == kUiTestResults) return;
      // Nothing of a menu opened before may be chosen once the measurement is ending or its
      // calibration is being stored.
      CloseMenu();
      viewTabs->hide();
      mainButton->hide();
      menuButton->hide();
      PlaceStatusBar(true);
      // Also the screen of a calibration store under way, which ends the measurement when it is
      // through: nothing to tap meanwhile.
      SetStatusText(AppString(CalibrationStoreRunning() ? kWritingCalibrationString : kStoppingString).c_str());
      StopShowingData();
      break;
    case kUiTestSetUp:
      CloseMenu();
      viewTabs->hide();
      StopShowingData();
      mainButton->hide();
      menuButton->hide();
      PlaceStatusBar(true);
      ShowSelectionControls(0);
      // Must come before ShowTestSetup(1): it hides the Start and Cancel buttons, which this state
      // uses too.
      ShowResultControls(0);
      if (ShowTestSetup(1)) {
        SetStatusText(AppString(kSetUpForTestString).c_str());
      } else {
        // Without a set-up to show, the nested call enters kUiReady completely, uiState and
        // repaint included. The return keeps this outer call from then recording kUiTestSetUp over
        // it.
        SetUiState(kUiReady);
        return;
      }
      break;
    case kUiTestResults:
      CloseMenu();
      StopShowingData();
      viewTabs->hide();
      mainButton->hide();
      menuButton->hide();
      PlaceStatusBar(true);
      ShowSelectionControls(0);
      ShowTestSetup(0);
      ShowResultControls(1);
      SetStatusText(AppString(kResultsOfTestString).c_str());
      break;
    default:
      return;
  }
  // Recorded before the repaint is asked for, so that painting finds the new state.
  uiState = state;
#ifdef ORVALIS_OLDER_BUILD
  if (state == kUiLoggedOff) exitFlag = 0;
#endif
  InvalidateMainWindow();
}

// ---- The data display's side of the commands -------------------------------------------------------

MenuFacts COrvalisCeApp::CurrentMenuFacts() const {
  // A snapshot of what the menu depends on, so that BuildMainMenu works from plain values. Without
  // a measurement the raw mode counts as sensors, and without a data display the four view facts
  // keep the defaults of MenuFacts.
  MenuFacts f;
  f.uiState = uiState;
  f.measuring = Measuring();
  f.moduleHasTests = ModuleHasTests() != 0;
  f.statWindowType = statWindowType;
  f.scanPeriodIndex = scanPeriodIndex;
  f.autolog = autolog != 0;
  f.datalogOpen = HasOpenDatalog();
  f.rotationMode = rotationMode != 0;
  f.rawMode = measurement_ ? measurement_->rawMode() : engine::kRawModeSensors;
  f.precision = displayPrecision;
  f.sleepSeconds = GetSleepSetting();
  f.loggedOn = loggedOn != 0;
  f.guest = loggedOnUser == 0;
#ifdef ORVALIS_OLDER_BUILD
  f.platformFlag = platformFlag;
  f.exitFlag = exitFlag != 0;
#endif
  if (dataDisplay) {
    f.view = int(dataDisplay->GetViewMode());
    f.mapShowsLabels = dataDisplay->GetMapMode() == 1;
    f.stripMode = dataDisplay->GetStripMode() != 0;
    f.blackBackground = dataDisplay->GetBlackBackground() != 0;
  }
  return f;
}

void COrvalisCeApp::ShowMainMenu() {
  // The model is built anew for each opening, so entries and check marks match the present state.
  // A chooser, when set, picks from the same model in place of the pop-up, and both ways end in
  // OnMenuCommand; 0 means that nothing was chosen.
  const std::vector<MenuEntry> model = BuildMainMenu(CurrentMenuFacts());
  int command = 0;
  if (menuChooser) {
    command = menuChooser(model);
  } else if (mainWnd != nullptr) {
    QMenu* menu = BuildPopupMenu(model, mainWnd);
    // The pointer is kept only while exec runs. Its event loop goes on handling events, so the
    // state can change under an open menu, and popupMenu is how the menu can be found then.
    popupMenu = menu;
    // Bottom-aligned above the Menu button's top-left corner.
    const QPoint anchor = mainWnd->mapToGlobal(QPoint(0, clientHeight - 20 * screenScale));
    // The pop-up's top is the anchor less the menu's own height: with the client area at the
    // screen's origin, 320 high at scale 1, the anchor lies at y 300 and a menu 180 high starts at
    // 120. A menu closed without a choice gives null and command stays 0.
    QAction* chosen = menu->exec(QPoint(anchor.x(), anchor.y() - menu->sizeHint().height()));
    if (chosen != nullptr) command = chosen->data().toInt();
    popupMenu = nullptr;
    menu->deleteLater();
  }
  if (command != 0) OnMenuCommand(command);
}

void COrvalisCeApp::SetAveragingMethod(int type) {
  // The choice is kept and stored even when no executive takes commands; only a running one is
  // switched at once, and then the shown figures are fetched again.
  statWindowType = type;
  if (CKoraExec* exec = ExecutiveTakingCommands()) exec->SetStatsWindow(type);
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"statMethod", uint32_t(type));
  RefreshDisplayedStatistics();
}

void COrvalisCeApp::ResetAverage() {
  CKoraExec* exec = ExecutiveTakingCommands();
  // With no executive taking commands there are no statistics to reset, and the display is left as
  // it is.
  if (exec == nullptr) return;
  exec->ResetStatistics();
  RefreshDisplayedStatistics();
}

void COrvalisCeApp::RefreshDisplayedStatistics() {
  RunningMeasurement* m = measurement_.get();
  if (m == nullptr || !HasDataDisplay()) return;
  // Without a new scan the display keeps the last one's values, with the new statistics.
  m->ReadScanAgain();
  CStatsSnapshot stats;
  m->exec().GetStatistics(stats);
  DisplaySetScanData(m->ChannelCount(), m->ScanValues(), stats, 0);
}

void COrvalisCeApp::StartTestFromReady() {
  // Both the main button and the menu's test command come through here, so low storage is refused
  // in one place, before the screen changes.
  if (memorySplit.storageLow) {
    ShowStorageLowMessage(kStorageLowForTestString);
  } else {
    SetUiState(kUiTestSetUp);
  }
}

void COrvalisCeApp::BackFromTest() {
  // Saved or deleted, the results end the test: no definition stays current behind the selection
  // screen, whose status panel shows the scan period the next measurement takes.
  DisposeTestDefinition();
  SetUiState(loggedOn ? kUiReady : kUiLoggedOff);
  SetStatusText(AppString(kReadyString).c_str());
}

#ifndef ORVALIS_OLDER_BUILD
void COrvalisCeApp::SetTimeAndDate() {
  // The device's clock settings program, when the device has one: its file under the device root,
  // run as the device description maps it (or the file itself).
  const auto file = platform::MapDevicePath(u"\\Windows\\clock.exe");
  // The error code overload keeps a missing or unreadable file from throwing; the program is then
  // simply not started.
  std::error_code ec;
  if (file && std::filesystem::is_regular_file(*file, ec)) {
    const auto mapped = platform::ReadDeviceDescription(platform::DeviceRoot()).ProgramFor("\\Windows\\clock.exe");
    platform::StartProgram({.program = mapped ? *mapped : file->string()});
  }
  // Blocks the calling thread, so no window event is handled during these 200 ms, whether a
  // program was started or not.
  QThread::msleep(200);
}
#endif

void COrvalisCeApp::OnMenuCommand(int command) {
  using namespace menucmd;
  // The id ranges are dealt with before the switch, which has no cases for them. The offset within
  // the range is the index: kFirstScanPeriod + 2 selects index 2. The settings store that index,
  // while the display is given the milliseconds it stands for in kScanPeriodsMs, so reordering
  // that table would change the meaning of stored settings.
  if (command >= kFirstScanPeriod && command < kFirstScanPeriod + kScanPeriodCount) {
    scanPeriodIndex = command - kFirstScanPeriod;
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"scanRate", uint32_t(scanPeriodIndex));
    if (dataDisplay) dataDisplay->SetScanPeriod(kScanPeriodsMs[scanPeriodIndex]);
    InvalidateMainWindow();  // the status panel shows the period
    return;
  }
  // A negative type means that the command is no averaging choice, and the search goes on below.
  if (const int type = WindowTypeForAveraging(command); type >= 0) {
    SetAveragingMethod(type);
    return;
  }
  // Four ids in a row give the precisions 0 to 3.
  if (command >= kFirstPrecision && command < kFirstPrecision + 4) {
    displayPrecision = command - kFirstPrecision;
    if (dataDisplay) dataDisplay->SetPrecision(displayPrecision);
    return;
  }
  switch (command) {
    case kShowLabels:
    case kShowData:
      if (dataDisplay) dataDisplay->SetMapMode(command == kShowLabels ? 1 : 0);
      return;
    case kStripMode:
    case kScopeMode:
      if (dataDisplay) {
        dataDisplay->SetStripMode(command == kStripMode ? 1 : 0);
        dataDisplay->Paint(nullptr);
      }
      return;
    case kWhiteBackground:
    case kBlackBackground:
      if (dataDisplay) {
        dataDisplay->SetBlackBackground(command == kBlackBackground ? 1 : 0);
        dataDisplay->Paint(nullptr);
      }
      return;
    case kExit:
      // Logging off comes first, while the main window and its controls still exist: the
      // logged-off state works on them.
      LogOff();
      DestroyMainWindow();
      return;
    case kRotate:
      // Saved before the user can turn anything, so that kCancelRotation can restore it. The tabs
      // stay hidden until the rotation is accepted or cancelled.
      if (dataDisplay) dataDisplay->SaveRotation();
      rotationMode = 1;
      viewTabs->hide();
      cancelRotationButton->show();
      acceptRotationButton->show();
      return;
    case kStartLogging:
      StartLogging();
      return;
    case kStopLogging:
      StopLogging();
      return;
    case kCalibrateScreen:
      // This platform has no touch-screen calibration: the question is asked, Yes does nothing more.
      ui::ShowMessageBox(mainWnd, Str(kCalibrateScreenString), Str(kProductCaptionString),
                         ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion);
      return;
    case kAbout:
      PlayAppSound(u"UFO");
      // The Menu button and the status bar are out of the way while the dialog runs and come back
      // when it returns.
      menuButton->hide();
      statusBar->hide();
      RunAboutDialog();
      menuButton->show();
      statusBar->show();
      return;
    case kLogOff:
      LogOff();
      return;
    case kSetTimeDate:
      SetTimeAndDate();
      return;
#ifdef ORVALIS_OLDER_BUILD
    case kSetContrast:
    case kBacklight:
    case kLinkOptions:
    case kLinkToPc:
      RunApplet(command);
      return;
#endif
    case kChangePin:
      ChangePin();
      return;
    case kSetComment:
      RunCommentDialog(0);
      return;
    case kSensors:
    case kOhms:
    case kMilliVolts:
      // Taken only in the ready state with nothing measuring, as the state may have moved on while
      // the menu was open. The argument is 0 for sensors, 1 for ohms and 2 for millivolts.
      if (uiState == kUiReady && !Measuring()) StartMeasurement(command == kSensors ? 0 : command == kOhms ? 1 : 2);
      return;
    case kTimed:
      if (uiState == kUiReady && !Measuring()) RunTimedSetupDialog();
      return;
    case kStopMeasurement:
      if (Measuring()) RequestStop();
      return;
    case kStartTest:
      if (!Measuring() && ModuleHasTests()) StartTestFromReady();
      return;
    case kViewData: {
      // The background goes through the viewer and back: it starts from the display's setting, or
      // black without a display, and what the viewer returns is applied to the display.
      uint32_t black = 1;
      if (dataDisplay) black = dataDisplay->GetBlackBackground();
      black = RunDatalogViewer(black);
      if (dataDisplay) dataDisplay->SetBlackBackground(black);
      return;
    }
    case kManageFiles:
      RunFileManagementDialog();
      return;
    case kAutologData:
      autolog = autolog ? 0 : 1;
      InvalidateMainWindow();
      return;
    case kResetAverage:
      ResetAverage();
      return;
    case kSensorConfigOptions:
      menuButton->hide();
      statusBar->hide();
      RunSensorConfigOptionsDialog();
      menuButton->show();
      statusBar->show();
      return;
    case kSleepNever:
    case kSleep1Min:
    case kSleep2Min:
    case kSleep5Min: {
      // Indexed by the command's distance from kSleepNever: 2 gives 60 seconds, 3 gives 120 and 4
      // gives 300. The table therefore depends on the order and spacing of the command ids.
      static constexpr uint32_t kSeconds[] = {0, 0, 60, 120, 300};
      SetSleepSetting(kSeconds[command - kSleepNever], true);
      return;
    }
    default:
      return;
  }
}

int64_t COrvalisCeApp::OnControlCommand(uint64_t wParam, int64_t /*lParam*/) {
  // wParam holds both the control's id and the kind of notification. Buttons that start or end
  // something act only on a click and combo boxes only on a changed selection; other notifications
  // from them are dropped.
  const uint32_t id = winmsg::NotifyControl(wParam);
  const uint32_t code = winmsg::NotifyCode(wParam);
  switch (id) {
    case ctl::kMainButton:
      if (code != winmsg::kButtonClicked) return 0;
      // One button with several meanings, decided at the click from the present state and not from
      // its text. Logged on, it stops a running measurement, else opens the test set-up for a
      // module with tests, else measures sensors. Logged off, it logs on only if a storage card
      // has a root folder.
      if (loggedOn) {
        if (Measuring()) {
          RequestStop();
        } else if (ModuleHasTests()) {
          StartTestFromReady();
        } else {
          StartMeasurement(0);
        }
      } else if (!storageCard.Root().empty()) {
        LogOn();
      } else {
        ShowNoCardMessage();
      }
      return 0;
    case ctl::kTracksCombo:
      if (code == winmsg::kComboSelChange) ChooseTrack(tracksCombo->currentIndex());
      return 0;
    case ctl::kModulesCombo:
      if (code == winmsg::kComboSelChange) {
        // Selected first, because the text below asks about the module now chosen. Outside the
        // ready state the text is left alone, since the button may be saying Stop.
        SelectModule(modulesCombo->currentIndex());
        // The main button follows whether the module has tests.
        if (uiState == kUiReady) mainButton->setText(Str(ModuleHasTests() ? kTestString : kMeasureString));
      }
      return 0;
    case ctl::kTestsCombo:
      if (code == winmsg::kComboSelChange) selectedTest = testsCombo->currentIndex();
      return 0;
    case ctl::kStartTest:
      if (code != winmsg::kButtonClicked) return 0;
      if (uiState == kUiTestSetUp) {
        StartTestMeasurement();
      } else if (uiState == kUiTestResults) {
        // A record that could not be written is said so, and the results stay on the screen for
        // another try (after the card or the folder is put right) or Cancel.
        if (const uint32_t e = WriteTestResult()) {
          ShowHistoryError(e);
          return 0;
        }
        BackFromTest();
      }
      return 0;
    case ctl::kCancelTest:
      if (code != winmsg::kButtonClicked) return 0;
      // Cancel leaves the set-up and the results by the same way; nothing is written, so cancelled
      // results are gone.
      if (uiState == kUiTestSetUp || uiState == kUiTestResults) BackFromTest();
      return 0;
    case ctl::kAcceptRotation:
      EndRotationMode();
      viewTabs->show();
      // The new rotation is already on the display; accepting also passes it to the executive, if
      // one takes commands. Cancelling takes the display back to what kRotate saved and tells the
      // executive nothing.
      if (CKoraExec* exec = ExecutiveTakingCommands(); exec != nullptr && dataDisplay)
        exec->SetRotation(dataDisplay->GetRotation());
      return 0;
    case ctl::kCancelRotation:
      EndRotationMode();
      viewTabs->show();
      if (dataDisplay) dataDisplay->RestoreRotation();
      return 0;
    case ctl::kLogTestData:
      // Settling data can be chosen only while logging of test data is ticked.
      logSettlingDataCheck->setEnabled(logTestDataCheck->isChecked());
      return 0;
    default:
      return 0;
  }
}

void COrvalisCeApp::BuildMeasurementViewTabs() {
  const CKoraExec* exec = Executive();
  // Picks the tab set: 2 for a calibration run, which wins over the attribute, 1 for a
  // configuration type attribute, and 0 otherwise or without an executive.
  const int mode = exec && exec->IsCalibrationRun() ? 2 : exec && exec->HasConfigTypeAttribute() ? 1 : 0;
  BuildViewTabs(mode);
  if (!dataDisplay) return;
  const uint32_t view = dataDisplay->GetViewMode();
  // A view without a tab in this set gives way to one that has.
  if (mode == 2 && (view == kViewChart || view == kViewStatistics)) dataDisplay->SetViewMode(kViewList);
  if (mode == 1 && (view == kViewMap || view == kViewStatistics)) dataDisplay->SetViewMode(kViewChart);
  // Read again because the lines above may have changed the view: in mode 1 a map has become a
  // chart by now. A negative tab index marks a view without a tab in this set, and then no tab is
  // selected.
  const uint32_t current = dataDisplay->GetViewMode();
  if (current < uint32_t(kViewCount) && viewTabIndex[current] >= 0) {
    // Selecting the tab from code must not come back as if the user had tapped it.
    const QSignalBlocker quiet(viewTabs);
    viewTabs->setCurrentIndex(viewTabIndex[current]);
  }
}
