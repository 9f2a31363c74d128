// The worker's per-scan path through the statistics and the history ring must not allocate: it
// runs at up to eight scans a second for hours. Every allocation of this program is counted, and
// the count is read around the scan loop.
#include <gtest/gtest.h>

#include "allocation_fixture.h"

#include <atomic>
#include <bit>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/scan_buffer.h"
#include "engine/stats_engine.h"

namespace stats_ring_alloc_test {

namespace {
std::atomic<long>& gAllocations = test_allocations::count;
void* volatile gEscape = nullptr;
}  // namespace


namespace {

TEST(StatsRingAllocation, ScanPathAllocatesNothing) {
  for (int32_t channels : {80, 12, 0}) {
    SCOPED_TRACE(channels);
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(125));
    CScanDataBuffer ring(241);
    ring.Reset();
    std::vector<float> scan(80);
    const float off = std::bit_cast<float>(0xFFFFFFFFu);

    const long before = gAllocations.load();
    for (int i = 0; i < 5000; ++i) {
      for (int c = 0; c < 80; ++c) scan[static_cast<size_t>(c)] = (c + i) % 7 == 0 ? off : static_cast<float>(i + c);
      engine.AddScan(scan.data(), channels);
      // A test restarts the statistics on every scan until it has settled.
      if (i % 3 == 0) engine.Reset();
      CStatsSnapshot s;
      engine.GetSnapshot(s);
      ring.Push(channels, scan.data(), s);
      if (i % 500 == 0) engine.SetWindowType(i / 500 % 6);
    }
    const long during = gAllocations.load() - before;
    EXPECT_EQ(0, during);
  }
}

// The counter does see allocations, so the zero above means something.
TEST(StatsRingAllocation, CounterSeesAllocations) {
  const long before = gAllocations.load();
  {
    std::vector<float> v(100);
    gEscape = v.data();  // keeps the compiler from leaving the allocation out
  }
  EXPECT_GE(gAllocations.load() - before, 1);
}

}  // namespace

}  // namespace stats_ring_alloc_test
