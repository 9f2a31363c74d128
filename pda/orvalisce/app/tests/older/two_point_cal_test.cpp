// The older build shares the two-point calibration and the store of a pair: it runs the same cases
// as the current build.
#include "../two_point_cal_test.cpp"
