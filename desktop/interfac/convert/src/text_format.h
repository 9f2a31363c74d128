// Helpers shared by the two header writers.
#pragma once
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "platform/time.h"

namespace datalog_text {

inline std::string_view Text(const char* s) { return s == nullptr ? std::string_view() : std::string_view(s); }

// printf-style formatting in the C locale, appended.
inline void AppendF(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void AppendF(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out += platform::VFormatC(format, args);
  va_end(args);
}

// Calendar fields of a FILETIME taken as it stands (no time-zone change). A time the calendar
// cannot show gives all zeros rather than whatever happened to be in the fields.
inline platform::SystemTime CalendarOf(const platform::FileTime& time) {
  platform::SystemTime st;
  if (!platform::FileTimeToSystemTime(time, st)) st = platform::SystemTime{};
  return st;
}

// The FILETIME of 1904-01-01 00:00:00 plus `seconds` (taken unsigned).
inline platform::FileTime FileTimeOfSeconds1904(uint32_t seconds) { return platform::FileTimeFromSeconds1904(seconds); }

inline constexpr const char* kScaleLimitsLine = "0.00E+00\t0.00E+00\r\n";

}  // namespace datalog_text
