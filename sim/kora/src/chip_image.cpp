/*
 * Builds the byte images of configuration and resistance-standard blocks. A BlockBuilder reserves
 * the header, the format functions append their sections through its Writer, calling Mark ahead of
 * each, and Finish fills in the header and masks type 1 payloads. Chip then joins finished blocks.
 * Sizes are taken with the header included, so the header space has to exist before the first
 * section is written.
 */
#include "kora_sim/chip_image.h"

#include <algorithm>

namespace chip_image {

BlockBuilder::BlockBuilder(uint8_t type_, uint8_t format_) : type(type_), format(format_) { w.zeros(28); }

// The header is 8 fixed bytes and the 16-bit words, of which index 9 carries next: 8 + 10 * 2 =
// 28, the space reserved at construction. The end word is the total size before masking, which
// doesn't change it.
Bytes BlockBuilder::Finish(int endWord, uint16_t next) {
  words[size_t(endWord)] = uint16_t(w.size());
  words[9] = next;
  Bytes b = w.bytes;
  Writer h;
  h.u32(magic).u8(version).u8(type).u8(format).u8(0);
  for (uint16_t x : words) h.u16(x);
  std::copy(h.bytes.begin(), h.bytes.end(), b.begin());
  // The XOR starts behind the header, so type, format and offsets can be read before the payload
  // is unmasked.
  if (type == 1)
    for (size_t i = 28; i < b.size(); ++i) b[i] ^= 0xA5;
  return b;
}

// The leading 16-bit length is written as 0 and patched last, once the strings and coefficients
// are in. It leaves out its own two bytes: a record of 60 bytes carries 58.
void FullSensor(Writer& w, const ChipSensor& s) {
  size_t start = w.size();
  w.s16(0);
  w.f32(s.radius).f32(s.theta).s16(s.thetaText);
  w.u8(s.connector).u8(s.pin).s8(s.method).u8(s.gain).u8(s.acquire).f32(s.offset);
  w.u8(uint8_t(s.coefs.size()));
  for (double c : s.coefs) w.f64(c);
  w.str(s.name).str(s.type).str(s.attributes).u8(0x5A);
  w.put16(start, uint16_t(w.size() - start - 2));
}

void ShortSensor(Writer& w, const ChipSensor& s) {
  size_t start = w.size();
  w.s16(0);
  w.u8(s.connector).u8(s.pin).s8(s.method).u8(s.gain).u8(s.acquire).f32(s.offset);
  w.u8(uint8_t(s.coefs.size()));
  for (double c : s.coefs) w.f64(c);
  w.str(s.attributes);
  w.put16(start, uint16_t(w.size() - start - 2));
}

void Counted(Writer& w, const std::string& s) {
  // The count is one more than the text, so "ABC" gives 4.
  w.s16(int16_t(s.size() + 1));
  w.str(s);
}

Bytes Format01(const ChipConfig& c, uint8_t format, uint16_t next, bool reversed, uint8_t recordSize) {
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
          // These fields take 18 bytes. A recordSize of 20 adds two 0xEE bytes; a longer record is
          // never cut, so recordSize must be at least 18.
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
  // Reversed order puts section 4 first in the payload while the word indexes stay the same, so a
  // reader has to go by the offsets and not by position.
  if (reversed)
    for (int s = 4; s >= 0; --s) section(s);
  else
    for (int s = 0; s <= 4; ++s) section(s);
  return b.Finish(5, next);
}

Bytes Format2(const ChipConfig& c, uint16_t next) {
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

Bytes Format3(const ChipConfig& c, uint16_t next) {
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

Bytes OhmBlock(const ChipStandard& s, uint16_t next, uint8_t format) {
  BlockBuilder b(2, format);
  Writer& w = b.w;
  b.Mark(0);
  w.s16(int16_t(s.resistances.size())).zeros(2);
  for (double r : s.resistances) w.f64(r);
  // The length covers both strings plus one byte for each.
  w.f64(s.nominal).u32(s.calDate).u32(s.dueDate).s16(int16_t(s.serial.size() + s.file.size() + 2));
  w.str(s.serial).str(s.file);
  return b.Finish(1, next);
}

// Blocks are joined as they are; the next word of each must already suit this order.
Bytes Chip(const std::vector<Bytes>& blocks) {
  Bytes chip;
  for (const auto& b : blocks) chip.insert(chip.end(), b.begin(), b.end());
  return chip;
}

}  // namespace chip_image
