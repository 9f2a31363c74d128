// Started by the device stand-in's tests in place of a handheld program: writes its argument count,
// its argument and its device root to "<root>/started.txt" (appending), then runs until the file
// "<root>/stop" appears (at most 30 s).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "wait_until.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("ORVALIS_DEVICE_ROOT");
  if (root == nullptr) return 2;
  std::filesystem::path dir(root);
  {
    std::ofstream out(dir / "started.txt", std::ios::app);
    out << (argc - 1) << "|" << (argc > 1 ? argv[1] : "") << "|" << root << "\n";
  }
  WaitUntil([&] { return std::filesystem::exists(dir / "stop"); }, 30000);
  return 0;
}
