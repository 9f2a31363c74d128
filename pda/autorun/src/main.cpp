#include "autorun/installer.h"

int main(int argc, char** argv) {
  try {
    return autorun::Run(argc, argv);
  } catch (...) {
    // Nothing is ever reported, and the exit code is 0 in every case.
    return 0;
  }
}
