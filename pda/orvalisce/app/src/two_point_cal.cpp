// The two-point resistance calibration: a finished calibration run's point is stored as the first
// point or paired with it, and the calibration computed from the pair is written. Until this
// subject's code is here no point is acceptable and none is stored.
#include "app/orvalisce_app.h"

int COrvalisCeApp::AcceptCalPoint(CCalPoint& /*point*/) { return 0; }
void COrvalisCeApp::ProcessCalPoint(CCalPoint& /*point*/) {}
