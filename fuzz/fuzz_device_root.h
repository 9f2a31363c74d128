// A device root of a fuzz target's own, under the temporary folder: set as ORVALIS_DEVICE_ROOT for
// the process and removed when it exits.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/device_root.h"

// Makes the root (`name` names its folder) and returns the host path of `handheldFile` in it, with
// the file's folder created. Aborts when any of it fails: the target could test nothing.
inline std::filesystem::path MakeFuzzDeviceRoot(const char* name, std::u16string_view handheldFile) {
  static std::filesystem::path root;
  std::string dir = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  root = dir;
  setenv("ORVALIS_DEVICE_ROOT", dir.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
  auto host = platform::MapDevicePath(handheldFile);
  if (!host) std::abort();
  std::filesystem::create_directories(host->parent_path());
  return *host;
}
