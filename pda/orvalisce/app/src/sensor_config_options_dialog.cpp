#include "app/orvalisce_app.h"

int COrvalisCeApp::RunSensorConfigOptionsDialog() { return -1; }
