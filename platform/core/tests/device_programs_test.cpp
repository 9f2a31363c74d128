#include "platform/device_programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/device_root.h"
#include "platform/errors.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class DeviceProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvalis-programs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DeviceProgramsTest, ADeviceFileThatIsNoMappedProgramIsRefusedWithItsReason) {
  std::ofstream(root_ / ".device.ini") << "[programs]\nmapped.exe=/nonexistent/program\n";
  fs::create_directories(root_ / "Orvalis/folder.exe");
  std::ofstream(root_ / "Orvalis/other.exe") << "x";
  std::ofstream(root_ / "Orvalis/mapped.exe") << "x";
  const struct {
    const char* path;
    uint32_t result;
  } cases[] = {
      {"\\Orvalis\\missing.exe", kErrFileNotFound},
      {"\\Nowhere\\mapped.exe", kErrPathNotFound},
      {"\\Orvalis\\folder.exe", kErrAccessDenied},
      {"\\Orvalis\\..\\..\\mapped.exe", kErrInvalidName},
      {"\\Orvalis\\other.exe", kErrBadProgram},
      {"\\Orvalis\\mapped.exe", kErrFileNotFound},  // the built program it maps to is missing
  };
  for (const auto& c : cases) EXPECT_EQ(StartDeviceProgram(root_, c.path, ""), c.result) << c.path;
}

TEST_F(DeviceProgramsTest, CreateFolderPathMakesEveryFolderFromTheTopAndReusesExistingSpellings) {
  fs::create_directories(root_ / "ORVALIS");
  EXPECT_TRUE(CreateFolderPath(root_, "\\Orvalis\\Data\\Logs"));
  EXPECT_TRUE(fs::is_directory(root_ / "ORVALIS/Data/Logs"));
  EXPECT_FALSE(fs::exists(root_ / "Orvalis"));
  EXPECT_TRUE(CreateFolderPath(root_, "\\Orvalis\\Data\\Logs"));  // all there already
  EXPECT_FALSE(CreateFolderPath(root_, "\\Orvalis\\..\\..\\escape"));
  std::ofstream(root_ / "ORVALIS/file") << "x";
  EXPECT_FALSE(CreateFolderPath(root_, "\\Orvalis\\file\\below"));
}

}  // namespace
