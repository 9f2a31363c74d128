// Test-side encoders of what modules and ID chips hold, written from the layouts and apart from the
// engine's readers: ID-chip blocks of every format (the simulator's encoders), user-memory
// directories and records, and onboard calibration images. Also an in-memory module
// (IModuleMemory) that logs what is done to it.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_access.h"
#include "kora_sim/chip_image.h"
#include "koracomm/temp_curve.h"

namespace images {

// The big-endian writer and the ID-chip encoders are the simulator's (kora_sim/chip_image.h), which
// also builds the chips that korasim presents.
using chip_image::Bytes;
using chip_image::Writer;

// Adds the first `count` bytes modulo 2^32; `count` must not exceed the size of `b`, as nothing
// here checks it. Being a plain sum, it stays the same when two bytes swap places.
inline uint32_t Sum32(const Bytes& b, size_t count) {
  uint32_t s = 0;
  for (size_t i = 0; i < count; ++i) s += b[i];
  return s;
}
// Appends the additive checksum of everything before it.
inline Bytes WithChecksum(Bytes b) {
  // The sum has to be taken before `b` is moved into the writer, which leaves `b` without its
  // bytes. Bytes 01 02 03 come back as 01 02 03 00 00 00 06.
  uint32_t s = Sum32(b, b.size());
  Writer w;
  w.bytes = std::move(b);
  w.u32(s);
  return w.bytes;
}

// CRC-16/XMODEM bit by bit (the engine uses a table).
inline uint16_t Crc(const uint8_t* p, size_t n) {
  // Starting from 0, empty input gives 0, and `p` is not read when `n` is 0, so the null data() of
  // an empty payload is allowed.
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    // The shift is done in int, so the cast back to 16 bits is what drops the bit pushed out at
    // the top.
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// ---- ID chips -----------------------------------------------------------------------------------------

using chip_image::BlockBuilder;
using chip_image::Chip;
using chip_image::ChipConfig;
using chip_image::ChipConnector;
using chip_image::ChipSensor;
using chip_image::ChipStandard;
using chip_image::Counted;
using chip_image::Format01;
using chip_image::Format2;
using chip_image::Format3;
using chip_image::FullSensor;
using chip_image::OhmBlock;
using chip_image::ShortSensor;

// ---- User memory ---------------------------------------------------------------------------------------

inline Bytes DirectoryHeader(uint8_t count, uint8_t version = 1, uint8_t entrySize = 10, uint16_t headerLength = 30) {
  // An argument changes one stored field while the CRC below still fits, so a test can build a
  // header whose only flaw is that value. `headerLength` is just the number put at offset 4: the
  // result stays 30 bytes whatever it says, and the 30 at offset 10 does not follow it.
  Writer w;
  w.u32(0x566C7472).u16(headerLength).u8(version).u8(0).u8(count).u8(0xFF).u16(30).u8(entrySize).u8(1);
  // The fields above take 14 bytes; this filler brings the header to the 28 that the CRC covers.
  for (int i = 0; i < 14; ++i) w.u8(0xFF);
  w.u16(Crc(w.bytes.data(), 28));
  return w.bytes;
}
// Builds one 10-byte slot: 8 bytes of fields and filler, then their CRC. `length` is that of the
// whole record, its header and CRC included, so a 100-byte payload is entered as 124.
inline Bytes DirectoryEntry(uint8_t type, uint8_t sector, uint32_t length) {
  Writer w;
  w.u8(type).u8(sector).u32(length).u8(0xFF).u8(0xFF);
  w.u16(Crc(w.bytes.data(), 8));
  return w.bytes;
}
// A 22-byte header, the payload from offset 22 and a closing CRC make payload size + 24 bytes. The
// header's CRC covers bytes 0 to 19 and the closing one the payload alone, so either can be broken
// while the other stays valid.
inline Bytes Record(uint8_t type, const Bytes& payload) {
  Writer w;
  w.u32(0x566C7472).u8(22).u8(1).u8(0).u8(type).u8(0).u8(0).u32(uint32_t(payload.size()));
  for (int i = 0; i < 6; ++i) w.u8(0xFF);
  w.u16(Crc(w.bytes.data(), 20));
  w.raw(payload);
  w.u16(Crc(payload.data(), payload.size()));
  return w.bytes;
}

// A calibration-record payload: tag block (variant 0 "OMAP" "KCAL" 0x01006003 0, or variant 1
// "OMAP" 3.0f and four words), the text, tables 1 and 2, the middle value, table 3.
struct CalPayload {
  // 0 selects the first tag block; any other value writes the second, which alone uses `words`.
  int variant = 0;
  std::array<uint32_t, 4> words{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  std::string text;
  // Nothing ties the dimensions to the number of values: with these defaults and an empty `t1`,
  // the table states 1, 1, 1 and carries no value.
  std::array<int32_t, 3> dims{1, 1, 1};
  std::array<int32_t, 3> dims2{-1, 0, 0}, dims3{-1, 0, 0};  // -1: as dims
  std::vector<double> t1, t2, t3;
  double middle = 0;
};
inline Bytes CalRecordPayload(const CalPayload& p) {
  Writer w;
  w.u32(0x4F4D4150);
  // The tag block is 16 bytes for variant 0 and 24 for variant 1, so everything after it lies 8
  // bytes further on in the second.
  if (p.variant == 0)
    w.u32(0x4B43414C).u32(0x01006003).u32(0);
  else {
    w.f32(3.0f);
    for (uint32_t x : p.words) w.u32(x);
  }
  // The length goes first and no terminator follows; an empty text is just four zero bytes.
  w.u32(uint32_t(p.text.size()));
  for (char ch : p.text) w.u8(uint8_t(ch));
  auto table = [&](const std::array<int32_t, 3>& d, const std::vector<double>& v) {
    // Only the first dimension decides the fallback: {-1, 5, 5} also means `dims`, while {0, 0, 0}
    // is written as given.
    const auto& dd = d[0] < 0 ? p.dims : d;
    w.u32(uint32_t(dd[0])).u32(uint32_t(dd[1])).u32(uint32_t(dd[2]));
    for (double x : v) w.f64(x);
  };
  table(p.dims, p.t1);
  table(p.dims2, p.t2);
  w.f64(p.middle);
  table(p.dims3, p.t3);
  return w.bytes;
}

// ---- Onboard calibration image -------------------------------------------------------------------------

struct CurvePoint {
  double value = 0;
  int16_t index = -1;
  std::vector<double> coefs;
};
// Both points are written even when left at their defaults; such a point takes 14 bytes: the value
// 8, the index 2 and a zero coefficient count 4.
struct CurveEntry {
  CurvePoint first, second;
};
// The leading count is of entries, so twice as many points follow it. One entry with two default
// points gives 4 + 28 bytes plus the 4-byte checksum, 36 in all.
inline Bytes CurveBlock(const std::vector<CurveEntry>& entries) {
  Writer w;
  w.u32(uint32_t(entries.size()));
  for (const auto& e : entries)
    for (const CurvePoint* p : {&e.first, &e.second}) {
      w.f64(p->value).s16(p->index).u32(uint32_t(p->coefs.size()));
      for (double c : p->coefs) w.f64(c);
    }
  return WithChecksum(w.bytes);
}
// Each polynomial carries its own length, so they may differ or be empty. With none at all the
// block is eight zero bytes, a count of 0 and a checksum of 0.
inline Bytes AuxBlock(const std::vector<std::vector<double>>& polys) {
  Writer w;
  w.u32(uint32_t(polys.size()));
  for (const auto& p : polys) {
    w.u32(uint32_t(p.size()));
    for (double c : p) w.f64(c);
  }
  return WithChecksum(w.bytes);
}
// Writes no length, just the code units and a closing zero, so a zero inside `s` would look like
// its end.
inline void Utf16(Writer& w, const std::u16string& s) {
  for (char16_t ch : s) w.u16(ch);
  w.u16(0);
}
// The pair count is written twice, and each pair is closed by 0xBEEF. The single pair A=1 takes 8
// bytes of counts, 4 for each string and 2 for the closing word, 18 in all.
inline Bytes KeyValueBody(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  Writer w;
  w.u32(uint32_t(pairs.size())).u32(uint32_t(pairs.size()));
  for (const auto& [k, v] : pairs) {
    Utf16(w, k);
    Utf16(w, v);
    w.u16(0xBEEF);
  }
  return w.bytes;
}
inline Bytes KeyValueBlock(const std::vector<std::pair<std::u16string, std::u16string>>& pairs) {
  return WithChecksum(KeyValueBody(pairs));
}

// The blocks are held already encoded, so a damaged one can be put in as it is and the directory
// still gives its true size. `aux` is left out of directory and image unless the version is
// 0x02000001, even when it is filled.
struct OnboardImage {
  uint32_t version = 0x02000000;
  uint64_t value = 0x0123456789ABCDEFull;
  std::vector<Bytes> list1, list2;
  Bytes keyValues, aux;
};
inline Bytes Directory(const OnboardImage& im) {
  Writer w;
  // The zero at offset 8 keeps the place of the directory's length, which is known once the lists
  // are written.
  w.u32(0x566C7472).u32(im.version).u32(0).u64(im.value);
  // Sizes are stored, not offsets: a block starts at the directory's length plus the sizes listed
  // before its own, so this order must stay the one in which Image appends the blocks.
  w.u32(uint32_t(im.list1.size()));
  for (const auto& b : im.list1) w.u32(uint32_t(b.size()));
  w.u32(uint32_t(im.list2.size()));
  for (const auto& b : im.list2) w.u32(uint32_t(b.size()));
  w.u32(uint32_t(im.keyValues.size()));
  if (im.version == 0x02000001) w.u32(uint32_t(im.aux.size()));
  // The 4 added bytes are the checksum still to come. The patch must precede WithChecksum, or the
  // sum would cover the placeholder. Without blocks and with the default version the length is 32
  // + 4 = 36.
  w.put32(8, uint32_t(w.size() + 4));
  return WithChecksum(w.bytes);
}
inline Bytes Image(const OnboardImage& im) {
  Bytes b = Directory(im);
  for (const auto& x : im.list1) b.insert(b.end(), x.begin(), x.end());
  for (const auto& x : im.list2) b.insert(b.end(), x.begin(), x.end());
  b.insert(b.end(), im.keyValues.begin(), im.keyValues.end());
  if (im.version == 0x02000001) b.insert(b.end(), im.aux.begin(), im.aux.end());
  return b;
}

// ---- An in-memory module -------------------------------------------------------------------------------

// ID chips, a sparse main memory (0xFF where nothing was loaded) and a user flash memory of 16
// sectors of 32 KB (erased to 0xFF; writes clear bits only). Every operation is logged.
class FakeModule : public IModuleMemory {
 public:
  static constexpr uint32_t kSector = 32768;

  std::map<uint32_t, Bytes> chips;
  std::map<uint32_t, uint8_t> main;
  Bytes user = Bytes(16 * kSector, 0xFF);
  // GetOnboardCalAddress hands this out as it is, without a log line and without asking `fail`.
  uint32_t onboardAddress = 0xFFFFFFFF;
  std::unique_ptr<CTempCurveSet> curves;  // the copy the "session" holds
  // Counts the calls that `fail` let through, whatever ReplaceTempCurveSet then returned.
  int curveCalls = 0;
  std::vector<std::string> log;
  // Called before each operation with its log line; a non-zero result fails the operation.
  std::function<uint32_t(const std::string&)> fail;

  void LoadMain(uint32_t address, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) main[address + uint32_t(i)] = b[i];
  }
  // Replaces the bytes outright, with no erase needed and no log line. Neither this nor User
  // checks its range, which must lie within the 524288 bytes.
  void LoadUser(uint32_t address, const Bytes& b) { std::copy(b.begin(), b.end(), user.begin() + address); }
  Bytes User(uint32_t address, size_t n) const { return Bytes(user.begin() + address, user.begin() + address + n); }
  // Counts the log lines that start with `prefix`, failed operations included. A number at its end
  // also matches longer ones: "erase 1 1" would count "erase 1 15".
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) override {
    if (uint32_t r = Note("chip " + std::to_string(chip) + " " + std::to_string(address) + " " + std::to_string(length))) return r;
    auto it = chips.find(chip);
    // An absent chip leaves `buffer` untouched, whereas a read past the end of a present one
    // succeeds and yields 0xFF.
    if (it == chips.end()) return 0x31000004;  // no device
    for (uint32_t i = 0; i < length; ++i) {
      uint32_t a = address + i;
      buffer[i] = a < it->second.size() ? it->second[a] : 0xFF;
    }
    return 0;
  }
  uint32_t ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) override {
    if (uint32_t r = Note("main " + std::to_string(address) + " " + std::to_string(count))) return r;
    for (uint32_t i = 0; i < count; ++i) {
      auto it = main.find(address + i);
      buffer[i] = it == main.end() ? 0xFF : it->second;
    }
    return 0;
  }
  uint32_t UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) override {
    if (uint32_t r = Note("read " + std::to_string(address) + " " + std::to_string(count))) return r;
    // Adding in 64 bits keeps an address near 2^32 from wrapping back into range. A read that ends
    // exactly at the memory's end is allowed.
    if (uint64_t(address) + count > user.size()) return 0x30000043;
    std::memcpy(buffer, user.data() + address, count);
    return 0;
  }
  uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) override {
    if (uint32_t r = Note("write " + std::to_string(address) + " " + std::to_string(count))) return r;
    if (uint64_t(address) + count > user.size()) return 0x31000003;
    // Writing 0x0F over 0xF0 leaves 0x00, so a store that skips the erase shows up as wrong
    // content.
    for (uint32_t i = 0; i < count; ++i) user[address + i] &= data[i];
    return 0;
  }
  uint32_t UserMemErase(uint32_t bank, uint32_t sector) override {
    if (uint32_t r = Note("erase " + std::to_string(bank) + " " + std::to_string(sector))) return r;
    // The bank is checked but plays no part in the address: sectors are numbered through the whole
    // memory, so sector 3 starts at 98304 in any accepted bank.
    if (bank >= 3) return 0x30000052;
    if (uint64_t(sector + 1) * kSector > user.size()) return 0x31000003;
    std::fill(user.begin() + sector * kSector, user.begin() + (sector + 1) * kSector, 0xFF);
    return 0;
  }
  uint32_t GetOnboardCalAddress(uint32_t* address) override {
    *address = onboardAddress;
    return 0;
  }
  uint32_t SetTempCurveCal(const CTempCurveSet* set) override {
    if (uint32_t r = Note("curves")) return r;
    ++curveCalls;
    return ReplaceTempCurveSet(curves, set);
  }

 private:
  // Logs before asking `fail`, so a refused operation leaves its line too and Count counts
  // attempts. Callers run this before they touch memory, so a refusal changes nothing there. Tests
  // compare the lines as whole strings, so their wording and spacing matter.
  uint32_t Note(const std::string& line) {
    log.push_back(line);
    return fail ? fail(line) : 0;
  }
};

// Passes every operation to another module; `onUserWrite` and `onUserRead` may take a call over
// (returning true with the result in `r`), to lose or spoil what goes through.
class ModuleTap : public IModuleMemory {
 public:
  // Keeps a reference, so `inner` must outlive the tap.
  explicit ModuleTap(IModuleMemory& inner) : inner_(inner) {}
  // Returning true with `r` left at 0 makes a lost write look successful, and the inner module's
  // log has no line for it. On false, `r` is ignored.
  std::function<bool(uint32_t address, uint32_t count, const uint8_t* data, uint32_t& r)> onUserWrite;
  std::function<bool(uint32_t bank, uint32_t sector, uint32_t& r)> onUserErase;
  // Cannot stop the read: it runs once the inner module has answered, also after a failure, and
  // may change both the bytes and the result.
  std::function<void(uint32_t address, uint32_t count, uint8_t* buffer, uint32_t& r)> afterUserRead;

  uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) override {
    return inner_.ReadIdChipMemory(chip, address, length, buffer);
  }
  uint32_t ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) override {
    return inner_.ReadMainMemory(address, count, buffer);
  }
  uint32_t UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) override {
    uint32_t r = inner_.UserMemRead(address, count, buffer);
    if (afterUserRead) afterUserRead(address, count, buffer, r);
    return r;
  }
  uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) override {
    uint32_t r = 0;
    if (onUserWrite && onUserWrite(address, count, data, r)) return r;
    return inner_.UserMemWrite(address, count, data);
  }
  uint32_t UserMemErase(uint32_t bank, uint32_t sector) override {
    uint32_t r = 0;
    if (onUserErase && onUserErase(bank, sector, r)) return r;
    return inner_.UserMemErase(bank, sector);
  }
  uint32_t GetOnboardCalAddress(uint32_t* address) override { return inner_.GetOnboardCalAddress(address); }
  uint32_t SetTempCurveCal(const CTempCurveSet* set) override { return inner_.SetTempCurveCal(set); }

 private:
  IModuleMemory& inner_;
};

}  // namespace images
