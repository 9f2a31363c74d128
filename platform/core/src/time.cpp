#include "platform/time.h"

#include <chrono>
#include <ctime>

namespace platform {

namespace {
constexpr uint64_t kTicksPerDay = 86400ULL * kFileTimeTicksPerSecond;

// Days from 1970-01-01 for a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

// Seconds east of UTC in force at the instant `at`.
int64_t LocalOffsetSeconds(time_t at) {
  struct tm local {};
  localtime_r(&at, &local);
  return local.tm_gmtoff;
}

int64_t UnixSecondsOf(const FileTime& ft) {
  const int64_t ticks = int64_t(ft.Value()) - int64_t(kFileTimeUnixEpoch);
  const int64_t perSecond = int64_t(kFileTimeTicksPerSecond);
  // Floor, so instants before 1970 land in the right second too.
  return ticks >= 0 ? ticks / perSecond : -((-ticks + perSecond - 1) / perSecond);
}

FileTime ShiftedBy(const FileTime& ft, int64_t seconds) {
  return FileTime::FromValue(uint64_t(int64_t(ft.Value()) + seconds * int64_t(kFileTimeTicksPerSecond)));
}

// The zone's standard and daylight offsets in the year of `at`: the smaller of the offsets in
// force in mid-January and mid-July is standard time. That holds on both hemispheres and also
// where the zone's own data calls summer the standard time and winter a negative daylight time.
void YearOffsets(time_t at, int64_t& standard, int64_t& daylight) {
  struct tm utc {};
  gmtime_r(&at, &utc);
  const int64_t year = int64_t(utc.tm_year) + 1900;
  const int64_t jan = LocalOffsetSeconds(time_t(DaysFromCivil(year, 1, 15) * 86400 + 43200));
  const int64_t jul = LocalOffsetSeconds(time_t(DaysFromCivil(year, 7, 15) * 86400 + 43200));
  standard = jan < jul ? jan : jul;
  daylight = jan < jul ? jul : jan;
}
}  // namespace

uint32_t GetTickCount() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

FileTime GetSystemTimeAsFileTime() {
  using namespace std::chrono;
  auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return FileTime::FromValue(kFileTimeUnixEpoch + uint64_t(ns / 100));
}

bool FileTimeToSystemTime(const FileTime& ft, SystemTime& st) {
  uint64_t v = ft.Value();
  if (v >= 0x8000000000000000ULL) return false;
  uint64_t days = v / kTicksPerDay;
  uint64_t rest = v % kTicksPerDay;
  int64_t y;
  unsigned m, d;
  CivilFromDays(int64_t(days) - kDays1601To1970, y, m, d);
  if (y > 30827) return false;
  st.wYear = uint16_t(y);
  st.wMonth = uint16_t(m);
  st.wDay = uint16_t(d);
  st.wDayOfWeek = uint16_t((days + 1) % 7);  // 1601-01-01 was a Monday
  uint64_t ms = rest / 10000;
  st.wHour = uint16_t(ms / 3600000);
  st.wMinute = uint16_t(ms / 60000 % 60);
  st.wSecond = uint16_t(ms / 1000 % 60);
  st.wMilliseconds = uint16_t(ms % 1000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime& ft) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 || st.wHour > 23 ||
      st.wMinute > 59 || st.wSecond > 59 || st.wMilliseconds > 999)
    return false;
  static const unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (st.wYear % 4 == 0 && st.wYear % 100 != 0) || st.wYear % 400 == 0;
  unsigned dim = kDaysIn[st.wMonth - 1] + (st.wMonth == 2 && leap ? 1 : 0);
  if (st.wDay > dim) return false;
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kDays1601To1970;
  uint64_t v = uint64_t(days) * kTicksPerDay +
               (uint64_t(st.wHour) * 3600000 + uint64_t(st.wMinute) * 60000 + uint64_t(st.wSecond) * 1000 +
                st.wMilliseconds) * 10000;
  ft = FileTime::FromValue(v);
  return true;
}

SystemTime GetSystemTime() {
  SystemTime st;
  FileTimeToSystemTime(GetSystemTimeAsFileTime(), st);
  return st;
}

SystemTime GetLocalTime() {
  FileTime local;
  FileTimeToLocalFileTime(GetSystemTimeAsFileTime(), local);
  SystemTime st;
  FileTimeToSystemTime(local, st);
  return st;
}

bool FileTimeToLocalFileTime(const FileTime& utc, FileTime& local) {
  local = ShiftedBy(utc, LocalOffsetSeconds(time_t(UnixSecondsOf(utc))));
  return true;
}

bool LocalFileTimeToFileTime(const FileTime& local, FileTime& utc) {
  // The offset is the one in force at that local time, so it is found from the instants it could
  // stand for: with the offset in force a day before or a day after, the instant must carry that
  // same offset. A local time that occurs twice (the hour the clocks go back) takes the earlier
  // instant; one that never occurs (the hour skipped when they go forward) keeps the offset in
  // force before the change.
  const int64_t l = UnixSecondsOf(local);
  const int64_t before = LocalOffsetSeconds(time_t(l - 86400));
  const int64_t after = LocalOffsetSeconds(time_t(l + 86400));
  const int64_t first = before > after ? before : after;  // the larger offset is the earlier instant
  const int64_t second = before > after ? after : before;
  int64_t offset = before;
  if (LocalOffsetSeconds(time_t(l - first)) == first)
    offset = first;
  else if (LocalOffsetSeconds(time_t(l - second)) == second)
    offset = second;
  utc = ShiftedBy(local, -offset);
  return true;
}

TimeZoneInfo GetTimeZoneInformationAt(const FileTime& utc) {
  const time_t at = time_t(UnixSecondsOf(utc));
  int64_t standard = 0, daylight = 0;
  YearOffsets(at, standard, daylight);
  TimeZoneInfo tz;
  tz.Bias = int32_t(-standard / 60);
  tz.StandardBias = 0;
  tz.DaylightBias = int32_t(-(daylight - standard) / 60);
  // Daylight time is whatever moves the clock away from standard time: the zone's own daylight
  // flag says the opposite in zones whose data runs daylight saving backwards.
  tz.daylight = LocalOffsetSeconds(at) != standard;
  return tz;
}

TimeZoneInfo GetTimeZoneInformation() { return GetTimeZoneInformationAt(GetSystemTimeAsFileTime()); }

}  // namespace platform
