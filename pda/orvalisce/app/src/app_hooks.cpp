// The hooks of COrvalisCeApp whose subjects come with their own code: the user list and log-on, the
// storage root, the system list and tests, the measurement and its datalog, and the menu. Until a
// subject's code is there, its hook does what the program without that subject does; the code of
// the subject replaces the body here.
#include "app/orvalisce_app.h"

// No user list yet: the users combo stays as created.
void COrvalisCeApp::LoadUsers() {}

// No system list yet: the selection combos stay as created.
void COrvalisCeApp::LoadSystems() {}

// The storage root is chosen again here once card detection exists; without it there is no root
// to change.
void COrvalisCeApp::OnStorageChanged(bool /*attached*/) {}

// Without card detection no card is usable: the root stays empty and the timer keeps asking.
int DetectStorageCard(COrvalisCeApp& app) {
  app.storageRoot.clear();
  return 0;
}

// Nothing of a module is known before the measurement code reads it.
void COrvalisCeApp::LoadModuleIdentity() {}
void COrvalisCeApp::LoadCommentSettings() {}

// No measurement can exist yet, so there is nothing to stop or to close.
void COrvalisCeApp::StopMeasurement() { measuring = 0; }
void COrvalisCeApp::CloseOpenDatalog() {}
bool COrvalisCeApp::HasOpenDatalog() const { return false; }
uint32_t COrvalisCeApp::LoggedRowCount() const { return 0; }
bool COrvalisCeApp::HasTestDefinition() const { return false; }
uint32_t COrvalisCeApp::MeasurementScanPeriodMs() const { return 0; }

// The main menu and the commands of the controls come with the window's states.
void COrvalisCeApp::ShowMainMenu() {}
int64_t COrvalisCeApp::OnControlCommand(uint64_t /*wParam*/, int64_t /*lParam*/) { return 0; }
