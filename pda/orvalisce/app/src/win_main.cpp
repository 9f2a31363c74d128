/*
 * Starts the program, or passes the start on to the instance already running. The command line is
 * settled first: usage text, a keyword or a plain second start each end here without a window.
 * Only a first start goes on to create the Qt application and the app object, listens for later
 * starts, and runs the event loop. Requests to end and storage changes reach the app as posted
 * messages, and teardown stops their sources before the app object goes.
 */
#include "app/win_main.h"

#include <unistd.h>

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/orvalisce_app.h"
#include "app/process_control.h"
#include "app/second_start.h"
#include "app/storage_watch.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "platform/device_root.h"
#include "platform/text.h"
#include "ui/fonts.h"
#include "ui/instance_channel.h"
#include "ui/termination.h"

// Leaves out the program name and joins the rest with single spaces. The result is compared as a
// whole, so "NEWUSERS now" matches no keyword and counts as a plain start.
std::string CommandLineOf(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  return line;
}

namespace {

bool HaveDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as missing.
    if (v != nullptr && *v != 0) return true;
  }
  return false;
}

bool AsksForUsage(const std::string& commandLine) {
  return commandLine == "--help" || commandLine == "-h" || commandLine == "-?" || commandLine == "/?";
}

void PrintUsage(const char* program) {
  std::printf(
      "usage: %s [TERMINATEOV3 | NEWUSERS | NEWSYSTEMS]\n"
      "\n"
      "The handheld program. Without a keyword it opens its window, or brings the instance that already\n"
      "runs on this device root to the front. The keywords are how the desktop utility talks to it:\n"
      "  TERMINATEOV3  end the program's running instances on this device root\n"
      "  NEWUSERS      have the running instance reload the user list\n"
      "  NEWSYSTEMS    have the running instance reload the system list and its tests\n"
      "A start with a keyword never opens a window.\n"
      "\n"
      "Environment:\n"
      "  ORVALIS_DEVICE_ROOT  the handheld's file system (default ~/.local/share/orvalis/device)\n"
      "  ORVALIS_SCREEN       the handheld's screen, 240x320 (default) or 480x640\n",
      program);
}

}  // namespace

int WinMain(int argc, char** argv) {
  static AppInstance self;
  std::error_code ec;
  // With the error code passed in, a failed read gives an empty path instead of an exception.
  self.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  g_hInstance = &self;

  const std::string commandLine = CommandLineOf(argc, argv);
  if (AsksForUsage(commandLine)) {
    PrintUsage(argc > 0 ? argv[0] : "orvalisce");
    return 0;
  }
  ui::InstanceChannel channel(MainWindowClassName(), InstanceScope());
  // Held until this start listens (or leaves), so that two starts never both become the instance.
  channel.LockStartup(5000);
  const bool found = channel.FindRunningInstance();

  for (const StartKeyword& k : kStartKeywords) {
    if (!platform::EqualsNoCase(commandLine, k.keyword)) continue;
    if (found) {
      if (k.action == StartKeyword::Action::EndOtherInstances) {
        KillOtherInstances();
      } else {
        channel.Post(k.message, 0, 0);
      }
    }
    // A keyword ends the start with 0 even when no instance is running to receive it.
    return 0;
  }
  if (found) {
    channel.Post(WM_ORVALIS_ACTIVATE, 0, 0);
    return 0;
  }

  // Checked before QApplication is built, because Qt aborts the process when it cannot connect to
  // a display.
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "orvalisce: there is no display to show the handheld's window on.\n"
                 "Run it under one, for example:  xvfb-run -a %s\n"
                 "or without showing it:  QT_QPA_PLATFORM=offscreen %s\n",
                 argc > 0 ? argv[0] : "orvalisce", argc > 0 ? argv[0] : "orvalisce");
    return 1;
  }

  // Before the first thread starts (Qt's own among them), so that each one has them blocked.
  ui::BlockTerminationSignals();
  ui::InstallFontSubstitutions();
  QApplication qt(argc, argv);
  ui::LoadFontList();
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);

  std::unique_ptr<COrvalisCeApp> app;
  if (g_pApp == nullptr) {
    app = std::make_unique<COrvalisCeApp>();
    g_pApp = app.get();
  }
  // From here on a request to end (TERMINATEOV3, a signal) is answered by the orderly end, which the
  // loop carries out once it runs.
  COrvalisCeApp* target = app.get();
  ui::InstallTerminationRequestHandler([target] {
    // When the message cannot be posted, the event loop is ended directly.
    if (target == nullptr || !target->PostMessage(winmsg::kClose, 0, 0)) QCoreApplication::exit(0);
  });
  if (app == nullptr || app->ListenForSecondStarts(&self) == 0) {
    std::fprintf(stderr, "orvalisce: cannot register the main window (no private runtime folder for %s)\n",
                 channel.socketPath().empty() ? "its socket" : channel.socketPath().c_str());
    ui::RemoveTerminationRequestHandler();
    app.reset();
    g_pApp = nullptr;
    return 1;
  }
  // Released only now that this start is listening, so a start that waited for the lock can find
  // it.
  channel.Unlock();
  if (!app->InitInstance(&self)) {
    ui::RemoveTerminationRequestHandler();
    app.reset();
    g_pApp = nullptr;
    return 1;
  }

  // The callback uses the app through a plain pointer, so the watcher is created after
  // InitInstance has succeeded and must be gone before the app is destroyed.
  auto watcher = std::make_unique<StorageCardWatcher>(platform::DeviceRoot(), [target](bool attached) {
    target->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0);
  });

  const int code = qt.exec();

  // The order matters: the termination handler and the watcher both hold the app's pointer, so
  // they go first, and g_pApp is cleared once the app is gone.
  ui::RemoveTerminationRequestHandler();
  watcher.reset();
  app.reset();
  g_pApp = nullptr;
  return code;
}
