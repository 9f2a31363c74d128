// Helpers of the channel set-up, calibration and scan-step tests: a device root of the test's own
// (with the settings store in it), configurations made in memory, calibration files written
// through the file library, and a calibration payload for the module's memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "korafile/config_exports.h"

namespace setuptest {

// A device root of its own for the test's lifetime (ORVALIS_DEVICE_ROOT points at it).
class ScratchRoot {
 public:
  ScratchRoot() : root_(Fresh()), deviceRoot_("ORVALIS_DEVICE_ROOT", root_.string()) {}
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;
  const std::filesystem::path& path() const { return root_; }

 private:
  static std::filesystem::path Fresh() {
    std::random_device rd;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("engine-setup-" + std::to_string(rd()) + std::to_string(rd()));
    for (const char* folder : {"dev", "Orvalis/Calibrations", "Orvalis/Wafer Configs", "Orvalis/Ohm Files", "Logs"})
      std::filesystem::create_directories(root / folder);
    return root;
  }

  std::filesystem::path root_;
  EnvironmentGuard deviceRoot_;
};

struct Deleter {
  void operator()(CWaferConfig* c) const { DisposeWaferConfig(c); }
};
using ConfigPtr = std::unique_ptr<CWaferConfig, Deleter>;

struct SensorSpec {
  int32_t pin = 0;
  int32_t method = -1;
  int32_t gain = 0;
  int acquire = 1;
  std::vector<double> coefs;
  double offsetV = 0.0;
};

inline SensorSpec Sensor(int32_t pin, int32_t method = -1, int32_t gain = 0, int acquire = 1,
                         std::vector<double> coefs = {}, double offsetV = 0.0) {
  SensorSpec s;
  s.pin = pin;
  s.method = method;
  s.gain = gain;
  s.acquire = acquire;
  s.coefs = std::move(coefs);
  s.offsetV = offsetV;
  return s;
}

inline ConfigPtr MakeConfig(const std::vector<SensorSpec>& sensors) {
  CWaferConfig* config = nullptr;
  EXPECT_EQ(AllocateBlankWaferConfig(&config, int32_t(sensors.size())), 0u);
  for (size_t i = 0; i < sensors.size(); ++i) {
    CSensorConfig* s = config->GetSensor(int32_t(i));
    s->SetName((u"S" + std::u16string(1, char16_t(u'A' + i % 26))).c_str());
    s->SetPin(sensors[i].pin);
    s->SetMethod(_tagDaqMethod(sensors[i].method));
    s->SetGain(sensors[i].gain);
    s->SetAcquire(sensors[i].acquire);
    s->SetOffsetV(sensors[i].offsetV);
    if (!sensors[i].coefs.empty()) s->SetCoefs(int32_t(sensors[i].coefs.size()), sensors[i].coefs.data());
  }
  return ConfigPtr(config);
}

// A calibration as the file library writes it: dimensions a x b x c, table 1 all `offset`, table 2
// all `gain`, table 3 all `addend`.
struct CalSpec {
  uint32_t time = 0;
  std::u16string baseId = u"KS000001";
  int32_t a = 4, b = 2, c = 80;
  double offset = 0.0, gain = 1.0, addend = 0.0, middle = 0.0;
};

inline uint32_t WriteCalibrationFile(const std::u16string& handheldPath, const CalSpec& spec) {
  const size_t n = size_t(spec.a) * size_t(spec.b) * size_t(spec.c);
  std::vector<double> t1(n, spec.offset), t2(n, spec.gain), t3(n, spec.addend);
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  data.calTime = spec.time;
  for (size_t i = 0; i < spec.baseId.size() && i < 19; ++i) data.baseID[i] = spec.baseId[i];
  data.table1 = t1.data();
  data.table2 = t2.data();
  data.table3 = t3.data();
  data.a = spec.a;
  data.b = spec.b;
  data.c = spec.c;
  data.middleValue = spec.middle;
  return WriteCalFile(handheldPath.c_str(), &data);
}

}  // namespace setuptest
