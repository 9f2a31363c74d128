// A folder of the running test's own under the temporary folder, named for the kind of test, the
// process and the test, so that tests run side by side never share one.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

// Made empty (what an earlier run of the same test left is removed first); the test removes it.
// It is right in the temporary folder, whatever the test's name: a parameterised test's ("Case/0")
// would otherwise make a folder inside another, and removing the inner one would leave the outer.
inline std::filesystem::path FreshScratchFolder(const std::string& kind) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '.');
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("orvalis-" + kind + "-" + std::to_string(::getpid()) + "-" + test);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
