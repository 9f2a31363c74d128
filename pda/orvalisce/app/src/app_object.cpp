// The application object's life: construction with the settings it reads, listening for second
// starts, InitInstance with the main window, and the destructor.
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "app/bitmaps.h"
#include "app/data_display.h"
#include "app/handheld_style.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/second_start.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "platform/text.h"
#ifdef ORVALIS_OLDER_BUILD
#include "platform/device_description.h"
#include "platform/device_root.h"
#endif
#include "ui/fonts.h"
#include "ui/gui_bridge.h"
#include "ui/instance_channel.h"

#ifndef ORVALISCE_FILE_VERSION
#define ORVALISCE_FILE_VERSION ""
#endif

AppInstance* g_hInstance = nullptr;
COrvalisCeApp* g_pApp = nullptr;

int LoadBoundedSetting(const char16_t* name, int fallback, int highest) {
  // Stored as a DWORD: anything above the control's last entry (a negative number written by
  // another program included) is taken as that entry, so no table is ever indexed past its end.
  const uint32_t stored = RegReadDword(RegRoot::LocalMachine, kSettingsKey, name, uint32_t(fallback));
  return int(std::min<uint32_t>(stored, uint32_t(highest)));
}

COrvalisCeApp::COrvalisCeApp() {
  postQuit = [](int code) { QCoreApplication::exit(code); };
  system_ = std::make_unique<DeviceRootSystem>();
  displayPrecision = LoadBoundedSetting(u"DisplayPrecision", 1, kMaxDisplayPrecision);
  comPort = 1;
  moduleBatteryOk = 1;
  backupBatteryOk = 1;
  lastMemoryCheckMinute = -1;
  backgroundBrush = kBackgroundBlue;
  editBrush = kEditSilver;
  staticBrush = kBackgroundBlue;
#ifdef ORVALIS_OLDER_BUILD
  platformFlag = platform::ReadDeviceDescription(platform::DeviceRoot()).osMajorVersion == 3 ? 1 : 0;
#endif
}

COrvalisCeApp::~COrvalisCeApp() {
  // The measurement's worker reaches the window through the host it was given: it ends first.
  StopMeasurement();
  // The display uses the window's Clear button and readout bar, and the ring: it goes before them.
  dataDisplay.reset();
  if (mainWnd != nullptr) {
    mainWnd->SetClosing();
    delete mainWnd;
    mainWnd = nullptr;
    DropHandheldLook();
  }
  SetHandheldScreenWidget(nullptr);
  if (bridge_) bridge_->Close();
  secondStarts_.reset();
  scanHistory.reset();
  if (g_pApp == this) g_pApp = nullptr;
}

void COrvalisCeApp::SetHandheldSystem(std::unique_ptr<HandheldSystem> system) {
  if (system) system_ = std::move(system);
}

uint16_t COrvalisCeApp::ListenForSecondStarts(AppInstance* inst) {
  instance = inst;
  if (secondStarts_ && secondStarts_->listening()) return classAtom_;
  ui::InstanceChannel channel(MainWindowClassName(), InstanceScope());
  if (!channel.valid()) return 0;
  secondStarts_ = std::make_unique<ui::InstanceServer>(
      channel.socketPath(), kSecondStartMessages,
      [this](const ui::InstanceMessage& m) { return PostMessage(m.message, m.wParam, int64_t(m.lParam)); });
  if (!secondStarts_->Listen()) {
    secondStarts_.reset();
    return 0;
  }
  classAtom_ = 0xC000;  // the first atom of registered classes
  return classAtom_;
}

int COrvalisCeApp::InitInstance(AppInstance* inst) {
  g_pApp = this;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  ShowInputPanel(0);
  // The desktop has no task bar or input-panel button of the handheld's shell to hide.
#ifdef ORVALIS_OLDER_BUILD
  PrepareDeviceAtStart();
#endif

  if (inst != nullptr && !inst->executable.empty()) versionText = platform::FromUtf8(ORVALISCE_FILE_VERSION);

  instance = inst;
  const QSize screen = HandheldScreenSize();
  screenScale = ScaleForScreenWidth(screen.width());
  g_screenScale = screenScale;
  const int s = screenScale;
  selectionTop = 240 * s;
  if (QScreen* primary = QGuiApplication::primaryScreen()) savedWorkArea = primary->availableGeometry();

  mainWnd = new OrvalisMainWindow(this, screen.width(), screen.height());
  if (mainWnd == nullptr) {
    QGuiApplication::restoreOverrideCursor();
    return 0;
  }
  bridge_ = mainWnd->bridge();
  mainWnd->setObjectName(Str(kClassNameString));
  mainWnd->setWindowTitle(Str(kCaptionString));
  SetHandheldScreenWidget(mainWnd);

  font9 = CreateTahomaFont(mainWnd, ui::points::kNormal, false);
  font9Bold = CreateTahomaFont(mainWnd, ui::points::kNormal, true);
  font8 = CreateTahomaFont(mainWnd, ui::points::kSmall, false);
  mainWnd->setFont(font9);
  // Menus, message boxes and every control drawn at the screen's scale, like the layout.
  UseHandheldLook(HandheldDpi(), font9);
  clientWidth = mainWnd->width();
  clientHeight = mainWnd->height();
  // The input panel's placement belongs to the desktop's input method here.

  displaySide = std::min(clientWidth, clientHeight - 20 * s);
  displayRect = QRect(0, 0, displaySide, displaySide);

  CreateControls();
  BuildViewTabs(0);

  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 0);
  logoBitmap = LoadAppBitmap(s >= 2 ? bitmap::kLogoLarge : bitmap::kLogo);

  LoadUsers();
  LoadSystems();

  scanPeriodIndex = LoadBoundedSetting(u"scanRate", 4, kScanPeriodCount - 1);
  if (dataDisplay) dataDisplay->SetScanPeriod(kScanPeriodsMs[scanPeriodIndex]);
  comPort = FindBluetoothSerialPort();
  statWindowType = LoadBoundedSetting(u"statMethod", 0, kMaxStatWindowType);
  LoadModuleIdentity();
  LoadCommentSettings();

  SetTimer(kHousekeepingTimerId, kHousekeepingTimerMs);
#ifdef ORVALIS_OLDER_BUILD
  SetTimer(kDeviceWatchTimerId, kDeviceWatchTimerMs);
#endif
  SetSleepSetting(GetSleepSetting(), true);

  PostMessage(WM_ORVALIS_BRING_TO_FRONT, 0, 0);
  QGuiApplication::restoreOverrideCursor();
  return 1;
}
