// The module's user memory: CRC-16, the directory, typed records, and the written-and-checked
// calibration record.
#include "engine/module_memory.h"

#include <cstring>
#include <new>

#include "be_cursor.h"
#include "engine/module_access.h"

using engine_detail::GetBe16;
using engine_detail::GetBe32;
using engine_detail::PutBe16;
using engine_detail::PutBe32;

namespace {

// Works out each table entry at compile time by shifting one byte through the polynomial 0x1021,
// top bit first. For i = 1 the value starts as 0x0100, reaches 0x8000 after seven shifts, and the
// eighth shifts that bit out and leaves 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    table[static_cast<size_t>(i)] = crc;
  }
  return table;
}
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

// Indexed by record type: type 0 lives in sector 1, type 5 in sector 2. No listed type maps to
// sector 0, because address 0 holds the directory.
constexpr uint8_t kSectorOfType[kModuleMemMaxType + 1] = {1, 3, 5, 7, 9, 2};
constexpr uint32_t kDirectoryBank = 0;
constexpr uint32_t kRecordBank = 1;
// Header, payload CRC: what a record adds to its payload.
constexpr size_t kRecordOverhead = kModuleMemRecordHeaderSize + 2;

// The pause falls between attempts and not after the last one, so six failed writes wait at most
// five times, 2.5 seconds in all.
constexpr int kWriteAttempts = 6;
constexpr uint32_t kWriteRetryMs = 500;

}  // namespace

// Starts from zero with no final inversion, so an empty range gives 0 and the single byte 0x01
// gives 0x1021. Records and directory entries both depend on this exact form; changing it makes
// everything already stored look damaged.
uint16_t Crc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ bytes[i]) & 0xFF]);
  return crc;
}

// An unknown type gives 255 instead of reading past the table. WriteRecord refuses such types
// before it uses the sector.
uint32_t ModuleMemSectorOfType(uint32_t type) { return type <= kModuleMemMaxType ? kSectorOfType[type] : 255; }

// ---- Directory -------------------------------------------------------------------------------------

void CModuleMemDirectory::Reset() {
  headerLength_ = kModuleMemDirHeaderSize;
  version_ = 1;
  count_ = 0;
  tableAddress_ = kModuleMemDirHeaderSize;
  entrySize_ = kModuleMemEntrySize;
  entries_.fill(ModuleMemEntry{});
}

// Checks the header completely, then the table, and changes the members only after both reads have
// succeeded. A failed load therefore leaves the object as it was. OpenDirectory relies on the
// magic error being distinct from the others, since only that one leads to a new directory.
uint32_t CModuleMemDirectory::Load() {
  if (session_ == nullptr) return DAQ_ERR_PORT_NOT_OPEN;
  uint8_t h[kModuleMemDirHeaderSize];
  uint32_t r = session_->UserMemRead(0, sizeof h, h);
  if (r != 0) return r;
  if (GetBe32(h) != kModuleMemMagic) return engine::OBD_ERR_MAGIC;
  // The CRC sits at the end of the header; only the 30-byte header has been read, and only it is
  // known.
  uint16_t headerLength = GetBe16(h + 4);
  // The length is compared first, so the CRC position taken from it cannot fall outside the header
  // buffer.
  if (headerLength != kModuleMemDirHeaderSize || Crc16(h, headerLength - 2u) != GetBe16(h + headerLength - 2))
    return engine::OBD_ERR_HEADER_CRC;
  if (h[6] != 1) return engine::OBD_ERR_VERSION;
  if (h[12] != kModuleMemEntrySize) return engine::OBD_ERR_ENTRY_SIZE;
  uint8_t count = h[8];
  if (count > kModuleMemMaxEntries) return engine::OBD_ERR_SLOT_RANGE;
  uint16_t tableAddress = GetBe16(h + 10);
  uint8_t table[kModuleMemMaxEntries * kModuleMemEntrySize];
  // An empty directory has no table to read. Any read failure here is reported as an entry error,
  // whatever the session returned.
  if (count > 0 && session_->UserMemRead(tableAddress, count * kModuleMemEntrySize, table) != 0)
    return engine::OBD_ERR_ENTRY_READ;

  Reset();
  headerLength_ = headerLength;
  version_ = h[6];
  count_ = count;
  tableAddress_ = tableAddress;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = table + i * kModuleMemEntrySize;
    // The CRC in bytes 8 and 9 covers the eight bytes before it. An entry that fails this test, or
    // has an unknown type, stays as Reset left it but keeps its slot, so one bad entry neither
    // moves the others nor fails the load.
    if (Crc16(e, 8) == GetBe16(e + 8) && e[0] <= kModuleMemMaxType)
      entries_[i] = ModuleMemEntry{e[0], e[1], GetBe32(e + 2)};
  }
  return 0;
}

// Bytes that are not set stay 0xFF and are covered by the CRC, so the CRC has to be written last.
void CModuleMemDirectory::HeaderBytes(uint8_t* h) const {
  std::memset(h, 0xFF, kModuleMemDirHeaderSize);
  PutBe32(h, kModuleMemMagic);
  PutBe16(h + 4, kModuleMemDirHeaderSize);
  h[6] = 1;
  h[7] = 0;
  h[8] = count_;
  h[9] = 0xFF;
  PutBe16(h + 10, kModuleMemDirHeaderSize);
  h[12] = kModuleMemEntrySize;
  h[13] = 1;
  PutBe16(h + 28, Crc16(h, 28));
}

// Rewrites the whole directory from the entries in memory: erase, header, then table, stopping at
// the first failure. The table is placed directly behind the header even if Load found it
// elsewhere, which is why the address members are updated on success.
uint32_t CModuleMemDirectory::Store() {
  if (session_ == nullptr) return DAQ_ERR_PORT_NOT_OPEN;
  uint8_t h[kModuleMemDirHeaderSize];
  HeaderBytes(h);
  uint8_t table[kModuleMemMaxEntries * kModuleMemEntrySize];
  for (size_t i = 0; i < count_; ++i) {
    uint8_t* e = table + i * kModuleMemEntrySize;
    e[0] = entries_[i].type;
    e[1] = entries_[i].sector;
    PutBe32(e + 2, entries_[i].length);
    e[6] = e[7] = 0xFF;
    PutBe16(e + 8, Crc16(e, 8));
  }
  uint32_t r = session_->UserMemErase(kDirectoryBank, 0);
  if (r == 0) r = session_->UserMemWrite(0, sizeof h, h);
  if (r == 0 && count_ > 0)
    r = session_->UserMemWrite(kModuleMemDirHeaderSize, static_cast<uint32_t>(count_ * kModuleMemEntrySize), table);
  if (r == 0) {
    headerLength_ = kModuleMemDirHeaderSize;
    tableAddress_ = kModuleMemDirHeaderSize;
  }
  return r;
}

// Changes only the copy in memory; Store must follow to make it last. A slot equal to the count
// appends, so the used slots stay contiguous. With a full directory the append is refused by the
// range check before the count grows.
uint32_t CModuleMemDirectory::SetEntry(size_t slot, uint32_t type, uint32_t length) {
  if (slot > count_) return engine::OBD_ERR_SLOT_BEYOND_COUNT;
  if (slot >= kModuleMemMaxEntries) return engine::OBD_ERR_SLOT_RANGE;
  if (slot == count_) ++count_;
  entries_[slot] = ModuleMemEntry{static_cast<uint8_t>(type), static_cast<uint8_t>(ModuleMemSectorOfType(type)), length};
  return 0;
}

int CModuleMemDirectory::FindType(uint32_t type) const {
  // Searches from the end, so the latest slot wins when a type occurs twice: with type 3 in slots
  // 1 and 4 the result is 4.
  for (int i = static_cast<int>(count_) - 1; i >= 0; --i)
    if (entries_[static_cast<size_t>(i)].type == type) return i;
  return -1;
}

// ---- Store -------------------------------------------------------------------------------------------

void CModuleMemStore::SetSession(IModuleMemory* session) {
  // The cached directory describes the memory of the old session and holds its pointer, so it must
  // go when the session changes. Setting the same session again keeps it.
  if (session != session_) directory_.reset();
  session_ = session;
}

// Loads the directory once and keeps it for later calls. Only a missing magic leads to a fresh
// directory; a header with a bad CRC or version is reported and left untouched. The new directory
// is loaded again after storing, which confirms that the memory took it, and it is cached only if
// everything succeeded.
uint32_t CModuleMemStore::OpenDirectory() {
  if (session_ == nullptr) return DAQ_ERR_PORT_NOT_OPEN;
  if (directory_) return 0;
  std::unique_ptr<CModuleMemDirectory> directory(new (std::nothrow) CModuleMemDirectory(session_));
  if (!directory) return engine::OBD_ERR_NO_MEMORY;
  uint32_t r = directory->Load();
  if (r == engine::OBD_ERR_MAGIC) {
    // A memory that never held a directory: give it an empty one.
    directory->Reset();
    r = directory->Store();
    if (r == 0) r = directory->Load();
  }
  if (r != 0) return r;
  directory_ = std::move(directory);
  return 0;
}

// Separates a record whose content does not hold together from one that is absent, unreadable, or
// of another version or type. Pass it results of a read only: WriteRecord uses the length error
// too, for a payload that is too large.
bool IsDamagedModuleRecord(uint32_t readResult) {
  switch (readResult) {
    case engine::OBC_ERR_RECORD_MAGIC:
    case engine::OBC_ERR_RECORD_HEADER_CRC:
    case engine::CLD_ERR_LENGTH_MISMATCH:
    case engine::CLD_ERR_PAYLOAD_CRC:
      return true;
    default:
      return false;
  }
}

// Finds the newest entry for the type, reads the whole record in one piece and checks it from the
// outside in. The caller's payload is not touched until every check has passed.
uint32_t CModuleMemStore::ReadRecord(uint32_t type, std::vector<uint8_t>& payload) {
  uint32_t r = OpenDirectory();
  if (r != 0) return r;
  int slot = directory_->FindType(type);
  if (slot < 0) return engine::CLD_ERR_NO_RECORD;
  const ModuleMemEntry& entry = directory_->Entry(static_cast<size_t>(slot));
  // The lower bound guarantees a full header and payload CRC, and keeps the subtraction below from
  // going negative.
  if (entry.length < kRecordOverhead || entry.length > kModuleMemSectorSize) return engine::CLD_ERR_LENGTH_MISMATCH;
  std::vector<uint8_t> record;
  try {
    record.resize(entry.length);
  } catch (const std::bad_alloc&) {
    return engine::CLD_ERR_NO_MEMORY;
  }
  r = session_->UserMemRead(uint32_t(entry.sector) * kModuleMemSectorSize, entry.length, record.data());
  if (r != 0) return r;
  const uint8_t* h = record.data();
  if (GetBe32(h) != kModuleMemMagic) return engine::OBC_ERR_RECORD_MAGIC;
  // The header CRC comes before the version, type and length fields are used, so a flipped bit is
  // reported as damage and not as a foreign version.
  if (Crc16(h, 20) != GetBe16(h + 20)) return engine::OBC_ERR_RECORD_HEADER_CRC;
  if (h[4] != kModuleMemRecordHeaderSize || h[5] != 1 || h[6] != 0) return engine::OBC_ERR_RECORD_VERSION;
  if (h[7] != type) return engine::CLD_ERR_TYPE_MISMATCH;
  uint32_t payloadLength = GetBe32(h + 10);
  // Both lengths must agree exactly, compared in 64 bits so that a huge payload length cannot
  // wrap. After this the payload and its CRC are known to lie inside the buffer.
  if (uint64_t(entry.length) - kModuleMemRecordHeaderSize != uint64_t(payloadLength) + 2)
    return engine::CLD_ERR_LENGTH_MISMATCH;
  const uint8_t* data = h + kModuleMemRecordHeaderSize;
  if (Crc16(data, payloadLength) != GetBe16(data + payloadLength)) return engine::CLD_ERR_PAYLOAD_CRC;
  try {
    payload.assign(data, data + payloadLength);
  } catch (const std::bad_alloc&) {
    return engine::CLD_ERR_NO_MEMORY;
  }
  return 0;
}

// Updates the directory first, then builds the record and replaces the type's sector. A type that
// already has an entry reuses its slot; a new one takes the next free slot.
uint32_t CModuleMemStore::WriteRecord(uint32_t type, const uint8_t* payload, size_t length) {
  if (type > kModuleMemMaxType) return engine::CLD_ERR_BAD_TYPE;
  if (payload == nullptr && length > 0) return engine::GEN_ERR_BAD_ARGUMENTS;
  // A record must fit its one sector, header and CRC included, because only that sector is erased
  // below.
  if (length > kModuleMemSectorSize - kRecordOverhead) return engine::CLD_ERR_LENGTH_MISMATCH;
  uint32_t r = OpenDirectory();
  if (r != 0) return r;
  int found = directory_->FindType(type);
  size_t slot = found >= 0 ? static_cast<size_t>(found) : directory_->Count();
  uint32_t recordLength = static_cast<uint32_t>(length + kRecordOverhead);
  r = directory_->SetEntry(slot, type, recordLength);
  if (r != 0) return r;
  r = directory_->Store();
  if (r != 0) {
    // What the memory now holds is unknown: read it again next time.
    directory_.reset();
    return r;
  }
  std::vector<uint8_t> record;
  try {
    // Header bytes not set below, such as 14 to 19, remain 0xFF and are part of the header CRC.
    record.assign(recordLength, 0xFF);
  } catch (const std::bad_alloc&) {
    return engine::CLD_ERR_NO_MEMORY;
  }
  uint8_t* h = record.data();
  PutBe32(h, kModuleMemMagic);
  h[4] = kModuleMemRecordHeaderSize;
  h[5] = 1;
  h[6] = 0;
  h[7] = static_cast<uint8_t>(type);
  h[8] = 0;
  h[9] = 0;
  PutBe32(h + 10, static_cast<uint32_t>(length));
  PutBe16(h + 20, Crc16(h, 20));
  if (length > 0) std::memcpy(h + kModuleMemRecordHeaderSize, payload, length);
  // The CRC directly follows the payload, with no padding. For an empty payload it is 0.
  PutBe16(h + kModuleMemRecordHeaderSize + length, Crc16(h + kModuleMemRecordHeaderSize, length));
  uint32_t sector = ModuleMemSectorOfType(type);
  r = session_->UserMemErase(kRecordBank, sector);
  if (r != 0) return r;
  return session_->UserMemWrite(sector * kModuleMemSectorSize, recordLength, record.data());
}

uint32_t CModuleMemStore::ReadCalRecord(uint32_t type, CCalDataRecord& record) {
  std::vector<uint8_t> payload;
  uint32_t r = ReadRecord(type, payload);
  if (r != 0) return r;
  return record.Parse(payload.data(), payload.size());
}

// Writes the record and reads it back until the bytes agree or the attempts run out. The result is
// the last failure. After a failed directory write the store has dropped its cache, so the next
// attempt starts by loading the directory again.
uint32_t WriteModuleCalRecord(CModuleMemStore& store, IModuleMemory* session, const uint8_t* payload, size_t length,
                              const ModuleMemWait& wait) {
  store.SetSession(session);
  uint32_t r = 0;
  for (int attempt = 1; attempt <= kWriteAttempts; ++attempt) {
    r = store.WriteRecord(kModuleCalResistance, payload, length);
    if (r != 0) {
      // A wait that returns false cancels the retries, and the caller gets the error of the write.
      // An empty wait function retries without a pause.
      if (attempt < kWriteAttempts && wait && !wait(kWriteRetryMs)) break;
      continue;
    }
    std::vector<uint8_t> back;
    r = store.ReadRecord(kModuleCalResistance, back);
    // A failed or differing read-back uses up an attempt too, but goes on to the next write
    // without waiting.
    if (r != 0) continue;
    if (back.size() != length) {
      r = engine::OBC_ERR_READBACK_LENGTH;
      continue;
    }
    if (length > 0 && std::memcmp(back.data(), payload, length) != 0) {
      r = engine::OBC_ERR_READBACK_CONTENT;
      continue;
    }
    return 0;
  }
  return r;
}
