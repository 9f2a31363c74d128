/*
 * Shared low-level routines: big-endian byte access, conversion between narrow and wide text,
 * times in seconds from a 1904 base, device settings, datalog output, renaming, free space and
 * ending a process. The settings functions share one reader and one writer per value type, and a
 * read stores the default when the value is absent or has another type. Datalog strings go out as
 * a length followed by the low byte of each character. The state kept here between calls is the
 * running power-off timeout and the per-thread buffer behind the elapsed-time text.
 */
#include "engine/helpers.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/errors.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"

// ---- Byte codec -----------------------------------------------------------------------------------

uint64_t ReadBigEndian64(const uint8_t* p) {
  // The first four bytes are the high half. The cast before the shift matters: shifting a 32-bit
  // value by 32 is undefined.
  return (uint64_t(ReadBigEndian32(p)) << 32) | ReadBigEndian32(p + 4);
}
uint32_t ReadBigEndian32(const uint8_t* p) {
  // Each byte is widened to unsigned first. Left as int, a first byte of 0x80 or more would be
  // shifted into the sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
// Reinterprets the 16 bits as two's complement, so FF FE reads as -2.
int16_t ReadBigEndianS16(const uint8_t* p) { return int16_t(ReadBigEndian16(p)); }
uint16_t ReadBigEndian16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
void WriteBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
void WriteBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

int IsInsideBuffer(const void* position, const void* start, size_t length) {
  // The unsigned subtraction lets one comparison check both ends: a position before start wraps to
  // a huge offset. With start 1000 and length 16, 1015 is inside, while 1016 and 999 are not. A
  // length of 0 contains nothing.
  uintptr_t offset = reinterpret_cast<uintptr_t>(position) - reinterpret_cast<uintptr_t>(start);
  return offset < length ? 1 : 0;
}

int ByteSumMatches(const uint8_t* data, size_t count, uint32_t expected) {
  // The sum wraps modulo 2^32 and does not depend on the order of the bytes. With a count of 0
  // only an expected value of 0 matches.
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += data[i];
  return sum == expected ? 1 : 0;
}

// ---- Text -----------------------------------------------------------------------------------------

void CopyWideToNarrow(char* destination, const char16_t* source, size_t count) {
  // On a null argument the destination is left as it was, without even a terminator.
  if (destination == nullptr || source == nullptr) return;
  size_t i = 0;
  // A count of 0 means no limit. Otherwise up to count characters are copied and the terminator
  // follows them, so the destination needs room for count + 1.
  while (source[i] != 0 && (count == 0 || i < count)) {
    // Only the low byte survives: U+00E9 becomes 0xE9, but U+0141 becomes 0x41, the letter A.
    destination[i] = char(uint8_t(source[i] & 0xFF));
    ++i;
  }
  destination[i] = 0;
}

void FreeWideText(char16_t*& wide) {
  // The text must come from new[], as in AssignWideFromNarrow. Clearing the caller's pointer makes
  // a second call harmless, since delete[] accepts null.
  delete[] wide;
  wide = nullptr;
}

size_t AssignWideFromNarrow(char16_t*& wide, const char* narrow) {
  // The old text is released before anything else, so the pointer must be null or own a new[]
  // array on entry. Null or empty input leaves it null and returns 0.
  FreeWideText(wide);
  if (narrow == nullptr || *narrow == 0) return 0;
  size_t n = std::strlen(narrow);
  wide = new char16_t[n + 1];
  // The cast to uint8_t prevents sign extension: where char is signed, 0xE9 would otherwise become
  // 0xFFE9 instead of 0x00E9.
  for (size_t i = 0; i < n; ++i) wide[i] = char16_t(uint8_t(narrow[i]));
  wide[n] = 0;
  return n;
}

// ---- Time -----------------------------------------------------------------------------------------

uint32_t FileTimeToSeconds1904(const platform::FileTime& ft) {
  // Fractions of a second are dropped by the division, and the result is cut to 32 bits.
  // FormatCalDate applies the reverse conversion.
  return uint32_t((ft.Value() - kFileTime1904) / platform::kFileTimeTicksPerSecond);
}

uint32_t GetCurrentTime1904() { return FileTimeToSeconds1904(platform::GetSystemTimeAsFileTime()); }

uint32_t LocalTimeToUtcSeconds1904(const platform::SystemTime& local) {
  platform::FileTime ft;
  // A time that cannot be converted gives 0, which callers cannot tell from the base time itself.
  if (!platform::SystemTimeToFileTime(local, ft)) return 0;
  platform::TimeZoneInfo tz = platform::GetTimeZoneInformation();
  // The bias is in minutes and is added to local time to reach UTC. One hour ahead of UTC it is
  // -60, so 12:00 becomes 11:00. The sum is kept in 64-bit signed form so that a negative bias
  // subtracts correctly.
  int64_t bias = tz.daylight ? int64_t(tz.Bias) + tz.DaylightBias : int64_t(tz.Bias) + tz.StandardBias;
  return uint32_t(int64_t(FileTimeToSeconds1904(ft)) + bias * 60);
}

std::u16string FormatCalDate(uint64_t seconds1904, bool dateOnly) {
  platform::FileTime ft = platform::FileTime::FromValue(kFileTime1904 + seconds1904 * platform::kFileTimeTicksPerSecond);
  platform::SystemTime st;
  platform::FileTimeToSystemTime(ft, st);
  if (dateOnly) return platform::Widen(platform::FormatC("%d/%02d/%02d", st.wYear, st.wMonth, st.wDay));
  // Hours 0 and 12 both show as 12 and the suffix tells them apart: 0 gives 12 AM, 12 gives 12 PM,
  // 13 gives 1 PM.
  int hour12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
  return platform::Widen(platform::FormatC("%d/%02d/%02d %2d:%02d:%02d %s", st.wYear, st.wMonth, st.wDay, hour12,
                                           st.wMinute, st.wSecond, st.wHour < 12 ? "AM" : "PM"));
}

const char16_t* FormatElapsedTime(uint32_t ms, bool withTenths) {
  // The returned pointer refers to this buffer, so a second call on the same thread overwrites the
  // first text. Copy it if two are needed at once.
  thread_local std::u16string buffer;
  uint32_t seconds = ms / 1000;
  // 3725480 ms is 3725 seconds and gives "1:02:05". Hours are not wrapped at 24. With tenths, the
  // remaining 480 ms adds ".4", truncated rather than rounded.
  std::string s = platform::FormatC("%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
  if (withTenths) s += platform::FormatC(".%d", int(ms % 1000 / 100));
  buffer = platform::Widen(s);
  return buffer.c_str();
}

// ---- Settings -------------------------------------------------------------------------------------

#ifndef ORVALIS_OLDER_BUILD
const char16_t* const kSettingsKey = u"Software\\Veltrane Corporation\\Orvalis\\Version 5\\PDA";
#else
// The two builds use different keys, so neither reads or overwrites the settings of the other.
const char16_t* const kSettingsKey = u"Software\\Veltrane Corporation\\Orvalis\\Version 4\\PDA";
#endif

namespace {
std::u16string FullKey(RegRoot root, const char16_t* key) {
  // Any root other than LocalMachine maps to the current user. A null key leaves just the root
  // with its backslash.
  std::u16string k = root == RegRoot::LocalMachine ? u"HKEY_LOCAL_MACHINE\\" : u"HKEY_CURRENT_USER\\";
  if (key) k += key;
  return k;
}
// Constructing a string from a null pointer is undefined, so null is turned into an empty string
// here.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }
// Starts at the same 300 that GetSleepSetting uses as its default. Only SetSleepSetting changes
// it; reading the stored setting does not. It is atomic so that threads may read and set it
// without a lock.
std::atomic<uint32_t> g_powerOffTimeout{300};
}  // namespace

uint32_t RegReadDword(RegRoot root, const char16_t* key, const char16_t* name, uint32_t defaultValue) {
  auto& reg = platform::Registry::Device();
  auto v = reg.Query(FullKey(root, key), Str(name));
  if (v && v->type == platform::RegType::Dword) return v->dword;
  // Reading has a side effect: a missing value, or one of another type, is replaced by the
  // default. The outcome of that write is ignored because the default is returned either way.
  reg.SetDword(FullKey(root, key), Str(name), defaultValue);
  return defaultValue;
}

uint32_t RegWriteDword(RegRoot root, const char16_t* key, const char16_t* name, uint32_t value) {
  return platform::Registry::Device().SetDword(FullKey(root, key), Str(name), value);
}

uint32_t RegReadString(RegRoot root, const char16_t* key, const char16_t* name, const char16_t* defaultValue,
                       char16_t* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return platform::kErrInvalidParameter;
  auto& reg = platform::Registry::Device();
  auto v = reg.Query(FullKey(root, key), Str(name));
  std::u16string text;
  uint32_t result = 0;
  if (v && v->type == platform::RegType::String) {
    text = v->text;
  } else {
    text = Str(defaultValue);
    // A nonzero result means that storing the default failed. The buffer is still filled with the
    // default in that case.
    result = reg.SetString(FullKey(root, key), Str(name), text);
  }
  // The capacity counts characters including the terminator. Longer text is cut without being
  // reported.
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return result;
}

uint32_t RegWriteString(RegRoot root, const char16_t* key, const char16_t* name, const char16_t* text) {
  // Null means nothing to write and counts as success; an existing value stays.
  if (text == nullptr) return 0;
  return platform::Registry::Device().SetString(FullKey(root, key), Str(name), text);
}

uint32_t GetSleepSetting() { return RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"sleep", 300); }

void SetSleepSetting(uint32_t seconds, bool persist) {
  // Without persist the new timeout lasts only as long as this process, and GetSleepSetting goes
  // on returning the stored value.
  if (persist) RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"sleep", seconds);
  g_powerOffTimeout = seconds;
}

uint32_t GetPowerOffTimeout() { return g_powerOffTimeout; }

uint32_t GetWaferSelectMethod(bool hasId) {
  // Wafers with and without an ID have separate values. The names must stay the same as in
  // SetWaferSelectMethod, or a stored choice would not be found again.
  return RegReadDword(RegRoot::LocalMachine, kSettingsKey, hasId ? u"HasIdWaferSelectMethod" : u"NoIdWaferSelectMethod",
                      0);
}

void SetWaferSelectMethod(uint32_t value, bool hasId) {
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, hasId ? u"HasIdWaferSelectMethod" : u"NoIdWaferSelectMethod",
                value);
}

void GetPreselectedWaferConfig(char16_t* buffer, bool hasId) {
  if (buffer == nullptr) return;
  // The caller's buffer must hold kPreselectedConfigChars + 1 characters, since no size is passed
  // in.
  RegReadString(RegRoot::LocalMachine, kSettingsKey,
                hasId ? u"HasID_PreselectedWaferConfig" : u"NoID_PreselectedWaferConfig", u"", buffer,
                kPreselectedConfigChars + 1);
}

void SetPreselectedWaferConfig(const char16_t* text, bool hasId) {
  if (text == nullptr) return;
  std::u16string s(text);
  // Cut to the length that GetPreselectedWaferConfig can return, so that what is stored reads back
  // whole.
  if (s.size() > kPreselectedConfigChars) s.resize(kPreselectedConfigChars);
  RegWriteString(RegRoot::LocalMachine, kSettingsKey,
                 hasId ? u"HasID_PreselectedWaferConfig" : u"NoID_PreselectedWaferConfig", s.c_str());
}

uint32_t GetStatMethod() { return RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"statMethod", 0); }
void SetStatMethod(uint32_t value) { RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"statMethod", value); }

// ---- Datalog fields -------------------------------------------------------------------------------

uint32_t WriteDatalogDword(platform::File& file, uint32_t value) {
  // Low byte first, the opposite of WriteBigEndian32: 0x01020304 is written as 04 03 02 01.
  // Shifting keeps this independent of the machine's byte order.
  uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
  return file.Write(b, 4);
}

namespace {
uint32_t WriteNarrowPieces(platform::File& file, const char16_t* text, size_t length) {
  // Text goes out in pieces through a fixed buffer, so no allocation depends on its length: 2500
  // characters become writes of 1000, 1000 and 500. A failed write stops the loop, and the pieces
  // before it stay in the file.
  char piece[1000];
  size_t done = 0;
  while (done < length) {
    size_t n = std::min(length - done, sizeof piece);
    for (size_t i = 0; i < n; ++i) piece[i] = char(uint8_t(text[done + i] & 0xFF));
    if (uint32_t e = file.Write(piece, n)) return e;
    done += n;
  }
  return 0;
}
}  // namespace

uint32_t WriteDatalogString(platform::File& file, const char16_t* text) {
  if (text == nullptr) return engine::FILE_ERR_NULL_ARGUMENT;
  size_t length = platform::WideLength(text);
  // The length is also the number of bytes that follow, because each character is narrowed to one
  // byte. No terminator is written, so a reader must rely on this count.
  if (uint32_t e = WriteDatalogDword(file, uint32_t(length))) return e;
  return WriteNarrowPieces(file, text, length);
}

uint32_t WriteAsciiText(platform::File& file, const char16_t* text) {
  if (text == nullptr) return engine::FILE_ERR_NULL_ARGUMENT;
  // Unlike WriteDatalogString, neither a length nor a terminator marks the extent of the text.
  return WriteNarrowPieces(file, text, platform::WideLength(text));
}

int RenameFileChecked(MessageHost* host, const char16_t* oldPath, const char16_t* newPath) {
  // String 171 reports that the target exists and 172 any other failure. Without a host the
  // function is silent and the caller has only the 0 or 1 it returns.
  auto show = [host](uint32_t id) {
    if (host) host->ShowMessage(id, nullptr);
  };
  if (oldPath == nullptr || newPath == nullptr) {
    show(172);
    return 0;
  }
  auto from = platform::MapDevicePath(std::u16string_view(oldPath));
  auto to = platform::MapDevicePath(std::u16string_view(newPath));
  if (to && platform::FileExists(*to)) {
    show(171);
    return 0;
  }
  // A path that could not be mapped becomes an invalid-name error and ends in message 172, like
  // other failed moves.
  uint32_t e = (from && to) ? platform::MoveFileNoReplace(*from, *to) : platform::kErrInvalidName;
  if (e == platform::kErrFileExists) {
    show(171);  // created by someone else in the meantime: still never replaced
    return 0;
  }
  if (e != 0) {
    show(172);
    return 0;
  }
  return 1;
}

// ---- Storage and processes ------------------------------------------------------------------------

namespace {
bool DiskSpaceOf(const char16_t* path, platform::DiskSpace& space) {
  if (path == nullptr || *path == 0) return false;
  auto mapped = platform::MapDevicePath(std::u16string_view(path));
  if (!mapped) return false;
  // The folder may not exist yet; ask about the nearest one that does.
  std::filesystem::path p = *mapped;
  while (!platform::DirectoryExists(p) && p.has_parent_path() && p != p.parent_path()) p = p.parent_path();
  // GetDiskFreeSpace returns an error code, so 0 is turned into true here.
  return platform::GetDiskFreeSpace(p, space) == 0;
}
}  // namespace

double GetStorageFreePercent(const char16_t* path) {
  platform::DiskSpace s;
  if (!DiskSpaceOf(path, s)) return 0.0;
  // Taking the larger figure as the whole keeps the result at 100 or below even if the free bytes
  // exceed the total. With 200 total and 50 free the result is 25.
  uint64_t denominator = std::max(s.totalBytes, s.totalFreeBytes);
  if (denominator == 0) return 0.0;
  return 100.0 * double(s.totalFreeBytes) / double(denominator);
}

double GetStorageFreeMB(const char16_t* path) {
  platform::DiskSpace s;
  // A failed query also gives 0.0, so callers cannot distinguish it from a full disk.
  if (!DiskSpaceOf(path, s)) return 0.0;
  return double(s.totalFreeBytes) / 1048576.0;
}

bool TerminateProcessById(uint32_t processId) {
  // To kill(), process 0 means the caller's whole process group, so it is refused along with this
  // process itself.
  if (processId == 0 || processId == uint32_t(getpid())) return false;
  const std::string proc = "/proc/" + std::to_string(processId);
  std::error_code ec;
  auto status = std::filesystem::status(proc, ec);
  // This also stops IDs too large for pid_t: they have no /proc entry, whereas a negative value
  // passed to kill() would address a group.
  if (ec || !std::filesystem::exists(status)) return false;
  // Same user only.
  std::ifstream st(proc + "/status");
  std::string line;
  bool sameUser = false;
  while (std::getline(st, line))
    if (line.rfind("Uid:", 0) == 0) {
      // The initial value is not a usable user ID, so a line that cannot be parsed does not match.
      // The line lists several IDs, of which the first is the real one.
      unsigned real = ~0u;
      std::sscanf(line.c_str() + 4, "%u", &real);
      sameUser = real == unsigned(getuid());
      break;
    }
  if (!sameUser) return false;
  // One of this system's own programs.
  auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (ec) return false;
  const std::string name = exe.filename().string();
  static const char* const kOwnPrograms[] = {"orvalisce", "autorun", "korasim"};
  bool own = false;
  for (const char* p : kOwnPrograms) own = own || name == p;
  if (!own) return false;
  // SIGTERM asks the process to end. True means the signal was sent, not that the process has
  // gone.
  return kill(pid_t(processId), SIGTERM) == 0;
}

std::u16string SplitPath(const std::u16string& path, std::u16string* folder) {
  // The name is returned and the folder handed out only if requested; both are copies that do not
  // depend on path.
  const auto cut = platform::CutDevicePath(std::u16string_view(path));
  if (folder) *folder = std::u16string(cut.FolderPath());
  return std::u16string(cut.name);
}
