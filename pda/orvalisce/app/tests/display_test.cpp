// The data display and its list, statistics and status views: the value format, the registry
// values, when scans are drawn, the layouts and hit tests as plain functions, and the views drawn in
// the main window at both screen scales (colours probed, screenshots saved).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app_fixture.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "korafile/wafer_config.h"
#include "measure_support.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace display_test {

namespace {

const QRgb kFrame = qRgb(81, 81, 255);
const QRgb kRuleGrey = qRgb(192, 192, 192);
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::u16string Settings() { return std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey; }

std::optional<uint32_t> StoredDword(const char16_t* name) {
  const auto v = platform::Registry::Device().Query(Settings(), name);
  if (!v || v->type != platform::RegType::Dword) return std::nullopt;
  return v->dword;
}

// A wafer configuration of `count` sensors named "T1", "T2", ...
std::unique_ptr<CWaferConfig> MakeConfig(int count) {
  auto config = std::make_unique<CWaferConfig>();
  std::vector<CSensorConfig> sensors(size_t(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const std::u16string name = u"T" + platform::Widen(std::to_string(i + 1));
    sensors[size_t(i)].SetName(name.c_str());
  }
  config->SetSensors(count, sensors.data());
  return config;
}

std::vector<float> Ramp(int count, float first, float step) {
  std::vector<float> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[size_t(i)] = first + step * float(i);
  return v;
}

// The program with its main window and display on a device of the test's own.
class DisplayTest : public ::testing::Test {
 protected:
  void Start(int s) {
    EnsureQtApp();
    screen_.emplace("ORVALIS_SCREEN", s == 1 ? "240x320" : "480x640");
    app = std::make_unique<COrvalisCeApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    window = app->mainWindow();
    display = app->dataDisplay.get();
    ASSERT_NE(display, nullptr);
    window->PaintNow();
  }
  void TearDown() override {
    app.reset();
    screen_.reset();
  }
  // A measurement started from the menu, and its first scan as the window hands it over:
  // configuration, cleared area, scan, measuring. The screen stays in the state the test put it in.
  void FirstScan(int sensors, const std::vector<float>& values, const CStatsSnapshot& stats = {}) {
    config = MakeConfig(sensors);
    const int state = app->uiState;
    if (app->storageCard.Root().empty()) app->storageCard.Choose(u"\\Storage Card\\");
    if (app->Measuring()) app->StopMeasurement();  // the one before
    ASSERT_NE(measuretest::StartStagedMeasurement(*app, silent), nullptr);
    app->uiState = state;
    app->DisplaySetWaferConfig(config.get());
    app->DisplayClearArea();
    app->DisplaySetStatusInfo(u"SN1234", u"B", u"5.2", u"KM-0434-001", 0, 0);
    app->DisplaySetScanData(int32_t(values.size()), values.data(), stats, 1000);
    app->DisplaySetMeasuring(1);
  }
  QImage Screen() {
    window->PaintNow();
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QImage Area() const { return display->backBuffer().convertToFormat(QImage::Format_RGB32); }

  measuretest::SilentHost silent;  // outlives the staged executives
  TestDevice device;
  std::optional<EnvironmentGuard> screen_;
  AppInstance instance;
  std::unique_ptr<COrvalisCeApp> app;
  std::unique_ptr<CWaferConfig> config;
  OrvalisMainWindow* window = nullptr;
  CDataDisplay* display = nullptr;
};

}  // namespace

// ---- Plain functions ------------------------------------------------------------------------------------

TEST(DisplayFormat, ValueFormatFollowsThePrecisionAndIsBoundedToTheMenusRange) {
  struct Case {
    int64_t digits;
    const char* format;
  } cases[] = {{0, "%.0lf"}, {1, "%.1lf"}, {2, "%.2lf"}, {3, "%.3lf"}, {9, "%.3lf"}, {123456789, "%.3lf"}, {-4, "%.0lf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    EXPECT_STREQ(BuildValueFormat(int(c.digits)).data(), c.format);
    EXPECT_EQ(BoundedPrecision(c.digits), std::string(c.format)[2] - '0');
  }
}

TEST(DisplayFormat, ScansAreDrawnAtMultiplesOf50MsAndTheChartRescaledAtMultiplesOf5s) {
  // A 125 ms period: every second scan.
  for (uint32_t ms : {125u, 375u, 625u, 4975u}) EXPECT_FALSE(ScanIsDrawn(ms)) << ms;
  for (uint32_t ms : {0u, 250u, 500u, 1000u, 2500u}) EXPECT_TRUE(ScanIsDrawn(ms)) << ms;
  EXPECT_TRUE(ScanRescalesChart(0));
  EXPECT_TRUE(ScanRescalesChart(10000));
  EXPECT_FALSE(ScanRescalesChart(2500));
}

TEST(DisplayColours, TableRowsAndChannelsPastTheTableRepeatIt) {
  EXPECT_EQ(RgbFromColorRef(0x0000FF), qRgb(255, 0, 0));
  EXPECT_EQ(RgbFromColorRef(0xFF0000), qRgb(0, 0, 255));
  EXPECT_EQ(RgbFromColorRef(0x00FF5151), kFrame);
  // The rows differ only in three entries.
  for (int i = 0; i < kChannelColourCount; ++i) {
    const bool differs = i == 3 || i == 16 || i == 25;
    EXPECT_EQ(kChannelColorRefs[0][i] != kChannelColorRefs[1][i], differs) << i;
  }
  EXPECT_EQ(ChannelColorRef(3, false), 0x00DFDFu);
  EXPECT_EQ(ChannelColorRef(3, true), 0x00FFFFu);
  EXPECT_EQ(ChannelColorRef(25, true), 0xFF3366u);
  for (int i : {26, 27, 51, 52, 79})
    for (bool black : {false, true}) EXPECT_EQ(ChannelColorRef(i, black), ChannelColorRef(i % 26, black)) << i;
  EXPECT_EQ(ChannelColorRef(-1, false), ChannelColorRef(0, false));
}

TEST(ListLayout, HeaderRowsAndRulesAtBothScales) {
  for (int s : {1, 2}) {
    SCOPED_TRACE(s);
    const GdiRect r{0, 0, 240 * s, 240 * s};
    EXPECT_EQ(ListHeaderTop(r), -2);
    EXPECT_EQ(ListHeaderRules(r, s)[0], 13 * s - 1);
    EXPECT_EQ(ListHeaderRules(r, s)[1], 13 * s);
    const ListRowPlace row0 = ListRowPlacement(r, s, 0);
    EXPECT_EQ(row0.labelX, 90 * s);
    EXPECT_EQ(row0.valueX, 190 * s);
    EXPECT_EQ(row0.textTop, 13 * s + 2);
    EXPECT_EQ(row0.ruleY, 26 * s + 3);
    const ListRowPlace row5 = ListRowPlacement(r, s, 5);
    EXPECT_EQ(row5.textTop, 13 * s * 6 + 2);
    EXPECT_EQ(row5.ruleY, 13 * s * 7 + 3);
  }
  // A display area away from the corner moves everything with it.
  const ListRowPlace moved = ListRowPlacement(GdiRect{10, 20, 250, 260}, 1, 1);
  EXPECT_EQ(moved.labelX, 100);
  EXPECT_EQ(moved.textTop, 20 + 26 + 2);
}

TEST(ListLayout, HitTestAnswersTheRowUnderTheTap) {
  struct Case {
    int s, count, y, row;
  } cases[] = {
      {1, 5, 0, -1},  {1, 5, 12, -1},  {1, 5, 13, 0},  {1, 5, 25, 0},  {1, 5, 26, 1},   {1, 5, 77, 4},
      {1, 5, 78, -1},  // just below the last row
      {1, 0, 13, -1},  {2, 5, 25, -1}, {2, 5, 26, 0},  {2, 5, 51, 0},  {2, 5, 52, 1},   {2, 5, 155, 4},
      {2, 5, 156, -1}, {1, 30, 200, 14}, {1, 30, 402, 29}, {1, 30, 403, -1}, {1, 5, -50, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " count " << c.count << " y " << c.y);
    EXPECT_EQ(ListHitTest(GdiRect{0, 0, 240 * c.s, 240 * c.s}, c.s, c.count, c.y), c.row);
  }
}

TEST(StatsLayout, NineRowsWithLabelsValuesAndTheWindow) {
  EnsureQtApp();
  const std::vector<std::u16string> labels = {u"A1", u"B2", u"C3"};
  CStatsSnapshot snap;
  snap.mean = 25.04f;
  snap.max = 26.5f;
  snap.min = 23.25f;
  snap.range = 3.25f;
  snap.meanOfMeans = 25.0f;
  snap.meanOfRanges = 3.0f;
  snap.windowSeconds = 120.0f;
  snap.maxIndex = 2;
  snap.minIndex = 0;
  const auto rows = StatsRows(snap, "%.1lf", &labels, 3);
  const uint32_t ids[] = {70, 72, 77, 71, 76, 73, 74, 75, 80};
  const char16_t* values[] = {u"25.0", u"26.5", u"C3", u"23.2", u"A1", u"3.2", u"25.0", u"3.0", u"0:02:00"};
  for (int k = 0; k < kStatsRowCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[size_t(k)].labelString, ids[k]);
    EXPECT_EQ(rows[size_t(k)].value, values[k]);
  }
  EXPECT_EQ(AppString(80), u"Window (hh:mm:ss):");
  for (int k = 0; k < kStatsRowCount; ++k) {
    const StatsRowPlace p = StatsRowPlacement(GdiRect{0, 0, 480, 480}, 2, k);
    EXPECT_EQ(p.labelX, 300);
    EXPECT_EQ(p.valueX, 440);
    EXPECT_EQ(p.textTop, 40 + 40 * k);
  }
}

TEST(StatsLayout, ValuesThatCannotBeShownAndSensorsThatDoNotExist) {
  EnsureQtApp();
  const std::vector<std::u16string> labels = {u"A1", u"B2"};
  CStatsSnapshot snap;
  snap.mean = 2e11f;
  snap.max = kNaN;
  snap.min = -2e11f;
  snap.range = std::numeric_limits<float>::infinity();
  snap.windowSeconds = 10.0f;
  snap.maxIndex = CStatsSnapshot::kNoChannel;
  snap.minIndex = -1;
  auto rows = StatsRows(snap, "%.1lf", &labels, 2);
  for (int k : {0, 1, 3, 5}) EXPECT_EQ(rows[size_t(k)].value, u"Unable to calculate value") << k;
  EXPECT_EQ(rows[2].value, u"None");
  EXPECT_EQ(rows[4].value, u"None");
  EXPECT_EQ(rows[8].value, u"0:00:10");
  // An index past the labels, even below the channel count, names no sensor.
  snap.maxIndex = 2;
  snap.minIndex = 1;
  rows = StatsRows(snap, "%.1lf", &labels, 5);
  EXPECT_EQ(rows[2].value, u"None");
  EXPECT_EQ(rows[4].value, u"B2");
  // And one past the channel count though a label exists.
  rows = StatsRows(snap, "%.1lf", &labels, 1);
  EXPECT_EQ(rows[4].value, u"None");
}

TEST(StatusLayout, SixRowsAndTheirFormats) {
  MemoryFigures m;
  m.loadPercent = 37;
  m.totalBytes = 8ull * 1024 * 1024 * 1024;
  m.availableBytes = 3ull * 1024 * 1024 * 1024;
  const auto rows = StatusRows(0, 1, m);
  const char16_t* labels[] = {u"Battery:", u"Line Power:", u"Memory Load:", u"total Memory:", u"avail Memory:", u"% avail Memory:"};
  const char16_t* values[] = {u"0", u"1", u"37", u"8589934592", u"3221225472", u"37.5"};
  for (int k = 0; k < kStatusRowCount; ++k) {
    EXPECT_EQ(rows[size_t(k)].label, labels[k]);
    EXPECT_EQ(rows[size_t(k)].value, values[k]);
  }
  // No figures at all: no division by zero.
  EXPECT_EQ(StatusRows(0, 0, MemoryFigures{})[5].value, u"0.0");
  for (int k = 0; k < kStatusRowCount; ++k) {
    const StatusRowPlace p = StatusRowPlacement(GdiRect{0, 0, 240, 240}, 1, k);
    EXPECT_EQ(p.labelX, 100);
    EXPECT_EQ(p.valueX, 110);
    EXPECT_EQ(p.textTop, 10 + 18 * k);
  }
}

TEST(StatusLayout, MemoryFiguresFromMeminfo) {
  const MemoryFigures m = ParseMemInfo("MemTotal:        1000 kB\nMemFree:          100 kB\nMemAvailable:     250 kB\n");
  EXPECT_EQ(m.totalBytes, 1024000u);
  EXPECT_EQ(m.availableBytes, 256000u);
  EXPECT_EQ(m.loadPercent, 75u);
  EXPECT_EQ(ParseMemInfo("").totalBytes, 0u);
  // An available figure above the total is taken as the total.
  EXPECT_EQ(ParseMemInfo("MemTotal: 10 kB\nMemAvailable: 20 kB\n").loadPercent, 0u);
  const MemoryFigures here = ReadMemoryFigures();
  EXPECT_GT(here.totalBytes, 0u);
  EXPECT_LE(here.availableBytes, here.totalBytes);
}

TEST(StatusPanel, TextsAreCutTo20Characters) {
  CDeviceStatusPanel panel;
  panel.SetStatusInfo(3, 4, u"123456789012345678901234", nullptr, u"fw", u"KM-0434-001");
  EXPECT_EQ(panel.battery(), 3);
  EXPECT_EQ(panel.linePower(), 4);
  EXPECT_EQ(panel.text(0), u"12345678901234567890");
  EXPECT_EQ(panel.text(1), u"");
  EXPECT_EQ(panel.text(2), u"fw");
  EXPECT_EQ(panel.text(3), u"KM-0434-001");
}

// ---- The display in the main window ------------------------------------------------------------------

TEST_F(DisplayTest, MissingRegistryValuesAreCreatedWithTheirDefaults) {
  EnsureQtApp();
  for (const char16_t* name : {u"ViewMode", u"MapMode", u"StripMode", u"DataBackground", u"DisplayPrecision"})
    platform::Registry::Device().DeleteValue(Settings(), name);
  Start(1);
  EXPECT_EQ(StoredDword(u"ViewMode"), 0u);
  EXPECT_EQ(StoredDword(u"MapMode"), 0u);
  EXPECT_EQ(StoredDword(u"StripMode"), 1u);
  EXPECT_EQ(StoredDword(u"DataBackground"), 1u);
  EXPECT_EQ(StoredDword(u"DisplayPrecision"), 1u);
  EXPECT_EQ(display->GetViewMode(), 0u);
  EXPECT_EQ(display->GetStripMode(), 1u);
  EXPECT_EQ(display->GetBlackBackground(), 1u);
  EXPECT_STREQ(display->valueFormat(), "%.1lf");
}

TEST_F(DisplayTest, EachSetterWritesItsValue) {
  Start(1);
  display->SetViewMode(kViewStatistics);
  EXPECT_EQ(StoredDword(u"ViewMode"), 3u);
  display->SetMapMode(1);
  EXPECT_EQ(StoredDword(u"MapMode"), 1u);
  display->SetMapMode(7);  // not a map mode: ignored
  EXPECT_EQ(display->GetMapMode(), 1u);
  EXPECT_EQ(StoredDword(u"MapMode"), 1u);
  display->SetStripMode(0);
  EXPECT_EQ(StoredDword(u"StripMode"), 0u);
  display->SetBlackBackground(0);
  EXPECT_EQ(StoredDword(u"DataBackground"), 0u);
  display->SetPrecision(2);
  EXPECT_EQ(StoredDword(u"DisplayPrecision"), 2u);
  EXPECT_STREQ(display->valueFormat(), "%.2lf");
  // The next start finds them all.
  app.reset();
  Start(1);
  EXPECT_EQ(display->GetViewMode(), 3u);
  EXPECT_EQ(display->GetMapMode(), 1u);
  EXPECT_EQ(display->GetStripMode(), 0u);
  EXPECT_EQ(display->GetBlackBackground(), 0u);
  EXPECT_EQ(display->GetPrecision(), 2);
}

TEST_F(DisplayTest, AStoredPrecisionOfNineIsBounded) {
  EnsureQtApp();
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"DisplayPrecision", 9);
  Start(1);
  EXPECT_EQ(display->GetPrecision(), 3);
  EXPECT_STREQ(display->valueFormat(), "%.3lf");
  display->SetPrecision(9);
  EXPECT_EQ(display->GetPrecision(), 3);
  EXPECT_EQ(StoredDword(u"DisplayPrecision"), 3u);
}

TEST_F(DisplayTest, WithoutAMeasurementPaintLeavesTheAreaAloneInEveryView) {
  Start(1);
  const QImage before = Area();
  for (uint32_t view = 0; view <= 5; ++view) {
    display->SetViewMode(view);
    QImage target(240, 320, QImage::Format_RGB32);
    target.fill(Qt::green);
    {
      QPainter dc(&target);
      display->Paint(&dc);
    }
    display->Paint(nullptr);
    EXPECT_EQ(Area(), before) << view;
    EXPECT_EQ(target.pixel(5, 5), qRgb(0, 255, 0)) << view;
  }
  // The window's own painting shows through: the area is the window's blue.
  EXPECT_EQ(Screen().pixel(2, 20), kFrame);
}

TEST_F(DisplayTest, AScanOfMoreThan80ChannelsKeepsTheFirst80) {
  Start(1);
  const std::vector<float> values = Ramp(81, 1.0f, 1.0f);
  display->SetScanData(81, values.data(), CStatsSnapshot{}, 250);
  EXPECT_EQ(display->channelCount(), 80);
  EXPECT_EQ(display->values()[79], 80.0f);
  display->SetScanData(-3, values.data(), CStatsSnapshot{}, 250);
  EXPECT_EQ(display->channelCount(), 0);
}

TEST_F(DisplayTest, At125MsOnlyScansAtMultiplesOf50MsAreDrawn) {
  Start(1);
  display->SetViewMode(kViewList);
  FirstScan(4, Ramp(4, 20.0f, 1.0f));
  float next = 30.0f;
  for (uint32_t ms : {125u, 250u, 375u, 500u, 625u}) {
    SCOPED_TRACE(ms);
    const QImage before = Area();
    const std::vector<float> values = Ramp(4, next, 1.0f);
    next += 10.0f;
    display->SetScanData(4, values.data(), CStatsSnapshot{}, ms);
    EXPECT_EQ(display->values()[0], values[0]);
    EXPECT_EQ(display->elapsedMs(), ms);
    EXPECT_EQ(Area() != before, ScanIsDrawn(ms));
  }
}

TEST_F(DisplayTest, TheChartChosenWhileIdleShowsClearAndTheReadoutBarWithTheFirstScan) {
  Start(1);
  app->OnViewTabSelected(kViewChart);
  EXPECT_EQ(display->GetViewMode(), 2u);
  EXPECT_FALSE(app->clearButton->isVisibleTo(window));
  EXPECT_FALSE(app->displayStatusBar->isVisibleTo(window));
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  EXPECT_TRUE(app->clearButton->isVisibleTo(window));
  EXPECT_TRUE(app->displayStatusBar->isVisibleTo(window));
  // Another view hides them, the chart shows them again, the measurement's end hides them.
  app->OnViewTabSelected(kViewList);
  EXPECT_FALSE(app->clearButton->isVisibleTo(window));
  app->OnViewTabSelected(kViewChart);
  EXPECT_TRUE(app->clearButton->isVisibleTo(window));
  app->DisplaySetMeasuring(0);
  EXPECT_FALSE(app->clearButton->isVisibleTo(window));
  EXPECT_FALSE(app->displayStatusBar->isVisibleTo(window));
  EXPECT_EQ(app->displayStatusBar->text(), QString());
}

TEST_F(DisplayTest, TheClearButtonEmptiesTheScanHistory) {
  Start(1);
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  const std::vector<float> v = Ramp(3, 1.0f, 1.0f);
  for (int i = 0; i < 5; ++i) app->scanHistory->Push(3, v.data(), nullptr);
  app->scanHistory->Lock();
  EXPECT_EQ(app->scanHistory->GetFilledCount(), 6);
  app->scanHistory->Unlock();
  app->clearButton->click();
  app->scanHistory->Lock();
  EXPECT_EQ(app->scanHistory->GetFilledCount(), 1);
  EXPECT_EQ(app->scanHistory->GetWriteIndex(), 0);
  app->scanHistory->Unlock();
}

TEST_F(DisplayTest, ViewMode4ShowsTheInfoViewAtStartAndNoTabBringsItBack) {
  EnsureQtApp();
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewMode", 4);
  Start(1);
  EXPECT_EQ(display->GetViewMode(), 4u);
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  // The info view is drawn: the panel's first label in white on black.
  const QImage area = Area();
  EXPECT_GT(CountColour(area, QRect(0, 10, 100, 18), qRgb(255, 255, 255), 0), 10);
  for (const ViewTabSet& set : kViewTabSets)
    for (int t = 0; t < set.count; ++t) EXPECT_NE(set.tabs[t].view, 4);
  // Rebuilding the tabs is no pick: the info view stays. Each tab picked (last first, so that every
  // pick moves the current tab) shows its own view, never the info view.
  app->BuildViewTabs(0);
  EXPECT_EQ(display->GetViewMode(), 4u);
  for (int i = app->viewTabs->count() - 1; i >= 0; --i) {
    app->viewTabs->setCurrentIndex(i);
    EXPECT_EQ(display->GetViewMode(), uint32_t(app->viewTabs->tabData(i).toInt()));
  }
  EXPECT_EQ(app->viewTabIndex[4], -1);
}

TEST_F(DisplayTest, MoreChannelsThanLabelsNeverReadPastTheLabels) {
  Start(1);
  display->SetViewMode(kViewList);
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  EXPECT_EQ(display->labels().size(), 3u);
  const std::vector<float> values = Ramp(40, 20.0f, 1.0f);
  display->SetScanData(40, values.data(), CStatsSnapshot{}, 2000);
  EXPECT_EQ(display->channelCount(), 40);
  // Three rows drawn: nothing in the colour of channel 3 (yellow on black) below them.
  const QImage area = Area();
  EXPECT_FALSE(HasColour(area, QRect(0, ListRowPlacement(display->rect(), 1, 3).textTop, 240, 13),
                         RgbFromColorRef(ChannelColorRef(3, true)), 0));
  EXPECT_TRUE(HasColour(area, QRect(0, ListRowPlacement(display->rect(), 1, 2).textTop, 90, 13),
                        RgbFromColorRef(ChannelColorRef(2, true)), 0));
  display->SetWaferConfig(nullptr);
  EXPECT_TRUE(display->labels().empty());
  display->SetScanData(40, values.data(), CStatsSnapshot{}, 2500);
}

TEST_F(DisplayTest, ListHitTestThroughTheDisplay) {
  Start(1);
  display->SetViewMode(kViewList);
  FirstScan(30, Ramp(30, 20.0f, 0.5f));
  struct Case {
    int x, y, channel;
  } cases[] = {
      {50, 5, -1},                        // header
      {50, 13, 0},   {230, 25, 0},        // row 0, across the width
      {50, 26, 1},   {50, 230, 16},       // the last whole row
      {50, 234, -1}, {50, 239, -1},       // the next would be cut: it is not drawn, the list scrolls to it
      {50, 240, -1}, {50, 300, -1},       // below the area
      {240, 30, -1}, {-1, 30, -1},        // beside the area
  };
  for (const Case& c : cases) EXPECT_EQ(display->HitTestChannel(c.x, c.y), c.channel) << c.x << "," << c.y;
  // Below the last row of a short list.
  FirstScan(5, Ramp(5, 20.0f, 0.5f));
  EXPECT_EQ(display->HitTestChannel(50, 13 * 6 - 1), 4);
  EXPECT_EQ(display->HitTestChannel(50, 13 * 6), -1);
  // Taps switched off, and views without channel rows.
  display->SetTapEnabled(0);
  EXPECT_EQ(display->HitTestChannel(50, 20), -1);
  display->SetTapEnabled(1);
  display->SetViewMode(kViewStatistics);
  EXPECT_EQ(display->HitTestChannel(50, 20), -1);
  EXPECT_EQ(display->HitTestChart(50, 20), -1);
}

// The list at both scales on both backgrounds: header, rules, one row per channel in its colour,
// "OFF" for NaN and 2e11.
class DisplayScaleTest : public DisplayTest, public ::testing::WithParamInterface<int> {};

TEST_P(DisplayScaleTest, ListViewRowsColoursAndRules) {
  const int s = GetParam();
  Start(s);
  display->SetViewMode(kViewList);
  std::vector<float> values = Ramp(26, 20.0f, 0.25f);
  values[1] = kNaN;
  values[2] = 2e11f;
  values[3] = 2e11f;
  values[4] = -3.0f;
  FirstScan(26, values);
  const int visible = (240 * s - (13 * s + 2)) / (13 * s);  // rows whose top lies in the area
  for (bool black : {true, false}) {
    SCOPED_TRACE(black ? "black" : "white");
    display->SetBlackBackground(black ? 1 : 0);
    display->Paint(nullptr);
    const QImage area = Area();
    const QRgb background = black ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
    const QRgb text = black ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    EXPECT_EQ(area.pixel(239 * s, 5 * s), background);
    // Headers in the text colour, left of their right edges.
    EXPECT_TRUE(HasColour(area, QRect(30 * s, 0, 60 * s, 13 * s - 1), text, 0));
    EXPECT_TRUE(HasColour(area, QRect(150 * s, 0, 40 * s, 13 * s - 1), text, 0));
    // The double rule and the row rules: dashed light grey across the width.
    for (int y : {13 * s - 1, 13 * s, ListRowPlacement(display->rect(), s, 0).ruleY})
      EXPECT_GT(CountColour(area, QRect(0, y, 240 * s, 1), kRuleGrey, 0), 60 * s) << y;
    EXPECT_EQ(CountColour(area, QRect(0, 13 * s + 3, 240 * s, 1), kRuleGrey, 0), 0);
    // Each visible row: label and value in the channel's colour, and nothing right of the value.
    for (int i = 0; i < visible; ++i) {
      SCOPED_TRACE(i);
      const ListRowPlace p = ListRowPlacement(display->rect(), s, i);
      const QRgb colour = RgbFromColorRef(ChannelColorRef(i, black));
      const int h = std::min(11 * s, 240 * s - p.textTop);
      EXPECT_TRUE(HasColour(area, QRect(p.labelX - 30 * s, p.textTop, 30 * s, h), colour, 0));
      EXPECT_TRUE(HasColour(area, QRect(p.valueX - 40 * s, p.textTop, 40 * s, h), colour, 0));
      EXPECT_FALSE(HasColour(area, QRect(p.valueX + 1, p.textTop, 240 * s - p.valueX - 1, h), colour, 0));
    }
    // "OFF" for NaN and for 2e11: the two value cells look alike (the same text in the same colour
    // would; channels 2 and 3 differ in colour, so compare shapes).
    auto shape = [&](int row) {
      const ListRowPlace p = ListRowPlacement(display->rect(), s, row);
      QImage cell = area.copy(QRect(p.valueX - 60 * s, p.textTop, 60 * s, 12 * s));
      for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
          cell.setPixel(x, y, cell.pixel(x, y) == background ? background : text);
      return cell;
    };
    EXPECT_EQ(shape(2), shape(3));
    EXPECT_NE(shape(2), shape(4));
    EXPECT_NE(shape(2), shape(0));
  }
  EXPECT_EQ(NumberText(double(kNaN), u"OFF", "%.1lf"), u"OFF");
  EXPECT_EQ(NumberText(2e11, u"OFF", "%.1lf"), u"OFF");
}

TEST_P(DisplayScaleTest, ScreenshotsOfTheListAndStatisticsViewsDuringAMeasurement) {
  const int s = GetParam();
  Start(s);
  // Measuring: the users list of the log-on screen is gone.
  app->uiState = kUiMeasuring;
  app->usersCombo->hide();
  display->SetViewMode(kViewList);
  CStatsSnapshot stats;
  stats.mean = 24.6f;
  stats.max = 27.0f;
  stats.min = 22.5f;
  stats.range = 4.5f;
  stats.meanOfMeans = 24.5f;
  stats.meanOfRanges = 4.4f;
  stats.windowSeconds = 120.0f;
  stats.maxIndex = 5;
  stats.minIndex = 0;
  FirstScan(12, Ramp(12, 22.5f, 0.375f), stats);
  for (uint32_t view : {uint32_t(kViewList), uint32_t(kViewStatistics), uint32_t(kViewInfo)}) {
    SCOPED_TRACE(view);
    display->SetViewMode(view);
    window->Invalidate();
    const QImage shot = Screen();
    const char* name = view == kViewList ? "list" : view == kViewStatistics ? "stats" : "info";
    const QString file = QString::fromStdString(
        (ArtefactDir() / ("orvalisce_display_" + std::string(name) + "_s" + std::to_string(s) + ".png")).string());
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
    // The frame colour below the area, the black background inside it.
    EXPECT_EQ(shot.pixel(3, 240 * s + 1), kFrame);
    EXPECT_EQ(shot.pixel(238 * s, 238 * s), qRgb(0, 0, 0));
    if (view == kViewList) {
      // Channel 2's colour (blue) in its row.
      const ListRowPlace p = ListRowPlacement(display->rect(), s, 2);
      EXPECT_TRUE(HasColour(shot, QRect(0, p.textTop, 90 * s, 11 * s), qRgb(0, 0, 255), 0));
    } else {
      // White labels in the label column of the first row, a grey rule under it.
      const int top = view == kViewStatistics ? StatsRowPlacement(display->rect(), s, 0).textTop
                                              : StatusRowPlacement(display->rect(), s, 0).textTop;
      EXPECT_TRUE(HasColour(shot, QRect(0, top, 150 * s, 12 * s), qRgb(255, 255, 255), 0));
      EXPECT_GT(CountColour(shot, QRect(0, top, 240 * s, 20 * s), kRuleGrey, 0), 50 * s);
    }
  }
  // The statistics' numbers go right-aligned up to x = 220 s: white pixels left of it, none right.
  display->SetViewMode(kViewStatistics);
  const QImage area = Area();
  const StatsRowPlace p0 = StatsRowPlacement(display->rect(), s, 0);
  EXPECT_TRUE(HasColour(area, QRect(p0.valueX - 20 * s, p0.textTop, 20 * s, 11 * s), qRgb(255, 255, 255), 0));
  EXPECT_FALSE(HasColour(area, QRect(p0.valueX + 1, p0.textTop, 240 * s - p0.valueX - 1, 11 * s), qRgb(255, 255, 255), 0));
}

INSTANTIATE_TEST_SUITE_P(Scales, DisplayScaleTest, ::testing::Values(1, 2));

TEST_F(DisplayTest, TheWindowsPaintingDrawsTheDisplayOverIt) {
  Start(1);
  app->uiState = kUiMeasuring;
  display->SetViewMode(kViewStatistics);
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  window->Invalidate();
  window->PaintNow();
  const QImage shot = window->surface().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shot.pixel(230, 230), qRgb(0, 0, 0));
  const QImage area = Area();
  int differing = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 240; ++x) differing += shot.pixel(x, y) != area.pixel(x, y) ? 1 : 0;
  EXPECT_EQ(differing, 0);
  // The measurement's end: the window paints its own screen again.
  app->DisplaySetMeasuring(0);
  window->Invalidate();
  EXPECT_EQ(Screen().pixel(230, 230), kFrame);
}

TEST_F(DisplayTest, StoppingTheMeasurementEndsTheDisplaysData) {
  Start(1);
  app->uiState = kUiMeasuring;
  display->SetViewMode(kViewChart);
  FirstScan(3, Ramp(3, 20.0f, 1.0f));
  EXPECT_EQ(display->IsMeasuring(), 1u);
  app->StopMeasurement();
  EXPECT_EQ(display->IsMeasuring(), 0u);
  EXPECT_FALSE(app->clearButton->isVisibleTo(window));
  // The next painting is the window's own.
  window->Invalidate();
  EXPECT_EQ(Screen().pixel(230, 230), kFrame);
}

}  // namespace display_test
