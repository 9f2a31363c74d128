// The launcher: the error box of a library that cannot be loaded or lacks an export, the splash
// with its version that closes once the utility runs, and two real starts of the program, of which
// the second fronts the first and ends without a splash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "environment_guard.h"
#include "orvalis_util/launcher.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

namespace launcher_test {

namespace fs = std::filesystem;

namespace {

COrvalisDlg* Splash() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* s = dynamic_cast<COrvalisDlg*>(w); s != nullptr && s->isVisible()) return s;
  return nullptr;
}

QWidget* WindowTitled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountLines(const std::string& text, const std::string& line) {
  int n = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) ++n;
  return n;
}

// A desktop folder and a private runtime folder of the test's own.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    std::string pattern = (fs::temp_directory_path() / "orvalis_util_XXXXXX").string();
    base_ = mkdtemp(pattern.data());
    fs::create_directories(base_ / "run");
    chmod((base_ / "run").c_str(), 0700);
    fs::create_directories(base_ / "home");
    desktopRoot_.emplace("ORVALIS_DESKTOP_ROOT", (base_ / "desktop").string());
    runtime_.emplace("XDG_RUNTIME_DIR", (base_ / "run").string());
    home_.emplace("HOME", (base_ / "home").string());
    stubLog_.emplace("ORVALIS_STUB_LOG", (base_ / "stub.log").string());
  }
  void TearDown() override {
    stubLog_.reset();
    home_.reset();
    runtime_.reset();
    desktopRoot_.reset();
    fs::remove_all(base_);
  }
  fs::path StubLog() const { return base_ / "stub.log"; }

  fs::path base_;
  std::optional<EnvironmentGuard> desktopRoot_, runtime_, home_, stubLog_;
};

}  // namespace

TEST_F(LauncherTest, ALibraryThatCannotBeLoadedOrLacksAnExportGivesTheErrorBoxAfterThePause) {
  const struct {
    std::string library;
    int error;
  } rows[] = {{(base_ / "nowhere/libinterfac.so").string(), 126}, {STUB_NOOPEN, 127}};
  for (const auto& r : rows) {
    ui::ScriptedAnswerer answers;
    bool splashAtBox = false;
    answers.onBox = [&](const ui::MessageBoxRequest&) { splashAtBox = Splash() != nullptr; };
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(RunLauncher({r.library, 3000}), 0);
    const qint64 elapsed = clock.elapsed();
    ASSERT_EQ(answers.boxes.size(), 1u) << r.library;
    EXPECT_EQ(answers.boxes[0].text.toStdString(),
              "Error " + std::to_string(r.error) +
                  ".\nUnable to load Orvalis.\nIf this message recurs, please reinstall the utility.");
    EXPECT_EQ(answers.boxes[0].caption.toStdString(), "Orvalis/RTD");
    EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Warning);
    EXPECT_GE(elapsed, 2990) << r.library;
    EXPECT_TRUE(splashAtBox) << r.library;
    EXPECT_EQ(Splash(), nullptr);
  }
  // The library without OpenInterface was loaded and set to the RTD edition first.
  EXPECT_EQ(ReadFile(StubLog()), "rtd\n");
}

#ifdef INTERFAC_LIBRARY
TEST_F(LauncherTest, TheSplashShowsItsVersionAndClosesOnceTheUtilityRuns) {
  QString splashVersion;
  bool splashGoneWithUtility = false;
  bool utilitySeen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (COrvalisDlg* s = Splash(); s != nullptr && splashVersion.isEmpty()) {
      splashVersion = s->versionText();
      s->grab().toImage().save(QString::fromStdString((ArtefactDir() / "orvalis_util_splash.png").string()));
    }
    if (QWidget* utility = WindowTitled(QStringLiteral("Orvalis Connection Utility"))) {
      if (!utilitySeen) {
        utilitySeen = true;
        // The splash's next tick, at most 250 ms on, ends it.
        splashGoneWithUtility = WaitUntil([] { return Splash() == nullptr; }, 1000);
        utility->close();
      }
    }
  });
  poll.start(30);
  EXPECT_EQ(RunLauncher({INTERFAC_LIBRARY, 3000}), 0);
  poll.stop();
  EXPECT_EQ(splashVersion.toStdString(), std::string("Version ") + ORVALIS_UTIL_FILE_VERSION);
  EXPECT_TRUE(utilitySeen);
  EXPECT_TRUE(splashGoneWithUtility);
  // The utility's exit wrote its settings under the desktop folder.
  EXPECT_TRUE(fs::exists(base_ / "desktop/Veltrane/Orvalis/Orvalis5.ini"));
}
#endif

TEST_F(LauncherTest, ASecondStartFrontsTheFirstAndEndsWithoutASplash) {
  ChildProcess::Environment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  // The stand-in library is found first, as the loader searches LD_LIBRARY_PATH before the program's
  // own folder.
  env.Set("LD_LIBRARY_PATH", STUB_DIR);
  ChildProcess first;
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(first.Start(LAUNCHER_PROGRAM, {}, env));
  ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadFile(StubLog()), "open") == 1; }, 15000))
      << ReadFile(StubLog()) << first.Errors();
  // The first start loaded the library after its splash's pause: the measure of a start with one,
  // taken on this machine as loaded as it is.
  const qint64 startWithSplash = clock.elapsed();
  // The splash fronts the utility once as it closes.
  ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadFile(StubLog()), "front") == 1; }, 15000)) << ReadFile(StubLog());

  ChildProcess second;
  clock.restart();
  ASSERT_TRUE(second.Start(LAUNCHER_PROGRAM, {}, env));
  ASSERT_TRUE(second.WaitFinished(10000));
  const qint64 elapsed = clock.elapsed();
  EXPECT_TRUE(second.NormalExit());
  EXPECT_EQ(second.ExitCode(), 0) << second.Errors();
  // No splash: the second start never waits the splash's three seconds (it ends well before the
  // first start had loaded its library after that pause), and never loads the library.
  EXPECT_LT(elapsed, startWithSplash - 1500) << "a start with the splash took " << startWithSplash << " ms";
  ASSERT_TRUE(WaitUntil([&] { return CountLines(ReadFile(StubLog()), "front") == 2; }, 15000)) << ReadFile(StubLog());
  EXPECT_EQ(CountLines(ReadFile(StubLog()), "rtd"), 1);
  EXPECT_EQ(CountLines(ReadFile(StubLog()), "open"), 1);

  std::ofstream(base_ / "stub.log.quit") << "\n";
  ASSERT_TRUE(WaitUntil([&] { return !first.Running(); }, 10000));
  EXPECT_TRUE(first.NormalExit());
  EXPECT_EQ(first.ExitCode(), 0);
  EXPECT_EQ(ReadFile(StubLog()), "rtd\nopen\nfront\nfront\nclosed\n");
}

}  // namespace launcher_test
