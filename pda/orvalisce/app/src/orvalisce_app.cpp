/*
 * Runs the program's main window on Qt: it builds the controls, turns clicks, timer ticks and
 * outside requests into numbered window messages, and paints the status areas. Controls call
 * MainWindowProc directly, while PostMessage sends its messages there through the window's bridge.
 * InitInstance must come before the rest, since scale, fonts, control positions and timer build on
 * one another. Two painting paths share the same cells: OnPaint wipes the whole window, and the
 * housekeeping tick then refreshes clock, gauge and battery sign straight on the surface.
 */
#include "app/orvalisce_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>

#include "app/bitmaps.h"
#include "app/second_start.h"
#include "app/main_window.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "engine/strings.h"
#include "platform/text.h"
#include "platform/time.h"
#include "ui/dialog_service.h"
#include "ui/gui_bridge.h"
#include "ui/instance_channel.h"

#ifndef ORVALISCE_FILE_VERSION
#define ORVALISCE_FILE_VERSION ""
#endif

AppInstance* g_hInstance = nullptr;
// OrvalisWndProc finds the application through this pointer. InitInstance sets it, and the
// destructor clears it only if it still points to the object being destroyed.
COrvalisCeApp* g_pApp = nullptr;

namespace {

// The offscreen platform of the tests cannot stack windows and says so on every try.
void Raise(QWidget* w) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) w->raise();
}

QString Str(uint32_t id) { return QString::fromUtf16(LoadResString(id)); }

// Sets three palette roles because widgets take their ground from different ones: a label from
// Window, a text edit from Base, a button from Button. Without the auto-fill a label would let its
// parent show through.
void SetBackground(QWidget* w, const QColor& colour) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, colour);
  pal.setColor(QPalette::Base, colour);
  pal.setColor(QPalette::Button, colour);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// Hands the widget back with its own type, so that creating, placing and storing it fit in one
// expression. CreateControls reads the controlId property again when it connects the signals; the
// controls placed with id 0 are not connected there.
template <class T>
T* Place(T* w, int id, const char* name, QRect rect, bool visible) {
  w->setObjectName(QString::fromLatin1(name));
  w->setProperty("controlId", id);
  w->setGeometry(rect);
  w->setVisible(visible);
  return w;
}

}  // namespace

COrvalisCeApp::COrvalisCeApp() {
  postQuit = [](int code) { QCoreApplication::exit(code); };
  system_ = std::make_unique<DeviceRootSystem>();
  displayPrecision = int(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"DisplayPrecision", 1));
  comPort = 1;
  moduleBatteryOk = 1;
  backupBatteryOk = 1;
  // No real minute equals -1, so the first tick outside a measurement checks the memory split. A
  // negative value also makes the tick restart the blinking and redraw the gauge.
  lastMemoryCheckMinute = -1;
  backgroundBrush = kBackgroundBlue;
  editBrush = kEditSilver;
  staticBrush = kBackgroundBlue;
}

// The window is marked as closing before it is deleted. The listener for second starts goes too,
// because its callback holds this object's address.
COrvalisCeApp::~COrvalisCeApp() {
  if (mainWnd != nullptr) {
    mainWnd->SetClosing();
    delete mainWnd;
    mainWnd = nullptr;
  }
  SetHandheldScreenWidget(nullptr);
  if (bridge_) bridge_->Close();
  secondStarts_.reset();
  scanHistory.reset();
  if (g_pApp == this) g_pApp = nullptr;
}

// A null argument is ignored and the present system stays, so the housekeeping tick can use
// system_ without a check.
void COrvalisCeApp::SetHandheldSystem(std::unique_ptr<HandheldSystem> system) {
  if (system) system_ = std::move(system);
}

// Returns 0 when the channel is not valid or listening fails. A repeated call while already
// listening returns the same atom and opens no second server. A start heard before InitInstance
// has set the bridge gets false, because PostMessage has nowhere to send it.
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

// Returns 1 on success and 0 without a window. The order matters: the scale comes before the
// window and the layout, the fonts before the controls that use them, and the controls before the
// view tabs.
int COrvalisCeApp::InitInstance(AppInstance* inst) {
  g_pApp = this;
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  ShowInputPanel(0);
  // The desktop has no task bar or input-panel button of the handheld's shell to hide.

  if (inst != nullptr && !inst->executable.empty()) versionText = platform::FromUtf8(ORVALISCE_FILE_VERSION);

  instance = inst;
  const QSize screen = HandheldScreenSize();
  screenScale = ScaleForScreenWidth(screen.width());
  g_screenScale = screenScale;
  const int s = screenScale;
  // Layout numbers are written for scale 1 and multiplied by the scale, so this is 240 pixels at
  // scale 1 and 480 at scale 2.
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

  font9 = CreateTahomaFont(mainWnd, 9, false);
  font9Bold = CreateTahomaFont(mainWnd, 9, true);
  font8 = CreateTahomaFont(mainWnd, 8, false);
  mainWnd->setFont(font9);
  clientWidth = mainWnd->width();
  clientHeight = mainWnd->height();
  // The input panel's placement belongs to the desktop's input method here.

  displaySide = std::min(clientWidth, clientHeight - 20 * s);
  // The display is the largest square that leaves 20 scaled pixels for the bottom bar. A 240 x 320
  // client area at scale 1 gives min(240, 300) = 240.
  displayRect = QRect(0, 0, displaySide, displaySide);

  CreateControls();
  BuildViewTabs(0);

  // Each start begins logged off, whatever value the previous run left in the registry.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 0);
  logoBitmap = LoadAppBitmap(s >= 2 ? bitmap::kLogoLarge : bitmap::kLogo);

  LoadUsers();
  LoadSystems();

  // The number is an index into the table of periods, not a time. It is stored here as read;
  // DrawStatusPanel limits it to 0..10 before using it.
  scanPeriodIndex = int(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"scanRate", 4));
  comPort = FindBluetoothSerialPort();
  statWindowType = int(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"statMethod", 0));
  LoadModuleIdentity();
  LoadCommentSettings();

  // Started after the controls, users and systems are set up, because a tick paints and may load
  // users and systems again.
  SetTimer(kHousekeepingTimerId, kHousekeepingTimerMs);
  SetSleepSetting(GetSleepSetting(), true);

  PostMessage(WM_ORVALIS_BRING_TO_FRONT, 0, 0);
  QGuiApplication::restoreOverrideCursor();
  return 1;
}

// Creates every control once, most of them hidden, with the main window as parent. Qt therefore
// deletes them together with the window, and the member pointers must not be used after that.
// Positions are fixed here from the client size, the display side and the scale.
void COrvalisCeApp::CreateControls() {
  const int s = screenScale, W = clientWidth, H = clientHeight, D = displaySide, Y0 = selectionTop;
  QWidget* parent = mainWnd;

  auto makeStatusBar = [&](const QString& text) {
    auto* bar = new QLabel(text, parent);
    bar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    bar->setIndent(2 * s);
    bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    SetBackground(bar, kEditSilver);
    return bar;
  };
  auto makeButton = [&](const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setAutoDefault(false);
    return b;
  };
  auto makeCheck = [&](const QString& text) {
    auto* c = new QCheckBox(text, parent);
    c->setFont(font8);
    SetBackground(c, staticBrush);
    return c;
  };
  // A drop-down list: the closed box as high as a button, its list reaching the given height.
  const int comboHeight = 20 * s;
  auto makeCombo = [&](int listHeight) {
    auto* c = new QComboBox(parent);
    c->setEditable(false);
    const int item = QFontMetrics(font9).height() + 2 * s;
    // Qt limits a drop-down by rows, not by pixels, so the height is converted. At scale 1, a list
    // height of 150 less the box's 20 leaves 130; with rows of 16 pixels that makes 8. A list too
    // low for even one row still shows one.
    c->setMaxVisibleItems(std::max(1, (listHeight - comboHeight) / item));
    c->setProperty("listHeight", listHeight);
    return c;
  };
  auto makeStatic = [&](const QString& text, bool right, bool bold) {
    auto* l = new QLabel(text, parent);
    l->setAlignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    if (bold) l->setFont(font9Bold);
    SetBackground(l, staticBrush);
    return l;
  };
  auto makeEdit = [&](bool right) {
    auto* e = new QPlainTextEdit(parent);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    e->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (right) {
      // defaultTextOption returns a copy, so the changed alignment takes effect only once it is
      // set on the document again.
      QTextOption option = e->document()->defaultTextOption();
      option.setAlignment(Qt::AlignRight);
      e->document()->setDefaultTextOption(option);
    }
    SetBackground(e, editBrush);
    // A text edit is a scroll area: the text is painted on the viewport and the scroll bar is a
    // widget of its own, so each gets the colour separately.
    SetBackground(e->viewport(), editBrush);
    SetBackground(e->verticalScrollBar(), editBrush);
    return e;
  };

  // Fills the gap between the menu button and the main button. With a client width and display
  // side of 240 at scale 1 it runs from x 40 to 165, where the main button starts.
  statusBar = Place(makeStatusBar(Str(26)), ctl::kStatusBar, "statusBar", QRect(40 * s, H - 20 * s, W - 115 * s, 20 * s), true);
  clearButton = Place(makeButton(Str(141)), ctl::kClearChart, "clearButton", QRect(0, 0, 50 * s, 19 * s), false);
  displayStatusBar = Place(makeStatusBar(QString()), ctl::kDisplayStatusBar, "displayStatusBar",
                           QRect(-1, D - 20 * s + 2, W, 20 * s), false);
  // The ring keeps one record per pixel column of the chart.
  scanHistory = std::make_unique<CScanDataBuffer>(D + 1);

  menuButton = Place(new MenuButton(this, Str(50), parent), ctl::kMenuButton, "menuButton",
                     QRect(0, H - 20 * s, 40 * s - 1, 20 * s), true);
  menuButton->setAutoDefault(false);
  mainButton = Place(makeButton(Str(51)), ctl::kMainButton, "mainButton", QRect(D - 75 * s, H - 20 * s, 75 * s, 20 * s), true);
  startTestButton = Place(makeButton(Str(110)), ctl::kStartTest, "startTestButton", QRect(10 * s, H - 45 * s, 100 * s, 20 * s), false);
  cancelTestButton = Place(makeButton(Str(111)), ctl::kCancelTest, "cancelTestButton",
                           QRect(D - 111 * s, H - 45 * s, 100 * s, 20 * s), false);
  logTestDataCheck = Place(makeCheck(Str(279)), ctl::kLogTestData, "logTestDataCheck", QRect(5 * s, 112 * s, 100 * s, 15 * s), false);
  logSettlingDataCheck = Place(makeCheck(Str(289)), ctl::kLogSettlingData, "logSettlingDataCheck",
                               QRect(115 * s, 112 * s, 150 * s, 15 * s), false);
  usersCombo = Place(makeCombo(150 * s), ctl::kUsersCombo, "usersCombo", QRect(D / 2 - 75 * s, Y0 - 50 * s, 150 * s, comboHeight), true);
  testsCombo = Place(makeCombo(150 * s), ctl::kTestsCombo, "testsCombo", QRect(D - 150 * s, Y0 - 5 * s, 150 * s, comboHeight), false);
  testLabel = Place(makeStatic(Str(142), true, true), 0, "testLabel", QRect(0, Y0 - 2 * s, D - 152 * s, 15 * s), false);
  tracksCombo = Place(makeCombo(150 * s), ctl::kTracksCombo, "tracksCombo", QRect(D - 150 * s, 0, 150 * s, comboHeight), false);
  systemLabelText = Place(makeStatic(QString(), true, true), 0, "systemLabel", QRect(0, 3 * s, D - 152 * s, 15 * s), false);
  makerValue = Place(makeStatic(QString(), false, false), 0, "makerValue", QRect(80 * s, 23 * s, D - 80 * s, 15 * s), false);
  makerLabel = Place(makeStatic(Str(143), true, true), 0, "makerLabel", QRect(0, 23 * s, 80 * s, 15 * s), false);
  modelValue = Place(makeStatic(QString(), false, false), 0, "modelValue", QRect(80 * s, 38 * s, D - 80 * s, 15 * s), false);
  modelLabel = Place(makeStatic(QStringLiteral("Model:"), true, true), 0, "modelLabel", QRect(0, 38 * s, 80 * s, 15 * s), false);
  trackOtherData = Place(makeEdit(false), 0, "trackOtherData", QRect(80 * s, 53 * s, D - 80 * s, 60 * s), false);
  trackOtherDataLabel = Place(makeStatic(QStringLiteral("Other Data:"), true, true), 0, "trackOtherDataLabel",
                              QRect(0, 53 * s, 80 * s, 30 * s), false);
  modulesCombo = Place(makeCombo(150 * s), ctl::kModulesCombo, "modulesCombo", QRect(D - 150 * s, 118 * s, 150 * s, comboHeight), false);
  moduleLabelText = Place(makeStatic(QString(), true, true), 0, "moduleLabel", QRect(0, 121 * s, D - 152 * s, 15 * s), false);
  processValue = Place(makeStatic(QString(), false, false), 0, "processValue", QRect(80 * s, 141 * s, D - 80 * s, 15 * s), false);
  processLabel = Place(makeStatic(QStringLiteral("Process:"), true, true), 0, "processLabel", QRect(0, 141 * s, 80 * s, 15 * s), false);
  offsetValue = Place(makeStatic(QString(), false, false), 0, "offsetValue", QRect(80 * s, 156 * s, 63 * s, 15 * s), false);
  offsetLabel = Place(makeStatic(QStringLiteral("Offset:"), true, true), 0, "offsetLabel", QRect(0, 156 * s, 80 * s, 15 * s), false);
  setpointValue = Place(makeStatic(QString(), false, false), 0, "setpointValue", QRect(D / 2 + 80 * s, 156 * s, 63 * s, 15 * s), false);
  setpointLabel = Place(makeStatic(QStringLiteral("Setpoint:"), true, true), 0, "setpointLabel",
                        QRect(D / 2 + 3 * s, 156 * s, 80 * s, 15 * s), false);
  moduleOtherData = Place(makeEdit(false), 0, "moduleOtherData", QRect(80 * s, 171 * s, D - 80 * s, 60 * s), false);
  moduleOtherDataLabel = Place(makeStatic(QStringLiteral("Other Data:"), true, true), 0, "moduleOtherDataLabel",
                               QRect(0, 171 * s, 80 * s, 30 * s), false);
  testStartComment = Place(makeEdit(false), 0, "testStartComment", QRect(0, 10 * s, D, 100 * s), false);
  testSummary = Place(makeEdit(true), 0, "testSummary", QRect(0, 140 * s, D, 120 * s), false);
  meanComment = Place(makeEdit(false), 0, "meanComment", QRect(0, 55 * s, D, 80 * s), false);
  rangeComment = Place(makeEdit(false), 0, "rangeComment", QRect(0, 180 * s, D, 80 * s), false);

  viewTabs = Place(new QTabBar(parent), ctl::kViewTabs, "viewTabs", QRect(0, D + 2, W, 25 * s), false);
  // The tabs hang downwards because the bar sits directly below the square display. Without focus
  // they cannot take the keyboard away from another control when tapped.
  viewTabs->setShape(QTabBar::RoundedSouth);
  viewTabs->setFocusPolicy(Qt::NoFocus);
  viewTabs->setExpanding(false);
  viewTabs->setDrawBase(false);

  // Both rotation buttons lie on the strip of the view tabs, at the same height, so whoever shows
  // them has to hide the tabs.
  cancelRotationButton = Place(makeButton(Str(265)), ctl::kCancelRotation, "cancelRotationButton",
                               QRect(D - 110 * s, D + 2, 110 * s, 20 * s), false);
  acceptRotationButton = Place(makeButton(Str(266)), ctl::kAcceptRotation, "acceptRotationButton",
                               QRect(0, D + 2, 110 * s, 20 * s), false);

  // Clicks and selection changes reach the window as commands, as the controls' notifications would.
  for (QPushButton* b : {static_cast<QPushButton*>(menuButton), mainButton, startTestButton, cancelTestButton,
                         acceptRotationButton, cancelRotationButton, clearButton}) {
    // The id is copied into the handler, which calls the window procedure directly: the command is
    // finished before the click signal returns. With mainWnd as context the connection ends when
    // the window does.
    const int id = b->property("controlId").toInt();
    QObject::connect(b, &QPushButton::clicked, mainWnd, [this, id] {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0);
    });
  }
  for (QCheckBox* c : {logTestDataCheck, logSettlingDataCheck}) {
    const int id = c->property("controlId").toInt();
    // The signal is clicked and not toggled, so a check mark set by the program sends no command.
    QObject::connect(c, &QCheckBox::clicked, mainWnd, [this, id] {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0);
    });
  }
  for (QComboBox* c : {usersCombo, testsCombo, tracksCombo, modulesCombo}) {
    const int id = c->property("controlId").toInt();
    // The activated signal comes from the user's choice alone, also when the same entry is picked
    // again. Filling a list or selecting an entry in code therefore sends no command.
    QObject::connect(c, &QComboBox::activated, mainWnd, [this, id](int) {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kComboSelChange), 0);
    });
  }
}

// Replaces the tabs by the set for the mode; a mode other than 1 or 2 gets the full set of four.
// View numbers and tab positions differ: in mode 1, view 1 is tab 0 and view 2 is tab 1, while
// views 0 and 3 keep -1 in viewTabIndex, meaning they have no tab.
void COrvalisCeApp::BuildViewTabs(int mode) {
  if (viewTabs == nullptr) return;
  while (viewTabs->count() > 0) viewTabs->removeTab(0);
  struct Tab {
    uint32_t text;
    int view;
  };
  static const Tab kMode0[] = {{31, 0}, {32, 1}, {33, 2}, {30, 3}};
  static const Tab kMode1[] = {{32, 1}, {33, 2}};
  static const Tab kMode2[] = {{31, 0}, {32, 1}};
  const Tab* tabs = kMode0;
  int count = 4;
  if (mode == 1) {
    tabs = kMode1;
    count = 2;
  } else if (mode == 2) {
    tabs = kMode2;
    count = 2;
  }
  for (int& index : viewTabIndex) index = -1;
  // The first tab added becomes the current one, and currentChanged would report that as if the
  // user had chosen it.
  const QSignalBlocker quiet(viewTabs);
  for (int i = 0; i < count; ++i) {
    const int index = viewTabs->addTab(Str(tabs[i].text));
    // The tab data leads from a tab to its view, and viewTabIndex leads back from a view to its
    // tab. Both have to be filled together.
    viewTabs->setTabData(index, tabs[i].view);
    viewTabIndex[tabs[i].view] = index;
  }
}

// Returns false before the window has given its bridge. The three values are copied and this is
// not captured: the application is looked up through g_pApp on delivery, so a message arriving
// after the destructor has cleared it does nothing. The handler's result is not passed back to the
// poster.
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
  // Paints at once instead of waiting for the event loop, so the text is visible even if the
  // caller goes on with long work. A null text clears the bar.
  statusBar->repaint();
}

void COrvalisCeApp::CloseMenu() {
  if (popupMenu != nullptr) {
    QMenu* menu = popupMenu;
    // Cleared before closing, so that a handler run by close() that calls CloseMenu again finds no
    // menu and returns.
    popupMenu = nullptr;
    menu->close();
    // The button is released through the event queue, after the event now being handled. With the
    // button as context, the call is dropped if the button is destroyed first.
    if (menuButton != nullptr)
      QMetaObject::invokeMethod(menuButton, [b = menuButton] { b->setDown(false); }, Qt::QueuedConnection);
  }
}

void COrvalisCeApp::BringToFront() { TryBringToFront(0); }

// Attempt 0 runs at once and up to ten more follow 200 ms apart, until the window is active. The
// timer is tied to mainWnd, so a deleted window gets no further try, and a destroyed one is caught
// by the flag.
void COrvalisCeApp::TryBringToFront(int attempt) {
  if (mainWnd == nullptr || windowDestroyed_) return;
  // Removes only the minimized bit; a maximized or full-screen state is kept.
  mainWnd->setWindowState(mainWnd->windowState() & ~Qt::WindowMinimized);
  mainWnd->show();
  Raise(mainWnd);
  mainWnd->activateWindow();
  // The window manager may take a moment to hand over the focus: look again every 200 ms, 2 s at most.
  if (mainWnd->isActiveWindow() || attempt >= 10) {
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

// Ends the window's work but keeps the object: it is only hidden here, and the destructor deletes
// it. The destroy message is handled first, while the timers can still be stopped through the
// window. The flag makes a second call do nothing.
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

// Takes all messages on one path; the observer, if set, sees each one before it is handled,
// including unknown ones. Only a command returns its handler's result, the others return 0.
int64_t COrvalisCeApp::MainWindowProc(uint32_t message, uint64_t wParam, int64_t lParam) {
  if (messageObserver) messageObserver(message, wParam, lParam);
  switch (message) {
    case winmsg::kTimer:
      if (wParam == kHousekeepingTimerId) OnHousekeepingTimer();
      // Timer 4660 hides the shell's bars while the serial port opens; a desktop has none.
      return 0;
    case winmsg::kLButtonDown:
      OnTap(winmsg::PointX(lParam), winmsg::PointY(lParam));
      return 0;
    case winmsg::kCommand:
      return OnControlCommand(wParam, lParam);
    case winmsg::kActivate:
      // A wParam of 0 means the window is losing activation, which needs no work.
      if (wParam != 0) {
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
    // The measurement is stopped before the timers, and the request to quit comes last, once
    // nothing here is left running. DestroyMainWindow reaches this case by a direct call.
    case winmsg::kDestroy:
      StopMeasurement();
      KillTimer(kHousekeepingTimerId);
      KillTimer(kPortOpeningTimerId);
      if (postQuit) postQuit(0);
      return 0;
    // A single try to show and activate the window, without the repeated attempts and wait cursor
    // of the bring-to-front message.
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
      QGuiApplication::restoreOverrideCursor();
      InvalidateMainWindow();
      return 0;
    case WM_ORVALIS_NEW_USERS:
      LoadUsers();
      return 0;
    case WM_ORVALIS_NEW_SYSTEMS:
      LoadSystems();
      return 0;
    case WM_ORVALIS_STORAGE_CHANGED:
      OnStorageChanged(lParam != 0);
      return 0;
    default:
      return 0;
  }
}

// ---- Painting ---------------------------------------------------------------------------------------

QRect COrvalisCeApp::GaugeCell() const {
  const int s = screenScale;
  // Painting, the tick and the tap test all use this rectangle, so the area that reacts is the
  // area drawn. A 240 x 320 client area at scale 1 gives x 191 to 221 and y 270 to 295.
  return QRect(clientWidth - 49 * s, clientHeight - 50 * s, 30 * s, 25 * s);
}

QRect COrvalisCeApp::BatteryCell() const {
  const int s = screenScale;
  return QRect(clientWidth - 16 * s, clientHeight - 50 * s, 15, 25);
}

// In a 240 x 320 client area at scale 1 this is x 110 to 189 and y 267 to 300: it begins where the
// status panel ends and stops 2 pixels before the gauge. The tick can thus wipe it without
// touching either.
QRect COrvalisCeApp::ClockArea() const {
  const int s = screenScale;
  const int top = displaySide + 25 * s + 2;
  // From the status panel to the right edge of the date and time, so that a shorter text never
  // leaves pieces of a longer one behind.
  return QRect(110 * s, top, clientWidth - 49 * s - 2 - 110 * s, clientHeight - 20 * s - top);
}

QRect COrvalisCeApp::StatusPanelArea() const {
  const int s = screenScale;
  const int top = displaySide + 25 * s + 2;
  return QRect(0, top, 110 * s, clientHeight - 20 * s - top);
}

// The backup battery counts at all times, the module battery only during a measurement. A low
// module battery with no measurement running gives no warning.
bool COrvalisCeApp::BatteryWarningShown() const { return !(backupBatteryOk && (!measuring || moduleBatteryOk)); }

void COrvalisCeApp::OnPaint(QPainter& dc) {
  const int s = screenScale;
  dc.setPen(Qt::black);
  dc.fillRect(QRect(0, 0, clientWidth, clientHeight), backgroundBrush);
  switch (uiState) {
    case 0:
    case 2:
      // Integer division keeps the picture near the middle: at scale 1 it starts at x 6 and ends
      // at 235 of 240, at scale 2 it runs from 12 to 470 of 480.
      dc.drawImage(QRect(11 * s / 2 + 1, 40 * s, 229 * s, 116 * s), logoBitmap);
      break;
    case 1:
    case 3:
      DrawStatusPanel(dc);
      break;
    default:
      // 4 and 5 show nothing more; 6 the test results, drawn by the test judging.
      break;
  }
  // The gauge cell was wiped with the rest: the next tick draws it again.
  lastGaugeBitmap = 0;
}

// Writes up to two lines. The upper one is the number of logged rows while a datalog is open,
// otherwise the scan period, unless a test is defined, which leaves it blank. The lower one is the
// cold junction temperature while measuring, otherwise the autolog state. It wipes its own area
// first, so shorter text leaves no remains.
void COrvalisCeApp::DrawStatusPanel(QPainter& dc) {
  const int s = screenScale;
  dc.fillRect(StatusPanelArea(), backgroundBrush);
  dc.setFont(font8);
  dc.setPen(Qt::black);
  std::string line;
  if (HasOpenDatalog()) {
    line = platform::FormatC("# logged: %d", int(LoggedRowCount()));
  } else if (!HasTestDefinition()) {
    // The period reported by the measurement goes before the chosen one. If it is 0 or not in the
    // table of eleven, the chosen index stays.
    int index = scanPeriodIndex;
    if (const uint32_t period = MeasurementScanPeriodMs(); period != 0) {
      for (int i = 0; i < 11; ++i)
        if (kScanPeriodsMs[i] == period) {
          index = i;
          break;
        }
    }
    index = std::clamp(index, 0, 10);  // a stored index outside the table shows the nearest period
    line = "Period: " + platform::ToUtf8(LoadResString(kScanPeriodStrings[index]));
  }
  if (!line.empty()) {
    const std::u16string text = platform::FromUtf8(line);
    DrawTextAligned(dc, text.c_str(), 5, clientHeight - 37 * s, 2, true);
  }
  std::u16string second;
  if (measuring) {
    // Until there is a temperature the value is not a number, and the line stays empty.
    if (!std::isnan(coldJunctionTemp)) second = platform::Widen(platform::FormatC("CJC Temp: %.1f", double(coldJunctionTemp)));
  } else {
    second = autolog ? u"Autolog: Enabled" : u"Autolog: Disabled";
  }
  if (!second.empty()) DrawTextAligned(dc, second.c_str(), 5, clientHeight - 22 * s, 2, true);
}

// Each tick finishes pending painting, draws the clock, then checks the backup battery and memory,
// and at the end draws gauge and battery sign. In states 4, 5 and 6 the drawing is left out but
// both checks still run.
void COrvalisCeApp::OnHousekeepingTimer() {
  if (mainWnd == nullptr || windowDestroyed_) return;
  const int s = screenScale;
  if (lastMemoryCheckMinute < 0) {
    // The phase is flipped further down before it is used, so true here makes this tick show the
    // gauge and not the blank half of the blink.
    blinkPhase = true;
    lastGaugeBitmap = 0;
  }
  const bool draw = uiState != 4 && uiState != 5 && uiState != 6;
  const platform::SystemTime now = platform::GetLocalTime();

  // Pending painting first, so that what the tick draws is not painted over.
  mainWnd->PaintNow();
  if (draw) {
    // This painter must end with the block: a surface takes one painter at a time, the message box
    // below can lead to a repaint, and a second painter is opened after it.
    QPainter dc(&mainWnd->surface());
    const QRect area = ClockArea();
    dc.fillRect(area, backgroundBrush);
    dc.setFont(font8);
    dc.setPen(Qt::black);
    const int right = clientWidth - 49 * s - 2;
    const std::u16string date = platform::Widen(platform::FormatC("%d/%02d/%02d", now.wYear, now.wMonth, now.wDay));
    DrawTextAligned(dc, date.c_str(), right, clientHeight - 20 * s - 2, 0, true);
    // Hours 0 and 12 both give remainder 0 and are shown as 12: hour 0 becomes 12 AM, hour 12
    // becomes 12 PM and hour 15 becomes 3 PM.
    const int hour12 = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
    const std::u16string time = platform::Widen(
        platform::FormatC("%2d:%02d:%02d%s", hour12, now.wMinute, now.wSecond, now.wHour < 12 ? " AM" : " PM"));
    DrawTextAligned(dc, time.c_str(), right, clientHeight - 37 * s, 0, true);
    mainWnd->FlushDirect(area);
  }

  const uint8_t backup = system_->BackupBatteryFlag();
  // An unknown state counts as good, so a device that cannot report its backup battery shows no
  // warning.
  backupBatteryOk = (backup == kBackupBatteryHigh || backup == kBackupBatteryUnknown) ? 1 : 0;

  if (!measuring && now.wMinute != lastMemoryCheckMinute) {
    // Noted before the check, so ticks that arrive while the message is open do not open another
    // one in the same minute.
    lastMemoryCheckMinute = now.wMinute;
    if (CheckMemorySplit(*system_, memorySplit)) {
      CloseMenu();
      ShowMessage(mainWnd, 254, nullptr);
      // The window can be closed while the message is open, and drawing on would then use a window
      // that has ended.
      if (mainWnd == nullptr || windowDestroyed_) return;
    }
  }

  if (!draw) return;
  blinkPhase = !blinkPhase;
  // While no storage root is known, each drawing tick looks for one again and reloads the users
  // and systems, which live on it.
  if (storageRoot.empty()) {
    DetectStorageCard(*this);
    LoadUsers();
    LoadSystems();
  }
  const double percent = system_->StorageFreePercent(storageRoot);
  const double megabytes = system_->StorageFreeMB(storageRoot);
  const uint32_t gauge = GaugeBitmapId(GaugeLevel(percent), s);
  // Storage counts as full below 0.1 MB or at 0 percent. The first test matters for large storage,
  // where 0.05 MB may still be more than 0 percent. The result is true only in every other tick,
  // which makes the gauge blink.
  const bool empty = (megabytes < 0.1 || percent == 0) && blinkPhase;
  QPainter dc(&mainWnd->surface());
  if (gauge != lastGaugeBitmap || empty) {
    const QRect cell = GaugeCell();
    dc.fillRect(cell, backgroundBrush);
    if (empty) {
      // Forgotten, so that the next tick draws it again: the gauge blinks.
      lastGaugeBitmap = 0;
    } else {
      dc.drawImage(cell, LoadAppBitmap(gauge));
      lastGaugeBitmap = gauge;
    }
    mainWnd->FlushDirect(cell);
  }
  // Wiped on each tick, so the sign disappears by itself once the warning ends; while it lasts,
  // two pictures alternate.
  const QRect battery = BatteryCell();
  dc.fillRect(battery, backgroundBrush);
  if (BatteryWarningShown())
    dc.drawImage(battery, LoadAppBitmap(blinkPhase ? bitmap::kBatteryWarnOn : bitmap::kBatteryWarnOff));
  mainWnd->FlushDirect(battery);
}

// ---- Taps -------------------------------------------------------------------------------------------

void COrvalisCeApp::OnTap(int x, int y) {
  // Taps on the data display (rotation, channels, the chart's labels) are the display's: they
  // come with the display and the measurement. Everything else is the bottom bar's.
  if (rotationMode) return;
  // In states 4, 5 and 6 the gauge and battery cells are not drawn by the tick, and taps there are
  // ignored as well.
  if (uiState >= 0 && uiState <= 3) OnTapBottomBar(x, y);
}

void COrvalisCeApp::OnTapBottomBar(int x, int y) {
  const QPoint at(x, y);
  if (GaugeCell().contains(at)) {
    CloseMenu();
    if (storageRoot.empty()) {
      ui::ShowMessageBox(mainWnd, Str(313), Str(1), ui::kBoxFlagOk);
    } else {
      // String 261 is itself the format, so it must contain exactly one floating-point conversion
      // for the free megabytes.
      const std::string format = platform::ToUtf8(LoadResString(261));
      const std::u16string text =
          platform::FromUtf8(platform::FormatC(format.c_str(), system_->StorageFreeMB(storageRoot)));
      ShowMessage(mainWnd, 0, text.c_str());
    }
    return;
  }
  // Reacts to the backup battery alone: when the sign is shown for the module battery, a tap on it
  // does nothing here.
  if (BatteryCell().contains(at) && !backupBatteryOk) {
    CloseMenu();
    ShowMessage(mainWnd, 263, nullptr);
  }
}
