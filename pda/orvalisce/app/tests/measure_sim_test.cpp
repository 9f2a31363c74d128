// Whole measurements from the window, with the real engine, on the simulated module over a
// pseudo-terminal published as the device root's COM port: the states a plain measurement passes,
// its sounds and the module identity it leaves in the registry; a module that never answers; the
// datalog that autolog opens at the engine's request; and logging started from the menu.
#include <gtest/gtest.h>

#include <QLabel>
#include <algorithm>
#include <filesystem>

#include "app/main_window.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "kora_sim/simulator.h"
#include "korafile/cal_file.h"
#include "measure_support.h"

namespace measure_sim_test {

using namespace measuretest;
namespace fs = std::filesystem;

namespace {

constexpr int kPort = 5;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x55};

class StateRecordingApp : public RecordingApp {
 public:
  std::vector<int> states;
  void SetUiState(int state) override {
    states.push_back(state);
    RecordingApp::SetUiState(state);
  }
};

class MeasureOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    fs::create_directories(device.root() / "Storage Card");
    // A generation-2 module with its voltage calibration, and a wafer whose ID chip names its
    // configuration file.
    kora_sim::Options o;
    o.modelRow = 8;  // KM-0434-002
    o.calibrationBusyMs = 50;
    sim = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim->Publish(device.root(), kPort)) << sim->LastError();
    sim->SetIdChip(1, kSensorRom);

    app = std::make_unique<StateRecordingApp>();
    ASSERT_TRUE(OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->comPort = kPort;
    app->loggedOn = 1;
    app->uiState = kUiReady;
    app->scanPeriodIndex = 2;  // 500 ms
    answers.onBox = [this](const ui::MessageBoxRequest& r) { app->Note("box " + r.text.toStdString()); };

    std::vector<double> offsets(640, 1000.0), gains(640, 1e-7), addends(640, 0.0);
    _CalFileData cal{};
    cal.dwSize = CAL_FILE_DATA_SIZE;
    cal.calTime = GetCurrentTime1904() - 86400;
    cal.table1 = offsets.data();
    cal.table2 = gains.data();
    cal.table3 = addends.data();
    cal.a = 4;
    cal.b = 2;
    cal.c = 80;
    ASSERT_EQ(WriteCalFile(u"\\Storage Card\\Orvalis\\Calibrations\\KS000001.cal", &cal), 0u);
    CWaferConfig* config = MakeConfig(2, u"SN-SIM", u"PN-SIM");
    config->SetWaferID(u"2D1122334455");
    for (int i = 0; i < 2; ++i) {
      config->GetSensor(i)->SetPin(i);
      config->GetSensor(i)->SetMethod(_tagDaqMethod(3));  // thermocouples
      config->GetSensor(i)->SetGain(1);
      config->GetSensor(i)->SetAcquire(1);
    }
    ASSERT_EQ(WriteWaferConfigFile(u"\\Storage Card\\Orvalis\\Wafer Configs\\sim.WAF", config), 0u);
    DisposeWaferConfig(config);
  }
  void TearDown() override {
    app.reset();
    sim.reset();
  }

  std::vector<std::string> Sounds() const {
    std::vector<std::string> out;
    for (const std::string& e : app->events)
      if (e.rfind("sound ", 0) == 0) out.push_back(e);
    return out;
  }
  bool Has(const std::string& prefix) const {
    return std::any_of(app->events.begin(), app->events.end(),
                       [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  // Stops the running measurement as the main button does and waits until it has ended.
  void StopAndWait() {
    app->RequestStop();
    EXPECT_EQ(app->uiState, kUiStopping);
    ASSERT_TRUE(WaitUntil([&] { return !app->Measuring(); }, 15000)) << Transcript();
  }
  std::string Transcript() const {
    std::string s;
    for (const std::string& e : app->events) s += e + "\n";
    return s;
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<kora_sim::Simulator> sim;
  std::unique_ptr<StateRecordingApp> app;
};

TEST_F(MeasureOnSimulator, APlainMeasurementFromReadyToReady) {
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiMeasuring; }, 20000)) << Transcript();
  ASSERT_TRUE(WaitUntil([&] { return app->statusBar->text().startsWith(QStringLiteral("0:00:0")); }, 10000));
  ASSERT_NE(app->measurement(), nullptr);
  EXPECT_EQ(app->measurement()->ChannelCount(), 2);
  StopAndWait();
  EXPECT_EQ(app->states, (std::vector<int>{2, 3, 4, 1}));
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
  EXPECT_TRUE(answers.boxes.empty()) << Transcript();
  // Reset, identification, calibration and the start of scans; the executive's own while the port
  // opens comes first.
  EXPECT_EQ(Sounds(), (std::vector<std::string>{"sound RADARPING", "sound ELEVATORPING", "sound ELEVATORPING",
                                                "sound ELEVATORPING", "sound ELEVATORPING"}))
      << Transcript();
  EXPECT_TRUE(Has("display scan 2 "));
  // The module's identity, as the simulated module gives it, kept in the registry.
  RecordingApp fresh;
  fresh.LoadModuleIdentity();
  EXPECT_EQ(std::u16string(fresh.moduleSerialNumber), u"KS000001");
  // The identification carries the part number's first ten characters.
  EXPECT_EQ(std::u16string(fresh.modulePartNumber), u"KM-0434-00");
  EXPECT_EQ(U8(fresh.moduleFirmware).rfind("3.21A", 0), 0u) << U8(fresh.moduleFirmware);
  EXPECT_EQ(U8(fresh.moduleRevision).rfind("A01", 0), 0u) << U8(fresh.moduleRevision);
  EXPECT_EQ(app->sensorSerialNumber, u"SN-SIM");
  EXPECT_NE(fresh.voltCalDate, 0u);
}

TEST_F(MeasureOnSimulator, ASilentModuleEndsInTheEnginesErrorBox) {
  sim->SetSilent(true);
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return !app->Measuring(); }, 60000)) << Transcript();
  EXPECT_EQ(app->uiState, kUiReady);
  ASSERT_EQ(answers.boxes.size(), 1u) << Transcript();
  EXPECT_FALSE(answers.boxes[0].text.isEmpty());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
}

TEST_F(MeasureOnSimulator, AutologOpensTheDatalogWithoutTheCommentDialog) {
  app->autolog = 1;
  app->commentRecordMethod = 0;
  app->comment = u"autolog run";
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return app->HasOpenDatalog() && app->LoggedRowCount() >= 2; }, 20000))
      << Transcript();
  EXPECT_FALSE(Has("comment("));
  const std::u16string path = app->Executive()->GetDatalogPath();
  EXPECT_EQ(path.rfind(u"\\Storage Card\\Orvalis\\Logs\\", 0), 0u);
  StopAndWait();
  CWceDatalogFile file;
  ASSERT_EQ(file.OpenFile(path, 0), 0u);
  COV3DataLogHeader header;
  ASSERT_EQ(file.ReadHeader(&header), 0u);
  EXPECT_GE(header.rowCount, 2u);
  EXPECT_EQ(header.operatorName, u"Guest");
}

TEST_F(MeasureOnSimulator, LoggingFromTheMenuWithTheStoredComment) {
  app->autolog = 0;
  app->commentRecordMethod = 1;
  app->comment = u"from the menu";
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiMeasuring; }, 20000)) << Transcript();
  EXPECT_FALSE(app->HasOpenDatalog());
  app->StartLogging();
  EXPECT_FALSE(Has("comment("));
  ASSERT_TRUE(app->HasOpenDatalog());
  const std::u16string path = app->Executive()->GetDatalogPath();
  ASSERT_TRUE(WaitUntil([&] { return app->LoggedRowCount() >= 3; }, 20000)) << Transcript();
  StopAndWait();
  // Stopped while logging: the rows are kept, and the comment says where the wafer was measured.
  CWceDatalogFile file;
  ASSERT_EQ(file.OpenFile(path, 0), 0u);
  COV3DataLogHeader header;
  ASSERT_EQ(file.ReadHeader(&header), 0u);
  EXPECT_GE(header.rowCount, 3u);
  char16_t name[300] = {}, comment[300] = {};
  ASSERT_EQ(file.GetFilenameAndComment(name, 300, comment, 300), 0u);
  EXPECT_EQ(U8(comment), "Track Name: UNKNOWN\r\nModule Name: moduleName\r\n\r\nfrom the menu");
}

}  // namespace

}  // namespace measure_sim_test
