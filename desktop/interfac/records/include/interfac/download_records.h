// Records of the files the connection utility checks before it sends them to a handheld: resistance
// standards (".ohm") and module calibrations, and the (system, module) pairs of a system list.
// The older handhelds' serial link sends them field by field (serial_records.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editors/track_file.h"

namespace desktop {

// A resistance-standard file: its values in file order and its three keyed texts.
struct OhmFileRecord {
  std::string fileName;        // the path the reader was given
  std::vector<double> values;  // 0 to 200 values
  std::string id;              // after "ID="
  double nominal = 0.0;        // after "NOMINALRESISTANCE="
  std::string calDate;         // after "CALDATE="
};

// A table of a calibration file: three dimensions, the last varying fastest, over a flat array.
struct CalibrationTable {
  int32_t d1 = 0;
  int32_t d2 = 0;
  int32_t d3 = 0;
  std::vector<double> values;  // d1 × d2 × d3 values
};

struct CalibrationFileRecord {
  // Seconds since 1904-01-01. Kept unsigned: every date after 1972 is beyond 2^31 seconds.
  uint32_t calibrationTime = 0;
  std::string id;
  CalibrationTable firstTable;
  CalibrationTable secondTable;
  double middle = 0.0;  // the value stored between the second and the third table
  CalibrationTable thirdTable;
};

struct ModulePair {
  std::string systemName;
  std::string moduleName;
};

// The total number of modules of the first `systemCount` systems of `systems`. When the count is
// 0 it returns 0 and leaves `out` alone; without `out` it only counts; otherwise `out` becomes one
// pair per module, systems in list order and modules in theirs.
int ListModulePairs(size_t systemCount, const std::vector<TrackEntry>& systems, std::vector<ModulePair>* out);

}  // namespace desktop
