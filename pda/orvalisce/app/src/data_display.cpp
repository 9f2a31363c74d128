// The data display and its views (map, list, chart, statistics, information): it paints over the
// main window's painting, takes the taps on the display area first, and follows the view tabs.
// Until this subject's code is here there is no display: it paints nothing and switches nothing,
// and in rotation mode it keeps the taps to itself (the rotation belongs to it).
#include "app/orvalisce_app.h"

void COrvalisCeApp::PaintDataDisplay(QPainter& /*dc*/) {}

bool COrvalisCeApp::OnDisplayTap(int /*x*/, int /*y*/) { return rotationMode != 0; }

void COrvalisCeApp::OnViewTabSelected(int /*view*/) {}

bool COrvalisCeApp::HasDataDisplay() const { return false; }
void COrvalisCeApp::DisplaySetTapEnabled(int /*enabled*/) {}
void COrvalisCeApp::DisplaySetWaferConfig(CWaferConfig* /*config*/) {}
void COrvalisCeApp::DisplayClearArea() {}
void COrvalisCeApp::DisplaySetStatusInfo(const std::u16string&, const std::u16string&, const std::u16string&, const std::u16string&, int, int) {}
void COrvalisCeApp::DisplaySetScanData(int32_t, const float*, const CStatsSnapshot&, uint32_t) {}
void COrvalisCeApp::DisplaySetMeasuring(int /*measuring*/) {}
