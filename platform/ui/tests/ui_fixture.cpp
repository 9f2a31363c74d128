#include "ui_fixture.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>
#include <thread>

#include "ui/fonts.h"

namespace {
// The thread that made the application: the only one of a test program with events to run.
std::thread::id guiThread;

// Between a wait's looks: the GUI thread's events. A test's other threads have no event loop.
void RunEvents() {
  if (std::this_thread::get_id() == guiThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
}  // namespace

void EnsureQtApp() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::InstallFontSubstitutions();
  static int argc = 1;
  static char name[] = "orvalis_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  ui::LoadFontList();
  // Pictures that tests compare pixel by pixel must not depend on the machine's desktop settings.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  guiThread = std::this_thread::get_id();
  RunBetweenLooks(RunEvents);
}

void RunEventsFor(int ms) { WaitUntil([] { return false; }, ms); }

std::filesystem::path ArtefactDir() {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "test-artefacts";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Builds with the leak checker: the system's font configuration library keeps caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
