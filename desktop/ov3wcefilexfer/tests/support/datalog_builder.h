// Test support: writes handheld datalog files byte by byte from a plain description, so that
// the reader is checked against the file layout itself, not against another reader. It also
// records where each field landed, for tests that damage one field.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testlog {

inline constexpr uint32_t kMagic = 0x566C7472;
inline constexpr uint32_t kVersion2 = 0x02000000;

struct Column {
  std::string name;
  std::string units;
  uint32_t kind = 0;
};

struct Sensor {
  float radius = 0.0f;
  float theta = 0.0f;
  int32_t thetaText = 0;
};

struct Row {
  uint32_t timeMs = 0;
  std::vector<float> values;  // one per column
};

struct Spec {
  std::string fileName = "LOG20240131_143005.log";
  std::string comment = "furnace 3, second pass";
  uint32_t startLow = 0;
  uint32_t startHigh = 0;
  uint32_t intervalMs = 500;
  std::string operatorName = "jdoe";
  std::vector<Column> columns;
  int32_t firstSensor = 1;
  int32_t aux[6] = {0, 0, 0, 0, 0, 0};  // first/number analog, digital, calculated
  std::vector<Sensor> sensors;
  float waferRadiusOrX = 0.0f;
  float waferFlatCenter = 0.0f;
  float waferWidthOrY = 0.0f;
  int32_t waferStyle = 0;
  std::string formFactorCode;
  std::string partNumber;
  std::string serialNumber;
  std::string waferId;
  std::string moduleSerialNumber;
  // Extension block; absent when `extension` is false.
  bool extension = true;
  uint32_t magic = kMagic;
  uint32_t version = kVersion2;
  std::string moduleFirmware;
  std::string modulePartNumber;
  uint32_t voltageCalDate = 0;
  uint32_t resistanceCalDate = 0;
  uint32_t adapterCalDate = 0;
  std::string secondWaferId;
  std::string adapterId;
  uint32_t startSeconds = 0;
  // Bytes between the header's last field and the data offset.
  std::vector<uint8_t> headerPadding;
  std::vector<Row> rows;
  // Bytes after the last whole row (a row cut off while it was written).
  std::vector<uint8_t> trailing;
  // As after a rename on the handheld: name and comment written again behind the data, and the
  // first two offset words pointing there.
  bool relocateNameAndComment = false;
};

// Where the builder put things, as file positions.
struct Layout {
  uint32_t fileNameOffset = 0;
  uint32_t commentOffset = 0;
  uint32_t headerOffset = 0;
  uint32_t dataOffset = 0;
  uint32_t operatorLengthAt = 0;
  uint32_t columnCountAt = 0;
  uint32_t firstColumnNameLengthAt = 0;
  uint32_t sensorCountAt = 0;
  uint32_t serialLengthAt = 0;   // count of the wafer serial number
  uint32_t extensionAt = 0;      // the magic word (0 without extension block)
  uint32_t adapterIdLengthAt = 0;
  uint32_t headerEnd = 0;        // after the last field (before any padding)
  uint32_t dataEnd = 0;          // after the last whole row
};

// A spec with the handheld's column set: optional REF, the sensors, six statistics and Window.
Spec HandheldSpec(int sensorCount, bool referenceColumn, int rowCount);

std::vector<uint8_t> Build(const Spec& spec, Layout* layout = nullptr);

// Little-endian field patching for damage tests.
void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at);

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// A fresh, empty folder for one test (removed by the destructor).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace testlog
