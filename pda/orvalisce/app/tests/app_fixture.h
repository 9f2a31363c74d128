// Shared pieces of the handheld program's tests: the Qt application, a device root and runtime
// folder of the test's own, waiting while events run, and a handheld whose facts the test sets.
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
#include "platform/time.h"

// Creates the one QApplication of the test program (offscreen) on first use.
void EnsureQtApp();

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
  std::string oldRoot_, oldRuntime_, oldScreen_;
  bool hadRoot_ = false, hadRuntime_ = false, hadScreen_ = false;
};

// Runs events until `done` holds or the time is up; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs events for a while: the time a check that something does not happen gives it to happen.
void RunEventsFor(int ms);

// The program under test (orvalisce, or orvalisce-v4 for the older build's tests), built beside
// the test programs.
std::string ProgramPath();
// Where tests leave files for people to look at (screenshots).
std::filesystem::path ArtefactDir();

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
