// The main window: its controls at both screen scales, fonts and colours, the painting, the
// housekeeping timer's clock, gauge and battery cell, taps on them, storage-card notifications, and
// the window's end.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTimer>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "app/bitmaps.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/storage_watch.h"
#include "app/ui_helpers.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "engine/helpers.h"
#include "measure_support.h"
#include "platform/registry.h"
#include "ui/dialog_service.h"
#include "ui/fonts.h"

namespace window_test {

namespace {

const QRgb kBlue = qRgb(81, 81, 255);
const QRgb kSilver = qRgb(192, 192, 192);

struct Recorded {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

// An application object with its main window on a device of the test's own, a handheld whose facts
// the test sets, and a record of the messages that reached the window.
class WindowTest : public ::testing::Test {
 protected:
  void Start(const char* screen) {
    EnsureQtApp();
    if (screen) screen_.emplace("ORVALIS_SCREEN", screen);
    seen.clear();
    quitCodes.clear();
    app = std::make_unique<COrvalisCeApp>();
    auto fake = std::make_unique<FakeSystem>();
    system = fake.get();
    app->SetHandheldSystem(std::move(fake));
    app->postQuit = [this](int code) { quitCodes.push_back(code); };
    app->messageObserver = [this](uint32_t m, uint64_t w, int64_t l) { seen.push_back({m, w, l}); };
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    window = app->mainWindow();
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    app.reset();
    screen_.reset();
  }
  int Count(uint32_t message) const {
    int n = 0;
    for (const auto& r : seen) n += r.message == message ? 1 : 0;
    return n;
  }
  // The window as the user sees it: its painting with the controls on top.
  QImage Screen() {
    window->PaintNow();
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  measuretest::SilentHost silent;  // outlives the staged executives
  TestDevice device;
  std::optional<EnvironmentGuard> screen_;
  AppInstance instance;
  std::unique_ptr<COrvalisCeApp> app;
  FakeSystem* system = nullptr;
  OrvalisMainWindow* window = nullptr;
  std::vector<Recorded> seen;
  std::vector<int> quitCodes;
};

struct Expected {
  const char* name;
  QRect rect;
  bool visible;
  QString caption;
};

// The controls of the window with W x H client area at scale s.
std::vector<Expected> Layout(int s, int W, int H) {
  const int D = std::min(W, H - 20 * s), Y0 = 240 * s, C = 20 * s;  // C: a closed drop-down list
  const QFont bold = ui::MakeFont(QString::fromLatin1(ui::kTahoma), ui::points::kNormal, 96 * s, true);
  const int setpointRight = D / 2 + 3 * s + QFontMetrics(bold).horizontalAdvance(QStringLiteral("Setpoint:")) + 2 * s;
  return {
      {"statusBar", {40 * s, H - 20 * s, W - 115 * s, 20 * s}, true, "Ready"},
      {"clearButton", {0, 0, 50 * s, 19 * s}, false, "Clear"},
      {"displayStatusBar", {-1, D - 20 * s + 2, W, 20 * s}, false, ""},
      {"menuButton", {0, H - 20 * s, 40 * s - 1, 20 * s}, true, "Menu"},
      {"mainButton", {D - 75 * s, H - 20 * s, 75 * s, 20 * s}, true, "Log On"},
      {"startTestButton", {10 * s, H - 45 * s, 100 * s, 20 * s}, false, "Start Test"},
      {"cancelTestButton", {D - 111 * s, H - 45 * s, 100 * s, 20 * s}, false, "Cancel Test"},
      {"logTestDataCheck", {5 * s, 112 * s, 100 * s, 15 * s}, false, "Log test data"},
      {"logSettlingDataCheck", {115 * s, 112 * s, 150 * s, 15 * s}, false, "Log settling data"},
      {"usersCombo", {D / 2 - 75 * s, Y0 - 50 * s, 150 * s, C}, true, ""},
      {"testsCombo", {D - 150 * s, Y0 - 5 * s, 150 * s, C}, false, ""},
      {"testLabel", {0, Y0 - 2 * s, D - 152 * s, 15 * s}, false, "Test:"},
      {"tracksCombo", {D - 150 * s, 0, 150 * s, C}, false, ""},
      {"systemLabel", {0, 3 * s, D - 152 * s, 15 * s}, false, ""},
      {"makerValue", {80 * s, 23 * s, D - 80 * s, 15 * s}, false, ""},
      {"makerLabel", {0, 23 * s, 80 * s, 15 * s}, false, "Mfg:"},
      {"modelValue", {80 * s, 38 * s, D - 80 * s, 15 * s}, false, ""},
      {"modelLabel", {0, 38 * s, 80 * s, 15 * s}, false, "Model:"},
      {"trackOtherData", {80 * s, 53 * s, D - 80 * s, 60 * s}, false, ""},
      {"trackOtherDataLabel", {0, 53 * s, 80 * s, 30 * s}, false, "Other Data:"},
      {"modulesCombo", {D - 150 * s, 118 * s, 150 * s, C}, false, ""},
      {"moduleLabel", {0, 121 * s, D - 152 * s, 15 * s}, false, ""},
      {"processValue", {80 * s, 141 * s, D - 80 * s, 15 * s}, false, ""},
      {"processLabel", {0, 141 * s, 80 * s, 15 * s}, false, "Process:"},
      // Offset and setpoint: each value ends at the next label or the display's edge; the setpoint's
      // label is as wide as its text.
      {"offsetValue", {80 * s, 156 * s, D / 2 - 77 * s, 15 * s}, false, ""},
      {"offsetLabel", {0, 156 * s, 80 * s, 15 * s}, false, "Offset:"},
      {"setpointValue", {setpointRight, 156 * s, D - setpointRight, 15 * s}, false, ""},
      {"setpointLabel", {D / 2 + 3 * s, 156 * s, setpointRight - (D / 2 + 3 * s), 15 * s}, false, "Setpoint:"},
      {"moduleOtherData", {80 * s, 171 * s, D - 80 * s, 60 * s}, false, ""},
      {"moduleOtherDataLabel", {0, 171 * s, 80 * s, 30 * s}, false, "Other Data:"},
      {"testStartComment", {0, 10 * s, D, 100 * s}, false, ""},
      {"testSummary", {0, 140 * s, D, 120 * s}, false, ""},
      {"meanComment", {0, 55 * s, D, 80 * s}, false, ""},
      {"rangeComment", {0, 180 * s, D, 80 * s}, false, ""},
      {"viewTabs", {0, D + 2, W, 25 * s}, false, ""},
      {"cancelRotationButton", {D - 110 * s, D + 2, 110 * s, 20 * s}, false, "Cancel Rotation"},
      {"acceptRotationButton", {0, D + 2, 110 * s, 20 * s}, false, "Accept Rotation"},
  };
}

QString CaptionOf(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return QString();
}

}  // namespace

class WindowLayoutTest : public WindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(WindowLayoutTest, ControlsSizesFontsAndColours) {
  const int s = GetParam();
  Start(s == 1 ? "240x320" : "480x640");
  const int W = 240 * s, H = 320 * s, D = 240 * s;
  EXPECT_EQ(app->screenScale, s);
  EXPECT_EQ(g_screenScale, s);
  EXPECT_EQ(window->size(), QSize(W, H));
  EXPECT_EQ(app->displayRect, QRect(0, 0, D, D));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvalis"));
  EXPECT_EQ(window->objectName(), QStringLiteral("Orvalis CE Version 5"));

  for (const Expected& e : Layout(s, W, H)) {
    auto* w = window->findChild<QWidget*>(QString::fromLatin1(e.name));
    ASSERT_NE(w, nullptr) << e.name;
    EXPECT_EQ(w->geometry(), e.rect) << e.name << " at scale " << s;
    EXPECT_EQ(!w->isHidden(), e.visible) << e.name;
    EXPECT_EQ(CaptionOf(w), e.caption) << e.name;
  }
  // The drop-down lists reach 150 s below their top.
  for (auto* combo : window->findChildren<QComboBox*>()) EXPECT_EQ(combo->property("listHeight").toInt(), 150 * s);
  // Control ids, as their commands carry them.
  EXPECT_EQ(app->menuButton->property("controlId").toInt(), 3);
  EXPECT_EQ(app->mainButton->property("controlId").toInt(), 4);
  EXPECT_EQ(app->usersCombo->property("controlId").toInt(), 5);
  EXPECT_EQ(app->clearButton->property("controlId").toInt(), 1000);

  // Fonts: Tahoma (DejaVu Sans Condensed here) at 9 and 8 points of the handheld's screen.
  EXPECT_EQ(app->font9.pixelSize(), 12 * s);
  EXPECT_EQ(app->font8.pixelSize(), s == 1 ? 10 : 21);
  EXPECT_TRUE(app->font9Bold.bold());
  EXPECT_EQ(QFontInfo(app->mainButton->font()).family(), QStringLiteral("DejaVu Sans Condensed"));
  EXPECT_EQ(app->mainButton->font().pixelSize(), 12 * s);
  EXPECT_TRUE(app->testLabel->font().bold());
  EXPECT_FALSE(app->makerValue->font().bold());
  EXPECT_EQ(app->logTestDataCheck->font().pixelSize(), app->font8.pixelSize());
  EXPECT_TRUE(app->testLabel->alignment() & Qt::AlignRight);
  EXPECT_TRUE(app->makerValue->alignment() & Qt::AlignLeft);
  EXPECT_EQ(app->testSummary->document()->defaultTextOption().alignment(), Qt::AlignRight);

  // Colours: statics and check boxes on blue, edits and their scroll bars on silver.
  EXPECT_EQ(app->testLabel->palette().color(QPalette::Window).rgb(), kBlue);
  EXPECT_EQ(app->logSettlingDataCheck->palette().color(QPalette::Window).rgb(), kBlue);
  EXPECT_EQ(app->meanComment->palette().color(QPalette::Base).rgb(), kSilver);
  EXPECT_EQ(app->meanComment->verticalScrollBar()->palette().color(QPalette::Window).rgb(), kSilver);

  // View tabs of mode 0, each carrying its view, at the bottom, never taking the focus.
  ASSERT_EQ(app->viewTabs->count(), 4);
  const char* names[] = {"Map", "List", "Chart", "Stats"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(app->viewTabs->tabText(i), QString::fromLatin1(names[i]));
    EXPECT_EQ(app->viewTabs->tabData(i).toInt(), i);
    EXPECT_EQ(app->viewTabIndex[i], i);
  }
  EXPECT_EQ(app->viewTabIndex[4], -1);
  EXPECT_EQ(app->viewTabs->shape(), QTabBar::RoundedSouth);
  EXPECT_EQ(app->viewTabs->focusPolicy(), Qt::NoFocus);
  app->BuildViewTabs(2);
  ASSERT_EQ(app->viewTabs->count(), 2);
  EXPECT_EQ(app->viewTabIndex[0], 0);
  EXPECT_EQ(app->viewTabIndex[1], 1);
  EXPECT_EQ(app->viewTabIndex[2], -1);
  EXPECT_EQ(app->viewTabIndex[3], -1);
  app->BuildViewTabs(1);
  EXPECT_EQ(app->viewTabs->tabText(0), QStringLiteral("List"));
  EXPECT_EQ(app->viewTabIndex[0], -1);
  EXPECT_EQ(app->viewTabIndex[2], 1);

  // Start-up settings: logged off, the scan period and averaging as stored (defaults created), the
  // history ring one record per chart column, the housekeeping timer running, no Bluetooth port.
  EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"loggedOn", 7), 0u);
  EXPECT_EQ(app->scanPeriodIndex, 4);
  EXPECT_EQ(app->statWindowType, 0);
  EXPECT_EQ(app->displayPrecision, 1);
  EXPECT_EQ(app->comPort, 0);
  EXPECT_EQ(app->uiState, kUiLoggedOff);
  EXPECT_EQ(app->versionText, u"5.2.4.2");
  ASSERT_NE(app->scanHistory, nullptr);
  EXPECT_TRUE(window->TimerRunning(kHousekeepingTimerId));
  EXPECT_EQ(app->logoBitmap.size(), QSize(229 * s, 116 * s));
}

INSTANTIATE_TEST_SUITE_P(Scales, WindowLayoutTest, ::testing::Values(1, 2));

TEST_F(WindowTest, ScreenshotShowsTheColoursOfTheStartedWindow) {
  for (int s : {1, 2}) {
    Start(s == 1 ? "240x320" : "480x640");
    system->percentFree = 100;
    system->megabytesFree = 900;
    system->backupFlag = kBackupBatteryLow;
    // The first message the loop sees brings the window up.
    ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_BRING_TO_FRONT) == 1; }));
    EXPECT_TRUE(window->isVisible());
    app->OnHousekeepingTimer();
    const QImage shot = Screen();
    ASSERT_EQ(shot.size(), QSize(240 * s, 320 * s));
    const QString file = QString::fromStdString((ArtefactDir() / ("orvalisce_main_s" + std::to_string(s) + ".png")).string());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();

    const int W = 240 * s, H = 320 * s;
    // Background blue left of the logo and between logo and users combo.
    EXPECT_EQ(shot.pixel(2, 20 * s), kBlue);
    EXPECT_EQ(shot.pixel(W - 3, 170 * s), kBlue);
    EXPECT_EQ(shot.pixel(3, H - 30 * s), kBlue);
    // The logo: the wafer's silver disc and a red sensor site in its middle.
    const int left = 11 * s / 2 + 1, top = 40 * s;
    EXPECT_TRUE(HasColour(shot, QRect(left + 54 * s - 3, top + 58 * s - 3, 6, 6), qRgb(200, 30, 30), 30));
    EXPECT_TRUE(HasColour(shot, QRect(left + 20 * s, top + 30 * s, 10 * s, 10 * s), qRgb(210, 210, 218), 25));
    // Its name in white beside the wafer.
    EXPECT_GT(CountColour(shot, QRect(left + 108 * s, top + 26 * s, 121 * s, 40 * s), qRgb(255, 255, 255), 0), 40 * s);
    // The status bar in silver, the full gauge green, the low backup battery's red mark.
    EXPECT_EQ(shot.pixel(W - 80 * s, H - 10 * s), kSilver);
    const QRect gauge = app->GaugeCell();
    EXPECT_GT(CountColour(shot, gauge, qRgb(40, 190, 70), 10), 20 * s * s);
    EXPECT_TRUE(HasColour(shot, app->BatteryCell(), qRgb(220, 30, 30), 10));
    // Date and time in black in the clock area.
    EXPECT_GT(CountColour(shot, app->ClockArea(), qRgb(0, 0, 0), 60), 30);
    app.reset();
  }
}

TEST_F(WindowTest, StatusPanelShowsPeriodAndAutolog) {
  Start("240x320");
  EXPECT_EQ(app->StatusPanelArea(), QRect(0, 267, 110, 33));
  struct Case {
    int index;
    int autolog;
    QString period, autologText;
  } cases[] = {{7, 0, "Period: 30 sec", "Autolog: Disabled"},
               {4, 1, "Period: 2.5 sec", "Autolog: Enabled"},
               {0, 0, "Period: 125 msec", "Autolog: Disabled"},
               {42, 0, "Period: 5 min", "Autolog: Disabled"}};
  for (const Case& c : cases) {
    app->uiState = kUiReady;
    app->scanPeriodIndex = c.index;
    app->autolog = c.autolog;
    app->InvalidateMainWindow();
    window->PaintNow();
    const QImage& surface = window->surface();
    QImage expected(surface.size(), surface.format());
    expected.fill(kBlue);
    {
      QPainter p(&expected);
      p.setFont(app->font8);
      p.setPen(Qt::black);
      const std::u16string a = c.period.toStdU16String(), b = c.autologText.toStdU16String();
      DrawTextAligned(p, a.c_str(), 5, 320 - 37, 2, true);
      DrawTextAligned(p, b.c_str(), 5, 320 - 22, 2, true);
    }
    const QRect panel = app->StatusPanelArea();
    EXPECT_EQ(surface.copy(panel), expected.copy(panel)) << c.period.toStdString();
  }
  // The logo belongs to states 0 and 2 only.
  app->uiState = kUiLoggedOff;
  app->InvalidateMainWindow();
  window->PaintNow();
  EXPECT_NE(window->surface().pixel(60, 100), kBlue);
  app->uiState = kUiReady;
  app->InvalidateMainWindow();
  window->PaintNow();
  EXPECT_EQ(window->surface().pixel(60, 100), kBlue);
}

TEST_F(WindowTest, GaugeLevelsAndBlinking) {
  Start("240x320");
  const QRect cell = app->GaugeCell();
  EXPECT_EQ(cell, QRect(191, 270, 30, 25));
  auto drawn = [&] { return CountColour(window->surface(), cell, kBlue, 0) < cell.width() * cell.height(); };
  struct Level {
    double percent;
    uint32_t bitmap;
  } levels[] = {{100, 166}, {5.8, 149}, {50, 158}, {6.0, 165}};
  for (const Level& l : levels) {
    system->percentFree = l.percent;
    system->megabytesFree = 500;
    app->OnHousekeepingTimer();
    EXPECT_EQ(app->lastGaugeBitmap, l.bitmap) << l.percent;
    EXPECT_TRUE(drawn());
  }
  // With 0.05 MB free the gauge is drawn every second tick and empty in between.
  system->percentFree = 50;
  system->megabytesFree = 0.05;
  std::vector<bool> pattern;
  for (int tick = 0; tick < 6; ++tick) {
    app->OnHousekeepingTimer();
    pattern.push_back(drawn());
  }
  for (int tick = 1; tick < 6; ++tick) EXPECT_NE(pattern[size_t(tick)], pattern[size_t(tick - 1)]) << "tick " << tick;
  // In the states without the bottom bar nothing is drawn.
  system->megabytesFree = 500;
  app->uiState = kUiTestSetUp;
  const QImage before = window->surface().copy(cell);
  for (int tick = 0; tick < 3; ++tick) app->OnHousekeepingTimer();
  EXPECT_EQ(window->surface().copy(cell), before);
}

TEST_F(WindowTest, BatteryWarningBlinksWhileTheBackupBatteryIsLow) {
  Start("240x320");
  const QRect cell = app->BatteryCell();
  EXPECT_EQ(cell, QRect(224, 270, 15, 25));
  const QRgb yellow = qRgb(255, 210, 0);
  struct Case {
    uint8_t flag;
    bool warning;
  } cases[] = {{kBackupBatteryHigh, false}, {kBackupBatteryUnknown, false}, {kBackupBatteryLow, true}, {kBackupBatteryCritical, true}};
  for (const Case& c : cases) {
    system->backupFlag = c.flag;
    int withMark = 0, withRed = 0;
    for (int tick = 0; tick < 4; ++tick) {
      app->OnHousekeepingTimer();
      withMark += HasColour(window->surface(), cell, yellow, 0) ? 1 : 0;
      withRed += HasColour(window->surface(), cell, qRgb(220, 30, 30), 0) ? 1 : 0;
    }
    EXPECT_EQ(app->backupBatteryOk, c.warning ? 0 : 1);
    EXPECT_EQ(withRed, c.warning ? 4 : 0) << int(c.flag);
    EXPECT_EQ(withMark, c.warning ? 2 : 0) << int(c.flag);
  }
}

TEST_F(WindowTest, MemorySplitOncePerMinuteAndNeverWhileMeasuring) {
  Start("240x320");
  system->division = MemoryDivision{10000 - 2600, 2600, 1000};
  system->storeFree = 20'000;
  ui::ScriptedAnswerer boxes;
  app->OnHousekeepingTimer();
  EXPECT_EQ(system->divisionReads, 1);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("WARNING: Your Orvalis device has very little storage space left!\n\n")));
  EXPECT_TRUE(app->memorySplit.storageLow);
  // The same minute: no second check.
  app->OnHousekeepingTimer();
  EXPECT_EQ(system->divisionReads, 1);
  // Another minute: checked again, storage grows again, but the warning shows only once.
  app->lastMemoryCheckMinute = 99;
  app->OnHousekeepingTimer();
  EXPECT_EQ(system->divisionReads, 2);
  EXPECT_EQ(boxes.boxes.size(), 1u);
  // While a measurement exists there is no check at all.
  if (app->storageCard.Root().empty()) app->storageCard.Choose(u"\\Storage Card\\");
  app->loggedOn = 1;
  app->SetUiState(kUiReady);
  ASSERT_NE(measuretest::StartStagedMeasurement(*app, silent), nullptr);
  app->lastMemoryCheckMinute = 99;
  app->OnHousekeepingTimer();
  EXPECT_EQ(system->divisionReads, 2);
  app->StopMeasurement();
}

TEST_F(WindowTest, TapsOnGaugeAndBatteryTellTheirStory) {
  Start("240x320");
  ui::ScriptedAnswerer answers;
  const std::vector<ui::MessageBoxRequest>& boxes = answers.boxes;
  auto tap = [&](QPoint at) { app->MainWindowProc(winmsg::kLButtonDown, 0, winmsg::PointParam(at.x(), at.y())); };
  // No storage root: the card must be installed (a plain box).
  tap(app->GaugeCell().center());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, QStringLiteral("Orvalis"));
  EXPECT_EQ(boxes[0].text, QStringLiteral("You must install a properly formatted flash card before using Orvalis."));
  EXPECT_EQ(boxes[0].icon, ui::BoxIcon::None);
  EXPECT_EQ(boxes[0].buttons, ui::BoxButtons::Ok);
  // With a root: the free megabytes.
  app->storageCard.Choose(u"\\Storage Card\\");
  system->megabytesFree = 123.456;
  tap(app->GaugeCell().topLeft());
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, QStringLiteral("Available storage:\n        123.46 megabytes"));
  EXPECT_EQ(boxes[1].icon, ui::BoxIcon::Warning);
  EXPECT_EQ(boxes[1].buttons, ui::BoxButtons::Ok);
  // The battery cell speaks only while the backup battery is low.
  tap(app->BatteryCell().center());
  EXPECT_EQ(boxes.size(), 2u);
  system->backupFlag = kBackupBatteryLow;
  app->OnHousekeepingTimer();
  tap(app->BatteryCell().center());
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].text,
            QStringLiteral("The lithium backup battery within the PDA is low in charge.\n\nIt requires replacement."));
  // Elsewhere, in a state without the bottom bar, or in rotation mode: nothing.
  tap(QPoint(100, 100));
  app->uiState = kUiStopping;
  tap(app->GaugeCell().center());
  app->uiState = kUiLoggedOff;
  app->rotationMode = 1;
  tap(app->GaugeCell().center());
  EXPECT_EQ(boxes.size(), 3u);
  // The bottom bar answers in the states that show it, and only in those (OnTap takes them by
  // their order, from kUiLoggedOff to kUiMeasuring).
  app->rotationMode = 0;
  const struct {
    int state;
    bool answers;
  } states[] = {{kUiLoggedOff, true},  {kUiReady, true},      {kUiStarting, true},     {kUiMeasuring, true},
                {kUiStopping, false},  {kUiTestSetUp, false}, {kUiTestResults, false}};
  for (const auto& s : states) {
    SCOPED_TRACE(s.state);
    app->uiState = s.state;
    const size_t before = boxes.size();
    tap(app->GaugeCell().center());
    EXPECT_EQ(boxes.size(), before + (s.answers ? 1 : 0));
  }
}

TEST_F(WindowTest, StorageCardFolderComingAndGoingReachesTheWindow) {
  Start("240x320");
  ui::ScriptedAnswerer boxes;  // the window says when the only card has gone
  StorageCardWatcher watcher(device.root(), [this](bool attached) {
    app->PostMessage(WM_ORVALIS_STORAGE_CHANGED, 0, attached ? 1 : 0);
  });
  ASSERT_TRUE(watcher.watching());
  const auto card = device.root() / "Storage Card";
  auto changes = [&] {
    std::vector<int64_t> out;
    for (const auto& r : seen)
      if (r.message == WM_ORVALIS_STORAGE_CHANGED) out.push_back(r.lParam);
    return out;
  };
  std::filesystem::create_directory(card);
  ASSERT_TRUE(WaitUntil([&] { return changes().size() == 1; }));
  EXPECT_EQ(changes(), std::vector<int64_t>{1});
  // Unrelated files under the root, and files on the card, are no notifications.
  std::filesystem::create_directory(device.root() / "Orvalis");
  std::ofstream(card / "data.log") << "x";
  RunEventsFor(200);
  EXPECT_EQ(changes().size(), 1u);
  std::filesystem::remove_all(card);
  ASSERT_TRUE(WaitUntil([&] { return changes().size() == 2; }));
  EXPECT_EQ(changes(), (std::vector<int64_t>{1, 0}));
  // A plain file of that name is no card.
  std::ofstream(card) << "not a card";
  RunEventsFor(200);
  EXPECT_EQ(changes().size(), 2u);
  std::filesystem::remove(card);
  std::filesystem::create_directory(card);
  ASSERT_TRUE(WaitUntil([&] { return changes().size() == 3; }));
  EXPECT_EQ(changes().back(), 1);
  for (const auto& r : seen)
    if (r.message == WM_ORVALIS_STORAGE_CHANGED) { EXPECT_EQ(r.wParam, 0u); }
}

TEST_F(WindowTest, MessagesBetweenInstancesAndTheWindowsEnd) {
  Start("240x320");
  ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_BRING_TO_FRONT) == 1; }));
  window->hide();
  ASSERT_TRUE(app->PostMessage(WM_ORVALIS_ACTIVATE, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_ACTIVATE) == 1; }));
  EXPECT_TRUE(window->isVisible());
  // Posted messages arrive in order.
  for (uint32_t m : {WM_ORVALIS_NEW_USERS, WM_ORVALIS_NEW_SYSTEMS, WM_ORVALIS_NEW_USERS}) app->PostMessage(m, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_NEW_USERS) == 2; }));
  std::vector<uint32_t> order;
  for (const auto& r : seen)
    if (r.message == WM_ORVALIS_NEW_USERS || r.message == WM_ORVALIS_NEW_SYSTEMS) order.push_back(r.message);
  EXPECT_EQ(order, (std::vector<uint32_t>{WM_ORVALIS_NEW_USERS, WM_ORVALIS_NEW_SYSTEMS, WM_ORVALIS_NEW_USERS}));
  // The desktop's close button asks for the end: close, then destroy, then the quit code 0.
  window->close();
  ASSERT_TRUE(WaitUntil([&] { return !quitCodes.empty(); }));
  EXPECT_EQ(quitCodes, std::vector<int>{0});
  std::vector<uint32_t> ending;
  for (const auto& r : seen)
    if (r.message == winmsg::kClose || r.message == winmsg::kDestroy) ending.push_back(r.message);
  EXPECT_EQ(ending, (std::vector<uint32_t>{winmsg::kClose, winmsg::kDestroy}));
  EXPECT_TRUE(app->mainWindowDestroyed());
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->TimerRunning(kHousekeepingTimerId));
  // Without the application object the window procedure drops what it gets.
  const size_t before = seen.size();
  COrvalisCeApp* saved = g_pApp;
  g_pApp = nullptr;
  EXPECT_EQ(OrvalisWndProc(window, WM_ORVALIS_NEW_USERS, 0, 0), 0);
  g_pApp = saved;
  EXPECT_EQ(seen.size(), before);
  // A destroyed window takes no more messages and ends only once.
  EXPECT_FALSE(app->PostMessage(WM_ORVALIS_ACTIVATE, 0, 0));
  app->DestroyMainWindow();
  EXPECT_EQ(quitCodes.size(), 1u);
}

TEST_F(WindowTest, AWindowOpenedWhileTheStartBringsItUpKeepsTheInput) {
  Start("240x320");
  ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_BRING_TO_FRONT) == 1; }));
  // A window of the program's own opened at once, before the bring-up has looked again whether
  // the main window has the input: once the program is in front it stops asking for it.
  QDialog notice(window);
  notice.show();
  notice.activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return notice.isActiveWindow(); }));
  RunEventsFor(600);
  EXPECT_TRUE(notice.isActiveWindow());
}

TEST_F(WindowTest, MenuButtonIgnoresATapWhileItLooksPushed) {
  Start("240x320");
  ASSERT_TRUE(WaitUntil([&] { return Count(WM_ORVALIS_BRING_TO_FRONT) == 1; }));
  QPushButton* menu = app->menuButton;
  // The menu itself is left unchosen (its lines are the menu model's tests).
  app->menuChooser = [](const std::vector<MenuEntry>&) { return 0; };
  int clicks = 0;
  QObject::connect(menu, &QPushButton::clicked, [&] { ++clicks; });
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &press);
  EXPECT_TRUE(menu->isDown());
  // A second tap while pushed changes nothing and queues nothing more.
  QMouseEvent again(QEvent::MouseButtonPress, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &again);
  EXPECT_TRUE(menu->isDown());
  ASSERT_TRUE(WaitUntil([&] { return !menu->isDown(); }));
  QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(menu, &release);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(Count(winmsg::kCommand), 0);
  // The main button's click reaches the window as command 4 (logged off without a card: a box).
  ui::ScriptedAnswerer boxes;
  app->mainButton->click();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  ASSERT_EQ(Count(winmsg::kCommand), 1);
  for (const auto& r : seen)
    if (r.message == winmsg::kCommand) { EXPECT_EQ(r.wParam, winmsg::CommandParam(4, winmsg::kButtonClicked)); }
}

TEST_F(WindowTest, BluetoothSerialPortFromTheRegistry) {
  EnsureQtApp();
  auto& store = platform::Registry::Device();
  const std::u16string base = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Widcomm\\BtConfig\\Applications\\";
  EXPECT_EQ(FindBluetoothSerialPort(), 0);
  store.SetString(base + u"0001", u"Name", u"Headset");
  store.SetDword(base + u"0001", u"ComPortNumber", 4);
  store.SetString(base + u"0002\\Sub", u"Name", u"Generic Serial");
  store.SetDword(base + u"0002\\Sub", u"ComPortNumber", 5);
  store.SetString(base + u"0003", u"Name", u"GENERIC SERIAL");
  store.SetString(base + u"0003", u"ComPortNumber", u"6");
  EXPECT_EQ(FindBluetoothSerialPort(), 0) << "neither another service, a deeper key nor a text port counts";
  store.SetString(base + u"0004", u"Name", u"generic serial");
  store.SetDword(base + u"0004", u"ComPortNumber", 7);
  store.SetString(base + u"0005", u"Name", u"Generic Serial");
  store.SetDword(base + u"0005", u"ComPortNumber", 8);
  EXPECT_EQ(FindBluetoothSerialPort(), 7) << "the first qualifying subkey";
  Start("240x320");
  EXPECT_EQ(app->comPort, 7);
}

TEST_F(WindowTest, SettingsOutsideTheirControlsRangeAreBoundedWhereTheyAreLoaded) {
  struct Case {
    uint32_t stored;
    int scanRate, statMethod, precision;  // what the window keeps
  } cases[] = {
      {0, 0, 0, 0},
      {3, 3, 3, 3},
      {5, 5, 5, 3},
      {10, 10, 5, 3},
      {11, 10, 5, 3},
      {4000, 10, 5, 3},
      {0xFFFFFFFF, 10, 5, 3},  // a negative number written by another program
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    for (const char16_t* name : {u"scanRate", u"statMethod", u"DisplayPrecision"})
      RegWriteDword(RegRoot::LocalMachine, kSettingsKey, name, c.stored);
    Start("240x320");
    EXPECT_EQ(app->scanPeriodIndex, c.scanRate);
    EXPECT_EQ(app->statWindowType, c.statMethod);
    EXPECT_EQ(app->displayPrecision, c.precision);
    // The status panel looks the period up by the loaded index.
    Screen();
    app.reset();
  }
  // Missing values give the defaults.
  for (const char16_t* name : {u"scanRate", u"statMethod", u"DisplayPrecision"})
    platform::Registry::Device().DeleteValue(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey, name);
  Start("240x320");
  EXPECT_EQ(app->scanPeriodIndex, 4);
  EXPECT_EQ(app->statWindowType, 0);
  EXPECT_EQ(app->displayPrecision, 1);
}

TEST_F(WindowTest, TheClockShowsTheTimeOfTheClockItIsGiven) {
  Start("240x320");
  platform::SystemTime t{};
  t.wYear = 2024;
  t.wMonth = 3;
  t.wDay = 5;
  t.wHour = 0;
  t.wMinute = 0;
  t.wSecond = 5;
  app->localClock = [&] { return t; };
  auto clockPixels = [&] {
    app->OnHousekeepingTimer();
    return Screen().copy(app->ClockArea());
  };
  const QImage midnight = clockPixels();
  EXPECT_EQ(clockPixels(), midnight);  // the same time draws the same
  t.wHour = 12;  // noon: "12:00:05 PM", only the suffix differs
  const QImage noon = clockPixels();
  EXPECT_NE(noon, midnight);
  t.wHour = 0;
  EXPECT_EQ(clockPixels(), midnight);
  // The memory split is checked by the minute of the same clock.
  const int reads = system->divisionReads;
  clockPixels();
  EXPECT_EQ(system->divisionReads, reads);
  t.wMinute = 1;
  clockPixels();
  EXPECT_EQ(system->divisionReads, reads + 1);
}

}  // namespace window_test
