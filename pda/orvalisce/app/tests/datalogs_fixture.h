// Datalogs for the handheld program's viewer and comment tests, built byte for byte from the
// datalog layout (little-endian words, counted 8-bit strings) so that a test can also make the
// headers the writer never would.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct TestLog {
  std::string name = "run.log";  // the stored file name
  std::string comment = "first comment";
  std::string op = "Tester";
  uint64_t localFileTime = 0;    // creation time as stored (FILETIME, local)
  uint32_t period = 500;         // ms between rows
  bool reference = true;         // a reference column before the sensors
  uint32_t sensors = 3;
  // Written in place of the true counts when not zero (damaged or hostile headers).
  uint32_t claimedSensors = 0;
  uint32_t claimedColumns = 0;
  double radius = 100.0;
  uint32_t style = 0;
  std::string part = "KW-200", serial = "S123";
  uint32_t rows = 10;
  // The value of sensor `sensor` in row `row` (NaN draws as off).
  std::function<float(uint32_t row, uint32_t sensor)> value = [](uint32_t row, uint32_t sensor) {
    return 20.0f + float(row) + 0.5f * float(sensor);
  };
};

// The bytes of a log: the four offsets, name and comment, the header, the extension block, the rows.
std::vector<uint8_t> TestLogBytes(const TestLog& log);
// Writes the log at `path` (folders made as needed).
void WriteTestLog(const std::filesystem::path& path, const TestLog& log);
// FILETIME of a local date and time.
uint64_t LocalFileTime(int year, int month, int day, int hour, int minute, int second);
