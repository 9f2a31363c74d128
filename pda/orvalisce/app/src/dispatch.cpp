// The main window's message dispatch and the operations on the window itself: every message of the
// main window passes MainWindowProc, which handles the platform's messages and those between
// instances here and hands each subject's messages to that subject's function (measurement.cpp,
// window_states.cpp, data_display.cpp, users_logon.cpp, systems_tests.cpp, storage_root.cpp).
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "ui/gui_bridge.h"

namespace {

// The offscreen platform of the tests cannot stack windows and says so on every try.
void Raise(QWidget* w) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

}  // namespace

bool COrvalisCeApp::PostMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (!bridge_) return false;
  return bridge_->Post([message, wParam, lParam] { OrvalisWndProc(nullptr, message, wParam, lParam); });
}

void COrvalisCeApp::SetTimer(uint32_t id, uint32_t ms) {
  if (mainWnd != nullptr) mainWnd->StartTimer(id, ms);
}

void COrvalisCeApp::KillTimer(uint32_t id) {
  if (mainWnd != nullptr) mainWnd->StopTimer(id);
}

void COrvalisCeApp::SetStatusText(const char16_t* text) {
  if (statusBar == nullptr) return;
  statusBar->setText(text ? QString::fromUtf16(text) : QString());
  statusBar->repaint();
}

void COrvalisCeApp::CloseMenu() {
  if (popupMenu != nullptr) {
    QMenu* menu = popupMenu;
    popupMenu = nullptr;
    menu->close();
    if (menuButton != nullptr)
      QMetaObject::invokeMethod(menuButton, [b = menuButton] { b->setDown(false); }, Qt::QueuedConnection);
  }
}

void COrvalisCeApp::BringToFront() { TryBringToFront(0); }

void COrvalisCeApp::TryBringToFront(int attempt) {
  if (mainWnd == nullptr || windowDestroyed_) return;
  if (attempt == 0) {
    bringingToFront_ = true;
  } else if (!bringingToFront_ || QApplication::activeWindow() != nullptr) {
    // The main window had the input in the meantime, or a window of the program has it now: the
    // program is in front, and a dialog opened since keeps the input rather than losing it to the
    // main window on the next look.
    bringingToFront_ = false;
    HideShellBars();
    return;
  }
  mainWnd->setWindowState(mainWnd->windowState() & ~Qt::WindowMinimized);
  mainWnd->show();
  Raise(mainWnd);
  mainWnd->activateWindow();
  // The window manager may take a moment to hand over the focus: look again every 200 ms, 2 s at most.
  if (mainWnd->isActiveWindow() || attempt >= 10) {
    bringingToFront_ = false;
    HideShellBars();
    return;
  }
  QTimer::singleShot(200, mainWnd, [this, attempt] { TryBringToFront(attempt + 1); });
}

void COrvalisCeApp::HideShellBars() {
  // A desktop has neither the handheld's task bar nor its input-panel button, and no full-screen
  // function of the shell: nothing to hide.
}

void COrvalisCeApp::InvalidateMainWindow() {
  if (mainWnd != nullptr) mainWnd->Invalidate();
}

void COrvalisCeApp::DestroyMainWindow() {
  if (mainWnd == nullptr || windowDestroyed_) return;
  MainWindowProc(winmsg::kDestroy, 0, 0);
  windowDestroyed_ = true;
  // Nothing more reaches the window: what other threads still post is dropped, their sends cancelled.
  if (bridge_) bridge_->Close();
  mainWnd->SetClosing();
  mainWnd->hide();
}

int64_t OrvalisWndProc(OrvalisMainWindow* /*window*/, uint32_t message, uint64_t wParam, int64_t lParam) {
  return g_pApp != nullptr ? g_pApp->MainWindowProc(message, wParam, lParam) : 0;
}

int64_t COrvalisCeApp::MainWindowProc(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (messageObserver) messageObserver(message, wParam, lParam);
  switch (message) {
    case winmsg::kTimer:
      if (wParam == kHousekeepingTimerId) OnHousekeepingTimer();
#ifdef ORVALIS_OLDER_BUILD
      if (wParam == kDeviceWatchTimerId) OnDeviceWatchTimer();
#endif
      // Timer 4660 hides the shell's bars while the serial port opens; a desktop has none.
      return 0;
    case winmsg::kLButtonDown:
      OnTap(winmsg::PointX(lParam), winmsg::PointY(lParam));
      return 0;
    case winmsg::kCommand:
      if (OnDisplayCommand(winmsg::NotifyControl(wParam))) return 0;
      return OnControlCommand(wParam, lParam);
    case winmsg::kNotify:
      if (winmsg::NotifyControl(wParam) == ctl::kViewTabs && winmsg::NotifyCode(wParam) == winmsg::kTabSelChange)
        OnViewTabSelected(int(lParam));
      return 0;
    case winmsg::kActivate:
      if (wParam != 0) {
        bringingToFront_ = false;
        InvalidateMainWindow();
        ShowInputPanel(0);
        HideShellBars();
      }
      return 0;
    case winmsg::kClose:
      // Asked to end (by another start with "TERMINATEOV3", a signal or the desktop's close button):
      // the datalog is closed first so that it is whole.
      CloseOpenDatalog();
      DestroyMainWindow();
      return 0;
    case winmsg::kDestroy:
      StopMeasurement();
      KillTimer(kHousekeepingTimerId);
      KillTimer(kPortOpeningTimerId);
#ifdef ORVALIS_OLDER_BUILD
      KillTimer(kDeviceWatchTimerId);
#endif
      if (postQuit) postQuit(0);
      return 0;
    case WM_ORVALIS_ACTIVATE:
      if (mainWnd != nullptr && !windowDestroyed_) {
        mainWnd->setWindowState(mainWnd->windowState() & ~Qt::WindowMinimized);
        mainWnd->show();
        Raise(mainWnd);
        mainWnd->activateWindow();
      }
      return 0;
    case WM_ORVALIS_BRING_TO_FRONT:
      QGuiApplication::setOverrideCursor(Qt::WaitCursor);
      BringToFront();
#ifdef ORVALIS_OLDER_BUILD
      if (platformFlag == 0) SettleDesktop();
#endif
      QGuiApplication::restoreOverrideCursor();
      InvalidateMainWindow();
      return 0;
    case WM_ORVALIS_NEW_USERS:
      LoadUsers();
      return 0;
    case WM_ORVALIS_NEW_SYSTEMS:
      OnNewSystems();
      return 0;
    case WM_ORVALIS_STORAGE_CHANGED:
      OnStorageChanged(lParam != 0);
      return 0;
    default:
      break;
  }
  // The program's own messages that belong to a subject: each subject's function says whether the
  // message was its own.
  int64_t result = 0;
  if (OnMeasurementMessage(message, wParam, lParam, result)) return result;
  return 0;
}
