// The stream ring on its own: records back to back, wrapping, the full ring that loses exactly
// its oldest records, and the empty ring.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "kora_fixture.h"
#include "stream_ring.h"

namespace stream_ring_test {

namespace {

using koratest::Bytes;

// A record of `n` data bytes whose first data byte is `tag`.
Bytes Record(uint8_t tag, uint8_t n) {
  Bytes r{0x00, 'X', n};
  for (uint8_t i = 0; i < n; ++i) r.push_back(i == 0 ? tag : uint8_t(tag + i));
  return r;
}

Bytes Take(kora::CStreamRing& ring) {
  std::array<uint8_t, 258> out{};
  const size_t n = ring.Take(out);
  return Bytes(out.begin(), out.begin() + long(n));
}

TEST(StreamRingTest, RecordsComeOutOldestFirstAndWholeAcrossTheWrap) {
  kora::CStreamRing ring(40);
  EXPECT_TRUE(ring.Empty());
  EXPECT_TRUE(Take(ring).empty());

  // 13 + 13 bytes, then take one: the read index moves past the first record.
  ring.Store(Record(1, 10));
  ring.Store(Record(2, 10));
  EXPECT_EQ(Take(ring), Record(1, 10));
  EXPECT_EQ(ring.ReadIndex(), 13u);
  EXPECT_EQ(ring.WriteIndex(), 26u);
  // 20 bytes from 26: 14 to the end, 6 at the start.
  EXPECT_EQ(ring.Store(Record(3, 17)), 0u);
  EXPECT_EQ(ring.WriteIndex(), 6u);
  EXPECT_EQ(Take(ring), Record(2, 10));
  EXPECT_EQ(Take(ring), Record(3, 17));  // joined from its two pieces
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());

  // A record whose length byte lies past the end of the ring.
  kora::CStreamRing edge(20);
  edge.Store(Record(4, 15));  // 18 bytes: 0..17
  EXPECT_EQ(Take(edge), Record(4, 15));
  edge.Store(Record(5, 3));   // 6 bytes from 18: type at 19, n at 0
  EXPECT_EQ(Take(edge), Record(5, 3));
}

TEST(StreamRingTest, AFullRingDropsExactlyTheOldestRecordsNeeded) {
  kora::CStreamRing ring(100);
  // Ten records of 10 bytes fill the ring exactly: equal indexes, non-empty.
  for (uint8_t k = 0; k < 10; ++k) EXPECT_EQ(ring.Store(Record(k, 7)), 0u);
  EXPECT_FALSE(ring.Empty());
  EXPECT_EQ(ring.ReadIndex(), ring.WriteIndex());
  EXPECT_EQ(ring.Used(), 100u);

  // 25 bytes need room of three 10-byte records.
  EXPECT_EQ(ring.Store(Record(100, 22)), 3u);
  // 10 bytes: one more.
  EXPECT_EQ(ring.Store(Record(101, 7)), 1u);
  // A record that ends exactly at the read index needs no drop.
  kora::CStreamRing exact(30);
  exact.Store(Record(1, 7));
  exact.Store(Record(2, 7));
  EXPECT_EQ(exact.Store(Record(3, 7)), 0u);
  EXPECT_EQ(exact.ReadIndex(), exact.WriteIndex());

  std::vector<Bytes> left;
  for (Bytes r = Take(ring); !r.empty(); r = Take(ring)) left.push_back(r);
  std::vector<Bytes> expected;
  for (uint8_t k = 4; k < 10; ++k) expected.push_back(Record(k, 7));
  expected.push_back(Record(100, 22));
  expected.push_back(Record(101, 7));
  EXPECT_EQ(left, expected);
}

TEST(StreamRingTest, MixedSizesAgainstAModel) {
  // Against a plain queue that drops from the front until the bytes fit: any sequence of sizes.
  kora::CStreamRing ring(1000);
  std::deque<Bytes> model;
  size_t modelBytes = 0;
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  for (int step = 0; step < 20000; ++step) {
    if (next() % 4 != 0) {
      const Bytes r = Record(uint8_t(step), uint8_t(next() % 256));
      size_t dropped = 0;
      while (!model.empty() && modelBytes + r.size() > 1000) {
        modelBytes -= model.front().size();
        model.pop_front();
        ++dropped;
      }
      model.push_back(r);
      modelBytes += r.size();
      ASSERT_EQ(ring.Store(r), dropped) << "step " << step;
    } else {
      const Bytes got = Take(ring);
      if (model.empty()) {
        ASSERT_TRUE(got.empty());
      } else {
        ASSERT_EQ(got, model.front()) << "step " << step;
        modelBytes -= model.front().size();
        model.pop_front();
      }
    }
    ASSERT_EQ(ring.Used(), modelBytes);
    ASSERT_EQ(ring.Empty(), model.empty());
  }
}

TEST(StreamRingTest, RefusesMalformedRecordsAndResets) {
  kora::CStreamRing ring(100);
  EXPECT_EQ(ring.Store(Bytes{0, 'X'}), 0u);
  Bytes lying = Record(1, 5);
  lying[2] = 6;  // length byte says more than the record holds
  ring.Store(lying);
  EXPECT_TRUE(ring.Empty());
  ring.Store(Record(1, 5));
  ring.Reset();
  EXPECT_TRUE(ring.Empty());
  EXPECT_EQ(ring.ReadIndex(), 0u);
  EXPECT_EQ(ring.WriteIndex(), 0u);
  std::array<uint8_t, 4> tooSmall{};
  ring.Store(Record(2, 5));
  EXPECT_EQ(ring.Take(tooSmall), 0u);
  EXPECT_FALSE(ring.Empty());
}

}  // namespace

}  // namespace stream_ring_test
