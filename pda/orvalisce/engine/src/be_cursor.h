// A read cursor over big-endian module data (ID-chip blocks, user-memory records, the onboard
// calibration image). Every read first checks that the whole field lies before the cursor's end;
// a read that does not fit fails and leaves the cursor where it was, so callers never touch a
// byte outside the data they were given.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace engine_detail {

class BeCursor {
 public:
  BeCursor(const uint8_t* data, size_t end, size_t pos = 0) : data_(data), end_(end), pos_(pos) {}

  size_t pos() const { return pos_; }
  size_t end() const { return end_; }
  size_t remaining() const { return pos_ <= end_ ? end_ - pos_ : 0; }
  bool Has(size_t n) const { return pos_ <= end_ && end_ - pos_ >= n; }
  const uint8_t* here() const { return data_ + pos_; }

  // Moves to `pos`, which may be the end itself but not beyond it.
  bool Seek(size_t pos) {
    if (pos > end_) return false;
    pos_ = pos;
    return true;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }
  bool U8(uint8_t& v) {
    if (!Has(1)) return false;
    v = data_[pos_++];
    return true;
  }
  bool S8(int8_t& v) {
    uint8_t u;
    if (!U8(u)) return false;
    v = static_cast<int8_t>(u);
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Has(2)) return false;
    v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return true;
  }
  bool S16(int16_t& v) {
    uint16_t u;
    if (!U16(u)) return false;
    v = static_cast<int16_t>(u);
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Has(4)) return false;
    v = static_cast<uint32_t>(data_[pos_]) << 24 | static_cast<uint32_t>(data_[pos_ + 1]) << 16 |
        static_cast<uint32_t>(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
    pos_ += 4;
    return true;
  }
  bool S32(int32_t& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool U64(uint64_t& v) {
    if (!Has(8)) return false;
    uint64_t x = 0;
    for (size_t i = 0; i < 8; ++i) x = x << 8 | data_[pos_ + i];
    pos_ += 8;
    v = x;
    return true;
  }
  bool F32(float& v) {
    uint32_t u;
    if (!U32(u)) return false;
    v = std::bit_cast<float>(u);
    return true;
  }
  bool F64(double& v) {
    uint64_t u;
    if (!U64(u)) return false;
    v = std::bit_cast<double>(u);
    return true;
  }
  bool Bytes(uint8_t* out, size_t n) {
    if (!Has(n)) return false;
    if (n != 0) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // An 8-bit NUL-terminated string that must end before the cursor's end; widened a byte per
  // character. The cursor moves past the terminator.
  bool CString(std::u16string& out) {
    if (pos_ >= end_) return false;
    const void* nul = std::memchr(data_ + pos_, 0, end_ - pos_);
    if (nul == nullptr) return false;
    size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + pos_));
    out.assign(n, u'\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(data_[pos_ + i]);
    pos_ += n + 1;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t end_;
  size_t pos_;
};

// Big-endian writers for the records the engine builds itself.
inline void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutBe64(uint8_t* p, uint64_t v) {
  PutBe32(p, static_cast<uint32_t>(v >> 32));
  PutBe32(p + 4, static_cast<uint32_t>(v));
}
inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// An unsigned decimal number as "%lu" reads it: leading white space, an optional '+', digits.
// False when there are no digits or the number does not fit 32 bits.
inline bool ParseDecimalU32(const char16_t* text, uint32_t& value) {
  if (text == nullptr) return false;
  size_t i = 0;
  while (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')) ++i;
  if (text[i] == u'+') ++i;
  uint64_t v = 0;
  size_t digits = 0;
  for (; text[i] >= u'0' && text[i] <= u'9'; ++i, ++digits) {
    v = v * 10 + static_cast<uint64_t>(text[i] - u'0');
    if (v > 0xFFFFFFFFull) return false;
  }
  if (digits == 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace engine_detail
