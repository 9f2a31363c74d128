/*
 * Uses ORVALIS_DESKTOP_ROOT, or a folder under HOME or /tmp when that is unset or empty, and
 * creates it.
 */
#include "platform/desktop_root.h"

#include <cstdlib>
#include <system_error>

namespace platform {

std::filesystem::path DesktopRoot() {
  std::filesystem::path root;
  const char* env = std::getenv("ORVALIS_DESKTOP_ROOT");
  if (env != nullptr && *env != 0) {
    root = env;
  } else {
    const char* home = std::getenv("HOME");
    root = std::filesystem::path(home && *home ? home : "/tmp") / ".local/share/orvalis/desktop";
  }
  // Creation errors are dropped; the path is returned regardless.
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  return root;
}

}  // namespace platform
