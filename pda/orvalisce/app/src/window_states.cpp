// The main window's states, its menu and the commands of its controls and menu. The dispatcher
// hands every control command to OnControlCommand; the Menu button calls ShowMainMenu. Until this
// subject's code is here the menu shows nothing and commands do nothing.
#include "app/orvalisce_app.h"

void COrvalisCeApp::ShowMainMenu() {}

int64_t COrvalisCeApp::OnControlCommand(uint64_t /*wParam*/, int64_t /*lParam*/) { return 0; }

void COrvalisCeApp::SetUiState(int state) { uiState = state; }
void COrvalisCeApp::BuildMeasurementViewTabs() {}
