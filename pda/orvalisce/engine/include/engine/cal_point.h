// The result of a resistance calibration run, or of a check of it, as the window takes it from the
// executive: the averaged reading of every channel, the standard's resistances, where each channel
// is wired, and when and on which module the run took place. Two points taken with two standards
// make one resistance calibration.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/time.h"

class COhmCal;
class CWaferConfig;

class CCalPoint {
 public:
  // Characters of the module serial number and of the secondary text (a terminator follows).
  static constexpr int kTextChars = 8;
  static constexpr float kNominalUnset = -100.0f;

  // Nominal -100.0, no arrays, empty texts and path, time stamp = local time now.
  CCalPoint();
  virtual ~CCalPoint();
  CCalPoint(const CCalPoint&) = delete;
  CCalPoint& operator=(const CCalPoint&) = delete;

  // Replace an array with a copy of `count` values (none for a count of 0 or less or null values).
  // 0, or GEN_ERR_OUT_OF_MEMORY (the array is then empty).
  uint32_t SetPinMap(int32_t count, const int32_t* values);
  uint32_t SetReadings(int32_t count, const float* values);
  uint32_t SetResistances(int32_t count, const float* values);
  // A null text does nothing; else the path becomes a copy.
  uint32_t SetPath(const char16_t* text);
  // At most 8 characters are kept; null gives an empty text.
  void SetModuleSerialNumber(const char16_t* text);
  void SetSecondaryText(const char16_t* text);
  // Every field, arrays and texts duplicated. 0, or GEN_ERR_OUT_OF_MEMORY (this point is then
  // left as it was).
  uint32_t CopyFrom(const CCalPoint& other);

  int32_t GetPinMapCount() const { return int32_t(pinMap_.size()); }
  const int32_t* GetPinMap() const { return pinMap_.empty() ? nullptr : pinMap_.data(); }
  int32_t GetResistanceCount() const { return int32_t(resistances_.size()); }
  const float* GetResistances() const { return resistances_.empty() ? nullptr : resistances_.data(); }
  int32_t GetReadingCount() const { return int32_t(readings_.size()); }
  const float* GetReadings() const { return readings_.empty() ? nullptr : readings_.data(); }
  const std::u16string& GetPath() const { return path_; }
  const char16_t* GetModuleSerialNumber() const { return moduleSerial_; }
  const char16_t* GetSecondaryText() const { return secondaryText_; }

  // Plain fields, in the point's order.
  int32_t secondaryIdFlag = 0;  // set by the window: "-" and the secondary text join the file name
  int32_t gainCode = 0;         // the gain code the standard was measured with
  int32_t checkFlag = 0;        // 1: a calibration check, 0: a full calibration
  platform::FileTime timeStamp{};  // start of the run, local time
  float nominalResistance = kNominalUnset;

 private:
  std::vector<int32_t> pinMap_;  // physical channel of each configured channel
  char16_t moduleSerial_[kTextChars + 1] = {};
  char16_t secondaryText_[kTextChars + 1] = {};
  std::vector<float> resistances_;
  std::vector<float> readings_;
  std::u16string path_;  // configuration file of the run; empty for ID-chip configurations
};

namespace engine {

// What the executive knows at the end of a calibration run, for its calibration point.
struct CalPointSource {
  const uint8_t* pinsToChannels = nullptr;  // the module's pin map, one byte per pin
  size_t pinMapSize = 0;
  platform::FileTime runStart{};
  const float* averages = nullptr;  // the 80 run averages
  int32_t averageCount = 0;
  std::u16string configPath;
  bool check = false;
  const COhmCal* standard = nullptr;
  std::u16string moduleSerial;
  int32_t gainCorrection = 0;
  const CWaferConfig* config = nullptr;
  int32_t channelCount = 0;
};

// Fills `point` from a finished run: time stamp, readings, path, check flag, the standard's
// nominal and resistances, module serial number, gain code, and the physical channel of every
// configured channel's pin. A null point gives FILE_ERR_NULL_ARGUMENT; a sensor pin outside the
// module's map gives kErrPinOutOfMap and GEN_ERR_OUT_OF_MEMORY a copy that cannot be had: the point
// is then left as it was.
uint32_t FillCalPoint(const CalPointSource& source, CCalPoint* point);

}  // namespace engine
