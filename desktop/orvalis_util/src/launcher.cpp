#include "orvalis_util/launcher.h"

#include <dlfcn.h>

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "platform/desktop_root.h"
#include "platform/text.h"
#include "ui/dialog_service.h"
#include "ui/instance_channel.h"

namespace {

// The loader's numbers for a library that cannot be loaded and for a missing export.
constexpr int kErrorLibraryNotLoaded = 126;
constexpr int kErrorExportMissing = 127;
constexpr uint32_t kBoxSystemModal = 0x1000;

using Export = int (*)();

Export Find(void* library, const char* name) { return reinterpret_cast<Export>(dlsym(library, name)); }

}  // namespace

int RunLauncher(const LauncherOptions& options) {
  // Only one copy per user and desktop folder: a second start asks the first to front the utility
  // and ends without a splash.
  ui::InstanceChannel channel(kLauncherInstanceName, platform::DesktopRoot().string());
  channel.LockStartup(5000);
  if (channel.FindRunningInstance()) {
    channel.Post(kFrontUtilityMessage, 0, 0);
    return 0;
  }
  LauncherState state;
  ui::InstanceServer server(channel.socketPath(), {{kFrontUtilityMessage, 0, 0}},
                            [&state](const ui::InstanceMessage&) {
                              state.FrontUtility();
                              return true;
                            });
  server.Listen();
  channel.Unlock();

  state.loading = 1;
  auto splash = std::make_unique<COrvalisDlg>(state);
  splash->show();
  {
    QEventLoop pause;
    QTimer::singleShot(options.loadDelayMs, Qt::PreciseTimer, &pause, &QEventLoop::quit);
    pause.exec();
  }

  int error = 0;
  state.library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (state.library == nullptr) {
    error = kErrorLibraryNotLoaded;
  } else if (Export setRtdMode = Find(state.library, "SetRTDMode")) {
    setRtdMode();
  } else {
    error = kErrorExportMissing;
  }
  if (error == 0 && state.loading == 1) {
    if (Export openInterface = Find(state.library, "OpenInterface")) {
      // The splash fronts the utility and closes at its next tick, inside the utility's window.
      state.loading = 0;
      openInterface();
    } else {
      error = kErrorExportMissing;
    }
  }
  state.loading = 0;
  if (error != 0) {
    const std::string text = platform::FormatC("Error %d.\n", error) +
                             "Unable to load Orvalis.\nIf this message recurs, please reinstall the utility.";
    ui::ShowMessageBox(nullptr, QString::fromStdString(text), QStringLiteral("Orvalis/RTD"),
                       ui::kBoxFlagOk | ui::kBoxFlagIconExclamation | kBoxSystemModal);
  }
  return 0;
}
