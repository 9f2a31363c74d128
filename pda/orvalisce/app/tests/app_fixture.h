// Shared pieces of the handheld program's tests: a device root and runtime folder of the test's own,
// the program under test, and a handheld whose facts the test sets. The Qt application, waiting while
// events run and the screenshots' folder are every windowed test's (ui_fixture.h).
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/housekeeping.h"
#include "environment_guard.h"
#include "platform/time.h"
#include "ui_fixture.h"

// A fresh device root and private runtime folder, set in ORVALIS_DEVICE_ROOT and XDG_RUNTIME_DIR for
// the lifetime of the object (and for the programs the test starts); ORVALIS_SCREEN is cleared.
// However the test ends (an assertion that returns early included), the device's programs that were
// started on its roots and still run are ended with it: none outlives the test holding its output.
class TestDevice {
 public:
  TestDevice();
  ~TestDevice();
  const std::filesystem::path& base() const { return base_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& runtime() const { return runtime_; }
  // Another device root beside the first (a second handheld).
  std::filesystem::path MakeOtherRoot(const std::string& name);

 private:
  std::filesystem::path base_, root_, runtime_;
  std::vector<std::filesystem::path> otherRoots_;
  EnvironmentGuard deviceRoot_, runtimeFolder_, screen_;
};

// The program under test (orvalisce, or orvalisce-v4 for the older build's tests), built beside
// the test programs.
std::string ProgramPath();

// A file's bytes as text (empty when it cannot be read), for byte-for-byte comparisons.
std::string FileText(const std::filesystem::path& path);
// Whether two files hold the same bytes; when not, says where they first differ and their sizes,
// never their contents (a program file's text would make a failure's message megabytes long).
::testing::AssertionResult SameFileBytes(const std::filesystem::path& actual, const std::filesystem::path& expected);
// A calendar time, as the tests' clocks give it.
platform::SystemTime LocalTime(int year, int month, int day, int hour, int minute, int second);

// Counts of colours in a region, and whether one close to a colour is there.
bool HasColour(const QImage& image, const QRect& area, QRgb colour, int tolerance = 8);
int CountColour(const QImage& image, const QRect& area, QRgb colour, int tolerance = 8);

// A handheld whose division, store, battery and storage space are whatever the test says, and which
// counts the reads of the division.
class FakeSystem : public HandheldSystem {
 public:
  MemoryDivision division{2000, 2560, 1024};
  uint64_t storeFree = 1'000'000;
  uint8_t backupFlag = kBackupBatteryHigh;
  double percentFree = 50.0;
  double megabytesFree = 100.0;
  int divisionReads = 0;
  std::vector<uint32_t> divisionWrites;

  bool GetMemoryDivision(MemoryDivision& out) override {
    ++divisionReads;
    out = division;
    return true;
  }
  bool SetMemoryDivision(uint32_t storagePages) override {
    const uint32_t total = division.storagePages + division.programPages;
    divisionWrites.push_back(storagePages);
    division.storagePages = storagePages;
    division.programPages = total - storagePages;
    return true;
  }
  bool GetStoreFreeBytes(uint64_t& out) override {
    out = storeFree;
    return true;
  }
  uint8_t BackupBatteryFlag() override { return backupFlag; }
  double StorageFreePercent(const std::u16string&) override { return percentFree; }
  double StorageFreeMB(const std::u16string&) override { return megabytesFree; }
};
