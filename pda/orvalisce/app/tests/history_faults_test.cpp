// Save Results when the history cannot simply be appended to: a "Test Results" folder removed
// behind the program's back is made again; a full card is said so, with the error's text, and the
// results stay on the screen for another try; a file whose last line was cut gets the next record
// on a line of its own. Driven through the results screen's own button, the files read back byte for
// byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QPlainTextEdit>
#include <QPushButton>

#include "app/main_window.h"
#include "app/test_judging.h"
#include "app/window_messages.h"
#include "dialogs_fixture.h"
#include "engine/errors.h"
#include "korafile/test_spec.h"
#include "measure_support.h"
#include "platform/device_root.h"

namespace history_faults_test {

namespace {

namespace fs = std::filesystem;

class SavingApp : public COrvalisCeApp {
 public:
  std::unique_ptr<CCeTestSpec> spec;
  const CCeTestSpec* CurrentTestSpec() const override { return spec.get(); }
};

// A file-size limit for this process while it lives: writes past `bytes` fail as on a full card.
class FullCard {
 public:
  explicit FullCard(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldAction_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    ok = setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FullCard() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  bool ok = false;

 private:
  struct sigaction oldAction_ {};
  rlimit saved_{};
};

class SaveResults : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    fs::create_directories(device.root() / "Storage Card");
    app = std::make_unique<SavingApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->spec = std::make_unique<CCeTestSpec>();
    app->spec->SetName(u"Bake 150");
    app->spec->SetSetpoint(150.0);
    app->currentTest.on.track = u"Track 1";
    app->currentTest.on.module = u"Chuck A";
    app->currentTest.operatorName = app->OperatorName();
    app->localClock = [] { return LocalTime(2026, 3, 4, 9, 5, 7); };
    app->mainWindow()->show();
  }
  void TearDown() override { app.reset(); }

  // Where this build keeps the test history (the older build: by its own rule, which makes the
  // folder as it answers).
  std::u16string HandheldFolder() const { return app->HistoryFolder(u"Orvalis\\Test Results\\"); }
  fs::path Folder() const { return *platform::MapDevicePath(HandheldFolder()); }
  fs::path File() const { return Folder() / "Test Results.hst"; }
  // The results screen of a judged test, as the finished test leaves it.
  void OnTheResultsScreen() {
    app->testVerdict.meanOfMeans = 151.25f;
    app->testVerdict.meanOfRanges = 0.75f;
    app->testVerdict.meanPassed = app->testVerdict.rangePassed = 1;
    app->SetUiState(kUiTestResults);
    ASSERT_EQ(app->uiState, kUiTestResults);
    ASSERT_TRUE(app->startTestButton->isVisible());
  }
  void ClickSave() { app->startTestButton->click(); }
  // The history the program writes for the test above into an empty folder, header first.
  std::string Expected() {
    app->testVerdict.meanOfMeans = 151.25f;
    app->testVerdict.meanOfRanges = 0.75f;
    app->testVerdict.meanPassed = app->testVerdict.rangePassed = 1;
    fs::remove(File());
    EXPECT_EQ(app->WriteTestResult(), 0u);
    const std::string text = FileText(File());
    fs::remove(File());
    return text;
  }

  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer boxes;
  std::unique_ptr<SavingApp> app;
};

TEST_F(SaveResults, ARemovedTestResultsFolderIsMadeAgain) {
  const std::string expected = Expected();
  ASSERT_FALSE(expected.empty());
  fs::remove_all(Folder());
  OnTheResultsScreen();
  ClickSave();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(FileText(File()), expected);
  EXPECT_EQ(app->uiState, kUiLoggedOff);  // back to the logged-off ready state
}

TEST_F(SaveResults, AFullCardIsSaidWithItsErrorAndTheResultsStayForAnotherTry) {
  const std::string expected = Expected();
  const std::string header = expected.substr(0, expected.find('\r') + 1);
  const std::string record = expected.substr(header.size());
  // A history holding its header and one record already.
  WriteFileBytes(File(), std::vector<uint8_t>(expected.begin(), expected.end()));
  OnTheResultsScreen();
  uint32_t error = 0;
  {
    FullCard full(expected.size() + 10);
    ASSERT_TRUE(full.ok);
    // What the card says to such a record.
    error = AppendHistoryRecord(HandheldFolder() + u"x.hst", u"", std::u16string(expected.size() + 100, u'x'));
    fs::remove(Folder() / "x.hst");
    ASSERT_NE(error, 0u);
    ClickSave();
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("Unable to save the results.\n") + QString::fromStdU16String(ErrorText(error)));
  EXPECT_EQ(app->uiState, kUiTestResults);
  EXPECT_FALSE(app->meanComment->isHidden());
  EXPECT_EQ(FileText(File()), expected);  // nothing of the failed record
  // Room again: the same Save Results writes it.
  ClickSave();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(FileText(File()), expected + record);
  EXPECT_EQ(app->uiState, kUiLoggedOff);
}

TEST_F(SaveResults, ARecordAfterACutLineStartsOnALineOfItsOwn) {
  const std::string expected = Expected();
  const std::string header = expected.substr(0, expected.find('\r') + 1);
  const std::string record = expected.substr(header.size());
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"cut", header + record.substr(0, 20), header + record.substr(0, 20) + "\r" + record},
      {"whole", header + record, header + record + record},
      {"LF end", header + "old line\n", header + "old line\n" + record},
      {"empty", "", header + record},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(File(), std::vector<uint8_t>(c.before.begin(), c.before.end()));
    EXPECT_EQ(app->WriteTestResult(), 0u);
    EXPECT_EQ(FileText(File()), c.after);
  }
}

// The end of a calibration check whose history line cannot be written (its name taken by a folder,
// or the card taken out while the check ran): said with the error's text or the program's "no card"
// text, and the check's readings still shown.
TEST(CalCheckHistory, ALineThatCannotBeWrittenIsSaidAndTheResultsStillShow) {
  using namespace measuretest;
  enum class Fault { NameTaken, CardOut };
  for (Fault fault : {Fault::NameTaken, Fault::CardOut}) {
    SCOPED_TRACE(fault == Fault::NameTaken ? "name taken" : "card out");
    EnsureQtApp();
    SilentHost silent;
    TestDevice device;
    fs::create_directories(device.root() / "Storage Card");
    AppInstance instance;
    ui::ScriptedAnswerer answers;
    class CheckingApp : public COrvalisCeApp {
     public:
      int resultsShown = 0;
      void RunCalCheckResultsDialog() override { ++resultsShown; }
      void PlayAppSound(const char16_t*) override {}
    } app;
    app.SetHandheldSystem(std::make_unique<FakeSystem>());
    app.postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app.InitInstance(&instance), 1);
    app.KillTimer(kHousekeepingTimerId);
#ifdef ORVALIS_OLDER_BUILD
    app.platformFlag = 1;  // a CE 3.x device keeps its histories on the card
#endif
    ASSERT_EQ(DetectStorageCard(app), 1);
    app.makeExecutive = [&](const COrvalisCeApp::ExecStart& s) {
      auto e = std::make_unique<StagedExec>(s, &silent);
      e->SetIdentity(u"KS000001", u"KM-0434-301", u"C", u"Firmware 5.12");
      e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
      return e;
    };
    std::string said;
    if (fault == Fault::NameTaken) {
      const std::u16string folder = app.HistoryFolder(u"Orvalis\\Cal Checks\\");
      // The history's name is taken by a folder: no line can be appended to it.
      const fs::path history = *platform::MapDevicePath(folder + u"Cal Check Results.hst");
      fs::create_directories(history);
      const uint32_t e = AppendHistoryRecord(folder + u"Cal Check Results.hst", u"h\r", u"r\r");
      ASSERT_NE(e, 0u);
      said = BoxText(ErrorText(e));
    } else {
      said = BoxText(AppString(313));
    }
    app.StartMeasurement(0);
    app.uiState = kUiMeasuring;
    if (fault == Fault::CardOut) {
      fs::remove_all(device.root() / "Storage Card");
      app.MainWindowProc(WM_ORVALIS_STORAGE_CHANGED, 0, 0);
      answers.boxes.clear();  // the card's own notice
    }
    app.MainWindowProc(WM_KORA_CALCHECK_DONE, 0, 0);
    EXPECT_FALSE(app.Measuring());
    EXPECT_EQ(app.resultsShown, 1);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text.toStdString(), "Unable to save the results.\n" + said);
    // Nothing in place of the card: its folder's appearing would stand for a card put in.
    if (fault == Fault::CardOut) {
      EXPECT_FALSE(fs::exists(device.root() / "Storage Card"));
    }
  }
}

}  // namespace

}  // namespace history_faults_test
