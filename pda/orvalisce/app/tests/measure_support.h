// What the measurement-control tests run the window with: an application object whose calls into
// the other subjects (states, display, users, judging, calibration points, dialogs, sounds) are
// recorded in one event list, and executives staged without a worker, whose identity, configuration
// and dates the test sets, so that every engine message can be handed to the window as the worker
// would after those steps. Both builds of the program use it (the configuration through the
// accessors both builds of the library have).
#pragma once
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/orvalisce_app.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "app/strings.h"
#include "engine/kora_exec.h"
#include "engine/stats_engine.h"
#include "korafile/config_access.h"
#include "korafile/config_exports.h"
#include "korafile/wafer_config.h"
#include "platform/text.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"

namespace measuretest {

inline std::string U8(const std::u16string& s) { return platform::ToUtf8(s); }

// Runs what the window posted to itself: the bridge's queued calls, the events they post, and what
// those post in turn.
inline void RunPosted(COrvalisCeApp& app) {
  for (int i = 0; i < 3; ++i) {
    app.bridge()->RunPending();
    QCoreApplication::processEvents();
  }
}

// A host that hears nothing: a staged executive has no worker, and what it posts on its own (the
// failed thread, the immediate stop) is not part of the test.
class SilentHost : public engine::EngineHost {
 public:
  void Post(uint32_t, uint64_t, int64_t) override {}
  void Send(uint32_t, uint64_t, int64_t, std::shared_ptr<engine::HostReply> reply) override { reply->Cancel(); }
  void ShowMessageBox(const std::u16string&, const std::u16string&, uint32_t,
                      std::shared_ptr<engine::HostReply> reply) override {
    reply->Cancel();
  }
  void SelectFile(const engine::FileSelectorRequest&, std::shared_ptr<engine::HostReply> reply) override {
    reply->Cancel();
  }
  void PlaySound(const char16_t*, bool) override {}
};

// An executive as the worker leaves it after attaching, identifying and selecting a configuration.
class StagedExec : public CKoraExec {
 public:
  static engine::ExecDependencies NoWorker() {
    engine::ExecDependencies d;
    d.startThread = [](std::thread&, std::function<void()>) -> uint32_t { return 11; };
    return d;
  }
  StagedExec(const COrvalisCeApp::ExecStart& s, engine::EngineHost* host)
      : CKoraExec(s.instance, s.root.c_str(), s.fullScreen, s.autolog, s.statsWindowType, s.comPort, host,
                  s.scanPeriodMs, s.ring, s.rawMode, s.prefix.c_str(), NoWorker()) {
    test_ = s.test;  // a test measurement reports itself as one
  }

  void SetIdentity(const std::u16string& serial, const std::u16string& part, const std::u16string& revision,
                   const std::u16string& firmware) {
    std::lock_guard<std::mutex> lock(infoLock_);
    moduleSerial_ = serial;
    modulePartNumber_ = part;
    moduleRevision_ = revision;
    moduleFirmware_ = firmware;
  }
  void SetIds(const std::u16string& sensor, const std::u16string& adapter) {
    std::lock_guard<std::mutex> lock(infoLock_);
    sensorId_ = sensor;
    adapterId_ = adapter;
  }
  void SetDates(uint32_t volt, uint32_t ohm, uint32_t adapter) {
    voltCalDate_ = volt;
    ohmCalDate_ = ohm;
    adapterCalDate_ = adapter;
  }
  // Takes the configuration (the executive disposes of it).
  void SetConfig(CWaferConfig* config) {
    std::lock_guard<std::mutex> lock(configLock_);
    // The executive owns its configuration: one replaced before the start is the stand-in's to free.
    if (config_ != nullptr && config_ != config) DisposeWaferConfig(config_);
    config_ = config;
    channelCount_ = config != nullptr ? korafile::config::SensorCount(*config) : 0;
  }
  void SetDatalogClock(CDatalogWriter::ClockFn clock) { datalog_.SetClock(std::move(clock)); }
  uint32_t WriteRow(uint32_t elapsedMs, const std::vector<float>& values, const DatalogRowStats& stats) {
    return datalog_.WriteDatalogRow(elapsedMs, values, 0.0f, stats);
  }
};

// A measurement started as the user starts one (Measure: sensors, or the raw mode given) through
// the window's own start, on an executive staged without a worker, whose messages go to `host`;
// `stage` sets it up (configuration, identity) before the window takes it. The window needs a
// storage root, as every start does. The staged executive, null when nothing started.
inline StagedExec* StartStagedMeasurement(COrvalisCeApp& app, engine::EngineHost& host,
                                          const std::function<void(StagedExec&)>& stage = {}, int rawMode = 0) {
  StagedExec* staged = nullptr;
  auto made = app.makeExecutive;
  app.makeExecutive = [&](const COrvalisCeApp::ExecStart& s) -> std::unique_ptr<CKoraExec> {
    auto e = std::make_unique<StagedExec>(s, &host);
    if (stage) stage(*e);
    staged = e.get();
    return e;
  };
  app.StartMeasurement(rawMode);
  app.makeExecutive = std::move(made);
  return staged;
}

// A configuration of `sensors` resistance sensors with the given serial and part number.
inline CWaferConfig* MakeConfig(int sensors, const std::u16string& serial, const std::u16string& part) {
  CWaferConfig* config = nullptr;
  EXPECT_EQ(AllocateBlankWaferConfig(&config, sensors), 0u);
  for (int i = 0; i < sensors; ++i) {
    CSensorConfig* s = config->GetSensor(i);
    s->SetName((u"R" + std::u16string(1, char16_t(u'1' + i))).c_str());
    s->SetMethod(_tagDaqMethod(8));
    korafile::config::SetRadius(*s, 12.5 * (i + 1));
    s->SetTheta(90.0 * i);
    s->SetThetaText(i);
  }
  config->SetSerialNumber(serial.c_str());
  config->SetPartNumber(part.c_str());
  config->SetWaferID(u"2D1122334455");
  config->SetFormFactorCode(u"FF8");
  config->SetRadiusOrX(100.0);
  config->SetFlatCenter(2.5);
  config->SetWidthOrY(0.0);
  return config;
}

// The window with every call into another subject recorded.
class RecordingApp : public COrvalisCeApp {
 public:
  std::vector<std::string> events;
  int promptAnswer = 0;
  int commentAnswer = QDialog::Accepted;
  int acceptAnswer = 1;
  bool withDisplay = true;
  const CCeTestSpec* testSpec = nullptr;
  const char16_t* trackName = nullptr;
  const char16_t* moduleName = nullptr;

  void Note(const std::string& e) { events.push_back(e); }

  int RunCommentDialog(int mode) override {
    Note("comment(" + std::to_string(mode) + ")");
    return commentAnswer;
  }
  bool realPrompt = false;  // the real Perform Calibration prompt instead of promptAnswer
  int RunCalPrompt(int exists) override {
    Note("prompt(" + std::to_string(exists) + ")");
    return realPrompt ? COrvalisCeApp::RunCalPrompt(exists) : promptAnswer;
  }
  void PlayAppSound(const char16_t* name) override { Note("sound " + U8(name)); }
  void PowerOffDevice() override { Note("power off"); }
  void BuildMeasurementViewTabs() override { Note("view tabs"); }
  bool HasDataDisplay() const override { return withDisplay; }
  void DisplaySetTapEnabled(int on) override { Note("tap " + std::to_string(on)); }
  void DisplaySetWaferConfig(CWaferConfig* config) override { Note(config != nullptr ? "display config" : "display null"); }
  // The state changes' own clearing of the display belongs to the window's states, not to the
  // measurement: only what the measurement asks of the display is recorded.
  int inStateChange = 0;
  void SetUiState(int state) override {
    ++inStateChange;
    COrvalisCeApp::SetUiState(state);
    --inStateChange;
  }
  void DisplayClearArea() override {
    if (inStateChange == 0) Note("display clear");
  }
  void DisplaySetStatusInfo(const std::u16string& serial, const std::u16string&, const std::u16string&,
                            const std::u16string&, int battery, int power) override {
    Note("display status " + U8(serial) + " " + std::to_string(battery) + std::to_string(power));
  }
  void DisplaySetScanData(int32_t channels, const float*, const CStatsSnapshot&, uint32_t elapsed) override {
    Note("display scan " + std::to_string(channels) + " " + std::to_string(elapsed));
  }
  void DisplaySetMeasuring(int on) override {
    if (inStateChange == 0) Note("display measuring " + std::to_string(on));
  }
  const CCeTestSpec* CurrentTestSpec() const override { return testSpec; }
  const char16_t* SelectedTrackName() const override { return trackName; }
  const char16_t* SelectedModuleName() const override { return moduleName; }
  void LoadUsers() override {
    Note("load users");
    COrvalisCeApp::LoadUsers();
  }
  void LoadSystems() override {
    Note("load systems");
    COrvalisCeApp::LoadSystems();
  }
  void LogOff() override {
    Note("log off");
    COrvalisCeApp::LogOff();
  }
  std::u16string UserName(int user) const override { return u"User " + platform::Widen(std::to_string(user)); }
  void RunCalCheckResultsDialog() override { Note("cal check results"); }
  void JudgeTest() override { Note("judge"); }
  void ShowTestResults() override { Note("results"); }
  uint32_t WriteCalCheckResult() override {
    Note("cal check history");
    return 0;
  }
  int AcceptCalPoint(CCalPoint&) override {
    Note("accept point");
    return acceptAnswer;
  }
  void ProcessCalPoint(CCalPoint&) override { Note("process point"); }
};

// Opens `app`'s main window on a handheld whose facts the test sets (`system`, when given, is that
// handheld). The test hands the window its messages itself: the housekeeping ticks stay out of it.
inline bool OpenRecordingApp(RecordingApp& app, AppInstance& instance, FakeSystem** system = nullptr) {
  auto fake = std::make_unique<FakeSystem>();
  if (system != nullptr) *system = fake.get();
  app.SetHandheldSystem(std::move(fake));
  app.postQuit = [](int) {};
  instance.executable = ProgramPath();
  if (app.InitInstance(&instance) != 1) return false;
  app.KillTimer(kHousekeepingTimerId);
  app.events.clear();
  return true;
}

// Box texts as the dialog service gives them ("\r\n" as "\n").
inline std::string BoxText(const std::u16string& s) {
  QString q = QString::fromStdU16String(s);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return q.toStdString();
}

}  // namespace measuretest
