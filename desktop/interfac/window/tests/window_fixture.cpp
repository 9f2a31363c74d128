/*
 * Gives a test its own temporary folder and points the two environment variables into it; the
 * destructor deletes the tree.
 */
#include "window_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
// A folder of the test's own with an empty home folder in it.
std::filesystem::path FreshBase() {
  std::string pattern = (std::filesystem::temp_directory_path() / "interfac_window_XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the writable buffer that data()
  // gives.
  const std::filesystem::path base = mkdtemp(pattern.data());
  std::filesystem::create_directories(base / "home");
  return base;
}
}  // namespace

TestDesktop::TestDesktop()
    : base_(FreshBase()),
      desktopRoot_("ORVALIS_DESKTOP_ROOT", (base_ / "desktop").string()),
      home_("HOME", (base_ / "home").string()) {}

TestDesktop::~TestDesktop() {
  // With an error code, a failed removal is ignored rather than thrown.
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
