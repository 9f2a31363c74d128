// The memory split of the housekeeping timer, step by step, and the device stand-in's division.
#include <gtest/gtest.h>

#include "app/housekeeping.h"
#include "app_fixture.h"

namespace housekeeping_test {

namespace {
// The page count is widened to 64 bits before the multiplication, so a large division cannot wrap.
// For 2,621 pages of 1000 bytes it gives 2,621,000.
uint64_t Program(const FakeSystem& s) { return uint64_t(s.division.programPages) * s.division.pageSize; }
}  // namespace

// The steps form one history, so their order matters: a step with 0 program pages starts from the
// division, the low-storage state and the armed warning that the step before left. Inserting or
// moving a step changes what the later ones must expect.
TEST(MemorySplit, RulesInTurn) {
  // Pages of 1000 bytes keep the arithmetic visible; 10,000 pages in all.
  struct Step {
    const char* what;
    uint32_t programPages;  // 0: keep what the previous step left
    uint64_t storeFree;
    // Expected return value of this one check. The warning shows at 2,489,000, stays quiet at
    // 2,459,000 though the store is still short, is re-armed by the 100,000 bytes free, and shows
    // again at 2,429,000.
    bool warning;           // the low-storage warning is due
    bool storageLow;
    // Only whole pages move, so figures are rounded down to 1000 bytes here: the target is
    // 2,621,000, where the 256-byte pages of the next test reach 2,621,440 exactly.
    uint64_t programAfter;
  } steps[] = {
      {"too much program memory is cut to the target", 2700, 1'000'000, false, false, 2'621'000},
      {"at the target with ample store nothing moves", 0, 1'000'000, false, false, 2'621'000},
      {"at the target with a short store storage gets squeezed program memory", 0, 20'000, false, true, 2'519'000},
      {"squeezed and still short: 30 more pages to storage and the warning", 0, 20'000, true, true, 2'489'000},
      {"still short: more storage but the warning only once", 0, 20'000, false, true, 2'459'000},
      {"between the thresholds: storage stays low, the warning is re-armed", 0, 100'000, false, true, 2'459'000},
      {"short again: the warning shows again", 0, 20'000, true, true, 2'429'000},
      {"relieved: back to the target", 0, 200'000, false, false, 2'621'000},
      {"2,600,000 bytes and 20,000 free: storage grows and the warning shows", 2600, 20'000, true, true, 2'570'000},
      {"low program memory with storage fine goes back to the target", 2400, 1'000'000, false, false, 2'621'000},
  };
  FakeSystem system;
  system.division = MemoryDivision{10000 - 2700, 2700, 1000};
  MemorySplitState state;
  for (const Step& step : steps) {
    if (step.programPages != 0) system.division = MemoryDivision{10000 - step.programPages, step.programPages, 1000};
    system.storeFree = step.storeFree;
    // The step at 2600 pages expects a warning, so it is armed by hand and does not depend on what
    // the earlier steps left.
    if (step.programPages == 2600) state.warningArmed = true;
    EXPECT_EQ(CheckMemorySplit(system, state), step.warning) << step.what;
    EXPECT_EQ(state.storageLow, step.storageLow) << step.what;
    EXPECT_EQ(Program(system), step.programAfter) << step.what;
    // Pages only change sides: whatever the check moves, the total of 10,000 must hold.
    EXPECT_EQ(system.division.storagePages + system.division.programPages, 10000u) << step.what;
  }
}

// Each case starts from a fresh state, so the cases are independent. They sit in pairs one page or
// one byte apart: 25,600 bytes free leaves 2,611,200 alone, while 25,599 squeezes program memory
// to 2,519,040.
TEST(MemorySplit, EdgesOfTheBands) {
  struct Case {
    uint64_t program;  // bytes, in pages of 256
    uint64_t storeFree;
    bool storageLow;
    uint64_t programAfter;
  } cases[] = {
      {2'631'680, 1'000'000, false, 2'631'680},  // the top of the band is not too much
      {2'631'936, 1'000'000, false, 2'621'440},  // one page more is
      {2'611'200, 25'600, false, 2'611'200},     // the bottom of the band, store just enough
      {2'611'200, 25'599, true, 2'519'040},      // store one byte short
      {2'610'944, 138'240, true, 2'610'944},     // below the band: not yet relieved
      {2'610'944, 138'241, false, 2'621'440},    // relieved
      {2'508'544, 30'000, true, 2'508'544},      // storage low: no restore below 2,508,800
  };
  for (const Case& c : cases) {
    FakeSystem system;
    // Every program size in the table is a multiple of 256, so the division is exact: 2,631,680
    // gives 10,280 pages.
    const uint32_t pages = uint32_t(c.program / 256);
    system.division = MemoryDivision{40000 - pages, pages, 256};
    system.storeFree = c.storeFree;
    MemorySplitState state;
    CheckMemorySplit(system, state);
    EXPECT_EQ(state.storageLow, c.storageLow) << c.program << "/" << c.storeFree;
    EXPECT_EQ(Program(system), c.programAfter) << c.program << "/" << c.storeFree;
  }
}

TEST(MemorySplit, NothingChangesWithoutReadings) {
  class Unreadable : public FakeSystem {
   public:
    bool GetStoreFreeBytes(uint64_t&) override { return false; }
  } system;
  // 3,000,000 bytes of program memory would be cut to the target if the store could be read, so an
  // untouched division shows that the failed reading stopped the check.
  system.division = MemoryDivision{100, 3000, 1000};
  MemorySplitState state;
  // Set beforehand to differ from the default, so that a reset by the check would be noticed.
  state.storageLow = true;
  EXPECT_FALSE(CheckMemorySplit(system, state));
  EXPECT_TRUE(state.storageLow);
  EXPECT_TRUE(system.divisionWrites.empty());
}

TEST(DeviceRootSystem, KeepsItsDivisionAndReadsTheDeviceRoot) {
  TestDevice device;
  DeviceRootSystem system;
  MemoryDivision d;
  ASSERT_TRUE(system.GetMemoryDivision(d));
  EXPECT_EQ(uint64_t(d.programPages) * d.pageSize, 2'621'440u);
  const uint32_t total = d.storagePages + d.programPages;
  // The argument is the new number of storage pages; program memory gets the rest, so 10 more here
  // means 10 fewer there.
  ASSERT_TRUE(system.SetMemoryDivision(d.storagePages + 10));
  MemoryDivision after;
  system.GetMemoryDivision(after);
  EXPECT_EQ(after.programPages, d.programPages - 10);
  EXPECT_EQ(after.storagePages + after.programPages, total);
  // More storage pages than the device has in all must be refused.
  EXPECT_FALSE(system.SetMemoryDivision(total + 1));
  uint64_t free = 0;
  EXPECT_TRUE(system.GetStoreFreeBytes(free));
  EXPECT_GT(free, 0u);
  EXPECT_EQ(system.BackupBatteryFlag(), kBackupBatteryUnknown);
  EXPECT_EQ(system.StorageFreePercent(u""), 0.0);
  // The card's folder has to exist under the device root before its free space can be read through
  // the device path.
  std::filesystem::create_directories(device.root() / "Storage Card");
  EXPECT_GT(system.StorageFreePercent(u"\\Storage Card\\"), 0.0);
  EXPECT_GT(system.StorageFreeMB(u"\\Storage Card\\"), 0.0);
}

}  // namespace housekeeping_test
