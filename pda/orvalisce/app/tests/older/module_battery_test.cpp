// The older build's module battery during a whole measurement from the window, with the real
// engine, on the simulated module over a pseudo-terminal: the module's A/D readings that the stream
// brings are judged at every scan against LowLiIonThreshold, shown in the information view, and
// raise the warning icon (text 278) only while the measurement runs; until the first readings have
// come the module counts as good.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/older/battery_rule.h"
#include "app/orvalisce_app.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "engine/helpers.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
#include "measure_support.h"
#include "ui/dialog_service.h"

namespace module_battery_test {

namespace {

constexpr int kPort = 6;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x77};

class QuietApp : public COrvalisCeApp {
 public:
  void PlayAppSound(const char16_t*) override {}
};

class ModuleBattery : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    kora_sim::Options o;
    o.modelRow = 8;  // KM-0434-002
    o.calibrationBusyMs = 50;
    sim = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim->Publish(device.root(), kPort)) << sim->LastError();
    sim->SetIdChip(1, kSensorRom);
    sim->SetADReadings({800, 0, 0, 0});

    app = std::make_unique<QuietApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    // No card: the data lives at the top of the device, where the engine tests' writers put it.
    ASSERT_EQ(DetectStorageCard(*app), 1);
    ASSERT_EQ(app->storageCard.Root(), u"\\");
    SetWaferSelectMethod(0, true);
    exectest::WriteConfigFile(u"battery.WAF", u"2D1122334477", u"PN-BAT",
                              {exectest::Sensor(0, 3, 1, 1), exectest::Sensor(1, 3, 1, 1)});
    exectest::WriteCurrentCalibrations(u"KS000001");
    app->comPort = kPort;
    app->loggedOn = 1;
    app->loggedOnUser = 1;
    app->SetUiState(kUiReady);
    app->scanPeriodIndex = 1;  // 250 ms
  }
  void TearDown() override {
    if (app && app->Measuring()) app->StopMeasurement();
    app.reset();
    sim.reset();
  }
  const CDeviceStatusPanel& Info() const { return app->dataDisplay->statusPanel(); }
  // Waits until the information view shows this first reading (the window has judged it).
  bool ShowsReading(uint16_t first) {
    return WaitUntil([&] { return app->Measuring() && Info().battery() == first; }, 10000);
  }
  std::string TapBattery() {
    answers.boxes.clear();
    const QRect cell = app->BatteryCell();
    app->OnTap(cell.center().x(), cell.center().y());
    return answers.boxes.empty() ? "" : answers.boxes.back().text.toStdString();
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<kora_sim::Simulator> sim;
  std::unique_ptr<QuietApp> app;
};

TEST_F(ModuleBattery, TheReadingsOfEveryScanAreJudgedShownAndWarnedOfWhileMeasuring) {
  app->StartMeasurement(0);
  ASSERT_TRUE(WaitUntil([&] { return app->uiState == kUiMeasuring; }, 20000)) << "no scans";

  // Above the default threshold of 700.
  ASSERT_TRUE(ShowsReading(800));
  EXPECT_EQ(app->moduleBatteryOk, 1);
  EXPECT_EQ(Info().linePower(), 0);
  EXPECT_FALSE(app->BatteryWarningShown());
  EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"LowLiIonThreshold", 0), 700u);

  sim->SetADReadings({650, 100, 0, 0});
  ASSERT_TRUE(ShowsReading(650));
  EXPECT_EQ(Info().linePower(), 100);
  EXPECT_EQ(app->moduleBatteryOk, 0);
  EXPECT_TRUE(app->BatteryWarningShown());
  EXPECT_EQ(TapBattery(), QString::fromUtf16(u"The rechargeable Lithium Ion batteries within the Orvalis device are "
                                             u"low in charge. You have less than one hour measurement time remaining.")
                              .toStdString());

  // A lower threshold in the registry counts from the next scan on.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"LowLiIonThreshold", 600);
  ASSERT_TRUE(WaitUntil([&] { return app->moduleBatteryOk == 1; }, 10000));
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"LowLiIonThreshold", 700);

  // On its charger the module is good whatever the first reading says.
  sim->SetADReadings({100, 400, 0, 0});
  ASSERT_TRUE(ShowsReading(100));
  EXPECT_EQ(Info().linePower(), 400);
  EXPECT_EQ(app->moduleBatteryOk, 1);

  sim->SetADReadings({100, 399, 0, 0});
  ASSERT_TRUE(WaitUntil([&] { return Info().linePower() == 399; }, 10000));
  EXPECT_EQ(app->moduleBatteryOk, 0);
  EXPECT_TRUE(app->BatteryWarningShown());

  // Without a measurement the module's battery is no reason for the warning.
  app->StopMeasurement();
  EXPECT_FALSE(app->BatteryWarningShown());
  EXPECT_EQ(TapBattery(), "");
}

// A measurement whose module has sent no A/D readings yet (an executive staged without a worker):
// the module counts as good and the information view shows no readings, whatever went before.
TEST(ModuleBatteryBeforeReadings, TheModuleCountsAsGood) {
  EnsureQtApp();
  TestDevice device;
  AppInstance instance;
  measuretest::SilentHost silent;
  measuretest::RecordingApp app;
  ASSERT_TRUE(measuretest::OpenRecordingApp(app, instance));
  ASSERT_EQ(DetectStorageCard(app), 1);
  app.makeExecutive = [&](const COrvalisCeApp::ExecStart& s) {
    auto e = std::make_unique<measuretest::StagedExec>(s, &silent);
    e->SetIdentity(u"KS000001", u"KM-0434-002", u"C", u"Firmware 5.12");
    e->SetConfig(measuretest::MakeConfig(2, u"SN-7", u"PN-7"));
    return e;
  };
  app.moduleBatteryOk = 0;  // as a low module of an earlier measurement left it
  app.loggedOn = 1;
  app.SetUiState(kUiReady);
  app.StartMeasurement(0);
  ASSERT_NE(app.Executive(), nullptr);
  EXPECT_EQ(app.Executive()->HasModuleAdValues(), 0);
  app.MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  app.events.clear();
  for (int scan = 0; scan < 3; ++scan) app.MainWindowProc(WM_KORA_NEW_SCAN, 0, 0);
  EXPECT_EQ(app.moduleBatteryOk, 1);
  EXPECT_FALSE(app.BatteryWarningShown());
  EXPECT_EQ(std::count(app.events.begin(), app.events.end(), "display status KS000001 00"), 3);
  app.StopMeasurement();
}

}  // namespace

}  // namespace module_battery_test
