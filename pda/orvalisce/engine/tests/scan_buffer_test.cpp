#include "engine/scan_buffer.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace scan_buffer_test {

namespace {

constexpr int32_t kWords = CScanRecord::kWords;

bool IsNoValue(float f) { return std::bit_cast<uint32_t>(f) == CScanRecord::kNoValueBits; }

bool RecordIsEmpty(const CScanDataBuffer& ring, int32_t index) {
  CScanRecord r;
  if (!ring.ReadRecord(index, r)) return false;
  for (float v : r.values)
    if (!IsNoValue(v)) return false;
  for (float v : r.statistics)
    if (!IsNoValue(v)) return false;
  return true;
}

// A record whose 86 words all carry one number, so a reader can tell a whole record from a torn one.
void PushNumbered(CScanDataBuffer& ring, float n) {
  std::vector<float> values(CScanRecord::kChannels, n);
  std::vector<float> stats(CScanRecord::kStatistics, n);
  ring.Push(CScanRecord::kChannels, values.data(), stats.data());
}

// The records in time order, oldest first: the filled count of records ending at the write index,
// walking backwards and wrapping from 0 to capacity - 1. Call while holding the lock.
std::vector<CScanRecord> TimeOrder(const CScanDataBuffer& ring) {
  std::vector<CScanRecord> out(static_cast<size_t>(ring.GetFilledCount()));
  int32_t index = ring.GetWriteIndex();
  for (size_t k = out.size(); k-- > 0;) {
    ring.ReadRecord(index, out[k]);
    index = index == 0 ? ring.GetCapacity() - 1 : index - 1;
  }
  return out;
}

// Channel c of the records in time order read the way the chart views walk the flat word array:
// n filled records, head h, F words; start at (h + 1) mod n once the ring is full, else at 0.
std::vector<float> ChannelAsViewsReadIt(const CScanDataBuffer& ring, int32_t channel) {
  const float* words = ring.GetRecords();
  int32_t n = ring.GetFilledCount(), h = ring.GetWriteIndex(), f = ring.GetFloatCount();
  int32_t start = n >= ring.GetCapacity() ? (h + 1) % n : 0;
  std::vector<float> out;
  for (int32_t j = 0; j < n; ++j) out.push_back(words[(start * kWords + channel + kWords * j) % f]);
  return out;
}

TEST(ScanBufferInit, NewRingHoldsOneEmptyRecord) {
  CScanDataBuffer ring(5);
  ring.Lock();
  EXPECT_EQ(5, ring.GetCapacity());
  EXPECT_EQ(5 * 86, ring.GetFloatCount());
  EXPECT_EQ(0, ring.GetWriteIndex());
  EXPECT_EQ(1, ring.GetFilledCount());
  ASSERT_NE(nullptr, ring.GetRecords());
  // Every word of the storage starts as "no value", not whatever memory held.
  for (int32_t i = 0; i < ring.GetFloatCount(); ++i) ASSERT_TRUE(IsNoValue(ring.GetRecords()[i])) << i;
  ring.Unlock();
}

TEST(ScanBufferInit, NoRecordsForCapacityZeroOrLess) {
  for (int32_t capacity : {0, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(capacity);
    CScanDataBuffer ring(capacity);
    ring.Lock();
    EXPECT_EQ(0, ring.GetCapacity());
    EXPECT_EQ(0, ring.GetFloatCount());
    EXPECT_EQ(nullptr, ring.GetRecords());
    EXPECT_EQ(0, ring.GetFilledCount());
    EXPECT_EQ(0, ring.GetWriteIndex());
    CScanRecord r;
    EXPECT_FALSE(ring.ReadRecord(0, r));
    ring.Unlock();
    // Pushing and clearing are refused quietly: no write through missing storage.
    float v[3] = {1, 2, 3};
    float s[6] = {};
    EXPECT_FALSE(ring.Push(3, v, s));
    ring.Reset();
    ring.Lock();
    EXPECT_EQ(0, ring.GetFilledCount());
    EXPECT_EQ(0, ring.GetWriteIndex());
    ring.Unlock();
    // Init makes it usable.
    EXPECT_TRUE(ring.Init(2));
    EXPECT_TRUE(ring.Push(3, v, s));
    ring.Lock();
    EXPECT_EQ(1, ring.GetWriteIndex());
    EXPECT_EQ(2, ring.GetFilledCount());
    ring.Unlock();
  }
}

TEST(ScanBufferInit, InitAgainResizesAndClears) {
  CScanDataBuffer ring(4);
  for (int i = 0; i < 6; ++i) PushNumbered(ring, static_cast<float>(i));
  EXPECT_TRUE(ring.Init(2));
  ring.Lock();
  EXPECT_EQ(2, ring.GetCapacity());
  EXPECT_EQ(2 * 86, ring.GetFloatCount());
  EXPECT_EQ(1, ring.GetFilledCount());
  EXPECT_TRUE(RecordIsEmpty(ring, 0));
  EXPECT_TRUE(RecordIsEmpty(ring, 1));
  ring.Unlock();
  EXPECT_FALSE(ring.Init(0));
  ring.Lock();
  EXPECT_EQ(nullptr, ring.GetRecords());
  ring.Unlock();
}

TEST(ScanBufferReset, OneEmptyRecordAtIndexZeroThenPushesFromOne) {
  CScanDataBuffer ring(4);
  for (int i = 0; i < 9; ++i) PushNumbered(ring, static_cast<float>(i + 10));
  ring.Reset();
  ring.Lock();
  EXPECT_EQ(0, ring.GetWriteIndex());
  EXPECT_EQ(1, ring.GetFilledCount());
  EXPECT_TRUE(RecordIsEmpty(ring, 0));
  ring.Unlock();

  PushNumbered(ring, 1.0f);
  ring.Lock();
  EXPECT_EQ(1, ring.GetWriteIndex());
  EXPECT_EQ(2, ring.GetFilledCount());
  CScanRecord r;
  ASSERT_TRUE(ring.ReadRecord(1, r));
  EXPECT_EQ(1.0f, r.values[0]);
  EXPECT_TRUE(RecordIsEmpty(ring, 0));
  ring.Unlock();
}

TEST(ScanBufferPush, WriteIndexAndFilledCountAfterPushes) {
  struct Case {
    int32_t capacity;
    int pushes;
    int32_t writeIndex;
    int32_t filled;
  };
  const Case cases[] = {
      {3, 0, 0, 1}, {3, 1, 1, 2}, {3, 2, 2, 3}, {3, 3, 0, 3}, {3, 4, 1, 3},
      {1, 1, 0, 1}, {1, 5, 0, 1}, {240, 239, 239, 240}, {240, 240, 0, 240}, {240, 1000, 40, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + " pushes " + std::to_string(c.pushes));
    CScanDataBuffer ring(c.capacity);
    ring.Reset();
    for (int i = 0; i < c.pushes; ++i) PushNumbered(ring, static_cast<float>(i));
    ring.Lock();
    EXPECT_EQ(c.writeIndex, ring.GetWriteIndex());
    EXPECT_EQ(c.filled, ring.GetFilledCount());
    ring.Unlock();
  }
}

TEST(ScanBufferPush, CopiesOnlyTheConfiguredChannels) {
  CScanDataBuffer ring(2);
  std::vector<float> full(CScanRecord::kChannels, 7.0f);
  float stats[6] = {1, 2, 3, 4, 5, 6};
  ring.Push(80, full.data(), stats);  // index 1
  ring.Push(80, full.data(), stats);  // index 0
  // Back at index 1 with only three channels: the rest of the record keeps the older values.
  float three[3] = {-1.0f, -2.0f, -3.0f};
  float stats2[6] = {11, 12, 13, 14, 15, 16};
  ring.Push(3, three, stats2);
  CScanRecord r;
  ring.Lock();
  ASSERT_EQ(1, ring.GetWriteIndex());
  ASSERT_TRUE(ring.ReadRecord(1, r));
  ring.Unlock();
  EXPECT_EQ(-1.0f, r.values[0]);
  EXPECT_EQ(-3.0f, r.values[2]);
  for (int c = 3; c < 80; ++c) EXPECT_EQ(7.0f, r.values[static_cast<size_t>(c)]) << c;
  for (int k = 0; k < 6; ++k) EXPECT_EQ(stats2[k], r.statistics[static_cast<size_t>(k)]);
}

TEST(ScanBufferPush, OutOfRangeCountsAndMissingArrays) {
  std::vector<float> many(200);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i);
  float stats[6] = {-1, -2, -3, -4, -5, -6};
  struct Case {
    const char* name;
    int32_t count;
    const float* values;
    const float* stats;
    int32_t channelsWritten;
    bool statsWritten;
  };
  const Case cases[] = {
      {"more than 80 channels stops at 80", 200, many.data(), stats, 80, true},
      {"negative count copies no channel", -4, many.data(), stats, 0, true},
      {"null values copy no channel", 50, nullptr, stats, 0, true},
      {"null statistics keep the statistics words", 10, many.data(), nullptr, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CScanDataBuffer ring(3);
    EXPECT_TRUE(ring.Push(c.count, c.values, c.stats));
    CScanRecord r;
    ring.Lock();
    ASSERT_TRUE(ring.ReadRecord(1, r));
    ring.Unlock();
    for (int32_t ch = 0; ch < 80; ++ch) {
      float v = r.values[static_cast<size_t>(ch)];
      if (ch < c.channelsWritten)
        EXPECT_EQ(static_cast<float>(ch), v) << ch;
      else
        EXPECT_TRUE(IsNoValue(v)) << ch;
    }
    for (size_t k = 0; k < 6; ++k) {
      if (c.statsWritten)
        EXPECT_EQ(stats[k], r.statistics[k]);
      else
        EXPECT_TRUE(IsNoValue(r.statistics[k]));
    }
  }
}

TEST(ScanBufferPush, SnapshotFiguresInTheirOrder) {
  CScanDataBuffer ring(2);
  CStatsSnapshot s;
  s.mean = 1.5f;
  s.max = 3.0f;
  s.min = 0.5f;
  s.range = 2.5f;
  s.meanOfMeans = 1.25f;
  s.meanOfRanges = 2.25f;
  s.windowSeconds = 99.0f;
  s.minIndex = 4;
  s.maxIndex = 7;
  float v[2] = {0.5f, 3.0f};
  ring.Push(2, v, s);
  CScanRecord r;
  ring.Lock();
  ASSERT_TRUE(ring.ReadRecord(1, r));
  ring.Unlock();
  const float expected[6] = {1.5f, 3.0f, 0.5f, 2.5f, 1.25f, 2.25f};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(expected[k], r.statistics[k]) << k;
  EXPECT_TRUE(IsNoValue(r.values[2]));
}

// After every push, the records in time order are the newest pushes, oldest first, across any
// number of wraps; until the ring is full the cleared record leads. The views' flat-array walk
// gives the same sequence.
TEST(ScanBufferOrder, TimeOrderAcrossWrapAround) {
  for (int32_t capacity : {1, 2, 7, 64}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    CScanDataBuffer ring(capacity);
    ring.Reset();
    for (int pushed = 1; pushed <= 3 * capacity + 5; ++pushed) {
      PushNumbered(ring, static_cast<float>(pushed));
      ring.Lock();
      std::vector<CScanRecord> order = TimeOrder(ring);
      std::vector<float> viewOrder = ChannelAsViewsReadIt(ring, 5);
      ring.Unlock();
      ASSERT_EQ(static_cast<size_t>(std::min(pushed + 1, capacity)), order.size()) << pushed;
      ASSERT_EQ(order.size(), viewOrder.size());
      for (size_t k = 0; k < order.size(); ++k) {
        // Position k from the end holds push number pushed - (size - 1 - k); number 0 is the cleared record.
        int expected = pushed - static_cast<int>(order.size() - 1 - k);
        if (expected == 0) {
          EXPECT_TRUE(IsNoValue(order[k].values[5])) << pushed << "/" << k;
          EXPECT_TRUE(IsNoValue(viewOrder[k])) << pushed << "/" << k;
        } else {
          EXPECT_EQ(static_cast<float>(expected), order[k].values[5]) << pushed << "/" << k;
          EXPECT_EQ(static_cast<float>(expected), order[k].statistics[3]) << pushed << "/" << k;
          EXPECT_EQ(static_cast<float>(expected), viewOrder[k]) << pushed << "/" << k;
        }
      }
      if (HasFailure()) return;
    }
  }
}

// The lock has no owner: a view may take it on one thread and give it back on another, and a
// push waits for it.
TEST(ScanBufferLock, ReleasedByAnotherThreadAndHoldsOffPushes) {
  CScanDataBuffer ring(4);
  ring.Lock();
  std::atomic<bool> pushed{false};
  std::thread writer([&] {
    PushNumbered(ring, 42.0f);
    pushed = true;
  });
  LetTimePass(50);
  EXPECT_FALSE(pushed.load());
  std::thread releaser([&] { ring.Unlock(); });
  releaser.join();
  writer.join();
  EXPECT_TRUE(pushed.load());
  ring.Lock();
  EXPECT_EQ(1, ring.GetWriteIndex());
  ring.Unlock();
  // A surplus Unlock does not open the lock to two holders.
  ring.Unlock();
  ring.Lock();
  std::atomic<bool> second{false};
  std::thread other([&] {
    ring.Lock();
    second = true;
    ring.Unlock();
  });
  LetTimePass(50);
  EXPECT_FALSE(second.load());
  ring.Unlock();
  other.join();
  EXPECT_TRUE(second.load());
}

// The worker pushes while the user-interface thread reads the history (and now and then clears
// it). Under the lock every record is whole and the history is a run of consecutive pushes. The
// writer waits for a read after every hundred pushes, so the two really interleave however the
// scheduler favours one of them.
TEST(ScanBufferThreads, WriterAndReaderThreads) {
  constexpr int32_t kCapacity = 241;
  constexpr int kPushes = 30000;
  CScanDataBuffer ring(kCapacity);
  ring.Reset();
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread writer([&] {
    for (int i = 1; i <= kPushes; ++i) {
      PushNumbered(ring, static_cast<float>(i));
      if (i % 100 == 0) {
        const int seen = reads.load();
        while (reads.load() == seen) std::this_thread::yield();
      }
    }
    done = true;
  });
  bool whole = true, consecutive = true, counts = true;
  int readsWithPushes = 0;
  while (!done) {
    ring.Lock();
    int32_t filled = ring.GetFilledCount();
    counts = counts && filled >= 1 && filled <= kCapacity && ring.GetWriteIndex() >= 0 &&
             ring.GetWriteIndex() < kCapacity && ring.GetFloatCount() == kCapacity * kWords;
    std::vector<CScanRecord> order = TimeOrder(ring);
    ring.Unlock();
    const int r = reads.fetch_add(1) + 1;
    float previous = -1;
    for (const CScanRecord& record : order) {
      float n = record.values[0];
      if (IsNoValue(n)) {  // only the cleared record, and only as the oldest
        consecutive = consecutive && previous < 0;
        previous = 0;
        continue;
      }
      for (float v : record.values) whole = whole && v == n;
      for (float v : record.statistics) whole = whole && v == n;
      consecutive = consecutive && (previous <= 0 || n == previous + 1);
      previous = n;
    }
    if (previous > 0) ++readsWithPushes;
    if (r % 200 == 0) ring.Reset();
  }
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(consecutive);
  EXPECT_TRUE(counts);
  EXPECT_GT(readsWithPushes, 0);
  // The last push is the newest record, unless a clear came after it.
  ring.Lock();
  std::vector<CScanRecord> last = TimeOrder(ring);
  ring.Unlock();
  ASSERT_FALSE(last.empty());
  if (!IsNoValue(last.back().values[0])) {
    EXPECT_EQ(static_cast<float>(kPushes), last.back().values[0]);
  }
}

}  // namespace

}  // namespace scan_buffer_test
