// The handheld's other dialogs that the main menu runs: the file management and the datalog
// viewer. Until their code is here each shows nothing, and the viewer leaves the background as it
// was.
#include "app/orvalisce_app.h"

void COrvalisCeApp::RunManageFilesDialog() {}
uint32_t COrvalisCeApp::RunDatalogViewer(uint32_t blackBackground) { return blackBackground; }
