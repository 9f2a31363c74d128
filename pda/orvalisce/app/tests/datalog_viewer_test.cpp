// The datalog viewer on logs built from the layout: the chooser at the start, precision, zoom and
// the chart's limits, rename and comment on the open file, the background handed back to the
// display, refused headers, empty logs, the table's current row, the info page, screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <cmath>

#include "app/comment_dialogs.h"
#include "app/data_display.h"
#include "app/datalog_viewer.h"
#include "app/file_lists.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/ui_helpers.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/datalog_reader.h"
#include "engine/helpers.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace datalog_viewer_test {

namespace {

namespace fs = std::filesystem;
using namespace viewer;

// The device's spelling of the file that ViewerEnv::log() gives for the host. Tests write through
// one and open through the other, so they must agree.
const char16_t kLogPath[] = u"\\Storage Card\\Orvalis\\Logs\\run.log";

// The first sensors' colours as the handheld draws them, on the white background and on the black
// one: red, green, blue, then a yellow that is brighter on black.
const QRgb kSensorColours[2][4] = {
    {qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0x00, 0x00, 0xFF), qRgb(0xDF, 0xDF, 0x00)},
    {qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0x00, 0x00, 0xFF), qRgb(0xFF, 0xFF, 0x00)}};
// The table holds four sensors, so the index must stay within 0 to 3.
QRgb SensorColour(int sensor, bool black) { return kSensorColours[black ? 1 : 0][sensor]; }

// Empty when the value was never stored. Where a test dereferences it without checking, the value
// must have been written just before.
std::optional<platform::RegValue> Setting(const char16_t* name) {
  return platform::Registry::Device().Query(std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey, name);
}

struct ViewerEnv : AppWithCard {
  explicit ViewerEnv(const char* screen = nullptr) : AppWithCard(screen) {}
  fs::path logs() const { return card() / "Orvalis" / "Logs"; }
  fs::path log() const { return logs() / "run.log"; }
  // A viewer of the given size on the card's root.
  std::unique_ptr<CDatalogViewer> Viewer(int width = 240, int height = 320) {
    // The viewer is shown without a modal loop, so tests can drive it call by call. The caller
    // owns it and, by declaring it after the environment, has it destroyed before the app whose
    // main window is its parent.
    auto v = std::make_unique<CDatalogViewer>(app->mainWindow(), width, height, app->storageCard);
    v->show();
    return v;
  }
};

// Returns every ticked text, so comparing with a one-item list proves both that the right item is
// ticked and that no other is.
QStringList Checked(QMenu* menu) {
  QStringList texts;
  for (QAction* a : menu->actions())
    if (a->isChecked()) texts << a->text();
  return texts;
}

// Gives the first match, or null when the menu lacks the command, which some tests rely on. An
// action without data counts as 0, so 0 is no use as a command to look for.
QAction* Item(QMenu* menu, int command) {
  for (QAction* a : menu->actions())
    if (a->data().toInt() == command) return a;
  return nullptr;
}

// Whether every pixel of an area is one colour.
bool Plain(const QImage& image, const QRect& area, QRgb colour) {
  return CountColour(image, area, colour, 0) == area.width() * area.height();
}

QImage PageImage(CDatalogViewer& v) {
  // Snapshot comes first so that header texts, scroll bars and row counts are up to date. The
  // picture returned is of the page widget alone, so its coordinates start at the page's corner,
  // not the viewer's.
  v.Snapshot();
  return Grab(*v.pageWidget());
}

TEST(ViewerRules, ZoomTextsFactorsAndFormats) {
  // A factor is pixels per row: at 10 X each row takes ten pixels, which the chart keeps as its
  // inverse, 0.1 rows per pixel.
  EXPECT_EQ(PresetZoomFactor(kCmdZoomFirst), 10.0);
  EXPECT_EQ(PresetZoomFactor(kCmdZoomLast), 0.01);
  // Best fit has no factor of its own, so 0 stands for "work it out from the log".
  EXPECT_EQ(PresetZoomFactor(kCmdBestFit), 0.0);
  EXPECT_DOUBLE_EQ(BestFitFactor(200, 1000), 0.2);
  // A log without rows gives 0 instead of a division by zero.
  EXPECT_EQ(BestFitFactor(200, 0), 0.0);
  EXPECT_EQ(BestFitItemText(0.2), "Best Fit - 0.20 X");
  // The menu text never goes below 0.01, though the factor itself is left as it is.
  EXPECT_EQ(BestFitItemText(0.0001), "Best Fit - 0.01 X");
  EXPECT_EQ(CustomItemText(0.005), "Custom - 0.01 X ...");
  EXPECT_EQ(CustomItemText(2.5), "Custom - 2.50 X ...");
  // Zero and negative factors become a tiny positive one, so the rows per pixel derived by
  // inversion stay finite and positive. A small but valid 0.005 passes unchanged.
  EXPECT_EQ(StoredCustomFactor(0.0), 1e-7);
  EXPECT_EQ(StoredCustomFactor(-3.0), 1e-7);
  EXPECT_EQ(StoredCustomFactor(0.005), 0.005);
  EXPECT_EQ(ValueFormat(2), "%.2f");
  // Digits are capped at six, whatever number is asked for.
  EXPECT_EQ(ValueFormat(9), "%.6f");
  // The first argument is the last row's index, not the count: 999 - 40 + 1 = 960, so the furthest
  // page shows rows 960 to 999. When everything fits, the maximum is 0 and never negative.
  EXPECT_EQ(ScrollMaximum(999, 40), 960);
  EXPECT_EQ(ScrollMaximum(5, 40), 0);
}

TEST(ViewerRules, ChartRowsPerPixel) {
  // Fewer than one row per pixel: every row, x advancing 1 / r.
  auto samples = ChartSamples(0, 200, 0.1, 1000);
  ASSERT_EQ(samples.size(), 20u);
  EXPECT_EQ(samples[1].x, 10);
  EXPECT_EQ(samples[19].row, 19u);
  // One row per pixel column and more: the whole part of the position.
  samples = ChartSamples(10, 200, 5.0, 1000);
  // From row 10 in steps of 5 there are (995 - 10) / 5 + 1 = 198 samples. Pixel 198 would need row
  // 1000, one past the end, so sampling stops before the plot is full.
  ASSERT_EQ(samples.size(), 198u);  // rows 10 .. 995
  EXPECT_EQ(samples[1].row, 15u);
  EXPECT_EQ(samples.back().x, 197);
  // The position is kept as a fraction and cut down for each pixel: 2.5 gives row 2 and 5.0 gives
  // row 5. Adding a truncated step would drift to row 4 instead.
  samples = ChartSamples(0, 200, 2.5, 1000);
  EXPECT_EQ(samples[1].row, 2u);
  EXPECT_EQ(samples[2].row, 5u);
  EXPECT_TRUE(ChartSamples(0, 200, 5.0, 0).empty());
  // A negative number of rows per pixel is the viewer's mark for "no scale", so nothing is
  // sampled.
  EXPECT_TRUE(ChartSamples(0, 200, -1.0, 100).empty());
}

TEST(ViewerRules, YScaleAndLimits) {
  // The range 30 - 10 = 20 gets a tenth of itself as margin at either end: the offset is 10 - 2 =
  // 8 and the height is spread over 24 units.
  YScale y = ComputeYScale(30.0, 10.0, 100);  // margin 2
  EXPECT_DOUBLE_EQ(y.offset, 8.0);
  EXPECT_DOUBLE_EQ(y.scale, 100.0 / 24.0);
  // Equal limits leave no range to take a tenth of, so half the value's size is used: 20 - 10 =
  // 10.
  y = ComputeYScale(20.0, 20.0, 100);  // margin |20 x 0.5|
  EXPECT_DOUBLE_EQ(y.offset, 10.0);
  // At zero even half the value is nothing, so this case needs its own way out; dividing by the
  // empty range would give infinity.
  y = ComputeYScale(0.0, 0.0, 100);
  EXPECT_TRUE(std::isfinite(y.scale));
  double hi = 20.0, lo = 30.0;
  // The flag picks the limit that gives way: true moves the maximum to 0.05 above the minimum,
  // false moves the minimum to 0.05 below the maximum. The other limit keeps its value.
  KeepLimitsApart(true, hi, lo);
  EXPECT_DOUBLE_EQ(hi, 30.05);
  hi = 10.0, lo = 30.0;
  KeepLimitsApart(false, hi, lo);
  EXPECT_DOUBLE_EQ(lo, 9.95);
}

TEST(ViewerRules, InfoTexts) {
  struct Case {
    int hour;
    const char* time;
  } cases[] = {{0, "12:05:09 AM"}, {11, "11:05:09 AM"}, {12, "12:05:09 PM"}, {13, "1:05:09 PM"}, {23, "11:05:09 PM"}};
  for (const Case& c : cases) {
    platform::FileTime ft;
    const uint64_t v = LocalFileTime(2026, 3, 7, c.hour, 5, 9);
    // A file time is one 64-bit count held as two 32-bit halves, so it is split by truncation and
    // by a shift of 32.
    ft.dwLowDateTime = uint32_t(v);
    ft.dwHighDateTime = uint32_t(v >> 32);
    EXPECT_EQ(InfoDate(ft), "2026/03/07");
    EXPECT_EQ(InfoTime(ft), c.time);
  }
  // 1536 / 1024 = 1.5.
  EXPECT_EQ(InfoFileSize(1536), "1.5");
}

TEST(ViewerRules, AColumnTakesItsSensorsColourAndTheOthersThePlainOne) {
  // Four sensors behind a reference column, and the same without it; then the statistics.
  for (const bool reference : {true, false}) {
    SCOPED_TRACE(reference ? "with a reference column" : "without");
    COV3DataLogHeader h;
    h.referenceColumn = reference ? 1 : 0;
    h.nSensors = 4;
    // The columns run in a fixed order: the optional reference, the sensors, then seven
    // statistics. That makes 12 columns with the reference and 11 without it.
    h.columnCount = h.nSensors + (reference ? 1 : 0) + 7;
    // Without a reference column each sensor moves one column to the left, and its colour has to
    // move with it.
    const uint32_t first = reference ? 1 : 0;
    if (reference) {
      EXPECT_EQ(ColumnSensor(h, 0), -1);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(ColumnSensor(h, first + i), int(i));
      EXPECT_EQ(SensorColumn(h, i), first + i);
      // Both backgrounds are checked because the fourth sensor's yellow differs between them.
      for (const bool black : {true, false})
        EXPECT_EQ(ColumnColour(h, first + i, black).rgb(), SensorColour(int(i), black))
            << i << (black ? " on black" : " on white");
    }
    // What is left are the statistics, columns 5 to 11 with a reference. They belong to no sensor,
    // and their plain colour is whichever contrasts with the background.
    for (uint32_t k = first + 4; k < h.columnCount; ++k) {
      EXPECT_EQ(ColumnSensor(h, k), -1) << k;
      EXPECT_EQ(ColumnColour(h, k, true), QColor(Qt::white)) << k;
      EXPECT_EQ(ColumnColour(h, k, false), QColor(Qt::black)) << k;
    }
  }
}

TEST(DatalogViewer, ViewDataShowsTheChooserAtOnceAndCancelClosesTheViewer) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  ModalScript script;
  bool chooserFirst = false;
  // The same step is queued twice because both the viewer and its chooser may come up as dialogs.
  // It acts on the chooser alone and leaves the viewer to close by itself.
  auto step = [&](QDialog& d) {
    if (auto* chooser = dynamic_cast<CSelectFileDlg*>(&d)) {
      chooserFirst = script.opened == 1;
      EXPECT_EQ(chooser->list()->count(), 1);
      chooser->cancelButton()->click();
    }
  };
  script.steps.push_back(step);
  script.steps.push_back(step);
  // This returns only when the viewer's own modal loop has ended, so getting past it shows that
  // cancelling the chooser closed the viewer.
  env.app->OnMenuCommand(menucmd::kViewData);
  EXPECT_TRUE(chooserFirst);
  EXPECT_EQ(script.unexpected, 0);
}

TEST(DatalogViewer, AStoredPrecisionAboveSixShowsSixDigitsAndNoCheck) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  // Stored before the viewer is made, since the viewer takes its precision from the registry as it
  // starts.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerPrecision", 9);
  auto v = env.Viewer();
  EXPECT_EQ(v->precision(), 6u);
  EXPECT_EQ(v->valueFormat(), "%.6f");
  ASSERT_TRUE(v->OpenPath(kLogPath));
  // The digits are cut to six for display, but no menu item is ticked for an out-of-range setting
  // until the user picks one.
  EXPECT_TRUE(Checked(v->precisionMenu()).isEmpty());
  // Precision commands are numbered from the first by their digits, so first + 2 means two digits.
  v->OnCommand(kCmdPrecisionFirst + 2);
  EXPECT_EQ(v->valueFormat(), "%.2f");
  EXPECT_EQ(Checked(v->precisionMenu()), QStringList{"2 Digits"});
  EXPECT_EQ(Setting(u"ViewerPrecision")->dword, 2u);
}

TEST(DatalogViewer, BestFitZoomPresetsAndCustomZoomOnTheChart) {
  ViewerEnv env;
  TestLog log;
  log.rows = 1000;
  WriteTestLog(env.log(), log);
  auto v = env.Viewer(200, 320);
  ASSERT_TRUE(v->OpenPath(kLogPath));
  // Presets do nothing away from the chart.
  v->OnCommand(kCmdZoomFirst);
  // Negative means that no scale has been worked out yet. The preset must not set one while
  // another page is showing.
  EXPECT_LT(v->rowsPerPixel(), 0.0);
  EXPECT_FALSE(v->menuButton(kCmdZoomMenu)->isEnabled());
  v->SelectPage(kChartPage);
  EXPECT_TRUE(v->menuButton(kCmdZoomMenu)->isEnabled());
  EXPECT_EQ(v->plotWidth(), 200);
  // 1000 rows over 200 pixels make 5 rows per pixel, whose inverse is the 0.20 X in the menu.
  EXPECT_DOUBLE_EQ(v->rowsPerPixel(), 5.0);
  EXPECT_EQ(Item(v->zoomMenu(), kCmdBestFit)->text(), "Best Fit - 0.20 X");
  EXPECT_EQ(Checked(v->zoomMenu()), QStringList{"Best Fit - 0.20 X"});
  v->Snapshot();
  EXPECT_EQ(v->chartRowsRead(), 200u);  // one row per pixel column, no more
  // At best fit one page holds the whole log, so the bar's page step is all 1000 rows.
  EXPECT_EQ(v->scrollBar(1068)->pageStep(), 1000);

  v->OnCommand(kCmdZoomFirst);  // "10 X"
  EXPECT_DOUBLE_EQ(v->rowsPerPixel(), 0.1);
  EXPECT_EQ(Checked(v->zoomMenu()), QStringList{"10 X"});
  v->Snapshot();
  // 200 pixels x 0.1 rows per pixel = 20 rows: zooming in reads only what is visible.
  EXPECT_EQ(v->chartRowsRead(), 20u);

  // Custom: the pop-up answers 0.005; the item shows at least 0.01.
  double offered = 0;
  // Stands in for the interactive pop-up: it looks at the request, puts the answer in the value,
  // and returns true as OK would.
  v->limitPopup = [&](CDatalogViewer::LimitRequest& r) {
    offered = r.value;
    EXPECT_EQ(r.caption, "Zoom");
    EXPECT_TRUE(r.positiveOnly);
    EXPECT_FALSE(r.showAuto);
    r.value = 0.005;
    return true;
  };
  v->OnCommand(kCmdCustomZoom);
  // The pop-up offers 1.0, not the 10 X in force, because the custom factor is kept apart from the
  // presets.
  EXPECT_EQ(offered, 1.0);
  EXPECT_EQ(Item(v->zoomMenu(), kCmdCustomZoom)->text(), "Custom - 0.01 X ...");
  // The scale comes from the exact 0.005, 1 / 0.005 = 200 rows per pixel, and not from the 0.01
  // shown in the menu.
  EXPECT_DOUBLE_EQ(v->rowsPerPixel(), 200.0);
  v->Snapshot();
  EXPECT_EQ(v->chartRowsRead(), 5u);  // rows 0, 200, 400, 600, 800
}

TEST(DatalogViewer, FixedLimitsStayApart) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  v->SelectPage(kChartPage);
  // Asked for after the chart page is chosen, as the taps below are placed relative to the plot on
  // that page.
  const QRect plot = v->chartPlotRect();
  std::vector<QString> captions;
  double answer = 0;
  v->limitPopup = [&](CDatalogViewer::LimitRequest& r) {
    captions.push_back(r.caption);
    EXPECT_TRUE(r.showAuto);
    // Entering a fixed limit also switches automatic scaling off, as a user would by clearing the
    // pop-up's choice.
    r.autoScale = 0;
    r.value = answer;
    return true;
  };
  answer = 20.0;
  // The right end of the plot is where limits are tapped: near the top for the maximum, near the
  // bottom for the minimum.
  v->TapPage(plot.right() - 5, plot.top() + 5);
  answer = 30.0;
  v->TapPage(plot.right() - 5, plot.bottom() - 5);
  EXPECT_EQ(captions, (std::vector<QString>{"Maximum Y", "Minimum Y"}));
  EXPECT_EQ(v->autoScale(), 0u);
  // The minimum of 30 lies above the earlier maximum of 20. The value entered last stands, and the
  // other is pushed to 30 + 0.05.
  EXPECT_DOUBLE_EQ(v->yMinimum(), 30.0);
  EXPECT_DOUBLE_EQ(v->yMaximum(), 30.05);
  // A tap in the plot reads time and value in the status bar.
  v->TapPage(plot.left() + 2, plot.center().y());
  EXPECT_TRUE(v->statusBar()->text().startsWith("time: "));
}

TEST(DatalogViewer, RenamingToAnExistingNameChangesNothingAndReopensTheOldPath) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  WriteTestLog(env.logs() / "taken.log", TestLog{});
  const auto before = ReadFileBytes(env.log());
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  ModalScript script;
  // One name that is already taken and two that would leave the folder, by either separator. Each
  // is copied into its step, which runs long after this loop has moved on.
  for (const char* name : {"taken.log", "..\\up.log", "sub/x.log"})
    script.steps.push_back([name](QDialog& d) {
      auto& rename = dynamic_cast<CRenameFileDlg&>(d);
      rename.edit()->setText(name);
      rename.okButton()->click();
    });
  for (int i = 0; i < 3; ++i) {
    v->OnCommand(kCmdRename);
    // Every refused attempt must end with the old file open again; otherwise the next rename would
    // have no file to work on.
    EXPECT_TRUE(v->hasFile());
    EXPECT_EQ(v->path(), kLogPath);
  }
  // The viewer holds the file open, so it has to go before the bytes can be read from the host.
  v.reset();
  EXPECT_EQ(ReadFileBytes(env.log()), before);
  EXPECT_FALSE(fs::exists(env.logs().parent_path() / "up.log"));
  const auto boxes = env.BoxTexts();
  // One message for each attempt, in the order tried. The ASSERT keeps the indexing below within
  // bounds.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes[0].contains("already exists"));
  EXPECT_TRUE(boxes[1].contains("reserved characters"));
  EXPECT_TRUE(boxes[2].contains("reserved characters"));
}

TEST(DatalogViewer, ARenameStoresTheNewNameAndACommentIsReadBack) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  // Chosen first so that the page's comment edit is the one on show when the new comment arrives.
  v->SelectPage(kInfoPage);
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& rename = dynamic_cast<CRenameFileDlg&>(d);
    EXPECT_EQ(rename.edit()->text(), "run.log");
    rename.edit()->setText("renamed.log");
    rename.okButton()->click();
  });
  v->OnCommand(kCmdRename);
  EXPECT_EQ(v->path(), u"\\Storage Card\\Orvalis\\Logs\\renamed.log");
  EXPECT_FALSE(fs::exists(env.log()));
  // A rename ends with the file opened under its new name, so the comment seen here has come
  // through the rename intact.
  EXPECT_EQ(v->comment(), u"first comment");

  script.steps.push_back([](QDialog& d) {
    auto& comment = dynamic_cast<CCommentDlg&>(d);
    comment.edit()->setPlainText("from the viewer");
    comment.okButton()->click();
  });
  v->OnCommand(kCmdComment);
  EXPECT_EQ(v->comment(), u"from the viewer");
  EXPECT_EQ(v->commentEdit()->toPlainText(), "from the viewer");
  // The viewer holds the file open, unshared: it is read once the viewer has ended.
  const std::u16string path = v->path();
  // The path was copied above because it cannot be asked for once the viewer is gone.
  v.reset();
  std::u16string name, comment;
  EXPECT_TRUE(ReadStoredNameAndComment(nullptr, path, &name, &comment));
  EXPECT_EQ(name, u"renamed.log");
  EXPECT_EQ(comment, u"from the viewer");
}

// The file keeps its folder whichever separators its path was given with.
TEST(DatalogViewer, ARenamedFileStaysInItsFolderWhicheverSeparatorsItsPathHas) {
  for (const char16_t* path : {u"\\Storage Card\\Orvalis\\Logs\\run.log", u"/Storage Card/Orvalis/Logs/run.log",
                               u"\\Storage Card/Orvalis\\Logs/run.log"}) {
    const std::u16string given(path);
    SCOPED_TRACE(platform::ToUtf8(given));
    // A fresh card for each spelling, or the renamed.log left by the pass before would make the
    // next rename collide.
    ViewerEnv env;
    WriteTestLog(env.log(), TestLog{});
    auto v = env.Viewer();
    ASSERT_TRUE(v->OpenPath(given));
    ModalScript script;
    script.steps.push_back([](QDialog& d) {
      auto& rename = dynamic_cast<CRenameFileDlg&>(d);
      rename.edit()->setText("renamed.log");
      rename.okButton()->click();
    });
    v->OnCommand(kCmdRename);
    // "run.log" is 7 characters, so cutting 7 leaves the folder with its separators exactly as
    // given, mixed ones included.
    EXPECT_EQ(v->path(), given.substr(0, given.size() - 7) + u"renamed.log");
    EXPECT_TRUE(v->hasFile());
    v.reset();
    EXPECT_FALSE(fs::exists(env.log()));
    EXPECT_TRUE(fs::is_regular_file(env.logs() / "renamed.log"));
    EXPECT_TRUE(env.BoxTexts().empty());
  }
}

TEST(DatalogViewer, TheBackgroundChosenInTheViewerGoesToTheDisplay) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  ASSERT_TRUE(env.app->dataDisplay);
  // The display starts on black, so a change to white made in the viewer can be told from the
  // starting state.
  env.app->dataDisplay->SetBlackBackground(1);
  ModalScript script;
  bool toggled = false;
  auto step = [&](QDialog& d) {
    if (auto* chooser = dynamic_cast<CSelectFileDlg*>(&d)) {
      chooser->okButton()->click();
      // The viewer itself is the next modal window once the chooser has gone.
      QTimer::singleShot(0, [&] {
        // By now the chooser's own event loop has ended, which leaves the viewer as the active
        // modal window.
        auto* viewer = dynamic_cast<CDatalogViewer*>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        EXPECT_TRUE(viewer->hasFile());
        // The item names the background it would switch to, so "White Background" shows that the
        // viewer took over the display's black.
        EXPECT_EQ(Item(viewer->displayMenu(), kCmdBackground)->text(), "White Background");
        viewer->OnCommand(kCmdBackground);
        // Proves that the deferred part ran at all; without it, a viewer that was never found
        // would go unnoticed here.
        toggled = true;
        // Ends the viewer's modal loop, and only then can OnMenuCommand below return.
        viewer->OnCommand(kCmdClose);
      });
    }
  };
  script.steps.push_back(step);
  script.steps.push_back(step);
  env.app->OnMenuCommand(menucmd::kViewData);
  EXPECT_TRUE(toggled);
  // The choice must reach both the running display and the registry, so that it holds now and at
  // the next start.
  EXPECT_EQ(env.app->dataDisplay->GetBlackBackground(), 0u);
  ASSERT_TRUE(Setting(u"DataBackground"));
  EXPECT_EQ(Setting(u"DataBackground")->dword, 0u);
}

TEST(DatalogViewer, WithoutAFileThePagesDrawNothing) {
  ViewerEnv env;
  auto v = env.Viewer();
  for (int page = 0; page < kPageCount; ++page) {
    v->SelectPage(page);
    const QImage image = PageImage(*v);
    // A patch of 100 x 40 pixels, all of which must be pure black.
    const QRect area(0, 60, 100, 40);
    EXPECT_TRUE(Plain(image, area, qRgb(0, 0, 0))) << page;
  }
  // Commands that need a file must do nothing without one: they open no dialog, which would have
  // no step to answer it, and raise no message.
  v->OnCommand(kCmdZoomFirst);
  v->OnCommand(kCmdRename);
  v->OnCommand(kCmdComment);
  EXPECT_EQ(env.BoxTexts().size(), 0u);
}

TEST(DatalogViewer, HeadersThatBreakTheBuffersAreRefusedWithTheirText) {
  ViewerEnv env;
  TestLog big;
  // 81 sensors with the reference and seven statistics make 89 columns, one more than the 88 that
  // 80 sensors give below.
  big.sensors = 81;
  WriteTestLog(env.log(), big);
  auto v = env.Viewer();
  EXPECT_FALSE(v->OpenPath(kLogPath));
  EXPECT_FALSE(v->hasFile());
  ASSERT_EQ(env.BoxTexts().size(), 1u);
  EXPECT_TRUE(env.BoxTexts()[0].contains("datalog")) << env.BoxTexts()[0].toStdString();
  // Eighty sensors with the reference fill the columns and are shown.
  TestLog full;
  full.sensors = 80;
  // Written over the refused log, which the viewer no longer holds open.
  WriteTestLog(env.log(), full);
  EXPECT_TRUE(v->OpenPath(kLogPath));
  v->SelectPage(kChartPage);
  v->Snapshot();
  EXPECT_GT(v->chartRowsRead(), 0u);
  // A missing file.
  EXPECT_FALSE(v->OpenPath(u"\\Storage Card\\Orvalis\\Logs\\gone.log"));
  // The full log was open until now. A failed open does not fall back to it, so the viewer ends
  // with no file.
  EXPECT_FALSE(v->hasFile());
  EXPECT_EQ(env.BoxTexts().size(), 2u);
}

TEST(DatalogViewer, ALogWithoutRowsHasNothingToDraw) {
  ViewerEnv env;
  TestLog log;
  log.rows = 0;
  WriteTestLog(env.log(), log);
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  EXPECT_EQ(v->rowCount(), 0u);
  // Every page is drawn once, because each has to cope with a row count of zero by itself.
  for (int page = 0; page < kPageCount; ++page) {
    v->SelectPage(page);
    v->Snapshot();
  }
  v->SelectPage(kChartPage);
  // No rows means no scale, so the mark stays negative even on the chart page, where a log with
  // rows would get one.
  EXPECT_LT(v->rowsPerPixel(), 0.0);
  EXPECT_EQ(v->chartRowsRead(), 0u);
  EXPECT_FALSE(v->scrollBar(1068)->isEnabled());
  EXPECT_EQ(v->scrollBar(1068)->maximum(), 0);
  // The best-fit factor of an empty log is 0, and the menu text raises it to its lowest value.
  EXPECT_EQ(Item(v->zoomMenu(), kCmdBestFit)->text(), "Best Fit - 0.01 X");
}

TEST(DatalogViewer, TheTableMarksTheCurrentRowAndATapMovesIt) {
  ViewerEnv env;
  TestLog log;
  log.rows = 100;
  // The second sensor's first reading is not a number, so the first page drawn also covers a
  // missing value.
  log.value = [](uint32_t row, uint32_t sensor) { return sensor == 1 && row == 0 ? std::nanf("") : float(row); };
  WriteTestLog(env.log(), log);
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  EXPECT_EQ(v->currentPage(), kTablePage);  // the page at the start
  auto* model = static_cast<QStandardItemModel*>(v->tableHeader()->model());
  // Drawn before the model is read, since the header's texts are filled in as the page is drawn.
  QImage image = PageImage(*v);
  EXPECT_EQ(model->horizontalHeaderItem(0)->text(), "Time:");
  EXPECT_EQ(model->horizontalHeaderItem(1)->text(), "REF");
  EXPECT_EQ(model->horizontalHeaderItem(2)->text(), "T1");
  const int shown = v->tableRowsShown();
  EXPECT_GT(shown, 5);
  const int top = v->tableHeader()->geometry().bottom() + 1;
  // A strip one pixel high along the top of the first row, where the blue mark of the current row
  // is drawn.
  const QRect firstRowTop(0, top, 50, 1);
  EXPECT_TRUE(HasColour(image, firstRowTop, qRgb(0, 0, 255), 0));
  // A tap on the fourth row shown makes it current.
  v->TapPage(30, top + 3 * 15 + 5);
  EXPECT_EQ(v->currentRow(), 3);
  image = PageImage(*v);
  // The mark has to leave the old row as well as appear on the new one.
  EXPECT_FALSE(HasColour(image, firstRowTop, qRgb(0, 0, 255), 0));
  EXPECT_TRUE(HasColour(image, QRect(0, top + 3 * 15, 50, 1), qRgb(0, 0, 255), 0));
  // Scrolling the columns shows the next ones.
  v->scrollBar(1062)->setValue(2);
  // The header changes only when the page is drawn again, so this call is needed although its
  // picture is not used.
  PageImage(*v);
  EXPECT_EQ(model->horizontalHeaderItem(1)->text(), "T2");
  // A current row scrolled away: the map's bar moves it, and the table follows it.
  v->SelectPage(kMapPage);
  // The map's bar chooses the current row itself, unlike the table's bars, which only scroll.
  v->scrollBar(1066)->setValue(90);
  EXPECT_EQ(v->currentRow(), 90);
  v->SelectPage(kTablePage);
  EXPECT_EQ(v->firstRowShown(), 90);
}

// Where the table draws a value column's texts: column c (0 the time) between its left and right
// edges, in the rows below the first, whose blue marks (the current row) are left out.
QRect TableColumnArea(CDatalogViewer& v, int c, int scale) {
  // The rows' scroll bar takes 15 scaled pixels on the right, and the rest is shared by the time
  // and three value columns.
  const int w = v.pageWidget()->width() - 15 * scale;
  const int column = w / 4;
  const int top = v.tableHeader()->geometry().bottom() + 1 + 15 * scale;
  // The last column takes what the division by 4 leaves over. With a page 240 wide, w = 225 and
  // each column is 56, so the last runs from 168 to 225 and is 57 wide.
  const int right = c == 3 ? w : column * (c + 1);
  return QRect(column * c, top, right - column * c, 15 * scale * (v.tableRowsShown() - 1));
}

TEST(DatalogViewer, TheTableAndListColourEachSensorAsTheLiveViewsDo) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    ViewerEnv env(screen);
    const int s = std::string(screen) == "240x320" ? 1 : 2;
    TestLog log;  // REF, T1, T2, T3, then the statistics
    log.rows = 20;
    WriteTestLog(env.log(), log);
    auto v = env.Viewer(240 * s, 320 * s);
    ASSERT_TRUE(v->OpenPath(kLogPath));
    // Table: REF in the plain white, T1 and T2 in the first two channels' colours (T1 red, as in
    // the live list, map and chart and in the viewer's own map and chart).
    QImage image = PageImage(*v);
    SaveArtefact(image, std::string("viewer_table_colours_") + screen + ".png");
    const QRgb white = qRgb(255, 255, 255);
    const QRgb first = SensorColour(0, true), second = SensorColour(1, true), third = SensorColour(2, true);
    EXPECT_TRUE(HasColour(image, TableColumnArea(*v, 1, s), white, 0));
    // Each colour check is paired with its neighbour's colour being absent, so colours shifted by
    // one column cannot pass.
    EXPECT_FALSE(HasColour(image, TableColumnArea(*v, 1, s), first, 0));
    EXPECT_TRUE(HasColour(image, TableColumnArea(*v, 2, s), first, 0));
    EXPECT_FALSE(HasColour(image, TableColumnArea(*v, 2, s), second, 0));
    EXPECT_TRUE(HasColour(image, TableColumnArea(*v, 3, s), second, 0));
    // The last sensor keeps its colour; the first statistics column after it is plain.
    v->scrollBar(1062)->setValue(3);
    image = PageImage(*v);
    EXPECT_TRUE(HasColour(image, TableColumnArea(*v, 1, s), third, 0));
    EXPECT_TRUE(HasColour(image, TableColumnArea(*v, 2, s), white, 0));
    // The fourth colour must not turn up, which shows that colouring stops with the sensors and
    // does not run on into the statistics.
    EXPECT_FALSE(HasColour(image, TableColumnArea(*v, 2, s), SensorColour(3, true), 0));
    // List: the rows from 30 s down, one column each: REF plain, T1 red, T2 green, T3 blue, Min plain.
    v->SelectPage(kListPage);
    image = PageImage(*v);
    const QRgb rows[] = {white, first, second, third, white};
    for (int i = 0; i < 5; ++i) {
      // List rows start 30 scaled pixels down and follow every 15. The height is one pixel short,
      // so the next row's text cannot lend its colour.
      const QRect row(0, 30 * s + 15 * s * i, v->pageWidget()->width() - 15 * s, 15 * s - 1);
      EXPECT_TRUE(HasColour(image, row, rows[i], 0)) << "list row " << i;
      // A sensor's row must hold no white, or its text could be plain with only some other part in
      // colour. Plain rows are white themselves and are left out.
      if (rows[i] != white) {
        EXPECT_FALSE(HasColour(image, row, white, 0)) << "list row " << i;
      }
    }
  }
}

TEST(DatalogViewer, TheTablesScrollBarReachesItsLastColumnBesideTheRowsBar) {
  for (const char* screen : {"240x320", "480x640"}) {
    SCOPED_TRACE(screen);
    ViewerEnv env(screen);
    const int s = std::string(screen) == "240x320" ? 1 : 2;
    TestLog log;
    log.rows = 40;
    log.sensors = 8;  // REF, T1 ... T8, Min ... AvgRng, Window: 16 columns
    // Long negative values fill their columns nearly to the edge, so text running under the rows'
    // bar would show.
    log.value = [](uint32_t row, uint32_t sensor) { return -1234.5f + float(row + sensor); };
    WriteTestLog(env.log(), log);
    auto v = env.Viewer(240 * s, 320 * s);
    ASSERT_TRUE(v->OpenPath(kLogPath));
    ASSERT_EQ(v->currentPage(), kTablePage);
    QScrollBar* columns = v->scrollBar(1062);
    QScrollBar* rows = v->scrollBar(1061);
    ASSERT_TRUE(columns != nullptr && rows != nullptr);
    // Tapping the bar's right arrow until it goes no further.
    const QPoint arrow(columns->width() - columns->height() / 2, columns->height() / 2);
    // The limit of 40 is well above the steps needed and keeps a bar that never settles from
    // looping forever.
    for (int taps = 0; taps < 40; ++taps) {
      const int before = columns->value();
      QTest::mouseClick(columns, Qt::LeftButton, Qt::NoModifier, arrow);
      if (columns->value() == before) break;
    }
    // Three value columns fit beside the time, so the last position is 16 - 3 = 13, showing
    // columns 13 to 15.
    EXPECT_EQ(columns->value(), 16 - 3);
    auto* model = static_cast<QStandardItemModel*>(v->tableHeader()->model());
    EXPECT_EQ(model->horizontalHeaderItem(1)->text(), "AvgMean");
    EXPECT_EQ(model->horizontalHeaderItem(3)->text(), "Window");
    // The header and the last column's values end left of the rows' bar, the values drawn there.
    EXPECT_LE(v->tableHeader()->geometry().right(), rows->geometry().left() - 1);
    const QImage image = PageImage(*v);
    SaveArtefact(image, std::string("viewer_table_end_") + screen + ".png");
    const QRect last = TableColumnArea(*v, 3, s);
    EXPECT_LE(last.right(), rows->geometry().left() - 1);
    EXPECT_TRUE(HasColour(image, last, qRgb(255, 255, 255), 0));
    // The single pixel column where the rows' bar begins must be free of white, which catches text
    // spilling past the last column.
    EXPECT_FALSE(HasColour(image, QRect(rows->geometry().left(), last.top(), 1, last.height()), qRgb(255, 255, 255), 0));
  }
}

TEST(DatalogViewer, TheInfoPageShowsTheFileFacts) {
  ViewerEnv env;
  TestLog log;
  log.localFileTime = LocalFileTime(2026, 12, 1, 0, 30, 0);
  WriteTestLog(env.log(), log);
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  v->SelectPage(kInfoPage);
  // The display menu has nothing to offer for this page, so its button is switched off.
  EXPECT_FALSE(v->menuButton(kCmdDisplayMenu)->isEnabled());
  EXPECT_EQ(v->fileNameEdit()->text(), "run.log");
  EXPECT_EQ(v->commentEdit()->toPlainText(), "first comment");
  const QImage image = PageImage(*v);
  SaveArtefact(image, "viewer_info_check.png");
  // Text drawn in white on black between the label and value columns' rows.
  EXPECT_TRUE(HasColour(image, QRect(0, 47 + 5, 240, 15 * 7), qRgb(255, 255, 255)));
}

TEST(DatalogViewer, TheDisplayMenuOffersDataOrLabelsOnTheMapOnly) {
  ViewerEnv env;
  WriteTestLog(env.log(), TestLog{});
  // Set before the viewer starts, so the map opens in a known mode and the item on offer is the
  // other one.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewerMapMode", 0);
  auto v = env.Viewer();
  ASSERT_TRUE(v->OpenPath(kLogPath));
  // The menu is built anew for the page on show, so it has to be prepared again after each change
  // of page.
  v->PrepareDisplayMenu();
  EXPECT_EQ(Item(v->displayMenu(), kCmdLabels), nullptr);
  v->SelectPage(kMapPage);
  v->PrepareDisplayMenu();
  ASSERT_NE(Item(v->displayMenu(), kCmdLabels), nullptr);
  EXPECT_EQ(Item(v->displayMenu(), kCmdLabels)->text(), "Labels");
  v->OnCommand(kCmdLabels);
  EXPECT_EQ(v->mapMode(), 1u);
  EXPECT_EQ(Setting(u"ViewerMapMode")->dword, 1u);
  // Choosing the item swaps it for its opposite at once, without another call to prepare the menu.
  EXPECT_EQ(Item(v->displayMenu(), kCmdLabels), nullptr);
  EXPECT_EQ(Item(v->displayMenu(), kCmdData)->text(), "Data");
  v->Snapshot();
  // The label with its closing space is 14 characters long; the time after it is left out of the
  // comparison.
  EXPECT_EQ(v->statusBar()->text().left(14), "elapsed time: ");
}

TEST(DatalogViewer, ScreenshotsOfEveryPageAtBothScales) {
  // Indexed by page number, so the order must follow the viewer's page constants and a new page
  // needs a name here.
  const char* names[] = {"map", "list", "chart", "table", "info"};
  for (const char* screen : {"240x320", "480x640"}) {
    ViewerEnv env(screen);
    const int s = std::string(screen) == "240x320" ? 1 : 2;
    TestLog log;
    log.rows = 300;
    log.sensors = 5;
    log.style = 1;  // round, radius 100: the sensors lie at radii 0 to 40
    // A sine of 5 around 20 keeps values between 15 and 25, with each sensor a little out of step
    // so that the traces can be told apart.
    log.value = [](uint32_t row, uint32_t sensor) { return 20.0f + 5.0f * std::sin(0.05f * row + sensor); };
    WriteTestLog(env.log(), log);
    auto v = env.Viewer(240 * s, 320 * s);
    ASSERT_TRUE(v->OpenPath(kLogPath));
    for (int page = 0; page < kPageCount; ++page) {
      v->SelectPage(page);
      const QImage shot = v->Snapshot();
      SaveArtefact(shot, std::string("viewer_") + names[page] + "_scale" + std::to_string(s) + ".png");
      // The page's area is on the black background, with something drawn on it.
      const QRect area = v->pageRect();
      EXPECT_TRUE(HasColour(shot, QRect(area.left() + 2, area.top() + 2, 4, 4), qRgb(0, 0, 0)) ||
                  page == kInfoPage || page == kTablePage)
          << names[page];
      // Fewer black pixels than the area holds means that something was drawn, even on the pages
      // exempt from the corner check above.
      EXPECT_LT(CountColour(shot, area, qRgb(0, 0, 0), 0), area.width() * area.height()) << names[page];
    }
    // The map writes sensor 1's value in its colour; the chart draws sensor 0 in its.
    v->SelectPage(kMapPage);
    EXPECT_TRUE(HasColour(v->Snapshot(), v->pageRect(), SensorColour(1, true), 0));
    // The chart draws sensor 0 in its channel colour.
    v->SelectPage(kChartPage);
    const QImage chart = v->Snapshot();
    EXPECT_TRUE(HasColour(chart, v->pageRect(), SensorColour(0, true), 0));
  }
}

}  // namespace

}  // namespace datalog_viewer_test
