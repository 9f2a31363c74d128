#include "wafer_layout_fixture.h"

#include <cstdio>

#include "korafile/wafer_types.h"

namespace kftest {

// Values a float holds exactly, so the file and memory can be compared as they are.
WaferData Sample() {
  WaferData d;
  d.part = "OV-300-K";
  d.serial = "SN 4711";
  d.waferID = "0123456789AB";
  d.formFactor = "300MM";
  d.description = "Thermocouple wafer, 3 sensors";
  d.build = "B7";
  d.file = "OV300K.WAF";
  d.radiusOrX = 150.0f;
  d.flatCenter = 270.0f;
  d.widthOrY = 57.5f;
  d.style = WAFERSTYLE_ROUND;
  d.outline = {{0.0f, 150.0f}, {-150.0f, 0.0f}, {0.0f, -150.0f}, {150.0f, 0.25f}};
  d.sensors = {
      {"T1", "K", 0.0f, 0.0f, 0, 1, DAQ_METHOD_TC_K, {}, 0.0f, 3, true},
      {"T2", "K", 75.5f, 90.0f, 90, 2, DAQ_METHOD_TC_K, {0.1, -2.5e-3, 1e-7}, 0.125f, 3, true},
      {"R3", "RTD", 140.0f, -45.0f, 315, 17, DAQ_METHOD_RAW_COUNTS, {100.0, 0.385}, -0.5f, 2, false},
  };
  d.rotation = 12.5f;
  return d;
}

std::string RotationText(float rotation) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "OV3_MAP_ROTATION=%f\t", double(rotation));
  return buffer;
}

// The record, written out from the layout: seven strings, geometry, outline, sensors, rotation.
Bytes Record(const WaferData& d, const std::string& rotationText) {
  Builder b;
  b.str(d.part).str(d.serial).str(d.waferID).str(d.formFactor).str(d.description).str(d.build).str(d.file);
  b.f32(d.radiusOrX).f32(d.flatCenter).f32(d.widthOrY).u16(d.style);
  b.i32(int32_t(d.outline.size()));
  for (auto [x, y] : d.outline) b.f32(x).f32(y);
  b.i32(int32_t(d.sensors.size()));
  for (const SensorData& s : d.sensors) {
    b.str(s.name).str(s.type).f32(s.radius).f32(s.theta).i32(s.thetaText).i32(s.pin).i16(s.method);
    b.i32(int32_t(s.coefs.size()));
    for (double c : s.coefs) b.f64(c);
    b.f32(s.offsetV).i32(s.gain).boolean(s.acquire);
  }
  b.str(rotationText);
  return b.bytes();
}

Bytes NewStyleHeader(const std::string& attributes, float version) {
  Builder b;
  const int32_t n = int32_t(attributes.size());
  b.i32(-1).f32(version).i32(24).i32(n).i32(24 + n).i32(0).text(attributes);
  return b.bytes();
}

// A new-style file: header, attribute text, then one encoded section whose count is the number
// of data bytes after it.
Bytes NewStyleFile(const std::string& attributes, const Bytes& record) {
  Bytes plain = Builder().i16(int16_t(record.size())).raw(record).bytes();
  Bytes file = NewStyleHeader(attributes);
  const std::string chars = kftest::TestEncode(plain);
  file.insert(file.end(), chars.begin(), chars.end());
  return file;
}

Bytes OldStyleFile(const std::string& tag, const Bytes& record) {
  return Builder().text("OMAP").text(tag).i32(0x01000000).i32(0).raw(record).bytes();
}

}  // namespace kftest
