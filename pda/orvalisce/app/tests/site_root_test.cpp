// The device root that scripts/run prepares (prepare_device_root) with the module simulator
// (korasim) on the arguments the same tool wrote, measured from the window's menu with the window's
// own data display: a plain measurement of every kind (sensors, ohms, millivolts) runs without a
// single message, on the default generation-3 model and on a generation-2 one. The sensors read the
// wafer's temperatures with the cold junction at room temperature; Ohms shows, in the list view,
// the loop resistance korasim gives each thermocouple and milliVolts its EMF, and both name the
// wafer's sensor ID where Sensors shows the elapsed time. The older build (which runs these cases
// too) cannot convert a generation-3 module's cold junction: it refuses the thermocouples there,
// with its message, before a single temperature is shown. With resistance standards in the wafer's
// place, the handheld finds the one on the connector, and SIGUSR1 to korasim swaps in the other.
#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include <signal.h>

#include "app/data_display.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "app_fixture.h"
#include "child_process.h"
#include "engine/engine_messages.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"
#include "engine/stats_engine.h"
#include "kora_sim/models.h"
#include "measure_support.h"

namespace site_root_test {

using namespace measuretest;
namespace fs = std::filesystem;

namespace {

constexpr int kSitePort = 7;
// The wafer's sensor ID chip, as the module reports its ROM code: 12 hexadecimal digits.
const QString kSensorIdStatus = QStringLiteral("ID: 2D53494D3031");
// A scaled value is (count - offset) x gain: the module's whole counts put it within half a count
// of the quantity korasim was given (the device root's calibrations and korasim share the scaling:
// 2.5 V over 2^23 counts; 1000 ohms over 2^23 counts at gain code 3, at which a synthesised
// resistance measurement reads every channel); the window keeps its values as floats, good to a
// few parts in ten million (of the 220 ohms of a standard's largest resistor at most).
constexpr double kCountsFullScale = 8388608.0;
constexpr double kFloatRelative = 5e-7;
constexpr double kOhmsTolerance = 0.5 * 1000.0 / kCountsFullScale + 220.0 * kFloatRelative;
constexpr double kMillivoltsTolerance = 0.5 * 2.5 / kCountsFullScale * 1000.0 + 10.0 * kFloatRelative;

fs::path Beside(const char* program) { return fs::path(ProgramPath()).parent_path() / program; }

std::vector<std::string> Words(const QStringList& args) {
  std::vector<std::string> words;
  for (const QString& a : args) words.push_back(a.toStdString());
  return words;
}

QStringList ArgsFile(const fs::path& file) {
  QStringList args;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) args << QString::fromStdString(line);
  return args;
}

// What korasim was told each physical channel gives: the quantity of each "--signal" (volts) and
// "--resistance" (ohms) argument.
struct ChannelQuantities {
  std::map<int, double> volts, ohms;
};
ChannelQuantities QuantitiesOf(const QStringList& args) {
  ChannelQuantities q;
  for (qsizetype i = 0; i + 1 < args.size(); ++i) {
    const bool resistance = args[i] == "--resistance";
    if (!resistance && args[i] != "--signal") continue;
    const QStringList channelAndSource = args[i + 1].split('=');
    if (channelAndSource.size() != 2) continue;
    const QStringList source = channelAndSource[1].split(':');
    if (source.size() < 2) continue;
    if (resistance && source[0] == "ohms") q.ohms[channelAndSource[0].toInt()] = source[1].toDouble();
    if (!resistance && source[0] == "volts") q.volts[channelAndSource[0].toInt()] = source[1].toDouble();
  }
  return q;
}

struct SiteModel {
  const char* partNumber;
  int generation;
};

void PrintTo(const SiteModel& m, std::ostream* os) { *os << m.partNumber; }

// Whether this build converts the thermocouples of a module of that generation.
bool MeasuresThermocouples(int generation) {
#ifdef ORVALIS_OLDER_BUILD
  return generation < 3;
#else
  (void)generation;
  return true;
#endif
}

// The recording window with the program's own data display and view tabs: what the measurement
// hands the display reaches the display the user looks at.
class SiteApp : public RecordingApp {
 public:
  void BuildMeasurementViewTabs() override {
    RecordingApp::BuildMeasurementViewTabs();
    COrvalisCeApp::BuildMeasurementViewTabs();
  }
  void DisplaySetTapEnabled(int on) override {
    RecordingApp::DisplaySetTapEnabled(on);
    COrvalisCeApp::DisplaySetTapEnabled(on);
  }
  void DisplaySetWaferConfig(CWaferConfig* config) override {
    RecordingApp::DisplaySetWaferConfig(config);
    COrvalisCeApp::DisplaySetWaferConfig(config);
  }
  void DisplayClearArea() override {
    RecordingApp::DisplayClearArea();
    COrvalisCeApp::DisplayClearArea();
  }
  void DisplaySetStatusInfo(const std::u16string& serial, const std::u16string& revision,
                            const std::u16string& firmware, const std::u16string& part, int battery,
                            int power) override {
    RecordingApp::DisplaySetStatusInfo(serial, revision, firmware, part, battery, power);
    COrvalisCeApp::DisplaySetStatusInfo(serial, revision, firmware, part, battery, power);
  }
  void DisplaySetScanData(int32_t channels, const float* values, const CStatsSnapshot& stats,
                          uint32_t elapsed) override {
    RecordingApp::DisplaySetScanData(channels, values, stats, elapsed);
    COrvalisCeApp::DisplaySetScanData(channels, values, stats, elapsed);
  }
  void DisplaySetMeasuring(int on) override {
    RecordingApp::DisplaySetMeasuring(on);
    COrvalisCeApp::DisplaySetMeasuring(on);
  }
};

// The device root prepared for a model, korasim on the arguments written with it, and the window.
class SiteRoot : public ::testing::Test {
 protected:
  void StartSite(const char* partNumber, std::vector<std::string> prepareOptions = {}) {
    EnsureQtApp();
    const fs::path simDir = device.base() / "sim";
    ChildProcess prepare;
    std::vector<std::string> prepareArgs = {"--root", device.root().string(), "--sim-dir", simDir.string(), "--model",
                                            partNumber};
    prepareArgs.insert(prepareArgs.end(), prepareOptions.begin(), prepareOptions.end());
    ASSERT_TRUE(prepare.Start(Beside("prepare_device_root").string(), prepareArgs));
    ASSERT_TRUE(prepare.WaitFinished(60000));
    ASSERT_TRUE(prepare.NormalExit());
    ASSERT_EQ(prepare.ExitCode(), 0) << prepare.Output() << prepare.Errors();

    QStringList args = ArgsFile(simDir / "korasim.args");
    quantities = QuantitiesOf(args);
    const kora_sim::Model* model = kora_sim::FindModelByPartNumber(partNumber);
    ASSERT_NE(model, nullptr);
    generation = model->generation;
    pinMap = model->PinMap();
    args << "--port" << QString::number(kSitePort) << "--root" << QString::fromStdString(device.root().string())
         << "--cal-busy" << "50";
    ASSERT_TRUE(sim.Start(Beside("korasim").string(), Words(args)));
    const fs::path link = device.root() / "dev" / ("COM" + std::to_string(kSitePort));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 20000)) << sim.Errors();

    // The list view, as a user who picked its tab before.
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewMode", kViewList);
    app = std::make_unique<SiteApp>();
    ASSERT_TRUE(OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->comPort = kSitePort;
    app->loggedOn = 1;
    app->uiState = kUiReady;
    app->scanPeriodIndex = 2;
    answers.onBox = [this](const ui::MessageBoxRequest& r) { app->Note("box " + r.text.toStdString()); };
  }
  void TearDown() override {
    app.reset();
    sim.Terminate();
    sim.WaitFinished(10000);
  }
  std::string Transcript() const {
    std::string s;
    for (const std::string& e : app->events) s += e + "\n";
    return s;
  }
  bool DisplayedAScanSince(size_t since) const {
    for (size_t i = since; i < app->events.size(); ++i)
      if (app->events[i].rfind("display scan ", 0) == 0) return true;
    return false;
  }
  // Picks Measure > Sensors (0), Ohms (1) or milliVolts (2) in the menu and waits until the first
  // scans have reached the display.
  void MeasureToScans(int kind) {
    const size_t before = app->events.size();
    app->OnMenuCommand(kind == 0 ? menucmd::kSensors : kind == 1 ? menucmd::kOhms : menucmd::kMilliVolts);
    ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiMeasuring && Channels() > 0; }, 30000)) << Transcript();
    ASSERT_TRUE(WaitUntil([&] { return DisplayedAScanSince(before); }, 15000)) << Transcript();
  }
  void StopAndWait() {
    app->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return !app->Measuring(); }, 20000)) << Transcript();
  }
  // The running measurement's channels (none without one).
  int Channels() const { return app->measurement() != nullptr ? app->measurement()->ChannelCount() : 0; }
  // The physical channel of the raw measurement's channel `i`, which measures sensor pin i + 1.
  int ChannelOfRow(int i) const { return pinMap.at(size_t(i)); }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  ChildProcess sim;
  std::unique_ptr<SiteApp> app;
  ChannelQuantities quantities;
  int generation = 0;
  std::vector<int> pinMap;
};

class SiteRootMeasures : public SiteRoot, public ::testing::WithParamInterface<SiteModel> {
 protected:
  void SetUp() override {
    StartSite(GetParam().partNumber);
    if (HasFatalFailure()) return;
    ASSERT_EQ(generation, GetParam().generation);
  }
};

TEST_P(SiteRootMeasures, EveryKindMeasuresAtOnce) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    if (kind == 0 && !MeasuresThermocouples(GetParam().generation)) continue;  // refused: the next test
    MeasureToScans(kind);
    if (::testing::Test::HasFatalFailure()) return;
    StopAndWait();
    EXPECT_TRUE(answers.boxes.empty()) << Transcript();
  }
}

TEST_P(SiteRootMeasures, SensorsReadTheWafersTemperaturesWithTheColdJunctionAtRoomTemperature) {
  if (!MeasuresThermocouples(GetParam().generation)) {
    // Refused when the measurement starts, with the build's message, before any temperature.
    const size_t before = app->events.size();
    app->OnMenuCommand(menucmd::kSensors);
    // The cold junction's temperature as the refused measurement has it while it lasts.
    float coldJunction = NAN;
    auto noteColdJunction = [&] {
      if (app->measurement() != nullptr && !std::isnan(app->measurement()->ColdJunctionTemp()))
        coldJunction = app->measurement()->ColdJunctionTemp();
    };
    ASSERT_TRUE(WaitUntil([&] {
      noteColdJunction();
      return !answers.boxes.empty();
    }, 30000)) << Transcript();
    EXPECT_EQ(answers.boxes[0].text.toStdString(),
              "This version of Orvalis cannot measure thermocouples with this KORA measurement device: its TC "
              "junction sensor is of a newer kind.\n\nUse the current version of Orvalis to measure thermocouples "
              "with this device.");
    ASSERT_TRUE(WaitUntil([&] {
      noteColdJunction();
      return !app->Measuring();
    }, 20000)) << Transcript();
    EXPECT_EQ(app->uiState, kUiReady);
    EXPECT_FALSE(DisplayedAScanSince(before)) << Transcript();
    EXPECT_TRUE(std::isnan(coldJunction)) << coldJunction;
    return;
  }
  MeasureToScans(0);
  if (::testing::Test::HasFatalFailure()) return;
  // One thermocouple per sensor pin of the model, near the simulated 178.5 to 180.5 degrees, and
  // the cold junction's temperature (the status panel's "CJC Temp:") at the simulated 23 degrees.
  EXPECT_EQ(Channels(), 34);
  CStatsSnapshot stats;
  ASSERT_TRUE(WaitUntil([&] {
    app->Executive()->GetStatistics(stats);
    return stats.maxIndex != CStatsSnapshot::kNoChannel && stats.max > 0.0f;
  }, 15000)) << Transcript();
  EXPECT_NEAR(stats.min, 178.5, 0.6);
  EXPECT_NEAR(stats.max, 180.5, 0.6);
  ASSERT_NE(app->measurement(), nullptr);
  EXPECT_NEAR(app->measurement()->ColdJunctionTemp(), 23.0, 0.05);
  // Sensors shows the elapsed time where the raw measurements show the sensor ID.
  EXPECT_TRUE(app->statusBar->text().startsWith(QStringLiteral("0:0"))) << app->statusBar->text().toStdString();
  StopAndWait();
}

TEST_P(SiteRootMeasures, OhmsListTheLoopResistancesTheModuleGivesAndTheSensorId) {
  MeasureToScans(1);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(app->dataDisplay->GetViewMode(), uint32_t(kViewList));
  ASSERT_GT(Channels(), 30);
  ASSERT_EQ(app->dataDisplay->channelCount(), Channels());
  for (int i = 0; i < Channels(); ++i) {
    SCOPED_TRACE("Chl " + std::to_string(i + 1));
    const auto ohms = quantities.ohms.find(ChannelOfRow(i));
    ASSERT_NE(ohms, quantities.ohms.end());
    // A thermocouple's loop: tens of ohms.
    EXPECT_GT(ohms->second, 20.0);
    EXPECT_LT(ohms->second, 51.0);
    EXPECT_NEAR(app->dataDisplay->values()[i], ohms->second, kOhmsTolerance);
  }
  EXPECT_EQ(app->statusBar->text(), kSensorIdStatus);
  StopAndWait();
  EXPECT_TRUE(answers.boxes.empty()) << Transcript();
}

TEST_P(SiteRootMeasures, MillivoltsListTheThermocouplesEmfsAndTheSensorId) {
  MeasureToScans(2);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(app->dataDisplay->GetViewMode(), uint32_t(kViewList));
  ASSERT_EQ(Channels(), 34);
  for (int i = 0; i < Channels(); ++i) {
    SCOPED_TRACE("Chl " + std::to_string(i + 1));
    const auto volts = quantities.volts.find(ChannelOfRow(i));
    ASSERT_NE(volts, quantities.volts.end());
    EXPECT_NEAR(app->dataDisplay->values()[i], volts->second * 1000.0, kMillivoltsTolerance);
  }
  EXPECT_EQ(app->statusBar->text(), kSensorIdStatus);
  StopAndWait();
  EXPECT_TRUE(answers.boxes.empty()) << Transcript();
}

INSTANTIATE_TEST_SUITE_P(Models, SiteRootMeasures,
                         ::testing::Values(SiteModel{"KM-0434-301", 3}, SiteModel{"KM-0434-002", 2}),
                         [](const ::testing::TestParamInfo<SiteModel>& info) {
                           std::string name = info.param.partNumber;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// With --standard, korasim presents resistance standard A on the sensor connector in place of the
// wafer; each SIGUSR1 puts the other standard in the place of the one on, and says so in a line.
// Whichever is on, the handheld finds a resistance standard there (Measure > Sensors asks whether
// to calibrate; cancelled here), and Measure > Ohms reads that standard's ID and its resistors on
// the first sensor pins, at the gain code at which the handheld measures a standard, through the
// device root's resistance calibration.
class SiteRootStandards : public SiteRoot {
 protected:
  void SetUp() override { StartSite("KM-0434-301", {"--standard"}); }
  size_t Prompts() const { return size_t(std::count_if(app->events.begin(), app->events.end(), [](const std::string& e) {
    return e.rfind("prompt(", 0) == 0;
  })); }
};

TEST_F(SiteRootStandards, StandardAIsOnTheConnectorAndEachSigusr1SwapsInTheOther) {
  struct Standard {
    const char* name;
    QString id;
    std::vector<double> ohms;
  };
  const Standard a{"resistance standard A (100 ohms)", "ID: 2D5354443041", {100.0, 110.0, 120.0}};
  const Standard b{"resistance standard B (200 ohms)", "ID: 2D5354443042", {200.0, 210.0, 220.0}};
  // A at the start, B after the first swap, A again after the second (the same chip as at the
  // start: its measurement by Sensors is not repeated).
  struct Step {
    const Standard* on;
    bool sensors;
  };
  const Step steps[] = {{&a, true}, {&b, true}, {&a, false}};
  // Said at the start, with the command that swaps them.
  const std::string started = std::string("korasim: ") + a.name + " is on the connector; to put " + b.name +
                              " on it: kill -USR1 " + std::to_string(sim.Pid()) + "\n";
  ASSERT_TRUE(WaitUntil([&] { return sim.Output().find(started) != std::string::npos; }, 15000)) << sim.Output();
  app->promptAnswer = int(engine::kAskCalibrateCancel);
  for (size_t k = 0; k < std::size(steps); ++k) {
    const Standard& standard = *steps[k].on;
    SCOPED_TRACE(std::to_string(k) + ": " + standard.name);
    if (k > 0) {
      ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);
      const std::string said = std::string("korasim: ") + standard.name + " is on the connector now";
      ASSERT_TRUE(WaitUntil([&] { return sim.Output().find(said) != std::string::npos; }, 15000)) << sim.Output();
    }
    if (steps[k].sensors) {
      const size_t prompts = Prompts();
      app->OnMenuCommand(menucmd::kSensors);
      ASSERT_TRUE(WaitUntil([&] { return Prompts() > prompts && !app->Measuring(); }, 30000)) << Transcript();
      EXPECT_EQ(app->uiState, kUiReady);
    }
    MeasureToScans(1);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(app->statusBar->text(), standard.id);
    for (size_t i = 0; i < standard.ohms.size(); ++i)
      EXPECT_NEAR(app->dataDisplay->values()[i], standard.ohms[i], kOhmsTolerance) << "Chl " << i + 1;
    StopAndWait();
  }
  EXPECT_TRUE(answers.boxes.empty()) << Transcript();
}

// A folder the tool cannot make (a file stands in its place) stops it there, whichever folder it
// is: it says which folder and why, ends with a failure, and writes none of the site's files into
// a device root that lacks one of its folders.
TEST(SiteRootFolders, AFolderThatCannotBeMadeIsReportedWhicheverItIs) {
  EnsureQtApp();
  const fs::path card = fs::path("Storage Card") / "Orvalis";
  struct Case {
    fs::path blocked;   // below the device root, or "sim" for the simulator's folder
    fs::path reported;  // the folder the tool names (the same when empty)
  } cases[] = {{card / "Wafer Configs", {}}, {card / "Calibrations", {}}, {card / "Test Definitions", {}},
               {card / "Logs", {}},          {card / "Ohm Files", {}},    {"Storage Card", card / "Wafer Configs"},
               {"sim", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocked.string());
    TestDevice device;
    const fs::path simDir = device.base() / "sim";
    const fs::path blocked = c.blocked == "sim" ? simDir : device.root() / c.blocked;
    const fs::path reported = c.reported.empty() ? blocked : device.root() / c.reported;
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "not a folder";
    ChildProcess prepare;
    ASSERT_TRUE(prepare.Start(Beside("prepare_device_root").string(),
                              {"--root", device.root().string(), "--sim-dir", simDir.string()}));
    ASSERT_TRUE(prepare.WaitFinished(60000));
    const std::string errors = prepare.Errors();
    EXPECT_TRUE(prepare.NormalExit());
    EXPECT_EQ(prepare.ExitCode(), 1) << errors;
    EXPECT_NE(errors.find("prepare_device_root: cannot make the folder " + reported.string() + ": "), std::string::npos)
        << errors;
    EXPECT_TRUE(prepare.Output().empty());
    EXPECT_FALSE(fs::exists(device.root() / card / "userfile.usr"));
    EXPECT_FALSE(fs::exists(simDir / "korasim.args"));
    // The file in the folder's place is left as it was.
    EXPECT_EQ(FileText(blocked), "not a folder");
  }
}

}  // namespace

}  // namespace site_root_test
