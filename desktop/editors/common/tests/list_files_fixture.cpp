/*
 * Helpers for tests that work on real files: a folder private to the running test, whole-file
 * binary writes and reads, and a comparison that names the first differing byte. ScratchDir needs
 * a running gtest test, as it takes the names from current_test_info.
 */
#include "list_files_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

std::filesystem::path ScratchDir() {
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  auto dir = std::filesystem::temp_directory_path() /
             ("orvalis-lists-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" + info->name());
  // A folder left under the same name is emptied first; the tests delete theirs with a remove_all
  // at their end.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ByteDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
  size_t n = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i)
    if (actual[i] != expected[i])
      return "first difference at offset " + std::to_string(i) + ": " + std::to_string(actual[i]) + " instead of " +
             std::to_string(expected[i]);
  // Reached when the common part is equal, so one string is a prefix of the other.
  if (actual.size() != expected.size())
    return "sizes differ: " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
  return "";
}
