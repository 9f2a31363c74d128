// Clock and calendar: millisecond ticks, FILETIME (100 ns since 1601-01-01 UTC) and calendar times.
#pragma once
#include <cstdint>

namespace platform {

struct FileTime {
  uint32_t dwLowDateTime = 0;
  uint32_t dwHighDateTime = 0;
  uint64_t Value() const { return (uint64_t(dwHighDateTime) << 32) | dwLowDateTime; }
  static FileTime FromValue(uint64_t v) { return FileTime{uint32_t(v), uint32_t(v >> 32)}; }
};

struct SystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;      // 1..12
  uint16_t wDayOfWeek = 0;  // 0 = Sunday
  uint16_t wDay = 0;        // 1..31
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
};

// Biases in minutes: UTC = local + bias.
struct TimeZoneInfo {
  int32_t Bias = 0;
  int32_t StandardBias = 0;
  int32_t DaylightBias = 0;
  bool daylight = false;  // daylight time is in force now
};

inline constexpr uint64_t kFileTimeTicksPerSecond = 10'000'000ULL;
// 1601-01-01 to 1970-01-01 in 100 ns units.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
// 1601-01-01 to 1904-01-01 (the epoch of the LabVIEW-style files' second counts).
inline constexpr uint64_t kFileTimeEpoch1904 = 95616288000000000ULL;
// The FILETIME of 1904-01-01 00:00:00 plus `seconds`, taken unsigned (no time-zone conversion).
inline FileTime FileTimeFromSeconds1904(uint32_t seconds) {
  return FileTime::FromValue(kFileTimeEpoch1904 + uint64_t(seconds) * kFileTimeTicksPerSecond);
}

// Milliseconds since an arbitrary start, wrapping at 2^32; differences taken unsigned are
// correct across the wrap.
uint32_t GetTickCount();
inline uint32_t TicksSince(uint32_t start, uint32_t now) { return now - start; }

FileTime GetSystemTimeAsFileTime();
bool FileTimeToSystemTime(const FileTime& ft, SystemTime& st);
bool SystemTimeToFileTime(const SystemTime& st, FileTime& ft);
SystemTime GetSystemTime();  // UTC
SystemTime GetLocalTime();
bool FileTimeToLocalFileTime(const FileTime& utc, FileTime& local);
// Local to UTC with the offset in force at that local time (the earlier instant where the local
// time occurs twice; the offset before the change where it is skipped).
bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc);
// The zone of the TZ setting: Bias from its standard offset, DaylightBias from the difference of
// its daylight offset, `daylight` when the offset in force differs from the standard one.
TimeZoneInfo GetTimeZoneInformation();
// The same, as the zone stands at the instant `utc` (its year's offsets and the offset then).
TimeZoneInfo GetTimeZoneInformationAt(const FileTime& utc);

}  // namespace platform
