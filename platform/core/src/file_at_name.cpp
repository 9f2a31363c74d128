/*
 * Remembers which file a name led to, so that a caller can ask later whether the name still leads
 * there. Look and LookIn open a descriptor and record its stat data; IsIn and IsSameFileIn stat
 * the name afresh and compare with that record. A negative fd_ means nothing is held, and a held
 * descriptor belongs to one object, which closes it.
 */
#include "platform/file_at_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
}  // namespace

FileAtName::~FileAtName() {
  if (fd_ >= 0) ::close(fd_);
}

FileAtName::FileAtName(FileAtName&& other) noexcept : fd_(other.fd_), seen_(other.seen_) { other.fd_ = -1; }

// The copy owns a duplicate descriptor, so destroying either object leaves the other's open.
FileAtName::FileAtName(const FileAtName& other)
    : fd_(other.fd_ < 0 ? -1 : ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0)), seen_(other.seen_) {}

FileAtName& FileAtName::operator=(const FileAtName& other) {
  if (this != &other) *this = FileAtName(other);
  return *this;
}

FileAtName& FileAtName::operator=(FileAtName&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    seen_ = other.seen_;
    other.fd_ = -1;
  }
  return *this;
}

FileAtName FileAtName::Look(const std::filesystem::path& path) { return LookIn(AT_FDCWD, path); }

FileAtName FileAtName::LookIn(int folder, const std::filesystem::path& name) {
  FileAtName seen;
  // A path descriptor holds the file without opening its contents: files we may not read count too.
  const int fd = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return seen;
  if (::fstat(fd, &seen.seen_) != 0) {
    ::close(fd);
    return seen;
  }
  seen.fd_ = fd;
  return seen;
}

bool FileAtName::IsIn(int folder, const std::filesystem::path& name) const {
  struct stat now {};
  // With nothing held, a name that is still absent (ENOENT) matches; another stat failure does
  // not.
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fd_ < 0 && errno == ENOENT;
  if (fd_ < 0) return false;
  // The change time catches a rewrite whose size and write time were put back.
  return SameIdentity(now, seen_) && now.st_size == seen_.st_size && SameTime(now.st_mtim, seen_.st_mtim) &&
         SameTime(now.st_ctim, seen_.st_ctim);
}

bool FileAtName::IsSameFileIn(int folder, const std::filesystem::path& name) const {
  struct stat now {};
  return fd_ >= 0 && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(now, seen_);
}

}  // namespace platform
