// Which file a path leads to, and whether it is still the one it led to before: the host's notions
// of "the same file", for both halves. A folder held so that its identity is given to no other
// while it is asked about is platform::HeldFolder (file.h), which answers by SameFile.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

// Whether the open descriptor `fd` and `path` are one file now: the same entry of the same file
// system, whatever names it has, links at `path` followed.
bool SameFile(int fd, const std::filesystem::path& path);

// A file as it was when it was looked at: which file (its file system and number) and its size and
// last write. A file that another takes the place of, or that is written to, since then no longer
// has this stamp.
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
