/*
 * Keeps the latest scans as fixed-size float records in one contiguous ring, ready for views to
 * draw from. Push moves the write index on and then fills that record, wrapping at the capacity;
 * Init and Reset both start the ring with one empty record at index 0. These calls take the lock
 * themselves. The getters and ReadRecord do not, so a reader that needs index, count and data to
 * agree has to hold Lock until it has finished with them.
 */
#include "engine/scan_buffer.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace {

// The word count must fit the 32-bit count the views are given.
constexpr int32_t kMaxCapacity = INT32_MAX / CScanRecord::kWords;

}  // namespace

CScanDataBuffer::CScanDataBuffer(int32_t capacity) { Init(capacity); }

CScanDataBuffer::~CScanDataBuffer() = default;

bool CScanDataBuffer::Init(int32_t capacity) {
  lock_.Wait();
  bool ok = capacity > 0 && capacity <= kMaxCapacity;
  if (ok) {
    try {
      // Every word starts as "no value", so a view never draws what was in memory before.
      words_.assign(static_cast<size_t>(capacity) * CScanRecord::kWords, CScanRecord::NoValue());
      words_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  if (!ok) {
    // Swapping with an empty vector releases the memory, which clear would not do. With a capacity
    // of 0 every later Push returns false.
    std::vector<float>().swap(words_);
    capacity_ = 0;
    writeIndex_ = 0;
    filledCount_ = 0;
  } else {
    capacity_ = capacity;
    // Start as a cleared display does, so the filled records always end at the write index and
    // the first push lands at index 1 as after any Reset.
    ResetLocked();
  }
  lock_.Release();
  return ok;
}

bool CScanDataBuffer::Push(int32_t count, const float* values, const float* statistics) {
  lock_.Wait();
  if (capacity_ <= 0) {
    lock_.Release();
    return false;
  }
  // The index moves before the write, so it always names the newest record. With capacity 4 the
  // pushes after a Reset land at 1, 2, 3 and 0, and the filled count goes 2, 3, 4, 4.
  if (++writeIndex_ >= capacity_) writeIndex_ = 0;
  float* record = words_.data() + static_cast<size_t>(writeIndex_) * CScanRecord::kWords;
  const int32_t channels = values == nullptr ? 0 : std::clamp(count, 0, CScanRecord::kChannels);
  std::copy(values, values + channels, record);
  if (statistics != nullptr)
    std::copy(statistics, statistics + CScanRecord::kStatistics, record + CScanRecord::kChannels);
  if (filledCount_ < capacity_) ++filledCount_;
  lock_.Release();
  return true;
}

bool CScanDataBuffer::Push(int32_t count, const float* values, const CStatsSnapshot& statistics) {
  // The order here fixes which statistic each of the six words holds, and readers of the record
  // depend on it.
  const float six[CScanRecord::kStatistics] = {statistics.mean,  statistics.max,         statistics.min,
                                               statistics.range, statistics.meanOfMeans, statistics.meanOfRanges};
  return Push(count, values, six);
}

void CScanDataBuffer::Reset() {
  lock_.Wait();
  ResetLocked();
  lock_.Release();
}

void CScanDataBuffer::ResetLocked() {
  if (capacity_ <= 0) return;
  // Clearing the first record is enough, because a filled count of 1 puts the others outside the
  // valid part. The caller must hold the lock.
  std::fill_n(words_.begin(), CScanRecord::kWords, CScanRecord::NoValue());
  writeIndex_ = 0;
  filledCount_ = 1;
}

void CScanDataBuffer::Lock() { lock_.Wait(); }

void CScanDataBuffer::Unlock() { lock_.Release(); }

// The pointer stays valid until the next Init, which may move or free the words.
const float* CScanDataBuffer::GetRecords() const { return words_.empty() ? nullptr : words_.data(); }

int32_t CScanDataBuffer::GetFloatCount() const { return capacity_ * CScanRecord::kWords; }

int32_t CScanDataBuffer::GetWriteIndex() const { return writeIndex_; }

int32_t CScanDataBuffer::GetFilledCount() const { return filledCount_; }

int32_t CScanDataBuffer::GetCapacity() const { return capacity_; }

bool CScanDataBuffer::ReadRecord(int32_t index, CScanRecord& out) const {
  // Tests against the capacity, not the filled count, so a slot that has not been pushed since the
  // last Reset can be read as well.
  if (index < 0 || index >= capacity_) return false;
  const float* record = words_.data() + static_cast<size_t>(index) * CScanRecord::kWords;
  std::copy(record, record + CScanRecord::kChannels, out.values.begin());
  std::copy(record + CScanRecord::kChannels, record + CScanRecord::kWords, out.statistics.begin());
  return true;
}
