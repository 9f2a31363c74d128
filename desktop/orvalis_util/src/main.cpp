#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#include <dirent.h>

#include <chrono>
#include <thread>
#endif

#include "orvalis_util/launcher.h"
#include "ui/fonts.h"
#include "ui/termination.h"

// What the utility's About box reads of its host (exported by name; see host_exports.list).
extern "C" const char* OrvalisHostString(int id) { return LauncherString(id); }
extern "C" const char* OrvalisHostFileVersion() { return LauncherFileVersion(); }

// Builds with the leak checker: the system's font configuration library keeps caches for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {
#if defined(__SANITIZE_ADDRESS__)
// Builds with the leak checker, which looks as the process exits: the application object joins the
// threads of Qt's pool as it ends, but each of them frees Qt's record of itself only as it exits,
// after the join. On a loaded machine the check could come first and report that record, so the
// program waits (a bounded while) until its other threads are gone.
int ThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int count = 0;
  while (const dirent* e = readdir(tasks))
    if (e->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

void AwaitTheOtherThreadsEnd() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (ThreadCount() > 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
#endif

bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) return true;
  }
  return false;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::printf(
        "usage: %s\n"
        "\n"
        "The desktop connection utility: loads libinterfac.so (found beside this program) and opens its\n"
        "window, or brings the copy that already runs to the front.\n"
        "\n"
        "Environment:\n"
        "  ORVALIS_DESKTOP_ROOT  the utility's folder: settings, serial ports dev/COM<N>\n"
        "                        (default ~/.local/share/orvalis/desktop)\n"
        "  ORVALIS_DEVICE_ROOT   the handheld's file system that the device link reaches\n"
        "                        (default ~/.local/share/orvalis/device)\n",
        argv[0]);
    return 0;
  }
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "orvalis_util: there is no display to show the utility's window on.\n"
                 "Run it under one, for example:  xvfb-run -a %s\n"
                 "or without showing it:  QT_QPA_PLATFORM=offscreen %s\n",
                 argv[0], argv[0]);
    return 1;
  }
  // Before the first thread starts (Qt's own among them), so that each one has them blocked; the
  // launcher reads them from its start (a request that comes before waits for it), and the utility's
  // window while it runs.
  ui::BlockTerminationSignals();
  ui::InstallFontSubstitutions();
  int code = 0;
  {
    QApplication app(argc, argv);
    ui::LoadFontList();
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    code = RunLauncher();
  }
#if defined(__SANITIZE_ADDRESS__)
  AwaitTheOtherThreadsEnd();
#endif
  return code;
}
