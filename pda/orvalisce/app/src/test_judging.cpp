// Test judging and the history files: the verdict of a finished test against its definition, the
// results screen, and the test-results and calibration-check histories. Until this subject's code is
// here a finished test is not judged and no history line is written.
#include "app/orvalisce_app.h"

void COrvalisCeApp::JudgeTest() {}
void COrvalisCeApp::ShowTestResults() {}
void COrvalisCeApp::WriteCalCheckResult() {}
