// The device root that scripts/run prepares (prepare_device_root) with the module simulator
// (korasim) on the arguments the same tool wrote: a plain measurement of every kind (sensors,
// ohms, millivolts) runs from the window without a single message, on the default generation-3
// model and on a generation-2 one; the sensors read the wafer's temperatures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "app_fixture.h"
#include "child_process.h"
#include "engine/kora_exec.h"
#include "engine/stats_engine.h"
#include "measure_support.h"

namespace site_root_test {

using namespace measuretest;
namespace fs = std::filesystem;

namespace {

constexpr int kSitePort = 7;

fs::path Beside(const char* program) { return fs::path(ProgramPath()).parent_path() / program; }

std::vector<std::string> ArgsFile(const fs::path& file) {
  std::vector<std::string> args;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) args.push_back(line);
  return args;
}

class SiteRootMeasures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const fs::path simDir = device.base() / "sim";
    ChildProcess prepare;
    ASSERT_TRUE(prepare.Start(Beside("prepare_device_root").string(),
                              {"--root", device.root().string(), "--sim-dir", simDir.string(), "--model", GetParam()}));
    ASSERT_TRUE(prepare.WaitFinished(60000));
    ASSERT_TRUE(prepare.NormalExit());
    ASSERT_EQ(prepare.ExitCode(), 0) << prepare.Errors();

    std::vector<std::string> args = ArgsFile(simDir / "korasim.args");
    args.insert(args.end(), {"--port", std::to_string(kSitePort), "--root", device.root().string(), "--cal-busy", "50"});
    ASSERT_TRUE(sim.Start(Beside("korasim").string(), args));
    const fs::path link = device.root() / "dev" / ("COM" + std::to_string(kSitePort));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 20000)) << sim.Errors();

    app = std::make_unique<RecordingApp>();
    ASSERT_TRUE(OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->comPort = kSitePort;
    app->loggedOn = 1;
    app->uiState = 1;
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

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  ChildProcess sim;
  std::unique_ptr<RecordingApp> app;
};

TEST_P(SiteRootMeasures, EveryKindMeasuresAtOnce) {
  for (int kind : {0, 1, 2}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    app->StartMeasurement(kind);
    ASSERT_TRUE(WaitUntil([&] { return app->uiState == 3 && app->channelCount > 0; }, 30000)) << Transcript();
    // Scans reach the display.
    const size_t before = app->events.size();
    ASSERT_TRUE(WaitUntil([&] {
      for (size_t i = before; i < app->events.size(); ++i)
        if (app->events[i].rfind("display scan ", 0) == 0) return true;
      return false;
    }, 15000)) << Transcript();
    if (kind == 0) {
      // The wafer's sensors, one per sensor pin of the model, read near the simulated 178.5 to
      // 180.5 degrees once the cold junction is taken into account.
      EXPECT_EQ(app->channelCount, 34);
      CStatsSnapshot stats;
      ASSERT_TRUE(WaitUntil([&] {
        app->koraExec->GetStatistics(stats);
        return stats.maxIndex != CStatsSnapshot::kNoChannel && stats.max > 0.0f;
      }, 15000)) << Transcript();
      EXPECT_NEAR(stats.min, 178.5, 0.6);
      EXPECT_NEAR(stats.max, 180.5, 0.6);
    }
    app->RequestStop();
    ASSERT_TRUE(WaitUntil([&] { return app->measuring == 0; }, 20000)) << Transcript();
    EXPECT_TRUE(answers.boxes.empty()) << Transcript();
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SiteRootMeasures, ::testing::Values("KM-0434-301", "KM-0434-002"));

}  // namespace

}  // namespace site_root_test
