// Platform error numbers, as the handheld and desktop code report them to users and callers.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint32_t kErrSuccess = 0;
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrPathNotFound = 3;
inline constexpr uint32_t kErrTooManyOpenFiles = 4;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrInvalidHandle = 6;
inline constexpr uint32_t kErrNotEnoughMemory = 8;
inline constexpr uint32_t kErrWriteFault = 29;
inline constexpr uint32_t kErrReadFault = 30;
inline constexpr uint32_t kErrGenFailure = 31;
inline constexpr uint32_t kErrSharingViolation = 32;
inline constexpr uint32_t kErrHandleEof = 38;
inline constexpr uint32_t kErrFileExists = 80;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrDiskFull = 112;
inline constexpr uint32_t kErrInvalidName = 123;
inline constexpr uint32_t kErrDirNotEmpty = 145;
inline constexpr uint32_t kErrLockFailed = 167;  // a lock the file system could not take
inline constexpr uint32_t kErrAlreadyExists = 183;
inline constexpr uint32_t kErrFilenameTooLong = 206;

// The one place where errno values become platform error numbers. `path` (may be null) lets a
// missing file (2) be told from a missing folder (3): ENOENT with the parent folder present is 2.
uint32_t ErrorFromErrno(int errnum, const char* path = nullptr);

// Thread-local "last error", for the few call sites that report through it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

}  // namespace platform
