#include "interfac/interfac_exports.h"

#include <QApplication>
#include <QEventLoop>
#include <cstdio>
#include <exception>

#include "device_operations.h"
#include "interfac/interface_dlg.h"
#include "ui/dialog_service.h"
#include "ui/termination.h"

namespace {
// 1: the thermocouple edition, as the library starts; 0 after SetRTDMode.
int g_edition = 1;
// The window OpenInterface runs, while it runs (GUI thread only).
CInterfaceDlg* g_runningWindow = nullptr;
}  // namespace

extern "C" int SetRTDMode() {
  g_edition = 0;
  return 1;
}

namespace {
// What the window's run leaves behind on every way out: the signals given back, no running window,
// and boxes and dialogs that show again for whatever runs after it.
struct WindowRunEnd {
  ~WindowRunEnd() {
    ui::RemoveTerminationRequestHandler();
    g_runningWindow = nullptr;
    ui::ResumeDialogs();
  }
};
}  // namespace

extern "C" int OpenInterface() {
  try {
    if (QApplication::instance() == nullptr) {
      std::fprintf(stderr, "interfac: OpenInterface needs the host's Qt application\n");
      return 1;
    }
    DeviceUtilityOperations operations(g_edition);
    CInterfaceDlg window(g_edition, operations);
    operations.Attach(window);
    // The application's main window, not a dialog over one: shown modeless, so that the editors'
    // windows beside it take keys and clicks, and run until the exit sequence ends it.
    window.setModal(false);
    QEventLoop loop;
    QObject::connect(&window, &QDialog::finished, &loop, &QEventLoop::quit);
    WindowRunEnd runEnd;  // ended before the loop and the window the handler below uses
    g_runningWindow = &window;
    // A request to end from outside (SIGTERM and the like) ends every open box and dialog with its
    // cancel answer, so that whatever was asking unwinds and starts nothing; this loop then returns
    // and the exit sequence runs below, outside every dialog, as File > Exit's.
    ui::InstallTerminationRequestHandler([&window, &loop] {
      window.RequestEnd();
      loop.quit();
    });
    window.show();
    loop.exec();
    if (window.endRequested()) window.ExitOnRequest();
    // A transfer still running is cancelled and its thread waited for while the window it reports
    // to exists.
    operations.Detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "interfac: the utility's window ended on an error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "interfac: the utility's window ended on an error\n");
  }
  return 1;
}

extern "C" int BringInterfaceToFront() {
  CInterfaceDlg* window = g_runningWindow;
  if (window == nullptr || !window->isVisible()) return 1;
  if (window->isMinimized()) window->showNormal();
  // The last active popup: a box or dialog the window shows in front of it, else the window.
  QWidget* front = QApplication::activeModalWidget();
  if (front == nullptr) front = window;
  front->raise();
  front->activateWindow();
  return 1;
}
