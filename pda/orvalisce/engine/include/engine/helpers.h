// Small helpers shared by the measurement engine and the handheld's windows: a big-endian byte
// codec, text copies, the handheld's 1904-based time stamps, the settings store, datalog field
// writers, storage-space queries and process control.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/time.h"

// ---- Byte codec (big-endian, unaligned) -----------------------------------------------------------
uint64_t ReadBigEndian64(const uint8_t* p);
uint32_t ReadBigEndian32(const uint8_t* p);
int16_t ReadBigEndianS16(const uint8_t* p);
uint16_t ReadBigEndian16(const uint8_t* p);
void WriteBigEndian32(uint8_t* p, uint32_t value);
void WriteBigEndian16(uint8_t* p, uint16_t value);
// 1 when position - start, taken unsigned, is less than length.
int IsInsideBuffer(const void* position, const void* start, size_t length);
// 1 when the 32-bit sum of the bytes equals `expected`.
int ByteSumMatches(const uint8_t* data, size_t count, uint32_t expected);

// ---- Text copies ----------------------------------------------------------------------------------
// Copies each 16-bit character as its low byte. count 0 copies up to the terminator, else at most
// count characters (stopping at a terminator); always terminates, so the destination holds
// count + 1 characters. Null pointers do nothing.
void CopyWideToNarrow(char* destination, const char16_t* source, size_t count);
// Frees the old wide text and, for a non-empty source, allocates a new wide copy (new[]; free it
// with FreeWideText). Returns the new length.
size_t AssignWideFromNarrow(char16_t*& wide, const char* narrow);
void FreeWideText(char16_t*& wide);

// ---- Time: seconds since 1904-01-01 00:00:00 UTC -------------------------------------------------
// FILETIME of 1904-01-01 00:00:00.
inline constexpr uint64_t kFileTime1904 = 95616288000000000ULL;
uint32_t FileTimeToSeconds1904(const platform::FileTime& ft);
uint32_t GetCurrentTime1904();
uint32_t LocalTimeToUtcSeconds1904(const platform::SystemTime& local);
// "%d/%02d/%02d", or with the time "%d/%02d/%02d %2d:%02d:%02d AM|PM" on a 12-hour clock; the time is
// shown as stored (UTC). Takes 64 bits so that a date computed from a stored one (an expiry) may lie
// past the stored dates' end in 2040.
std::u16string FormatCalDate(uint64_t seconds1904, bool dateOnly);
// "h:mm:ss", with tenths "h:mm:ss.t". Shared buffer, valid until the next call on this thread.
const char16_t* FormatElapsedTime(uint32_t ms, bool withTenths);

// ---- Settings -------------------------------------------------------------------------------------
enum class RegRoot { LocalMachine, CurrentUser };
// The program's one settings key.
extern const char16_t* const kSettingsKey;

uint32_t RegReadDword(RegRoot root, const char16_t* key, const char16_t* name, uint32_t defaultValue);
uint32_t RegWriteDword(RegRoot root, const char16_t* key, const char16_t* name, uint32_t value);
// Reads into buffer (capacity in characters, terminator included). A missing value or one of
// another type gets the default (null = empty), which is also written. Returns 0 or an error.
uint32_t RegReadString(RegRoot root, const char16_t* key, const char16_t* name, const char16_t* defaultValue,
                       char16_t* buffer, size_t capacity);
uint32_t RegWriteString(RegRoot root, const char16_t* key, const char16_t* name, const char16_t* text);

uint32_t GetSleepSetting();
// Persists when asked, then applies the power-off time-out (0 disables powering off).
void SetSleepSetting(uint32_t seconds, bool persist);
// The power-off time-out in force for this program, in seconds.
uint32_t GetPowerOffTimeout();
uint32_t GetWaferSelectMethod(bool hasId);
void SetWaferSelectMethod(uint32_t value, bool hasId);
inline constexpr size_t kPreselectedConfigChars = 261;
// Buffer of at least kPreselectedConfigChars + 1 characters; null does nothing.
void GetPreselectedWaferConfig(char16_t* buffer, bool hasId);
void SetPreselectedWaferConfig(const char16_t* text, bool hasId);
uint32_t GetStatMethod();
void SetStatMethod(uint32_t value);

// ---- Datalog fields (little-endian); results are 0 or a platform error number -----------------------
uint32_t WriteDatalogDword(platform::File& file, uint32_t value);
// The character count as 4 bytes, then the characters as 8-bit bytes. Null: 0x20000009.
uint32_t WriteDatalogString(platform::File& file, const char16_t* text);
// The characters as 8-bit bytes, no count. Null: 0x20000009.
uint32_t WriteAsciiText(platform::File& file, const char16_t* text);

// Where a helper must tell the user something: the windows implement it, the engine only calls it.
class MessageHost {
 public:
  virtual ~MessageHost() = default;
  // Shows `text`, or the string of `stringId` when text is null.
  virtual void ShowMessage(uint32_t stringId, const char16_t* text) = 0;
};

// Renames a file given by handheld paths without ever replacing one: an existing target shows
// string 171 and gives 0; a failed move shows string 172 and gives 0; success gives 1. A null host
// shows nothing.
int RenameFileChecked(MessageHost* host, const char16_t* oldPath, const char16_t* newPath);

// ---- Storage and processes ------------------------------------------------------------------------
// For a handheld path: 100 x free / max(total, free); null, empty or unknown paths give 0.
double GetStorageFreePercent(const char16_t* path);
double GetStorageFreeMB(const char16_t* path);
// Ends a process, but only one of this system's own programs run by the same user; any other
// process is left alone (false).
bool TerminateProcessById(uint32_t processId);

// The folder of a device path, without the separators that end it, goes to `folder`; returns the
// path's last part (platform::CutDevicePath).
std::u16string SplitPath(const std::u16string& path, std::u16string* folder);
