#include "orvalis_util/launcher.h"

#include <dlfcn.h>

#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "platform/desktop_root.h"
#include "platform/text.h"
#include "ui/dialog_service.h"
#include "ui/instance_channel.h"
#include "ui/termination.h"

namespace {

// The loader's numbers for a library that cannot be loaded and for a missing export.
constexpr int kErrorLibraryNotLoaded = 126;
constexpr int kErrorExportMissing = 127;
constexpr uint32_t kBoxSystemModal = 0x1000;

using Export = int (*)();

Export Find(void* library, const char* name) { return reinterpret_cast<Export>(dlsym(library, name)); }

}  // namespace

namespace {
// The launcher's own reading of a request to end (SIGTERM, SIGINT, SIGHUP), blocked since main began:
// from its start to its end, outside the utility's window, which reads them itself while it runs. A
// request ends the splash and the launcher's boxes as the window ends its own, and nothing more is
// loaded or opened.
class EndOnRequest {
 public:
  EndOnRequest() {
    ui::InstallTerminationRequestHandler([this] {
      requested_ = true;
      ui::EndAllDialogs();
      if (pause_ != nullptr) pause_->quit();
    });
  }
  ~EndOnRequest() {
    ui::RemoveTerminationRequestHandler();
    if (requested_) ui::ResumeDialogs();
  }
  EndOnRequest(const EndOnRequest&) = delete;
  EndOnRequest& operator=(const EndOnRequest&) = delete;

  bool requested() const { return requested_; }
  // Runs the splash's pause before loading, which a request ends at once.
  void Pause(int ms) {
    if (requested_) return;
    QEventLoop pause;
    QTimer::singleShot(ms, Qt::PreciseTimer, &pause, &QEventLoop::quit);
    pause_ = &pause;
    pause.exec();
    pause_ = nullptr;
  }

 private:
  bool requested_ = false;
  QEventLoop* pause_ = nullptr;
};
}  // namespace

int RunLauncher(const LauncherOptions& options) {
  EndOnRequest end;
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
  end.Pause(options.loadDelayMs);
  if (end.requested()) return 0;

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
