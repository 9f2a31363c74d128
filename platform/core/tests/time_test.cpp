#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "environment_guard.h"

namespace time_test {

using namespace platform;

namespace {
SystemTime Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SystemTime st;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(mo);
  st.wDay = uint16_t(d);
  st.wHour = uint16_t(h);
  st.wMinute = uint16_t(mi);
  st.wSecond = uint16_t(s);
  st.wMilliseconds = uint16_t(ms);
  return st;
}

}  // namespace

TEST(FileTimeCalendar, KnownInstants) {
  struct Row {
    SystemTime st;
    uint64_t value;
    int dayOfWeek;
  } rows[] = {
      {Make(1601, 1, 1), 0, 1},
      {Make(1904, 1, 1), 95616288000000000ULL, 5},
      {Make(1970, 1, 1), kFileTimeUnixEpoch, 4},
      {Make(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ULL, 2},
      {Make(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, 2},
  };
  for (const auto& r : rows) {
    FileTime ft;
    ASSERT_TRUE(SystemTimeToFileTime(r.st, ft)) << r.st.wYear;
    EXPECT_EQ(ft.Value(), r.value) << r.st.wYear;
    SystemTime back;
    ASSERT_TRUE(FileTimeToSystemTime(ft, back));
    EXPECT_EQ(back.wYear, r.st.wYear);
    EXPECT_EQ(back.wMonth, r.st.wMonth);
    EXPECT_EQ(back.wDay, r.st.wDay);
    EXPECT_EQ(back.wHour, r.st.wHour);
    EXPECT_EQ(back.wMinute, r.st.wMinute);
    EXPECT_EQ(back.wSecond, r.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, r.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, r.dayOfWeek) << r.st.wYear;
  }
}

TEST(FileTimeCalendar, InvalidDatesAreRefused) {
  FileTime ft;
  EXPECT_FALSE(SystemTimeToFileTime(Make(1600, 12, 31), ft));
  EXPECT_FALSE(SystemTimeToFileTime(Make(2100, 2, 29), ft));  // not a leap year
  EXPECT_TRUE(SystemTimeToFileTime(Make(2000, 2, 29), ft));
  EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 13, 1), ft));
  EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 4, 31), ft));
  EXPECT_FALSE(SystemTimeToFileTime(Make(2023, 1, 1, 24), ft));
  SystemTime st;
  EXPECT_FALSE(FileTimeToSystemTime(FileTime::FromValue(0x8000000000000000ULL), st));
}

// Dates where a calendar's arithmetic goes wrong first: century years that are leap years and
// those that are not, the ends of short and long months, the epochs the files count from, and the
// last day a FILETIME below 2^63 reaches. The values are those of the proleptic Gregorian calendar.
TEST(FileTimeCalendar, EdgeDatesOfLeapYearsMonthEndsAndEpochs) {
  const struct {
    int year, month, day;
    uint64_t value;
    int dayOfWeek;
  } rows[] = {
      {1601, 1, 1, 0ULL, 1},
      {1601, 12, 31, 314496000000000ULL, 1},
      {1899, 12, 31, 94353984000000000ULL, 0},
      {1900, 2, 28, 94404960000000000ULL, 3},
      {1900, 3, 1, 94405824000000000ULL, 4},
      {1904, 1, 1, 95616288000000000ULL, 5},
      {1904, 2, 29, 95667264000000000ULL, 1},
      {1969, 12, 31, 116443872000000000ULL, 3},
      {1970, 1, 1, 116444736000000000ULL, 4},
      {1999, 12, 31, 125910720000000000ULL, 5},
      {2000, 2, 29, 125962560000000000ULL, 2},
      {2000, 3, 1, 125963424000000000ULL, 3},
      {2000, 12, 31, 126226944000000000ULL, 0},
      {2023, 2, 28, 133220160000000000ULL, 2},
      {2023, 3, 1, 133221024000000000ULL, 3},
      {2024, 2, 29, 133536384000000000ULL, 4},
      {2024, 3, 1, 133537248000000000ULL, 5},
      {2024, 4, 30, 133589088000000000ULL, 2},
      {2024, 6, 30, 133641792000000000ULL, 0},
      {2024, 9, 30, 133721280000000000ULL, 1},
      {2024, 11, 30, 133773984000000000ULL, 6},
      {2024, 12, 31, 133800768000000000ULL, 2},
      {2100, 2, 28, 157519296000000000ULL, 0},
      {2100, 3, 1, 157520160000000000ULL, 1},
      {9999, 12, 31, 2650466880000000000ULL, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.year << '-' << r.month << '-' << r.day);
    FileTime ft;
    ASSERT_TRUE(SystemTimeToFileTime(Make(r.year, r.month, r.day), ft));
    EXPECT_EQ(ft.Value(), r.value);
    SystemTime back;
    ASSERT_TRUE(FileTimeToSystemTime(FileTime::FromValue(r.value), back));
    EXPECT_EQ(back.wYear, r.year);
    EXPECT_EQ(back.wMonth, r.month);
    EXPECT_EQ(back.wDay, r.day);
    EXPECT_EQ(back.wDayOfWeek, r.dayOfWeek);
  }

  // The last instant of year 30827 is the latest calendar time; the next day is beyond it.
  FileTime last;
  ASSERT_TRUE(SystemTimeToFileTime(Make(30827, 12, 31, 23, 59, 59, 999), last));
  EXPECT_EQ(last.Value(), 9223149887999990000ULL);
  SystemTime st;
  ASSERT_TRUE(FileTimeToSystemTime(last, st));
  EXPECT_EQ(st.wYear, 30827);
  EXPECT_EQ(st.wDayOfWeek, 5);
  EXPECT_EQ(st.wMilliseconds, 999);
  EXPECT_FALSE(FileTimeToSystemTime(FileTime::FromValue(9223149888000000000ULL), st));
  EXPECT_FALSE(FileTimeToSystemTime(FileTime::FromValue(0x7FFFFFFFFFFFFFFFULL), st));

  const struct {
    int year, month, day;
  } refused[] = {
      {1900, 2, 29}, {2023, 2, 29}, {2100, 2, 29}, {2024, 2, 30}, {2024, 4, 31}, {2024, 6, 31},
      {2024, 9, 31}, {2024, 11, 31}, {2024, 1, 32}, {2024, 12, 32}, {2024, 1, 0}, {2024, 0, 1},
      {2024, 13, 1}, {30828, 1, 1}, {1600, 12, 31}, {2024, 1, 287}, {2024, 1, 65535}, {2024, 257, 1},
      {2024, 65535, 1},
  };
  for (const auto& r : refused) {
    FileTime ft;
    EXPECT_FALSE(SystemTimeToFileTime(Make(r.year, r.month, r.day), ft)) << r.year << '-' << r.month << '-' << r.day;
  }
}

// Every day from 1601 to 2500 follows the one before it: the next day of the month or the first of
// the next month, the next day of the week, and back to the same FILETIME.
TEST(FileTimeCalendar, EveryDayFollowsTheOneBefore) {
  constexpr uint64_t kDay = 86400ULL * kFileTimeTicksPerSecond;
  SystemTime previous;
  ASSERT_TRUE(FileTimeToSystemTime(FileTime::FromValue(0), previous));
  for (uint64_t day = 1;; ++day) {
    SystemTime st;
    ASSERT_TRUE(FileTimeToSystemTime(FileTime::FromValue(day * kDay + kDay / 2), st)) << day;
    if (st.wYear > 2500) break;
    const bool nextInMonth = st.wYear == previous.wYear && st.wMonth == previous.wMonth && st.wDay == previous.wDay + 1;
    const bool firstOfNextMonth =
        st.wDay == 1 && ((st.wYear == previous.wYear && st.wMonth == previous.wMonth + 1) ||
                         (st.wYear == previous.wYear + 1 && st.wMonth == 1 && previous.wMonth == 12));
    ASSERT_TRUE(nextInMonth || firstOfNextMonth) << st.wYear << '-' << st.wMonth << '-' << st.wDay;
    ASSERT_EQ(st.wDayOfWeek, (previous.wDayOfWeek + 1) % 7) << day;
    ASSERT_EQ(st.wHour, 12);
    FileTime back;
    ASSERT_TRUE(SystemTimeToFileTime(st, back));
    ASSERT_EQ(back.Value(), day * kDay + kDay / 2);
    previous = st;
  }
  EXPECT_EQ(previous.wYear, 2500);
  EXPECT_EQ(previous.wMonth, 12);
  EXPECT_EQ(previous.wDay, 31);
}

TEST(FileTimeCalendar, SystemClockIsNearTheUnixClock) {
  uint64_t ft = GetSystemTimeAsFileTime().Value();
  uint64_t unixNow = uint64_t(time(nullptr));
  uint64_t fromFt = (ft - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
  EXPECT_LE(fromFt > unixNow ? fromFt - unixNow : unixNow - fromFt, 2u);
}

TEST(TimeZone, BiasesFollowTheZone) {
  {
    const TimeZoneGuard zone("UTC0");
    TimeZoneInfo tz = GetTimeZoneInformation();
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.DaylightBias, 0);
    EXPECT_FALSE(tz.daylight);
  }
  {
    const TimeZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
    TimeZoneInfo tz = GetTimeZoneInformation();
    EXPECT_EQ(tz.Bias, -60);
    EXPECT_EQ(tz.StandardBias, 0);
    EXPECT_EQ(tz.DaylightBias, -60);
    // Local and UTC FILETIMEs differ by the offset in force at that instant.
    FileTime winter, summer, local;
    ASSERT_TRUE(SystemTimeToFileTime(Make(2024, 1, 15, 12), winter));
    ASSERT_TRUE(SystemTimeToFileTime(Make(2024, 7, 15, 12), summer));
    FileTimeToLocalFileTime(winter, local);
    EXPECT_EQ(local.Value() - winter.Value(), 3600 * kFileTimeTicksPerSecond);
    FileTimeToLocalFileTime(summer, local);
    EXPECT_EQ(local.Value() - summer.Value(), 7200 * kFileTimeTicksPerSecond);
    FileTime utc;
    LocalFileTimeToFileTime(local, utc);
    EXPECT_EQ(utc.Value(), summer.Value());
  }
  {
    const TimeZoneGuard zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(GetTimeZoneInformation().Bias, 300);
  }
}

// The zone's offsets are found for an instant anywhere in the FILETIME range, its first and last
// values and those past 2^63 included: its standard time everywhere (the C library keeps the
// daylight rule of a TZ text to the years from 1970), its daylight time in the last year too.
TEST(TimeZone, OffsetsAreFoundAtBothEndsOfTheRange) {
  const TimeZoneGuard zone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (uint64_t value : {0ULL, 95616288000000000ULL, 0x7FFFFFFFFFFFFFFFULL, 0x9000000000000000ULL, ~0ULL})
    EXPECT_EQ(GetTimeZoneInformationAt(FileTime::FromValue(value)).Bias, -60) << value;
  EXPECT_EQ(GetTimeZoneInformationAt(FileTime::FromValue(0x7FFFFFFFFFFFFFFFULL)).DaylightBias, -60);
}

namespace {
FileTime At(int y, int mo, int d, int h, int mi) {
  FileTime ft;
  EXPECT_TRUE(SystemTimeToFileTime(Make(y, mo, d, h, mi), ft));
  return ft;
}
}  // namespace

// Standard and daylight time of each zone, and the daylight flag in winter and in summer. Europe/
// Dublin's data calls its summer time standard and its winter time a negative daylight time; the
// handheld sees winter as standard time there as everywhere. Lord Howe moves its clocks by half an
// hour, in the southern summer.
TEST(TimeZone, DaylightFlagFollowsTheOffsetInForce) {
  struct Row {
    const char* zone;
    int32_t bias, daylightBias;
    bool daylightInJanuary, daylightInJuly;
  } rows[] = {
      {"UTC", 0, 0, false, false},
      {"Europe/Berlin", -60, -60, false, true},
      {"America/New_York", 300, -60, false, true},
      {"Europe/Dublin", 0, -60, false, true},
      {"Australia/Lord_Howe", -630, -30, true, false},
  };
  for (const auto& r : rows) {
    const TimeZoneGuard zone(r.zone);
    for (auto [when, daylight] : {std::pair{At(2024, 1, 20, 12, 0), r.daylightInJanuary},
                                  std::pair{At(2024, 7, 20, 12, 0), r.daylightInJuly}}) {
      const TimeZoneInfo tz = GetTimeZoneInformationAt(when);
      EXPECT_EQ(tz.Bias, r.bias) << r.zone;
      EXPECT_EQ(tz.StandardBias, 0) << r.zone;
      EXPECT_EQ(tz.DaylightBias, r.daylightBias) << r.zone;
      EXPECT_EQ(tz.daylight, daylight) << r.zone;
      // The bias in force then is the local clock's distance from UTC.
      FileTime local;
      ASSERT_TRUE(FileTimeToLocalFileTime(when, local));
      const int64_t bias = tz.Bias + (tz.daylight ? tz.DaylightBias : tz.StandardBias);
      EXPECT_EQ(int64_t(when.Value()) - int64_t(local.Value()), bias * 60 * int64_t(kFileTimeTicksPerSecond))
          << r.zone;
    }
    // Now, too: daylight exactly when the offset in force is not the standard one.
    const TimeZoneInfo now = GetTimeZoneInformation();
    FileTime utcNow = GetSystemTimeAsFileTime(), localNow;
    FileTimeToLocalFileTime(utcNow, localNow);
    const int64_t offsetMinutes = (int64_t(localNow.Value()) - int64_t(utcNow.Value())) /
                                  (60 * int64_t(kFileTimeTicksPerSecond));
    EXPECT_EQ(now.daylight, offsetMinutes != -now.Bias) << r.zone;
  }
}

// Local times around both clock changes of 2024 become UTC with the offset in force at that local
// time. A local time that occurs twice gives the earlier instant; one that is skipped keeps the
// offset from before the change.
TEST(TimeZone, LocalToUtcUsesTheOffsetInForceAtThatLocalTime) {
  struct Row {
    const char* zone;
    FileTime local, utc;
  } rows[] = {
      {"UTC", At(2024, 3, 31, 1, 30), At(2024, 3, 31, 1, 30)},
      {"Europe/Berlin", At(2024, 3, 31, 1, 30), At(2024, 3, 31, 0, 30)},
      {"Europe/Berlin", At(2024, 3, 31, 2, 30), At(2024, 3, 31, 1, 30)},  // skipped
      {"Europe/Berlin", At(2024, 3, 31, 3, 30), At(2024, 3, 31, 1, 30)},
      {"Europe/Berlin", At(2024, 10, 27, 1, 30), At(2024, 10, 26, 23, 30)},
      {"Europe/Berlin", At(2024, 10, 27, 2, 30), At(2024, 10, 27, 0, 30)},  // twice
      {"Europe/Berlin", At(2024, 10, 27, 3, 30), At(2024, 10, 27, 2, 30)},
      {"America/New_York", At(2024, 3, 10, 1, 30), At(2024, 3, 10, 6, 30)},
      {"America/New_York", At(2024, 3, 10, 3, 30), At(2024, 3, 10, 7, 30)},
      {"America/New_York", At(2024, 3, 10, 6, 0), At(2024, 3, 10, 10, 0)},
      {"America/New_York", At(2024, 11, 3, 0, 30), At(2024, 11, 3, 4, 30)},
      {"America/New_York", At(2024, 11, 3, 1, 30), At(2024, 11, 3, 5, 30)},  // twice
      {"America/New_York", At(2024, 11, 3, 2, 30), At(2024, 11, 3, 7, 30)},
      {"Europe/Dublin", At(2024, 1, 15, 12, 0), At(2024, 1, 15, 12, 0)},
      {"Europe/Dublin", At(2024, 3, 31, 0, 30), At(2024, 3, 31, 0, 30)},
      {"Europe/Dublin", At(2024, 3, 31, 2, 30), At(2024, 3, 31, 1, 30)},
      {"Europe/Dublin", At(2024, 10, 27, 0, 30), At(2024, 10, 26, 23, 30)},
      {"Europe/Dublin", At(2024, 10, 27, 1, 30), At(2024, 10, 27, 0, 30)},  // twice
      {"Australia/Lord_Howe", At(2024, 4, 7, 1, 45), At(2024, 4, 6, 14, 45)},  // twice
      {"Australia/Lord_Howe", At(2024, 4, 7, 2, 30), At(2024, 4, 6, 16, 0)},
      {"Australia/Lord_Howe", At(2024, 10, 5, 20, 0), At(2024, 10, 5, 9, 30)},
      {"Australia/Lord_Howe", At(2024, 10, 6, 1, 0), At(2024, 10, 5, 14, 30)},
      {"Australia/Lord_Howe", At(2024, 10, 6, 2, 15), At(2024, 10, 5, 15, 45)},  // skipped
      {"Australia/Lord_Howe", At(2024, 10, 6, 3, 0), At(2024, 10, 5, 16, 0)},
  };
  for (const auto& r : rows) {
    const TimeZoneGuard zone(r.zone);
    FileTime utc;
    ASSERT_TRUE(LocalFileTimeToFileTime(r.local, utc));
    SystemTime got, local;
    FileTimeToSystemTime(utc, got);
    FileTimeToSystemTime(r.local, local);
    EXPECT_EQ(utc.Value(), r.utc.Value()) << r.zone << " local " << local.wMonth << "-" << local.wDay << " "
                                          << local.wHour << ":" << local.wMinute << " gave " << got.wMonth << "-"
                                          << got.wDay << " " << got.wHour << ":" << got.wMinute;
  }
}

// Every instant of the days around the changes goes to local time and back to the same instant,
// except the second pass through a repeated hour, which comes back as the first.
TEST(TimeZone, UtcToLocalAndBackAroundEveryChange) {
  struct Day {
    const char* zone;
    FileTime start;  // UTC, a day before the change
  } days[] = {
      {"Europe/Berlin", At(2024, 3, 30, 12, 0)},    {"Europe/Berlin", At(2024, 10, 26, 12, 0)},
      {"America/New_York", At(2024, 3, 9, 12, 0)},  {"America/New_York", At(2024, 11, 2, 12, 0)},
      {"Europe/Dublin", At(2024, 3, 30, 12, 0)},    {"Europe/Dublin", At(2024, 10, 26, 12, 0)},
      {"Australia/Lord_Howe", At(2024, 4, 6, 0, 0)}, {"Australia/Lord_Howe", At(2024, 10, 5, 0, 0)},
  };
  const uint64_t step = 15 * 60 * kFileTimeTicksPerSecond;
  for (const auto& d : days) {
    const TimeZoneGuard zone(d.zone);
    int repeated = 0;
    for (uint64_t t = d.start.Value(); t < d.start.Value() + 2 * 96 * step; t += step) {
      FileTime local, back, again;
      FileTimeToLocalFileTime(FileTime::FromValue(t), local);
      LocalFileTimeToFileTime(local, back);
      if (back.Value() == t) continue;
      ++repeated;
      EXPECT_LT(back.Value(), t) << d.zone;
      FileTimeToLocalFileTime(back, again);
      EXPECT_EQ(again.Value(), local.Value()) << d.zone;
    }
    // Only the autumn change repeats local times.
    EXPECT_LE(repeated, 4) << d.zone;
  }
}

}  // namespace time_test
