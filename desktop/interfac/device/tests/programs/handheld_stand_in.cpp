// Started by the installation tests in place of the handheld program and the storage-card
// installer: appends its argument count and argument to "<root>/started.txt". Started with
// "TERMINATEOV3" it asks the running instance to end (the file "<root>/terminate") and ends at
// once; otherwise it runs until "<root>/terminate" or "<root>/stop" appears (at most 30 s).
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "wait_until.h"

int main(int argc, char** argv) {
  const char* root = std::getenv("ORVALIS_DEVICE_ROOT");
  if (root == nullptr) return 2;
  const std::filesystem::path dir(root);
  {
    std::ofstream out(dir / "started.txt", std::ios::app);
    out << (argc - 1) << "|" << (argc > 1 ? argv[1] : "") << "\n";
  }
  if (argc > 1 && std::strcmp(argv[1], "TERMINATEOV3") == 0) {
    std::ofstream(dir / "terminate") << "";
    return 0;
  }
  std::error_code ec;
  WaitUntil([&] { return std::filesystem::exists(dir / "terminate", ec) || std::filesystem::exists(dir / "stop", ec); },
            30000);
  std::filesystem::remove(dir / "terminate", ec);
  return 0;
}
