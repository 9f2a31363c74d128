// The older build shares these windows and rules: it runs the same cases as the current build.
#include "../ended_dialogs_test.cpp"
