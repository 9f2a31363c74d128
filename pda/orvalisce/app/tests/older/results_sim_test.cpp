// The older build shares these windows and rules: it runs the same cases as the current build.
#include "../results_sim_test.cpp"
