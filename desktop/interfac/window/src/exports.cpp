#include "interfac/interfac_exports.h"

#include <QApplication>
#include <cstdio>
#include <exception>

#include "device_operations.h"
#include "interfac/interface_dlg.h"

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

extern "C" int OpenInterface() {
  try {
    if (QApplication::instance() == nullptr) {
      std::fprintf(stderr, "interfac: OpenInterface needs the host's Qt application\n");
      return 1;
    }
    DeviceUtilityOperations operations(g_edition);
    CInterfaceDlg window(g_edition, operations);
    operations.Attach(window);
    g_runningWindow = &window;
    // The list editors are windows of their own beside this one, used while it runs: its loop must
    // not block them, as exec() would by making it modal to the whole application. Modal to its own
    // (absent) parent, it blocks nothing; its boxes and dialogs are still modal to it.
    window.setWindowModality(Qt::WindowModal);
    window.exec();
    g_runningWindow = nullptr;
    // A transfer still running is cancelled and its thread waited for while the window it reports
    // to exists.
    operations.Detach();
  } catch (const std::exception& e) {
    g_runningWindow = nullptr;
    std::fprintf(stderr, "interfac: the utility's window ended on an error: %s\n", e.what());
  } catch (...) {
    g_runningWindow = nullptr;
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
