// Test-side encoders of what modules and ID chips hold, written from the layouts and apart from the
// engine's readers: ID-chip blocks of every format, user-memory directories and records, and
// onboard calibration images. Also an in-memory module (IModuleMemory) that logs what is done to it.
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
#include "koracomm/temp_curve.h"

namespace images {

using Bytes = std::vector<uint8_t>;

// ---- Big-endian writer ------------------------------------------------------------------------------

class Writer {
 public:
  Bytes bytes;

  size_t size() const { return bytes.size(); }
  Writer& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Writer& s8(int8_t v) { return u8(static_cast<uint8_t>(v)); }
  Writer& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
  Writer& s16(int16_t v) { return u16(static_cast<uint16_t>(v)); }
  Writer& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
  Writer& u64(uint64_t v) { return u32(uint32_t(v >> 32)).u32(uint32_t(v)); }
  Writer& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  Writer& f64(double v) { return u64(std::bit_cast<uint64_t>(v)); }
  Writer& zeros(size_t n) {
    bytes.resize(bytes.size() + n, 0);
    return *this;
  }
  Writer& str(const std::string& s) {  // 8-bit text and its NUL
    bytes.insert(bytes.end(), s.begin(), s.end());
    return u8(0);
  }
  Writer& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  void put16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v >> 8);
    bytes[at + 1] = uint8_t(v);
  }
  void put32(size_t at, uint32_t v) {
    put16(at, uint16_t(v >> 16));
    put16(at + 2, uint16_t(v));
  }
};

inline uint32_t Sum32(const Bytes& b, size_t count) {
  uint32_t s = 0;
  for (size_t i = 0; i < count; ++i) s += b[i];
  return s;
}
// Appends the additive checksum of everything before it.
inline Bytes WithChecksum(Bytes b) {
  uint32_t s = Sum32(b, b.size());
  Writer w;
  w.bytes = std::move(b);
  w.u32(s);
  return w.bytes;
}

// CRC-16/XMODEM bit by bit (the engine uses a table).
inline uint16_t Crc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= uint16_t(p[i] << 8);
    for (int k = 0; k < 8; ++k) crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
  }
  return crc;
}

// ---- ID chips -----------------------------------------------------------------------------------------

struct ChipSensor {
  float radius = 0, theta = 0;
  int16_t thetaText = 0;
  uint8_t connector = 0, pin = 0;
  int8_t method = -1;
  uint8_t gain = 0, acquire = 0;
  float offset = 0;
  std::vector<double> coefs;
  std::string name, type, attributes;
};
struct ChipConnector {
  std::array<uint8_t, 6> id{};
  uint8_t type = 0, lastPin = 0;
  ChipSensor sensor;
  std::string attributes;
};
struct ChipConfig {
  std::array<uint8_t, 6> waferId{};  // formats 0 and 1 (not kept)
  uint32_t calDate = 0, dueDate = 0, calId = 0;
  float radius = 0, flat = 0, width = 0;
  uint8_t style = 0;
  std::string part, serial, description, appendix;
  std::vector<ChipSensor> sensors;
  std::vector<ChipConnector> connectors;
};

// A block: 28-byte header then sections at the offsets recorded in `words`.
struct BlockBuilder {
  Writer w;
  std::array<uint16_t, 10> words{};
  uint8_t type = 1, format = 0, version = 1;
  uint32_t magic = 0x566C7472;

  BlockBuilder(uint8_t type_, uint8_t format_) : type(type_), format(format_) { w.zeros(28); }
  void Mark(int word) { words[size_t(word)] = uint16_t(w.size()); }
  // The header written in; type-1 payloads substituted (entry b of the table is b ^ 0xA5).
  // `next` is W9; the length word goes into `endWord`.
  Bytes Finish(int endWord, uint16_t next = 0xFFFF) {
    words[size_t(endWord)] = uint16_t(w.size());
    words[9] = next;
    Bytes b = w.bytes;
    Writer h;
    h.u32(magic).u8(version).u8(type).u8(format).u8(0);
    for (uint16_t x : words) h.u16(x);
    std::copy(h.bytes.begin(), h.bytes.end(), b.begin());
    if (type == 1)
      for (size_t i = 28; i < b.size(); ++i) b[i] ^= 0xA5;
    return b;
  }
};

inline void FullSensor(Writer& w, const ChipSensor& s) {
  size_t start = w.size();
  w.s16(0);
  w.f32(s.radius).f32(s.theta).s16(s.thetaText);
  w.u8(s.connector).u8(s.pin).s8(s.method).u8(s.gain).u8(s.acquire).f32(s.offset);
  w.u8(uint8_t(s.coefs.size()));
  for (double c : s.coefs) w.f64(c);
  w.str(s.name).str(s.type).str(s.attributes).u8(0x5A);
  w.put16(start, uint16_t(w.size() - start - 2));
}
inline void ShortSensor(Writer& w, const ChipSensor& s) {
  size_t start = w.size();
  w.s16(0);
  w.u8(s.connector).u8(s.pin).s8(s.method).u8(s.gain).u8(s.acquire).f32(s.offset);
  w.u8(uint8_t(s.coefs.size()));
  for (double c : s.coefs) w.f64(c);
  w.str(s.attributes);
  w.put16(start, uint16_t(w.size() - start - 2));
}
inline void Counted(Writer& w, const std::string& s) {
  w.s16(int16_t(s.size() + 1));
  w.str(s);
}

// Formats 0 and 1. `reversed` lays the sections out last first (their offsets say where they are).
inline Bytes Format01(const ChipConfig& c, uint8_t format, uint16_t next = 0xFFFF, bool reversed = false,
                      uint8_t recordSize = 20) {
  BlockBuilder b(1, format);
  auto section = [&](int word) {
    Writer& w = b.w;
    b.Mark(word);
    switch (word) {
      case 0:
        for (uint8_t x : c.waferId) w.u8(x);
        w.f32(c.radius).f32(c.flat).f32(c.width).u8(c.style);
        break;
      case 1:
        w.u8(uint8_t(c.sensors.size())).u8(recordSize);
        for (const auto& s : c.sensors) {
          size_t start = w.size();
          w.f32(s.radius).f32(s.theta).s16(s.thetaText).u8(s.pin).s8(s.method).f32(s.offset).u8(s.gain).u8(s.acquire);
          while (w.size() - start < recordSize) w.u8(0xEE);
        }
        break;
      case 2: {
        size_t at = w.size();
        w.u16(0);
        for (const auto& s : c.sensors) w.str(s.name).str(s.type).u8(0);
        w.put16(at, uint16_t(w.size() - at - 2));
        break;
      }
      case 3:
        w.zeros(2).str(c.part).zeros(2).str(c.serial);
        break;
      case 4:
        w.u32(c.calDate).zeros(2);
        for (const auto& s : c.sensors) {
          w.u8(uint8_t(s.coefs.size()));
          for (double x : s.coefs) w.f64(x);
        }
        break;
    }
  };
  if (reversed)
    for (int s = 4; s >= 0; --s) section(s);
  else
    for (int s = 0; s <= 4; ++s) section(s);
  return b.Finish(5, next);
}

inline Bytes Format2(const ChipConfig& c, uint16_t next = 0xFFFF) {
  BlockBuilder b(1, 2);
  Writer& w = b.w;
  b.Mark(0);
  w.u32(c.calDate).u32(c.dueDate).u32(c.calId).f32(c.radius).f32(c.flat).f32(c.width).u8(c.style);
  b.Mark(2);
  w.zeros(2).u8(uint8_t(c.connectors.size()));
  for (const auto& k : c.connectors) {
    size_t start = w.size();
    w.s16(0);
    for (uint8_t x : k.id) w.u8(x);
    w.u8(k.type).u8(k.lastPin);
    FullSensor(w, k.sensor);
    w.str(k.attributes);
    w.put16(start, uint16_t(w.size() - start - 2));
  }
  b.Mark(3);
  w.zeros(2).u8(uint8_t(c.sensors.size()));
  for (const auto& s : c.sensors) FullSensor(w, s);
  Counted(w, c.part);
  Counted(w, c.serial);
  Counted(w, c.description);
  Counted(w, c.appendix);
  return b.Finish(4, next);
}

// An overlay: the dates and ID, and per connector (ID, last pin, sensor) and per sensor the
// acquisition settings of `c`.
inline Bytes Format3(const ChipConfig& c, uint16_t next = 0xFFFF) {
  BlockBuilder b(1, 3);
  Writer& w = b.w;
  b.Mark(0);
  w.u32(c.calDate).u32(c.dueDate).u32(c.calId);
  b.Mark(1);
  w.zeros(2).u8(uint8_t(c.connectors.size()));
  for (const auto& k : c.connectors) {
    for (uint8_t x : k.id) w.u8(x);
    w.u8(k.lastPin);
    ShortSensor(w, k.sensor);
  }
  b.Mark(2);
  w.zeros(2).u8(uint8_t(c.sensors.size()));
  for (const auto& s : c.sensors) ShortSensor(w, s);
  Counted(w, c.description);
  return b.Finish(3, next);
}

// The chip holds the resistances and the nominal value as doubles.
struct ChipStandard {
  std::vector<double> resistances;
  double nominal = 0;
  uint32_t calDate = 0, dueDate = 0;
  std::string serial, file;
};
inline Bytes OhmBlock(const ChipStandard& s, uint16_t next = 0xFFFF, uint8_t format = 0) {
  BlockBuilder b(2, format);
  Writer& w = b.w;
  b.Mark(0);
  w.s16(int16_t(s.resistances.size())).zeros(2);
  for (double r : s.resistances) w.f64(r);
  w.f64(s.nominal).u32(s.calDate).u32(s.dueDate).s16(int16_t(s.serial.size() + s.file.size() + 2));
  w.str(s.serial).str(s.file);
  return b.Finish(1, next);
}

// Blocks placed one after the other from chip address 0.
inline Bytes Chip(const std::vector<Bytes>& blocks) {
  Bytes chip;
  for (const auto& b : blocks) chip.insert(chip.end(), b.begin(), b.end());
  return chip;
}

// ---- User memory ---------------------------------------------------------------------------------------

inline Bytes DirectoryHeader(uint8_t count, uint8_t version = 1, uint8_t entrySize = 10, uint16_t headerLength = 30) {
  Writer w;
  w.u32(0x566C7472).u16(headerLength).u8(version).u8(0).u8(count).u8(0xFF).u16(30).u8(entrySize).u8(1);
  for (int i = 0; i < 14; ++i) w.u8(0xFF);
  w.u16(Crc(w.bytes.data(), 28));
  return w.bytes;
}
inline Bytes DirectoryEntry(uint8_t type, uint8_t sector, uint32_t length) {
  Writer w;
  w.u8(type).u8(sector).u32(length).u8(0xFF).u8(0xFF);
  w.u16(Crc(w.bytes.data(), 8));
  return w.bytes;
}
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
  int variant = 0;
  std::array<uint32_t, 4> words{0x11111111, 0x22222222, 0x33333333, 0x44444444};
  std::string text;
  std::array<int32_t, 3> dims{1, 1, 1};
  std::array<int32_t, 3> dims2{-1, 0, 0}, dims3{-1, 0, 0};  // -1: as dims
  std::vector<double> t1, t2, t3;
  double middle = 0;
};
inline Bytes CalRecordPayload(const CalPayload& p) {
  Writer w;
  w.u32(0x4F4D4150);
  if (p.variant == 0)
    w.u32(0x4B43414C).u32(0x01006003).u32(0);
  else {
    w.f32(3.0f);
    for (uint32_t x : p.words) w.u32(x);
  }
  w.u32(uint32_t(p.text.size()));
  for (char ch : p.text) w.u8(uint8_t(ch));
  auto table = [&](const std::array<int32_t, 3>& d, const std::vector<double>& v) {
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
struct CurveEntry {
  CurvePoint first, second;
};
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
inline Bytes AuxBlock(const std::vector<std::vector<double>>& polys) {
  Writer w;
  w.u32(uint32_t(polys.size()));
  for (const auto& p : polys) {
    w.u32(uint32_t(p.size()));
    for (double c : p) w.f64(c);
  }
  return WithChecksum(w.bytes);
}
inline void Utf16(Writer& w, const std::u16string& s) {
  for (char16_t ch : s) w.u16(ch);
  w.u16(0);
}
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

struct OnboardImage {
  uint32_t version = 0x02000000;
  uint64_t value = 0x0123456789ABCDEFull;
  std::vector<Bytes> list1, list2;
  Bytes keyValues, aux;
};
inline Bytes Directory(const OnboardImage& im) {
  Writer w;
  w.u32(0x566C7472).u32(im.version).u32(0).u64(im.value);
  w.u32(uint32_t(im.list1.size()));
  for (const auto& b : im.list1) w.u32(uint32_t(b.size()));
  w.u32(uint32_t(im.list2.size()));
  for (const auto& b : im.list2) w.u32(uint32_t(b.size()));
  w.u32(uint32_t(im.keyValues.size()));
  if (im.version == 0x02000001) w.u32(uint32_t(im.aux.size()));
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
  uint32_t onboardAddress = 0xFFFFFFFF;
  std::unique_ptr<CTempCurveSet> curves;  // the copy the "session" holds
  int curveCalls = 0;
  std::vector<std::string> log;
  // Called before each operation with its log line; a non-zero result fails the operation.
  std::function<uint32_t(const std::string&)> fail;

  void LoadMain(uint32_t address, const Bytes& b) {
    for (size_t i = 0; i < b.size(); ++i) main[address + uint32_t(i)] = b[i];
  }
  void LoadUser(uint32_t address, const Bytes& b) { std::copy(b.begin(), b.end(), user.begin() + address); }
  Bytes User(uint32_t address, size_t n) const { return Bytes(user.begin() + address, user.begin() + address + n); }
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const auto& l : log) n += l.rfind(prefix, 0) == 0;
    return n;
  }

  uint32_t ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) override {
    if (uint32_t r = Note("chip " + std::to_string(chip) + " " + std::to_string(address) + " " + std::to_string(length))) return r;
    auto it = chips.find(chip);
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
    if (uint64_t(address) + count > user.size()) return 0x30000043;
    std::memcpy(buffer, user.data() + address, count);
    return 0;
  }
  uint32_t UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) override {
    if (uint32_t r = Note("write " + std::to_string(address) + " " + std::to_string(count))) return r;
    if (uint64_t(address) + count > user.size()) return 0x31000003;
    for (uint32_t i = 0; i < count; ++i) user[address + i] &= data[i];
    return 0;
  }
  uint32_t UserMemErase(uint32_t bank, uint32_t sector) override {
    if (uint32_t r = Note("erase " + std::to_string(bank) + " " + std::to_string(sector))) return r;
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
  uint32_t Note(const std::string& line) {
    log.push_back(line);
    return fail ? fail(line) : 0;
  }
};

// Passes every operation to another module; `onUserWrite` and `onUserRead` may take a call over
// (returning true with the result in `r`), to lose or spoil what goes through.
class ModuleTap : public IModuleMemory {
 public:
  explicit ModuleTap(IModuleMemory& inner) : inner_(inner) {}
  std::function<bool(uint32_t address, uint32_t count, const uint8_t* data, uint32_t& r)> onUserWrite;
  std::function<bool(uint32_t bank, uint32_t sector, uint32_t& r)> onUserErase;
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
