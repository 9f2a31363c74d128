#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/file_identity.h"

namespace platform {

namespace {
uint32_t Err(int e, const std::filesystem::path& p) { return ErrorFromErrno(e, p.c_str()); }

// A write past a file-size limit must come back as an error (disk full), not end the process.
void IgnoreFileSizeSignal() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) signal(SIGXFSZ, SIG_IGN);
}

// ---- Share modes ----------------------------------------------------------------------------
//
// What another opener may do while a handle holds the file, by the holder's share mode. Deleting
// and renaming need the holders to let others write: a holder that keeps writers out keeps its
// file in place too. This is the one table of the rule; everything below follows from it.
enum class Use { Read, Write, Delete };
constexpr bool kShareAllows[4][3] = {
    //                      read   write  delete
    /* kShareNone      */ {false, false, false},
    /* kShareRead      */ {true, false, false},
    /* kShareWrite     */ {false, true, true},
    /* kShareReadWrite */ {true, true, true},
};

bool Allows(uint32_t share, Use use) { return kShareAllows[share & kShareReadWrite][int(use)]; }

// The handles of a file announce themselves with shared record locks on bytes far beyond any
// data, one byte for each thing they do and each thing they refuse to others. Record locks of
// open file descriptions hold between processes and between two opens in one process, and go
// with the last descriptor of the open. A new opener looks for the locks its wish conflicts with;
// the check and its own locks happen under a whole-file lock used as a gate, so two openers never
// both pass a check that only one of them should.
enum Slot : off_t { kSlotReading, kSlotWriting, kSlotDenyRead, kSlotDenyWrite, kSlotDenyDelete };
constexpr off_t kSlotBase = off_t(1) << 62;

// Whether another open of the file holds a shared lock on the byte at `at`.
bool ByteHeld(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

// A shared lock on the byte at `at`, which only a folder or a file opened for reading can hold.
bool HoldByte(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (fcntl(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return false;
  return true;
}

bool SlotHeld(int fd, Slot slot) { return ByteHeld(fd, kSlotBase + slot); }
bool HoldSlot(int fd, Slot slot) { return HoldByte(fd, kSlotBase + slot); }

class Gate {
 public:
  explicit Gate(int fd) : fd_(fd) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~Gate() { flock(fd_, LOCK_UN); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

 private:
  int fd_;
};

// Under the gate: may a handle with `access` and `share` join the file's present handles?
bool MayOpen(int fd, uint32_t access, uint32_t share) {
  if ((access & kRead) && SlotHeld(fd, kSlotDenyRead)) return false;
  if ((access & kWrite) && SlotHeld(fd, kSlotDenyWrite)) return false;
  if (!Allows(share, Use::Read) && SlotHeld(fd, kSlotReading)) return false;
  if (!Allows(share, Use::Write) && SlotHeld(fd, kSlotWriting)) return false;
  return true;
}

bool HoldFor(int fd, uint32_t access, uint32_t share) {
  bool ok = true;
  if (access & kRead) ok = ok && HoldSlot(fd, kSlotReading);
  if (access & kWrite) ok = ok && HoldSlot(fd, kSlotWriting);
  if (!Allows(share, Use::Read)) ok = ok && HoldSlot(fd, kSlotDenyRead);
  if (!Allows(share, Use::Write)) ok = ok && HoldSlot(fd, kSlotDenyWrite);
  if (!Allows(share, Use::Delete)) ok = ok && HoldSlot(fd, kSlotDenyDelete);
  return ok;
}

// Runs `change` (an unlink or a rename of `name` in `folder`) unless a handle of that file refuses
// deletion: then 32. Anything that is not a plain file we can open (a link, a folder) is changed as
// it is.
template <typename Change>
uint32_t UnlessHeldIn(int folder, const std::filesystem::path& name, Change change) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return change();
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return change();
  uint32_t result;
  {
    Gate gate(fd);
    result = SlotHeld(fd, kSlotDenyDelete) && SameFileIn(fd, folder, name) ? kErrSharingViolation : change();
  }
  ::close(fd);
  return result;
}

template <typename Change>
uint32_t UnlessHeld(const std::filesystem::path& path, Change change) {
  return UnlessHeldIn(AT_FDCWD, path, change);
}
}  // namespace

File::~File() { Close(); }

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

uint32_t File::Open(const std::filesystem::path& path, uint32_t access, uint32_t share, Disposition disposition,
                    unsigned mode) {
  return OpenIn(AT_FDCWD, path, path, access, share, disposition, mode);
}

uint32_t File::OpenIn(int folder, const std::filesystem::path& name, const std::filesystem::path& path,
                      uint32_t access, uint32_t share, Disposition disposition, unsigned mode) {
  Close();
  IgnoreFileSizeSignal();
  int flags = O_CLOEXEC;
  if ((access & kReadWrite) == kReadWrite)
    flags |= O_RDWR;
  else if (access & kWrite)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  bool truncate = false;
  switch (disposition) {
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT; truncate = true; break;
    case Disposition::OpenExisting: break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::TruncateExisting: truncate = true; break;
  }
  if (truncate && !(access & kWrite)) return kErrInvalidParameter;
  if (share > kShareReadWrite) return kErrInvalidParameter;
  // A writer opens for reading too, so that it can hold the shared locks that announce it.
  const int announcing = (flags & O_WRONLY) ? (flags & ~O_WRONLY) | O_RDWR : flags;
  int fd = -1;
  for (int attempt = 0;; ++attempt) {
    bool announces = true;
    fd = ::openat(folder, name.c_str(), announcing, mode);
    if (fd < 0 && errno == EACCES && announcing != flags) {
      // A file we may write but not read: its descriptor cannot hold shared locks, so this
      // handle goes without share modes.
      announces = false;
      fd = ::openat(folder, name.c_str(), flags, mode);
    }
    if (fd < 0) return Err(errno, path);
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kErrAccessDenied;
    }
    bool mayOpen = true, samePath = true;
    int holdError = 0;
    if (announces) {
      Gate gate(fd);
      mayOpen = MayOpen(fd, access, share);
      // The file may have been deleted or replaced between the open and the gate: then its
      // name leads to another file now, and the open starts again.
      samePath = SameFileIn(fd, folder, name);
      if (mayOpen && samePath && !HoldFor(fd, access, share)) holdError = errno;
    }
    if (!mayOpen || holdError != 0) {
      ::close(fd);
      if (!mayOpen) return kErrSharingViolation;
      return Err(holdError, path);
    }
    if (samePath || attempt >= 3) break;
    ::close(fd);
  }
  // Truncate only once the lock is ours, so an exclusive holder's file is never cut behind its back.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return Err(e, path);
  }
  fd_ = fd;
  path_ = path;
  return kErrSuccess;
}

uint32_t File::Close() {
  if (fd_ < 0) return kErrSuccess;
  int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? kErrSuccess : Err(errno, path_);
}

uint32_t File::Read(void* buffer, size_t count, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return kErrInvalidHandle;
  size_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < count) {
    ssize_t n = ::read(fd_, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return Err(errno, path_);
    }
    if (n == 0) break;
    total += size_t(n);
  }
  if (done) *done = total;
  return kErrSuccess;
}

uint32_t File::ReadAt(uint64_t offset, void* buffer, size_t count, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return kErrInvalidHandle;
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return kErrInvalidParameter;
  size_t total = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (total < count) {
    const uint64_t at = offset + total;
    if (at > uint64_t(std::numeric_limits<off_t>::max())) break;  // nothing lies beyond
    ssize_t n = ::pread(fd_, p + total, count - total, off_t(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return errno == EINVAL ? kErrInvalidParameter : Err(errno, path_);
    }
    if (n == 0) break;
    total += size_t(n);
  }
  if (done) *done = total;
  return kErrSuccess;
}

uint32_t File::Write(const void* buffer, size_t count, size_t* done) {
  if (done) *done = 0;
  if (fd_ < 0) return kErrInvalidHandle;
  size_t total = 0;
  auto* p = static_cast<const uint8_t*>(buffer);
  while (total < count) {
    ssize_t n = ::write(fd_, p + total, count - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return Err(errno, path_);
    }
    if (n == 0) {
      if (done) *done = total;
      return kErrDiskFull;
    }
    total += size_t(n);
  }
  if (done) *done = total;
  return kErrSuccess;
}

uint32_t File::Seek(int64_t offset, SeekFrom from, uint64_t* newPosition) {
  if (fd_ < 0) return kErrInvalidHandle;
  int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, off_t(offset), whence);
  if (r < 0) return errno == EINVAL ? kErrInvalidParameter : Err(errno, path_);
  if (newPosition) *newPosition = uint64_t(r);
  return kErrSuccess;
}

uint32_t File::Tell(uint64_t* position) const {
  if (fd_ < 0) return kErrInvalidHandle;
  off_t r = ::lseek(fd_, 0, SEEK_CUR);
  if (r < 0) return Err(errno, path_);
  *position = uint64_t(r);
  return kErrSuccess;
}

uint32_t File::Size(uint64_t* size) const {
  if (fd_ < 0) return kErrInvalidHandle;
  struct stat st {};
  if (fstat(fd_, &st) != 0) return Err(errno, path_);
  *size = uint64_t(st.st_size);
  return kErrSuccess;
}

uint32_t File::SetEnd() {
  uint64_t pos = 0;
  if (uint32_t e = Tell(&pos)) return e;
  if (::ftruncate(fd_, off_t(pos)) != 0) return Err(errno, path_);
  return kErrSuccess;
}

uint32_t File::Flush() {
  if (fd_ < 0) return kErrInvalidHandle;
  if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) return Err(errno, path_);
  return kErrSuccess;
}

namespace {
// The one rule for a file whose whole content must survive a power loss under its final name:
// the data on the disk before the name is given or relied on, then the folder that holds the name.
// `name` gives the file its final name (nothing to do for a file created under it); the folder
// is flushed only once it has. The file is closed either way.
template <typename Name>
uint32_t CloseDurablyAs(File& file, const std::filesystem::path& finalName, Name name) {
  uint32_t e = file.Flush();
  const uint32_t closed = file.Close();
  if (!e) e = closed;
  if (!e) e = name();
  if (e) return e;
  const std::filesystem::path folder = finalName.parent_path().empty() ? "." : finalName.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Err(errno, folder);
  // File systems that cannot flush a folder keep names by other means.
  if (::fsync(dir) != 0 && errno != EINVAL && errno != EROFS) e = Err(errno, folder);
  ::close(dir);
  return e;
}

uint32_t RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 1u /* RENAME_NOREPLACE */) == 0)
    return kErrSuccess;
  if (errno != EINVAL && errno != ENOSYS) {
    int e = errno;
    if (e == ENOENT) {
      // Tell a missing source from a missing target folder.
      struct stat st {};
      if (::lstat(from.c_str(), &st) != 0) return Err(errno, from);
      return Err(e, to);
    }
    return Err(e, to);
  }
#endif
  // File systems without the no-replace rename: a hard link fails when the target exists.
  if (::link(from.c_str(), to.c_str()) != 0) return Err(errno, to);
  if (::unlink(from.c_str()) != 0) {
    int e = errno;
    ::unlink(to.c_str());
    return Err(e, from);
  }
  return kErrSuccess;
}
}  // namespace

uint32_t File::CloseDurably() {
  if (fd_ < 0) return kErrInvalidHandle;
  const std::filesystem::path path = path_;
  return CloseDurablyAs(*this, path, [] { return kErrSuccess; });
}

uint32_t MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  return UnlessHeld(from, [&] { return RenameNoReplace(from, to); });
}

uint32_t ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  return UnlessHeld(to, [&] {
    return UnlessHeld(from, [&]() -> uint32_t {
      if (::rename(from.c_str(), to.c_str()) != 0) return Err(errno, to);
      return kErrSuccess;
    });
  });
}

uint32_t DeleteFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return kErrAccessDenied;
  return UnlessHeld(path, [&]() -> uint32_t {
    if (::unlink(path.c_str()) != 0) return Err(errno, path);
    return kErrSuccess;
  });
}

uint32_t CreateDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return errno == EEXIST ? kErrAlreadyExists : Err(errno, path);
  return kErrSuccess;
}

uint32_t CreateDirectories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ErrorFromErrno(ec.value(), path.c_str());
  return kErrSuccess;
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint32_t GetDiskFreeSpace(const std::filesystem::path& path, DiskSpace& out) {
  struct statvfs vs {};
  if (::statvfs(path.c_str(), &vs) != 0) return Err(errno, path);
  out.freeBytesAvailable = uint64_t(vs.f_bavail) * vs.f_frsize;
  out.totalFreeBytes = uint64_t(vs.f_bfree) * vs.f_frsize;
  out.totalBytes = uint64_t(vs.f_blocks) * vs.f_frsize;
  return kErrSuccess;
}

uint32_t ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  out.clear();
  File f;
  // Readers of whole files let others write and replace the file: writers replace it whole.
  if (uint32_t e = f.Open(path, kRead, kShareReadWrite, Disposition::OpenExisting)) return e;
  uint64_t size = 0;
  if (uint32_t e = f.Size(&size)) return e;
  out.resize(size_t(size));
  size_t got = 0;
  if (uint32_t e = f.Read(out.data(), out.size(), &got)) return e;
  out.resize(got);
  return kErrSuccess;
}

uint32_t CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool failIfExists) {
  if (DirectoryExists(from) || DirectoryExists(to)) return kErrAccessDenied;
  if (failIfExists && FileExists(to)) return kErrFileExists;
  File source;
  if (uint32_t e = source.Open(from, kRead, kShareRead, Disposition::OpenExisting)) return e;
  ReplacingFile target;
  if (uint32_t e = target.Open(to)) return e;
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    size_t got = 0;
    if (uint32_t e = source.Read(buffer.data(), buffer.size(), &got)) return e;
    if (got == 0) break;
    if (uint32_t e = target.file().Write(buffer.data(), got)) return e;
  }
  return target.Commit();
}

// ---- Replacing a file -------------------------------------------------------------------------

std::string TemporarySuffix() {
  thread_local std::mt19937_64 random(std::random_device{}() ^ (uint64_t(::getpid()) << 32) ^
                                      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
  return suffix;
}

namespace {
std::filesystem::path OwnNameBeside(const std::filesystem::path& name) {
  std::filesystem::path own = name;
  own += TemporarySuffix();
  return own;
}

// Gives the unnamed file open as `fd` the name `name` in `folder`; never replaces (EEXIST). 0 or
// the errno. Through the process's view of its descriptors, which needs no privilege; else by the
// descriptor itself, which some systems keep to privileged programs.
int LinkUnnamed(int fd, int folder, const std::filesystem::path& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  return errno;
}

// Whether new versions may be unnamed files (ReplacingFile::MakeUnnamedVersions).
std::atomic<bool> gUnnamedVersions{true};

// The writers of one target announce themselves on the target's folder, at a byte of their own for
// each name in it: a lock on the folder outlives any file at the name, and goes with the writer's
// hold of the folder, also when the writer dies. The byte is the name's 61-bit FNV-1a hash, far
// from the share-mode slots (which folders do not use anyway); two names of one folder would meet
// only by a hash collision, once in about 10^18.
off_t WriterByte(const std::filesystem::path& name) {
  uint64_t h = 14695981039346656037ULL;
  for (const char c : name.native()) {
    h ^= uint8_t(c);
    h *= 1099511628211ULL;
  }
  return off_t(1 + (h & ((uint64_t(1) << 61) - 1)));
}
}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::MakeUnnamedVersions(bool allowed) { gUnnamedVersions = allowed; }

uint32_t ReplacingFile::Open(const std::filesystem::path& target, unsigned mode) {
  return Open(target, FileAtName::Look(target), mode);
}

uint32_t ReplacingFile::Open(const std::filesystem::path& target, FileAtName agreed, unsigned mode) {
  Discard();
  if (agreed.IsFolder()) return kErrAccessDenied;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
    // What writing over the file in place would meet: a handle that keeps writers out, or a
    // file that may not be written.
    int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      bool held;
      {
        Gate gate(fd);
        held = SlotHeld(fd, kSlotDenyWrite) || SlotHeld(fd, kSlotDenyDelete);
      }
      ::close(fd);
      if (held) return kErrSharingViolation;
    }
    if (::access(target.c_str(), W_OK) != 0 && errno == EACCES) return kErrAccessDenied;
  }
  const std::filesystem::path folderPath = target.parent_path().empty() ? "." : target.parent_path();
  folder_ = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : Err(errno, folderPath);
  folderPath_ = folderPath;
  target_ = target;
  name_ = target.filename();
  uint32_t e = Claim() ? kErrSuccess : kErrSharingViolation;
  if (e == 0) e = MakeVersion(mode);
  if (e != 0) {
    Discard();
    return e;
  }
  agreed_ = std::move(agreed);
  return kErrSuccess;
}

// One writer of a target at a time, across processes too: the claim holds until the folder is let go.
bool ReplacingFile::Claim() {
  const off_t byte = WriterByte(name_);
  Gate gate(folder_);
  if (ByteHeld(folder_, byte)) return false;
  return HoldByte(folder_, byte);
}

// Where the file system allows, the new version has no name until it takes the target's: nothing
// of it is left behind whatever becomes of the writer. Elsewhere it is made under a name of its own.
uint32_t ReplacingFile::MakeVersion(unsigned mode) {
  IgnoreFileSizeSignal();
#ifdef O_TMPFILE
  // An unnamed file is named through the process's view of its descriptors: without that view
  // (a confined process) it might never be named, and the new version is made under a name instead.
  if (gUnnamedVersions.load() && ::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      unnamed_ = true;
      file_.fd_ = fd;
      file_.path_ = target_;
      return kErrSuccess;
    }
    // Other than a file system without unnamed files, the error is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Err(errno, target_);
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path own = OwnNameBeside(name_);
    const int named = ::openat(folder_, own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (named >= 0) {
      temporary_ = own;
      file_.fd_ = named;
      file_.path_ = target_;
      return kErrSuccess;
    }
    if (errno != EEXIST) return Err(errno, target_);
  }
  return kErrFileExists;
}

// A name of its own for the new version, for the steps that need one (the exchange).
uint32_t ReplacingFile::NameVersion() {
  if (!temporary_.empty()) return kErrSuccess;
  if (!unnamed_) return kErrFileNotFound;  // its name was taken from it: the version is lost
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path own = OwnNameBeside(name_);
    const int e = LinkUnnamed(file_.fd(), folder_, own);
    if (e == 0) {
      // A named file cannot lose its name and be given another: from now on it keeps this one.
      unnamed_ = false;
      temporary_ = own;
      return kErrSuccess;
    }
    if (e != EEXIST) return Err(e, target_);
  }
  return kErrFileExists;
}

bool ReplacingFile::NamesVersion(const std::filesystem::path& name) const {
  struct stat mine {}, there {};
  return file_.IsOpen() && ::fstat(file_.fd(), &mine) == 0 &&
         ::fstatat(folder_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && mine.st_dev == there.st_dev &&
         mine.st_ino == there.st_ino;
}

// Where no file has the target's name: the new version takes it in a step that never replaces
// (a link of the unnamed file, a rename that never replaces, or a link where the file system has
// neither). 80 when a file has the name.
uint32_t ReplacingFile::PutWhereNoFileIs() {
  if (unnamed_) {
    const int e = LinkUnnamed(file_.fd(), folder_, name_);
    if (e == 0) {
      unnamed_ = false;
      return kErrSuccess;
    }
    if (e == EEXIST) return kErrFileExists;
    if (uint32_t named = NameVersion()) return named;
  }
  if (!NamesVersion(temporary_)) return kErrSharingViolation;
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, folder_, temporary_.c_str(), folder_, name_.c_str(), 1u /* RENAME_NOREPLACE */) == 0) {
    temporary_.clear();
    return kErrSuccess;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno == EEXIST ? kErrFileExists : Err(errno, target_);
#endif
  if (::linkat(folder_, temporary_.c_str(), folder_, name_.c_str(), 0) != 0)
    return errno == EEXIST ? kErrFileExists : Err(errno, target_);
  ::unlinkat(folder_, temporary_.c_str(), 0);
  temporary_.clear();
  return kErrSuccess;
}

// The new version takes the name of the agreed file, and only of that file. The two names are
// exchanged in one step, then both are looked at: the new version under the target's name and the
// agreed file under the new version's, and the agreed file is removed; otherwise another writer
// acted in between, and everything gets its name back. A writer that saves under the target's name
// in that moment finds its file there again, never lost; the new version waits for an agreement (80).
uint32_t ReplacingFile::Exchange() {
  if (uint32_t e = NameVersion()) return e;
  // The new version's name is given to no other writer; a program that took it anyway gets its file
  // left as it is, and the new version is lost.
  if (!NamesVersion(temporary_)) {
    temporary_.clear();
    return kErrSharingViolation;
  }
#ifdef SYS_renameat2
  constexpr unsigned kExchange = 2u;  // RENAME_EXCHANGE
  if (syscall(SYS_renameat2, folder_, temporary_.c_str(), folder_, name_.c_str(), kExchange) == 0) {
    if (NamesVersion(name_) && agreed_.IsSameFileIn(folder_, temporary_)) {
      ::unlinkat(folder_, temporary_.c_str(), 0);  // the agreed file, which the user gave up
      temporary_.clear();
      return kErrSuccess;
    }
    syscall(SYS_renameat2, folder_, temporary_.c_str(), folder_, name_.c_str(), kExchange);
    if (!NamesVersion(temporary_)) temporary_.clear();  // not ours: left as it is
    return kErrFileExists;
  }
  if (errno == ENOENT) return PutWhereNoFileIs();  // the agreed file went just now
  if (errno != EINVAL && errno != ENOSYS) return Err(errno, target_);
#endif
  // File systems without the exchange: the looks before are all there is.
  if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) return Err(errno, target_);
  temporary_.clear();
  return kErrSuccess;
}

uint32_t ReplacingFile::PutInPlace() {
  // A folder is never put aside for a file, whatever was agreed: its files would go with it.
  struct stat there {};
  if (agreed_.IsFolder() ||
      (::fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)))
    return kErrAccessDenied;
  if (agreed_.none()) return PutWhereNoFileIs();
  if (!agreed_.IsUnchangedIn(folder_, name_)) {
    // The agreed file has gone and nothing took its place: the user had agreed to lose it.
    if (FileAtName::LookIn(folder_, name_).none()) return PutWhereNoFileIs();
    return kErrFileExists;
  }
  return Exchange();
}

uint32_t ReplacingFile::Commit() {
  if (!file_.IsOpen()) return kErrInvalidHandle;
  // The data on the disk before the name is given (the rule of File::CloseDurably). The new version
  // stays open to the end: it is this writer's own, and it announces no share mode that a reader
  // of the target could meet.
  uint32_t e = file_.Flush();
  // A folder renamed since it was chosen: the name the user gave leads elsewhere now.
  if (e == 0 && !SameFile(folder_, folderPath_)) e = kErrPathNotFound;
  if (e == 0 && beforeTakingName_) beforeTakingName_();
  if (e == 0) e = UnlessHeldIn(folder_, name_, [&] { return PutInPlace(); });
  if (e == kErrFileExists) return e;  // kept, and still claimed, for another agreement
  if (e != 0) {
    Discard();
    return e;
  }
  // File systems that cannot flush a folder keep names by other means.
  if (::fsync(folder_) != 0 && errno != EINVAL && errno != EROFS) e = Err(errno, folderPath_);
  Discard();
  return e;
}

void ReplacingFile::Discard() {
  // Only a name that still leads to this writer's own version is removed, in the folder it was made in.
  if (!temporary_.empty() && NamesVersion(temporary_)) ::unlinkat(folder_, temporary_.c_str(), 0);
  file_.Close();
  if (folder_ >= 0) ::close(folder_);  // and with it the claim
  folder_ = -1;
  unnamed_ = false;
  folderPath_.clear();
  temporary_.clear();
  target_.clear();
  name_.clear();
  agreed_ = FileAtName();
}

StoreLock::StoreLock(const std::filesystem::path& store) {
  std::filesystem::path lock = store;
  lock += ".lock";
  fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ >= 0)
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

StoreLock::~StoreLock() {
  if (fd_ >= 0) ::close(fd_);
}

uint32_t WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size, unsigned mode) {
  ReplacingFile f;
  if (uint32_t e = f.Open(path, mode)) return e;
  if (uint32_t e = f.file().Write(data, size)) return e;
  return f.Commit();
}

}  // namespace platform
