// Values and names the screens and the files must bear: infinite readings in a datalog
// the viewer charts (a gap in the trace, no place on the scale), the viewer's smallest zoom (more
// rows per plot than any int holds), and a control character in a system or module name, which
// becomes a dot in the datalog's file name like the other characters no file name may hold.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <cmath>
#include <limits>

#include "app/datalog_viewer.h"
#include "app/main_window.h"
#include "app/measurement.h"
#include "datalogs_fixture.h"
#include "engine/helpers.h"
#include "dialogs_fixture.h"
#include "measure_support.h"
#include "platform/device_root.h"

namespace bad_values_test {

namespace {

namespace fs = std::filesystem;
using namespace viewer;

constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(BadValues, InfiniteReadingsAreGapsWithNoPlaceOnTheChartsScale) {
  AppWithCard env;
  TestLog log;
  log.rows = 40;
  // Sensor 1 reads +inf and -inf in turns in rows 10 to 19; the others stay between 20 and 60.
  log.value = [](uint32_t row, uint32_t sensor) {
    if (sensor == 1 && row >= 10 && row < 20) return row % 2 ? kInf : -kInf;
    return 20.0f + float(row) + 0.5f * float(sensor);
  };
  WriteTestLog(env.card() / "Orvalis" / "Logs" / "run.log", log);
  CDatalogViewer v(env.app->mainWindow(), 240, 320, env.app->storageCard);
  v.show();
  ASSERT_TRUE(v.OpenPath(u"\\Storage Card\\Orvalis\\Logs\\run.log"));
  v.SelectPage(kChartPage);
  const QImage chart = v.Snapshot();
  EXPECT_FALSE(chart.isNull());
  // The scale is that of the finite readings: row 0 of sensor 0 to row 39 of sensor 2.
  EXPECT_DOUBLE_EQ(v.yMaximum(), 20.0 + 39.0 + 1.0);
  EXPECT_DOUBLE_EQ(v.yMinimum(), 20.0);
}

TEST(BadValues, TheSmallestZoomShowsTheWholeLogOnOnePage) {
  AppWithCard env;
  TestLog log;
  log.rows = 1000;
  WriteTestLog(env.card() / "Orvalis" / "Logs" / "run.log", log);
  for (int width : {240, 480}) {
    SCOPED_TRACE(width);
    CDatalogViewer v(env.app->mainWindow(), width, width * 4 / 3, env.app->storageCard);
    v.show();
    ASSERT_TRUE(v.OpenPath(u"\\Storage Card\\Orvalis\\Logs\\run.log"));
    v.SelectPage(kChartPage);
    // A custom zoom of 0 is stored as the smallest factor there is.
    v.limitPopup = [](CDatalogViewer::LimitRequest& r) {
      r.value = 0.0;
      return true;
    };
    v.OnCommand(kCmdCustomZoom);
    ASSERT_DOUBLE_EQ(v.rowsPerPixel(), 1e7);
    v.Snapshot();
    EXPECT_EQ(v.chartRowsRead(), 1u);
    QScrollBar* bar = v.scrollBar(1068);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->pageStep(), 1000);
    EXPECT_EQ(bar->maximum(), 0);
    // A tap on the plot's right half names a row of the log, the last one.
    const QRect plot = v.chartPlotRect();
    v.TapPage(plot.center().x(), plot.center().y());
    const QString expected = QStringLiteral("time: ") + QString::fromUtf16(FormatElapsedTime(999 * 500, true));
    EXPECT_TRUE(v.statusBar()->text().startsWith(expected)) << v.statusBar()->text().toStdString();
  }
}

TEST(BadValues, AControlCharacterInANameBecomesADotInTheFilePrefix) {
  struct Case {
    const char16_t* track;
    const char16_t* module;
    const char16_t* prefix;
  };
  const Case cases[] = {
      {u"Line\t1", u"Chuck\n2", u"Line.1_Chuck.2_"},
      {u"A\x01" u"B", u"C\x1f" u"D", u"A.B_C.D_"},
      {u"T", u"x\r", u"T_x._"},
      {u"Etch..2", u"M", u"Etch..2_M_"},  // dots are ordinary characters
      {u"T", u"caf\u00e9 \u00b0C", u"T_caf\u00e9 \u00b0C_"},
  };
  for (const Case& c : cases) {
    const std::u16string prefix = FilePrefixFor(2, c.track, c.module);
    EXPECT_EQ(QString::fromStdU16String(prefix), QString::fromUtf16(c.prefix));
  }
  // Every control character, alone in a module's name.
  for (char16_t ch = 1; ch < 0x20; ++ch)
    EXPECT_EQ(FilePrefixFor(1, nullptr, std::u16string{u'a', ch, u'b'}.c_str()), u"a.b_") << int(ch);
}

TEST(BadValues, AModuleNameWithATabStillGetsItsDatalogs) {
  using namespace measuretest;
  EnsureQtApp();
  SilentHost silent;
  TestDevice device;
  fs::create_directories(device.root() / "Storage Card");
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  RecordingApp app;
  ASSERT_TRUE(OpenRecordingApp(app, instance));
  ASSERT_EQ(DetectStorageCard(app), 1);
  app.makeExecutive = [&](const COrvalisCeApp::ExecStart& s) {
    auto e = std::make_unique<StagedExec>(s, &silent);
    e->SetIdentity(u"KS000001", u"KM-0434-301", u"C", u"Firmware 5.12");
    e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
    return e;
  };
  app.trackCount = 2;
  app.trackName = u"Line 1";
  app.moduleName = u"Chuck\t2";
  app.commentRecordMethod = 1;
  app.loggedOn = 1;
  app.StartMeasurement(0);
  app.uiState = kUiMeasuring;
  app.MainWindowProc(WM_KORA_START_LOGGING, 0, 0);
  EXPECT_TRUE(answers.boxes.empty()) << answers.boxes[0].text.toStdString();
  ASSERT_TRUE(app.HasOpenDatalog());
  const std::u16string path = app.Executive()->GetDatalogPath();
  EXPECT_NE(path.find(u"\\Line 1_Chuck.2_"), std::u16string::npos);
  const auto file = platform::MapDevicePath(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(fs::exists(*file));
  app.StopMeasurement();
}

}  // namespace

}  // namespace bad_values_test
