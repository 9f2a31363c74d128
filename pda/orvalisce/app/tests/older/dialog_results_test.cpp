// The older build shares these dialogs: it runs the same cases as the current build.
#include "../dialog_results_test.cpp"
