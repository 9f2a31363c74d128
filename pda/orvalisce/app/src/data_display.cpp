// The data display and its views (map, list, chart, statistics, information) in the main window: it
// paints over the main window's painting, takes the taps on the display area first, follows the view
// tabs and the chart's Clear button, and is what the measurement hands its scans to.
#include <QPainter>

#include "app/data_display.h"
#include "app/orvalisce_app.h"

void COrvalisCeApp::PaintDataDisplay(QPainter& dc) {
  if (dataDisplay) dataDisplay->Paint(&dc);
}

bool COrvalisCeApp::OnDisplayTap(int x, int y) {
  if (rotationMode != 0) {
    // In rotation mode every tap turns the map, wherever it lands.
    if (dataDisplay) dataDisplay->RotateTo(x, y);
    return true;
  }
  if (!measuring || !dataDisplay) return false;
  if (dataDisplay->HitTestChannel(x, y) >= 0) return true;
  const int zone = dataDisplay->HitTestChart(x, y);
  if (zone == 2) {
    dataDisplay->ShowReadout(x, y);
    return true;
  }
  return zone == 0 || zone == 1;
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
