// The older build shares the log-on and the PIN change: it runs the same cases, by its own storage rule.
#include "../users_reload_test.cpp"
