#include "ui_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "ui/fonts.h"

void EnsureQtApp() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::InstallFontSubstitutions();
  static int argc = 1;
  static char name[] = "platform_ui_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void RunEventsFor(int ms) {
  WaitUntil([] { return false; }, ms);
}

std::filesystem::path ArtefactDir() {
  std::error_code ec;
  auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "test-artefacts";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// Builds with the leak checker: the system's font configuration library keeps caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
