// Wafer configuration files written out from their layout, apart from the library: a sample
// configuration that a float holds exactly, its record, and the new-style and old-style files
// around it. Shared by the tests of both builds of the library.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "korafile_fixture.h"

namespace kftest {

struct SensorData {
  std::string name, type;
  float radius, theta;
  int32_t thetaText, pin;
  int16_t method;
  std::vector<double> coefs;
  float offsetV;
  int32_t gain;
  bool acquire;
};

struct WaferData {
  std::string part, serial, waferID, formFactor, description, build, file;
  float radiusOrX, flatCenter, widthOrY;
  uint16_t style;
  std::vector<std::pair<float, float>> outline;
  std::vector<SensorData> sensors;
  float rotation;
};

// Values a float holds exactly, so the file and memory can be compared as they are.
WaferData Sample();
std::string RotationText(float rotation);
// The record, written out from the layout: seven strings, geometry, outline, sensors, rotation.
Bytes Record(const WaferData& d, const std::string& rotationText);
Bytes NewStyleHeader(const std::string& attributes, float version = 3.0f);
// A new-style file: header, attribute text, then one encoded section whose count is the number
// of data bytes after it.
Bytes NewStyleFile(const std::string& attributes, const Bytes& record);
Bytes OldStyleFile(const std::string& tag, const Bytes& record);

}  // namespace kftest
