// Taps on the data display in the main window during a measurement: a channel's Disable/Enable
// popup switches its acquisition, the chart's limit labels open the Y-limit pop-up once scans have
// started and set the limits it returns, the plot band shows the readout, and rotate mode turns
// the map until Accept or Cancel Rotation.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "app/data_display.h"
#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/y_limit_dialog.h"
#include "app_fixture.h"
#include "engine/helpers.h"
#include "engine/scan_buffer.h"
#include "dialogs_fixture.h"
#include "measure_support.h"

namespace display_taps_test {

using namespace measuretest;

namespace {

class DisplayTaps : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    app = std::make_unique<COrvalisCeApp>();
    app->SetHandheldSystem(std::make_unique<FakeSystem>());
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    display = app->dataDisplay.get();
    ASSERT_NE(display, nullptr);
    // A measurement, started from the menu, whose worker has attached and selected a round wafer of
    // two sensors.
    app->storageCard.Choose(u"\\Storage Card\\");
    app->loggedOn = 1;
    app->SetUiState(kUiReady);
    app->scanPeriodIndex = 2;  // 500 ms
    staged = StartStagedMeasurement(*app, silent, [](StagedExec& exec) {
      CWaferConfig* config = MakeConfig(2, u"SN-7", u"PN-7");
      config->SetStyle(WAFERSTYLE_ROUND);
      exec.SetConfig(config);
      // The worker takes the flags from the configuration; every sensor acquired.
      exec.SetChannelAcquire(0, 1);
      exec.SetChannelAcquire(1, 1);
    });
    ASSERT_NE(staged, nullptr);
    app->DisplaySetWaferConfig(staged->GetWaferConfig());
    app->DisplayClearArea();
    const float values[2] = {21.5f, 23.0f};
    CStatsSnapshot stats;
    for (uint32_t t = 500; t <= 3000; t += 500) {
      ring().Push(2, values, stats);
      app->DisplaySetScanData(2, values, stats, t);
    }
    app->DisplaySetMeasuring(1);
    app->channelMenuChooser = [this](const QString& item) {
      menus.push_back(item);
      return chooseItem;
    };
  }
  void TearDown() override { app.reset(); }
  CScanDataBuffer& ring() { return *app->scanHistory; }

  SilentHost silent;
  TestDevice device;
  const EnvironmentGuard screen_{"ORVALIS_SCREEN", "240x320"};
  AppInstance instance;
  ui::ScriptedAnswerer boxes;
  std::unique_ptr<COrvalisCeApp> app;
  CDataDisplay* display = nullptr;
  StagedExec* staged = nullptr;
  std::vector<QString> menus;
  bool chooseItem = true;
};

}  // namespace

TEST_F(DisplayTaps, AChannelTapOffersDisableOrEnableAndSwitchesTheAcquisition) {
  display->SetViewMode(kViewList);
  const ListRowPlace row1 = ListRowPlacement(display->rect(), 1, 1);
  ASSERT_EQ(staged->GetChannelAcquire(1), 1);
  app->OnTap(50, row1.textTop + 3);
  app->OnTap(50, row1.textTop + 3);
  chooseItem = false;
  app->OnTap(50, row1.textTop + 3);
  EXPECT_EQ(menus, (std::vector<QString>{QStringLiteral("Disable R2"), QStringLiteral("Enable R2"),
                                         QStringLiteral("Disable R2")}));
  EXPECT_EQ(staged->GetChannelAcquire(1), 1);
  EXPECT_EQ(staged->GetChannelAcquire(0), 1);

  // In the map, the sensor under the tap; chosen after the measurement ended, nothing is switched.
  display->SetViewMode(kViewMap);
  const GdiRect hit = display->mapView().HitRect(0);
  chooseItem = true;
  app->channelMenuChooser = [this](const QString& item) {
    menus.push_back(item);
    app->StopMeasurement();
    return true;
  };
  app->OnTap(hit.left + 1, hit.top + 1);
  EXPECT_EQ(menus.back(), QStringLiteral("Disable R1"));
  // Without a measurement a channel tap opens nothing.
  const size_t shown = menus.size();
  ASSERT_FALSE(app->Measuring());
  app->OnTap(hit.left + 1, hit.top + 1);
  EXPECT_EQ(menus.size(), shown);
}

TEST_F(DisplayTaps, TheChartsLimitLabelsOpenTheYLimitPopUpOnceScansHaveStarted) {
  display->SetViewMode(kViewChart);
  const GdiRect r = display->rect();
  // The plot, and its minimum label, end above the readout bar at the display's foot.
  const int plotBottom = app->displayStatusBar->geometry().top();
  double maximum = 0, minimum = 0;
  ASSERT_EQ(display->GetYLimits(&maximum, &minimum), 1u);
  EXPECT_EQ(maximum, 23.0);
  EXPECT_EQ(minimum, 21.5);

  ModalScript script;
  ASSERT_FALSE(app->measurement()->ScansStarted());
  app->OnTap(r.right - 50, r.top + 5);
  EXPECT_EQ(script.opened, 0);

  // The engine reports its scans starting.
  app->MainWindowProc(WM_KORA_STARTING_SCANS, 0, 0);
  ASSERT_TRUE(app->measurement()->ScansStarted());
  script.steps.push_back([](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    EXPECT_EQ(y.windowTitle(), QStringLiteral("Maximum Y"));
    EXPECT_EQ(y.edit()->text(), QStringLiteral("23.0"));
    EXPECT_TRUE(y.autoScaleBox()->isChecked());
    y.autoScaleBox()->click();
    y.edit()->setText(QStringLiteral("40"));
    y.okButton()->click();
  });
  app->OnTap(r.right - 50, r.top + 5);
  EXPECT_EQ(display->GetYLimits(&maximum, &minimum), 0u);
  EXPECT_EQ(maximum, 40.0);
  EXPECT_EQ(minimum, 21.5);

  script.steps.push_back([](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    EXPECT_EQ(y.windowTitle(), QStringLiteral("Minimum Y"));
    EXPECT_EQ(y.edit()->text(), QStringLiteral("21.5"));
    EXPECT_FALSE(y.autoScaleBox()->isChecked());
    y.edit()->setText(QStringLiteral("5"));
    y.okButton()->click();
  });
  app->OnTap(r.right - 50, plotBottom - 5);
  EXPECT_EQ(display->GetYLimits(&maximum, &minimum), 0u);
  EXPECT_EQ(maximum, 40.0);
  EXPECT_EQ(minimum, 5.0);

  // Cancel changes nothing; Auto-scale checked fits the history again.
  script.steps.push_back([](QDialog& d) { d.reject(); });
  app->OnTap(r.right - 50, r.top + 5);
  EXPECT_EQ(display->GetYLimits(&maximum, &minimum), 0u);
  script.steps.push_back([](QDialog& d) {
    auto& y = dynamic_cast<CYLimitDlg&>(d);
    y.autoScaleBox()->click();
    y.okButton()->click();
  });
  app->OnTap(r.right - 50, r.top + 5);
  EXPECT_EQ(display->GetYLimits(&maximum, &minimum), 1u);
  EXPECT_EQ(maximum, 23.0);
  EXPECT_EQ(script.opened, 4);
  EXPECT_EQ(script.unexpected, 0);
}

TEST_F(DisplayTaps, ATapInThePlotShowsTheReadout) {
  display->SetViewMode(kViewChart);
  EXPECT_FALSE(app->displayStatusBar->isHidden());
  // One column left of the rightmost: two scans back.
  const uint32_t period = display->chartView().GetScanPeriod();
  app->OnTap(display->rect().right - 1, 100);
  const QString expected = QStringLiteral("time: -") +
                           QString::fromStdU16String(FormatElapsedTime(2 * period, true)) + QStringLiteral("  y: ");
  EXPECT_TRUE(app->displayStatusBar->text().startsWith(expected)) << app->displayStatusBar->text().toStdString();
  // Other views have no chart zones.
  display->SetViewMode(kViewStatistics);
  EXPECT_EQ(display->HitTestChart(100, 100), -1);
}

TEST_F(DisplayTaps, RotateModeTurnsTheMapUntilAcceptOrCancel) {
  display->SetViewMode(kViewMap);
  app->OnMenuCommand(menucmd::kRotate);
  ASSERT_EQ(app->rotationMode, 1);
  // A tap below the centre turns the notch (at 2.5 degrees) down.
  app->OnTap(120, 230);
  EXPECT_NEAR(display->GetRotation(), 267.5f, 1e-3);
  app->OnControlCommand(ctl::kCancelRotation, 0);
  EXPECT_EQ(app->rotationMode, 0);
  EXPECT_EQ(display->GetRotation(), 0.0f);

  app->OnMenuCommand(menucmd::kRotate);
  app->OnTap(230, 120);
  const float turned = display->GetRotation();
  EXPECT_NEAR(turned, 357.5f, 1e-3);
  app->OnControlCommand(ctl::kAcceptRotation, 0);
  EXPECT_EQ(app->rotationMode, 0);
  EXPECT_EQ(staged->GetWaferConfig()->GetRotation(), turned);
}

}  // namespace display_taps_test
