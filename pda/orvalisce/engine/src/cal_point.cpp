/*
 * Stores the arrays, texts and scalars of one calibration point and builds such a point from a
 * measurement source. The setters copy what they are given, so a point owns its data, and those
 * that can run out of memory return an error code instead of throwing. FillCalPoint collects
 * everything in a local point through these setters and hands it over with one CopyFrom, so the
 * caller's point either takes the whole new content or stays as it was.
 */
#include "engine/cal_point.h"

#include <algorithm>
#include <new>

#include "engine/channel_setup.h"
#include "engine/errors.h"
#include "korafile/ohm_cal.h"

namespace {

// A count of zero or less, or a null pointer, empties the array and counts as success. When memory
// runs out the old content is dropped as well, so no stale values stay behind the error.
template <typename T>
uint32_t CopyArray(std::vector<T>& to, int32_t count, const T* values) {
  try {
    if (count <= 0 || values == nullptr)
      to.clear();
    else
      to.assign(values, values + count);
  } catch (const std::bad_alloc&) {
    to.clear();
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

void CopyText(char16_t (&to)[CCalPoint::kTextChars + 1], const char16_t* text) {
  // Clearing the whole array first leaves no tail of a longer old text. The loop fills at most
  // kTextChars places, so the last one stays the terminator.
  std::fill(std::begin(to), std::end(to), u'\0');
  if (text == nullptr) return;
  for (int i = 0; i < CCalPoint::kTextChars && text[i] != u'\0'; ++i) to[i] = text[i];
}

}  // namespace

CCalPoint::CCalPoint() {
  platform::FileTime local;
  if (platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), local)) timeStamp = local;
}

CCalPoint::~CCalPoint() = default;

uint32_t CCalPoint::SetPinMap(int32_t count, const int32_t* values) { return CopyArray(pinMap_, count, values); }
uint32_t CCalPoint::SetReadings(int32_t count, const float* values) { return CopyArray(readings_, count, values); }
uint32_t CCalPoint::SetResistances(int32_t count, const float* values) {
  return CopyArray(resistances_, count, values);
}

uint32_t CCalPoint::SetPath(const char16_t* text) {
  // Null keeps the path already set, unlike the array setters, where null clears.
  if (text == nullptr) return 0;
  try {
    path_ = text;
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

void CCalPoint::SetModuleSerialNumber(const char16_t* text) { CopyText(moduleSerial_, text); }
void CCalPoint::SetSecondaryText(const char16_t* text) { CopyText(secondaryText_, text); }

uint32_t CCalPoint::CopyFrom(const CCalPoint& other) {
  if (&other == this) return 0;
  try {
    // Copies first, so that running out of memory leaves this point whole.
    std::vector<int32_t> pinMap = other.pinMap_;
    std::vector<float> resistances = other.resistances_;
    std::vector<float> readings = other.readings_;
    std::u16string path = other.path_;
    // The swaps and the plain copies below cannot run out of memory, so the point never ends up
    // half old and half new.
    pinMap_.swap(pinMap);
    resistances_.swap(resistances);
    readings_.swap(readings);
    path_.swap(path);
  } catch (const std::bad_alloc&) {
    return engine::GEN_ERR_OUT_OF_MEMORY;
  }
  secondaryIdFlag = other.secondaryIdFlag;
  gainCode = other.gainCode;
  checkFlag = other.checkFlag;
  timeStamp = other.timeStamp;
  nominalResistance = other.nominalResistance;
  std::copy(std::begin(other.moduleSerial_), std::end(other.moduleSerial_), std::begin(moduleSerial_));
  std::copy(std::begin(other.secondaryText_), std::end(other.secondaryText_), std::begin(secondaryText_));
  return 0;
}

namespace engine {

uint32_t FillCalPoint(const CalPointSource& source, CCalPoint* point) {
  if (point == nullptr) return FILE_ERR_NULL_ARGUMENT;
  std::vector<int32_t> pinMap;
  uint32_t r = MapSensorPins(source.config, source.channelCount, source.pinsToChannels, source.pinMapSize, &pinMap);
  if (r != 0) return r;

  CCalPoint filled;
  filled.timeStamp = source.runStart;
  r = filled.SetReadings(source.averages != nullptr ? source.averageCount : 0, source.averages);
  if (r == 0) r = filled.SetPath(source.configPath.c_str());
  filled.checkFlag = source.check ? 1 : 0;
  if (r == 0 && source.standard != nullptr) {
    filled.nominalResistance = source.standard->GetNominalResistance();
    r = filled.SetResistances(source.standard->GetNResistors(), source.standard->GetResistances());
  }
  filled.SetModuleSerialNumber(source.moduleSerial.c_str());
  // Has to follow the block above, which sets the nominal resistance; without a standard the
  // default of a new CCalPoint is used.
  filled.gainCode = StandardGainCode(filled.nominalResistance, source.gainCorrection);
  if (r == 0) r = filled.SetPinMap(int32_t(pinMap.size()), pinMap.data());
  if (r != 0) return r;
  // What the window set on its point stays.
  filled.secondaryIdFlag = point->secondaryIdFlag;
  filled.SetSecondaryText(point->GetSecondaryText());
  return point->CopyFrom(filled);
}

}  // namespace engine
