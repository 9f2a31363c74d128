/*
 * Opens the help file lying in the same folder as the library that contains a given address, and
 * silently does nothing when the library or file cannot be found.
 */
#include "ui/help_file.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/program_start.h"

namespace ui {

void OpenHelpFileBeside(const void* addressInLibrary) {
  Dl_info info{};
  if (dladdr(addressInLibrary, &info) == 0 || info.dli_fname == nullptr) return;
  const std::filesystem::path help = std::filesystem::path(info.dli_fname).parent_path() / "Orvalis Help.hlp";
  std::error_code ec;
  if (std::filesystem::is_regular_file(help, ec))
    platform::StartProgram({.program = "xdg-open", .arguments = {help.string()}, .searchPath = true});
}

}  // namespace ui
