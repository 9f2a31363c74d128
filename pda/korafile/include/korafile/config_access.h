// The wafer configuration's arrays with their counts, and the sensor's radius, as both builds of
// the library name them (the older build hands counts out with the arrays and calls the radius R),
// so that the file code and the executive read and write them the same way in both.
#pragma once
#include <cstdint>

#include "korafile/wafer_config.h"

namespace korafile::config {

inline const _OutlinePoint* OutlinePoints(const CWaferConfig& c, int32_t& count) {
#ifndef ORVALIS_OLDER_BUILD
  count = c.GetNOutlinePoints();
  return c.GetOutlinePoints();
#else
  return c.GetOutlinePoints(count);
#endif
}

inline const CSensorConfig* Sensors(const CWaferConfig& c, int32_t& count) {
#ifndef ORVALIS_OLDER_BUILD
  count = c.GetNSensors();
  return c.GetSensors();
#else
  return c.GetSensors(count);
#endif
}

inline int32_t SensorCount(const CWaferConfig& c) {
  int32_t count = 0;
  Sensors(c, count);
  return count;
}

inline const double* Coefs(const CSensorConfig& s, int32_t& count) {
#ifndef ORVALIS_OLDER_BUILD
  count = s.GetNCoefs();
  return s.GetCoefs();
#else
  return s.GetCoefs(count);
#endif
}

inline double Radius(const CSensorConfig& s) {
#ifndef ORVALIS_OLDER_BUILD
  return s.GetRadius();
#else
  return s.GetR();
#endif
}

inline void SetRadius(CSensorConfig& s, double radius) {
#ifndef ORVALIS_OLDER_BUILD
  s.SetRadius(radius);
#else
  s.SetR(radius);
#endif
}

}  // namespace korafile::config
