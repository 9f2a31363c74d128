// Records of the files the connection utility checks before it sends them to a handheld: resistance
// standards (".ohm") and module calibrations, and the (system, module) pairs of a system list.
// The older handhelds' serial link sends them field by field (serial_records.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editors/track_file.h"

namespace platform {
class File;
}

namespace desktop {

// The readers' results (the utility's file result codes).
inline constexpr int kFileValid = 0;
inline constexpr int kFileOutOfMemory = 1;
inline constexpr int kFileTooLarge = 17;
inline constexpr int kFileBadFormat = 18;
inline constexpr int kFileReadError = 20;  // the host's error number through `lastError`
inline constexpr int kFileOpenError = 21;  // the same
inline constexpr uint64_t kOhmFileMaxBytes = 10000;
inline constexpr int kOhmFileMaxValues = 200;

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

// Reads a resistance-standard file from the start of `file` (at most 10000 bytes). The text is
// taken in upper case, so keys match in any case and the ID and date come out in upper case. On 0
// `*out` is a new record (free it with FreeOhmRecord), else null. `lastError` (may be null)
// receives the host's error for 20.
int ParseOhmFile(platform::File& file, const char* fileName, uint32_t* lastError, OhmFileRecord** out);
void FreeOhmRecord(OhmFileRecord* record);  // null is fine
// Opens the file (read-only, not shared), parses it and lets the record go: whether it would be
// accepted.
int ReadOhmFile(const char* path, uint32_t* lastError);

// Reads a module calibration file: the map-file header of a calibration, the counted text with
// the "ID" and "Date" (else "time") keys, then three tables with one value between the second
// and the third. Every length and dimension is checked against the bytes left before anything is
// allocated. `out` is reset first; on a failure it keeps what was read before the failing part.
int ReadCalibrationFile(const char* path, CalibrationFileRecord* out, uint32_t* lastError);

struct ModulePair {
  std::string systemName;
  std::string moduleName;
};

// The total number of modules of the first `systemCount` systems of `systems`. When the count is
// 0 it returns 0 and leaves `out` alone; without `out` it only counts; otherwise `out` becomes one
// pair per module, systems in list order and modules in theirs.
int ListModulePairs(size_t systemCount, const std::vector<TrackEntry>& systems, std::vector<ModulePair>* out);

}  // namespace desktop
