// Log-on, users and PINs: the user list and the users combo, log-on and log-off. The dispatcher
// calls LoadUsers for a second start's "NEWUSERS" and the housekeeping timer calls it while no card
// is found. Until this subject's code is here, the users combo stays as created.
#include "app/orvalisce_app.h"

void COrvalisCeApp::LoadUsers() {}

void COrvalisCeApp::LogOff() { loggedOn = 0; SetUiState(0); }
std::u16string COrvalisCeApp::UserName(int /*user*/) const { return {}; }
int64_t COrvalisCeApp::RunSelectFileDialog(const engine::FileSelectorRequest& /*request*/, std::u16string& /*path*/) { return -1; }
void COrvalisCeApp::RunCalCheckResultsDialog() {}
