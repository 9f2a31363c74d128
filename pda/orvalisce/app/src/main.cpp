#include "app/win_main.h"

// Builds with the leak checker: the system's font configuration library keeps caches for the
// life of the process, which the checker would report at every end of the program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) { return WinMain(argc, argv); }
