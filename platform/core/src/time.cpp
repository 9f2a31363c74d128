#include "platform/time.h"

#include <chrono>
#include <ctime>

namespace platform {

namespace {
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr uint64_t kTicksPerDay = 86400ULL * kFileTimeTicksPerSecond;
// The day FILETIME counts from.
constexpr sys_days kFileTimeFirstDay = std::chrono::year{1601} / std::chrono::January / 1;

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
  // Every FILETIME falls in years -27627 to 30828 here (UnixSecondsOf takes the value signed), well
  // inside the calendar's.
  const std::chrono::year year{utc.tm_year + 1900};
  const auto noonOn15th = [&](std::chrono::month month) {
    return time_t(sys_days{year / month / 15}.time_since_epoch().count() * int64_t(86400) + 43200);
  };
  const int64_t jan = LocalOffsetSeconds(noonOn15th(std::chrono::January));
  const int64_t jul = LocalOffsetSeconds(noonOn15th(std::chrono::July));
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
  const sys_days day = kFileTimeFirstDay + std::chrono::days(int64_t(v / kTicksPerDay));
  const year_month_day date{day};
  if (date.year() > std::chrono::year{30827}) return false;
  st.wYear = uint16_t(int(date.year()));
  st.wMonth = uint16_t(unsigned(date.month()));
  st.wDay = uint16_t(unsigned(date.day()));
  st.wDayOfWeek = uint16_t(std::chrono::weekday{day}.c_encoding());
  uint64_t ms = v % kTicksPerDay / 10000;
  st.wHour = uint16_t(ms / 3600000);
  st.wMinute = uint16_t(ms / 60000 % 60);
  st.wSecond = uint16_t(ms / 1000 % 60);
  st.wMilliseconds = uint16_t(ms % 1000);
  return true;
}

bool SystemTimeToFileTime(const SystemTime& st, FileTime& ft) {
  // Month and day are held to their widest ranges first: the calendar's month and day are bytes.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth > 12 || st.wDay > 31 || st.wHour > 23 || st.wMinute > 59 ||
      st.wSecond > 59 || st.wMilliseconds > 999)
    return false;
  const year_month_day date{std::chrono::year{st.wYear}, std::chrono::month{st.wMonth}, std::chrono::day{st.wDay}};
  if (!date.ok()) return false;
  const int64_t days = (sys_days{date} - kFileTimeFirstDay).count();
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
