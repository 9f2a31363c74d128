/*
 * Tells whether a descriptor and a name, or one name at two moments, lead to the same file, by
 * device and inode number. FileAtName pairs a descriptor with the stat data taken when it was
 * made, and its checks stat the name again and compare with that data. WhereLinksLead finds the
 * name at the end of a chain of links, and HeldFolder keeps a folder open to compare paths with
 * it.
 */
#include "platform/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace platform {

namespace {

bool SameIdentity(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileStamp StampOf(const struct stat& st) {
  FileStamp s;
  s.device = uint64_t(st.st_dev);
  s.inode = uint64_t(st.st_ino);
  s.size = uint64_t(st.st_size);
  // Seconds and nanoseconds become one count: 5 s and 20 ns give 5000000020. The widening to 64
  // bits comes before the multiplication.
  s.writeTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

}  // namespace

// Flag 0 follows links, so a link to the open file counts as that file; IsFileAtName does not
// follow a link in the last part of the name.
bool SameFileIn(int fd, int folder, const std::filesystem::path& name) {
  struct stat a {}, b {};
  return fstat(fd, &a) == 0 && ::fstatat(folder, name.c_str(), &b, 0) == 0 && SameIdentity(a, b);
}

bool SameFile(int fd, const std::filesystem::path& path) { return SameFileIn(fd, AT_FDCWD, path); }

bool IsFileAtName(int fd, int folder, const std::filesystem::path& name) {
  struct stat a {}, b {};
  return fd >= 0 && fstat(fd, &a) == 0 && ::fstatat(folder, name.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameIdentity(a, b);
}

std::optional<FileStamp> StampOfPath(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

std::optional<FileStamp> StampOfFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return StampOf(st);
}

FileAtName::~FileAtName() {
  if (fd_ >= 0) ::close(fd_);
}

FileAtName::FileAtName(FileAtName&& other) noexcept : fd_(other.fd_), seen_(other.seen_) { other.fd_ = -1; }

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

// Takes over the descriptor: it is either stored in the result or closed here when fstat fails, so
// callers must not close it. A negative one gives an object that holds nothing.
FileAtName FileAtName::Holding(int held) {
  FileAtName seen;
  if (held < 0) return seen;
  if (::fstat(held, &seen.seen_) != 0) {
    ::close(held);
    return seen;
  }
  seen.fd_ = held;
  return seen;
}

FileAtName FileAtName::LookIn(int folder, const std::filesystem::path& name) {
  // A path descriptor holds the file without opening its contents: files we may not read count too.
  return Holding(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

FileAtName FileAtName::OfOpenFile(int fd) {
  // A path descriptor of its own, so that what the writer does with its descriptor later does not
  // change what is held; the process's view of its descriptors names it without privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // O_NOFOLLOW is left out because the /proc entry is itself a link and must be followed to reach
  // the file.
  int held = ::open(self.c_str(), O_PATH | O_CLOEXEC);
  // A duplicate shares its offset and status flags with fd, but is closed on its own.
  if (held < 0) held = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return Holding(held);
}

bool FileAtName::IsUnchangedIn(int folder, const std::filesystem::path& name) const {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return fd_ < 0 && errno == ENOENT;
  if (fd_ < 0) return false;
  return SameIdentity(now, seen_) && now.st_size == seen_.st_size && SameTime(now.st_mtim, seen_.st_mtim) &&
         SameTime(now.st_ctim, seen_.st_ctim);
}

// Leaves the change time out, because a rename can alter it while size and write time stay as they
// were.
bool FileAtName::IsUnchangedButForNameIn(int folder, const std::filesystem::path& name) const {
  struct stat now {};
  return fd_ >= 0 && ::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(now, seen_) &&
         now.st_size == seen_.st_size && SameTime(now.st_mtim, seen_.st_mtim);
}

std::optional<FileStamp> FileAtName::Stamp() const {
  if (fd_ < 0) return std::nullopt;
  return StampOf(seen_);
}

uint32_t WhereLinksLead(const std::filesystem::path& path, std::filesystem::path* file) {
  constexpr int kMostLinks = 40;  // as many as the system follows in one path
  std::filesystem::path at = path;
  std::vector<char> target(256);
  // After 40 links the loop runs once more, so a chain of exactly 40 still resolves; a 41st link
  // ends in ELOOP.
  for (int followed = 0; followed <= kMostLinks;) {
    struct stat st {};
    // Nothing there (a link that leads nowhere ends here), or no link: the name to write.
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *file = at;
      return 0;
    }
    const ssize_t got = ::readlink(at.c_str(), target.data(), target.size());
    if (got < 0) {
      // Saved first, since assigning the path may allocate and change errno.
      const int e = errno;
      *file = path;
      return ErrorFromErrno(e, at.c_str());
    }
    // A target that may have been cut: read again with room for it.
    if (size_t(got) == target.size()) {
      // 256 bytes read into 256 grows the buffer to 512; this pass does not count as a followed
      // link.
      target.resize(target.size() * 2);
      continue;
    }
    const std::filesystem::path next(std::string(target.data(), size_t(got)));
    // A relative target starts from the link's own folder: /a/link pointing to ../b/f becomes
    // /a/../b/f.
    at = next.is_absolute() ? next : at.parent_path() / next;
    ++followed;
  }
  *file = path;
  return ErrorFromErrno(ELOOP);
}

HeldFolder::HeldFolder(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool HeldFolder::PathLeadsHere(const std::filesystem::path& path) const { return fd_ >= 0 && SameFile(fd_, path); }

}  // namespace platform
