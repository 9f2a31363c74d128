// The main window's states, its menu and the commands of its controls and menu. Each state decides
// which controls show, what the main button says and where the status bar lies; the dispatcher hands
// every control command to OnControlCommand and the Menu button calls ShowMainMenu.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <initializer_list>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"

namespace {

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
  statusBar->setGeometry(fullWidth ? QRect(0, clientHeight - 20 * s, clientWidth, 20 * s)
                                   : QRect(40 * s, clientHeight - 20 * s, clientWidth - 115 * s, 20 * s));
  statusBar->show();
}

void COrvalisCeApp::ShowResultControls(int flag) {
  if (flag) {
    startTestButton->setText(Str(kSaveResultsString));
    cancelTestButton->setText(Str(kDeleteResultsString));
    meanComment->clear();
    rangeComment->clear();
  }
  SetShown({startTestButton, cancelTestButton, meanComment, rangeComment}, flag != 0);
}

void COrvalisCeApp::EndRotationMode() {
  SetShown({acceptRotationButton, cancelRotationButton}, false);
  rotationMode = 0;
}

void COrvalisCeApp::SetUiState(int state) {
  if (rotationMode) EndRotationMode();
  switch (state) {
    case 0:
      ShowResultControls(0);
      ShowTestSetup(0);
      mainButton->setText(Str(kLogOnString));
      mainButton->show();
      menuButton->show();
      PlaceStatusBar(false);
      usersCombo->show();
      ShowSelectionControls(0);
      break;
    case 1:
      viewTabs->hide();
      StopShowingData();
      ShowResultControls(0);
      ShowTestSetup(0);
      mainButton->setText(Str(ModuleHasTests() ? kTestString : kMeasureString));
      PlaceStatusBar(false);
      mainButton->show();
      menuButton->show();
      usersCombo->hide();
      ShowSelectionControls(1);
      break;
    case 2:
      ShowTestSetup(0);
      PlaceStatusBar(false);
      mainButton->setText(Str(kStopString));
      mainButton->show();
      menuButton->show();
      ShowSelectionControls(0);
      break;
    case 3:
      PlaceStatusBar(false);
      mainButton->show();
      menuButton->show();
      viewTabs->show();
      break;
    case 4:
      // Asked while the results show (a stop that crossed the test's end): the results stay.
      if (uiState == 6) return;
      viewTabs->hide();
      mainButton->hide();
      menuButton->hide();
      PlaceStatusBar(true);
      SetStatusText(AppString(kStoppingString).c_str());
      StopShowingData();
      break;
    case 5:
      CloseMenu();
      viewTabs->hide();
      StopShowingData();
      mainButton->hide();
      menuButton->hide();
      PlaceStatusBar(true);
      ShowSelectionControls(0);
      ShowResultControls(0);
      if (ShowTestSetup(1)) {
        SetStatusText(AppString(kSetUpForTestString).c_str());
      } else {
        SetUiState(1);
        return;
      }
      break;
    case 6:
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
  uiState = state;
  InvalidateMainWindow();
}

void COrvalisCeApp::ShowMainMenu() {}

int64_t COrvalisCeApp::OnControlCommand(uint64_t wParam, int64_t /*lParam*/) {
  const uint32_t id = winmsg::NotifyControl(wParam);
  const uint32_t code = winmsg::NotifyCode(wParam);
  switch (id) {
    case ctl::kTracksCombo:
      if (code == winmsg::kComboSelChange) ChooseTrack(tracksCombo->currentIndex());
      return 0;
    case ctl::kModulesCombo:
      if (code == winmsg::kComboSelChange) SelectModule(modulesCombo->currentIndex());
      return 0;
    case ctl::kTestsCombo:
      if (code == winmsg::kComboSelChange) selectedTest = testsCombo->currentIndex();
      return 0;
    default:
      return 0;
  }
}

void COrvalisCeApp::BuildMeasurementViewTabs() {}
