#include "app/orvalisce_app.h"

void COrvalisCeApp::RunFileManagementDialog() {}
void COrvalisCeApp::RunCalCheckResultsDialog() {}
