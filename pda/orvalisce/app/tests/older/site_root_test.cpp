// The older build on the device root that scripts/run prepares: the same cases as the current
// build's, with that build's refusal of the thermocouples of a generation-3 module.
#include "../site_root_test.cpp"
