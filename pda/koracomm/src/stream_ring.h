// The ring that holds the packets a module streams on its own (scans, the data packets of
// memory reads) until the caller takes them.
//
// A record is a frame without its start byte and check sum: byte 1, type, n and the n data
// bytes (n + 3 bytes). Records lie back to back and may wrap around the end of the ring. The
// record at the read index is the oldest; its length comes from its third byte. The non-empty
// flag tells a full ring (read index == write index, flag set) from an empty one.
//
// The ring itself does no locking: its owner (CPacketPort) holds the ring lock around every call.
// Storing and taking copy bytes and allocate nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kora {

class CStreamRing {
 public:
  static constexpr uint32_t kDefaultSize = 100000;
  static constexpr size_t kRecordOverhead = 3;         // byte 1, type, n
  static constexpr size_t kMaxRecordSize = 255 + 3;    // a taken record fits 258 bytes

  explicit CStreamRing(uint32_t size = kDefaultSize);
  CStreamRing(const CStreamRing&) = delete;
  CStreamRing& operator=(const CStreamRing&) = delete;

  // Empties the ring (indexes 0, flag clear).
  void Reset();

  // Stores one record (record[2] must equal record.size() - 3). Drops exactly as many of the
  // oldest records as needed to make room; returns how many it dropped.
  size_t Store(std::span<const uint8_t> record);

  // Copies the oldest record into `out` (at least 258 bytes) and removes it. Returns its length,
  // or 0 when the ring is empty.
  size_t Take(std::span<uint8_t> out);

  bool Empty() const { return !nonEmpty_; }
  uint32_t ReadIndex() const { return read_; }
  uint32_t WriteIndex() const { return write_; }
  uint32_t Size() const { return size_; }
  // Bytes the records occupy.
  uint32_t Used() const;

 private:
  size_t RecordLengthAt(uint32_t index) const;
  void DropOldest();

  const uint32_t size_;
  std::unique_ptr<uint8_t[]> data_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  bool nonEmpty_ = false;
};

}  // namespace kora
