// Measurement control: starting, stopping and deleting the executive, the engine's messages (posted
// and sent by its worker through the window's bridge), the module identity and calibration dates,
// the datalog comment settings, test judging and the two-point calibration. The dispatcher hands
// every program message that it does not handle itself to OnMeasurementMessage. Until this
// subject's code is here no measurement can exist, so there is nothing to stop or close.
#include "app/orvalisce_app.h"

bool COrvalisCeApp::OnMeasurementMessage(uint32_t /*message*/, uint64_t /*wParam*/, int64_t /*lParam*/,
                                         int64_t& /*result*/) {
  return false;
}

void COrvalisCeApp::LoadModuleIdentity() {}
void COrvalisCeApp::LoadCommentSettings() {}

void COrvalisCeApp::StopMeasurement() { measuring = 0; }
void COrvalisCeApp::CloseOpenDatalog() {}
bool COrvalisCeApp::HasOpenDatalog() const { return false; }
uint32_t COrvalisCeApp::LoggedRowCount() const { return 0; }
uint32_t COrvalisCeApp::MeasurementScanPeriodMs() const { return 0; }
