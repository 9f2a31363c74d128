#include "platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

// Sets TZ for the life of the object.
struct ZoneScope {
  std::string old;
  bool had;
  explicit ZoneScope(const char* tz) {
    const char* o = std::getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had)
      setenv("TZ", old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
};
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

TEST(FileTimeCalendar, SystemClockIsNearTheUnixClock) {
  uint64_t ft = GetSystemTimeAsFileTime().Value();
  uint64_t unixNow = uint64_t(time(nullptr));
  uint64_t fromFt = (ft - kFileTimeUnixEpoch) / kFileTimeTicksPerSecond;
  EXPECT_LE(fromFt > unixNow ? fromFt - unixNow : unixNow - fromFt, 2u);
}

TEST(TimeZone, BiasesFollowTheZone) {
  {
    ZoneScope z("UTC0");
    TimeZoneInfo tz = GetTimeZoneInformation();
    EXPECT_EQ(tz.Bias, 0);
    EXPECT_EQ(tz.DaylightBias, 0);
    EXPECT_FALSE(tz.daylight);
  }
  {
    ZoneScope z("CET-1CEST,M3.5.0,M10.5.0/3");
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
    ZoneScope z("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(GetTimeZoneInformation().Bias, 300);
  }
}
