/*
 * Queues variable-length records in a circular byte array. Store drops whole records from the read
 * end until the new one fits, and Take copies out the oldest and frees its bytes. Both indexes
 * move modulo the size, so a copy that crosses the end is made in two parts.
 */
#include "stream_ring.h"

#include <algorithm>
#include <cstring>

namespace kora {

CStreamRing::CStreamRing(uint32_t size) : size_(size), data_(new uint8_t[size]()) {}

void CStreamRing::Reset() {
  read_ = 0;
  write_ = 0;
  nonEmpty_ = false;
}

uint32_t CStreamRing::Used() const {
  if (!nonEmpty_) return 0;
  if (write_ > read_) return write_ - read_;
  return size_ - read_ + write_;  // also the full ring (equal indexes)
}

// The length byte may itself lie past the end: in a ring of 100, a record at 99 has it at index 1.
size_t CStreamRing::RecordLengthAt(uint32_t index) const { return size_t(data_[(index + 2) % size_]) + kRecordOverhead; }

void CStreamRing::DropOldest() {
  read_ = uint32_t((read_ + RecordLengthAt(read_)) % size_);
  if (read_ == write_) nonEmpty_ = false;
}

size_t CStreamRing::Store(std::span<const uint8_t> record) {
  const size_t len = record.size();
  // Refused before anything is dropped: a wrong length byte would later move the read index into
  // the middle of a record.
  if (len < kRecordOverhead || len > kMaxRecordSize || len > size_ || size_t(record[2]) + kRecordOverhead != len)
    return 0;
  size_t dropped = 0;
  // The free part runs from the write index forward to the read index; the record may end
  // exactly at the read index.
  while (nonEmpty_ && size_ - Used() < len) {
    DropOldest();
    ++dropped;
  }
  // In a ring of 100, 8 bytes stored at 95 put 5 at the end and 3 at the front, leaving the write
  // index at 3.
  const size_t first = std::min<size_t>(len, size_ - write_);
  std::memcpy(&data_[write_], record.data(), first);
  if (first < len) std::memcpy(&data_[0], record.data() + first, len - first);
  write_ = uint32_t((write_ + len) % size_);
  nonEmpty_ = true;
  return dropped;
}

size_t CStreamRing::Take(std::span<uint8_t> out) {
  if (!nonEmpty_) return 0;
  const size_t len = RecordLengthAt(read_);
  if (out.size() < len) return 0;
  const size_t first = std::min<size_t>(len, size_ - read_);
  std::memcpy(out.data(), &data_[read_], first);
  if (first < len) std::memcpy(out.data() + first, &data_[0], len - first);
  read_ = uint32_t((read_ + len) % size_);
  if (read_ == write_) nonEmpty_ = false;
  return len;
}

}  // namespace kora
