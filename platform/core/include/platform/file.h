// Files with the handheld's open dispositions, share modes and error numbers.
#pragma once
#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_identity.h"

namespace platform {

enum class Disposition {
  CreateNew,         // fails with 80 when the file exists
  CreateAlways,      // creates or truncates
  OpenExisting,      // fails with 2 (or 3) when missing
  OpenAlways,        // opens or creates
  TruncateExisting,  // opens and truncates; fails when missing
};

enum Access : uint32_t { kRead = 1, kWrite = 2, kReadWrite = 3 };
// Share modes: what other handles may do while this one is open, also from another process.
//   kShareNone       others may neither read, write, delete nor rename the file
//   kShareRead       others may read
//   kShareWrite      others may write, delete and rename
//   kShareReadWrite  others may do all of it
// An open fails with 32 when a present handle does not share the access asked for, or when the
// new handle would not share what a present handle does; DeleteFile, MoveFileNoReplace and
// ReplaceFile fail with 32 while a handle of the file does not share writing.
enum Share : uint32_t { kShareNone = 0, kShareRead = 1, kShareWrite = 2, kShareReadWrite = 3 };

enum class SeekFrom { Begin, Current, End };

class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Results are 0 or a platform error number.
  uint32_t Open(const std::filesystem::path& path, uint32_t access, uint32_t share, Disposition disposition,
                unsigned mode = 0644);
  uint32_t Close();
  bool IsOpen() const { return fd_ >= 0; }

  // A short read at the end of the file is not an error; `done` says how much came.
  uint32_t Read(void* buffer, size_t count, size_t* done);
  // The same at `offset`, in one call to the system where it can, leaving the file position where
  // it was. An offset the system cannot address gives 87.
  uint32_t ReadAt(uint64_t offset, void* buffer, size_t count, size_t* done);
  // Writes everything or fails (112 for a full disk); `done` (may be null) says how much went.
  uint32_t Write(const void* buffer, size_t count, size_t* done = nullptr);
  uint32_t Seek(int64_t offset, SeekFrom from, uint64_t* newPosition = nullptr);
  uint32_t Tell(uint64_t* position) const;
  uint32_t Size(uint64_t* size) const;
  uint32_t SetEnd();  // truncates or extends at the current position
  uint32_t Flush();   // to the disk, not only to the system's cache
  // Puts a new file on the disk in full, name included, and closes it: its data first, then the
  // folder that holds its name, so that after a power loss the name still leads to the whole file.
  // The rule for a file that something is given up for (a device log deleted once its text exists).
  // 0, or the first error (then the file may not survive a power loss); closed either way.
  uint32_t CloseDurably();

  int fd() const { return fd_; }
  // Gives the descriptor to the caller, who closes it; the share mode holds until then.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    path_.clear();
    return fd;
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  friend class ReplacingFile;
  // Open for `name` in the folder held open by `folder` (AT_FDCWD: the current folder); errors
  // and path() name `shown`.
  uint32_t OpenIn(int folder, const std::filesystem::path& name, const std::filesystem::path& shown, uint32_t access,
                  uint32_t share, Disposition disposition, unsigned mode);

  int fd_ = -1;
  std::filesystem::path path_;
};

// A new version of a file, written beside it and put in its place in one step only when the
// writer commits: readers see the old file or the whole new one, never half of one or an empty
// one, and a write that fails or is given up leaves the old file whole. Destroying it uncommitted
// discards the new version.
//
// A commit that says 0 has put this writer's own whole version in place, replacing only the file
// that its writer agreed to replace (FileAtName): the one the name led to as the question about it
// was put to the user, or when the writer claimed the target, and no file at all where the name held
// none. A file that another program saved or wrote under the name meanwhile is never replaced, moved
// or hidden; the writer is told (80) and may ask the user again. That holds up to the step that
// takes the name: where the file system can exchange two names in one step, the file the exchange
// moved aside is looked at after it and given its name back unless it is the agreed file unchanged;
// where it cannot, the look just before the rename is the last word. A folder at the name is never
// moved or written into (5).
//
// The new version is the writer's own: an unnamed file in the target's folder, or one under a name
// of the versions' own form ("<name>.<12 hex>.tmp", the name shortened where that would be too long
// for the file system), held and marked as a live writer's version (HoldAsVersion below). No writer
// opens, renames or removes a live writer's version, nor a file it did not make; a writer that holds
// the claim removes what dead writers of the same name left, and only what it proves they left
// (RemoveWhatDeadWritersLeft). A second writer of the same target is refused (32) from Open until the
// first one commits or discards, as when both wrote the file in place. The target's folder is held
// from Open on: the new version is made, put in place and removed in the folder chosen, whatever its
// name has become, so no outcome leaves it behind but the writer's death.
//
// The locks behind the share modes and the claim are never waited on without bound: one that
// another program holds for longer than a second gives 32, and one that the file system cannot take
// gives 167, never a writer that passes unclaimed.
class ReplacingFile {
 public:
  ReplacingFile() = default;
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Opens a new version beside `target` for reading and writing; it may replace the file the
  // target's name leads to once the target is claimed. Fails, changing nothing, with 32 while another
  // writer replaces the target or a handle holds it without sharing writing, 5 when the target may
  // not be written or is a folder, 3 when its folder is missing, 167 when the claim's lock cannot be
  // taken, or the error of creating the new version.
  uint32_t Open(const std::filesystem::path& target, unsigned mode = 0644);
  // The same, the new version replacing only `agreed`: what the target's name led to when the user
  // agreed (none when there was no file to ask about).
  uint32_t Open(const std::filesystem::path& target, FileAtName agreed, unsigned mode = 0644);
  bool IsOpen() const { return file_.IsOpen(); }
  File& file() { return file_; }
  const File& file() const { return file_; }
  const std::filesystem::path& target() const { return target_; }

  // The user agreed to replace `agreed` as well, looked at the target's name as the question after a
  // commit that said 80 was put.
  void Agree(FileAtName agreed) { agreed_ = std::move(agreed); }

  // Flushes the new version to the disk, puts it in the target's place where the name still leads
  // to the agreed file, unchanged (or to no file, where none was agreed), and flushes the folder, by
  // the rule of File::CloseDurably. 0: this writer's own version is in place. 80 when another file
  // has the name now: nothing of it changed, and the new version stays open to be committed again
  // after Agree, or discarded. Otherwise the new version is discarded and the old file is as it was:
  // 5 when a folder has the name, 3 when the target's folder is no longer where it was chosen, or the
  // error of the flush or the rename (32 when the target is held by then); or the error of flushing
  // the folder, after which the new version is in place but its name may not survive a power loss.
  uint32_t Commit();
  // Throws the new version away; the old file is as it was.
  void Discard();
  // The file that the last commit which said 0 put in place, as it was right after it (none before
  // one, and after the next Open): what to agree to replace at the next save.
  const FileAtName& Placed() const { return placed_; }

  // The moments where what another program does matters most, for tests to act in:
  //   BeforeClaim       in Open, the target's folder chosen, the target not yet claimed
  //   BeforeTakingName  in Commit, the new version on the disk, before the looks at the name
  //   AfterLastLook     the agreed file looked at, just before the exchange that takes its name
  //   AfterExchange     just after the exchange, before the looks at both names
  enum class Moment { BeforeClaim, BeforeTakingName, AfterLastLook, AfterExchange };
  void At(Moment moment, std::function<void()> step) { steps_[size_t(moment)] = std::move(step); }
  // Whether new versions may be unnamed files where the file system has them (the default); tests
  // turn it off, for every ReplacingFile of the process, to take the way of file systems without.
  static void MakeUnnamedVersions(bool allowed);

 private:
  // What the new version is now: its one state.
  enum class Version {
    None,     // no version: not open, committed or discarded
    Unnamed,  // open and without a name: it can take the target's name directly
    Named,    // open, under its own name (ownName_)
    Dropped,  // open, but another program took the name it had: its contents are still ours
    InPlace,  // under the target's name
  };
  uint32_t Open(const std::filesystem::path& target, const FileAtName* agreed, unsigned mode);
  uint32_t Claim();
  uint32_t MakeVersion();
  uint32_t RemakeDroppedVersion();
  uint32_t GiveVersionItsOwnName();
  bool VersionIsAt(const std::filesystem::path& name) const;
  uint32_t PutInPlace();
  uint32_t PutWhereNoFileIs();
  uint32_t Exchange();
  uint32_t SettleWhatTheExchangeMovedAside();
  void Run(Moment moment) {
    if (steps_[size_t(moment)]) steps_[size_t(moment)]();
  }

  File file_;  // the new version, open from Open until the commit or the discard
  Version version_ = Version::None;
  std::filesystem::path ownName_;  // the version's own name in the folder, while it is Named
  unsigned mode_ = 0644;
  int folder_ = -1;  // the target's folder, held from Open until the commit or the discard
  std::filesystem::path folderPath_;  // where it was chosen
  std::filesystem::path target_;
  std::filesystem::path name_;  // the target's name in the folder
  FileAtName agreed_;
  FileAtName placed_;
  std::function<void()> steps_[4];
};

// What a writer's temporary beside a file adds to the file's name: ".<random>.tmp", so that it is
// still the file's name with a suffix (whatever hides a file's lock and temporaries hides it too),
// and one that no other writer's temporary has. Made with "create new", it is never another's file.
std::string TemporarySuffix();
// Whether `candidate` is `name` with a suffix that TemporarySuffix gives.
bool IsTemporaryNameOf(std::string_view candidate, std::string_view name);

// A writer's version of a file, under a name of the versions' form beside it (ReplacingFile, and the
// device stand-in's ReplacingDeviceFile): one rule tells what a dead writer left from anything else
// under such a name, since a name's form proves nothing. While its writer lives, a version is held
// (a lock that goes with the writer's descriptor, also when the writer is killed); and it carries a
// mark that only this layer sets (an extended attribute, "user." named), naming the whole name it
// was made under (the name of the file it was made for, and its random digits) and the file itself:
// its number, and beyond the number, which the file system may give a file made after it has gone
// (a copy restored from a backup), when the file was made: its birth time where the file system
// keeps one (statx's STATX_BTIME: ext4, tmpfs, btrfs, xfs), else the file system's generation of it
// (FS_IOC_GETVERSION). Where the file system takes no such attribute or no such lock, or tells
// neither birth time nor generation, a version has no mark: a dead writer's version there stays, as
// any other file does; so does one whose writer was killed in the instant between making it under
// its name and marking it.
//
// Holds the file open as `fd` (open for reading, made new under `name`, a name of the versions'
// form) as a live writer's version for as long as that open lasts, then marks it: false where it
// could not be both.
bool HoldAsVersion(int fd, std::string_view name);
// Takes the mark off the file open as `fd`, once it has its file's place and is a version no longer.
void UnmarkVersion(int fd);
// Removes, in the folder open as `folder`, what dead writers of the file `name` left under names of
// its versions' form, and only that: a file whose mark says it is the version made under that very
// name, and is this very file, by its number and birth (or, at `name`, a dead writer's version whose
// mark names this file, by its number, birth, size and last write, as the one it put aside for it
// at the exchange), whose lock no live writer holds, and that no handle holds without sharing
// deletion (what DeleteFile honours). A file of the user's that only looks alike, one that another
// program put under a version's name, another name's leftover moved under this one's (its digits
// kept or not), a copy of a version or of the file it put aside (also one that was given its
// number back), a live writer's version all stay.
// The names removed. The system removes names, not files: each file is first moved to a fresh name
// of the same form and removed there only while that name still leads to it, so a file another
// program renames over the leftover's name is given its name back; what is left is a program that
// renames a file over that fresh, random name in the instant before the removal.
//
// `names` tells how the folder's names compare. On the device root names have no case, as on the
// device ("USERFILE.USR.<digits>.tmp" is a name of the versions of "userfile.usr"; a version moved
// to its name in another case still has the name its mark names): the device stand-in's writers and
// ReplacingFile in a folder on the device root (IsOnDeviceRoot) sweep without case. Everywhere
// else a name is its bytes, and two names that differ in case are two files' names.
enum class NameCase { Exact, Blind };
std::vector<std::string> RemoveWhatDeadWritersLeft(int folder, std::string_view name, NameCase names);

// The system's lock calls, as the share modes and the writers' claims take them. Tests put others in,
// for the whole process, to see what a lock that fails does; UseLockCalls({}) puts the system's back.
struct LockCalls {
  int (*wholeFile)(int fd, int operation) = nullptr;          // flock
  int (*record)(int fd, int command, struct flock* lock) = nullptr;  // fcntl, with F_OFD_GETLK or F_OFD_SETLK
};
void UseLockCalls(const LockCalls& calls);

// Renames; never replaces an existing file (80 when the target exists). 32 while the file is held.
uint32_t MoveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames over an existing file in one step (for writing through a temporary file). 32 while
// either file is held.
uint32_t ReplaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
uint32_t DeleteFile(const std::filesystem::path& path);
uint32_t CreateDirectory(const std::filesystem::path& path);  // 183 when it exists
// Copies a file's contents. With `failIfExists` a target that exists, or that appears before the
// copy is in place, gives 80 and is left as it is; otherwise it is replaced in one step, so a copy
// that fails leaves the old target whole. A folder as either end gives 5.
uint32_t CopyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool failIfExists);
uint32_t CreateDirectories(const std::filesystem::path& path);
bool FileExists(const std::filesystem::path& path);
bool DirectoryExists(const std::filesystem::path& path);

struct DiskSpace {
  uint64_t freeBytesAvailable = 0;
  uint64_t totalBytes = 0;
  uint64_t totalFreeBytes = 0;
};
uint32_t GetDiskFreeSpace(const std::filesystem::path& path, DiskSpace& out);

// Serialises the writers of a store file (the registry, the attribute file, the record of started
// programs), across processes too: an exclusive lock on `<store>.lock`, held while the object lives.
// A lock file that cannot be opened gives no lock (ok() false).
class StoreLock {
 public:
  explicit StoreLock(const std::filesystem::path& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Whole-file helpers.
uint32_t ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);
// Replaces the file at `path` with `data` through a ReplacingFile.
uint32_t WriteFileAtomically(const std::filesystem::path& path, const void* data, size_t size, unsigned mode = 0644);

}  // namespace platform
