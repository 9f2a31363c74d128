// The data display and its views (map, list, chart, statistics, information) in the main window: it
// paints over the main window's painting, takes the taps on the display area first, follows the view
// tabs and the chart's Clear button, and is what the measurement hands its scans to.
#include <QMenu>
#include <QPainter>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/ui_helpers.h"
#include "app/y_limit_dialog.h"

void COrvalisCeApp::PaintDataDisplay(QPainter& dc) {
  if (dataDisplay) dataDisplay->Paint(&dc);
}

bool COrvalisCeApp::OnDisplayTap(int x, int y) {
  if (rotationMode != 0) {
    // In rotation mode every tap turns the map, wherever it lands.
    if (dataDisplay) dataDisplay->RotateTo(x, y);
    return true;
  }
  if (!Measuring() || !dataDisplay) return false;
  const int channel = dataDisplay->HitTestChannel(x, y);
  if (channel >= 0) {
    ShowChannelMenu(channel, x, y);
    return true;
  }
  const int zone = dataDisplay->HitTestChart(x, y);
  if (zone == CChartView::kZonePlot) {
    dataDisplay->ShowReadout(x, y);
    return true;
  }
  if (zone != CChartView::kZoneMaximum && zone != CChartView::kZoneMinimum) return false;
  // The limits mean nothing before the history holds the measurement's scans.
  if (measurement_ && measurement_->ScansStarted()) EditChartLimit(zone, x, y);
  return true;
}

void COrvalisCeApp::ShowChannelMenu(int channel, int x, int y) {
  CKoraExec* exec = Executive();
  if (exec == nullptr || !dataDisplay) return;
  const int acquire = exec->GetChannelAcquire(channel);
  const std::vector<std::u16string>& labels = dataDisplay->labels();
  const std::u16string name = size_t(channel) < labels.size() ? labels[size_t(channel)] : std::u16string();
  const QString item = Str(acquire != 0 ? 23 : 24) + QString::fromStdU16String(name);
  bool chosen = false;
  if (channelMenuChooser) {
    chosen = channelMenuChooser(item);
  } else if (mainWnd != nullptr) {
    CloseMenu();
    QMenu* menu = new QMenu(mainWnd);
    menu->setFont(font9);
    menu->addAction(item);
    popupMenu = menu;
    chosen = menu->exec(mainWnd->mapToGlobal(QPoint(x, y))) != nullptr;
    popupMenu = nullptr;
    menu->deleteLater();
  }
  // The measurement may have ended while the menu was open, or its calibration store begun.
  if (CKoraExec* now = ExecutiveTakingCommands(); chosen && now != nullptr)
    now->SetChannelAcquire(channel, acquire != 0 ? 0 : 1);
}

void COrvalisCeApp::EditChartLimit(int zone, int x, int y) {
  if (!dataDisplay || CYLimitDlg::Current() != nullptr) return;
  double maximum = 0.0, minimum = 0.0;
  const uint32_t autoScale = dataDisplay->GetYLimits(&maximum, &minimum);
  const bool editsMaximum = zone == CChartView::kZoneMaximum;
  const QPoint tap = mainWnd != nullptr ? mainWnd->mapToGlobal(QPoint(x, y)) : QPoint(x, y);
  CYLimitDlg editor(mainWnd, AppString(editsMaximum ? 271 : 270), autoScale, editsMaximum ? maximum : minimum, tap);
  if (editor.DoModal() != QDialog::Accepted || !dataDisplay) return;
  double value = 0.0;
  uint32_t newAuto = 0;
  editor.GetValue(&value, &newAuto);
  // The other limit as it stands now: an automatic scale may have moved while the pop-up was open.
  dataDisplay->GetYLimits(&maximum, &minimum);
  dataDisplay->SetYLimits(newAuto, editsMaximum ? value : maximum, editsMaximum ? minimum : value);
}

void COrvalisCeApp::OnViewTabSelected(int view) {
  if (dataDisplay) dataDisplay->SetViewMode(uint32_t(view));
}

bool COrvalisCeApp::OnDisplayCommand(uint32_t id) {
  if (id != uint32_t(ctl::kClearChart)) return false;
  if (dataDisplay) dataDisplay->ClearChart();
  return true;
}

void COrvalisCeApp::EndDisplayedMeasurement() {
  if (dataDisplay) dataDisplay->SetMeasuring(0);
}

bool COrvalisCeApp::HasDataDisplay() const { return dataDisplay != nullptr; }

void COrvalisCeApp::DisplaySetTapEnabled(int enabled) {
  if (dataDisplay) dataDisplay->SetTapEnabled(enabled != 0 ? 1 : 0);
}

void COrvalisCeApp::DisplaySetWaferConfig(CWaferConfig* config) {
  if (dataDisplay) dataDisplay->SetWaferConfig(config);
}

void COrvalisCeApp::DisplayClearArea() {
  if (dataDisplay) dataDisplay->ClearDisplayArea();
}

void COrvalisCeApp::DisplaySetStatusInfo(const std::u16string& serial, const std::u16string& revision,
                                         const std::u16string& firmware, const std::u16string& partNumber, int battery,
                                         int linePower) {
  if (dataDisplay)
    dataDisplay->SetStatusInfo(uint16_t(battery), uint16_t(linePower), serial.c_str(), revision.c_str(),
                               firmware.c_str(), partNumber.c_str());
}

void COrvalisCeApp::DisplaySetScanData(int32_t channels, const float* values, const CStatsSnapshot& stats,
                                       uint32_t elapsedMs) {
  if (dataDisplay) dataDisplay->SetScanData(channels, values, stats, elapsedMs);
}

void COrvalisCeApp::DisplaySetMeasuring(int measuring) {
  if (dataDisplay) dataDisplay->SetMeasuring(measuring != 0 ? 1 : 0);
}
