#include "app/orvalisce_app.h"

void COrvalisCeApp::RunAboutDialog() {}
