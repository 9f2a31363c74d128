// Measurement control: starting, stopping and deleting the executive, logging on demand, the
// engine's messages (posted and sent by its worker through the window's bridge, WindowEngineHost),
// the module identity and calibration dates, and the datalog comment settings. The dispatcher hands
// every program message that it does not handle itself to OnMeasurementMessage.
//
// At most one measurement runs (RunningMeasurement, made by a start with its executive). It is
// deleted only here, on the GUI thread (StopMeasurement), by every message that ends a measurement
// and by the window's end; its executive's destructor stops the worker and gives up on any call the
// worker is waiting in.
#include "app/measurement.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QPainter>
#include <algorithm>
#include <array>

#include "app/cal_prompt_dialog.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/window_engine_host.h"
#include "app/window_messages.h"
#include "engine/cal_selection.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"
#include "korafile/test_spec.h"
#include "korafile/wafer_config.h"
#include "platform/device_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace {

// The configuration selection was cancelled by the user: the measurement ends without a box.
constexpr uint32_t kSelectionCancelled = 0x30000036;
// The platform's disk-full error number.
constexpr int64_t kDiskFull = 112;

constexpr const char16_t* kSoundElevatorPing = u"ELEVATORPING";
constexpr const char16_t* kSoundRoyalFan = u"ROYALFAN";

// The program's settings key as the registry store names it.
std::u16string SettingsKey() { return std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey; }


std::u16string FieldText(const char16_t* field, size_t chars) {
  size_t n = 0;
  while (n < chars && field[n] != 0) ++n;
  return std::u16string(field, n);
}

}  // namespace

// ---- Rules without a window --------------------------------------------------------------------------

std::u16string FilePrefixFor(int trackCount, const char16_t* trackName, const char16_t* moduleName) {
  std::u16string prefix;
  if (trackCount >= 2 && trackName != nullptr) prefix += std::u16string(trackName) + u"_";
  if (moduleName != nullptr) prefix += std::u16string(moduleName) + u"_";
  // Characters that no file name may hold (the reserved ones and the control characters) become
  // dots, by the platform's one rule of what a name may hold: a character that is no name on its
  // own is no part of one either (a lone "." is no name, and stays a dot).
  for (char16_t& c : prefix)
    if (!platform::IsSafeFileName(std::u16string_view(&c, 1))) c = u'.';
  return prefix;
}

std::u16string ScanStatusText(const ScanStatusInputs& in) {
  std::u16string text;
  if (in.calibrationRun) {
    const int64_t left = std::max<int64_t>(0, int64_t(in.calRunLengthMs) - int64_t(in.elapsedMs));
    text = AppString(189) + u" " + platform::Widen(platform::FormatC("%.1f", double(left) / 1000.0)) + u" " +
           AppString(left == 1000 ? 322 : 130);
  } else if (in.testRun) {
    const int64_t elapsedSeconds = in.elapsedMs / 1000;
    const int64_t settle = in.settleSeconds;
    const int64_t left = in.averagingStarted ? settle + int64_t(in.averageSeconds) - elapsedSeconds
                                             : settle - elapsedSeconds;
    text = AppString(in.averagingStarted ? 128 : 127) +
           platform::Widen(platform::FormatC("%ld", long(std::max<int64_t>(0, left)))) + u" " + AppString(130);
  } else if (in.rawMode != 0) {
    text = u"ID: " + (in.sensorId.empty() ? AppString(237) : in.sensorId);
  } else {
    text = FormatElapsedTime(in.elapsedMs, true);
  }
  return text;
}

std::u16string StoppedLogComment(const char16_t* trackName, const char16_t* moduleName, const std::u16string& comment) {
  return u"Track Name: " + (trackName != nullptr ? std::u16string(trackName) : std::u16string(u"UNKNOWN")) +
         u"\r\nModule Name: " + (moduleName != nullptr ? std::u16string(moduleName) : std::u16string(u"moduleName")) +
         u"\r\n\r\n" + comment;
}

void CopyToField(char16_t* field, size_t fieldChars, const std::u16string& text) {
  if (field == nullptr || fieldChars == 0) return;
  const size_t n = std::min(text.size(), fieldChars - 1);
  std::copy_n(text.begin(), n, field);
  std::fill(field + n, field + fieldChars, u'\0');
}

// ---- Starting and stopping ---------------------------------------------------------------------------

// Without a card the executive would find no configuration and could write no datalog: a start then
// says what is missing instead, as the main button does while logged off. `root` is the one the
// start would give its executive.
static bool RefuseWithoutCard(COrvalisCeApp& app, const std::u16string& root) {
  // Nothing starts once the window has ended (a dialog's loop ended by the program's end returns
  // into code that would otherwise go on).
  if (app.mainWindowDestroyed()) return true;
  if (!root.empty()) return false;
  app.ShowNoCardMessage();
  return true;
}
static bool RefuseWithoutCard(COrvalisCeApp& app) { return RefuseWithoutCard(app, app.storageCard.Root()); }

bool COrvalisCeApp::StartExecutive(const ExecStart& start) {
  // Every executive is made here: none is ever made on an empty root, whose folders would be those
  // at the top of the device (the card may have gone while a start asked its questions).
  if (RefuseWithoutCard(*this, start.root)) return false;
  auto host = std::make_shared<WindowEngineHost>(bridge_, ++lastMeasurementSource_);
  ExecStart s = start;
  s.host = host.get();
  std::unique_ptr<CKoraExec> exec;
  if (makeExecutive) {
    exec = makeExecutive(s);
  } else {
    switch (s.kind) {
      case ExecStart::Kind::Plain:
        exec = std::make_unique<CKoraExec>(s.instance, s.root.c_str(), s.fullScreen, s.autolog, s.statsWindowType,
                                           s.comPort, s.host, s.scanPeriodMs, s.ring, s.rawMode, s.prefix.c_str());
        break;
      case ExecStart::Kind::Timed:
        exec = std::make_unique<CKoraExec>(s.instance, s.root.c_str(), s.fullScreen, s.statsWindowType, s.autolog,
                                           s.durationSeconds, s.comPort, s.host, s.scanPeriodMs, s.ring, s.rawMode,
                                           s.prefix.c_str());
        break;
      case ExecStart::Kind::Test:
        exec = std::make_unique<CKoraExec>(s.instance, s.root.c_str(), s.fullScreen, s.autolog, s.logSettlingData,
                                           s.test, s.comPort, s.host, s.scanPeriodMs, s.ring, s.rawMode,
                                           s.prefix.c_str());
        break;
    }
  }
  if (!exec) return false;
  measurement_ = std::make_unique<RunningMeasurement>(s.kind, s.rawMode, s.on, std::move(host), std::move(exec));
  return true;
}

namespace {
// `on`: what the measurement runs on (a test: what its set-up was fitted to; else the selection).
COrvalisCeApp::ExecStart CommonStart(const COrvalisCeApp& app, const MeasuredOn& on) {
  COrvalisCeApp::ExecStart s;
  s.instance = app.instance;
  s.root = app.storageCard.Root();
  s.fullScreen = [] {
    if (g_pApp != nullptr) g_pApp->HideShellBars();
  };
  s.comPort = app.comPort;
  s.ring = app.scanHistory.get();
  s.on = on;
  s.prefix = FilePrefixFor(on.trackCount, on.TrackName(), on.ModuleName());
  return s;
}
}  // namespace

void COrvalisCeApp::StartMeasurement(int raw) {
  if (measurement_ || RefuseWithoutCard(*this)) return;
  moduleBatteryOk = 1;
  ExecStart s = CommonStart(*this, CurrentSelection());
  s.kind = ExecStart::Kind::Plain;
  s.autolog = autolog;
  s.statsWindowType = statWindowType;
  s.scanPeriodMs = kScanPeriodsMs[std::clamp(scanPeriodIndex, 0, kScanPeriodCount - 1)];
  s.rawMode = raw;
  if (!StartExecutive(s)) return;
  DisplaySetTapEnabled(raw == engine::kRawModeSensors ? 1 : 0);
  SetUiState(kUiStarting);
}

void COrvalisCeApp::StartTimedMeasurement() {
  if (measurement_ || RefuseWithoutCard(*this)) return;
  DisplaySetTapEnabled(0);
  if (!(timedLogData == 0 || commentRecordMethod != 0 || RunCommentDialog(1) == QDialog::Accepted)) return;
  // The dialog's loop may have let another start through, or the window's end; the card may have
  // gone meanwhile (StartExecutive says so and starts nothing).
  if (measurement_ || mainWindowDestroyed()) return;
  ExecStart s = CommonStart(*this, CurrentSelection());
  s.kind = ExecStart::Kind::Timed;
  s.statsWindowType = statWindowType;
  s.autolog = timedLogData;
  s.durationSeconds = timedDurationSeconds;
  s.scanPeriodMs = kScanPeriodsMs[std::clamp(scanPeriodIndex, 0, kScanPeriodCount - 1)];
  s.rawMode = engine::kRawModeSensors;
  if (!StartExecutive(s)) return;
  moduleBatteryOk = 1;
  DisplaySetTapEnabled(1);
  SetUiState(kUiStarting);
}

void COrvalisCeApp::StartTestMeasurement() {
  const CCeTestSpec* test = CurrentTestSpec();
  if (measurement_ || test == nullptr || RefuseWithoutCard(*this)) return;
  moduleBatteryOk = 1;
  DisplaySetTapEnabled(0);
  const int logTest = logTestDataCheck != nullptr && logTestDataCheck->isChecked() ? 1 : 0;
  const int logSettling = logTest && logSettlingDataCheck != nullptr && logSettlingDataCheck->isChecked() ? 1 : 0;
  ExecStart s = CommonStart(*this, currentTest.on);
  s.kind = ExecStart::Kind::Test;
  s.autolog = logTest;
  s.logSettlingData = logSettling;
  s.test = test;
  s.statsWindowType = 5;
  s.scanPeriodMs = uint32_t(std::max(engine::TestScanPeriodMs(*test), 0));
  s.rawMode = engine::kRawModeSensors;
  if (!StartExecutive(s)) return;
  SetUiState(kUiStarting);
}

CKoraExec* COrvalisCeApp::ExecutiveTakingCommands() const {
  return measurement_ ? measurement_->ExecutiveTakingCommands() : nullptr;
}

void COrvalisCeApp::RequestStop() {
  // A calibration store under way is never cut short (the window offers no Stop meanwhile): its
  // end ends the measurement.
  if (ExecutiveTakingCommands() == nullptr) return;
  SetUiState(kUiStopping);
  if (!measurement_) return;
  measurement_->StopAsked();
  measurement_->exec().Stop();
}

void COrvalisCeApp::StopMeasurement() {
  // From here on no measurement exists; its messages still under way carry a source that is no
  // longer current and are dropped.
  std::unique_ptr<RunningMeasurement> ending = std::move(measurement_);
  // A calibration store under way works through the executive's session: it is finished before
  // the executive is stopped (seconds at most), never cut off, or the module's record would be
  // left half written.
  if (ending) EndCalibrationStore(*ending);
  // The display stops showing data: the window paints its own screens again.
  EndDisplayedMeasurement();
  // The executive's destructor stops the worker.
  ending.reset();
  KillTimer(kPortOpeningTimerId);
}

void COrvalisCeApp::BackToReady() {
  StopMeasurement();
  SetUiState(kUiReady);
  SetStatusText(AppString(26).c_str());
}

std::u16string COrvalisCeApp::OperatorName() const { return loggedOnUser == 0 ? AppString(53) : UserName(loggedOnUser); }

void COrvalisCeApp::StartLogging() {
  if (ExecutiveTakingCommands() == nullptr) return;
  const std::u16string op = OperatorName();
  if (commentRecordMethod != 0 || RunCommentDialog(1) == QDialog::Accepted) {
    // While the question showed the measurement may have ended, or its calibration store begun.
    CKoraExec* exec = ExecutiveTakingCommands();
    if (exec == nullptr) return;
    if (logsFolder.empty()) {
      RefuseWithoutCard(*this);
      return;
    }
    exec->OpenDatalog(comment.c_str(), op.c_str(), logsFolder.c_str());
  }
}

void COrvalisCeApp::StopLogging() {
  if (CKoraExec* exec = ExecutiveTakingCommands()) exec->CloseDatalog();
}

void COrvalisCeApp::CloseOpenDatalog() {
  if (CKoraExec* exec = Executive()) exec->CloseDatalog();
}
bool COrvalisCeApp::HasOpenDatalog() const { return Executive() != nullptr && Executive()->IsLogging(); }
uint32_t COrvalisCeApp::LoggedRowCount() const { return Executive() != nullptr ? Executive()->GetLoggedRowCount() : 0; }
uint32_t COrvalisCeApp::MeasurementScanPeriodMs() const { return Executive() != nullptr ? Executive()->GetPeriod() : 0; }

// ---- The seams of this subject that other windows fill -------------------------------------------------

int COrvalisCeApp::RunCalPrompt(int calibrationExists) {
  CloseMenu();
  CCalPromptDlg dialog(mainWnd, calibrationExists);
  return int(AnswerOfCalPrompt(dialog.Run()));
}

void COrvalisCeApp::PlayAppSound(const char16_t* name) {
  // A beep stands for every named sound.
  if (name != nullptr && *name != 0) QApplication::beep();
}

void COrvalisCeApp::PowerOffDevice() {
  // The device stand-in never suspends this machine: it is as if the device had been switched off
  // and on again at once.
}

void COrvalisCeApp::ShowStorageLowMessage(uint32_t firstString) {
  CloseMenu();
  const std::u16string text = AppString(firstString) + AppString(260);
  ShowMessage(mainWnd, 0, text.c_str());
}

// ---- Registry ------------------------------------------------------------------------------------------

void COrvalisCeApp::SaveModuleIdentity() {
  // All eight in one rewrite of the store: each rewrite is flushed to the device, and the engine
  // waits on the window while it is written.
  std::vector<std::pair<std::u16string, platform::RegValue>> values;
  auto dword = [&](const char16_t* name, uint32_t value) {
    platform::RegValue v;
    v.type = platform::RegType::Dword;
    v.dword = value;
    values.emplace_back(name, std::move(v));
  };
  dword(u"OhmCalDate", ohmCalDate);
  dword(u"VoltCalDate", voltCalDate);
  dword(u"AdapterCalDate", adapterCalDate);
  char16_t* const fields[5] = {moduleFirmware, moduleRevision, modulePartNumber, moduleSerialNumber, moduleAdapterId};
  for (size_t i = 0; i < 5; ++i) {
    const IdentityRow& row = kIdentityRows[i];
    // The stored bytes of the field: a text that fills them is stored without its terminator.
    std::u16string text = FieldText(fields[i], row.fieldChars);
    text.resize(std::min(text.size(), row.writeBytes / 2));
    platform::RegValue v;
    v.type = platform::RegType::String;
    v.text = std::move(text);
    values.emplace_back(row.name, std::move(v));
  }
  platform::Registry::Device().SetValues(SettingsKey(), values);
}

void COrvalisCeApp::LoadModuleIdentity() {
  auto& reg = platform::Registry::Device();
  auto date = [&](const char16_t* name) -> uint32_t {
    const auto v = reg.Query(SettingsKey(), name);
    return v && v->type == platform::RegType::Dword ? v->dword : 0;
  };
  ohmCalDate = date(u"OhmCalDate");
  voltCalDate = date(u"VoltCalDate");
  adapterCalDate = date(u"AdapterCalDate");
  char16_t* const fields[5] = {moduleFirmware, moduleRevision, modulePartNumber, moduleSerialNumber, moduleAdapterId};
  for (size_t i = 0; i < 5; ++i) {
    const IdentityRow& row = kIdentityRows[i];
    const auto v = reg.Query(SettingsKey(), row.name);
    // A value of another type, or one larger than the bytes read, cannot be read: empty.
    std::u16string text;
    if (v && v->type == platform::RegType::String && v->text.size() * 2 <= row.readBytes) text = v->text;
    CopyToField(fields[i], row.fieldChars, text);
  }
}

void COrvalisCeApp::SaveCommentSettings() {
  platform::Registry::Device().SetString(SettingsKey(), u"Comment", comment);
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"CommentRecordMethod", uint32_t(commentRecordMethod));
}

void COrvalisCeApp::LoadCommentSettings() {
  auto& reg = platform::Registry::Device();
  const auto text = reg.Query(SettingsKey(), u"Comment");
  comment = text && text->type == platform::RegType::String ? text->text : std::u16string();
  const auto method = reg.Query(SettingsKey(), u"CommentRecordMethod");
  commentRecordMethod = method && method->type == platform::RegType::Dword ? int(method->dword) : 0;
}

// ---- The engine's messages ---------------------------------------------------------------------------

void COrvalisCeApp::DeliverEngineMessage(uint64_t source, uint32_t message, uint64_t wParam, int64_t lParam,
                                         const std::shared_ptr<engine::HostReply>& reply) {
  if (reply && reply->IsCancelled()) return;
  if (!measurement_ || !measurement_->IsFrom(source)) {
    // From an executive already deleted: nothing of it may act on the current state.
    if (reply) reply->Cancel();
    return;
  }
  const int64_t result = MainWindowProc(message, wParam, lParam);
  if (reply) reply->Complete(result);
}

namespace {
void Box(COrvalisCeApp& app, uint32_t stringId, const std::u16string* text = nullptr) {
  app.CloseMenu();
  ShowMessage(app.mainWindow(), stringId, text != nullptr ? text->c_str() : nullptr);
}
}  // namespace

bool COrvalisCeApp::OnMeasurementMessage(uint32_t message, uint64_t wParam, int64_t lParam, int64_t& result) {
  result = 0;
  auto status = [this](uint32_t id) { SetStatusText(AppString(id).c_str()); };
  switch (message) {
    case WM_KORA_CONNECT_BEGIN:
      if (uiState != kUiStopping) status(7);
      return true;
    case WM_KORA_RESET_BEGIN:
      PlayAppSound(kSoundElevatorPing);
      if (uiState != kUiStopping) status(8);
      return true;
    case WM_KORA_INITIALIZING:
      PlayAppSound(kSoundElevatorPing);
      if (uiState != kUiStopping) status(9);
      return true;
    case WM_KORA_CHECKING_SENSORS:
      // Raw modes measure no sensors to check.
      if (uiState != kUiStopping && (measurement_ ? measurement_->rawMode() : engine::kRawModeSensors) == engine::kRawModeSensors)
        status(48);
      return true;
    case WM_KORA_CALIBRATING:
      PlayAppSound(kSoundElevatorPing);
      if (uiState != kUiStopping) {
        status(10);
        if (CKoraExec* exec = Executive(); HasDataDisplay() && exec != nullptr && exec->GetWaferConfig() != nullptr)
          DisplaySetWaferConfig(exec->GetWaferConfig());
      }
      return true;
    case WM_KORA_STARTING_SCANS:
      PlayAppSound(kSoundElevatorPing);
      if (CKoraExec* exec = Executive()) {
        const CWaferConfig* config = exec->GetWaferConfig();
        sensorPartNumber = config != nullptr ? Str16(config->GetPartNumber()) : std::u16string();
        const std::u16string serial = config != nullptr ? Str16(config->GetSerialNumber()) : std::u16string();
        // Another sensor: the module's dates said nothing about it.
        if (serial != sensorSerialNumber) ohmCalDate = voltCalDate = adapterCalDate = 0;
        sensorSerialNumber = serial;
        CopyToField(moduleAdapterId, std::size(moduleAdapterId), exec->GetAdapterId());
        if (const uint32_t d = exec->GetCalDate(0); d != 0) voltCalDate = d;
        if (const uint32_t d = exec->GetCalDate(1); d != 0) ohmCalDate = d;
        if (const uint32_t d = exec->GetCalDate(2); d != 0) adapterCalDate = d;
        SaveModuleIdentity();
      }
      // A measurement already stopping shows no channels.
      if (measurement_) measurement_->ScansStarting(uiState == kUiStopping);
      if (uiState != kUiStopping) SetStatusText(u"Starting KORA scans");
      return true;
    case WM_KORA_NEW_SCAN:
      OnNewScan();
      return true;
    case WM_KORA_STOPPED:
      if (uiState != kUiTestResults) SetUiState(loggedOn ? kUiReady : kUiLoggedOff);
      if (measurement_) {
        if (measurement_->StoppedWhileLogging()) {
          const std::u16string path = measurement_->exec().GetDatalogPath();
          const MeasuredOn on = measurement_->on();
          StopMeasurement();
          // The file is whole and closed now: its comment says where it was measured.
          const std::u16string text = StoppedLogComment(on.TrackName(), on.ModuleName(), comment);
          // A comment that could not be written would leave the datalog saying something else unseen.
          const uint32_t e = path.empty() ? 0 : RewriteDatalogNameAndComment(path.c_str(), nullptr, text.c_str(), nullptr);
          if (e != 0) {
            const std::u16string why = Str16(ErrorText(e));
            Box(*this, 0, &why);
          }
        } else {
          StopMeasurement();
        }
      }
      status(26);
      return true;
    case WM_KORA_ERROR:
      StopMeasurement();
      SetUiState(kUiReady);
      if (uint32_t(lParam) != kSelectionCancelled) {
        const std::u16string text = Str16(ErrorText(uint32_t(lParam)));
        Box(*this, 0, &text);
      }
      status(26);
      return true;
    case WM_KORA_THREAD_FAILED:
      Box(*this, 65);
      BackToReady();
      return true;
    case WM_KORA_CONFIG_FILE_MISSING:
    case WM_KORA_CONFIG_INVALID: {
      const std::u16string text = AppString(message == WM_KORA_CONFIG_FILE_MISSING ? 66 : 67) +
                                  (Executive() != nullptr ? Executive()->GetSensorId() : std::u16string());
      Box(*this, 0, &text);
      BackToReady();
      return true;
    }
    case WM_KORA_OHM_CAL_FILE_ERROR: {
      const std::u16string text =
          AppString(154) + FieldText(moduleSerialNumber, std::size(moduleSerialNumber)) + u".rtd";
      Box(*this, 0, &text);
      BackToReady();
      return true;
    }
    case WM_KORA_VOLT_CAL_FILE_ERROR: {
      const bool aux = Executive() != nullptr && Executive()->UsesAuxCalFile();
      const std::u16string text =
          AppString(108) + FieldText(moduleSerialNumber, std::size(moduleSerialNumber)) + (aux ? u".aux" : u".cal");
      Box(*this, 0, &text);
      BackToReady();
      return true;
    }
    case WM_KORA_ADAPTER_CAL_FILE_ERROR:
      Box(*this, 155);
      BackToReady();
      return true;
    case WM_KORA_TEST_AVERAGING:
      if (measurement_) measurement_->AveragingStarted();
      return true;
    case WM_KORA_TEST_DONE:
      // One verdict per test, however often the end is reported.
      if (measurement_ && !measurement_->FirstTestEnd()) return true;
      JudgeTest();
      StopMeasurement();
      if (CurrentTestSpec() != nullptr) {
        SetUiState(kUiTestResults);
        ShowTestResults();
      } else {
        SetUiState(loggedOn ? kUiReady : kUiLoggedOff);
      }
      return true;
    case WM_KORA_DATALOG_CREATE_FAILED:
      Box(*this, 144);
      return true;
    case WM_ORVALIS_START_TIMED:
      StartTimedMeasurement();
      return true;
    case WM_KORA_TIMED_DONE: {
      if (CKoraExec* exec = Executive(); exec != nullptr && timedLogData) exec->CloseDatalog();
      StopMeasurement();
      SetUiState(kUiReady);
      const int action = timedAction;
      if (action == 1 || action == 3) LogOff();
      if (action == 2 || action == 3) PowerOffDevice();
      Box(*this, 135);
      return true;
    }
    case WM_KORA_CALCHECK_STARTED:
    case WM_KORA_CALIBRATION_STARTED:
      // The run's length, by the same settings the executive times it with.
      if (measurement_) measurement_->CalibrationRunStarted(engine::CalRunLengthMs(message == WM_KORA_CALCHECK_STARTED));
      DisplaySetTapEnabled(0);
      return true;
    case WM_KORA_CALCHECK_DONE:
      if (CKoraExec* exec = Executive()) {
        exec->GetCalPoint(&calCheckPoint);
        const uint32_t historyError = WriteCalCheckResult();
        StopMeasurement();
        SetUiState(kUiReady);
        CloseMenu();
        status(26);
        PlayAppSound(kSoundRoyalFan);
        // The check's readings still show below, for the user to note down.
        if (historyError != 0) ShowHistoryError(historyError);
        RunCalCheckResultsDialog();
      }
      return true;
    case WM_KORA_CALIBRATION_DONE:
      if (CKoraExec* exec = Executive()) {
        CCalPoint point;
        exec->GetCalPoint(&point);
        if (AcceptCalPoint(point) == 1) status(320);
        PostMessage(WM_ORVALIS_CAL_POINT, 0, 0);
      }
      return true;
    case WM_ORVALIS_CAL_POINT:
      if (CKoraExec* exec = Executive()) {
        CCalPoint point;
        exec->GetCalPoint(&point);
        ProcessCalPoint(point);
        // A store under way on its own thread ends the run when it is through.
        if (CalibrationStoreRunning()) return true;
        StopMeasurement();
        SetUiState(kUiReady);
        PlayAppSound(kSoundRoyalFan);
      }
      return true;
    case WM_KORA_START_LOGGING:
      if (CKoraExec* exec = Executive()) {
        if (logsFolder.empty()) {
          RefuseWithoutCard(*this);
        } else {
          const std::u16string op = OperatorName();
          exec->OpenDatalog(comment.c_str(), op.c_str(), logsFolder.c_str());
        }
      }
      return true;
    case WM_KORA_ASK_CALIBRATE:
      if (memorySplit.storageLow) {
        ShowStorageLowMessage(256);
        PostMessage(WM_ORVALIS_CAL_CANCELLED, 0, 0);
        result = engine::kAskCalibrateCancel;
        return true;
      }
      result = RunCalPrompt(wParam != 0 ? 1 : 0);
      if (mainWindowDestroyed() || (result != engine::kAskCalibrateFull && result != engine::kAskCalibrateCheck)) {
        result = engine::kAskCalibrateCancel;
        PostMessage(WM_ORVALIS_CAL_CANCELLED, 0, 0);
      }
      return true;
    case WM_ORVALIS_CAL_STORED:
      if (OnCalibrationStored(uint64_t(lParam)) && Measuring()) {
        BackToReady();
        PlayAppSound(kSoundRoyalFan);
      }
      return true;
    case WM_ORVALIS_CAL_RECORD_DAMAGED:
      result = AskToReplaceDamagedCalRecord() ? ui::kBoxYes : ui::kBoxNo;
      return true;
    case WM_ORVALIS_CAL_CANCELLED:
      BackToReady();
      return true;
    case WM_ORVALIS_CAL_FIRST_POINT:
      Box(*this, 188);
      return true;
    case WM_ORVALIS_CAL_FILE_UPDATED:
      status(26);
      Box(*this, 187);
      return true;
    case WM_KORA_IDENTIFIED:
      if (CKoraExec* exec = Executive()) {
        CopyToField(moduleFirmware, std::size(moduleFirmware), exec->GetModuleFirmware());
        CopyToField(moduleRevision, std::size(moduleRevision), exec->GetModuleRevision());
        CopyToField(modulePartNumber, std::size(modulePartNumber), exec->GetModulePartNumber());
        CopyToField(moduleSerialNumber, std::size(moduleSerialNumber), exec->GetModuleSerialNumber());
      }
      SaveModuleIdentity();
      return true;
    case WM_KORA_DATALOG_WRITE_ERROR:
      if (lParam == kDiskFull) {
        Box(*this, 259);
      } else {
        const std::u16string text =
            platform::Widen(platform::FormatC(platform::Narrow(AppString(258)).c_str(), int(lParam)));
        Box(*this, 0, &text);
      }
      return true;
    case WM_KORA_VOLT_CAL_EXPIRED:
    case WM_KORA_OHM_CAL_EXPIRED:
    case WM_KORA_ADAPTER_CAL_EXPIRED: {
      const int which = message == WM_KORA_VOLT_CAL_EXPIRED ? 0 : message == WM_KORA_OHM_CAL_EXPIRED ? 1 : 2;
      uint32_t& date = which == 0 ? voltCalDate : which == 1 ? ohmCalDate : adapterCalDate;
      if (CKoraExec* exec = Executive()) {
        if (const uint32_t d = exec->GetCalDate(which); d != 0) date = d;
      }
      SaveModuleIdentity();
      BackToReady();
      return true;
    }
    case WM_KORA_DATALOG_HEADER_FAILED:
      Box(*this, 275);
      return true;
    case WM_KORA_PORT_OPENED:
      BringToFront();
      return true;
    case WM_KORA_PORT_OPENING:
      SetTimer(kPortOpeningTimerId, kPortOpeningTimerMs);
      return true;
    case WM_KORA_CONNECT_END:
      KillTimer(kPortOpeningTimerId);
      return true;
    case WM_ORVALIS_CAL_RETRY: {
      // No card to keep the calibration on: said as everything that needs the card says it.
      if (uint32_t(wParam) == kNoCard) {
        ShowNoCardMessage();
        return true;
      }
      const std::u16string text = Str16(ErrorText(uint32_t(wParam))) + u"\r\nPlease retry this calibration.";
      Box(*this, 0, &text);
      return true;
    }
    default:
      return false;
  }
}

void COrvalisCeApp::OnNewScan() {
  if (uiState == kUiStarting) {
    SetUiState(kUiMeasuring);
    DisplayClearArea();
    BuildMeasurementViewTabs();
  }
  RunningMeasurement* m = measurement_.get();
  if (m == nullptr) return;
  if (uiState == kUiMeasuring) m->ReadScan();
  CKoraExec& exec = m->exec();
  SetStatusText(m->ScanStatus(CurrentTestSpec()).c_str());

  if (!HasDataDisplay()) return;
  CStatsSnapshot stats;
  exec.GetStatistics(stats);
  int battery = 0, linePower = 0;
#ifdef ORVALIS_OLDER_BUILD
  CheckModuleBattery(battery, linePower);
#else
  moduleBatteryOk = 1;
#endif
  DisplaySetStatusInfo(exec.GetModuleSerialNumber(), exec.GetModuleRevision(), exec.GetModuleFirmware(),
                       exec.GetModulePartNumber(), battery, linePower);
  DisplaySetScanData(m->ChannelCount(), m->ScanValues(), stats, m->ScanElapsedMs());
  if (m->ScanElapsedMs() % 50 == 0 && mainWnd != nullptr && !windowDestroyed_) {
    mainWnd->PaintNow();
    QPainter dc(&mainWnd->surface());
    DrawStatusPanel(dc);
    mainWnd->FlushDirect(StatusPanelArea());
  }
  DisplaySetMeasuring(1);
}
