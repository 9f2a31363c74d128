#include "app/orvalisce_app.h"

void COrvalisCeApp::RunFileManagementDialog() {}
int64_t COrvalisCeApp::RunSelectFileDialog(const engine::FileSelectorRequest& /*request*/, std::u16string& /*path*/) { return -1; }
void COrvalisCeApp::RunCalCheckResultsDialog() {}
