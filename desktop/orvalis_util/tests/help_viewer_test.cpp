// What the utility starts can be ended: its help viewer, opened from the real Help menu of the
// utility's window (run by the launcher from a library with the help file beside it, the signals
// blocked as the program's main blocks them), starts with nothing blocked. The desktop's opener is a
// stand-in of the test's own, first on PATH, which notes what it started with.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "orvalis_util/launcher.h"
#include "started_programs.h"
#include "ui/termination.h"
#include "ui_fixture.h"

namespace help_viewer_test {

namespace fs = std::filesystem;

#ifdef INTERFAC_LIBRARY
namespace {

QWidget* UtilityWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == QStringLiteral("Orvalis Connection Utility")) return w;
  return nullptr;
}

bool SplashShows() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<COrvalisDlg*>(w) != nullptr && w->isVisible()) return true;
  return false;
}

// Alt+<letter> on the window, then <item> typed into the menu that opens, as a person does it.
void MenuByKeys(QWidget* window, char menuLetter, char itemLetter) {
  window->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }, 20000)) << "the window stays inactive";
  QTest::keyClick(window->windowHandle(), menuLetter, Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 20000))
      << "Alt+" << menuLetter << " opened no menu";
  QTest::keyClick(QApplication::activePopupWidget()->windowHandle(), itemLetter);
}

// A click on the menu bar's <title>, then on <item> in the menu that opens.
void MenuByMouse(QWidget* window, const QString& title, const QString& item) {
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QAction* menuAction = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == title) menuAction = a;
  ASSERT_NE(menuAction, nullptr) << title.toStdString();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    bar->mapTo(window, bar->actionGeometry(menuAction).center()));
  QMenu* menu = menuAction->menu();
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 20000)) << "the click opened no menu";
  QAction* chosen = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == item) chosen = a;
  ASSERT_NE(chosen, nullptr) << item.toStdString();
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
}

// The signals blocked in the calling thread as the program's main blocks them, while it lives.
class BlockedAsInMain {
 public:
  BlockedAsInMain() {
    pthread_sigmask(SIG_SETMASK, nullptr, &before_);
    ui::BlockTerminationSignals();
  }
  ~BlockedAsInMain() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

TEST(HelpViewer, TheHelpMenusViewerStartsWithNothingBlocked) {
  EnsureQtApp();
  std::string pattern = (fs::temp_directory_path() / "orvalis_help_XXXXXX").string();
  const fs::path base = mkdtemp(pattern.data());
  fs::create_directories(base / "run");
  chmod((base / "run").c_str(), 0700);
  fs::create_directories(base / "home");
  fs::create_directories(base / "bin");
  fs::create_directories(base / "installed");
  // The library as it is installed, with the help file beside it.
  fs::create_symlink(INTERFAC_LIBRARY, base / "installed/libinterfac.so");
  const fs::path help = base / "installed/Orvalis Help.hlp";
  std::ofstream(help) << "help";
  fs::create_symlink(StartedStandInPath(), base / "bin/xdg-open");
  const char* path = std::getenv("PATH");
  const EnvironmentGuard guards[] = {
      {"ORVALIS_DESKTOP_ROOT", (base / "desktop").string()},
      {"XDG_RUNTIME_DIR", (base / "run").string()},
      {"HOME", (base / "home").string()},
      {"PATH", (base / "bin").string() + ":" + (path ? path : "")},
      {"ORVALIS_STARTED_NOTES", (base / "notes.txt").string()},
  };

  const struct {
    const char* way;
    std::function<void(QWidget*)> choose;
  } rows[] = {
      {"Help > Contents by keys", [](QWidget* w) { MenuByKeys(w, 'h', 'c'); }},
      {"Help > Help on Main Window by mouse",
       [](QWidget* w) { MenuByMouse(w, QStringLiteral("&Help"), QStringLiteral("Help on &Main Window")); }},
  };
  bool ran = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* utility = UtilityWindow();
    if (utility == nullptr || SplashShows() || ran) return;
    ran = true;
    poll.stop();
    [&] {
      size_t noted = 0;
      for (const auto& r : rows) {
        SCOPED_TRACE(r.way);
        r.choose(utility);
        ASSERT_TRUE(WaitUntil([&] { return ReadStartedNotes(base / "notes.txt").size() == noted + 1; }, 20000))
            << "no viewer was started";
        const StartedNote note = ReadStartedNotes(base / "notes.txt")[noted++];
        EXPECT_EQ(note.name, "xdg-open");
        EXPECT_EQ(note.arguments, std::vector<std::string>{help.string()});
        for (int s : {SIGTERM, SIGINT, SIGHUP}) EXPECT_FALSE(note.Blocks(s)) << strsignal(s);
        EXPECT_EQ(note.blocked, 0u);
      }
    }();
    // Whatever the checks found, the utility ends, so that the launcher returns.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    utility->close();
  });
  poll.start(30);
  {
    const BlockedAsInMain blocked;
    EXPECT_EQ(RunLauncher({(base / "installed/libinterfac.so").string(), 0}), 0);
  }
  poll.stop();
  EXPECT_TRUE(ran) << "the utility's window never showed";
  fs::remove_all(base);
}
#endif

}  // namespace help_viewer_test
