// What a wafer's ID chips hold, encoded from the chips' layouts and apart from the handheld's
// readers: configuration blocks of every format (0 to 3) and resistance-standard blocks, placed one
// after the other as a chip image that korasim presents (`korasim --id-chip`). The engine's tests
// build their chips with it, and prepare_device_root the simulated site wafer's.
#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace chip_image {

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

// ---- Configuration blocks (type 1) --------------------------------------------------------------------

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

  BlockBuilder(uint8_t type_, uint8_t format_);
  void Mark(int word) { words[size_t(word)] = uint16_t(w.size()); }
  // The header written in; type-1 payloads substituted (entry b of the table is b ^ 0xA5).
  // `next` is W9; the length word goes into `endWord`.
  Bytes Finish(int endWord, uint16_t next = 0xFFFF);
};

// A sensor record as formats 2 (whole) and 3 (acquisition settings only) hold it.
void FullSensor(Writer& w, const ChipSensor& s);
void ShortSensor(Writer& w, const ChipSensor& s);
// A text with its length (NUL included) before it.
void Counted(Writer& w, const std::string& s);

// Formats 0 and 1. `reversed` lays the sections out last first (their offsets say where they are).
Bytes Format01(const ChipConfig& c, uint8_t format, uint16_t next = 0xFFFF, bool reversed = false,
               uint8_t recordSize = 20);
// Format 2: a whole configuration with its connectors.
Bytes Format2(const ChipConfig& c, uint16_t next = 0xFFFF);
// Format 3, an overlay: the dates and ID, and per connector (ID, last pin, sensor) and per sensor the
// acquisition settings of `c`.
Bytes Format3(const ChipConfig& c, uint16_t next = 0xFFFF);

// ---- Resistance standards (type 2) --------------------------------------------------------------------

// The chip holds the resistances and the nominal value as doubles.
struct ChipStandard {
  std::vector<double> resistances;
  double nominal = 0;
  uint32_t calDate = 0, dueDate = 0;
  std::string serial, file;
};
Bytes OhmBlock(const ChipStandard& s, uint16_t next = 0xFFFF, uint8_t format = 0);

// Blocks placed one after the other from chip address 0.
Bytes Chip(const std::vector<Bytes>& blocks);

}  // namespace chip_image
