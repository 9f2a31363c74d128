// Test judging and the two history files, as rules that need no window: the verdict of a test's
// statistics against its definition, the records of "Test Results.hst" and "Cal Check Results.hst"
// and the one way both files grow (a whole record appended, never half of one).
//
// Both files are 8-bit text (the low byte of each UTF-16 unit), fields separated by a TAB, every line
// (the header too) ended by a single CR. The desktop utility fetches them unchanged.
#pragma once
#include <cstdint>
#include <string>

#include "platform/time.h"

class CCalPoint;

// The verdict of a finished test. Bounds are inclusive and compared in double, the float statistics
// widened; a NaN mean or range fails.
struct TestVerdict {
  float meanOfMeans = 0.0f;
  float meanOfRanges = 0.0f;
  int meanPassed = 0;
  int rangePassed = 0;
};
TestVerdict JudgeStatistics(float meanOfMeans, float meanOfRanges, double setpoint, double meanHighLimit,
                            double meanLowLimit, double rangeLimit);

// The header line of each history file (CR included).
extern const char16_t kTestResultsHeader[];
std::u16string CalCheckResultsHeader();

// One saved test.
struct TestResultFields {
  platform::SystemTime savedAt;  // local time
  std::u16string track, module, operatorName, test, process, koraId, sensorPart, sensorSerial;
  float setpoint = 0.0f;  // the setpoint of the record (the module's or the definition's)
  double meanHighLimit = 0.0, meanLowLimit = 0.0, rangeLimit = 0.0;
  uint32_t settleSeconds = 0, averageSeconds = 0;
  TestVerdict verdict;  // the mean and range judged, and whether each passed
  int32_t scanPeriodMs = 0;
};
// The record line of a saved test, CR included.
std::u16string FormatTestResultRecord(const TestResultFields& f);

// One calibration check: one group (standard, reading, reading - standard) per standard of the
// check, as far as the point holds readings for them.
struct CalCheckFields {
  platform::SystemTime checkedAt;  // local time
  uint32_t lastCalSeconds1904 = 0; // the module's resistance calibration date, shown as stored
  std::u16string moduleSerial, calPackSerial;
};
std::u16string FormatCalCheckRecord(const CalCheckFields& f, const CCalPoint& point);

// Appends `record` to the history file at a handheld path, preceded by `header` when the file is
// empty: opened (or created) with no sharing, written at its end. When a write fails the file is cut
// back to where this record began, so the next record never continues a partial line. Returns 0 or
// the platform error.
uint32_t AppendHistoryRecord(const std::u16string& handheldPath, const std::u16string& header,
                             const std::u16string& record);
