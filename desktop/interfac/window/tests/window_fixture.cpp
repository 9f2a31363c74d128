#include "window_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

TestDesktop::TestDesktop() {
  std::string pattern = (std::filesystem::temp_directory_path() / "interfac_window_XXXXXX").string();
  base_ = mkdtemp(pattern.data());
  std::filesystem::create_directories(base_ / "home");
  const char* home = std::getenv("HOME");
  oldHome_ = home ? home : "";
  const char* root = std::getenv("ORVALIS_DESKTOP_ROOT");
  hadRoot_ = root != nullptr;
  oldRoot_ = root ? root : "";
  setenv("ORVALIS_DESKTOP_ROOT", (base_ / "desktop").c_str(), 1);
  setenv("HOME", (base_ / "home").c_str(), 1);
}

TestDesktop::~TestDesktop() {
  setenv("HOME", oldHome_.c_str(), 1);
  if (hadRoot_) {
    setenv("ORVALIS_DESKTOP_ROOT", oldRoot_.c_str(), 1);
  } else {
    unsetenv("ORVALIS_DESKTOP_ROOT");
  }
  std::error_code ec;
  std::filesystem::remove_all(base_, ec);
}

void TestDesktop::WriteIni(const std::string& text) const {
  std::filesystem::create_directories(IniPath().parent_path());
  std::ofstream(IniPath(), std::ios::binary) << text;
}

std::string TestDesktop::IniText() const {
  std::ifstream in(IniPath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
