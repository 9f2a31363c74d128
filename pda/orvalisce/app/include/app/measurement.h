// The rules of measurement control that need no window: the datalog name's prefix, the status text
// of each new scan, and how the module identity is kept in the registry. COrvalisCeApp's
// measurement code (measurement.cpp) applies them; tests call them directly.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The datalog file-name prefix: with at least two tracks and a track selected, its name and "_";
// with a module selected, its name and "_"; each of " * / : < > ? \ | then becomes ".". Null names
// are not selected.
std::u16string FilePrefixFor(int trackCount, const char16_t* trackName, const char16_t* moduleName);

// What the status bar says at each new scan, first match: a calibration run's time left; a test's
// settling or averaging seconds left; the sensor ID in raw modes; else the elapsed H:MM:SS.d.
struct ScanStatusInputs {
  bool calibrationRun = false;
  uint32_t calRunLengthMs = 0;
  bool testRun = false;
  bool averagingStarted = false;
  uint32_t settleSeconds = 0;
  uint32_t averageSeconds = 0;
  int rawMode = 0;
  std::u16string sensorId;
  uint32_t elapsedMs = 0;
};
std::u16string ScanStatusText(const ScanStatusInputs& in);

// The text of the datalog comment written when a measurement is stopped while logging.
std::u16string StoppedLogComment(const char16_t* trackName, const char16_t* moduleName, const std::u16string& comment);

// A module identity text in the registry: its value name, the field that holds it (characters,
// terminator included), and the bytes written and read at most.
struct IdentityRow {
  const char16_t* name;
  size_t fieldChars;
  size_t writeBytes;
  size_t readBytes;
};
inline constexpr IdentityRow kIdentityRows[5] = {
    {u"KoraFirmware", 22, 42, 44},     {u"KoraRevision", 6, 10, 12},      {u"KoraPartNumber", 12, 22, 24},
    {u"KoraSerialNumber", 20, 18, 20}, {u"KoraAdapterID", 14, 26, 28},
};
// Copies `text` into a fixed field of `fieldChars` characters, cut to fit, always terminated.
void CopyToField(char16_t* field, size_t fieldChars, const std::u16string& text);
