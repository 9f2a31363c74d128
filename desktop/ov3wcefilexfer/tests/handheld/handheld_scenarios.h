// Measurements that the handheld's datalog writer logs in the cross test, described with plain
// types so that the writer program and the reading test share them without sharing any class.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace handheld_logs {

struct SensorSpec {
  std::string name;
  int32_t method;  // 0 to 7 thermocouples, 8 to 10 resistance and millivolts
  float radius;
  float theta;
  int32_t thetaText;
};

struct RowSpec {
  uint32_t elapsedMs;
  std::vector<float> values;  // one per sensor
  float reference;
  float stats[7];  // Min, Max, Mean, Range, AvgMean, AvgRng, Window
};

struct Scenario {
  const char* name;
  uint32_t intervalMs;
  std::vector<SensorSpec> sensors;
  float waferRadiusOrX, waferFlatCenter, waferWidthOrY;
  uint32_t waferStyle;
  std::string formFactorCode, partNumber, serialNumber, waferId, moduleSerialNumber;
  std::string moduleFirmware, modulePartNumber;
  uint32_t voltageCalDate, resistanceCalDate, adapterCalDate;
  std::string adapterId;
  std::string prefix, comment, operatorName;
  std::vector<RowSpec> rows;
};

// The writer's clock in the cross test: 2024-03-10 08:15:42 UTC, run with TZ=UTC0.
inline constexpr int64_t kUnixStart = 1710058542;

inline float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;

  Scenario tc{"thermocouples", 500,
              {{"TC-A", 3, 0.0f, 0.0f, 0}, {"TC-B", 1, 75.0f, 90.0f, 1}, {"PT-C", 10, 140.5f, 270.0f, -1}},
              150.0f, 147.5f, 0.0f, 1,
              "FF300", "1234-5678", "SN00042", "W-77A", "KM12345",
              "5.2.1", "KM-0434-001", 3786912000u, 0u, 3755376000u, "AD-9",
              "Bake", "second pass, furnace 3", "jdoe", {}};
  for (uint32_t i = 0; i < 6; ++i) {
    RowSpec r{12345 + 500 * i, {100.25f + float(i), 101.5f - float(i) * 0.125f, 99.0f + float(i) * 0.01f},
              23.5f + 0.01f * float(i), {99.0f, 106.25f, 101.0f, 7.25f, 101.1f, 6.9f, 2.5f * float(i)}};
    if (i == 3) r.values[1] = FromBits(0xFFFFFFFF);  // a switched-off channel
    tc.rows.push_back(r);
  }
  out.push_back(tc);

  Scenario rtd{"resistance_only", 2000,
               {{"R1", 10, 10.0f, 0.0f, 0}, {"R2", 8, 20.0f, 45.0f, 2}},
               100.0f, 0.0f, 100.0f, 2,
               "", "9876-001", "", "", "KM777",
               "", "", 0u, 0u, 0u, "",
               "R", "", "", {}};
  for (uint32_t i = 0; i < 3; ++i)
    rtd.rows.push_back(RowSpec{4000000000u + 2000 * i, {-40.0f - float(i), 1e-3f * float(i)}, 0.0f,
                               {-42.0f, 0.002f, -20.0f, 42.0f, -20.5f, 41.0f, 6.0f}});
  out.push_back(rtd);

  Scenario empty = tc;
  empty.name = "no_rows";
  empty.prefix = "Empty";
  empty.rows.clear();
  out.push_back(empty);
  return out;
}

}  // namespace handheld_logs
