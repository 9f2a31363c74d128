// The older build's scan-history ring: 36 channels a record, under a mutex that each thread takes
// and gives back itself.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/scan_buffer.h"
#include "wait_until.h"

namespace scan_ring_test {

namespace {

bool IsNoValue(float f) { return std::bit_cast<uint32_t>(f) == CScanRecord::kNoValueBits; }

TEST(OlderScanRing, RecordsHoldThirtySixChannelsAndTheSixStatistics) {
  static_assert(CScanRecord::kChannels == 36);
  static_assert(CScanRecord::kWords == 42);
  CScanDataBuffer ring(3);
  std::vector<float> values(50);
  for (size_t i = 0; i < values.size(); ++i) values[i] = float(i);
  const float stats[6] = {-1, -2, -3, -4, -5, -6};
  ASSERT_TRUE(ring.Push(50, values.data(), stats));  // index 1: the channels past 36 are not kept
  const float three[3] = {100, 101, 102};
  ASSERT_TRUE(ring.Push(3, three, stats));  // index 2

  ring.Lock();
  EXPECT_EQ(ring.GetFloatCount(), 3 * 42);
  const float* words = ring.GetRecords();
  ASSERT_NE(words, nullptr);
  // The views walk the flat array: record k's channel c is word 42 k + c, its statistics follow.
  for (int c = 0; c < 36; ++c) EXPECT_EQ(words[42 + c], float(c)) << c;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(words[42 + 36 + k], stats[k]) << k;
  EXPECT_EQ(words[2 * 42 + 2], 102.0f);
  EXPECT_TRUE(IsNoValue(words[2 * 42 + 3]));
  CScanRecord r;
  ASSERT_TRUE(ring.ReadRecord(1, r));
  EXPECT_EQ(r.values[35], 35.0f);
  EXPECT_EQ(r.statistics[5], -6.0f);
  EXPECT_EQ(ring.GetWriteIndex(), 2);
  EXPECT_EQ(ring.GetFilledCount(), 3);
  ring.Unlock();
}

// A reader holding the lock holds off the worker's push until it gives the lock back.
TEST(OlderScanRing, AReaderHoldingTheLockHoldsOffPushes) {
  CScanDataBuffer ring(4);
  ring.Lock();
  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    const float v[1] = {7.0f};
    ring.Push(1, v, nullptr);
    pushed = true;
  });
  LetTimePass(50);
  EXPECT_FALSE(pushed.load());
  ring.Unlock();
  writer.join();
  EXPECT_TRUE(pushed.load());
  ring.Lock();
  EXPECT_EQ(ring.GetWriteIndex(), 1);
  ring.Unlock();
}

}  // namespace

}  // namespace scan_ring_test
