// The user-memory store on an in-memory flash module: CRC-16, formatting, the directory, records,
// their refusals and the written-and-checked calibration record.
#include "engine/module_memory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "module_images.h"

namespace module_memory_test {

using namespace images;
using namespace engine;

namespace {

// A record's address is its sector times this, so sector 3 starts at 98304.
constexpr uint32_t kSector = 32768;

// Since 13 is odd, the bytes repeat only after 256, and payloads with different seeds differ at
// every position, so a stale or shifted record cannot pass for the expected one. Payload(100, 1)
// starts 1, 14, 27.
Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 13);
  return b;
}

// Spells a line as FakeModule logs it, in decimal with single spaces, for addresses worked out
// from kSector.
std::string Line(const char* op, uint32_t a, uint32_t b) { return std::string(op) + " " + std::to_string(a) + " " + std::to_string(b); }

// A memory holding a directory (built by the test) and the records it names.
void LoadDirectory(FakeModule& m, const std::vector<Bytes>& entries, uint8_t count) {
  // `count` is stored as given and not derived from `entries`. Loading bypasses the log, so what a
  // test finds there was done by the store.
  m.LoadUser(0, DirectoryHeader(count));
  Bytes table;
  for (const auto& e : entries) table.insert(table.end(), e.begin(), e.end());
  // Slots follow the 30-byte header directly, slot i at 30 + 10 * i.
  m.LoadUser(30, table);
}

}  // namespace

TEST(Crc16, IsXmodem) {
  const char* check = "123456789";
  // 0x31C3 is the published check value of this CRC; it pins the variant, while the random blocks
  // below compare the engine with the independent bitwise version at several lengths.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (size_t n : {1u, 2u, 30u, 1000u}) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    EXPECT_EQ(Crc16(b.data(), n), Crc(b.data(), n)) << n;
  }
}

TEST(ModuleMemStore, BlankMemoryIsFormattedAndHasNoRecord) {
  FakeModule m;
  CModuleMemStore store(&m);
  std::vector<uint8_t> payload;
  EXPECT_EQ(store.ReadRecord(kModuleCalResistance, payload), CLD_ERR_NO_RECORD);
  // The header read as all 0xFF means blank: the sector is erased, an empty directory is written
  // and then read back before the lookup reports that there is no record.
  std::vector<std::string> expected = {"read 0 30", "erase 0 0", "write 0 30", "read 0 30"};
  EXPECT_EQ(m.log, expected);
  EXPECT_EQ(m.User(0, 30), DirectoryHeader(0));
  ASSERT_NE(store.Directory(), nullptr);
  EXPECT_EQ(store.Directory()->Count(), 0u);
  // Loaded once: the next read goes straight to the directory in memory.
  m.log.clear();
  EXPECT_EQ(store.ReadRecord(kModuleCalVoltage, payload), CLD_ERR_NO_RECORD);
  EXPECT_TRUE(m.log.empty());
}

// The first four operations format the blank memory; the rest store the record. The directory is
// rewritten before the record's own sector is erased, so a store cut off in between leaves an
// entry whose record is old or missing, which the checks on reading must catch.
TEST(ModuleMemStore, WritesTheDirectoryAndTheRecordInTheirSectors) {
  FakeModule m;
  CModuleMemStore store(&m);
  Bytes payload = Payload(100, 1);
  ASSERT_EQ(store.WriteRecord(kModuleCalResistance, payload.data(), payload.size()), 0u);
  std::vector<std::string> expected = {"read 0 30",  "erase 0 0", "write 0 30",         "read 0 30",
                                       "erase 0 0",  "write 0 30", "write 30 10", "erase 1 3",
                                       Line("write", 3 * kSector, 124)};
  // 124 is the 100 payload bytes plus 24 of framing, and it appears both as the write length and
  // in the directory entry.
  EXPECT_EQ(m.log, expected);
  EXPECT_EQ(m.User(0, 30), DirectoryHeader(1));
  EXPECT_EQ(m.User(30, 10), DirectoryEntry(1, 3, 124));
  EXPECT_EQ(m.User(3 * kSector, 124), Record(1, payload));

  std::vector<uint8_t> back;
  // A second store has no directory in memory, so this read proves what was really written to the
  // module.
  CModuleMemStore reader(&m);
  ASSERT_EQ(reader.ReadRecord(kModuleCalResistance, back), 0u);
  EXPECT_EQ(back, payload);
}

TEST(ModuleMemStore, EachTypeHasItsSectorAndKeepsItsSlot) {
  FakeModule m;
  CModuleMemStore store(&m);
  struct Write {
    uint32_t type;
    size_t length;
  } writes[] = {{1, 50}, {0, 70}, {5, 20}, {1, 300}, {0, 10}};
  // Types 1 and 0 are written twice. The second write must reuse the first one's slot, which is
  // why five writes leave three entries.
  for (size_t i = 0; i < std::size(writes); ++i) {
    Bytes p = Payload(writes[i].length, uint8_t(i));
    ASSERT_EQ(store.WriteRecord(writes[i].type, p.data(), p.size()), 0u) << i;
  }
  EXPECT_EQ(m.User(0, 30), DirectoryHeader(3));
  Bytes table = m.User(30, 30);
  // Slots keep the order of first writing, 1, 0, 5, but hold the latest lengths: 300 + 24 = 324
  // and 10 + 24 = 34. The sectors go by type: 3, 1 and 2.
  Bytes expected = DirectoryEntry(1, 3, 324);
  for (const Bytes& e : {DirectoryEntry(0, 1, 34), DirectoryEntry(5, 2, 44)}) expected.insert(expected.end(), e.begin(), e.end());
  EXPECT_EQ(table, expected);
  CModuleMemStore reader(&m);
  // `index` is the last write of that type, whose length and seed the payload must match.
  for (auto [type, index] : {std::pair{1u, 3u}, std::pair{0u, 4u}, std::pair{5u, 2u}}) {
    std::vector<uint8_t> back;
    ASSERT_EQ(reader.ReadRecord(type, back), 0u) << type;
    EXPECT_EQ(back, Payload(writes[index].length, uint8_t(index))) << type;
  }
}

TEST(ModuleMemStore, ReadsDirectoriesWrittenElsewhere) {
  FakeModule m;
  Bytes old = Payload(40, 9), current = Payload(60, 3), voltage = Payload(8, 5);
  Bytes damaged = DirectoryEntry(5, 2, 30);
  // Byte 9 is the low byte of the entry's CRC; the fields stay intact, so the CRC alone makes the
  // entry invalid.
  damaged[9] ^= 1;
  // Two entries of type 1: the last one counts. A damaged entry is no entry.
  LoadDirectory(m, {DirectoryEntry(1, 7, 64), DirectoryEntry(0, 1, 32), damaged, DirectoryEntry(1, 3, 84)}, 4);
  m.LoadUser(7 * kSector, Record(1, old));
  m.LoadUser(3 * kSector, Record(1, current));
  m.LoadUser(1 * kSector, Record(0, voltage));
  // A well-formed record lies where the damaged entry points, so the missing type 5 below comes
  // from the entry and not from the record.
  m.LoadUser(2 * kSector, Record(5, Payload(8, 1)));
  CModuleMemStore store(&m);
  std::vector<uint8_t> back;
  ASSERT_EQ(store.ReadRecord(1, back), 0u);
  EXPECT_EQ(back, current);
  ASSERT_EQ(store.ReadRecord(0, back), 0u);
  EXPECT_EQ(back, voltage);
  EXPECT_EQ(store.ReadRecord(5, back), CLD_ERR_NO_RECORD);
  // A damaged slot still counts and keeps its place, but reads as type 255, sector 255 and length
  // 0, so it matches no type.
  EXPECT_EQ(store.Directory()->Entry(2).type, 255);
  EXPECT_EQ(store.Directory()->Entry(2).sector, 255);
  EXPECT_EQ(store.Directory()->Entry(2).length, 0u);
  // A directory that is not blank must not be formatted, even with a bad entry in it.
  EXPECT_EQ(m.Count("erase"), 0u);
}

// Both reading and writing must stop with the same error and leave the memory byte for byte as it
// was; formatting here would discard entries that may still name records.
TEST(ModuleMemStore, DamagedDirectoriesAreRefusedAndLeftAlone) {
  Bytes badCrc = DirectoryHeader(0);
  badCrc[29] ^= 0x40;
  // Except for the first case the headers carry a fitting CRC, so the named field is what gets
  // refused. A wrong header length is still reported as a CRC error. Ten slots are the most
  // allowed, hence the refusal of 11.
  struct Case {
    const char* what;
    Bytes header;
    bool failEntries;
    uint32_t result;
  } cases[] = {
      {"header CRC", badCrc, false, OBD_ERR_HEADER_CRC},
      {"header length 31", DirectoryHeader(0, 1, 10, 31), false, OBD_ERR_HEADER_CRC},
      {"version 2", DirectoryHeader(0, 2), false, OBD_ERR_VERSION},
      {"entry size 9", DirectoryHeader(0, 1, 9), false, OBD_ERR_ENTRY_SIZE},
      {"11 entries", DirectoryHeader(11), false, OBD_ERR_SLOT_RANGE},
      {"255 entries", DirectoryHeader(255), false, OBD_ERR_SLOT_RANGE},
      {"entries unreadable", DirectoryHeader(2), true, OBD_ERR_ENTRY_READ},
  };
  for (const auto& c : cases) {
    FakeModule m;
    m.LoadUser(0, c.header);
    // Two entries of 10 bytes are read in one go from offset 30. This failure is reported as
    // OBD_ERR_ENTRY_READ, while a failed header read below comes through with its own code.
    if (c.failEntries) m.fail = [](const std::string& line) { return line == "read 30 20" ? 0x30000045u : 0u; };
    CModuleMemStore store(&m);
    std::vector<uint8_t> back;
    EXPECT_EQ(store.ReadRecord(1, back), c.result) << c.what;
    EXPECT_EQ(store.Directory(), nullptr) << c.what;
    Bytes p = Payload(4, 1);
    EXPECT_EQ(store.WriteRecord(1, p.data(), p.size()), c.result) << c.what;
    EXPECT_EQ(m.Count("erase") + m.Count("write"), 0u) << c.what;
    EXPECT_EQ(m.User(0, 30), c.header) << c.what;
  }
  // This memory is blank, so a store that took the failed read for a blank header would format it;
  // the absence of erases shows that it does not.
  FakeModule failing;
  failing.fail = [](const std::string& line) { return line == "read 0 30" ? 0x30000045u : 0u; };
  CModuleMemStore store(&failing);
  std::vector<uint8_t> back;
  EXPECT_EQ(store.ReadRecord(1, back), 0x30000045u);
  EXPECT_EQ(failing.Count("erase"), 0u);
}

TEST(ModuleMemStore, DamagedRecordsAreRefused) {
  Bytes payload = Payload(50, 4);
  // Flips bits and leaves the CRCs as they were. With byte 0 changed the header CRC is wrong too,
  // yet the magic is what gets reported, so it must be checked first.
  auto edited = [&](size_t at, uint8_t x) {
    Bytes r = Record(1, payload);
    r[at] ^= x;
    return r;
  };
  auto fixedHeader = [&](size_t at, uint8_t v) {  // a header change with its CRC made to fit
    Bytes r = Record(1, payload);
    r[at] = v;
    // The CRC covers bytes 0 to 19 and is stored high byte first at 20 and 21. Without this repair
    // each such case would end as a header CRC error and not reach the check it is meant for.
    uint16_t crc = Crc(r.data(), 20);
    r[20] = uint8_t(crc >> 8);
    r[21] = uint8_t(crc);
    return r;
  };
  // Sound in itself, but of type 0 where the directory entry says 1.
  Bytes other = Record(0, payload);
  struct Case {
    const char* what;
    Bytes record;
    // The length put in the directory entry; 74 is the true one, 50 + 24. The other values test
    // the entry against the record or against the sector size.
    uint32_t entryLength;
    uint32_t result;
    bool damaged;  // what a store cut short leaves: the record may be written anew
  } cases[] = {
      {"sound", Record(1, payload), 74, 0, false},
      {"magic", edited(0, 0x20), 74, OBC_ERR_RECORD_MAGIC, true},
      {"erased slot", Bytes(74, 0xFF), 74, OBC_ERR_RECORD_MAGIC, true},
      {"header CRC", edited(9, 1), 74, OBC_ERR_RECORD_HEADER_CRC, true},
      {"version", fixedHeader(5, 2), 74, OBC_ERR_RECORD_VERSION, false},
      {"byte 6", fixedHeader(6, 1), 74, OBC_ERR_RECORD_VERSION, false},
      {"header length", fixedHeader(4, 24), 74, OBC_ERR_RECORD_VERSION, false},
      {"type", other, 74, CLD_ERR_TYPE_MISMATCH, false},
      {"payload length", fixedHeader(13, 51), 74, CLD_ERR_LENGTH_MISMATCH, true},
      {"directory length", Record(1, payload), 75, CLD_ERR_LENGTH_MISMATCH, true},
      {"payload CRC", edited(30, 0x80), 74, CLD_ERR_PAYLOAD_CRC, true},
      {"longer than its sector", Record(1, payload), kSector + 1, CLD_ERR_LENGTH_MISMATCH, true},
      {"shorter than a header", Record(1, payload), 23, CLD_ERR_LENGTH_MISMATCH, true},
  };
  for (const auto& c : cases) {
    FakeModule m;
    LoadDirectory(m, {DirectoryEntry(1, 3, c.entryLength)}, 1);
    m.LoadUser(3 * kSector, c.record);
    CModuleMemStore store(&m);
    std::vector<uint8_t> back;
    EXPECT_EQ(store.ReadRecord(1, back), c.result) << c.what;
    EXPECT_EQ(IsDamagedModuleRecord(c.result), c.damaged) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(back, payload);
    }
    // A length beyond the sector must be refused from the directory alone, before that many bytes
    // are read.
    if (c.entryLength > kSector) {
      EXPECT_EQ(m.Count(Line("read", 3 * kSector, c.entryLength)), 0u) << c.what;
    }
    CCalDataRecord record;
    // The sound record passes the framing checks but its payload is a byte pattern without the
    // calibration tags, so the failure moves on to the tag check. The other errors come through
    // unchanged.
    EXPECT_EQ(store.ReadCalRecord(1, record), c.result == 0 ? CLD_ERR_TAG : c.result) << c.what;
  }
  // Neither a record that is not there nor one that the line failed to bring is damaged.
  for (const uint32_t result : {uint32_t(CLD_ERR_NO_RECORD), uint32_t(DAQ_ERR_TIMEOUT), uint32_t(DAQ_ERR_ABORTED),
                                uint32_t(DAQ_ERR_PORT_NOT_OPEN), uint32_t(OBD_ERR_HEADER_CRC)})
    EXPECT_FALSE(IsDamagedModuleRecord(result)) << std::hex << result;
}

TEST(ModuleMemStore, WritesThatCannotBeStored) {
  FakeModule m;
  CModuleMemStore store(&m);
  Bytes p = Payload(10, 2);
  // An unknown type is refused before the directory is even opened, hence the empty log.
  EXPECT_EQ(store.WriteRecord(6, p.data(), p.size()), CLD_ERR_BAD_TYPE);
  EXPECT_TRUE(m.log.empty());
  // With 24 bytes of framing this makes 32769, one more than the sector holds; the next size,
  // 32744, fills it exactly and is accepted.
  Bytes big(kSector - 23);
  EXPECT_EQ(store.WriteRecord(1, big.data(), big.size()), CLD_ERR_LENGTH_MISMATCH);
  big.resize(kSector - 24);
  EXPECT_EQ(store.WriteRecord(1, big.data(), big.size()), 0u);

  // Ten slots taken by other types: no room for a new type.
  FakeModule full;
  std::vector<Bytes> entries;
  // Type 0 takes the even slots and type 5 the odd ones, so the last entry of type 5 is in slot 9,
  // the one the rewrite below must change.
  for (int i = 0; i < 10; ++i) entries.push_back(DirectoryEntry(uint8_t(i % 2 == 0 ? 0 : 5), i % 2 == 0 ? 1 : 2, 30));
  LoadDirectory(full, entries, 10);
  CModuleMemStore fullStore(&full);
  EXPECT_EQ(fullStore.WriteRecord(1, p.data(), p.size()), OBD_ERR_SLOT_RANGE);
  EXPECT_EQ(full.Count("erase"), 0u);
  EXPECT_EQ(fullStore.WriteRecord(5, p.data(), p.size()), 0u);  // its own slot is reused
  EXPECT_EQ(full.User(30 + 9 * 10, 10), DirectoryEntry(5, 2, 34));

  // Without a session each operation gives the port error, which also keeps the store from using a
  // null module.
  CModuleMemStore none;
  std::vector<uint8_t> back;
  EXPECT_EQ(none.OpenDirectory(), DAQ_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(none.ReadRecord(1, back), DAQ_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(none.WriteRecord(1, p.data(), p.size()), DAQ_ERR_PORT_NOT_OPEN);
}

TEST(ModuleMemDirectory, SlotRules) {
  FakeModule m;
  CModuleMemDirectory d(&m);
  // With no entries yet, slot 0 is the next free one and slot 1 would leave a gap. A slot equal to
  // the count appends, which is how the loop fills all ten.
  EXPECT_EQ(d.SetEntry(1, 0, 30), OBD_ERR_SLOT_BEYOND_COUNT);
  for (size_t i = 0; i < 10; ++i) ASSERT_EQ(d.SetEntry(i, 2, 30), 0u) << i;
  // Slot 10 equals the count as well, but the limit of ten slots refuses it.
  EXPECT_EQ(d.SetEntry(10, 2, 30), OBD_ERR_SLOT_RANGE);
  EXPECT_EQ(d.Count(), 10u);
  // The sector is not passed in: it follows from the type, 5 for type 2. With ten entries of the
  // same type FindType gives the last, 9, and -1 when there is none.
  EXPECT_EQ(d.Entry(4).sector, 5);
  EXPECT_EQ(d.FindType(2), 9);
  EXPECT_EQ(d.FindType(3), -1);
}

TEST(ModuleMemStore, NewSessionRereadsTheDirectory) {
  FakeModule a, b;
  Bytes p = Payload(16, 8);
  CModuleMemStore store(&a);
  ASSERT_EQ(store.WriteRecord(1, p.data(), p.size()), 0u);
  // Changing the session drops the directory held in memory; keeping it would apply one module's
  // entries to another.
  store.SetSession(&b);
  EXPECT_EQ(store.Directory(), nullptr);
  std::vector<uint8_t> back;
  EXPECT_EQ(store.ReadRecord(1, back), CLD_ERR_NO_RECORD);  // b is blank
  store.SetSession(&a);
  ASSERT_EQ(store.ReadRecord(1, back), 0u);
  EXPECT_EQ(back, p);

  // A directory that could not be stored is read again next time, never trusted from memory: here
  // the header went out but the entries did not, so the memory names no record any more.
  int failures = 1;
  // Two entries make the table 20 bytes long. The counter drops only when this line comes up, so
  // exactly one table write fails and later ones go through.
  a.fail = [&](const std::string& line) { return line == "write 30 20" && failures-- > 0 ? 0x31000003u : 0u; };
  Bytes q = Payload(20, 1);
  EXPECT_EQ(store.WriteRecord(0, q.data(), q.size()), 0x31000003u);
  EXPECT_EQ(store.Directory(), nullptr);
  EXPECT_EQ(store.ReadRecord(0, back), CLD_ERR_NO_RECORD);
  EXPECT_EQ(store.ReadRecord(1, back), CLD_ERR_NO_RECORD);
  // The header on the module says 2, but its slots are still erased, so they count without naming
  // a record. Writing type 1 again then restores it.
  EXPECT_EQ(store.Directory()->Count(), 2u);
  ASSERT_EQ(store.WriteRecord(1, p.data(), p.size()), 0u);
  CModuleMemStore fresh(&a);
  ASSERT_EQ(fresh.ReadRecord(1, back), 0u);
  EXPECT_EQ(back, p);
}

// ---- Written and checked --------------------------------------------------------------------------------

namespace {

struct Waits {
  // The lengths asked for, in order, the one cut short included.
  std::vector<uint32_t> ms;
  size_t cutAfter = SIZE_MAX;  // waits that run their length before one is cut short
  ModuleMemWait Fn() {
    // Captures `this`, so the object must stay in place while the function is in use. The wait is
    // recorded before the comparison: with `cutAfter` at 1 the first returns true and the second
    // false.
    return [this](uint32_t x) {
      ms.push_back(x);
      return ms.size() <= cutAfter;
    };
  }
};

}  // namespace

TEST(WriteModuleCalRecord, WritesOnceWhenTheReadBackMatches) {
  FakeModule m;
  CModuleMemStore store;
  Waits waits;
  Bytes p = Payload(200, 3);
  ASSERT_EQ(WriteModuleCalRecord(store, &m, p.data(), p.size(), waits.Fn()), 0u);
  // The store started without a session; the call attaches the module itself.
  EXPECT_EQ(store.GetSession(), &m);
  EXPECT_EQ(m.Count("erase 1 3"), 1u);
  // 200 + 24 = 224 bytes are read back once, which shows that the record is checked on the module
  // and not just assumed.
  EXPECT_EQ(m.Count(Line("read", 3 * kSector, 224)), 1u);
  EXPECT_TRUE(waits.ms.empty());
  EXPECT_EQ(m.User(3 * kSector, 224), Record(1, p));
}

TEST(WriteModuleCalRecord, RetriesAtOnceAfterABadReadBack) {
  Bytes p = Payload(200, 3);
  // Being valid and of equal length, the old record passes every CRC and length check when a write
  // is lost, so only comparing the content with what was sent can tell.
  Bytes old = Payload(200, 99);  // a record of the same length already there
  struct Case {
    const char* what;
    int spoiled;          // read-backs or record writes spoiled
    bool loseWrites;      // the record's erase and write are lost (else the read-back is garbled)
    uint32_t result;
    size_t recordWrites;
  } cases[] = {
      {"read-back garbled once", 1, false, 0, 2},
      {"write lost once", 1, true, 0, 2},
      {"read-back garbled five times", 5, false, 0, 6},
      {"write always lost", 100, true, OBC_ERR_READBACK_CONTENT, 6},
      {"read-back always garbled", 100, false, CLD_ERR_PAYLOAD_CRC, 6},
  };
  for (const auto& c : cases) {
    FakeModule m;
    LoadDirectory(m, {DirectoryEntry(1, 3, 224)}, 1);
    m.LoadUser(3 * kSector, Record(1, old));
    ModuleTap tap(m);
    int spoil = c.spoiled;
    size_t recordWrites = 0;
    const uint32_t recordAddress = 3 * kSector;
    // Looks at `spoil` without using it up; the write that follows does that. So an erase and its
    // write are lost as a pair and the old record survives whole. Bank 1 keeps the directory's own
    // erase out of it.
    tap.onUserErase = [&](uint32_t bank, uint32_t, uint32_t&) { return c.loseWrites && bank == 1 && spoil > 0; };
    tap.onUserWrite = [&](uint32_t address, uint32_t, const uint8_t*, uint32_t&) {
      // Directory writes pass through uncounted. For the record, `r` stays 0, so a lost write
      // looks successful to the store.
      if (address != recordAddress) return false;
      ++recordWrites;
      return c.loseWrites && spoil-- > 0;
    };
    tap.afterUserRead = [&](uint32_t address, uint32_t, uint8_t* buffer, uint32_t&) {
      // Byte 100 is inside the payload, which starts at 22, so the payload CRC fails while the
      // memory itself holds the right record.
      if (!c.loseWrites && address == recordAddress && spoil-- > 0) buffer[100] ^= 0x10;
    };
    CModuleMemStore store;
    Waits waits;
    EXPECT_EQ(WriteModuleCalRecord(store, &tap, p.data(), p.size(), waits.Fn()), c.result) << c.what;
    EXPECT_EQ(recordWrites, c.recordWrites) << c.what;
    // A bad read-back is retried without a pause, unlike a write that reports an error.
    EXPECT_TRUE(waits.ms.empty()) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(m.User(3 * kSector, 224), Record(1, p)) << c.what;
    }
  }
}

TEST(WriteModuleCalRecord, WaitsHalfASecondAfterAFailedWrite) {
  struct Case {
    int failures;
    uint32_t result;
    size_t waits;
  } cases[] = {{2, 0, 2}, {5, 0, 5}, {6, 0x31000003u, 5}, {100, 0x31000003u, 5}};
  for (const auto& c : cases) {
    FakeModule m;
    int left = c.failures;
    m.fail = [&](const std::string& line) { return line == "erase 1 3" && left-- > 0 ? 0x31000003u : 0u; };
    CModuleMemStore store;
    Waits waits;
    Bytes p = Payload(64, 1);
    EXPECT_EQ(WriteModuleCalRecord(store, &m, p.data(), p.size(), waits.Fn()), c.result) << c.failures;
    EXPECT_EQ(waits.ms, std::vector<uint32_t>(c.waits, 500u)) << c.failures;
    // One erase per attempt: 2 failures make 3, and from 5 failures on it stays at 6.
    EXPECT_EQ(m.Count("erase 1 3"), size_t(std::min(c.failures + 1, 6))) << c.failures;
  }
}

TEST(WriteModuleCalRecord, AWaitCutShortEndsTheAttempts) {
  struct Case {
    size_t fullWaits;  // waits that run their length; the next one is cut short
    size_t erases;
  } cases[] = {{0, 1}, {1, 2}, {4, 5}};
  // With `fullWaits` at 1, the first erase fails and its wait runs out, the second fails and its
  // wait is cut, and no third follows. The result is the error of the failed write, not a code for
  // the interruption.
  for (const auto& c : cases) {
    FakeModule m;
    m.fail = [&](const std::string& line) { return line == "erase 1 3" ? 0x31000003u : 0u; };
    CModuleMemStore store;
    Waits waits;
    waits.cutAfter = c.fullWaits;
    Bytes p = Payload(8, 1);
    EXPECT_EQ(WriteModuleCalRecord(store, &m, p.data(), p.size(), waits.Fn()), 0x31000003u) << c.fullWaits;
    EXPECT_EQ(waits.ms.size(), c.fullWaits + 1) << c.fullWaits;
    EXPECT_EQ(m.Count("erase 1 3"), c.erases) << c.fullWaits;
  }
}

TEST(WriteModuleCalRecord, RetriesAtOnceWithoutAWaitFunction) {
  FakeModule m;
  int left = 2;
  m.fail = [&](const std::string& line) { return line == "erase 1 3" && left-- > 0 ? 0x31000003u : 0u; };
  CModuleMemStore store;
  Bytes p = Payload(8, 1);
  // An empty wait function must not be called. The attempts then follow each other directly, and
  // two failures make three erases.
  EXPECT_EQ(WriteModuleCalRecord(store, &m, p.data(), p.size(), ModuleMemWait{}), 0u);
  EXPECT_EQ(m.Count("erase 1 3"), 3u);
}

}  // namespace module_memory_test
