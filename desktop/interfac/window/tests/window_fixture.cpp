#include "window_fixture.h"

#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "ui/fonts.h"

void EnsureQtApp() {
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ui::InstallFontSubstitutions();
  static int argc = 1;
  static char name[] = "interfac_window_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::filesystem::path ArtefactDir() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  auto dir = self.parent_path().parent_path() / "test-artefacts";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

TestDesktop::TestDesktop() {
  std::string pattern = (std::filesystem::temp_directory_path() / "interfac_window_XXXXXX").string();
  base_ = mkdtemp(pattern.data());
  std::filesystem::create_directories(base_ / "home");
  const char* home = std::getenv("HOME");
  oldHome_ = home ? home : "";
  const char* root = std::getenv("ORVALIS_DESKTOP_ROOT");
  hadRoot_ = root != nullptr;
  oldRoot_ = root ? root : "";
  setenv("ORVALIS_DESKTOP_ROOT", (base_ / "desktop").c_str(), 1);
  setenv("HOME", (base_ / "home").c_str(), 1);
}

TestDesktop::~TestDesktop() {
  setenv("HOME", oldHome_.c_str(), 1);
  if (hadRoot_) {
    setenv("ORVALIS_DESKTOP_ROOT", oldRoot_.c_str(), 1);
  } else {
    unsetenv("ORVALIS_DESKTOP_ROOT");
  }
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

void TestDesktop::WriteIni(const std::string& text) const {
  std::filesystem::create_directories(IniPath().parent_path());
  std::ofstream(IniPath(), std::ios::binary) << text;
}

std::string TestDesktop::IniText() const {
  std::ifstream in(IniPath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds with the leak checker: the system's font configuration library keeps caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
