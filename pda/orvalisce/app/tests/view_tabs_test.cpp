// The view tabs of a measurement: the first scan rebuilds the tab set of the run's kind with the
// window's own function, keeps the stored view where its set has a tab for it (the information view,
// which has none, stays), replaces it where the set has none, and never takes the rebuilding for the
// user's pick; a tab the user clicks stays the view of the next measurement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>
#include <QMouseEvent>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "engine/helpers.h"
#include "measure_support.h"

namespace view_tabs_test {

using namespace measuretest;

namespace {

// An executive of a sensor wafer (0), a CONFIGTYPE configuration (1) or a resistance-standard run (2).
class KindedExec : public StagedExec {
 public:
  KindedExec(const COrvalisCeApp::ExecStart& s, engine::EngineHost* host, int kind) : StagedExec(s, host) {
    configType_ = kind == 1;
    standardDetected_ = kind == 2;
  }
};

// The recording window with its own tab building, as the program runs it.
class TabsApp : public RecordingApp {
 public:
  void BuildMeasurementViewTabs() override { COrvalisCeApp::BuildMeasurementViewTabs(); }
};

// A tap of the stylus: a press and a release of the left button at `at`.
void Tap(QWidget* widget, QPoint at) {
  const QPointF local(at), global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

uint32_t StoredView() { return RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"ViewMode", 99); }

class ViewTabsOfAMeasurement : public ::testing::Test {
 protected:
  void Open(uint32_t storedView) {
    EnsureQtApp();
    std::filesystem::create_directories(device.root() / "Storage Card");
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"ViewMode", storedView);
    app = std::make_unique<TabsApp>();
    ASSERT_TRUE(OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->makeExecutive = [this](const COrvalisCeApp::ExecStart& s) {
      auto e = std::make_unique<KindedExec>(s, &silent, kind);
      e->SetIdentity(u"KS000001", u"KM-0434-301", u"C", u"Firmware 5.12");
      e->SetIds(u"2D1122334455", u"A1B2C3D4E5F6");
      e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
      return e;
    };
  }
  // A measurement up to its first scan.
  void MeasureToFirstScan() {
    app->StartMeasurement(1);
    app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
    app->MainWindowProc(WM_KORA_NEW_SCAN, 0, 0);
    ASSERT_EQ(app->uiState, kUiMeasuring);
  }
  void Stop() {
    app->RequestStop();
    app->MainWindowProc(WM_KORA_STOPPED, 0, 0);
    ASSERT_EQ(app->uiState, kUiLoggedOff);  // ready, logged off
  }
  void TearDown() override { app.reset(); }

  SilentHost silent;  // outlives every staged executive
  TestDevice device;
  AppInstance instance;
  ui::ScriptedAnswerer answers;
  std::unique_ptr<TabsApp> app;
  int kind = 0;
};

TEST_F(ViewTabsOfAMeasurement, TheStoredViewIsKeptWhereItsTabSetHasItAndReplacedWhereNot) {
  struct Case {
    int kind;
    uint32_t stored;
    uint32_t shown;  // the view after the first scan, and ViewMode
  };
  // 0 map, 1 list, 2 chart, 3 statistics, 4 information.
  const Case cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3}, {0, 4, 4},  // sensor wafer: Map List Chart Stats
      {1, 0, 2}, {1, 1, 1}, {1, 2, 2}, {1, 3, 2}, {1, 4, 4},  // CONFIGTYPE: List Chart
      {2, 0, 0}, {2, 1, 1}, {2, 2, 1}, {2, 3, 1}, {2, 4, 4},  // calibration run: Map List
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " stored " + std::to_string(c.stored));
    kind = c.kind;
    Open(c.stored);
    if (HasFatalFailure()) return;
    ASSERT_EQ(app->dataDisplay->GetViewMode(), c.stored);
    MeasureToFirstScan();
    if (HasFatalFailure()) return;
    EXPECT_EQ(app->viewTabs->count(), kViewTabSets[c.kind].count);
    EXPECT_EQ(app->dataDisplay->GetViewMode(), c.shown);
    EXPECT_EQ(StoredView(), c.shown);
    if (c.shown != 4) {
      ASSERT_GE(app->viewTabIndex[c.shown], 0);
      EXPECT_EQ(app->viewTabs->currentIndex(), app->viewTabIndex[c.shown]);
      EXPECT_EQ(app->viewTabs->tabData(app->viewTabs->currentIndex()).toInt(), int(c.shown));
    }
    // A later scan changes nothing.
    app->MainWindowProc(WM_KORA_NEW_SCAN, 0, 0);
    EXPECT_EQ(StoredView(), c.shown);
    app.reset();
  }
}

TEST_F(ViewTabsOfAMeasurement, AClickedTabIsTheViewOfTheNextMeasurement) {
  Open(0);
  if (HasFatalFailure()) return;
  app->mainWnd->show();
  MeasureToFirstScan();
  if (HasFatalFailure()) return;
  ASSERT_EQ(StoredView(), 0u);
  ASSERT_FALSE(app->viewTabs->isHidden());
  // The user taps each tab in turn, ending on the chart.
  for (int view : {1, 3, 2}) {
    const int index = app->viewTabIndex[view];
    ASSERT_GE(index, 0);
    Tap(app->viewTabs, app->viewTabs->tabRect(index).center());
    EXPECT_EQ(app->dataDisplay->GetViewMode(), uint32_t(view));
    EXPECT_EQ(StoredView(), uint32_t(view));
  }
  Stop();
  if (HasFatalFailure()) return;
  MeasureToFirstScan();
  if (HasFatalFailure()) return;
  EXPECT_EQ(app->dataDisplay->GetViewMode(), 2u);
  EXPECT_EQ(StoredView(), 2u);
  EXPECT_EQ(app->viewTabs->currentIndex(), app->viewTabIndex[2]);
  // And the next start of the program shows it too.
  Stop();
  app.reset();
  Open(StoredView());
  if (HasFatalFailure()) return;
  EXPECT_EQ(app->dataDisplay->GetViewMode(), 2u);
}

}  // namespace

}  // namespace view_tabs_test
