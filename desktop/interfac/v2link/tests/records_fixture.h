// Helpers of the record tests: a scratch folder, whole-file reads, and C-heap wafer records built
// the way the desktop wafer reader hands them out.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "editors/wafer_reader.h"
#include "v2peer/peer.h"

namespace v2test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadText(const std::filesystem::path& p);

struct SensorSpec {
  std::string name, type;
  double radius = 0, theta = 0;
  int thetaText = 0, pin = 0, method = 0;
  double offsetVolts = 0;
  int gain = 0;
  bool acquire = true;
  std::vector<double> coefficients;
};

struct WaferSpec {
  std::string description, partNumber, serialNumber, waferId, formFactorCode, buildCode, fileName, appendix;
  double radiusOrX = 0, flatCentre = 0, widthOrY = 0;
  int configurationType = 0, style = 0;
  std::vector<std::pair<double, double>> outline;
  std::vector<SensorSpec> sensors;
};

// A record the caller frees with desktop::FreeWaferRecord.
desktop::WaferRecord MakeWafer(const WaferSpec& spec);

// The handheld's payload prefix: class 0 and the kind.
v2peer::PayloadBuilder DataPayload(uint32_t kind);

}  // namespace v2test
