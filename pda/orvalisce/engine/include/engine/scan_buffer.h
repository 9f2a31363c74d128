// The scan-history ring behind the chart views: the most recent output scans, each with the
// statistics of its moment, one record per pixel column of the chart.
//
// The storage is one flat array of 4-byte words, 86 per record, because the views address it as
// such (channel c of record k is word 86 k + c, wrapping at the word count). The worker pushes, the
// user-interface thread reads and clears; both hold the ring's lock, a binary semaphore without an
// owner thread, so the lock may be released by a thread other than the one that took it.
//
// The older build keeps 36 channels a record (42 words) under a mutex, which each thread takes and
// gives back itself.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "engine/stats_engine.h"
#include "platform/sync.h"

// One record of the ring: the channel values (index = channel), then the first six figures of
// CStatsSnapshot in their order.
struct CScanRecord {
#ifndef ORVALIS_OLDER_BUILD
  static constexpr int32_t kChannels = 80;
#else
  static constexpr int32_t kChannels = 36;
#endif
  static constexpr int32_t kStatistics = 6;  // mean, max, min, range, mean of means, mean of ranges
  static constexpr int32_t kWords = kChannels + kStatistics;
  // The word of a channel without a value or switched off; a NaN when read as float.
  static constexpr uint32_t kNoValueBits = 0xFFFFFFFFu;
  static constexpr float NoValue() { return std::bit_cast<float>(kNoValueBits); }

  std::array<float, kChannels> values{};
  std::array<float, kStatistics> statistics{};
};

class CScanDataBuffer {
 public:
  // Runs Init.
  explicit CScanDataBuffer(int32_t capacity);
  virtual ~CScanDataBuffer();
  CScanDataBuffer(const CScanDataBuffer&) = delete;
  CScanDataBuffer& operator=(const CScanDataBuffer&) = delete;

  // Allocates `capacity` records, every word the no-value word, and leaves the ring as Reset does
  // (one empty record at index 0). A capacity of 0 or less, or one whose storage cannot be had,
  // gives a ring without records (false), on which Push and Reset do nothing. Takes the lock.
  bool Init(int32_t capacity);

  // Under the lock: advances the write index (wrapping to 0 at the capacity), copies
  // min(count, kChannels) channel values and the six statistics into that record and grows the
  // filled count up to the capacity. Channel words past `count` keep what the record held before.
  // A null `values` copies no channel; null `statistics` leaves the six words. False (nothing
  // stored) without records.
  bool Push(int32_t count, const float* values, const float* statistics);
  // The same with the first six figures of a snapshot.
  bool Push(int32_t count, const float* values, const CStatsSnapshot& statistics);

  // Under the lock: the first record becomes all no-value words, write index 0, filled count 1.
  void Reset();

  // Waits for the lock without time-out / gives it back. Readers hold it around the accessors.
  void Lock();
  void Unlock();

  // Read while holding the lock.
  const float* GetRecords() const;  // capacity x 86 words; null without records
  int32_t GetFloatCount() const;    // capacity x 86
  int32_t GetWriteIndex() const;    // the record written last
  int32_t GetFilledCount() const;   // valid records, ending at the write index
  int32_t GetCapacity() const;
  // Copies record `index` (0 to capacity - 1); false when out of range.
  bool ReadRecord(int32_t index, CScanRecord& out) const;

 private:
  void ResetLocked();

#ifndef ORVALIS_OLDER_BUILD
  platform::Semaphore lock_{1, 1};
#else
  platform::Mutex lock_;
#endif
  std::vector<float> words_;
  int32_t capacity_ = 0;
  int32_t writeIndex_ = 0;
  int32_t filledCount_ = 0;
};
