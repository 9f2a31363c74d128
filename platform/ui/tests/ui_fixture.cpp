#include "ui_fixture.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

#include "ui/fonts.h"

namespace {
// Between a wait's looks: the events of the waiting thread (none where it has no event loop).
void RunEvents() {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
}  // namespace

void EnsureQtApp() {
  RunBetweenLooks(RunEvents);
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::InstallFontSubstitutions();
  static int argc = 1;
  static char name[] = "orvalis_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  // Pictures that tests compare pixel by pixel must not depend on the machine's desktop settings.
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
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
