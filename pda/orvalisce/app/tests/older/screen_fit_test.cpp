// The older build's windows on the handheld's screen: the same cases as the current build's, on the
// older build's own menus, dialogs and message boxes.
#include "../screen_fit_test.cpp"
