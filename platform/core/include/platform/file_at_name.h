// What a name leads to at one moment: the notion under "a new version replaces only the file the
// user agreed to replace".
#pragma once
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace platform {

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

  bool none() const { return fd_ < 0; }
  // Whether `path` leads to this very file now, unchanged; for none, whether it leads to no file.
  bool IsAt(const std::filesystem::path& path) const { return IsIn(AT_FDCWD, path); }
  bool IsIn(int folder, const std::filesystem::path& name) const;
  // Whether `name` in `folder` leads to this very file, changed or not (false for none). A file
  // that was renamed has a new change time, so this is the question after a rename.
  bool IsSameFileIn(int folder, const std::filesystem::path& name) const;

 private:
  int fd_ = -1;
  struct stat seen_ {};
};

}  // namespace platform
