// Test judging and the history files: the verdict table, "Test Results.hst" and
// "Cal Check Results.hst" written by the window and compared byte for byte with files built here
// from the formats' tables, a record cut short by a file-size limit, and the results screen at both
// screen scales.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/resource.h>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/test_judging.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "history_support.h"
#include "engine/cal_point.h"
#include "korafile/test_spec.h"
#include "measure_support.h"
#include "platform/time.h"

namespace judging_test {

namespace fs = std::filesystem;

namespace {

const std::string kTestHeader = HistoryLine({"Date", "Time", "SystemSet", "SystemUnit", "Operator", "Test", "Process", "KORA_ID",
                                      "SensorPartNumber", "SensorSerialNumber", "Setpoint", "SettlingTime",
                                      "AveragingPeriod", "MeanHighLimit", "Mean", "MeanLowLimit", "MeanResult", "Range",
                                      "RangeLimit", "RangeResult", "ScanPeriod"});

// The window with a current test definition and a user of the test's choosing (the systems and
// users subjects stand behind these in the program); the test ran on what currentTest.on says, by
// the operator currentTest names, as its set-up takes them.
class JudgingApp : public COrvalisCeApp {
 public:
  std::unique_ptr<CCeTestSpec> spec;
  std::u16string user = u"Ann";
  int judged = 0;
  const CCeTestSpec* CurrentTestSpec() const override { return spec.get(); }
  std::u16string UserName(int) const override { return user; }
  void SetUpBy(int loggedOn) {
    loggedOnUser = loggedOn;
    currentTest.operatorName = OperatorName();
  }
  void JudgeTest() override {
    ++judged;
    COrvalisCeApp::JudgeTest();
  }
};

std::unique_ptr<CCeTestSpec> MakeSpec() {
  auto spec = std::make_unique<CCeTestSpec>();
  spec->SetName(u"Bake 150");
  spec->SetProcess(u"PEB");
  spec->SetSetpoint(150.0);
  spec->SetMeanHighLimit(2.0);
  spec->SetMeanLowLimit(3.0);
  spec->SetRangeLimit(1.5);
  spec->SetSettleTime(30);
  spec->SetAverageTime(60);
  spec->SetScanPeriod(2000);  // the test's 2000 ms is the handheld's 2500 ms
  spec->SetOkMeanComment(u"Mean fine");
  spec->SetBadMeanComment(u"Mean out:\r\ncheck the heater");
  spec->SetOkRangeComment(u"Uniform");
  spec->SetBadRangeComment(u"Not uniform");
  return spec;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    fs::create_directories(device.root() / "Storage Card" / "Orvalis" / "Test Results");
    fs::create_directories(device.root() / "Storage Card" / "Orvalis" / "Cal Checks");
    app = std::make_unique<JudgingApp>();
    app->storageCard.Choose(u"\\Storage Card\\");
    app->spec = MakeSpec();
    app->currentTest.on.track = u"Track 1";
    app->currentTest.on.module = u"Chuck A";
    app->SetUpBy(1);
    const char16_t serial[] = u"KS000042";
    std::copy(std::begin(serial), std::end(serial), app->moduleSerialNumber);
    app->sensorPartNumber = u"PN-7";
    app->sensorSerialNumber = u"SN-9";
  }
  fs::path TestResults() const { return device.root() / "Storage Card" / "Orvalis" / "Test Results" / "Test Results.hst"; }
  fs::path CalChecks() const { return device.root() / "Storage Card" / "Orvalis" / "Cal Checks" / "Cal Check Results.hst"; }

  TestDevice device;
  std::unique_ptr<JudgingApp> app;
};

}  // namespace

TEST(Judging, VerdictsAtTheirBoundsInDouble) {
  const float nan = NAN;
  struct Case {
    float mean, range;
    double setpoint, high, low, rangeLimit;
    int meanPassed, rangePassed;
  } cases[] = {
      {152.0f, 1.5f, 150.0, 2.0, 3.0, 1.5, 1, 1},      // the mean at setpoint + high limit, the range at its limit
      {147.0f, 0.0f, 150.0, 2.0, 3.0, 1.5, 1, 1},      // the mean at setpoint - low limit
      {152.00002f, 1.5000001f, 150.0, 2.0, 3.0, 1.5, 0, 0},  // the next floats above
      {146.99998f, -1.0f, 150.0, 2.0, 3.0, 1.5, 0, 1},
      {nan, nan, 150.0, 2.0, 3.0, 1.5, 0, 0},          // never measured
      {150.0f, nan, 150.0, 2.0, 3.0, 1.5, 1, 0},
      // 0.1f widened to double lies above 0.1: with no tolerance the mean fails (as floats it would pass).
      {0.1f, 0.1f, 0.1, 0.0, 0.0, 0.1, 0, 0},
  };
  for (const Case& c : cases) {
    const TestVerdict v = JudgeStatistics(c.mean, c.range, c.setpoint, c.high, c.low, c.rangeLimit);
    EXPECT_EQ(v.meanPassed, c.meanPassed) << c.mean;
    EXPECT_EQ(v.rangePassed, c.rangePassed) << c.range;
  }
}

TEST_F(HistoryTest, TestResultsFileMatchesTheFormatsTable) {
  // A user name with a character outside 8 bits: stored as its low byte (U+0141 -> 0x41).
  app->user = u"Ann \u0141ee";
  app->SetUpBy(1);
  app->testVerdict.meanOfMeans = 151.25f;
  app->testVerdict.meanOfRanges = 0.75f;
  app->testVerdict.meanPassed = 1;
  app->testVerdict.rangePassed = 1;
  app->localClock = [] { return LocalTime(2026, 3, 4, 9, 5, 7); };
  app->WriteTestResult();

  // Midnight half past: hour 12, AM. The module's setpoint is used but no module is selected: 0.
  app->currentTest.on.module.reset();
  app->spec->SetUseChuckSetpoint(1);
  app->spec->SetUseChuckProcess(1);
  app->testVerdict.meanPassed = 0;
  app->localClock = [] { return LocalTime(2026, 12, 31, 0, 30, 0); };
  app->WriteTestResult();

  // Noon: hour 12, PM; the definition's own values again.
  app->currentTest.on.module = u"Chuck A";
  app->spec->SetUseChuckSetpoint(0);
  app->spec->SetUseChuckProcess(0);
  app->testVerdict.meanPassed = 1;
  app->testVerdict.rangePassed = 0;
  app->testVerdict.meanOfRanges = 1.75f;
  app->localClock = [] { return LocalTime(2027, 1, 2, 12, 0, 0); };
  app->WriteTestResult();

  const std::string expected =
      kTestHeader +
      HistoryLine({"2026/03/04", " 9:05:07 AM", "Track 1", "Chuck A", "Ann Aee", "Bake 150", "PEB", "KS000042", "PN-7", "SN-9",
            "150.000000", "30", "60", "152.000000", "151.250000", "147.000000", "PASSED", "0.750000", "1.500000",
            "PASSED", "2500"}) +
      HistoryLine({"2026/12/31", "12:30:00 AM", "Track 1", "", "Ann Aee", "Bake 150", "", "KS000042", "PN-7", "SN-9",
            "0.000000", "30", "60", "2.000000", "151.250000", "-3.000000", "FAILED", "0.750000", "1.500000", "PASSED",
            "2500"}) +
      HistoryLine({"2027/01/02", "12:00:00 PM", "Track 1", "Chuck A", "Ann Aee", "Bake 150", "PEB", "KS000042", "PN-7", "SN-9",
            "150.000000", "30", "60", "152.000000", "151.250000", "147.000000", "PASSED", "1.750000", "1.500000",
            "FAILED", "2500"});
  EXPECT_EQ(FileText(TestResults()), expected);
}

TEST_F(HistoryTest, GuestAndNoTrackAndTheLimitsAsFloats) {
  app->SetUpBy(0);
  app->currentTest.on.track.reset();
  app->spec->SetSetpoint(100.1);
  app->spec->SetMeanHighLimit(0.3);
  app->spec->SetMeanLowLimit(0.3);
  app->spec->SetRangeLimit(0.1);
  app->localClock = [] { return LocalTime(2026, 1, 1, 23, 59, 59); };
  app->WriteTestResult();
  // The limits are float sums of the float setpoint and limits, written with six decimals.
  const float s = 100.1f;
  char hi[32], lo[32], sp[32], rl[32];
  std::snprintf(hi, sizeof hi, "%.6f", double(0.3f + s));
  std::snprintf(lo, sizeof lo, "%.6f", double(s - 0.3f));
  std::snprintf(sp, sizeof sp, "%.6f", double(s));
  std::snprintf(rl, sizeof rl, "%.6f", double(0.1f));
  EXPECT_EQ(FileText(TestResults()),
            kTestHeader + HistoryLine({"2026/01/01", "11:59:59 PM", "", "Chuck A", "Guest", "Bake 150", "PEB", "KS000042",
                                "PN-7", "SN-9", sp, "30", "60", hi, "0.000000", lo, "FAILED", "0.000000", rl, "FAILED",
                                "2500"}));
}

TEST_F(HistoryTest, CalCheckRecordHasOneGroupPerStandardUnderAHeaderOfSeventeen) {
  // The last calibration date is shown as stored, whatever the zone the handheld runs in.
  {
    const TimeZoneGuard zone("America/New_York");
    const float standards[5] = {100.0f, 120.5f, 138.25f, 175.75f, 200.0f};
    std::vector<float> readings(80, 0.0f);
    for (int i = 0; i < 5; ++i) readings[size_t(i)] = standards[i] + 0.125f * float(i + 1);
    app->calCheckPoint.SetResistances(5, standards);
    app->calCheckPoint.SetReadings(80, readings.data());
    app->calCheckPoint.SetModuleSerialNumber(u"KS000042");
    // 2025-06-01 13:45:10 in seconds since 1904.
    app->ohmCalDate = 3831630310u;
    app->localClock = [] { return LocalTime(2026, 2, 3, 7, 8, 9); };
    app->WriteCalCheckResult();
    app->WriteCalCheckResult();
  }

  std::string header = "Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
  for (int i = 1; i <= 17; ++i) {
    const std::string n = std::to_string(i);
    header += "\tStandard " + n + "\tReading " + n + "\tDelta " + n;
  }
  header += "\r";
  std::string record = "2026/02/03\t 7:08:09 AM\t2025/06/01\t 1:45:10 PM\tKS000042\t";
  const char* groups[5][3] = {{"100.000000", "100.125000", "0.125000"},
                              {"120.500000", "120.750000", "0.250000"},
                              {"138.250000", "138.625000", "0.375000"},
                              {"175.750000", "176.250000", "0.500000"},
                              {"200.000000", "200.625000", "0.625000"}};
  for (const auto& g : groups) record += std::string("\t") + g[0] + "\t" + g[1] + "\t" + g[2];
  record += "\r";
  EXPECT_EQ(FileText(CalChecks()), header + record + record);
}

TEST_F(HistoryTest, AWriteFailingInsideARecordLeavesTheLastWholeRecord) {
  app->localClock = [] { return LocalTime(2026, 3, 4, 9, 5, 7); };
  app->WriteTestResult();
  const std::string first = FileText(TestResults());
  ASSERT_FALSE(first.empty());

  // A file-size limit that ends the next record part-way.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = first.size() + 40;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string record = FileText(TestResults()).substr(kTestHeader.size());
  const uint32_t e = AppendHistoryRecord(u"\\Storage Card\\Orvalis\\Test Results\\Test Results.hst",
                                         kTestResultsHeader, FormatTestResultRecord(TestResultFields{}));
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_NE(e, 0u);
  EXPECT_EQ(FileText(TestResults()), first);

  // The next record starts on a line of its own.
  app->WriteTestResult();
  EXPECT_EQ(FileText(TestResults()), first + record);
}

// Without a card nothing is written, and the writers say so (their caller shows it).
TEST_F(HistoryTest, NoCardNoFileAndTheWritersSaySo) {
  app->storageCard.Choose({});
  EXPECT_EQ(app->WriteTestResult(), kNoCard);
  EXPECT_EQ(app->WriteCalCheckResult(), kNoCard);
  EXPECT_FALSE(fs::exists(TestResults()));
  EXPECT_FALSE(fs::exists(CalChecks()));
}

// ---- The results screen ------------------------------------------------------------------------------

namespace {

class ResultsScreenTest : public ::testing::Test {
 protected:
  void Start(const char* screen) {
    EnsureQtApp();
    screen_.emplace("ORVALIS_SCREEN", screen);
    app = std::make_unique<JudgingApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    app->spec = MakeSpec();
  }
  void TearDown() override {
    app.reset();
    screen_.reset();
  }
  QImage Screen() {
    app->mainWindow()->PaintNow();
    return app->mainWindow()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Black text pixels in a band of the display area (x and y in unscaled units).
  int Ink(const QImage& shot, int x, int y, int w, int h) const {
    const int s = app->screenScale;
    return CountColour(shot, QRect(x * s, y * s, w * s, h * s), qRgb(0, 0, 0), 60);
  }

  measuretest::SilentHost silent;  // outlives the staged executives
  TestDevice device;
  std::optional<EnvironmentGuard> screen_;
  AppInstance instance;
  std::unique_ptr<JudgingApp> app;
};

}  // namespace

TEST_F(ResultsScreenTest, RowsLabelsValuesAndVerdictsAtBothScales) {
  for (int s : {1, 2}) {
    Start(s == 1 ? "240x320" : "480x640");
    ASSERT_EQ(app->screenScale, s);
    app->testVerdict.meanOfMeans = 151.25f;
    app->testVerdict.meanOfRanges = 0.75f;
    app->testVerdict.meanPassed = 1;
    app->testVerdict.rangePassed = 0;
    app->SetUiState(kUiTestResults);
    app->ShowTestResults();
    const QImage shot = Screen();
    EXPECT_TRUE(shot.save(QString::fromStdString(
        (ArtefactDir() / ("orvalisce_test_results_s" + std::to_string(s) + ".png")).string())));

    // The display area is the background; labels end left of 110, values begin at 120.
    EXPECT_EQ(shot.pixel(2 * s, 140 * s), qRgb(81, 81, 255));
    for (int row : {0, 14, 28, 135, 149}) {
      EXPECT_GT(Ink(shot, 20, row, 90, 13), 10) << "label row " << row << " scale " << s;
      EXPECT_EQ(Ink(shot, 110, row, 9, 13), 0) << "gap row " << row << " scale " << s;
      EXPECT_GT(Ink(shot, 120, row, 60, 13), 10) << "value row " << row << " scale " << s;
      // A three-decimal number ends well before the display's edge.
      EXPECT_EQ(Ink(shot, 185, row, 50, 13), 0) << "value row " << row << " scale " << s;
    }
    // The verdicts end at 130, in the rows below the blocks.
    for (int row : {42, 163}) {
      EXPECT_GT(Ink(shot, 60, row, 70, 13), 10) << "verdict row " << row;
      EXPECT_EQ(Ink(shot, 131, row, 100, 13), 0) << "verdict row " << row;
    }
    // The mean comment lies between the blocks.
    EXPECT_EQ(app->meanComment->toPlainText(), QStringLiteral("Mean fine"));
    app.reset();
    screen_.reset();
  }
}

TEST_F(ResultsScreenTest, ANonFiniteValueShowsValueOutOfRange) {
  Start("240x320");
  app->testVerdict.meanOfMeans = NAN;
  app->testVerdict.meanOfRanges = INFINITY;
  app->SetUiState(kUiTestResults);
  const QImage shot = Screen();
  EXPECT_TRUE(shot.save(QString::fromStdString((ArtefactDir() / "orvalisce_test_results_nan.png").string())));
  // "Value out of range" reaches far further right than a number does.
  EXPECT_GT(Ink(shot, 185, 14, 50, 13), 10);
  EXPECT_GT(Ink(shot, 185, 149, 50, 13), 10);
  EXPECT_EQ(Ink(shot, 185, 0, 50, 13), 0);
}

TEST_F(ResultsScreenTest, CommentsFollowTheVerdicts) {
  Start("240x320");
  struct Case {
    int mean, range;
    QString meanText, rangeText;
  } cases[] = {
      {1, 1, "Mean fine", "Uniform"},
      {0, 0, "Mean out:\ncheck the heater", "Not uniform"},
      {1, 0, "Mean fine", "Not uniform"},
  };
  for (const Case& c : cases) {
    app->testVerdict.meanPassed = c.mean;
    app->testVerdict.rangePassed = c.range;
    app->ShowTestResults();
    EXPECT_EQ(app->meanComment->toPlainText(), c.meanText);
    EXPECT_EQ(app->rangeComment->toPlainText(), c.rangeText);
  }
}

TEST_F(ResultsScreenTest, TheEndOfATestIsJudgedOnceAndWithoutADefinitionGoesBackToReady) {
  Start("240x320");
  app->loggedOn = 1;
  app->SetUiState(kUiReady);
  app->spec.reset();
  app->storageCard.Choose(u"\\Storage Card\\");
  // A measurement started from the menu, whose executive reports its end twice through the
  // window's way in: the first report ends the measurement, the second comes from an executive
  // that is gone.
  engine::EngineHost* host = nullptr;
  app->makeExecutive = [&](const COrvalisCeApp::ExecStart& s) -> std::unique_ptr<CKoraExec> {
    host = s.host;
    return std::make_unique<measuretest::StagedExec>(s, &silent);
  };
  app->StartMeasurement(0);
  ASSERT_NE(host, nullptr);
  host->Post(WM_KORA_TEST_DONE, 0, 0);
  host->Post(WM_KORA_TEST_DONE, 0, 0);
  measuretest::RunPosted(*app);
  EXPECT_FALSE(app->Measuring());
  EXPECT_EQ(app->judged, 1);
  EXPECT_EQ(app->uiState, kUiReady);
  // Without a definition there is nothing to judge against: both verdicts fail.
  EXPECT_EQ(app->testVerdict.meanPassed, 0);
  EXPECT_EQ(app->testVerdict.rangePassed, 0);
}

}  // namespace judging_test
