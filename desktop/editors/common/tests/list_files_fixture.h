// Builds list-file bytes by hand from the layouts, so the tests do not trust the code they test.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& raw(const void* p, size_t n) {
    auto* q = static_cast<const uint8_t*>(p);
    b.insert(b.end(), q, q + n);
    return *this;
  }
  Bytes& i32(int32_t v) {
    uint32_t u = uint32_t(v);
    uint8_t x[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
    return raw(x, 4);
  }
  Bytes& i16(int16_t v) {
    uint8_t x[2] = {uint8_t(uint16_t(v) >> 8), uint8_t(v)};
    return raw(x, 2);
  }
  Bytes& f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 7; i >= 0; --i) b.push_back(uint8_t(u >> (8 * i)));
    return *this;
  }
  Bytes& f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return i32(int32_t(u));
  }
  Bytes& boolean(bool v) {
    b.push_back(v ? 0x80 : 0);
    b.push_back(0);
    return *this;
  }
  Bytes& str(std::string_view s) {
    i32(int32_t(s.size()));
    return raw(s.data(), s.size());
  }
};

// A scratch folder per test, removed afterwards.
std::filesystem::path ScratchDir();
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p);

// "" when equal, else where and how two byte strings first differ (for readable failures).
std::string ByteDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected);
