// The launcher: the error box of a library that cannot be loaded or lacks an export, the splash
// with its version that closes once the utility runs, and two real starts of the program, of which
// the second fronts the first and ends without a splash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "environment_guard.h"
#include "orvalis_util/launcher.h"
#include "process_signals.h"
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

// A request to end from outside (TERM, INT, HUP) ends the launcher as it ends the utility's window,
// with 0, whatever of the launcher shows: its splash (the request comes once main has blocked the
// signals, before anything is loaded), or its error box after the pause, for a library that cannot
// be loaded (the program alone in a folder: 126) or that lacks OpenInterface (127; the request comes
// once the launcher has set the library's edition, just before the box). Each start is the real
// program, with a desktop folder of its own, all at once.
TEST_F(LauncherTest, ARequestToEndEndsItsSplashAndItsErrorBoxAsTheWindowsEnd) {
  enum class Shows { Splash, BoxNoLibrary, BoxNoOpenInterface };
  struct Row {
    Shows shows;
    int signal;
    std::string name;
  };
  // The splashes first: each is asked to end as soon as it has blocked the signals, long before its
  // pause is over, while the boxes come after theirs.
  std::vector<Row> rows;
  for (const auto& [shows, what] : {std::pair{Shows::Splash, "its splash, "}, {Shows::BoxNoLibrary, "the Error 126 box, "},
                                    {Shows::BoxNoOpenInterface, "the Error 127 box, "}})
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) rows.push_back({shows, signal, what + std::string(strsignal(signal))});
  // The program alone in a folder, where the library it loads is not.
  fs::create_directories(base_ / "alone");
  const fs::path alone = base_ / "alone/orvalis_util";
  fs::copy_file(LAUNCHER_PROGRAM, alone);
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (size_t i = 0; i < rows.size(); ++i) {
    const fs::path own = base_ / ("start" + std::to_string(i));
    fs::create_directories(own / "run");
    chmod((own / "run").c_str(), 0700);
    ChildProcess::Environment env;
    env.Set("QT_QPA_PLATFORM", "offscreen");
    env.Set("ORVALIS_DESKTOP_ROOT", (own / "desktop").string());
    env.Set("XDG_RUNTIME_DIR", (own / "run").string());
    env.Set("ORVALIS_STUB_LOG", (own / "stub.log").string());
    // The loader says when the library is looked for: the pause is over, and the box comes next.
    env.Set("LD_DEBUG", "files");
    if (rows[i].shows == Shows::BoxNoOpenInterface) env.Set("LD_LIBRARY_PATH", fs::path(STUB_NOOPEN).parent_path().string());
    children.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(children.back()->Start(rows[i].shows == Shows::BoxNoOpenInterface ? LAUNCHER_PROGRAM : alone.string(), {},
                                       env));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ChildProcess& child = *children[i];
    const fs::path log = base_ / ("start" + std::to_string(i)) / "stub.log";
    bool there = false;
    switch (rows[i].shows) {
      case Shows::Splash:
        there = WaitUntil([&] { return SignalIn(child.Pid(), "SigBlk", rows[i].signal) == std::optional<bool>(true); }, 40000);
        break;
      case Shows::BoxNoLibrary:
        there = WaitUntil([&] { return child.Errors().find("file=libinterfac.so") != std::string::npos; }, 40000);
        break;
      case Shows::BoxNoOpenInterface:
        // The splash, still there behind the box, fronts the library's window at its ticks after that.
        there = WaitUntil([&] { return ReadFile(log).rfind("rtd\n", 0) == 0; }, 40000);
        break;
    }
    ASSERT_TRUE(there) << "it never got there";
    ASSERT_TRUE(child.Running()) << "it ended before the request";
    ASSERT_EQ(::kill(child.Pid(), rows[i].signal), 0);
  }
  WaitUntil([&] { return std::none_of(children.begin(), children.end(), [](auto& c) { return c->Running(); }); }, 40000);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    ChildProcess& child = *children[i];
    EXPECT_FALSE(child.Running()) << "still running after the request";
    EXPECT_TRUE(child.NormalExit());
    EXPECT_EQ(child.ExitCode(), 0);
    // Nothing more is loaded after a request in the splash.
    if (rows[i].shows == Shows::Splash) {
      EXPECT_EQ(child.Errors().find("file=libinterfac.so"), std::string::npos);
    }
  }
}

}  // namespace launcher_test
