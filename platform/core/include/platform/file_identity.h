// Which file a path leads to, and whether it is still the one it led to before: the host's notions
// of "the same file", for both halves, all in this header. Each question has a name of its own:
//   SameFile / SameFileIn          an open file and a path: one file now, links followed
//   IsFileAtName                   an open file and a name: the name's own entry is that file, a
//                                  link not followed (what a rename of the name would move)
//   FileStamp                      a file as looked at, without holding it: for lists of files
//   FileAtName::IsUnchangedAt      the file a name led to, held: still there and unchanged
//   FileAtName::IsUnchangedButForNameIn  the same, after the asker itself moved it to that name
//   HeldFolder::PathLeadsHere      a folder held: a path leads to it now, links followed
//   WhereLinksLead                 the name a user's name leads to through its links: where a
//                                  writer of that file puts it
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Whether the open descriptor `fd` and `path` are one file now: the same entry of the same file
// system, whatever names it has, links at `path` followed.
bool SameFile(int fd, const std::filesystem::path& path);
// The same for `name` in the folder open as `folder` (AT_FDCWD: the current folder).
bool SameFileIn(int fd, int folder, const std::filesystem::path& name);
// Whether `name` in the folder open as `folder` is itself the file open as `fd`: a symbolic link at
// the name is the link, not what it leads to, as for a rename of the name.
bool IsFileAtName(int fd, int folder, const std::filesystem::path& name);

// A file as it was when it was looked at: which file (its file system and number) and its size and
// last write. A file that another takes the place of, or that is written to, since then no longer
// has this stamp. It holds nothing open, so a whole list of files can be stamped; the price is that
// a file made after the stamped one was removed may be given its number. Where that must not pass
// (a file the user agreed to lose), FileAtName below holds the file.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t writeTimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// Of the file `path` leads to, links followed; nothing when none can be looked at.
std::optional<FileStamp> StampOfPath(const std::filesystem::path& path);
// Of the file open as `fd`; nothing when it cannot be looked at.
std::optional<FileStamp> StampOfFile(int fd);

// The file a name led to when it was looked at, or none. The file is held (a descriptor that
// reads nothing) while the object lives, so no file made later under the name can pass for it:
// the file system gives a held file's number to no other. "That file" also means unchanged: a
// write to it, or a change of its size, times or attributes since the look, makes it another,
// because what the user agreed to lose was the file as it was then (as fine as the file system
// keeps times: a write of the same size within one tick of its clock may pass unseen).
class FileAtName {
 public:
  FileAtName() = default;  // the name led to no file
  ~FileAtName();
  FileAtName(FileAtName&& other) noexcept;
  FileAtName& operator=(FileAtName&& other) noexcept;
  // A copy holds the file too.
  FileAtName(const FileAtName& other);
  FileAtName& operator=(const FileAtName& other);

  // What `path` leads to now; a symbolic link is looked at itself, as a rename over the name
  // would replace it. A name that cannot be looked at (a folder on the way missing or closed)
  // counts as none: nothing can be put there either.
  static FileAtName Look(const std::filesystem::path& path);
  // The same for `name` in the folder held open by `folder`.
  static FileAtName LookIn(int folder, const std::filesystem::path& name);
  // The file open as `fd`, as it is now, whatever name it has (none when it cannot be looked at):
  // for a writer to remember the file it has just put under a name.
  static FileAtName OfOpenFile(int fd);

  bool none() const { return fd_ < 0; }
  // Whether the name led to a folder (never a file to put another in the place of).
  bool IsFolder() const { return fd_ >= 0 && S_ISDIR(seen_.st_mode); }
  // Whether `path` leads to this very file now, unchanged; for none, whether it leads to no file.
  bool IsUnchangedAt(const std::filesystem::path& path) const { return IsUnchangedIn(AT_FDCWD, path); }
  bool IsUnchangedIn(int folder, const std::filesystem::path& name) const;
  // Whether `name` in `folder` leads to this very file with the contents it had (size and last
  // write), for the one who has just moved it there: a rename gives a file a new change time, so
  // only the change time is not compared (false for none).
  bool IsUnchangedButForNameIn(int folder, const std::filesystem::path& name) const;
  // The file as it was looked at (nothing for none).
  std::optional<FileStamp> Stamp() const;

 private:
  // Takes `held` (a descriptor of the file, or -1) and looks at it.
  static FileAtName Holding(int held);

  int fd_ = -1;
  struct stat seen_ {};
};

// A folder held open. So long as it is held, its place on disk is given to no other folder: a path
// that leads to a folder with the same identity leads to this one, never to a folder made anew
// under its name after it was removed (which the file system could otherwise number as it).
class HeldFolder {
 public:
  HeldFolder() = default;
  // Holds nothing when `folder` is no folder that can be opened.
  explicit HeldFolder(const std::filesystem::path& folder);
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool holds() const { return fd_ >= 0; }
  // Whether `path` leads to the held folder now, links followed, whatever has become of its
  // contents (false when nothing is held).
  bool PathLeadsHere(const std::filesystem::path& path) const;

 private:
  int fd_ = -1;
};

// Where a writer of a file that the user names puts it, as the editors people use save a file opened
// through a symbolic link: the name that the link at `path` leads to, followed on while that name is
// a link too (a relative target read from the folder of the link that holds it), so that the new
// version replaces the file at the end of the links and each link stays as it was. `path` itself
// where its last part is no link. The folders on the way are kept as they are spelled. A link that
// leads nowhere gives the name it leads to, for the writer to create the file there (where that
// folder exists). 0, or the error of reading a link, or 31 where the links go round or are more than
// the system follows in a path (40); `*file` is then `path`. The handheld's own files never come
// here: the device keeps its links to its own rules (device_root.h).
uint32_t WhereLinksLead(const std::filesystem::path& path, std::filesystem::path* file);

// The one answer, on both halves, to "is it still there": asked by its path about a file seen
// there before (listed, checked, copied).
enum class StillThere {
  Yes,       // the path leads to that file
  Gone,      // the path leads to nothing: the file, its folder or its card has gone
  Replaced,  // the path leads to another: a file in its place, or its folder or card replaced
  Unknown,   // it cannot be told now (the device's link failed)
};
// Gone or replaced; an answer that could not be had says nothing either way.
constexpr bool NoLongerThere(StillThere answer) {
  return answer == StillThere::Gone || answer == StillThere::Replaced;
}

}  // namespace platform
