#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/text.h"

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
// One more byte, beside them, is held by a writer's version while its writer lives (HoldAsVersion).
enum Slot : off_t { kSlotReading, kSlotWriting, kSlotDenyRead, kSlotDenyWrite, kSlotDenyDelete, kSlotLiveVersion };
constexpr off_t kSlotBase = off_t(1) << 62;

// The lock calls (UseLockCalls): the system's unless a test put others in.
int SystemWholeFileLock(int fd, int operation) { return ::flock(fd, operation); }
int SystemRecordLock(int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); }
std::atomic<int (*)(int, int)> gWholeFileLock{SystemWholeFileLock};
std::atomic<int (*)(int, int, struct flock*)> gRecordLock{SystemRecordLock};

// Whether another open of the file holds a shared lock on the byte at `at`: 0, or the lock error
// (167, or what the system said) when it cannot be told.
uint32_t ByteHeld(int fd, off_t at, bool* held) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  int rc;
  while ((rc = gRecordLock.load()(fd, F_OFD_GETLK, &fl)) != 0 && errno == EINTR) {
  }
  if (rc != 0) return kErrLockFailed;
  *held = fl.l_type != F_UNLCK;
  return kErrSuccess;
}

// A shared lock on the byte at `at`, which only a folder or a file opened for reading can hold: 0,
// or the lock error.
uint32_t HoldByte(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  while (gRecordLock.load()(fd, F_OFD_SETLK, &fl) != 0)
    if (errno != EINTR) return kErrLockFailed;
  return kErrSuccess;
}

// What another open holds is asked only under the gate, so a file system that cannot tell is told
// once there; an error here is that error, never "held" or "free".
uint32_t SlotHeld(int fd, Slot slot, bool* held) { return ByteHeld(fd, kSlotBase + slot, held); }
uint32_t HoldSlot(int fd, Slot slot) { return HoldByte(fd, kSlotBase + slot); }

// A whole-file lock taken around a check and the locks that follow it. Our own holders keep it for a
// few calls; another program may hold it as long as it likes (a lock on the user's folder), so it
// is waited on for a second at most, then the file counts as held by another (32). A lock that the
// file system cannot take at all is 167: never passed as if it had been taken.
class Gate {
 public:
  explicit Gate(int fd) : fd_(fd), error_(Take()) {}
  ~Gate() {
    if (error_ == kErrSuccess) gWholeFileLock.load()(fd_, LOCK_UN);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  uint32_t error() const { return error_; }

 private:
  uint32_t Take() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    std::chrono::microseconds pause(50);
    for (;;) {
      if (gWholeFileLock.load()(fd_, LOCK_EX | LOCK_NB) == 0) return kErrSuccess;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return kErrLockFailed;
      if (Clock::now() >= deadline) return kErrSharingViolation;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
  }

  int fd_;
  uint32_t error_;
};

// Under the gate: may a handle with `access` and `share` join the file's present handles?
// 0 when it may, 32 when a present handle refuses it, or the lock error.
uint32_t MayOpen(int fd, uint32_t access, uint32_t share) {
  const struct {
    bool asked;
    Slot refusal;
  } checks[] = {
      {(access & kRead) != 0, kSlotDenyRead},
      {(access & kWrite) != 0, kSlotDenyWrite},
      {!Allows(share, Use::Read), kSlotReading},
      {!Allows(share, Use::Write), kSlotWriting},
  };
  for (const auto& check : checks) {
    if (!check.asked) continue;
    bool held = false;
    if (uint32_t e = SlotHeld(fd, check.refusal, &held)) return e;
    if (held) return kErrSharingViolation;
  }
  return kErrSuccess;
}

uint32_t HoldFor(int fd, uint32_t access, uint32_t share) {
  const struct {
    bool wanted;
    Slot slot;
  } holds[] = {
      {(access & kRead) != 0, kSlotReading},
      {(access & kWrite) != 0, kSlotWriting},
      {!Allows(share, Use::Read), kSlotDenyRead},
      {!Allows(share, Use::Write), kSlotDenyWrite},
      {!Allows(share, Use::Delete), kSlotDenyDelete},
  };
  for (const auto& hold : holds)
    if (hold.wanted)
      if (uint32_t e = HoldSlot(fd, hold.slot)) return e;
  return kErrSuccess;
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
    bool refused = false;
    result = gate.error();
    if (result == kErrSuccess) result = SlotHeld(fd, kSlotDenyDelete, &refused);
    if (result == kErrSuccess)
      result = refused && SameFileIn(fd, folder, name) ? kErrSharingViolation : change();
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
    bool samePath = true;
    uint32_t refused = kErrSuccess;
    if (announces) {
      Gate gate(fd);
      refused = gate.error();
      if (refused == kErrSuccess) refused = MayOpen(fd, access, share);
      // The file may have been deleted or replaced between the open and the gate: then its
      // name leads to another file now, and the open starts again.
      if (refused == kErrSuccess) samePath = SameFileIn(fd, folder, name);
      if (refused == kErrSuccess && samePath) refused = HoldFor(fd, access, share);
    }
    if (refused != kErrSuccess) {
      ::close(fd);
      return refused;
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

// Renames `from` to `to`, both in `folder` (AT_FDCWD: paths), with renameat2's `flags`: 0, or the
// errno (ENOSYS where the system has no such call).
int RenameIn(int folder, const std::filesystem::path& from, const std::filesystem::path& to, unsigned flags) {
#ifdef SYS_renameat2
  if (syscall(SYS_renameat2, folder, from.c_str(), folder, to.c_str(), flags) == 0) return 0;
  return errno;
#else
  (void)folder, (void)from, (void)to, (void)flags;
  return ENOSYS;
#endif
}
constexpr unsigned kNoReplace = 1u;  // RENAME_NOREPLACE
constexpr unsigned kExchange = 2u;   // RENAME_EXCHANGE
bool Unsupported(int e) { return e == EINVAL || e == ENOSYS; }

// The one rename that never replaces: 0, or the errno (EEXIST when `to` has a file). On file systems
// without the no-replace rename, a hard link, which fails where the target exists, then the old name
// goes.
int RenameNoReplaceIn(int folder, const std::filesystem::path& from, const std::filesystem::path& to) {
  const int e = RenameIn(folder, from, to, kNoReplace);
  if (!Unsupported(e)) return e;
  if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(folder, from.c_str(), 0) != 0) {
    const int failed = errno;
    ::unlinkat(folder, to.c_str(), 0);
    return failed;
  }
  return 0;
}

uint32_t RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int e = RenameNoReplaceIn(AT_FDCWD, from, to);
  if (e == ENOENT) {
    // Tell a missing source from a missing target folder.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Err(errno, from);
  }
  return e == 0 ? kErrSuccess : Err(e, to);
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
  // Failing if it exists, the copy agrees to replace no file: one that appears meanwhile stays (80).
  if (uint32_t e = failIfExists ? target.Open(to, FileAtName()) : target.Open(to)) return e;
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

void UseLockCalls(const LockCalls& calls) {
  gWholeFileLock = calls.wholeFile ? calls.wholeFile : SystemWholeFileLock;
  gRecordLock = calls.record ? calls.record : SystemRecordLock;
}

namespace {
constexpr size_t kRandomDigits = 12;
constexpr std::string_view kTemporaryEnd = ".tmp";
constexpr size_t kSuffixSize = 1 + kRandomDigits + kTemporaryEnd.size();

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

uint64_t NameHash(std::string_view name) {
  uint64_t h = 14695981039346656037ULL;  // FNV-1a
  for (const char c : name) {
    h ^= uint8_t(c);
    h *= 1099511628211ULL;
  }
  return h;
}
}  // namespace

std::string TemporarySuffix() {
  thread_local std::mt19937_64 random(std::random_device{}() ^ (uint64_t(::getpid()) << 32) ^
                                      uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(random() & 0xffffffffffffULL));
  return suffix;
}

bool IsTemporaryNameOf(std::string_view candidate, std::string_view name) {
  if (candidate.size() != name.size() + kSuffixSize || candidate.substr(0, name.size()) != name) return false;
  const std::string_view suffix = candidate.substr(name.size());
  if (suffix[0] != '.' || suffix.substr(1 + kRandomDigits) != kTemporaryEnd) return false;
  return std::all_of(suffix.begin() + 1, suffix.begin() + 1 + kRandomDigits, IsLowerHex);
}

namespace {
// What a target's versions are named after: the target's own name, or, where the suffix would make
// that longer than the folder takes, its first part (cut where a character begins) and a hash of the
// whole, so that no two names of one folder share a form.
std::string VersionStem(int folder, const std::filesystem::path& name) {
  long longest = ::fpathconf(folder, _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  const std::string& whole = name.native();
  if (whole.size() + kSuffixSize <= size_t(longest)) return whole;
  constexpr size_t kHashPart = 1 + 16;  // "~" and 16 hex digits
  size_t keep = size_t(longest) > kSuffixSize + kHashPart ? size_t(longest) - kSuffixSize - kHashPart : 0;
  keep = std::min(keep, whole.size());
  while (keep > 0 && (uint8_t(whole[keep]) & 0xC0) == 0x80) --keep;  // not inside a character
  char hash[24];
  std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(NameHash(whole)));
  return whole.substr(0, keep) + hash;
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

// ---- The writers' versions ----
//
// The mark names the version's whole name as it was made ("crew.usr.0123456789ab.tmp": the name of
// the file it was made for, or that name's stem, and its random digits), the file's number, and
// the file beyond its number: when the file system made it (its birth time, statx's STATX_BTIME)
// where the file system keeps that, else the file system's generation of it (FS_IOC_GETVERSION).
// The name makes a version moved to another name of the form, another file's among them, no
// leftover of that name; the number makes a copy of a version (another file, mark and all) no
// version, and the birth a copy that was given the version's number once the version had gone (a
// restore from a backup) none either. A version that is putting the agreed file aside at the
// exchange names that file as well: its number, birth, size and last write. The fields are divided
// by '/', which no name holds:
//   "<name>/<number>/<birth>" and, aside, "/<number>/<birth>/<size>/<last write in ns>"
// a birth being "b<ns since 1970>" or "g<generation>". Where the file system keeps neither, a
// version has no mark. The lock is taken before the mark is set, and a sweep reads the mark before
// it looks at the lock: a mark seen with its lock free is a dead writer's.
constexpr char kVersionMark[] = "user.orvalis.version";
constexpr char kMarkDivider = '/';

// When and how the file system made a file, by one of the two ways above.
struct FileBirth {
  char kind = 0;  // 'b' birth time, 'g' generation
  int64_t value = 0;
  bool operator==(const FileBirth&) const = default;
};

// The birth of the file open as `fd` (a path descriptor too); nothing where the file system tells
// neither way.
std::optional<FileBirth> BirthOf(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
    return FileBirth{'b', int64_t(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec};
  // The generation is asked of an open file: a path descriptor is opened through the process's view.
  int opened = -1;
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_PATH) != 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    opened = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0) return std::nullopt;
  }
  // The system writes an int where the call's number says a long: room for either.
  alignas(long) char generation[sizeof(long)] = {};
  const bool told = ::ioctl(opened >= 0 ? opened : fd, FS_IOC_GETVERSION, generation) == 0;
  if (opened >= 0) ::close(opened);
  if (!told) return std::nullopt;
  int value = 0;
  std::memcpy(&value, generation, sizeof value);
  return FileBirth{'g', int64_t(uint32_t(value))};
}

// The file a version puts aside at the exchange, as its mark names it.
struct AsideFile {
  uint64_t inode = 0;
  FileBirth birth;
  uint64_t size = 0;
  int64_t writeTimeNs = 0;
};

struct VersionMark {
  std::string name;
  uint64_t inode = 0;
  FileBirth birth;
  std::optional<AsideFile> aside;  // its device is not kept: a file system may be numbered anew
};

bool IsVersionName(std::string_view name) {
  return name.size() > kSuffixSize && IsTemporaryNameOf(name, name.substr(0, name.size() - kSuffixSize));
}

std::string BirthText(const FileBirth& birth) { return birth.kind + std::to_string(birth.value); }

bool SetVersionMark(int fd, std::string_view name, const std::optional<AsideFile>& aside) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const std::optional<FileBirth> birth = BirthOf(fd);
  if (!birth) return false;
  std::string value = std::string(name) + kMarkDivider + std::to_string(uint64_t(st.st_ino)) + kMarkDivider +
                      BirthText(*birth);
  if (aside)
    for (const std::string& field : {std::to_string(aside->inode), BirthText(aside->birth), std::to_string(aside->size),
                                     std::to_string(aside->writeTimeNs)})
      value += kMarkDivider + field;
  return ::fsetxattr(fd, kVersionMark, value.data(), value.size(), 0) == 0;
}

std::optional<VersionMark> ReadVersionMark(int fd) {
  char buffer[1024];
  const ssize_t got = ::fgetxattr(fd, kVersionMark, buffer, sizeof buffer);
  if (got <= 0) return std::nullopt;
  std::vector<std::string_view> fields;
  for (std::string_view rest(buffer, size_t(got));;) {
    const size_t divider = rest.find(kMarkDivider);
    fields.push_back(rest.substr(0, divider));
    if (divider == std::string_view::npos) break;
    rest.remove_prefix(divider + 1);
  }
  if (fields.size() != 3 && fields.size() != 7) return std::nullopt;
  auto number = [](std::string_view field, auto& out) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    return !field.empty() && error == std::errc() && end == field.data() + field.size();
  };
  auto birth = [&](std::string_view field, FileBirth& out) {
    if (field.empty() || (field[0] != 'b' && field[0] != 'g')) return false;
    out.kind = field[0];
    return number(field.substr(1), out.value);
  };
  VersionMark mark;
  mark.name = std::string(fields[0]);
  if (!IsVersionName(mark.name) || !number(fields[1], mark.inode) || !birth(fields[2], mark.birth))
    return std::nullopt;
  if (fields.size() == 7) {
    AsideFile aside;
    if (!number(fields[3], aside.inode) || !birth(fields[4], aside.birth) || !number(fields[5], aside.size) ||
        !number(fields[6], aside.writeTimeNs))
      return std::nullopt;
    mark.aside = aside;
  }
  return mark;
}

// The agreed file, found at `name` in `folder`, as a version's mark names it when it puts that file
// aside; nothing when another file is there (it is not named, and stays) or its birth cannot be told.
// The agreed file is held: no other file has its number meanwhile.
std::optional<AsideFile> AsideFileAt(int folder, const std::filesystem::path& name, const FileAtName& agreed) {
  const std::optional<FileStamp> stamp = agreed.Stamp();
  if (!stamp) return std::nullopt;
  const int at = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return std::nullopt;
  struct stat st {};
  std::optional<FileBirth> birth;
  if (::fstat(at, &st) == 0 && uint64_t(st.st_dev) == stamp->device && uint64_t(st.st_ino) == stamp->inode)
    birth = BirthOf(at);
  ::close(at);
  if (!birth) return std::nullopt;
  return AsideFile{stamp->inode, *birth, stamp->size, stamp->writeTimeNs};
}

// Whether the file open as `fd` is the very file a mark names by its number and birth.
bool IsTheFileMarked(int fd, const struct stat& st, uint64_t inode, const FileBirth& birth) {
  return inode == uint64_t(st.st_ino) && BirthOf(fd) == birth;
}

// Whether a live writer holds the file open as `fd` as its version; what cannot be told counts as held.
bool HeldAsVersion(int fd) {
  bool held = true;
  return ByteHeld(fd, kSlotBase + kSlotLiveVersion, &held) != kErrSuccess || held;
}

// Whether two names of a folder are one name, as the folder's names compare: the device's rule for
// one name where they have no case.
bool SameName(std::string_view a, std::string_view b, NameCase names) {
  return names == NameCase::Blind ? SameDevicePath(FromUtf8(a), FromUtf8(b)) : a == b;
}

// Whether `candidate` is a name of the versions of the file whose versions are named after `stem`.
bool IsVersionNameOf(std::string_view candidate, std::string_view stem, NameCase names) {
  if (names == NameCase::Exact) return IsTemporaryNameOf(candidate, stem);
  if (candidate.size() <= kSuffixSize) return false;
  const std::string_view head = candidate.substr(0, candidate.size() - kSuffixSize);
  std::string suffix(candidate.substr(head.size()));
  for (char& c : suffix)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return SameName(head, stem, names) && IsTemporaryNameOf(std::string(stem) + suffix, stem);
}

// Whether the file open as `fd`, under the version's name `own` in `folder`, is what a dead writer of
// `name` left: its version, or the file it put aside for it at the exchange, which its version (at
// `name` now) names.
bool LeftByADeadWriter(int fd, int folder, std::string_view own, const std::string& name, NameCase names) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::optional<VersionMark> mark = ReadVersionMark(fd);
  if (mark && SameName(mark->name, own, names) && IsTheFileMarked(fd, st, mark->inode, mark->birth))
    return !HeldAsVersion(fd);
  const int version = ::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (version < 0) return false;
  struct stat vs {};
  std::optional<VersionMark> its;
  if (::fstat(version, &vs) == 0 && S_ISREG(vs.st_mode)) its = ReadVersionMark(version);
  const int64_t writeTimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  const bool putAside = its && SameName(its->name, own, names) && IsTheFileMarked(version, vs, its->inode, its->birth) &&
                        its->aside && IsTheFileMarked(fd, st, its->aside->inode, its->aside->birth) &&
                        its->aside->size == uint64_t(st.st_size) && its->aside->writeTimeNs == writeTimeNs &&
                        !HeldAsVersion(version);
  ::close(version);
  return putAside;
}

// Removes `own` in `folder`, the file open as `fd` and proved a leftover, unless a handle of it
// refuses deletion (as DeleteFile does); see RemoveWhatDeadWritersLeft. Under the gate of the share
// modes, so that no handle joins between the look and the removal.
bool RemoveLeftover(int folder, const std::string& own, int fd, const std::string& stem) {
  Gate gate(fd);
  bool refused = true;
  if (gate.error() != kErrSuccess || SlotHeld(fd, kSlotDenyDelete, &refused) != kErrSuccess || refused) return false;
  if (!IsFileAtName(fd, folder, own)) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string fresh = stem + TemporarySuffix();
    const int e = RenameNoReplaceIn(folder, own, fresh);
    if (e == EEXIST) continue;
    if (e != 0) return false;
    if (IsFileAtName(fd, folder, fresh)) return ::unlinkat(folder, fresh.c_str(), 0) == 0;
    // Another program's file, put under the leftover's name just before the move: its name back.
    RenameNoReplaceIn(folder, fresh, own);
    return false;
  }
  return false;
}
}  // namespace

bool HoldAsVersion(int fd, std::string_view name) {
  if (!IsVersionName(name)) return false;
  // No mark without the lock: a mark whose lock is free says its writer is dead.
  if (HoldByte(fd, kSlotBase + kSlotLiveVersion) != kErrSuccess) return false;
  return SetVersionMark(fd, name, std::nullopt);
}

void UnmarkVersion(int fd) { ::fremovexattr(fd, kVersionMark); }

std::vector<std::string> RemoveWhatDeadWritersLeft(int folder, std::string_view name, NameCase names) {
  std::vector<std::string> removed;
  const std::string target(name);
  const std::string stem = VersionStem(folder, target);
  std::vector<std::string> candidates;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return removed;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return removed;
  }
  while (const dirent* entry = ::readdir(dir))
    if (IsVersionNameOf(entry->d_name, stem, names)) candidates.emplace_back(entry->d_name);
  ::closedir(dir);
  for (const std::string& own : candidates) {
    const int fd = ::openat(folder, own.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    if (LeftByADeadWriter(fd, folder, own, target, names) && RemoveLeftover(folder, own, fd, stem))
      removed.push_back(own);
    ::close(fd);
  }
  return removed;
}

namespace {
// Whether new versions may be unnamed files (ReplacingFile::MakeUnnamedVersions).
std::atomic<bool> gUnnamedVersions{true};

// The writers of one target announce themselves on the target's folder, at a byte of their own for
// each name in it: a lock on the folder outlives any file at the name, and goes with the writer's
// hold of the folder, also when the writer dies. The byte is the name's 61-bit FNV-1a hash, far
// from the share-mode slots (which folders do not use anyway); two names of one folder would meet
// only by a hash collision, once in about 10^18.
off_t WriterByte(const std::filesystem::path& name) {
  return off_t(1 + (NameHash(name.native()) & ((uint64_t(1) << 61) - 1)));
}
}  // namespace

ReplacingFile::~ReplacingFile() { Discard(); }

void ReplacingFile::MakeUnnamedVersions(bool allowed) { gUnnamedVersions = allowed; }

uint32_t ReplacingFile::Open(const std::filesystem::path& target, unsigned mode) { return Open(target, nullptr, mode); }

uint32_t ReplacingFile::Open(const std::filesystem::path& target, FileAtName agreed, unsigned mode) {
  return Open(target, &agreed, mode);
}

// `agreed` null: the writer agrees to replace what the name leads to once the target is claimed, so
// that a writer which was alone by then never meets the previous one's version as another's file.
uint32_t ReplacingFile::Open(const std::filesystem::path& target, const FileAtName* agreed, unsigned mode) {
  Discard();
  placed_ = FileAtName();
  if (agreed && agreed->IsFolder()) return kErrAccessDenied;
  const std::filesystem::path folderPath = target.parent_path().empty() ? "." : target.parent_path();
  folder_ = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return errno == ENOENT || errno == ENOTDIR ? kErrPathNotFound : Err(errno, folderPath);
  folderPath_ = folderPath;
  target_ = target;
  name_ = target.filename();
  mode_ = mode;
  Run(Moment::BeforeClaim);
  uint32_t e = Claim();
  struct stat st {};
  if (e == 0 && ::fstatat(folder_, name_.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) e = kErrAccessDenied;
    // What writing over the file in place would meet: a handle that keeps writers out, or a
    // file that may not be written.
    const int fd = e ? -1 : ::openat(folder_, name_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
      {
        Gate gate(fd);
        bool refusesWriting = false, refusesDeleting = false;
        e = gate.error();
        if (e == 0) e = SlotHeld(fd, kSlotDenyWrite, &refusesWriting);
        if (e == 0) e = SlotHeld(fd, kSlotDenyDelete, &refusesDeleting);
        if (e == 0 && (refusesWriting || refusesDeleting)) e = kErrSharingViolation;
      }
      ::close(fd);
    }
    if (e == 0 && ::faccessat(folder_, name_.c_str(), W_OK, 0) != 0 && errno == EACCES) e = kErrAccessDenied;
  }
  if (e == 0) {
    // Under the claim no live writer of this name has a version beside it but the device stand-in's,
    // which are held as this writer's are.
    RemoveWhatDeadWritersLeft(folder_, name_.native(), IsOnDeviceRoot(folder_) ? NameCase::Blind : NameCase::Exact);
    e = MakeVersion();
  }
  if (e != 0) {
    Discard();
    return e;
  }
  agreed_ = agreed ? *agreed : FileAtName::LookIn(folder_, name_);
  if (agreed_.IsFolder()) {
    Discard();
    return kErrAccessDenied;
  }
  return kErrSuccess;
}

// One writer of a target at a time, across processes too: the claim holds until the folder is let
// go. 0, 32 while another writer has it, or the lock error.
uint32_t ReplacingFile::Claim() {
  const off_t byte = WriterByte(name_);
  Gate gate(folder_);
  if (gate.error()) return gate.error();
  bool held = false;
  if (uint32_t e = ByteHeld(folder_, byte, &held)) return e;
  if (held) return kErrSharingViolation;
  return HoldByte(folder_, byte);
}

// Where the file system allows, the new version has no name until it takes the target's: nothing
// of it is left behind whatever becomes of the writer. Elsewhere it is made under a name of its own.
uint32_t ReplacingFile::MakeVersion() {
  IgnoreFileSizeSignal();
#ifdef O_TMPFILE
  // An unnamed file is named through the process's view of its descriptors: without that view
  // (a confined process) it might never be named, and the new version is made under a name instead.
  if (gUnnamedVersions.load() && ::access("/proc/self/fd", X_OK) == 0) {
    const int fd = ::openat(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode_);
    if (fd >= 0) {
      version_ = Version::Unnamed;
      file_.fd_ = fd;
      file_.path_ = target_;
      return kErrSuccess;
    }
    // Other than a file system without unnamed files, the error is the folder's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Err(errno, target_);
  }
#endif
  const std::string stem = VersionStem(folder_, name_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path own = stem + TemporarySuffix();
    const int named = ::openat(folder_, own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
    if (named >= 0) {
      // Killed before this, the writer leaves a file that nothing proves its own: it stays.
      HoldAsVersion(named, own.native());
      version_ = Version::Named;
      ownName_ = own;
      file_.fd_ = named;
      file_.path_ = target_;
      return kErrSuccess;
    }
    if (errno != EEXIST) return Err(errno, target_);
  }
  return kErrFileExists;
}

// Another program took the name the version had: it cannot be given a name again, but what it holds
// is still this writer's, open here. A new version is made with the same contents, on the disk.
uint32_t ReplacingFile::RemakeDroppedVersion() {
  File dropped = std::move(file_);
  version_ = Version::None;
  ownName_.clear();
  if (uint32_t e = MakeVersion()) return e;
  std::vector<uint8_t> buffer(64 * 1024);
  for (uint64_t at = 0;;) {
    size_t got = 0;
    if (uint32_t e = dropped.ReadAt(at, buffer.data(), buffer.size(), &got)) return e;
    if (got == 0) break;
    if (uint32_t e = file_.Write(buffer.data(), got)) return e;
    at += got;
  }
  return file_.Flush();
}

// A name of its own for the new version, for the steps that need one (the exchange).
uint32_t ReplacingFile::GiveVersionItsOwnName() {
  if (version_ == Version::Named) return kErrSuccess;
  if (version_ != Version::Unnamed) return kErrInvalidHandle;
  const std::string stem = VersionStem(folder_, name_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path own = stem + TemporarySuffix();
    // Held and marked before it has a name: whenever the name is there, it is proved this writer's.
    HoldAsVersion(file_.fd(), own.native());
    const int e = LinkUnnamed(file_.fd(), folder_, own);
    if (e == 0) {
      // A named file cannot lose its name and be given another: from now on it keeps this one.
      version_ = Version::Named;
      ownName_ = own;
      return kErrSuccess;
    }
    if (e != EEXIST) return Err(e, target_);
  }
  return kErrFileExists;
}

bool ReplacingFile::VersionIsAt(const std::filesystem::path& name) const {
  return file_.IsOpen() && IsFileAtName(file_.fd(), folder_, name);
}

// Where no file has the target's name: the new version takes it in a step that never replaces
// (a link of the unnamed file, a rename that never replaces, or a link where the file system has
// neither). 80 when a file has the name.
uint32_t ReplacingFile::PutWhereNoFileIs() {
  if (version_ == Version::Unnamed) {
    const int e = LinkUnnamed(file_.fd(), folder_, name_);
    if (e == 0) {
      version_ = Version::InPlace;
      return kErrSuccess;
    }
    if (e == EEXIST) return kErrFileExists;
    if (uint32_t named = GiveVersionItsOwnName()) return named;
  }
  if (version_ == Version::Named && !VersionIsAt(ownName_)) version_ = Version::Dropped;
  if (version_ == Version::Dropped) {
    if (uint32_t e = RemakeDroppedVersion()) return e;
    return PutWhereNoFileIs();
  }
  if (const int e = RenameNoReplaceIn(folder_, ownName_, name_)) return e == EEXIST ? kErrFileExists : Err(e, target_);
  version_ = Version::InPlace;
  ownName_.clear();
  return kErrSuccess;
}

// The new version takes the name of the agreed file, and only of that file: the two names are
// exchanged in one step, then both are looked at. The version under the target's name and the
// agreed file, unchanged, under the version's: the agreed file is removed. The version there but
// another file aside (saved or written in the moment before the exchange): that file gets its name
// back (80). The version no longer there (another program saved or removed the file at the name just
// after the exchange): what it put there stays, and the file aside is settled.
uint32_t ReplacingFile::Exchange() {
  if (uint32_t e = GiveVersionItsOwnName()) return e;
  // The version names the agreed file as the one it puts aside under its own name: should this
  // writer be killed just after the exchange, the next writer of the name knows that file for what
  // the user gave up. Any other file moved aside is not named, and stays.
  if (HoldByte(file_.fd(), kSlotBase + kSlotLiveVersion) == kErrSuccess)
    SetVersionMark(file_.fd(), ownName_.native(), AsideFileAt(folder_, name_, agreed_));
  const int e = RenameIn(folder_, ownName_, name_, kExchange);
  if (e == ENOENT) {
    // The agreed file went just now, or another program took the version's own name.
    if (!VersionIsAt(ownName_)) version_ = Version::Dropped;
    return PutWhereNoFileIs();
  }
  if (Unsupported(e)) {
    // File systems without the exchange: the looks before are all there is.
    if (!VersionIsAt(ownName_)) return kErrSharingViolation;
    if (::renameat(folder_, ownName_.c_str(), folder_, name_.c_str()) != 0) return Err(errno, target_);
    version_ = Version::InPlace;
    ownName_.clear();
    return kErrSuccess;
  }
  if (e != 0) return Err(e, target_);
  Run(Moment::AfterExchange);
  if (VersionIsAt(name_)) {
    if (agreed_.IsUnchangedButForNameIn(folder_, ownName_)) {
      ::unlinkat(folder_, ownName_.c_str(), 0);  // the agreed file, which the user gave up
      version_ = Version::InPlace;
      ownName_.clear();
      return kErrSuccess;
    }
    if (const int back = RenameIn(folder_, ownName_, name_, kExchange)) return Err(back, target_);
    if (VersionIsAt(ownName_)) return kErrFileExists;
    // A save took the name from the version between the two exchanges, and the second moved it
    // aside: it gets the name back, as if this writer had never been there.
    if (const int again = RenameIn(folder_, ownName_, name_, kExchange)) return Err(again, target_);
  }
  version_ = Version::Dropped;
  return SettleWhatTheExchangeMovedAside();
}

// The target's name was taken from the version by another program just after the exchange, and
// what the name held before sits under the version's own name. The agreed file is what the user
// gave up: it goes. Any other file is given back its name where the name is free again; where
// another program's save holds it, that save took the place of this file as it would have without
// this writer, and the file goes too. Then the version is made anew for the file now at the name.
uint32_t ReplacingFile::SettleWhatTheExchangeMovedAside() {
  struct stat aside {};
  if (::fstatat(folder_, ownName_.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0) {
    const bool gaveUp = agreed_.IsUnchangedButForNameIn(folder_, ownName_);
    // A folder is never removed: it gets its name back where it can.
    const bool back = !gaveUp && RenameNoReplaceIn(folder_, ownName_, name_) == 0;
    if (!back && !S_ISDIR(aside.st_mode)) ::unlinkat(folder_, ownName_.c_str(), 0);
  }
  ownName_.clear();
  if (uint32_t e = RemakeDroppedVersion()) return e;
  // Nothing at the name (the agreed file gone, and the other program removed the name): the user
  // had agreed to lose what was there.
  if (FileAtName::LookIn(folder_, name_).none()) return PutWhereNoFileIs();
  return kErrFileExists;
}

uint32_t ReplacingFile::PutInPlace() {
  // A folder is never put aside for a file, whatever was agreed: its files would go with it.
  struct stat there {};
  if (agreed_.IsFolder() ||
      (::fstatat(folder_, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(there.st_mode)))
    return kErrAccessDenied;
  if (version_ == Version::Named && !VersionIsAt(ownName_)) version_ = Version::Dropped;
  if (version_ == Version::Dropped)
    if (uint32_t e = RemakeDroppedVersion()) return e;
  if (agreed_.none()) return PutWhereNoFileIs();
  if (!agreed_.IsUnchangedIn(folder_, name_)) {
    // The agreed file has gone and nothing took its place: the user had agreed to lose it.
    if (FileAtName::LookIn(folder_, name_).none()) return PutWhereNoFileIs();
    return kErrFileExists;
  }
  Run(Moment::AfterLastLook);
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
  if (e == 0) Run(Moment::BeforeTakingName);
  if (e == 0) e = UnlessHeldIn(folder_, name_, [&] { return PutInPlace(); });
  if (e == kErrFileExists && file_.IsOpen()) return e;  // kept, and still claimed, for another agreement
  if (e != 0) {
    Discard();
    return e;
  }
  UnmarkVersion(file_.fd());  // in the target's place, it is the user's file now
  // File systems that cannot flush a folder keep names by other means.
  if (::fsync(folder_) != 0 && errno != EINVAL && errno != EROFS) e = Err(errno, folderPath_);
  FileAtName placed = FileAtName::OfOpenFile(file_.fd());
  Discard();
  if (e == 0) placed_ = std::move(placed);
  return e;
}

void ReplacingFile::Discard() {
  // Only a name that still leads to this writer's own version is removed, in the folder it was made in.
  if (version_ == Version::Named && VersionIsAt(ownName_)) ::unlinkat(folder_, ownName_.c_str(), 0);
  file_.Close();
  if (folder_ >= 0) ::close(folder_);  // and with it the claim
  folder_ = -1;
  version_ = Version::None;
  folderPath_.clear();
  ownName_.clear();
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
