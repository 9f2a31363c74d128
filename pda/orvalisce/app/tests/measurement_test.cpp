// Measurement control in the window: every row of the engine's message table handed to the window
// in every state, with and without a measurement and in the sensor and raw modes; the starts and
// their executives; messages of an executive already deleted; the module identity and comment
// settings in the registry; the status texts of new scans; the Perform Calibration prompt; and the
// datalog whose comment is rewritten when a measurement is stopped while logging, compared byte for
// byte with one built from the datalog layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>

#include "app/cal_prompt_dialog.h"
#include "app/main_window.h"
#include "app/measurement.h"
#include "app/window_engine_host.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "korafile/test_spec.h"
#include "measure_support.h"
#include "platform/device_root.h"
#include "platform/registry.h"
#include "ui/gui_bridge.h"

namespace measurement_test {

using namespace measuretest;

namespace {

// The message table test puts the same text in the status bar before each message, so an expected
// status of kBefore means the handler wrote nothing there. The two literals must stay equal, and
// must differ from any text a handler shows.
const std::string kBefore = "(before)";
// The three dates differ from one another and from the 17 that the table test puts in the window,
// so a check can tell which date was taken and whether it came from the executive. They fit an
// unsigned 32-bit value but not a signed one.
constexpr uint32_t kStagedVolt = 3'800'000'000u, kStagedOhm = 3'800'000'100u, kStagedAdapter = 3'800'000'200u;

std::u16string SettingsKey() { return std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey; }

// Reads what is stored on the device, not the window's copy of it. Checks that use -> on the
// result straight away rely on the value having been written before.
std::optional<platform::RegValue> Setting(const char16_t* name) {
  return platform::Registry::Device().Query(SettingsKey(), name);
}

// Gives each test a fresh window on a test device with one storage card, and a factory that stages
// an executive for every start. Tests adjust `stage`, start through the window, hand it messages
// and then read `app->events`, the status text and `starts`.
class MeasureWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // The card's folder has to exist before DetectStorageCard looks for it below; a start needs a
    // storage root.
    std::filesystem::create_directories(device.root() / "Storage Card");
    app = std::make_unique<RecordingApp>();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the window
    // without checking it again.
    ASSERT_TRUE(OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    // Boxes go into the same list as the recorded calls, so a test can check their order too, such
    // as a power off that must come before the closing box.
    answers.onBox = [this](const ui::MessageBoxRequest& r) { app->Note("box " + r.text.toStdString()); };
    // Replaces the window's own way of making executives: what the window asked for is kept in
    // `starts`, and an executive without a worker is returned in its place.
    app->makeExecutive = [this](const COrvalisCeApp::ExecStart& s) {
      starts.push_back(s);
      auto e = std::make_unique<StagedExec>(s, &silent);
      // These texts come back in the expectations: the serial number, for example, gives the
      // calibration file names KS000001.rtd and KS000001.cal, and the sensor ID ends the
      // configuration file boxes.
      e->SetIdentity(u"KS000001", u"KM-0434-301", u"C", u"Firmware 5.12");
      e->SetIds(u"2D1122334455", u"A1B2C3D4E5F6");
      e->SetDates(kStagedVolt, kStagedOhm, kStagedAdapter);
      // Ownership of the configuration passes to the executive, which disposes of it if `stage`
      // sets another one.
      e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
      // Not an owning pointer: the window takes the executive, so `staged` may be used only until
      // that measurement is ended.
      staged = e.get();
      // Runs last, so that what a test sets here wins over the defaults above.
      if (stage) stage(*e);
      return e;
    };
  }
  // The window goes first, while `starts`, `staged` and `stage`, which the factory uses, still
  // exist. Declared after `app`, they would otherwise be destroyed before it.
  void TearDown() override { app.reset(); }

  // Needed between handing over a message and reading its effects, since a handler may post
  // further work to the window instead of doing it at once.
  void Drain() { RunPosted(*app); }
  std::string Status() const { return app->statusBar->text().toStdString(); }

  SilentHost silent;  // outlives every staged executive
  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<RecordingApp> app;
  std::vector<COrvalisCeApp::ExecStart> starts;
  StagedExec* staged = nullptr;
  // Extra setup for the executives of later starts. It may be changed between two starts of one
  // test, and nothing is called while it is empty.
  std::function<void(StagedExec&)> stage;
};

// ---- The message table -------------------------------------------------------------------------------

struct Case {
  // Written straight into the window's uiState after the start, so a message is also tried in
  // states that a normal run might not be in when it arrives.
  int state;
  bool measuring;
  // Passed to the start when there is one. Idle cases run with both values too, to show that the
  // raw mode then makes no difference.
  int raw;
};

// What one message must leave behind. The last two fields have defaults, so a row that ends no
// measurement and answers 0 gives just the first three.
struct Expect {
  std::string status;                // the status bar's text afterwards (kBefore: unchanged)
  int state;                         // the state afterwards
  std::vector<std::string> events;   // calls into other subjects, sounds and boxes, in order
  // Compared only in cases that had a measurement; when false, the executive must still be there
  // and measuring.
  bool deleted = false;              // the measurement was ended and its executive deleted
  int64_t result = 0;                // the message's result (sent messages)
};

// One message with its expectations. The fields are filled by position and the last three have
// defaults, so a row that needs a check must also spell out its states and its preparation, with
// {} for none.
struct Row {
  const char* name;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  // Works from the case alone and cannot look at the window, so an expectation never copies what
  // the handler happened to do.
  std::function<Expect(const Case&)> expect;
  std::vector<int> states = {1, 2, 3, 4};
  // Runs after the start and after the state is set, but before the status text and the event list
  // are reset, so its own traces are not counted as the message's.
  std::function<void(RecordingApp&)> prepare = {};
  // Runs after the common comparisons and in idle cases as well, so a check that needs the
  // measurement has to ask `measuring` first.
  std::function<void(RecordingApp&, const Case&)> check = {};
};

// Builds the event that the fixture's onBox records, with line ends in the form the dialog service
// gives. `tail` is what the window appends to the program's text, such as a file name or a sensor
// ID.
std::string Box(uint32_t id, const std::u16string& tail = {}) { return "box " + BoxText(AppString(id) + tail); }
std::string Box(const std::u16string& text) { return "box " + BoxText(text); }

// The message changes nothing: same text, same state, no events, and a running measurement goes
// on.
Expect Same(const Case& c) { return {kBefore, c.state, {}}; }
// The message ends the measurement and leads back to state 1, from each of the tried states, 4
// included.
Expect Ready(const Case& c, std::vector<std::string> events = {}) { return {"Ready", 1, std::move(events), c.measuring}; }
// State 4 holds back the text but not the events: "reset begin" in state 4 leaves "(before)" in
// the status bar and still expects the ping.
Expect Status(const Case& c, const char* text, std::vector<std::string> events = {}) {
  return {c.state != 4 ? text : kBefore, c.state, std::move(events)};
}

// The rows outlive this function, so their lambdas capture `ping` and `noData` by value.
std::vector<Row> MessageTable() {
  const std::string ping = "sound ELEVATORPING";
  const std::u16string noData = ErrorText(0x30000032);
  std::vector<Row> rows = {
      {"connect begin", WM_KORA_CONNECT_BEGIN, 0, 0, [](const Case& c) { return Status(c, "Attaching to KORA"); }},
      {"reset begin", WM_KORA_RESET_BEGIN, 0, 0, [=](const Case& c) { return Status(c, "Resetting KORA", {ping}); }},
      {"initializing", WM_KORA_INITIALIZING, 0, 0,
       [=](const Case& c) { return Status(c, "Initializing KORA", {ping}); }},
      // Raw modes measure no sensors; without a measurement there is no raw mode.
      {"checking sensors", WM_KORA_CHECKING_SENSORS, 0, 0,
       [](const Case& c) {
         // With raw mode 1 in state 2, a measurement leaves the text unchanged, while the idle
         // window shows "Checking sensors".
         return Expect{c.state != 4 && (c.raw == 0 || !c.measuring) ? "Checking sensors" : kBefore, c.state, {}};
       }},
      {"calibrating", WM_KORA_CALIBRATING, 0, 0,
       [=](const Case& c) {
         // The ping comes in every state; the display gets the executive's configuration after it,
         // and only with a measurement outside state 4.
         std::vector<std::string> e = {ping};
         if (c.state != 4 && c.measuring) e.push_back("display config");
         return Status(c, "Calibrating KORA", e);
       }},
      {"starting scans", WM_KORA_STARTING_SCANS, 0, 0,
       [=](const Case& c) { return Status(c, "Starting KORA scans", {ping}); }, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // In state 4 the scans do not count as started and the channel count stays 0; elsewhere
         // it is 2, the sensors of the staged configuration.
         if (c.measuring) {
           // A fatal assertion leaves just this lambda; the table goes on with the next case.
           ASSERT_NE(a.measurement(), nullptr);
           EXPECT_EQ(a.measurement()->ScansStarted(), c.state != 4);
           EXPECT_EQ(a.measurement()->ChannelCount(), c.state != 4 ? 2 : 0);
           EXPECT_EQ(a.sensorSerialNumber, u"SN-7");
           EXPECT_EQ(a.sensorPartNumber, u"PN-7");
           EXPECT_EQ(Setting(u"VoltCalDate")->dword, kStagedVolt);
           EXPECT_EQ(Setting(u"KoraAdapterID")->text, u"A1B2C3D4E5F6");
         }
       }},
      {"stopped", WM_KORA_STOPPED, 0, 0,
       [](const Case& c) { return Expect{"Ready", c.state != 6 ? 1 : 6, {}, c.measuring}; }, {1, 2, 3, 4, 6}},
      {"error, selection cancelled", WM_KORA_ERROR, 0, 0x30000036, [](const Case& c) { return Ready(c); }},
      {"error", WM_KORA_ERROR, 0, 0x30000032, [=](const Case& c) { return Ready(c, {Box(noData)}); }},
      {"thread failed", WM_KORA_THREAD_FAILED, 0, 11, [](const Case& c) { return Ready(c, {Box(65)}); }},
      {"configuration file missing", WM_KORA_CONFIG_FILE_MISSING, 2, 0,
       [](const Case& c) { return Ready(c, {Box(66, c.measuring ? u"2D1122334455" : u"")}); }},
      {"configuration invalid", WM_KORA_CONFIG_INVALID, 0, 0,
       [](const Case& c) { return Ready(c, {Box(67, c.measuring ? u"2D1122334455" : u"")}); }},
      {"resistance calibration file", WM_KORA_OHM_CAL_FILE_ERROR, 0, 2,
       [](const Case& c) { return Ready(c, {Box(154, u"KS000001.rtd")}); }},
      {"voltage calibration file", WM_KORA_VOLT_CAL_FILE_ERROR, 0, 2,
       [](const Case& c) { return Ready(c, {Box(108, u"KS000001.cal")}); }},
      {"adapter calibration file", WM_KORA_ADAPTER_CAL_FILE_ERROR, 0, 0x30000037,
       [](const Case& c) { return Ready(c, {Box(155)}); }},
      {"test averaging", WM_KORA_TEST_AVERAGING, 0, 0, Same, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // The message does nothing but set a mark in the measurement, so without a measurement
         // there is nothing to look at.
         if (c.measuring) {
           ASSERT_NE(a.measurement(), nullptr);
           EXPECT_TRUE(a.measurement()->AveragingHasStarted());
         }
       }},
      {"test done", WM_KORA_TEST_DONE, 0, 0,
       [](const Case& c) { return Expect{kBefore, 1, {"judge"}, c.measuring}; }, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case&) { EXPECT_FALSE(a.Measuring()); }},
      // Judged once per measurement, however often its end is reported (without one nothing was
      // judged before).
      {"test done again", WM_KORA_TEST_DONE, 0, 0,
       [](const Case& c) { return c.measuring ? Same(c) : Expect{kBefore, 1, {"judge"}}; }, {1, 2, 3, 4},
       [](RecordingApp& a) {
         // Marks the end as already judged before the message arrives, so the handler must neither
         // judge again nor end the measurement.
         if (a.measurement() != nullptr) a.measurement()->FirstTestEnd();
       }},
      {"datalog not created", WM_KORA_DATALOG_CREATE_FAILED, 0, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {Box(144)}}; }},
      {"calibration check started", WM_KORA_CALCHECK_STARTED, 0, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {"tap 0"}}; }, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // The mark lives in the measurement and is checked only with one, while the tap is
         // switched off in idle cases as well.
         if (c.measuring) {
           ASSERT_NE(a.measurement(), nullptr);
           EXPECT_TRUE(a.measurement()->IsCalibrationRun());
         }
       }},
      {"calibration started", WM_KORA_CALIBRATION_STARTED, 0, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {"tap 0"}}; }, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // A calibration sets the same mark as a calibration check, so the scan texts of both
         // count down the time left.
         if (c.measuring) {
           ASSERT_NE(a.measurement(), nullptr);
           EXPECT_TRUE(a.measurement()->IsCalibrationRun());
         }
       }},
      {"calibration check done", WM_KORA_CALCHECK_DONE, 0, 0,
       [](const Case& c) {
         // The result goes into the history before the dialog with the results is opened, and the
         // measurement is over afterwards. An idle window ignores the message.
         return c.measuring ? Ready(c, {"cal check history", "sound ROYALFAN", "cal check results"}) : Same(c);
       }},
      {"calibration done, point taken", WM_KORA_CALIBRATION_DONE, 0, 0,
       [](const Case& c) {
         // The point is offered first and processed next. An accept answer of 1 changes the status
         // text to "Writing Calibration...".
         return c.measuring ? Expect{"Writing Calibration...", 1, {"accept point", "process point", "sound ROYALFAN"}, true}
                            : Same(c);
       }},
      {"calibration done, point refused", WM_KORA_CALIBRATION_DONE, 0, 0,
       [](const Case& c) {
         // A refusal keeps the old status text but nothing else: the point is still handed on for
         // processing and the measurement still ends.
         return c.measuring ? Expect{kBefore, 1, {"accept point", "process point", "sound ROYALFAN"}, true} : Same(c);
       },
       {1, 2, 3, 4}, [](RecordingApp& a) { a.acceptAnswer = 0; }},
      {"calibration point", WM_ORVALIS_CAL_POINT, 0, 0,
       [](const Case& c) {
         // Here the point comes without the accept question, so only its processing and the sound
         // are expected.
         return c.measuring ? Expect{kBefore, 1, {"process point", "sound ROYALFAN"}, true} : Same(c);
       }},
      {"ask calibrate, storage low", WM_KORA_ASK_CALIBRATE, 1, 0,
       [](const Case& c) { return Expect{"Ready", 1, {"box " + BoxText(AppString(256) + AppString(260))}, c.measuring, 2}; },
       {1, 2, 3, 4}, [](RecordingApp& a) { a.memorySplit.storageLow = true; }},
      {"ask calibrate, calibrate", WM_KORA_ASK_CALIBRATE, 1, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {"prompt(1)"}, false, 0}; }, {1, 2, 3, 4},
       [](RecordingApp& a) { a.promptAnswer = 0; }},
      {"ask calibrate, check", WM_KORA_ASK_CALIBRATE, 1, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {"prompt(1)"}, false, 1}; }, {1, 2, 3, 4},
       [](RecordingApp& a) { a.promptAnswer = 1; }},
      {"ask calibrate, cancel", WM_KORA_ASK_CALIBRATE, 0, 0,
       [](const Case& c) { return Expect{"Ready", 1, {"prompt(0)"}, c.measuring, 2}; }, {1, 2, 3, 4},
       [](RecordingApp& a) { a.promptAnswer = 2; }},
      {"calibration cancelled", WM_ORVALIS_CAL_CANCELLED, 0, 0, [](const Case& c) { return Ready(c); }},
      {"first calibration point", WM_ORVALIS_CAL_FIRST_POINT, 0, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {Box(188)}}; }},
      {"calibration file updated", WM_ORVALIS_CAL_FILE_UPDATED, 0, 0,
       [](const Case& c) { return Expect{"Ready", c.state, {Box(187)}}; }},
      {"identified", WM_KORA_IDENTIFIED, 0, 0, Same, {1, 2, 3, 4},
       [](RecordingApp& a) {
         // Puts another serial number into both the field and the registry, so that KS000001 found
         // afterwards must have come from the executive. The empty firmware and part number are
         // saved with it.
         CopyToField(a.moduleSerialNumber, 20, u"OLD00001");
         a.SaveModuleIdentity();
       },
       [](RecordingApp& a, const Case& c) {
         // Without an executive there is no identity to take, and what the preparation saved must
         // still be there.
         EXPECT_EQ(Setting(u"KoraSerialNumber")->text, c.measuring ? u"KS000001" : u"OLD00001");
         EXPECT_EQ(Setting(u"KoraFirmware")->text, c.measuring ? u"Firmware 5.12" : u"");
         EXPECT_EQ(std::u16string(a.modulePartNumber), c.measuring ? u"KM-0434-301" : u"");
       }},
      {"datalog disk full", WM_KORA_DATALOG_WRITE_ERROR, 0, 112,
       [](const Case& c) { return Expect{kBefore, c.state, {Box(259)}}; }},
      {"datalog write error", WM_KORA_DATALOG_WRITE_ERROR, 0, 5,
       [](const Case& c) { return Expect{kBefore, c.state, {"box Unable to continue logging data.\nError: 5"}}; }},
      {"voltage calibration expired", WM_KORA_VOLT_CAL_EXPIRED, 0, 0x30000038, [](const Case& c) { return Ready(c); },
       {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // Only the voltage date is taken from the executive. The resistance date stays at the 17
         // set before the message, and idle the voltage date does too.
         EXPECT_EQ(a.voltCalDate, c.measuring ? kStagedVolt : 17u);
         EXPECT_EQ(Setting(u"VoltCalDate")->dword, a.voltCalDate);
         EXPECT_EQ(Setting(u"OhmCalDate")->dword, 17u);
       }},
      {"resistance calibration expired", WM_KORA_OHM_CAL_EXPIRED, 0, 0x30000038, [](const Case& c) { return Ready(c); },
       {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         // The field and the registry must agree in both cases: the staged date with a
         // measurement, 17 without.
         EXPECT_EQ(a.ohmCalDate, c.measuring ? kStagedOhm : 17u);
         EXPECT_EQ(Setting(u"OhmCalDate")->dword, a.ohmCalDate);
       }},
      {"adapter calibration expired", WM_KORA_ADAPTER_CAL_EXPIRED, 0, 0x30000038,
       [](const Case& c) { return Ready(c); }, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case& c) {
         EXPECT_EQ(a.adapterCalDate, c.measuring ? kStagedAdapter : 17u);
         EXPECT_EQ(Setting(u"AdapterCalDate")->dword, a.adapterCalDate);
       }},
      {"datalog header failed", WM_KORA_DATALOG_HEADER_FAILED, 0, 0,
       [](const Case& c) { return Expect{kBefore, c.state, {Box(275)}}; }},
      {"port opening", WM_KORA_PORT_OPENING, 0, 0, Same, {1, 2, 3, 4}, {},
       [](RecordingApp& a, const Case&) { EXPECT_TRUE(a.mainWindow()->TimerRunning(kPortOpeningTimerId)); }},
      {"connect end", WM_KORA_CONNECT_END, 0, 0, Same, {1, 2, 3, 4},
       [](RecordingApp& a) { a.SetTimer(kPortOpeningTimerId, kPortOpeningTimerMs); },
       [](RecordingApp& a, const Case&) { EXPECT_FALSE(a.mainWindow()->TimerRunning(kPortOpeningTimerId)); }},
      {"calibration retry", WM_ORVALIS_CAL_RETRY, 0x30000032, 0,
       [=](const Case& c) { return Expect{kBefore, c.state, {Box(noData + u"\r\nPlease retry this calibration.")}}; }},
  };
  // A timed measurement that has run its time: the datalog closed, the measurement ended, then the
  // action after completion, and the box last.
  for (int action = 0; action <= 3; ++action) {
    // Indexed by the action, so the names must stay in the order 0 to 3.
    static const char* names[] = {"timed done, stay", "timed done, log off", "timed done, power off",
                                  "timed done, log off and power off"};
    rows.push_back(
        {names[action], WM_KORA_TIMED_DONE, 0, 0,
         [action](const Case& c) {
           // Action 3 expects "log off", "power off" and the box, and state 0. Action 2 expects
           // "power off" and the box, and state 1, because only a log off leads to state 0.
           std::vector<std::string> e;
           if (action == 1 || action == 3) e.push_back("log off");
           if (action == 2 || action == 3) e.push_back("power off");
           e.push_back(Box(135));
           return Expect{kBefore, action == 1 || action == 3 ? 0 : 1, e, c.measuring};
         },
         {1, 2, 3, 4},
         [action](RecordingApp& a) { a.timedAction = action; },
         [](RecordingApp& a, const Case&) { EXPECT_FALSE(a.Measuring()); }});
  }
  return rows;
}

// Each row runs for all its states, idle and measuring, in raw modes 0 and 1, so a row with the
// four usual states makes 16 cases, all on one window.
TEST_F(MeasureWindow, EveryEngineMessageInEveryStateWithAndWithoutAMeasurement) {
  for (const Row& row : MessageTable()) {
    for (int state : row.states) {
      for (bool measuring : {false, true}) {
        for (int raw : {0, 1}) {
          const Case c{state, measuring, raw};
          SCOPED_TRACE(std::string(row.name) + ", state " + std::to_string(state) +
                       (measuring ? ", measuring" : ", idle") + ", raw mode " + std::to_string(raw));
          // The window before the message.
          app->StopMeasurement();
          // Delivers what the previous case left queued, so that it cannot show up among this
          // case's events.
          Drain();
          // The timed cases that log off run the window's real LogOff, so the log-on is set again
          // for every case.
          app->loggedOn = 1;
          // From here on, whatever a row's preparation or message may have changed is put back,
          // since the window is shared by all cases. A new row that changes another setting needs
          // it reset here.
          app->memorySplit.storageLow = false;
          app->promptAnswer = 0;
          app->acceptAnswer = 1;
          app->timedAction = 0;
          app->voltCalDate = app->ohmCalDate = app->adapterCalDate = 17;
          CopyToField(app->moduleSerialNumber, 20, u"KS000001");
          CopyToField(app->moduleFirmware, 22, u"");
          CopyToField(app->modulePartNumber, 12, u"");
          // A real start, so the measurement is built the way the window builds it. It also sets a
          // state of its own, which is why the case's state is written afterwards.
          if (measuring) app->StartMeasurement(raw);
          ASSERT_EQ(app->Measuring(), measuring);
          app->uiState = state;
          if (row.prepare) row.prepare(*app);
          app->SetStatusText(u"(before)");
          // Cleared last, because the start has already recorded events, such as the tap setting.
          app->events.clear();

          const int64_t result = app->MainWindowProc(row.message, row.wParam, row.lParam);
          Drain();

          const Expect e = row.expect(c);
          EXPECT_EQ(Status(), e.status);
          EXPECT_EQ(app->uiState, e.state);
          EXPECT_EQ(app->events, e.events);
          EXPECT_EQ(result, e.result);
          // An idle case has no executive whose end could be compared.
          if (measuring) {
            EXPECT_EQ(app->Executive() == nullptr, e.deleted);
            EXPECT_EQ(app->Measuring(), !e.deleted);
          }
          if (row.check) row.check(*app, c);
        }
      }
    }
  }
}

// The return value says whether the number was handled here; for these it must be false, so that
// the caller can deal with them.
TEST_F(MeasureWindow, NumbersOfTheRangeThatAreNoMessageOfItsOwnAreLeftAlone) {
  int64_t result = -1;
  for (uint32_t n : {9u, 13u, 23u, 43u, 44u, 50u})
    EXPECT_FALSE(app->OnMeasurementMessage(winmsg::kUser + n, 0, 0, result)) << n;
}

// ---- Starts and the executive's own channel to the window ---------------------------------------------------

TEST_F(MeasureWindow, PlainStartsHandTheExecutiveTheWindowsChoices) {
  // The settings get different values, so that two choices handed over in the wrong place would be
  // noticed.
  app->autolog = 1;
  app->statWindowType = 3;
  // Index 2 stands for 500 ms, as checked below.
  app->scanPeriodIndex = 2;
  app->comPort = 7;
  // With more than one track, the file prefix includes the track's name. "Track/1" and "Chuck:A"
  // also hold characters that must become dots.
  app->trackCount = 2;
  app->trackName = u"Track/1";
  app->moduleName = u"Chuck:A";
  for (int raw : {0, 1, 2}) {
    SCOPED_TRACE(raw);
    starts.clear();
    app->events.clear();
    app->StartMeasurement(raw);
    ASSERT_EQ(starts.size(), 1u);
    const auto& s = starts[0];
    EXPECT_EQ(s.kind, COrvalisCeApp::ExecStart::Kind::Plain);
    EXPECT_EQ(s.root, u"\\Storage Card\\");
    EXPECT_EQ(s.autolog, 1);
    EXPECT_EQ(s.statsWindowType, 3);
    EXPECT_EQ(s.comPort, 7);
    EXPECT_EQ(s.scanPeriodMs, 500u);
    EXPECT_EQ(s.rawMode, raw);
    EXPECT_EQ(s.prefix, u"Track.1_Chuck.A_");
    // The executive writes into the window's own scan history, so this must be the same object and
    // not another of its kind.
    EXPECT_EQ(s.ring, app->scanHistory.get());
    EXPECT_NE(s.host, nullptr);
    EXPECT_EQ(app->uiState, kUiStarting);
    // A measurement of its own: nothing of the one before (which had started its scans, a
    // calibration run, its averaging and its judging) carries over.
    const RunningMeasurement* m = app->measurement();
    // Stops here on null, since all the checks that follow read through `m`.
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->kind(), RunningMeasurement::Kind::Plain);
    EXPECT_EQ(m->rawMode(), raw);
    EXPECT_FALSE(m->ScansStarted());
    EXPECT_FALSE(m->IsCalibrationRun());
    EXPECT_FALSE(m->AveragingHasStarted());
    EXPECT_FALSE(m->TestJudged());
    EXPECT_FALSE(m->StoppedWhileLogging());
    // NaN stands for no temperature yet. It is unequal even to itself, so it needs isnan rather
    // than a comparison.
    EXPECT_TRUE(std::isnan(m->ColdJunctionTemp()));
    // Tapping is switched on for a sensor measurement and off for the raw modes.
    EXPECT_EQ(app->events, std::vector<std::string>{raw == 0 ? "tap 1" : "tap 0"});
    // One executive at most: a second start while it runs makes none.
    app->StartMeasurement(raw);
    EXPECT_EQ(starts.size(), 1u);
    EXPECT_EQ(app->measurement(), m);
    // What the engine reports of this one, for the next start to leave behind.
    for (uint32_t message : {WM_KORA_STARTING_SCANS, WM_KORA_CALIBRATION_STARTED, WM_KORA_TEST_AVERAGING})
      app->MainWindowProc(message, 0, 0);
    // Called through the window's pointer because `m` is const; both point to the same
    // measurement.
    app->measurement()->FirstTestEnd();
    EXPECT_TRUE(m->ScansStarted() && m->IsCalibrationRun() && m->AveragingHasStarted() && m->TestJudged());
    // `m` must not be used after this, as the measurement it points to has ended.
    app->StopMeasurement();
    EXPECT_FALSE(app->Measuring());
  }
}

// The comment dialog comes up only when data is logged and the record method is 0. Refusing it
// calls off the whole start.
TEST_F(MeasureWindow, TimedStartAsksForTheCommentOnlyWhenItLogsAndTheMethodSaysSo) {
  app->timedDurationSeconds = 90;
  app->statWindowType = 4;
  struct TimedCase {
    int logData, method, commentAnswer;
    bool starts;
    std::vector<std::string> events;
  };
  // The first two cases would refuse the dialog but still start, which shows that it was not
  // opened. "tap 0" comes before the dialog and "tap 1" once the measurement starts, so a refusal
  // leaves "tap 0" alone.
  const std::vector<TimedCase> cases = {
      {0, 0, QDialog::Rejected, true, {"tap 0", "tap 1"}},
      {1, 1, QDialog::Rejected, true, {"tap 0", "tap 1"}},
      {1, 0, QDialog::Accepted, true, {"tap 0", "comment(1)", "tap 1"}},
      {1, 0, QDialog::Rejected, false, {"tap 0", "comment(1)"}},
  };
  for (const TimedCase& t : cases) {
    SCOPED_TRACE(testing::Message() << t.logData << t.method << t.commentAnswer);
    starts.clear();
    app->events.clear();
    // Set anew for each case, so that an unchanged state can be told from a start.
    app->uiState = kUiReady;
    app->timedLogData = t.logData;
    app->commentRecordMethod = t.method;
    app->commentAnswer = t.commentAnswer;
    int64_t result = 0;
    ASSERT_TRUE(app->OnMeasurementMessage(WM_ORVALIS_START_TIMED, 0, 0, result));
    EXPECT_EQ(app->events, t.events);
    // Fatal on purpose: the checks below read the first start.
    ASSERT_EQ(starts.size(), t.starts ? 1u : 0u);
    EXPECT_EQ(app->uiState, t.starts ? kUiStarting : kUiReady);
    if (t.starts) {
      EXPECT_EQ(starts[0].kind, COrvalisCeApp::ExecStart::Kind::Timed);
      EXPECT_EQ(starts[0].durationSeconds, 90u);
      EXPECT_EQ(starts[0].autolog, t.logData);
      EXPECT_EQ(starts[0].statsWindowType, 4);
      EXPECT_EQ(starts[0].rawMode, 0);
      ASSERT_NE(app->measurement(), nullptr);
      EXPECT_EQ(app->measurement()->kind(), RunningMeasurement::Kind::Timed);
    }
    app->StopMeasurement();
  }
}

// The scan period comes from the test specification and not from the window's period index.
TEST_F(MeasureWindow, TestStartTakesTheTestsPeriodAndTheLogChoices) {
  CCeTestSpec test;
  test.SetSettleTime(30);
  test.SetAverageTime(20);
  app->testSpec = &test;
  struct TestCase {
    bool logTest, logSettling;
    int autolog, settling;
  };
  // The first case ticks the settling data without the test data and expects 0 for both: settling
  // data is logged only as part of the test's log.
  for (const TestCase& t : {TestCase{false, true, 0, 0}, TestCase{true, false, 1, 0}, TestCase{true, true, 1, 1}}) {
    starts.clear();
    app->logTestDataCheck->setChecked(t.logTest);
    app->logSettlingDataCheck->setChecked(t.logSettling);
    app->StartTestMeasurement();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].kind, COrvalisCeApp::ExecStart::Kind::Test);
    // The window hands on the pointer, so the specification must outlive the measurement.
    EXPECT_EQ(starts[0].test, &test);
    EXPECT_EQ(starts[0].autolog, t.autolog);
    EXPECT_EQ(starts[0].logSettlingData, t.settling);
    EXPECT_EQ(starts[0].scanPeriodMs, uint32_t(test.GetOV5ScanPeriod()));
    EXPECT_EQ(app->uiState, kUiStarting);
    app->StopMeasurement();
  }
  // `test` goes at the end of this function, before TearDown deletes the window, which must not
  // keep a pointer to it.
  app->testSpec = nullptr;
}

TEST_F(MeasureWindow, NoStartWithoutACard) {
  // Choosing an empty path takes the storage root away again, after SetUp had found the card. The
  // start must then show one box and make no executive.
  app->storageCard.Choose({});
  app->StartMeasurement(0);
  EXPECT_TRUE(starts.empty());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), BoxText(AppString(313)));
}

// The real way in: the executive's host posts and sends through the window's bridge. A message of
// an executive that has been deleted since never acts, even when a new measurement runs.
TEST_F(MeasureWindow, MessagesOfADeletedExecutiveAreDropped) {
  app->loggedOn = 1;
  app->StartMeasurement(0);
  ASSERT_NE(staged, nullptr);
  // This host belongs to the first executive and may be used only until the measurement is stopped
  // below.
  engine::EngineHost* first = starts[0].host;
  first->Post(WM_KORA_CONNECT_BEGIN, 0, 0);
  Drain();
  EXPECT_EQ(Status(), "Attaching to KORA");
  app->StopMeasurement();
  // The window's host for the first executive is gone with it; a copy of its channel still
  // delivers what was queued before: a stop queued by the first measurement arrives after the
  // second has started.
  auto host = std::make_shared<WindowEngineHost>(app->bridge(), 1);
  app->StartMeasurement(0);
  // A state in which a stop or an error that got through would show, since both lead back to
  // ready.
  app->uiState = kUiMeasuring;
  host->Post(WM_KORA_STOPPED, 0, 0);
  host->Post(WM_KORA_ERROR, 0, 0x30000032);
  auto reply = std::make_shared<engine::HostReply>();
  host->Send(WM_KORA_ASK_CALIBRATE, 1, 0, reply);
  Drain();
  EXPECT_NE(app->Executive(), nullptr);
  EXPECT_EQ(app->uiState, kUiMeasuring);
  EXPECT_TRUE(answers.boxes.empty());
  // The dropped question is cancelled and not left open, so a worker waiting for the answer is let
  // go. Drain has to come first, because the window that settles the reply runs on this same
  // thread.
  EXPECT_TRUE(reply->Wait().cancelled);
  // The current executive's own host is heard.
  auto current = std::make_shared<WindowEngineHost>(app->bridge(), 2);
  auto answer = std::make_shared<engine::HostReply>();
  // The prompt's answer must come back unchanged as the value of the reply.
  app->promptAnswer = 1;
  current->Send(WM_KORA_ASK_CALIBRATE, 1, 0, answer);
  Drain();
  const engine::HostAnswer a = answer->Wait();
  EXPECT_FALSE(a.cancelled);
  EXPECT_EQ(a.value, 1);
}

TEST_F(MeasureWindow, ASendGivenUpBeforeTheWindowCameToItIsNotHandled) {
  app->StartMeasurement(0);
  app->events.clear();
  auto host = std::make_shared<WindowEngineHost>(app->bridge(), 1);
  auto reply = std::make_shared<engine::HostReply>();
  host->Send(WM_KORA_ASK_CALIBRATE, 1, 0, reply);
  reply->Cancel();  // the measurement was stopped meanwhile
  Drain();
  // The host carries the number of the running executive, so it is the cancelled reply alone that
  // keeps the prompt from being recorded.
  EXPECT_TRUE(app->events.empty());
}

// ---- Scans ------------------------------------------------------------------------------------------

TEST(ScanStatus, TextsOfEachKindOfRun) {
  EnsureQtApp();
  struct C {
    ScanStatusInputs in;
    const char16_t* text;
  };
  // The elapsed time counts up and the text shows what is left of the run length.
  auto cal = [](uint32_t length, uint32_t elapsed) {
    ScanStatusInputs in;
    in.calibrationRun = true;
    in.calRunLengthMs = length;
    in.elapsedMs = elapsed;
    in.testRun = true;  // a calibration run's text comes first
    return in;
  };
  // Both phases count from the start of the test: settling ends at 30 s and averaging at 30 + 20 =
  // 50 s, so 31 s elapsed leaves 19 s of averaging.
  auto test = [](bool averaging, uint32_t elapsed) {
    ScanStatusInputs in;
    in.testRun = true;
    in.averagingStarted = averaging;
    in.settleSeconds = 30;
    in.averageSeconds = 20;
    in.elapsedMs = elapsed;
    return in;
  };
  // Raw modes show the sensor ID in place of the time. Mode 0 is the sensor measurement, which
  // shows the time even when an ID is there.
  auto raw = [](int mode, const char16_t* id) {
    ScanStatusInputs in;
    in.rawMode = mode;
    in.sensorId = id;
    in.elapsedMs = 1234;
    return in;
  };
  auto plain = [](uint32_t elapsed) {
    ScanStatusInputs in;
    in.elapsedMs = elapsed;
    return in;
  };
  // "sec" is used only for exactly 1000 ms left: 1001 and 999 ms also print as 1.0 but take
  // "secs". Whole seconds are cut before subtracting, so 12999 ms counts as 12 and leaves 18, and
  // tenths are cut too: 3723456 ms ends in 03.4. Past the end, the time left stays at 0.
  const std::vector<C> cases = {
      {cal(60000, 59000), u"Time left: 1.0 sec"},
      {cal(60000, 58999), u"Time left: 1.0 secs"},
      {cal(60000, 59001), u"Time left: 1.0 secs"},
      {cal(60000, 0), u"Time left: 60.0 secs"},
      {cal(60000, 61000), u"Time left: 0.0 secs"},
      {test(false, 0), u"Settling: 30 secs"},
      {test(false, 12999), u"Settling: 18 secs"},
      {test(false, 45000), u"Settling: 0 secs"},
      {test(true, 31000), u"Averaging: 19 secs"},
      {test(true, 99000), u"Averaging: 0 secs"},
      {raw(1, u"2D1122334455"), u"ID: 2D1122334455"},
      {raw(2, u""), u"ID: None"},
      {raw(0, u"2D1122334455"), u"0:00:01.2"},
      {plain(0), u"0:00:00.0"},
      {plain(3723456), u"1:02:03.4"},
      {plain(36000000 + 59999), u"10:00:59.9"},
  };
  for (const C& c : cases) EXPECT_EQ(U8(ScanStatusText(c.in)), U8(c.text));
}

TEST_F(MeasureWindow, TheFirstScanShowsTheMeasurementAndEachScanReachesTheDisplay) {
  app->StartMeasurement(1);
  app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  app->events.clear();
  // The first scan moves the window to measuring and prepares the display before the scan itself
  // is handed over.
  app->MainWindowProc(WM_KORA_NEW_SCAN, 0, 0);
  EXPECT_EQ(app->uiState, kUiMeasuring);
  EXPECT_EQ(Status(), "ID: 2D1122334455");
  // The two digits after the serial number are battery and power. The scan line gives 2 channels
  // and 0 ms, as the staged executive has measured nothing.
  EXPECT_EQ(app->events, (std::vector<std::string>{"display clear", "view tabs", "display status KS000001 00",
                                                   "display scan 2 0", "display measuring 1"}));
  app->events.clear();
  // Without a display a scan makes no calls at all, and the state stays.
  app->withDisplay = false;
  app->MainWindowProc(WM_KORA_NEW_SCAN, 0, 0);
  EXPECT_TRUE(app->events.empty());
  EXPECT_EQ(app->uiState, kUiMeasuring);
}

// ---- File prefix and registry ---------------------------------------------------------------------------

TEST(FilePrefix, TracksModulesAndCharactersNoNameMayHold) {
  struct C {
    int tracks;
    const char16_t* track;
    const char16_t* module;
    const char16_t* prefix;
  };
  // The track counts only when there is more than one, the module always, and a missing name adds
  // neither text nor underscore. Forbidden characters are replaced one for one, so nine of them
  // give nine dots.
  const std::vector<C> cases = {
      {1, u"T", u"M", u"M_"},
      {2, u"T", u"M", u"T_M_"},
      {2, nullptr, u"M", u"M_"},
      {2, u"T", nullptr, u"T_"},
      {0, nullptr, nullptr, u""},
      {1, u"T", u"A/B", u"A.B_"},
      {2, u"\"*/:<>?\\|", u"x|y", u"........._x.y_"},
  };
  for (const C& c : cases) EXPECT_EQ(U8(FilePrefixFor(c.tracks, c.track, c.module)), U8(c.prefix));
  // Each of the nine alone.
  for (char16_t ch : std::u16string(u"\"*/:<>?\\|"))
    EXPECT_EQ(FilePrefixFor(1, nullptr, std::u16string{u'a', ch, u'b'}.c_str()), u"a.b_");
}

TEST_F(MeasureWindow, ModuleIdentityIsKeptInItsFieldsAndWrittenWithTheFieldsByteCounts) {
  // Over-long texts from the module are cut to their fields, never beyond.
  app->StartMeasurement(0);
  // Set after the start, so the long texts can reach the window's fields only through the two
  // messages below.
  staged->SetIdentity(u"SERIAL-NUMBER-WAY-TOO-LONG-FOR-ANY-FIELD", u"PART-NUMBER-TOO-LONG", u"REV-LONG",
                      u"FIRMWARE TEXT LONGER THAN TWENTY-ONE");
  staged->SetIds(u"", u"ADAPTER-ID-LONGER-THAN-THIRTEEN");
  app->MainWindowProc(WM_KORA_IDENTIFIED, 0, 0);
  app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  EXPECT_EQ(std::u16string(app->moduleFirmware), u"FIRMWARE TEXT LONGER ");
  EXPECT_EQ(std::u16string(app->moduleRevision), u"REV-L");
  EXPECT_EQ(std::u16string(app->modulePartNumber), u"PART-NUMBER");
  // The field has room for 20 characters, the last being the terminator, so 19 remain.
  EXPECT_EQ(std::u16string(app->moduleSerialNumber), u"SERIAL-NUMBER-WAY-T");
  EXPECT_EQ(std::u16string(app->moduleAdapterId), u"ADAPTER-ID-LO");
  // Written with the byte counts: 42, 10, 22, 18 and 26 bytes.
  EXPECT_EQ(Setting(u"KoraFirmware")->text, u"FIRMWARE TEXT LONGER ");
  EXPECT_EQ(Setting(u"KoraRevision")->text, u"REV-L");
  EXPECT_EQ(Setting(u"KoraPartNumber")->text, u"PART-NUMBER");
  // 18 bytes are 9 characters of two bytes each, so the registry keeps less of the serial number
  // than the field does, and the next program start sees only those 9.
  EXPECT_EQ(Setting(u"KoraSerialNumber")->text, u"SERIAL-NU");
  EXPECT_EQ(Setting(u"KoraAdapterID")->text, u"ADAPTER-ID-LO");
  // Read back at start.
  RecordingApp other;
  // A second window object that was never opened: what it holds afterwards can only have come from
  // the registry.
  other.LoadModuleIdentity();
  EXPECT_EQ(std::u16string(other.moduleFirmware), u"FIRMWARE TEXT LONGER ");
  EXPECT_EQ(std::u16string(other.moduleSerialNumber), u"SERIAL-NU");
  EXPECT_EQ(other.voltCalDate, kStagedVolt);
  EXPECT_EQ(other.ohmCalDate, kStagedOhm);
  EXPECT_EQ(other.adapterCalDate, kStagedAdapter);
  // Values of another type, or longer than the bytes read, read as empty and 0.
  auto& reg = platform::Registry::Device();
  reg.SetDword(SettingsKey(), u"KoraFirmware", 5);
  reg.SetString(SettingsKey(), u"OhmCalDate", u"yesterday");
  // Seven characters take 14 bytes, more than the 10 read for the revision. Such a value is
  // dropped as a whole, not cut to fit.
  reg.SetString(SettingsKey(), u"KoraRevision", u"ABCDEFG");
  other.LoadModuleIdentity();
  EXPECT_EQ(std::u16string(other.moduleFirmware), u"");
  EXPECT_EQ(std::u16string(other.moduleRevision), u"");
  EXPECT_EQ(other.ohmCalDate, 0u);
  // A value that cannot be read does not keep the others from loading.
  EXPECT_EQ(std::u16string(other.modulePartNumber), u"PART-NUMBER");
}

TEST_F(MeasureWindow, ANewSensorSerialNumberClearsTheThreeDates) {
  app->voltCalDate = app->ohmCalDate = app->adapterCalDate = 99;
  // The same serial number as in the fixture's configuration, so the first start below sees a
  // known sensor.
  app->sensorSerialNumber = u"SN-7";
  // The executive has no dates here, and a date of 0 must not replace the 99 held by the window.
  stage = [](StagedExec& e) { e.SetDates(0, 0, 0); };
  app->StartMeasurement(0);
  app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  // The same sensor: the dates stay.
  EXPECT_EQ(app->voltCalDate + app->ohmCalDate + app->adapterCalDate, 3u * 99u);
  app->StopMeasurement();
  // A new sensor: the old dates are cleared first and then the executive's dates are taken, so 555
  // arrives while the other two end at 0 and not at 99.
  stage = [](StagedExec& e) {
    e.SetDates(0, 555, 0);
    e.SetConfig(MakeConfig(3, u"SN-8", u"PN-8"));
  };
  app->StartMeasurement(0);
  app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  EXPECT_EQ(app->voltCalDate, 0u);
  EXPECT_EQ(app->ohmCalDate, 555u);
  EXPECT_EQ(app->adapterCalDate, 0u);
  EXPECT_EQ(app->sensorSerialNumber, u"SN-8");
  EXPECT_EQ(Setting(u"VoltCalDate")->dword, 0u);
  EXPECT_EQ(Setting(u"OhmCalDate")->dword, 555u);
}

TEST_F(MeasureWindow, CommentSettingsRoundTrip) {
  // The line break and the quotes must come back exactly as they were typed.
  app->comment = u"Lot 7\r\nChamber \"B\"";
  app->commentRecordMethod = 1;
  app->SaveCommentSettings();
  const auto stored = Setting(u"Comment");
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->type, platform::RegType::String);
  // The whole text: (length + 1) x 2 bytes with its terminator.
  EXPECT_EQ((stored->text.size() + 1) * 2, (app->comment.size() + 1) * 2);
  EXPECT_EQ(stored->text, app->comment);
  RecordingApp other;
  other.LoadCommentSettings();
  EXPECT_EQ(other.comment, app->comment);
  EXPECT_EQ(other.commentRecordMethod, 1);
  // A method of another type, or none at all, is 0; a comment of another type is empty.
  auto& reg = platform::Registry::Device();
  reg.SetString(SettingsKey(), u"CommentRecordMethod", u"1");
  reg.SetDword(SettingsKey(), u"Comment", 3);
  other.LoadCommentSettings();
  EXPECT_EQ(other.commentRecordMethod, 0);
  EXPECT_EQ(other.comment, u"");
  reg.DeleteValue(SettingsKey(), u"CommentRecordMethod");
  // Put in first, so that the 0 checked below must come from the load and is not left over from
  // the one before.
  other.commentRecordMethod = 9;
  other.LoadCommentSettings();
  EXPECT_EQ(other.commentRecordMethod, 0);
}

// ---- The Perform Calibration prompt ---------------------------------------------------------------------

// Clicks `button` of the prompt once it shows.
void ClickWhenShown(std::function<QPushButton*(CCalPromptDlg&)> button, std::function<void(CCalPromptDlg&)> look = {}) {
  // Must be called before the prompt is opened: opening it blocks the caller, and the timer then
  // fires inside the dialog's own event loop. Both functions are captured by value, since this one
  // has returned by then.
  QTimer::singleShot(0, [button, look] {
    // Null when no prompt is open or another dialog is in front; the assertion then reports it
    // instead of clicking on the wrong window.
    auto* dialog = dynamic_cast<CCalPromptDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (look) look(*dialog);
    button(*dialog)->click();
  });
}

TEST_F(MeasureWindow, CalibrationPromptWithAndWithoutACalibration) {
  CCalPromptDlg with(nullptr, 1);
  CCalPromptDlg without(nullptr, 0);
  EXPECT_EQ(with.windowTitle(), QStringLiteral("Perform Calibration?"));
  EXPECT_EQ(with.text()->text(), AppText(184));
  EXPECT_EQ(without.text()->text(), AppText(185));
  EXPECT_FALSE(with.checkButton()->isHidden());
  EXPECT_TRUE(without.checkButton()->isHidden());
  // Shortened by the distance between the bottoms of Check Calibration and Cancel; as wide.
  EXPECT_EQ(without.width(), with.width());
  EXPECT_EQ(with.height() - without.height(),
            with.checkButton()->geometry().bottom() - with.cancelButton()->geometry().bottom());
  EXPECT_GT(with.height(), without.height());
  // Cancel has to stay visible in the shortened prompt.
  EXPECT_LE(without.cancelButton()->geometry().bottom(), without.height());
  EXPECT_EQ(with.checkButton()->property("controlId").toInt(), 1057);
  EXPECT_EQ(with.text()->property("controlId").toInt(), 1056);
  EXPECT_EQ(with.calibrateButton()->property("controlId").toInt(), 3);
  EXPECT_EQ(with.cancelButton()->property("controlId").toInt(), 2);
  // Shown and given its events before the picture is taken, so that it is laid out and painted.
  // The pictures are saved for viewing and compared with nothing here.
  with.show();
  QCoreApplication::processEvents();
  with.grab().save(QString::fromStdString((ArtefactDir() / "cal_prompt_with_calibration.png").string()));
  without.show();
  QCoreApplication::processEvents();
  without.grab().save(QString::fromStdString((ArtefactDir() / "cal_prompt_without_calibration.png").string()));
}

TEST_F(MeasureWindow, EachPromptButtonIsTheSentMessagesAnswer) {
  // Lets the recording window open the real dialog instead of returning promptAnswer.
  app->realPrompt = true;
  struct C {
    int exists;
    std::function<QPushButton*(CCalPromptDlg&)> button;
    int64_t answer;
  };
  const std::vector<C> cases = {
      {1, [](CCalPromptDlg& d) { return d.calibrateButton(); }, 0},
      {1, [](CCalPromptDlg& d) { return d.checkButton(); }, 1},
      {1, [](CCalPromptDlg& d) { return d.cancelButton(); }, 2},
      {0, [](CCalPromptDlg& d) { return d.calibrateButton(); }, 0},
      {0, [](CCalPromptDlg& d) { return d.cancelButton(); }, 2},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(testing::Message() << c.exists << " " << c.answer);
    app->StartMeasurement(0);
    app->uiState = kUiMeasuring;
    // Capturing `c` by reference works because the click happens within the call on the next line,
    // before the loop moves on.
    ClickWhenShown(c.button, [&](CCalPromptDlg& d) { EXPECT_EQ(d.checkButton()->isHidden(), c.exists == 0); });
    // Does not return until the timer has clicked a button. Calibrate gives 0, Check 1 and Cancel
    // 2, whether or not a calibration exists.
    EXPECT_EQ(app->MainWindowProc(WM_KORA_ASK_CALIBRATE, uint64_t(c.exists), 0), c.answer);
    Drain();
    EXPECT_EQ(app->Measuring(), c.answer != 2);  // cancel leads back to ready
    app->StopMeasurement();
  }
  // Escape is Cancel, never Calibrate.
  CCalPromptDlg dialog(nullptr, 1);
  // Qt's dialogs call reject() when Escape is pressed.
  QTimer::singleShot(0, [&] { dialog.reject(); });
  EXPECT_EQ(dialog.Run(), QDialog::Rejected);
  // QDialog::Rejected is 0, which is also the answer for Calibrate, so the dialog's result must be
  // translated and never passed on as it is.
  EXPECT_EQ(AnswerOfCalPrompt(QDialog::Rejected), engine::kAskCalibrateCancel);
}

// ---- Stop while logging -----------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& b, uint32_t v) {
  // Lowest byte first on any machine: 1000, or 0x3E8, becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void PutFloat(std::vector<uint8_t>& b, float f) {
  uint32_t v;
  // Copies the bits without converting the number: 1.0f is written as 0x3F800000.
  std::memcpy(&v, &f, 4);
  Put32(b, v);
}
void PutString(std::vector<uint8_t>& b, const std::u16string& s) {
  // The length as four bytes, then one byte per character and no terminator, so "C" takes five
  // bytes. Only characters up to 0xFF keep their value.
  Put32(b, uint32_t(s.size()));
  for (char16_t c : s) b.push_back(uint8_t(c));
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  // Binary mode keeps line ends as they are. A file that cannot be opened gives no bytes, and the
  // comparison then fails.
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST_F(MeasureWindow, StoppingWhileLoggingRewritesTheDatalogsComment) {
  // The log's file name is made from local time, so the zone is fixed to get 060708 everywhere.
  const TimeZoneGuard zone("UTC");
  // 2024-03-05 06:07:08 UTC as FILETIME.
  static constexpr uint64_t start = 133540924280000000ull;
  struct C {
    const char16_t* track;
    const char16_t* module;
    std::u16string comment;
  };
  // The second case has no names and no comment, which brings out the texts that stand in for
  // missing names.
  const std::vector<C> cases = {
      {u"Track 1", u"Chuck 2", u"Lot 7, second run"},
      {nullptr, nullptr, u""},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(U8(c.comment));
    app->trackName = c.track;
    app->moduleName = c.module;
    // With one track, its name stays out of the file name but still appears in the rewritten
    // comment.
    app->trackCount = 1;
    app->comment = c.comment;
    app->loggedOn = 1;
    // User 0 is written to the log as "Guest" and not as the "User 0" that UserName would give.
    app->loggedOnUser = 0;
    app->scanPeriodIndex = 3;
    stage = [&](StagedExec& e) {
      // A fixed clock makes the file name and the start time known beforehand. The 64-bit time is
      // split into its low and high halves.
      e.SetDatalogClock([] { return platform::FileTime{uint32_t(start), uint32_t(start >> 32)}; });
    };
    app->StartMeasurement(0);
    app->uiState = kUiMeasuring;
    // Autolog's sent message opens the datalog with the operator and the comment, without the dialog.
    app->events.clear();
    app->MainWindowProc(WM_KORA_START_LOGGING, 0, 0);
    EXPECT_TRUE(app->events.empty());
    ASSERT_TRUE(app->HasOpenDatalog());
    const std::vector<std::vector<float>> values = {{21.5f, 22.25f}, {21.75f, 22.5f}};
    DatalogRowStats stats;
    stats.min = 1.0f;
    stats.max = 2.0f;
    stats.mean = 1.5f;
    stats.range = 1.0f;
    stats.meanOfMeans = 1.25f;
    stats.meanOfRanges = 0.5f;
    stats.windowSeconds = 3.0f;
    // Times in the file count from the first row, which gets one period: 5000 and 6000 ms are
    // stored as 1000 and 2000.
    ASSERT_EQ(staged->WriteRow(5000, values[0], stats), 0u);
    ASSERT_EQ(staged->WriteRow(6000, values[1], stats), 0u);
    // Taken now, because the executive is gone once the measurement has stopped.
    const std::u16string path = app->Executive()->GetDatalogPath();
    const auto file = platform::MapDevicePath(path);
    ASSERT_TRUE(file.has_value());
    std::u16string folder;
    const std::u16string name = SplitPath(path, &folder);
    EXPECT_EQ(folder, u"\\Storage Card\\Orvalis\\Logs");
    EXPECT_EQ(U8(name), std::string(c.module ? "Chuck 2_" : "") + "20240305_060708.log");

    // A request only marks the measurement as stopped while logging and changes the state. The end
    // comes with the stopped message, which the test hands over itself, as there is no worker to
    // send it.
    app->RequestStop();
    EXPECT_EQ(app->uiState, kUiStopping);
    ASSERT_NE(app->measurement(), nullptr);
    EXPECT_TRUE(app->measurement()->StoppedWhileLogging());
    app->MainWindowProc(WM_KORA_STOPPED, 0, 0);
    EXPECT_FALSE(app->Measuring());
    EXPECT_EQ(app->uiState, kUiReady);

    // The datalog as the layout says it is written, then its comment rewritten behind the data.
    std::vector<uint8_t> b;
    // The header is four offsets, so the name starts at 16. With the 19 characters of
    // "20240305_060708.log" and an empty comment, the comment starts at 20 + 19 = 39 and the start
    // time at 24 + 19 = 43.
    Put32(b, 16);
    Put32(b, 20 + uint32_t(name.size()));
    Put32(b, 24 + uint32_t(name.size() + c.comment.size()));
    Put32(b, 0);  // the data offset, patched below
    PutString(b, name);
    PutString(b, c.comment);
    Put32(b, uint32_t(start));
    Put32(b, uint32_t(start >> 32));
    Put32(b, 1000);  // the period of index 3
    PutString(b, u"Guest");
    // Two sensor columns and seven of statistics; the loops and the Window entry below must add up
    // to this count.
    Put32(b, 2 + 7);
    for (const char16_t* sensor : {u"R1", u"R2"}) {
      PutString(b, sensor);
      PutString(b, u"C");
      Put32(b, 0);
    }
    for (const char16_t* column : {u"Min", u"Max", u"Mean", u"Range", u"AvgMean", u"AvgRng"}) {
      PutString(b, column);
      PutString(b, u"C");
      Put32(b, 0);
    }
    PutString(b, u"Window");
    PutString(b, u"");
    Put32(b, 10);
    Put32(b, 1);
    Put32(b, 2);
    for (uint32_t w : {3u, 0u, 3u, 0u, 3u, 7u}) Put32(b, w);
    // Per sensor the values MakeConfig set, stored as 32-bit floats: the second one has 25.0, 90.0
    // and 1.
    for (int i = 0; i < 2; ++i) {
      PutFloat(b, float(12.5 * (i + 1)));
      PutFloat(b, float(90.0 * i));
      Put32(b, uint32_t(i));
    }
    PutFloat(b, 100.0f);
    PutFloat(b, 2.5f);
    PutFloat(b, 0.0f);
    Put32(b, uint32_t(WAFERSTYLE_RECTANGLE));
    // The first four texts come from MakeConfig, in the file's order and not in the order they
    // were set; the last is the module's serial number.
    for (const char16_t* text : {u"FF8", u"PN-7", u"SN-7", u"2D1122334455", u"KS000001"}) PutString(b, text);
    Put32(b, 0x566C7472);
    Put32(b, 0x02000000);
    PutString(b, u"Firmware 5.12");
    PutString(b, u"KM-0434-301");
    Put32(b, kStagedVolt);
    Put32(b, kStagedOhm);
    Put32(b, kStagedAdapter);
    PutString(b, u"");
    PutString(b, u"A1B2C3D4E5F6");
    // The time in 100 ns units since 1904, divided down to seconds: about 3.8 billion, which needs
    // the unsigned 32-bit field.
    Put32(b, uint32_t((start - kFileTime1904) / 10000000ull));
    const uint32_t dataOffset = uint32_t(b.size());
    // Fills in the fourth header field, now that the length of everything before the data is
    // known. The copy uses the machine's byte order, so it agrees with Put32 on a little-endian
    // one.
    std::memcpy(&b[12], &dataOffset, 4);
    for (size_t r = 0; r < values.size(); ++r) {
      // A row is its time, two sensor values and seven statistics: ten fields of four bytes, 40
      // bytes in all.
      Put32(b, uint32_t(1000 * (r + 1)));  // the first row holds the period
      for (float v : values[r]) PutFloat(b, v);
      for (float s : {stats.min, stats.max, stats.mean, stats.range, stats.meanOfMeans, stats.meanOfRanges, stats.windowSeconds})
        PutFloat(b, s);
    }
    // The track and module names and an empty line go in front of the user's comment. A missing
    // track reads UNKNOWN and a missing module reads moduleName, letter for letter.
    const std::u16string rewritten =
        u"Track Name: " + std::u16string(c.track ? c.track : u"UNKNOWN") + u"\r\nModule Name: " +
        std::u16string(c.module ? c.module : u"moduleName") + u"\r\n\r\n" + c.comment;
    // The longer comment does not fit in its old place, so the name and comment are added after
    // the last row and the first two offsets turned to them. The old texts stay where they were,
    // and the other two offsets still hold.
    const uint32_t nameOffset = uint32_t(b.size());
    PutString(b, name);
    const uint32_t commentOffset = uint32_t(b.size());
    PutString(b, rewritten);
    std::memcpy(&b[0], &nameOffset, 4);
    std::memcpy(&b[4], &commentOffset, 4);

    // Compares the whole file, so a byte too many at the end fails as well.
    EXPECT_EQ(ReadAll(*file), b);
  }
}

TEST_F(MeasureWindow, LoggingOnDemandAsksForTheCommentByTheMethod) {
  app->loggedOnUser = 2;
  app->comment = u"on demand";
  struct C {
    int method, answer;
    bool opens;
    std::vector<std::string> events;
  };
  // Method 0 asks and a refusal opens no datalog; method 1 opens it without asking, so the
  // Rejected in the last case is never used.
  for (const C& c : {C{0, QDialog::Rejected, false, {"comment(1)"}}, C{0, QDialog::Accepted, true, {"comment(1)"}},
                     C{1, QDialog::Rejected, true, {}}}) {
    SCOPED_TRACE(c.method * 10 + c.answer);
    app->StartMeasurement(0);
    app->commentRecordMethod = c.method;
    app->commentAnswer = c.answer;
    // Cleared after the start, which records its tap setting.
    app->events.clear();
    app->StartLogging();
    EXPECT_EQ(app->events, c.events);
    EXPECT_EQ(app->HasOpenDatalog(), c.opens);
    // Also called when no datalog was opened, and must then simply leave none open.
    app->StopLogging();
    EXPECT_FALSE(app->HasOpenDatalog());
    app->StopMeasurement();
  }
}

}  // namespace

}  // namespace measurement_test
