// Tests, calibrations and calibration checks from the window to the files they leave, with the real
// engine on the simulated module over a pseudo-terminal published as the device root's COM port:
// a test chosen from a system list and a test definition written by the desktop's writers, run,
// judged and saved (its Test Results.hst line compared byte for byte with one built from the
// history's layout); two-point resistance calibrations with two resistance standards known by their
// ID chips, stored in the calibration file of a generation-2 module and in the user memory of a
// generation-3 module; a calibration check's Cal Check Results.hst line; and the store of the
// module's record, which neither a Stop nor the program's end cuts, and which replaces a damaged
// record once the user has said so.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QMouseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "app/comment_dialogs.h"
#include "app/main_window.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "editors/test_def.h"
#include "editors/track_file.h"
#include "engine/cal_record.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/module_memory.h"
#include "kora_sim/simulator.h"
#include "korafile/config_exports.h"
#include "measure_support.h"
#include "module_images.h"
#include "platform/text.h"
#include "setup_support.h"
#include "systems_fixture.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"
#include "ui/termination.h"

namespace judging_sim_test {

namespace fs = std::filesystem;
using measuretest::BoxText;

namespace {

constexpr int kPort = 6;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::array<uint8_t, 6> kStandardRomA = {0x2D, 0x99, 0x88, 0x77, 0x66, 0x01};
const std::array<uint8_t, 6> kStandardRomB = {0x2D, 0x99, 0x88, 0x77, 0x66, 0x02};
const std::u16string kModuleSerial = u"KS000001";  // the simulator's
// Long enough for the run's averaging, which starts 10 s into it.
constexpr uint32_t kCalRunMs = 11000;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t k1904To1970 = 2082844800;
// Where in its sector the module's resistance record is held while being written: past its header,
// so that a write cut there leaves a record whose payload checksum does not hold.
constexpr uint32_t kHeldRecordOffset = 4096;
const char* const kDamagedQuestionStart = "The module's resistance calibration record is damaged.";

// A tap of the stylus on the main window at `at` (its own coordinates): it reaches whatever shows
// there, as a press and a release of the left button.
void TapWindowAt(QWidget& window, QPoint at) {
  QWidget* target = window.childAt(at);
  if (target == nullptr) target = &window;
  const QPointF local(target->mapFrom(&window, at)), global(window.mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &release);
  QCoreApplication::processEvents();
}

// A tap on a button of a box; a box without that button is failed and closed.
void TapButton(QMessageBox& box, QMessageBox::StandardButton which) {
  QAbstractButton* button = box.button(which);
  if (button == nullptr) {
    ADD_FAILURE() << "no such button on the box " << box.text().toStdString();
    box.done(0);
    return;
  }
  const QPointF at(button->rect().center()), global(button->mapToGlobal(button->rect().center()));
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(button, &release);
}

// A date and a 12-hour time as the histories write them, from the fields of a calendar time.
std::string HistoryDate(int year, int month, int day) {
  char b[32];
  std::snprintf(b, sizeof b, "%d/%02d/%02d", year, month, day);
  return b;
}
std::string HistoryTime(int hour, int minute, int second) {
  char b[32];
  std::snprintf(b, sizeof b, "%2d:%02d:%02d %s", hour % 12 == 0 ? 12 : hour % 12, minute, second,
                hour < 12 ? "AM" : "PM");
  return b;
}

// The window, with the Perform Calibration prompt answered by the test and the states it passes
// recorded.
class SimApp : public COrvalisCeApp {
 public:
  int64_t promptAnswer = engine::kAskCalibrateFull;
  std::vector<int> prompts;
  std::vector<int> states;
  int RunCalPrompt(int exists) override {
    prompts.push_back(exists);
    return int(promptAnswer);
  }
  void SetUiState(int state) override {
    states.push_back(state);
    COrvalisCeApp::SetUiState(state);
  }
  void PlayAppSound(const char16_t*) override {}
  int calCheckDialogs = 0;
  void RunCalCheckResultsDialog() override { ++calCheckDialogs; }
};

class JudgingOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // The histories' times are local; the calibration date is not shifted: a zone away from UTC
    // (by a fraction of an hour) shows any shift.
    zone_.emplace("Asia/Kolkata");
    fs::create_directories(device.root() / "Storage Card");
    answers.onBox = [](const ui::MessageBoxRequest&) {};
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"CalCheckDurationMsecs", kCalRunMs);
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"FullCalDurationMsecs", kCalRunMs);
  }
  void TearDown() override {
    app.reset();
    sim.reset();
    zone_.reset();
  }

  void StartModule(int row) {
    kora_sim::Options o;
    o.modelRow = row;
    o.calibrationBusyMs = 50;
    sim = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim->Publish(device.root(), kPort)) << sim->LastError();
    pins = sim->model().PinMap();
  }
  void OpenWindow() {
    app = std::make_unique<SimApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->comPort = kPort;
    app->autolog = 0;
    app->loggedOn = 1;
    app->loggedOnUser = 0;  // Guest
    app->SetUiState(kUiReady);
    app->states.clear();
  }
  void Click(int id) {
    app->MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0);
  }
  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : answers.boxes) out.push_back(BoxText(b.text.toStdU16String()));
    return out;
  }
  // One measurement with a resistance standard on the module, from the start to its end with the
  // window back in the ready state (and, after a calibration run, the outcome's box shown).
  void RunWithStandard(int64_t answer) {
    const size_t boxes = answers.boxes.size();
    const bool calibration = answer == engine::kAskCalibrateFull;
    app->promptAnswer = answer;
    app->StartMeasurement(0);
    ASSERT_TRUE(WaitUntil([&] { return !app->Measuring() && (!calibration || answers.boxes.size() > boxes); },
                          90000))
        << "state " << app->uiState << ", boxes " << answers.boxes.size();
    EXPECT_EQ(app->uiState, kUiReady);
  }
  // The pair's two standards: the first point is taken on A (100 ohms nominal), the second on B.
  void TakeTheFirstPoint() {
    PlugStandard(kStandardRomA, {100.0, 110.0, 120.0}, 100.0, gains, offsets);
    RunWithStandard(engine::kAskCalibrateFull);
  }
  void PlugTheSecondStandard() { PlugStandard(kStandardRomB, {200.0, 210.0, 220.0}, 200.0, gains, offsets); }
  // A resistance standard on the sensor's connector, and the counts the module reads from it:
  // resistor i reads counts with R = counts x gains[i] + offsets[i] (whole counts, exactly).
  void PlugStandard(const std::array<uint8_t, 6>& rom, const std::vector<double>& ohms, double nominal,
                    const std::vector<double>& gains, const std::vector<double>& offsets) {
    images::ChipStandard s;
    s.resistances = ohms;
    s.nominal = nominal;
    s.serial = "STD";
    s.file = "std.ohm";
    sim->SetIdChip(1, rom, images::Chip({images::OhmBlock(s)}));
    for (size_t i = 0; i < ohms.size(); ++i) {
      const double counts = (ohms[i] - offsets[i]) / gains[i];
      ASSERT_EQ(counts, std::round(counts)) << i;
      sim->SetSignal(pins[i], kora_sim::Signal::Constant(int32_t(counts)));
    }
  }

  // Two calibration runs, with a 100 and a 200 ohm standard, each resistor read through its own
  // known line; both points are taken with gain code 3 (standards up to 500 ohms).
  void CalibrateTwoPoints() {
    PlugStandard(kStandardRomA, {100.0, 110.0, 120.0}, 100.0, gains, offsets);
    RunWithStandard(engine::kAskCalibrateFull);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Boxes().back(),
              "First calibration point determined.\n\nInsert second Resistance Calibration Standard and perform a "
              "measurement to complete calibration.");
    ASSERT_NE(app->firstCalPoint, nullptr);
    EXPECT_EQ(app->firstCalPoint->nominalResistance, 100.0f);

    PlugTheSecondStandard();
    RunWithStandard(engine::kAskCalibrateFull);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Boxes().back(), "Calibration file has been updated successfully.");
    EXPECT_EQ(app->firstCalPoint, nullptr);
    EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
    // No calibration existed before the first run; the first point is none either.
    EXPECT_EQ(app->prompts, (std::vector<int>{0, 0}));
  }
  // The tables a calibration from those two runs holds: the identity everywhere but the odd block
  // of gain code 3 at the resistors' physical channels.
  void ExpectCalibrated(const std::vector<double>& t1, const std::vector<double>& t2, const std::vector<double>& t3) {
    ASSERT_EQ(t1.size(), 640u);
    ASSERT_EQ(t2.size(), 640u);
    ASSERT_EQ(t3.size(), 640u);
    for (size_t k = 0; k < 640; ++k) {
      double gain = 1.0, offset = 0.0;
      for (size_t i = 0; i < gains.size(); ++i)
        if (k == size_t(80 * (3 * 2 + 1) + pins[i])) {
          gain = gains[i];
          offset = offsets[i];
        }
      EXPECT_EQ(t1[k], 0.0) << k;
      EXPECT_EQ(t2[k], gain) << k;
      EXPECT_EQ(t3[k], offset) << k;
    }
  }
  // The resistance record as the module's memory holds it now.
  uint32_t ReadModuleRecord(CCalDataRecord& record) const {
    images::FakeModule image;
    image.user = sim->UserMemory(0, image.user.size());
    CModuleMemStore store(&image);
    return store.ReadCalRecord(kModuleCalResistance, record);
  }
  // The memory up to the end of the resistance record's sector.
  std::vector<uint8_t> MemoryThroughRecord() const {
    return sim->UserMemory(0, (ModuleMemSectorOfType(kModuleCalResistance) + 1) * kModuleMemSectorSize);
  }
  // The module's own resistance calibration in its memory, every entry 0.25, 2.0, 7.0; `damaged`: one
  // bit of the record's payload flipped, so that its checksum no longer holds.
  images::CalPayload GiveTheModuleItsOwnCalibration(bool damaged = false) {
    images::CalPayload cal;
    cal.text = "KORA Base ID\fKS000001\fCalibration time\f3800000000\f";
    cal.dims = {4, 2, 80};
    cal.t1.assign(640, 0.25);
    cal.t2.assign(640, 2.0);
    cal.t3.assign(640, 7.0);
    images::Bytes record = images::Record(uint8_t(kModuleCalResistance), images::CalRecordPayload(cal));
    if (damaged) record[kModuleMemRecordHeaderSize + 200] ^= 0x04;
    const uint8_t sector = uint8_t(ModuleMemSectorOfType(kModuleCalResistance));
    images::Bytes directory = images::DirectoryHeader(1);
    const images::Bytes entry = images::DirectoryEntry(uint8_t(kModuleCalResistance), sector, uint32_t(record.size()));
    directory.insert(directory.end(), entry.begin(), entry.end());
    sim->LoadUserMemory(0, directory);
    sim->LoadUserMemory(uint32_t(sector) * kModuleMemSectorSize, record);
    return cal;
  }
  // The address of a write into the record, past its header.
  static uint32_t HeldRecordAddress() {
    return ModuleMemSectorOfType(kModuleCalResistance) * kModuleMemSectorSize + kHeldRecordOffset;
  }
  // The calibration's time: the second run's start, local time in seconds since 1904.
  void ExpectCalibrationTime(uint32_t seconds1904) {
    EXPECT_EQ(app->ohmCalDate, seconds1904);
    const int64_t localNow = int64_t(std::time(nullptr)) + k1904To1970 + 5 * 3600 + 1800;
    EXPECT_GE(localNow - int64_t(seconds1904), 10);  // the run lasted 11 s
    EXPECT_LT(localNow - int64_t(seconds1904), 300);
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<kora_sim::Simulator> sim;
  std::unique_ptr<SimApp> app;
  std::vector<int> pins;
  // The lines through which the module reads the three resistors (R = counts x gain + offset).
  std::vector<double> gains = {1.0 / 64, 1.0 / 32, 1.0 / 128};
  std::vector<double> offsets = {-10.0, 4.0, 0.5};

 private:
  std::optional<TimeZoneGuard> zone_;
};

// Ready (1) → Start Test (5) → Start (2) → first scan (3) → test done (6) → Save Results (1): the
// test's two channels read 1000 and 1100 counts; the mean 1050 lies within the limits, the range
// 100 exceeds its limit of 50, and the saved line says so.
TEST_F(JudgingOnSimulator, ATestIsRunJudgedAndSaved) {
  StartModule(25);  // KM-0434-301
  OpenWindow();  // finds the card and makes its folders
  sim->SetIdChip(1, kSensorRom);
  sim->SetSignal(pins[0], kora_sim::Signal::Constant(1000));
  sim->SetSignal(pins[1], kora_sim::Signal::Constant(1100));
  CWaferConfig* config = measuretest::MakeConfig(2, u"SN-SIM", u"PN-SIM");
  for (int i = 0; i < 2; ++i) {
    config->GetSensor(i)->SetPin(i);
    config->GetSensor(i)->SetMethod(_tagDaqMethod(-1));  // the module's counts
    config->GetSensor(i)->SetAcquire(1);
  }
  ASSERT_EQ(WriteWaferConfigFile(u"\\Storage Card\\Orvalis\\Wafer Configs\\sim.WAF", config), 0u);
  DisposeWaferConfig(config);

  // What a download leaves: the system list and a test definition allowed on the second module.
  const fs::path orvalis = device.root() / "Storage Card" / "Orvalis";
  fs::create_directories(orvalis / "Test Definitions");
  const auto systems = systems_fixture::Systems(
      {{"Etch 1", {{"Module A", "Ash", 900.0}, {"Module B", "Bake", 1200.0}}}, {"Etch 2", {{"Module C"}}}});
  {
    desktop::CTrackFile w;
    w.SetTrackLabel("Track");
    w.SetChuckLabel("Chuck");
    ASSERT_TRUE(w.Open(orvalis / "systemlist.stm", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTrackList(systems), 1);
    ASSERT_TRUE(w.Close());
  }
  desktop::CTestDefinition def = systems_fixture::TestDef("Flat 1050", systems, {1});
  def.SetProcess("Cure");
  def.SetSetpoint(1050.0);
  def.SetMeanHighLimit(2.0);
  def.SetMeanLowLimit(3.0);
  def.SetRangeLimit(50.0);
  def.SetSettlingTime(1);
  def.SetAveragingPeriod(1);
  def.SetScanPeriod(200);  // 250 ms
  def.SetAllowAnyWafer(1);
  def.SetAllowAnySerialNum(1);
  def.SetOkMeanComment("Mean fine");
  def.SetBadMeanComment("Mean off");
  def.SetOkRangeComment("Range fine");
  def.SetBadRangeComment("Range too wide\r\nCheck the chuck");
  {
    desktop::CTestDefFile w;
    ASSERT_TRUE(w.Open(orvalis / "Test Definitions" / "flat.tst", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTestDefinition(def), 1);
    ASSERT_TRUE(w.Close());
  }

  app->localClock = [] { return LocalTime(2024, 3, 5, 9, 5, 7); };
  app->LoadSystems();
  app->modulesCombo->setCurrentIndex(1);  // "Module B", as the user picks it
  app->MainWindowProc(winmsg::kCommand, winmsg::CommandParam(ctl::kModulesCombo, winmsg::kComboSelChange), 0);
  EXPECT_EQ(app->mainButton->text(), QStringLiteral("Test"));

  Click(ctl::kMainButton);
  ASSERT_EQ(app->uiState, kUiTestSetUp);
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Set up for test"));
  ASSERT_TRUE(app->logTestDataCheck != nullptr);
  app->logTestDataCheck->setChecked(false);
  Click(ctl::kStartTest);
  EXPECT_EQ(app->uiState, kUiStarting);
  ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiTestResults; }, 30000)) << "state " << app->uiState;
  EXPECT_EQ(app->states, (std::vector<int>{5, 2, 3, 6}));
  EXPECT_FALSE(app->Measuring());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Results of test"));
  EXPECT_EQ(app->testVerdict.meanOfMeans, 1050.0f);
  EXPECT_EQ(app->testVerdict.meanOfRanges, 100.0f);
  EXPECT_EQ(app->testVerdict.meanPassed, 1);
  EXPECT_EQ(app->testVerdict.rangePassed, 0);
  EXPECT_EQ(app->meanComment->toPlainText(), QStringLiteral("Mean fine"));
  EXPECT_EQ(app->rangeComment->toPlainText(), QStringLiteral("Range too wide\nCheck the chuck"));
  EXPECT_EQ(app->startTestButton->text(), QStringLiteral("Save Results"));

  Click(ctl::kStartTest);  // Save Results
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
  EXPECT_TRUE(answers.boxes.empty()) << Boxes().front();

  const std::string header =
      "Date\tTime\tSystemSet\tSystemUnit\tOperator\tTest\tProcess\tKORA_ID\tSensorPartNumber\tSensorSerialNumber\t"
      "Setpoint\tSettlingTime\tAveragingPeriod\tMeanHighLimit\tMean\tMeanLowLimit\tMeanResult\tRange\tRangeLimit\t"
      "RangeResult\tScanPeriod\r";
  const std::string record = "2024/03/05\t 9:05:07 AM\tEtch 1\tModule B\tGuest\tFlat 1050\tCure\tKS000001\tPN-SIM\t"
                             "SN-SIM\t1050.000000\t1\t1\t1052.000000\t1050.000000\t1047.000000\tPASSED\t100.000000\t"
                             "50.000000\tFAILED\t250\r";
  EXPECT_EQ(FileText(orvalis / "Test Results" / "Test Results.hst"), header + record);
}

// A generation-2 module: the pair's gains and offsets go into "<serial>.rtd" in the Calibrations
// folder; the module's memory gets no calibration record.
TEST_F(JudgingOnSimulator, TwoCalibrationRunsWriteTheCalibrationFileOfAGenerationTwoModule) {
  StartModule(8);  // KM-0434-002
  OpenWindow();
  CalibrateTwoPoints();
  ASSERT_FALSE(HasFatalFailure());

  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  uint32_t time = 0;
  ASSERT_EQ(ReadCalFile(u"\\Storage Card\\Orvalis\\Calibrations\\KS000001.rtd", &data, &time), 0u);
  EXPECT_EQ(std::u16string(data.baseID), kModuleSerial);
  EXPECT_EQ(data.a, 4);
  EXPECT_EQ(data.b, 2);
  EXPECT_EQ(data.c, 80);
  EXPECT_EQ(data.middleValue, 0.0);
  ExpectCalibrated(std::vector<double>(data.table1, data.table1 + 640), std::vector<double>(data.table2, data.table2 + 640),
                   std::vector<double>(data.table3, data.table3 + 640));
  ExpectCalibrationTime(data.calTime);
  FreeCalTable(data.table1);
  FreeCalTable(data.table2);
  FreeCalTable(data.table3);
  // The module's memory holds no resistance calibration.
  images::FakeModule image;
  image.user = sim->UserMemory(0, image.user.size());
  CModuleMemStore store(&image);
  std::vector<uint8_t> payload;
  EXPECT_EQ(store.ReadRecord(kModuleCalResistance, payload), engine::CLD_ERR_NO_RECORD);
}

// A generation-3 module: no file; the record read back from the module's user memory decodes to
// the same tables.
TEST_F(JudgingOnSimulator, TwoCalibrationRunsWriteTheUserMemoryOfAGenerationThreeModule) {
  StartModule(25);  // KM-0434-301
  OpenWindow();
  CalibrateTwoPoints();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(fs::exists(device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000001.rtd"));

  images::FakeModule image;
  image.user = sim->UserMemory(0, image.user.size());
  CModuleMemStore store(&image);
  CCalDataRecord record;
  ASSERT_EQ(store.ReadCalRecord(kModuleCalResistance, record), 0u);
  EXPECT_EQ(record.GetBaseID(), kModuleSerial);
  EXPECT_EQ(record.GetA(), 4);
  EXPECT_EQ(record.GetB(), 2);
  EXPECT_EQ(record.GetC(), 80);
  ExpectCalibrated(record.GetTable1(), record.GetTable2(), record.GetTable3());
  ExpectCalibrationTime(record.GetCalTime());
}

// A check against a three-resistor standard on a module with a calibration file: the window writes
// the check's line, with the calibration date as stored and each standard's reading and delta.
TEST_F(JudgingOnSimulator, ACalibrationCheckAppendsItsLine) {
  StartModule(8);
  OpenWindow();
  // Every entry reads R = (counts - 1000) / 64.
  setuptest::CalSpec cal;
  cal.time = uint32_t(int64_t(std::time(nullptr)) + k1904To1970 - 86400 - 1234);
  cal.offset = 1000.0;
  cal.gain = 1.0 / 64;
  ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Storage Card\\Orvalis\\Calibrations\\KS000001.rtd", cal), 0u);
  PlugStandard(kStandardRomA, {100.0, 110.0, 120.0}, 100.0, std::vector<double>(3, 1.0 / 64),
               std::vector<double>(3, -1000.0 / 64));
  // The readings: 0.5 ohm above, on, and 0.25 ohm below the standard.
  sim->SetSignal(pins[0], kora_sim::Signal::Constant(1000 + 6432));
  sim->SetSignal(pins[2], kora_sim::Signal::Constant(1000 + 7664));
  app->localClock = [] { return LocalTime(2025, 12, 31, 0, 30, 0); };
  RunWithStandard(engine::kAskCalibrateCheck);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(app->prompts, (std::vector<int>{1}));
  EXPECT_EQ(app->calCheckDialogs, 1);
  EXPECT_TRUE(answers.boxes.empty());

  // The stored date, shown as stored: no shift by the zone the handheld runs in.
  const time_t stored = time_t(int64_t(cal.time) - k1904To1970);
  std::tm t{};
  gmtime_r(&stored, &t);
  const std::string header = [] {
    std::string h = "Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
    for (int i = 1; i <= 17; ++i) {
      const std::string n = std::to_string(i);
      h += "\tStandard " + n + "\tReading " + n + "\tDelta " + n;
    }
    return h + "\r";
  }();
  const std::string record = "2025/12/31\t12:30:00 AM\t" + HistoryDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
                             "\t" + HistoryTime(t.tm_hour, t.tm_min, t.tm_sec) +
                             "\tKS000001\t2D9988776601"
                             "\t100.000000\t100.500000\t0.500000"
                             "\t110.000000\t110.000000\t0.000000"
                             "\t120.000000\t119.750000\t-0.250000\r";
  EXPECT_EQ(FileText(device.root() / "Storage Card" / "Orvalis" / "Cal Checks" / "Cal Check Results.hst"),
            header + record);
}

// A calibration that the module's memory or the file holds but that cannot be read is no missing
// calibration: the pair is not built on the identity and nothing is written over what is there
// (the other gains' and channels' calibrations would go with it). The window says why and asks for
// another try.
TEST_F(JudgingOnSimulator, ACalibrationRecordLostOnTheLineIsNeitherReplacedNorWritten) {
  StartModule(25);  // KM-0434-301
  const images::CalPayload cal = GiveTheModuleItsOwnCalibration();
  OpenWindow();

  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->firstCalPoint, nullptr);

  // At the second run's end, as the window goes to read the record, a frame of each of the read's
  // tries is lost on the line.
  std::vector<uint8_t> before;
  app->messageObserver = [&](uint32_t message, uint64_t, int64_t) {
    if (message != WM_KORA_CALIBRATION_DONE) return;
    before = sim->UserMemory(0, 2 * kModuleMemSectorSize);
    kora_sim::Fault drop;
    drop.kind = kora_sim::FaultKind::Drop;
    drop.target = kora_sim::FaultTarget::StreamData;
    drop.times = 3;
    sim->InjectFault(drop);
  };
  PlugTheSecondStandard();
  const uint32_t dateBefore = app->ohmCalDate;
  RunWithStandard(engine::kAskCalibrateFull);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(Boxes().back().ends_with("\nPlease retry this calibration.")) << Boxes().back();
  EXPECT_NE(Boxes().back(), "Calibration file has been updated successfully.");
  // A record the line failed to bring is no damaged record: nothing asks to replace it.
  for (const std::string& box : Boxes()) EXPECT_FALSE(box.starts_with(kDamagedQuestionStart)) << box;
  EXPECT_EQ(app->firstCalPoint, nullptr);
  EXPECT_EQ(app->ohmCalDate, dateBefore);
  // The memory is as it was: the module's own calibration is still there, whole.
  EXPECT_TRUE(sim->UserMemory(0, 2 * kModuleMemSectorSize) == before);
  images::FakeModule image;
  image.user = sim->UserMemory(0, image.user.size());
  CModuleMemStore store(&image);
  CCalDataRecord kept;
  ASSERT_EQ(store.ReadCalRecord(kModuleCalResistance, kept), 0u);
  EXPECT_EQ(kept.GetTable2(), cal.t2);
  EXPECT_FALSE(fs::exists(device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000001.rtd"));
}

// The same for the calibration file of an older module: only a file that does not exist starts from
// the identity; a damaged one is reported and left as it is.
TEST_F(JudgingOnSimulator, ADamagedCalibrationFileIsNeitherReplacedNorWritten) {
  StartModule(8);  // KM-0434-002
  const fs::path file = device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000001.rtd";
  OpenWindow();
  const std::string damaged = "OMAPKCAL this is not a calibration";
  {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << damaged;
  }
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  PlugTheSecondStandard();
  RunWithStandard(engine::kAskCalibrateFull);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(Boxes().back().ends_with("\nPlease retry this calibration.")) << Boxes().back();
  EXPECT_EQ(app->firstCalPoint, nullptr);
  EXPECT_EQ(FileText(file), damaged);
}

// The card taken out as a calibration run ends: the pair's calibration is stored where the program
// will read it, or not at all. A module below generation 3 keeps it only in its file on the card, and
// one of generation 3 without a record of its own would get a record built on the identity in place
// of the card's file: both are refused with the program's no-card text, nothing is written anywhere
// (neither on the card taken out nor at the top of the device root) and the date stays. A module
// that keeps its own record has that record updated, card or no card.
struct CardOutCase {
  const char* name;
  int modelRow;
  bool ownRecord;  // the module keeps a resistance calibration record of its own
  bool stored;
};
void PrintTo(const CardOutCase& c, std::ostream* out) { *out << c.name; }
class CalibrationWithTheCardOut : public JudgingOnSimulator, public ::testing::WithParamInterface<CardOutCase> {};

TEST_P(CalibrationWithTheCardOut, IsStoredOnlyWhereTheProgramReadsIt) {
  const CardOutCase& c = GetParam();
  StartModule(c.modelRow);
  if (c.ownRecord) GiveTheModuleItsOwnCalibration();
  OpenWindow();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->firstCalPoint, nullptr);
  const std::vector<uint8_t> memoryBefore = MemoryThroughRecord();
  const uint32_t dateBefore = app->ohmCalDate;

  // The card goes as the second run ends; its notice, as the card watcher posts it, reaches the
  // window before the run's point does.
  const fs::path card = device.root() / "Storage Card", aside = device.base() / "card taken out";
  bool takenOut = false;
  app->messageObserver = [&](uint32_t message, uint64_t, int64_t) {
    if (message != WM_KORA_CALIBRATION_DONE || takenOut) return;
    takenOut = true;
    fs::rename(card, aside);
    app->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, 0);
  };
  PlugTheSecondStandard();
  const size_t boxes = answers.boxes.size();
  app->promptAnswer = engine::kAskCalibrateFull;
  app->StartMeasurement(0);
  // The card's notice and the store's outcome.
  ASSERT_TRUE(WaitUntil([&] { return !app->Measuring() && answers.boxes.size() >= boxes + 2; }, 90000))
      << "state " << app->uiState << ", boxes " << answers.boxes.size() - boxes;
  // Anything more would have opened by now: the store's end posts its outcome at once.
  WaitUntil([&] { return answers.boxes.size() > boxes + 2; }, 1000);
  ASSERT_TRUE(takenOut);
  EXPECT_TRUE(app->storageCard.Root().empty());
  const std::vector<std::string> all = Boxes();
  const std::string outcome = c.stored ? "Calibration file has been updated successfully."
                                       : "You must install a properly formatted flash card before using Orvalis.";
  EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(boxes), all.end()),
            (std::vector<std::string>{"Please insert a properly formatted flash card before using Orvalis.", outcome}));
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_FALSE(app->CalibrationStoreRunning());
  // Stored or refused, the pair is used up.
  EXPECT_EQ(app->firstCalPoint, nullptr);

  if (c.stored) {
    CCalDataRecord record;
    ASSERT_EQ(ReadModuleRecord(record), 0u);
    EXPECT_NE(app->ohmCalDate, dateBefore);
    EXPECT_EQ(record.GetCalTime(), app->ohmCalDate);
    // The module's own corrections stay wherever the pair measured nothing.
    std::vector<size_t> measured;
    for (size_t i = 0; i < gains.size(); ++i) measured.push_back(size_t(80 * (3 * 2 + 1) + pins[i]));
    ASSERT_EQ(record.GetTable2().size(), 640u);
    for (size_t k = 0; k < 640; ++k) {
      const bool pair = std::find(measured.begin(), measured.end(), k) != measured.end();
      EXPECT_EQ(record.GetTable1()[k], pair ? 0.0 : 0.25) << k;
      if (!pair) {
        EXPECT_EQ(record.GetTable2()[k], 2.0) << k;
        EXPECT_EQ(record.GetTable3()[k], 7.0) << k;
      }
    }
  } else {
    EXPECT_EQ(app->ohmCalDate, dateBefore);
    EXPECT_TRUE(MemoryThroughRecord() == memoryBefore);
  }

  // The card put back: no calibration file on it, and none anywhere else on the device.
  fs::rename(aside, card);
  app->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, 1);
  ASSERT_TRUE(WaitUntil([&] { return app->storageCard.Root() == u"\\Storage Card\\"; }));
  std::vector<std::string> calibrationFiles;
  for (const auto& entry : fs::recursive_directory_iterator(device.base()))
    if (entry.path().extension() == ".rtd") calibrationFiles.push_back(entry.path().string());
  EXPECT_EQ(calibrationFiles, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CardOut, CalibrationWithTheCardOut,
                         ::testing::Values(CardOutCase{"GenerationTwo", 8, false, false},
                                           CardOutCase{"GenerationThreeWithoutARecord", 25, false, false},
                                           CardOutCase{"GenerationThreeWithItsOwnRecord", 25, true, true}),
                         [](const ::testing::TestParamInfo<CardOutCase>& info) { return std::string(info.param.name); });

// Asked for during the run and reaching the window once the store of the pair has begun, nothing
// reaches the executive while the module's record is written: a menu opened during the run is
// closed as the store begins, so that its Start Logging cannot be chosen with the keys; and Start
// Logging chosen before, whose comment question is answered only once the store runs, opens no
// datalog either. The Logs folder stays empty and the record reads back whole.
enum class AskedFor { MenuLeftOpen, CommentAnsweredDuringTheStore };
void PrintTo(AskedFor a, std::ostream* out) { *out << (a == AskedFor::MenuLeftOpen ? "menu" : "comment"); }
class CommandsWhileStoring : public JudgingOnSimulator, public ::testing::WithParamInterface<AskedFor> {};

TEST_P(CommandsWhileStoring, NeverReachTheExecutive) {
  const bool menuLeftOpen = GetParam() == AskedFor::MenuLeftOpen;
  StartModule(25);  // KM-0434-301
  OpenWindow();
  app->mainWindow()->show();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->firstCalPoint, nullptr);
  const fs::path logs = device.root() / "Storage Card" / "Orvalis" / "Logs";
  // Without the question before a datalog, Start Logging opens one at once.
  app->commentRecordMethod = menuLeftOpen ? 1 : 0;

  PlugTheSecondStandard();
  sim->HoldUserMemoryWrite(HeldRecordAddress());
  const size_t boxes = answers.boxes.size();
  app->promptAnswer = engine::kAskCalibrateFull;
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiMeasuring; }, 60000)) << "state " << app->uiState;

  // Start Logging of the open menu, chosen with the keys as far as the menu lets them.
  auto chooseStartLogging = [](QMenu& menu) {
    for (int i = 0; i < 40 && menu.isVisible(); ++i) {
      if (menu.activeAction() != nullptr && menu.activeAction()->text() == QStringLiteral("Start Logging")) {
        QTest::keyClick(&menu, Qt::Key_Return);
        return;
      }
      QTest::keyClick(&menu, Qt::Key_Down);
    }
    ADD_FAILURE() << "no Start Logging in the menu";
  };
  bool menuShown = false, storeBegan = false, menuOpenDuringStore = false, busyWhenAnswered = false;
  ModalScript script;
  if (!menuLeftOpen) {
    script.steps.push_back([&](QDialog& d) {
      auto* dialog = dynamic_cast<CCommentDlg*>(&d);
      ASSERT_NE(dialog, nullptr);
      storeBegan = WaitUntil([&] { return sim->HoldingUserMemoryWrite(); }, 90000);
      busyWhenAnswered = app->CalibrationStoreRunning() && !app->menuButton->isVisible();
      QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
    });
  }
  // What the user does while the menu shows (the tap below returns once it has closed).
  QTimer::singleShot(0, app->mainWindow(), [&] {
    QMenu* menu = app->popupMenu;
    menuShown = menu != nullptr && menu->isVisible();
    if (menu == nullptr) return;
    if (menuLeftOpen) {
      storeBegan = WaitUntil([&] { return sim->HoldingUserMemoryWrite(); }, 90000);
      menuOpenDuringStore = menu->isVisible();
    }
    if (menu->isVisible()) chooseStartLogging(*menu);
  });
  QTest::mouseClick(app->menuButton, Qt::LeftButton);
  ASSERT_TRUE(menuShown);
  ASSERT_TRUE(storeBegan) << "state " << app->uiState;
  EXPECT_FALSE(menuOpenDuringStore);
  EXPECT_EQ(app->popupMenu, nullptr);
  EXPECT_EQ(script.opened, menuLeftOpen ? 0 : 1);
  EXPECT_EQ(script.unexpected, 0);
  if (!menuLeftOpen) {
    EXPECT_TRUE(busyWhenAnswered);
  }
  EXPECT_TRUE(app->CalibrationStoreRunning());
  EXPECT_FALSE(app->HasOpenDatalog());

  sim->ReleaseUserMemoryWrite();
  ASSERT_TRUE(WaitUntil([&] { return !app->Measuring() && answers.boxes.size() > boxes; }, 60000));
  EXPECT_EQ(Boxes().back(), "Calibration file has been updated successfully.");
  EXPECT_EQ(answers.boxes.size(), boxes + 1);
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_TRUE(fs::is_empty(logs));
  CCalDataRecord record;
  ASSERT_EQ(ReadModuleRecord(record), 0u);
  ExpectCalibrated(record.GetTable1(), record.GetTable2(), record.GetTable3());
  EXPECT_EQ(record.GetCalTime(), app->ohmCalDate);
}

INSTANTIATE_TEST_SUITE_P(Asked, CommandsWhileStoring,
                         ::testing::Values(AskedFor::MenuLeftOpen, AskedFor::CommentAnsweredDuringTheStore),
                         [](const ::testing::TestParamInfo<AskedFor>& info) {
                           return std::string(info.param == AskedFor::MenuLeftOpen ? "MenuLeftOpen"
                                                                                    : "CommentAnsweredDuringTheStore");
                         });

// The module's memory is read and written off the window's thread: while the store of a pair runs
// (here lengthened by a reply the line holds back), the window shows itself busy and answers what
// other threads send it, the engine's and a second start's messages alike; the run ends with the
// store, whose record is whole.
TEST_F(JudgingOnSimulator, TheCalibrationStoreLeavesTheWindowAnswering) {
  StartModule(25);  // KM-0434-301
  OpenWindow();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());

  app->messageObserver = [&](uint32_t message, uint64_t, int64_t) {
    if (message != WM_KORA_CALIBRATION_DONE) return;
    kora_sim::Fault late;
    late.kind = kora_sim::FaultKind::Delay;
    late.target = kora_sim::FaultTarget::StreamData;
    late.delayMs = 2000;
    sim->InjectFault(late);
  };
  // Once the store runs: a message sent from another thread, answered while it still runs.
  std::atomic<int> answered{0};
  std::atomic<bool> runningWhenAnswered{false};
  bool busyCursor = false, measuringDuringStore = false;
  std::jthread sender;  // joined below, after the GUI thread has answered it, and on every path
  app->promptAnswer = engine::kAskCalibrateFull;
  PlugTheSecondStandard();
  const size_t boxes = answers.boxes.size();
  app->StartMeasurement(0);
  const bool ended = WaitUntil(
      [&] {
        if (app->CalibrationStoreRunning() && !sender.joinable()) {
          busyCursor = QGuiApplication::overrideCursor() != nullptr &&
                       QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
          measuringDuringStore = app->Measuring();
          SimApp* window = app.get();
          std::shared_ptr<ui::GuiBridge> bridge = app->bridge();
          sender = std::jthread([&answered, &runningWhenAnswered, bridge, window] {
            const ui::SendResult r = bridge->Send([&runningWhenAnswered, window]() -> int64_t {
              runningWhenAnswered = window->CalibrationStoreRunning();
              return 7;
            });
            answered = r.cancelled ? -1 : int(r.value);
          });
        }
        return !app->Measuring() && answers.boxes.size() > boxes;
      },
      90000);
  if (sender.joinable()) {
    WaitUntil([&] { return answered.load() != 0; }, 30000);  // its send is answered on this thread
    sender.join();
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(busyCursor);
  EXPECT_TRUE(measuringDuringStore);
  EXPECT_EQ(answered.load(), 7);
  EXPECT_TRUE(runningWhenAnswered.load());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(app->CalibrationStoreRunning());
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_EQ(Boxes().back(), "Calibration file has been updated successfully.");
  images::FakeModule image;
  image.user = sim->UserMemory(0, image.user.size());
  CModuleMemStore store(&image);
  CCalDataRecord record;
  ASSERT_EQ(store.ReadCalRecord(kModuleCalResistance, record), 0u);
  ExpectCalibrated(record.GetTable1(), record.GetTable2(), record.GetTable3());
}

// While the store writes the module's record the window is busy: neither Stop nor the menu is
// there, and a tap where they were does nothing. The run ends with the store, and the record reads
// back whole with the new calibration.
TEST_F(JudgingOnSimulator, AStopTappedWhileTheRecordIsWrittenLeavesItWhole) {
  StartModule(25);  // KM-0434-301
  OpenWindow();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->firstCalPoint, nullptr);

  PlugTheSecondStandard();
  sim->HoldUserMemoryWrite(HeldRecordAddress());
  const size_t boxes = answers.boxes.size();
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return sim->HoldingUserMemoryWrite(); }, 90000)) << "state " << app->uiState;
  EXPECT_TRUE(app->CalibrationStoreRunning());
  EXPECT_FALSE(app->mainButton->isVisible());
  EXPECT_FALSE(app->menuButton->isVisible());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Writing Calibration..."));
  // Where the Stop button and the Menu button were during the run.
  TapWindowAt(*app->mainWindow(), app->mainButton->geometry().center());
  TapWindowAt(*app->mainWindow(), app->menuButton->geometry().center());
  EXPECT_TRUE(sim->HoldingUserMemoryWrite());
  EXPECT_TRUE(app->CalibrationStoreRunning());
  EXPECT_TRUE(app->Measuring());

  sim->ReleaseUserMemoryWrite();
  ASSERT_TRUE(WaitUntil([&] { return !app->Measuring() && answers.boxes.size() > boxes; }, 60000));
  EXPECT_EQ(Boxes().back(), "Calibration file has been updated successfully.");
  EXPECT_EQ(answers.boxes.size(), boxes + 1);
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_TRUE(app->mainButton->isVisible());
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
  CCalDataRecord record;
  ASSERT_EQ(ReadModuleRecord(record), 0u);
  ExpectCalibrated(record.GetTable1(), record.GetTable2(), record.GetTable3());
  EXPECT_EQ(record.GetCalTime(), app->ohmCalDate);
}

// The program asked to end while the store writes the module's record: TERMINATEOV3 sends SIGTERM
// (and kills only an instance that has not ended long after), the desktop's session SIGHUP, a
// terminal SIGINT. The end waits for the store, the record reads back whole, and nothing is asked
// or shown on the way out.
struct EndingSignal {
  const char* name;
  int signal;
};
void PrintTo(const EndingSignal& s, std::ostream* out) { *out << s.name; }
class EndWhileStoring : public JudgingOnSimulator, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(EndWhileStoring, TheProgramsEndLeavesTheRecordWhole) {
  StartModule(25);  // KM-0434-301
  OpenWindow();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(app->firstCalPoint, nullptr);
  PlugTheSecondStandard();

  std::atomic<bool> ending{false};
  app->messageObserver = [&ending](uint32_t message, uint64_t, int64_t) {
    if (message == winmsg::kDestroy) ending = true;
  };
  COrvalisCeApp* target = app.get();
  ASSERT_TRUE(ui::InstallTerminationRequestHandler([target] { target->PostMessage(winmsg::kClose, 0, 0); }));
  sim->HoldUserMemoryWrite(HeldRecordAddress());
  const size_t boxes = answers.boxes.size();
  app->StartMeasurement(0);
  const bool held = WaitUntil([&] { return sim->HoldingUserMemoryWrite(); }, 90000);
  bool ended = false;
  if (held) {
    // The write goes on only once the window has begun to end: whatever the end does to the store,
    // it does while the record is being written.
    std::thread releaser([&] {
      WaitUntil([&] { return ending.load(); }, 60000);
      sim->ReleaseUserMemoryWrite();
    });
    EXPECT_EQ(raise(GetParam().signal), 0);
    ended = WaitUntil([&] { return app->mainWindowDestroyed(); }, 60000);
    releaser.join();
  }
  ui::RemoveTerminationRequestHandler();
  ASSERT_TRUE(held) << "state " << app->uiState;
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ending);
  EXPECT_FALSE(app->CalibrationStoreRunning());
  EXPECT_EQ(app->Executive(), nullptr);
  EXPECT_EQ(answers.boxes.size(), boxes);
  CCalDataRecord record;
  ASSERT_EQ(ReadModuleRecord(record), 0u);
  ExpectCalibrated(record.GetTable1(), record.GetTable2(), record.GetTable3());
  EXPECT_EQ(record.GetCalTime(), app->ohmCalDate);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndWhileStoring,
                         ::testing::Values(EndingSignal{"TERMINATEOV3", SIGTERM}, EndingSignal{"SIGINT", SIGINT},
                                           EndingSignal{"SIGHUP", SIGHUP}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) { return std::string(info.param.name); });

// A record that reads back with a bad checksum (as a store cut short leaves it) is no dead end: the
// store of the next pair says that the record is damaged and asks. No keeps the record as it is and
// stores nothing; Yes writes a new one from this calibration on the identity, which reads back
// whole; the program asked to end while the question shows ends without a Yes, the record as it
// was. (A record that the line failed to bring is asked about nowhere: see above.)
enum class DamagedAnswer { No, Yes, ProgramEnds };
void PrintTo(DamagedAnswer a, std::ostream* out) {
  *out << (a == DamagedAnswer::No ? "No" : a == DamagedAnswer::Yes ? "Yes" : "the program ends");
}
class DamagedRecord : public JudgingOnSimulator, public ::testing::WithParamInterface<DamagedAnswer> {};

TEST_P(DamagedRecord, IsRecalibratedAfterTheQuestionOnlyWhenTheAnswerIsYes) {
  const bool yes = GetParam() == DamagedAnswer::Yes;
  const bool ends = GetParam() == DamagedAnswer::ProgramEnds;
  StartModule(25);  // KM-0434-301
  // One bit of the payload flipped: its checksum no longer holds.
  GiveTheModuleItsOwnCalibration(true);
  {
    CCalDataRecord damaged;
    ASSERT_EQ(ReadModuleRecord(damaged), engine::CLD_ERR_PAYLOAD_CRC);
  }
  OpenWindow();
  TakeTheFirstPoint();
  ASSERT_FALSE(HasFatalFailure());
  // A damaged record is no calibration to check against.
  EXPECT_EQ(app->prompts, (std::vector<int>{0}));
  ASSERT_NE(app->firstCalPoint, nullptr);
  const std::vector<uint8_t> before = MemoryThroughRecord();
  const uint32_t dateBefore = app->ohmCalDate;

  PlugTheSecondStandard();
  if (ends) {
    // Ended as the program ends: the signal closes the window, whose end ends the loops.
    app->postQuit = [](int code) { QCoreApplication::exit(code); };
    COrvalisCeApp* target = app.get();
    ASSERT_TRUE(ui::InstallTerminationRequestHandler([target] { target->PostMessage(winmsg::kClose, 0, 0); }));
  }
  // The real boxes, answered with the stylus.
  ui::DialogAnswerer* scripted = ui::InstallDialogAnswerer(nullptr);
  QString question, outcome;
  bool busyWhileAsked = false;
  ModalScript script;
  script.steps.push_back([&](QDialog& d) {
    auto* box = qobject_cast<QMessageBox*>(&d);
    ASSERT_NE(box, nullptr);
    question = box->text();
    busyWhileAsked = app->CalibrationStoreRunning() && !app->mainButton->isVisible();
    if (ends) {
      EXPECT_EQ(raise(SIGTERM), 0);
    } else {
      TapButton(*box, yes ? QMessageBox::Yes : QMessageBox::No);
    }
  });
  if (yes) {
    script.steps.push_back([&](QDialog& d) {
      auto* box = qobject_cast<QMessageBox*>(&d);
      ASSERT_NE(box, nullptr);
      outcome = box->text();
      TapButton(*box, QMessageBox::Ok);
    });
  }
  const int boxesExpected = yes ? 2 : 1;
  app->StartMeasurement(0);
  const bool done = WaitUntil(
      [&] { return !app->Measuring() && script.opened >= boxesExpected && (!ends || app->mainWindowDestroyed()); },
      90000);
  // Anything more would have opened by now: the store's end posts its outcome at once.
  WaitUntil([&] { return script.opened > boxesExpected; }, 1000);
  ui::InstallDialogAnswerer(scripted);
  if (ends) ui::RemoveTerminationRequestHandler();
  ASSERT_TRUE(done) << "state " << app->uiState << ", boxes " << script.opened;
  EXPECT_EQ(script.opened, boxesExpected);
  EXPECT_EQ(script.unexpected, 0);
  EXPECT_TRUE(question.startsWith(QString::fromUtf8(kDamagedQuestionStart))) << question.toStdString();
  EXPECT_TRUE(busyWhileAsked);
  EXPECT_FALSE(app->CalibrationStoreRunning());
  EXPECT_EQ(app->firstCalPoint, nullptr);
  if (ends) {
    EXPECT_EQ(app->Executive(), nullptr);
  } else {
    EXPECT_EQ(app->uiState, kUiReady);
    EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
  }
  if (!yes) {
    // Nothing stored: the damaged record is as it was, and so is the calibration date.
    EXPECT_TRUE(MemoryThroughRecord() == before);
    EXPECT_EQ(app->ohmCalDate, dateBefore);
  } else {
    EXPECT_EQ(outcome, QStringLiteral("Calibration file has been updated successfully."));
    CCalDataRecord written;
    ASSERT_EQ(ReadModuleRecord(written), 0u);
    EXPECT_EQ(written.GetBaseID(), kModuleSerial);
    ExpectCalibrated(written.GetTable1(), written.GetTable2(), written.GetTable3());
    EXPECT_EQ(written.GetCalTime(), app->ohmCalDate);
  }
  EXPECT_FALSE(fs::exists(device.root() / "Storage Card" / "Orvalis" / "Calibrations" / "KS000001.rtd"));
}

INSTANTIATE_TEST_SUITE_P(Answers, DamagedRecord,
                         ::testing::Values(DamagedAnswer::No, DamagedAnswer::Yes, DamagedAnswer::ProgramEnds),
                         [](const ::testing::TestParamInfo<DamagedAnswer>& info) {
                           return std::string(info.param == DamagedAnswer::No    ? "No"
                                              : info.param == DamagedAnswer::Yes ? "Yes"
                                                                                 : "ProgramEnds");
                         });

}  // namespace

}  // namespace judging_sim_test
