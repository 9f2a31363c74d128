// The main window's child controls, as the main window's layout gives them, and the view tab sets.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "engine/scan_buffer.h"

ControlLook COrvalisCeApp::Look() const {
  ControlLook look;
  look.scale = screenScale;
  look.font = font9;
  look.boldFont = font9Bold;
  look.smallFont = font8;
  look.staticColour = staticBrush;
  look.editColour = editBrush;
  return look;
}

void COrvalisCeApp::CreateControls() {
  const int s = screenScale, W = clientWidth, H = clientHeight, D = displaySide, Y0 = selectionTop;
  QWidget* parent = mainWnd;

  const ControlLook look = Look();
  const int comboHeight = kClosedComboHeight * s;
  auto makeStatusBar = [&](const QString& text) { return MakeStatusBar(parent, text, look); };
  auto makeButton = [&](const QString& text) { return MakeButton(parent, text); };
  auto makeCheck = [&](const QString& text) { return MakeCheck(parent, text, look); };
  auto makeCombo = [&](int listHeight) { return MakeDropDownList(parent, listHeight, look); };
  auto makeStatic = [&](const QString& text, bool right, bool bold) { return MakeStatic(parent, text, right, bold, look); };
  auto makeEdit = [&](bool right) { return MakeMultiLineEdit(parent, right, look); };

  statusBar = Place(makeStatusBar(Str(26)), ctl::kStatusBar, "statusBar", QRect(40 * s, H - 20 * s, W - 115 * s, 20 * s), true);
  clearButton = Place(makeButton(Str(141)), ctl::kClearChart, "clearButton", QRect(0, 0, 50 * s, 19 * s), false);
  displayStatusBar = Place(makeStatusBar(QString()), ctl::kDisplayStatusBar, "displayStatusBar",
                           QRect(-1, D - 20 * s + 2, W, 20 * s), false);
  // The ring keeps one record per pixel column of the chart.
  scanHistory = std::make_unique<CScanDataBuffer>(D + 1);
  // The display takes over the bold font as its value font, and the Clear button and the readout
  // bar, which show only with the chart.
  dataDisplay = std::make_unique<CDataDisplay>(mainWnd, GdiRect{displayRect.left(), displayRect.top(), D, D},
                                               displayPrecision, scanHistory.get(), font9Bold, clearButton, 0,
                                               displayStatusBar);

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
  // Offset and setpoint share a row: each value ends where the next label or the display ends, and
  // the setpoint's label is as wide as its text, so that neither value runs under a label or off the
  // screen.
  offsetValue = Place(makeStatic(QString(), false, false), 0, "offsetValue", QRect(80 * s, 156 * s, D / 2 - 77 * s, 15 * s), false);
  offsetLabel = Place(makeStatic(QStringLiteral("Offset:"), true, true), 0, "offsetLabel", QRect(0, 156 * s, 80 * s, 15 * s), false);
  const QString setpointText = QStringLiteral("Setpoint:");
  const int setpointRight = D / 2 + 3 * s + QFontMetrics(look.boldFont).horizontalAdvance(setpointText) + 2 * s;
  setpointValue = Place(makeStatic(QString(), false, false), 0, "setpointValue",
                        QRect(setpointRight, 156 * s, D - setpointRight, 15 * s), false);
  setpointLabel = Place(makeStatic(setpointText, true, true), 0, "setpointLabel",
                        QRect(D / 2 + 3 * s, 156 * s, setpointRight - (D / 2 + 3 * s), 15 * s), false);
  moduleOtherData = Place(makeEdit(false), 0, "moduleOtherData", QRect(80 * s, 171 * s, D - 80 * s, 60 * s), false);
  moduleOtherDataLabel = Place(makeStatic(QStringLiteral("Other Data:"), true, true), 0, "moduleOtherDataLabel",
                               QRect(0, 171 * s, 80 * s, 30 * s), false);
  testStartComment = Place(makeEdit(false), 0, "testStartComment", QRect(0, 10 * s, D, 100 * s), false);
  testSummary = Place(makeEdit(true), 0, "testSummary", QRect(0, 140 * s, D, 120 * s), false);
  meanComment = Place(makeEdit(false), 0, "meanComment", QRect(0, 55 * s, D, 80 * s), false);
  rangeComment = Place(makeEdit(false), 0, "rangeComment", QRect(0, 180 * s, D, 80 * s), false);

  // A value's text starts a little right of its label's end.
  for (QLabel* value : {makerValue, modelValue, processValue, offsetValue, setpointValue}) value->setIndent(3 * s);

  viewTabs = Place(new QTabBar(parent), ctl::kViewTabs, "viewTabs", QRect(0, D + 2, W, 25 * s), false);
  viewTabs->setShape(QTabBar::RoundedSouth);
  viewTabs->setFocusPolicy(Qt::NoFocus);
  viewTabs->setExpanding(false);
  viewTabs->setDrawBase(false);

  cancelRotationButton = Place(makeButton(Str(265)), ctl::kCancelRotation, "cancelRotationButton",
                               QRect(D - 110 * s, D + 2, 110 * s, 20 * s), false);
  acceptRotationButton = Place(makeButton(Str(266)), ctl::kAcceptRotation, "acceptRotationButton",
                               QRect(0, D + 2, 110 * s, 20 * s), false);

  // Clicks and selection changes reach the window as commands, as the controls' notifications would.
  for (QPushButton* b : {static_cast<QPushButton*>(menuButton), mainButton, startTestButton, cancelTestButton,
                         acceptRotationButton, cancelRotationButton, clearButton}) {
    const int id = ControlId(b);
    QObject::connect(b, &QPushButton::clicked, mainWnd, [this, id] {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0);
    });
  }
  for (QCheckBox* c : {logTestDataCheck, logSettlingDataCheck}) {
    const int id = ControlId(c);
    QObject::connect(c, &QCheckBox::clicked, mainWnd, [this, id] {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kButtonClicked), 0);
    });
  }
  // A tab the user picks reaches the window as the tab control's selection-change notice, with the
  // tab's view; rebuilding the tab set is no choice of the user's and sends nothing.
  QObject::connect(viewTabs, &QTabBar::currentChanged, mainWnd, [this](int index) {
    if (index < 0) return;
    MainWindowProc(winmsg::kNotify, winmsg::NotifyParam(ctl::kViewTabs, winmsg::kTabSelChange),
                   viewTabs->tabData(index).toInt());
  });
  for (QComboBox* c : {usersCombo, testsCombo, tracksCombo, modulesCombo}) {
    const int id = ControlId(c);
    QObject::connect(c, &QComboBox::activated, mainWnd, [this, id](int) {
      MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(id), winmsg::kComboSelChange), 0);
    });
  }
}

void COrvalisCeApp::BuildViewTabs(int mode) {
  if (viewTabs == nullptr) return;
  // Every removal and the first insertion move the current tab: none of that is the user's pick, and
  // taken for one it would store a view the user never chose.
  const QSignalBlocker quiet(viewTabs);
  while (viewTabs->count() > 0) viewTabs->removeTab(0);
  const ViewTabSet& set = kViewTabSets[(mode == 1 || mode == 2) ? mode : 0];
  for (int& index : viewTabIndex) index = -1;
  for (int i = 0; i < set.count; ++i) {
    const int index = viewTabs->addTab(Str(set.tabs[i].text));
    viewTabs->setTabData(index, set.tabs[i].view);
    viewTabIndex[set.tabs[i].view] = index;
  }
}
