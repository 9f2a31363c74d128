/*
 * Turns errno values into the platform's own error codes and keeps a last-error value per thread,
 * which the conversion itself never sets.
 */
#include "platform/errors.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace platform {

namespace {
thread_local uint32_t t_lastError = 0;

// A null path, or one with no folder part such as "a.txt", counts as having a parent, so ENOENT
// for it becomes kErrFileNotFound.
bool ParentExists(const char* path) {
  if (path == nullptr) return true;
  std::error_code ec;
  std::filesystem::path p(path);
  std::filesystem::path parent = p.parent_path();
  if (parent.empty()) return true;
  // The error_code overload does not throw: a parent that is missing, is a plain file or cannot be
  // examined gives false, and ENOENT then becomes kErrPathNotFound.
  return std::filesystem::is_directory(parent, ec);
}
}  // namespace

uint32_t ErrorFromErrno(int errnum, const char* path) {
  switch (errnum) {
    case 0: return kErrSuccess;
    case ENOENT: return ParentExists(path) ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrAccessDenied;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY: return kErrSharingViolation;
    case EEXIST: return kErrFileExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kErrDiskFull;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case EINVAL: return kErrInvalidParameter;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case ENOLCK: return kErrLockFailed;
    case EIO: return kErrGenFailure;
    default: return kErrGenFailure;
  }
}

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t code) { t_lastError = code; }

}  // namespace platform
