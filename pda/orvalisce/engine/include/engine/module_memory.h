// The module's user flash memory as a store of typed records, each protected by CRC-16: a directory
// at address 0 (a 30-byte header and up to 10 entries of 10 bytes) and one record per type in a
// fixed 32 KB sector (address sector * 32768). All numbers are big-endian.
//
// Directory header: "Vltr", header length 30 (16-bit), version 1, 0, entry count (0 to 10), 0xFF,
// entry-table address 30 (16-bit), entry size 10, 1, fourteen 0xFF, CRC-16 of bytes 0 to 27.
// Entry: type (0 to 5), sector, record length (32-bit: header + payload + 2), 0xFF 0xFF, CRC-16 of
// bytes 0 to 7.
// Record: "Vltr", header length 22, version 1, 0, type, 0, 0, payload length (32-bit), six 0xFF,
// CRC-16 of bytes 0 to 19; then the payload and its CRC-16.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/cal_record.h"
#include "engine/module_cal_errors.h"

class IModuleMemory;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR ("123456789" -> 0x31C3).
uint16_t Crc16(const uint8_t* bytes, size_t count);

inline constexpr uint32_t kModuleMemMagic = 0x566C7472;  // "Vltr"
inline constexpr uint32_t kModuleMemSectorSize = 32768;
inline constexpr size_t kModuleMemDirHeaderSize = 30;
inline constexpr size_t kModuleMemEntrySize = 10;
inline constexpr size_t kModuleMemMaxEntries = 10;
inline constexpr size_t kModuleMemRecordHeaderSize = 22;
inline constexpr uint32_t kModuleMemMaxType = 5;
// Record types the executive uses.
inline constexpr uint32_t kModuleCalVoltage = 0;
inline constexpr uint32_t kModuleCalResistance = 1;
inline constexpr uint32_t kModuleCalVoltageGen3 = 5;  // generation 3, acquisition type 0

// The fixed sector of each record type (0 to 5).
uint32_t ModuleMemSectorOfType(uint32_t type);

// Whether the result of reading a record says that the directory names a record whose bytes were
// read but are not a whole record: its slot holds no record header, or a checksum or a length of it
// does not hold, as a store cut short leaves it. A read that failed on the link, a missing record
// and a whole record of another version or type are no damaged record.
bool IsDamagedModuleRecord(uint32_t readResult);

struct ModuleMemEntry {
  uint8_t type = 255;    // 255: not valid
  uint8_t sector = 255;
  uint32_t length = 0;   // header + payload + 2
};

// The directory as loaded from (or stored into) user memory.
class CModuleMemDirectory {
 public:
  explicit CModuleMemDirectory(IModuleMemory* session) : session_(session) {}
  virtual ~CModuleMemDirectory() = default;

  // Reads and checks the header and the entries: OBD_ERR_MAGIC (no directory), OBD_ERR_HEADER_CRC,
  // OBD_ERR_VERSION, OBD_ERR_ENTRY_SIZE, OBD_ERR_SLOT_RANGE (more than 10 entries),
  // OBD_ERR_ENTRY_READ, or the module's error of the header read.
  uint32_t Load();
  // Erases sector 0 of bank 0, writes the header and, when there are entries, the entries.
  uint32_t Store();
  // An empty directory in memory (not stored).
  void Reset();
  // Entry `slot` becomes (type, the type's sector, length): a slot beyond the count gives
  // OBD_ERR_SLOT_BEYOND_COUNT, a slot above 9 OBD_ERR_SLOT_RANGE; a new slot raises the count.
  uint32_t SetEntry(size_t slot, uint32_t type, uint32_t length);
  // The last slot holding the type, or -1.
  int FindType(uint32_t type) const;

  size_t Count() const { return count_; }
  const ModuleMemEntry& Entry(size_t slot) const { return entries_[slot]; }
  uint16_t HeaderLength() const { return headerLength_; }
  uint16_t TableAddress() const { return tableAddress_; }

 private:
  void HeaderBytes(uint8_t* out) const;

  IModuleMemory* session_;
  uint16_t headerLength_ = kModuleMemDirHeaderSize;
  uint8_t version_ = 1;
  uint8_t count_ = 0;
  uint16_t tableAddress_ = kModuleMemDirHeaderSize;
  uint8_t entrySize_ = kModuleMemEntrySize;
  std::array<ModuleMemEntry, kModuleMemMaxEntries> entries_{};
};

class CModuleMemStore {
 public:
  explicit CModuleMemStore(IModuleMemory* session = nullptr) : session_(session) {}
  virtual ~CModuleMemStore() = default;

  // A new session drops the loaded directory.
  void SetSession(IModuleMemory* session);
  IModuleMemory* GetSession() const { return session_; }

  // Loads the directory once; a memory without one is formatted (an empty directory is stored and
  // loaded again). No session: DAQ_ERR_PORT_NOT_OPEN. Other failures drop the directory.
  uint32_t OpenDirectory();
  // The payload of the type's record, checked: CLD_ERR_NO_RECORD without an entry; the record's
  // magic, version and header CRC (OBC_*); CLD_ERR_TYPE_MISMATCH, CLD_ERR_LENGTH_MISMATCH (also a
  // directory length outside 24 bytes to one sector), CLD_ERR_PAYLOAD_CRC; the module's errors.
  uint32_t ReadRecord(uint32_t type, std::vector<uint8_t>& payload);
  // Stores the type's record: the type's slot (or a new one), the directory, then the record's
  // sector erased and written. CLD_ERR_BAD_TYPE above type 5; CLD_ERR_LENGTH_MISMATCH when the
  // record would not fit its sector; the directory's and the module's errors.
  uint32_t WriteRecord(uint32_t type, const uint8_t* payload, size_t length);
  // ReadRecord, then CCalDataRecord::Parse.
  uint32_t ReadCalRecord(uint32_t type, CCalDataRecord& record);

  // The loaded directory, or null.
  const CModuleMemDirectory* Directory() const { return directory_.get(); }

 private:
  IModuleMemory* session_;
  std::unique_ptr<CModuleMemDirectory> directory_;
};

// How the writer pauses between attempts: waits `ms` and returns true, or returns false when the
// wait was cut short (the measurement is being stopped), after which no further attempt is made.
// The executive passes a wait on its stop event, never a plain sleep, since the window writes
// from its own thread. An empty wait retries at once.
using ModuleMemWait = std::function<bool(uint32_t ms)>;

// Writes a resistance calibration (type 1) with read-back: up to 6 attempts, each writing the whole
// payload; a failed write waits 500 ms before the next; a written record is read back and compared
// (OBC_ERR_READBACK_LENGTH, OBC_ERR_READBACK_CONTENT), a mismatch going straight to the next
// attempt. The store's session becomes `session`. Returns the last attempt's result.
uint32_t WriteModuleCalRecord(CModuleMemStore& store, IModuleMemory* session, const uint8_t* payload, size_t length,
                              const ModuleMemWait& wait);
