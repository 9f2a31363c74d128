// The device root that scripts/run prepares (prepare_device_root) with the module simulator
// (korasim) on the arguments the same tool wrote: a plain measurement of every kind (sensors,
// ohms, millivolts) runs from the window without a single message, on the default generation-3
// model and on a generation-2 one; the sensors read the wafer's temperatures.
#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>

#include "app/main_window.h"
#include "app_fixture.h"
#include "engine/kora_exec.h"
#include "engine/stats_engine.h"
#include "measure_support.h"

namespace site_root_test {

using namespace measuretest;
namespace fs = std::filesystem;

namespace {

constexpr int kSitePort = 7;

fs::path Beside(const char* program) { return fs::path(ProgramPath()).parent_path() / program; }

QStringList ArgsFile(const fs::path& file) {
  QStringList args;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) args << QString::fromStdString(line);
  return args;
}

class SiteRootMeasures : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    EnsureQtApp();
    const fs::path simDir = device.base() / "sim";
    QProcess prepare;
    prepare.start(QString::fromStdString(Beside("prepare_device_root").string()),
                  {"--root", QString::fromStdString(device.root().string()), "--sim-dir",
                   QString::fromStdString(simDir.string()), "--model", GetParam()});
    ASSERT_TRUE(prepare.waitForFinished(60000));
    ASSERT_EQ(prepare.exitCode(), 0) << prepare.readAllStandardError().toStdString();

    QStringList args = ArgsFile(simDir / "korasim.args");
    args << "--port" << QString::number(kSitePort) << "--root" << QString::fromStdString(device.root().string())
         << "--cal-busy" << "50";
    sim.start(QString::fromStdString(Beside("korasim").string()), args);
    ASSERT_TRUE(sim.waitForStarted(10000));
    const fs::path link = device.root() / "dev" / ("COM" + std::to_string(kSitePort));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(link); }, 20000)) << sim.readAllStandardError().toStdString();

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
    if (sim.state() != QProcess::NotRunning) {
      sim.terminate();
      sim.waitForFinished(10000);
    }
  }
  std::string Transcript() const {
    std::string s;
    for (const std::string& e : app->events) s += e + "\n";
    return s;
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  QProcess sim;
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
    QProcess prepare;
    prepare.start(QString::fromStdString(Beside("prepare_device_root").string()),
                  {"--root", QString::fromStdString(device.root().string()), "--sim-dir",
                   QString::fromStdString(simDir.string())});
    ASSERT_TRUE(prepare.waitForFinished(60000));
    const std::string errors = prepare.readAllStandardError().toStdString();
    EXPECT_EQ(prepare.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(prepare.exitCode(), 1) << errors;
    EXPECT_NE(errors.find("prepare_device_root: cannot make the folder " + reported.string() + ": "), std::string::npos)
        << errors;
    EXPECT_TRUE(prepare.readAllStandardOutput().isEmpty());
    EXPECT_FALSE(fs::exists(device.root() / card / "userfile.usr"));
    EXPECT_FALSE(fs::exists(simDir / "korasim.args"));
    // The file in the folder's place is left as it was.
    EXPECT_EQ(FileText(blocked), "not a folder");
  }
}

}  // namespace

}  // namespace site_root_test
