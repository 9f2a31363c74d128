// A plain-form wafer configuration built from its layout, for the tests that hand the desktop's
// wafer reader a file of their own.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

// A plain-form wafer configuration from its layout: the map-file header and a record with one
// sensor and no outline; `tail` makes files of different contents.
inline std::string WaferFile(const std::string& tail) {
  std::string b;
  auto i32 = [&](int32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(char(uint32_t(v) >> s));
  };
  auto i16 = [&](int16_t v) {
    b.push_back(char(uint16_t(v) >> 8));
    b.push_back(char(v));
  };
  auto f32 = [&](float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    i32(int32_t(u));
  };
  auto str = [&](const std::string& s) {
    i32(int32_t(s.size()));
    b += s;
  };
  b += "OMAPWAFC";
  i32(1);
  i32(0);
  for (const char* s : {"PN-1", "SN-7", "W123", "FF", "Test wafer", "B2", "w.waf"}) str(s);
  f32(150.0f);
  f32(2.5f);
  f32(0.0f);
  i16(1);
  i32(0);  // outline points
  i32(1);  // sensors
  str("TC1");
  str("K");
  f32(10.0f);
  f32(90.0f);
  i32(90);
  i32(3);
  i16(-1);
  i32(0);  // coefficients
  f32(0.0f);
  i32(1);
  b += std::string("\x80\0", 2);
  str("OV3_MAP_ROTATION=0.000000\t" + tail);
  return b;
}
