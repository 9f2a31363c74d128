// What a test and a datalog leave behind, with the real engine on the simulated module over a
// pseudo-terminal and the window wired as the program wires it (the storage-card watcher's notices,
// a second start's "NEWSYSTEMS"): Save Results with the card taken out says so and keeps the results
// on the screen until the card is back; the saved line names the system and module the test ran on
// and its operator whatever the list and the log-on become meanwhile (a download renames or drops
// them, another card brings another list, a card notice logs off); and the comment written when a
// logging measurement is stopped names where it was measured.
// The card is taken out by taking its folder away from the device root.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/comment_dialogs.h"
#include "app/main_window.h"
#include "app/storage_watch.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "editors/test_def.h"
#include "editors/track_file.h"
#include "engine/helpers.h"
#include "history_support.h"
#include "kora_sim/simulator.h"
#include "korafile/cal_file.h"
#include "korafile/config_exports.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/device_housekeeping.h"
#endif
#include "measure_support.h"
#include "platform/device_programs.h"
#include "systems_fixture.h"
#include "ui/dialog_service.h"

namespace results_sim_test {

namespace fs = std::filesystem;
using measuretest::BoxText;
using systems_fixture::Systems;

namespace {

constexpr int kPort = 6;
constexpr int kModelRow = 8;  // KM-0434-002: both builds measure it from calibration files
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x55};
const char kNoCard[] = "You must install a properly formatted flash card before using Orvalis.";

// The list of the site: the test may run on "Module B" of "Etch 1" (its second module).
std::vector<desktop::TrackEntry> SiteList() {
  return Systems({{"Etch 1", {{"Module A", "Ash", 900.0}, {"Module B", "Bake", 1200.0}}}, {"Etch 2", {{"Module C"}}}});
}

class QuietApp : public COrvalisCeApp {
 public:
  void PlayAppSound(const char16_t*) override {}
};

// The handheld program on a device root of the test's own, with its card "Storage Card", the
// simulated module on COM6, the card watcher and the second-start listener of the program.
class Handheld {
 public:
  Handheld() {
    EnsureQtApp();
    fs::create_directories(card());
    kora_sim::Options o;
    o.modelRow = kModelRow;
    sim = std::make_unique<kora_sim::Simulator>(o);
    EXPECT_TRUE(sim->Publish(device.root(), kPort)) << sim->LastError();
    const std::vector<int> pins = sim->model().PinMap();
    sim->SetIdChip(1, kSensorRom);
    // Two channels of the module's counts: the mean 1050, the range 100.
    sim->SetSignal(pins[0], kora_sim::Signal::Constant(1000));
    sim->SetSignal(pins[1], kora_sim::Signal::Constant(1100));

    app = std::make_unique<QuietApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    EXPECT_NE(app->ListenForSecondStarts(&instance), 0);
    EXPECT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
#ifdef ORVALIS_OLDER_BUILD
    // The device's own watch (power, other programs) is no part of these tests; on a CE 3.x device
    // the histories are kept on the card.
    app->KillTimer(kDeviceWatchTimerId);
    app->platformFlag = 1;
#endif
    EXPECT_EQ(DetectStorageCard(*app), 1);
    EXPECT_TRUE(CardChosen());
    COrvalisCeApp* target = app.get();
    watcher = std::make_unique<StorageCardWatcher>(device.root(), [target](bool attached) {
      target->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0);
    });
    app->comPort = kPort;
    app->autolog = 0;
    app->localClock = [] { return LocalTime(2024, 3, 5, 9, 5, 7); };
    WriteSite(card(), SiteList(), true);
    app->LoadUsers();
    app->LoadSystems();
    // Logged on as the list's user (a card notice or a new user list logs off again).
    app->loggedOn = 1;
    app->loggedOnUser = 1;
    app->SetUiState(kUiReady);
    app->mainWindow()->show();
  }
  ~Handheld() {
    if (secondStart > 0) waitpid(secondStart, nullptr, 0);
    watcher.reset();
    if (app && app->Measuring()) app->StopMeasurement();
    app.reset();
    sim.reset();
  }

  fs::path card() const { return device.root() / "Storage Card"; }
  bool CardChosen() const { return app->storageCard.Root() == u"\\Storage Card\\"; }

  // What a site's download leaves on a card: the system list, the sensor's configuration and the
  // module's calibrations, and (with `withTest`) a test allowed on "Module B".
  static void WriteSite(const fs::path& card, const std::vector<desktop::TrackEntry>& list, bool withTest) {
    const fs::path orvalis = card / "Orvalis";
    for (const char* folder : {"Wafer Configs", "Calibrations", "Test Definitions", "Logs", "Test Results"})
      fs::create_directories(orvalis / folder);
    WriteList(card, list);
    WriteFileBytes(orvalis / "userfile.usr", UserListBytes({{"Ann Operator", "1234"}}));
    CWaferConfig* config = measuretest::MakeConfig(2, u"SN-SIM", u"PN-SIM");
    for (int i = 0; i < 2; ++i) {
      config->GetSensor(i)->SetPin(i);
      config->GetSensor(i)->SetMethod(_tagDaqMethod(-1));  // the module's counts
      config->GetSensor(i)->SetAcquire(1);
    }
    const std::u16string handheld = u"\\Storage Card\\Orvalis\\";
    EXPECT_EQ(WriteWaferConfigFile((handheld + u"Wafer Configs\\sim.WAF").c_str(), config), 0u);
    DisposeWaferConfig(config);
    // The identity everywhere: counts are read as they are.
    std::vector<double> offsets(640, 0.0), gains(640, 1.0), addends(640, 0.0);
    _CalFileData cal{};
    cal.dwSize = CAL_FILE_DATA_SIZE;
    cal.calTime = GetCurrentTime1904();
    const std::u16string serial = u"KS000001";
    std::copy(serial.begin(), serial.end(), cal.baseID);
    cal.table1 = offsets.data();
    cal.table2 = gains.data();
    cal.table3 = addends.data();
    cal.a = 4;
    cal.b = 2;
    cal.c = 80;
    for (const char16_t* extension : {u".cal", u".aux", u".rtd"})
      EXPECT_EQ(WriteCalFile((handheld + u"Calibrations\\" + serial + extension).c_str(), &cal), 0u);
    if (!withTest) return;
    desktop::CTestDefinition def = systems_fixture::TestDef("Flat 1050", list, {1});
    def.SetProcess("Cure");
    def.SetSetpoint(1050.0);
    def.SetMeanHighLimit(2.0);
    def.SetMeanLowLimit(3.0);
    def.SetRangeLimit(150.0);
    def.SetSettlingTime(1);
    def.SetAveragingPeriod(1);
    def.SetScanPeriod(200);
    def.SetAllowAnyWafer(1);
    def.SetAllowAnySerialNum(1);
    desktop::CTestDefFile w;
    ASSERT_TRUE(w.Open(orvalis / "Test Definitions" / "flat.tst", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTestDefinition(def), 1);
    ASSERT_TRUE(w.Close());
  }
  static void WriteList(const fs::path& card, const std::vector<desktop::TrackEntry>& list) {
    desktop::CTrackFile w;
    w.SetTrackLabel("Track");
    w.SetChuckLabel("Chuck");
    ASSERT_TRUE(w.Open(card / "Orvalis" / "systemlist.stm", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTrackList(list), 1);
    ASSERT_TRUE(w.Close());
  }

  // Chooses a module in its combo as the user does (a tap on the entry).
  void PickModule(const QString& name) {
    const int index = app->modulesCombo->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    app->modulesCombo->setCurrentIndex(index);
    app->MainWindowProc(winmsg::kCommand, winmsg::CommandParam(ctl::kModulesCombo, winmsg::kComboSelChange), 0);
  }
  void Tap(QPushButton* button) {
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Ready → Test → Start Test: the test on "Module B" runs (without logging).
  void StartTheTest() {
    PickModule(QStringLiteral("Module B"));
    ASSERT_EQ(app->mainButton->text(), QStringLiteral("Test"));
    Tap(app->mainButton);
    ASSERT_EQ(app->uiState, kUiTestSetUp);
    app->logTestDataCheck->setChecked(false);
    Tap(app->startTestButton);
    ASSERT_EQ(app->uiState, kUiStarting);
  }
  bool ReachesResults() { return WaitUntil([&] { return app->uiState == kUiTestResults; }, 60000); }

  // A download of `list` as the desktop makes it: the file written, then the program started on the
  // device with "NEWSYSTEMS", which hands the running program the keyword and ends.
  bool Download(const std::vector<desktop::TrackEntry>& list) {
    WriteList(card(), list);
    secondStartEnded = false;
    return platform::SpawnProgram(ProgramPath(), "NEWSYSTEMS", device.root(), secondStart) == 0;
  }
  // Whether that start has ended, and well.
  bool Downloaded() {
    if (secondStart > 0) {
      int status = 0;
      if (waitpid(secondStart, &status, WNOHANG) != secondStart) return false;
      secondStart = 0;
      secondStartEnded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return secondStartEnded;
  }
  // The card taken out (its folder away from the device root), kept aside to be put back.
  fs::path aside() const { return device.base() / "card taken out"; }
  void TakeOutTheCard() { fs::rename(card(), aside()); }
  void PutBackTheCard() { fs::rename(aside(), card()); }
  // Another card, whose list the desktop wrote, put in where the first one was: it comes whole.
  void PutInAnotherCard(const std::vector<desktop::TrackEntry>& list) {
    const fs::path other = device.base() / "another card";
    fs::create_directories(other / "Orvalis");
    WriteList(other, list);
    fs::rename(other, card());
  }

  std::vector<std::string> Boxes() const {
    std::vector<std::string> out;
    for (const auto& b : answers.boxes) out.push_back(BoxText(b.text.toStdU16String()));
    return out;
  }
  std::vector<std::string> BoxesSince(size_t from) const {
    const std::vector<std::string> all = Boxes();
    return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<kora_sim::Simulator> sim;
  std::unique_ptr<QuietApp> app;
  std::unique_ptr<StorageCardWatcher> watcher;
  pid_t secondStart = 0;
  bool secondStartEnded = false;
};

// The history a test of the site saves, header first, with the system and module given.
std::string History(const std::string& system, const std::string& module) {
#ifdef ORVALIS_OLDER_BUILD
  const std::string sensorColumns[] = {"WaferPartNumber", "WaferSerialNumber"};
  const std::string scanPeriod = "200";  // the test's period as stored
#else
  const std::string sensorColumns[] = {"SensorPartNumber", "SensorSerialNumber"};
  const std::string scanPeriod = "250";
#endif
  return HistoryLine({"Date", "Time", "SystemSet", "SystemUnit", "Operator", "Test", "Process", "KORA_ID",
                      sensorColumns[0], sensorColumns[1], "Setpoint", "SettlingTime", "AveragingPeriod",
                      "MeanHighLimit", "Mean", "MeanLowLimit", "MeanResult", "Range", "RangeLimit", "RangeResult",
                      "ScanPeriod"}) +
         HistoryLine({"2024/03/05", " 9:05:07 AM", system, module, "Ann Operator", "Flat 1050", "Cure", "KS000001", "PN-SIM",
                      "SN-SIM", "1050.000000", "1", "1", "1052.000000", "1050.000000", "1047.000000", "PASSED",
                      "100.000000", "150.000000", "PASSED", scanPeriod});
}

}  // namespace

// The card taken out on the results screen: Save Results keeps nothing from the user. It says that
// the card is missing, the results stay on the screen, and the same Save Results writes the line
// once the card is back, naming the operator who ran the test (the card's notice logged off).
TEST(ResultsOnSimulator, SaveResultsWithTheCardOutSaysSoAndSavesOnceTheCardIsBack) {
  Handheld h;
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  h.StartTheTest();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_TRUE(h.ReachesResults()) << "state " << h.app->uiState;
  const QString meanComment = h.app->meanComment->toPlainText();
  EXPECT_EQ(h.app->startTestButton->text(), QStringLiteral("Save Results"));

  h.TakeOutTheCard();
  ASSERT_TRUE(WaitUntil([&] { return !h.CardChosen(); }, 20000));
  const size_t before = h.answers.boxes.size();
  h.Tap(h.app->startTestButton);
  EXPECT_EQ(h.BoxesSince(before), std::vector<std::string>{std::string("Unable to save the results.\n") + kNoCard});
  EXPECT_EQ(h.app->uiState, kUiTestResults);
  EXPECT_TRUE(h.app->startTestButton->isVisible());
  EXPECT_EQ(h.app->meanComment->toPlainText(), meanComment);
  // Nothing was written anywhere: neither on the card taken out nor in place of it.
  EXPECT_FALSE(fs::exists(h.aside() / "Orvalis" / "Test Results" / "Test Results.hst"));
  EXPECT_FALSE(fs::exists(h.card()));
  EXPECT_FALSE(fs::exists(h.device.root() / "Orvalis" / "Test Results"));

  h.PutBackTheCard();
  ASSERT_TRUE(WaitUntil([&] { return h.CardChosen(); }, 20000));
  EXPECT_EQ(h.app->uiState, kUiTestResults);
  EXPECT_EQ(h.app->loggedOnUser, 0);  // the users were read again from the card
  const size_t back = h.answers.boxes.size();
  h.Tap(h.app->startTestButton);
  EXPECT_EQ(h.BoxesSince(back), std::vector<std::string>{});
  EXPECT_EQ(h.app->uiState, kUiReady);
  EXPECT_EQ(FileText(h.card() / "Orvalis" / "Test Results" / "Test Results.hst"), History("Etch 1", "Module B"));
}

// The list changes under a test (a download renames or drops its module or system, another card
// with another list is put in), during the run or on the results screen, and the window's choice
// falls back to another module: the saved line still names the system and module the test ran on,
// and the operator who ran it.
TEST(ResultsOnSimulator, TheSavedLineNamesWhatTheTestRanOnWhateverTheListBecomes) {
  enum class When { DuringTheRun, OnTheResultsScreen };
  enum class How { Download, AnotherCard };
  struct Case {
    const char* name;
    When when;
    How how;
    std::vector<desktop::TrackEntry> list;
    std::string track, module;  // what the window has chosen afterwards
  };
  const std::vector<Case> cases = {
      {"a download renames the module during the run", When::DuringTheRun, How::Download,
       Systems({{"Etch 1", {{"Module A"}, {"Module B2"}}}, {"Etch 2", {{"Module C"}}}}), "Etch 1", "Module A"},
      {"a download drops the system on the results screen", When::OnTheResultsScreen, How::Download,
       Systems({{"Etch 2", {{"Module C"}}}}), "Etch 2", "Module C"},
      {"another card with another list during the run", When::DuringTheRun, How::AnotherCard,
       Systems({{"Etch 3", {{"Module D"}}}, {"Etch 1", {{"Module A"}}}}), "Etch 1", "Module A"},
      {"another card with another list on the results screen", When::OnTheResultsScreen, How::AnotherCard,
       Systems({{"Etch 1", {{"Module B3"}, {"Module A"}}}}), "Etch 1", "Module B3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handheld h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // The change, step by step as the events come: each step waits for the one before it.
    std::vector<std::function<bool()>> steps;
    if (c.how == How::Download) {
      steps.push_back([&] { return h.Download(c.list); });
      steps.push_back([&] { return h.Downloaded(); });
    } else {
      steps.push_back([&] {
        h.TakeOutTheCard();
        return true;
      });
      steps.push_back([&] { return !h.CardChosen(); });
      steps.push_back([&] {
        h.PutInAnotherCard(c.list);
        return true;
      });
      steps.push_back([&] { return h.CardChosen(); });
    }
    // ... and the window has its new choice.
    steps.push_back([&] { return QString::fromUtf16(h.app->SelectedModuleName()).toStdString() == c.module; });
    size_t done = 0;
    auto changed = [&] {
      while (done < steps.size() && steps[done]()) ++done;
      return done == steps.size();
    };
    if (c.when == When::DuringTheRun) {
      // The end of the test waits for the change: the change reaches the window while the test runs.
      h.app->messageObserver = [&](uint32_t message, uint64_t, int64_t) {
        if (message == WM_KORA_TEST_DONE && !changed()) {
          EXPECT_TRUE(WaitUntil(changed, 30000));
        }
      };
    }
    h.StartTheTest();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.when == When::DuringTheRun) {
      ASSERT_TRUE(WaitUntil([&] { return h.app->uiState == kUiMeasuring; }, 30000)) << "state " << h.app->uiState;
    } else {
      ASSERT_TRUE(h.ReachesResults()) << "state " << h.app->uiState;
    }
    ASSERT_TRUE(WaitUntil(changed, 30000)) << "step " << done;
    ASSERT_TRUE(h.ReachesResults()) << "state " << h.app->uiState;
    h.app->messageObserver = nullptr;
    EXPECT_EQ(QString::fromUtf16(h.app->SelectedTrackName()).toStdString(), c.track);
    EXPECT_EQ(h.app->modulesCombo->currentText().toStdString(), c.module);

    h.Tap(h.app->startTestButton);  // Save Results
    EXPECT_EQ(h.app->uiState, kUiReady);
    EXPECT_EQ(FileText(h.card() / "Orvalis" / "Test Results" / "Test Results.hst"), History("Etch 1", "Module B"));
  }
}

// A measurement logging on "Module B" while a download drops that module (or its system): stopped,
// its datalog's comment names the system and module it was measured on, as its name does.
TEST(ResultsOnSimulator, TheCommentWrittenAtAStopNamesWhereTheDatalogWasMeasured) {
  const std::vector<std::vector<desktop::TrackEntry>> downloads = {
      Systems({{"Etch 1", {{"Module A"}}}, {"Etch 2", {{"Module C"}}}}),
      Systems({{"Etch 2", {{"Module C"}}}, {"Etch 3", {{"Module B"}}}}),
  };
  for (const auto& list : downloads) {
    SCOPED_TRACE(list.front().system.GetName());
    Handheld h;
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // No test on the site: the main button measures, and the datalog opens with each measurement.
    fs::remove(h.card() / "Orvalis" / "Test Definitions" / "flat.tst");
    h.app->LoadSystems();
    h.app->autolog = 1;
    h.app->comment = u"Lot 7\r\nsecond run";
    h.PickModule(QStringLiteral("Module B"));
    ASSERT_EQ(h.app->mainButton->text(), QStringLiteral("Measure"));
    h.Tap(h.app->mainButton);
    ASSERT_TRUE(WaitUntil([&] { return h.app->uiState == kUiMeasuring && h.app->HasOpenDatalog(); }, 30000))
        << "state " << h.app->uiState;
    const std::u16string path = h.app->Executive()->GetDatalogPath();
    std::u16string folder;
    EXPECT_EQ(SplitPath(path, &folder).rfind(u"Etch 1_Module B_", 0), 0u) << measuretest::U8(path);

    ASSERT_TRUE(h.Download(list));
    ASSERT_TRUE(WaitUntil([&] { return h.Downloaded() && h.app->modulesCombo->currentText() != "Module B"; }, 30000));
    EXPECT_TRUE(h.app->Measuring());
    h.Tap(h.app->mainButton);  // Stop
    ASSERT_TRUE(WaitUntil([&] { return !h.app->Measuring(); }, 30000));
    EXPECT_EQ(h.app->uiState, kUiReady);
    std::u16string comment;
    ASSERT_TRUE(ReadStoredNameAndComment(nullptr, path, nullptr, &comment));
    EXPECT_EQ(measuretest::U8(comment), "Track Name: Etch 1\r\nModule Name: Module B\r\n\r\nLot 7\r\nsecond run");
  }
}

}  // namespace results_sim_test
