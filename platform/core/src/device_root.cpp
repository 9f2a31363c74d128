#include "platform/device_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/text.h"

namespace platform {

std::filesystem::path NamedDeviceRoot(std::string_view variable, std::string_view home) {
  if (!variable.empty()) return std::filesystem::path(variable);
  return std::filesystem::path(home.empty() ? std::string_view("/tmp") : home) / ".local/share/orvalis/device";
}

std::filesystem::path DeviceRootAt(const std::filesystem::path& named) {
  std::error_code ec;
  std::filesystem::create_directories(named, ec);
  // Every path below the root is built on it and every link found there is judged against it, so
  // it must name one place, wherever the program's working folder is and whatever links lead to it.
  const std::filesystem::path real = std::filesystem::weakly_canonical(named, ec);
  if (!ec) return real;
  const std::filesystem::path absolute = std::filesystem::absolute(named, ec);
  return ec ? named : absolute.lexically_normal();
}

std::filesystem::path DeviceRoot() {
  const char* variable = std::getenv("ORVALIS_DEVICE_ROOT");
  const char* home = std::getenv("HOME");
  return DeviceRootAt(NamedDeviceRoot(variable ? variable : "", home ? home : ""));
}

bool IsOnDeviceRoot(int folder) {
  const char* variable = std::getenv("ORVALIS_DEVICE_ROOT");
  const char* home = std::getenv("HOME");
  struct stat root {};
  if (::stat(NamedDeviceRoot(variable ? variable : "", home ? home : "").c_str(), &root) != 0 || !S_ISDIR(root.st_mode))
    return false;
  // Up from the folder by its parents, whatever names lead to it, until the root or the top.
  int at = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  bool on = false;
  for (int depth = 0; at >= 0 && depth < 4096; ++depth) {
    struct stat here {};
    if (::fstat(at, &here) != 0) break;
    if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) {
      on = true;
      break;
    }
    const int parent = ::openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat up {};
    const bool top = parent < 0 || ::fstat(parent, &up) != 0 || (up.st_dev == here.st_dev && up.st_ino == here.st_ino);
    ::close(at);
    at = parent;
    if (top) break;
  }
  if (at >= 0) ::close(at);
  return on;
}

uint32_t DeviceNameError(std::string_view name, bool wildcards) {
  // "." and ".." name folders, not entries; dots anywhere else are ordinary characters ("Etch..2_",
  // and the dots that stand for reserved characters in datalog prefixes).
  if (name.empty() || name == "." || name == "..") return kErrInvalidName;
  for (char c : name) {
    // Control characters cannot stand in a device name; they also end the lines of the files
    // that keep names (a name ending in CR would be written but never read back).
    if (static_cast<unsigned char>(c) < 0x20) return kErrInvalidName;
    switch (c) {
      case '/': case '\\': case ':': case '"': case '<': case '>': case '|': return kErrInvalidName;
      case '*': case '?':
        if (!wildcards) return kErrInvalidName;
        break;
      default: break;
    }
  }
  return kErrSuccess;
}

std::optional<std::filesystem::path> MapDevicePath(const std::filesystem::path& root, std::string_view handheld) {
  std::filesystem::path out = root;
  // Names are found without regard to case, as on the device: each component takes the spelling
  // of the entry that exists; from the first one that does not, the path keeps the spelling it
  // was given (a new file or folder is created as named).
  bool resolving = true;
  for (const std::string_view part : DevicePathParts(handheld)) {
    // A drive letter's colon and a ".." are refused with the rest: they would name something
    // outside the device.
    if (DeviceNameError(part) != 0) return std::nullopt;
    std::optional<std::string> onDisk;
    if (resolving) onDisk = FindEntryNoCase(out, part);
    resolving = onDisk.has_value();
    out /= onDisk ? *onDisk : std::string(part);
  }
  return out;
}

std::optional<std::filesystem::path> MapDevicePath(std::string_view handheld) {
  return MapDevicePath(DeviceRoot(), handheld);
}

std::optional<std::filesystem::path> MapDevicePath(std::u16string_view handheld) {
  return MapDevicePath(DeviceRoot(), ToUtf8(handheld));  // a NUL stays one, and is refused
}

namespace {
// `inner` lies at or below `outer`, both without links, "." or "..".
bool IsWithin(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Follows `path` (below `base`, or relative to it) one component at a time and asks `acceptable`
// about the real places each one stands for: the entry itself, in the folder its parent leads to,
// and, for a link, where it leads with all its links followed (unless `followLast` is false and it
// is the last part). A part that does not exist yet stands where it would be made. False at the
// first place refused, at a "..", at a link followed that leads nowhere, or for a path that is not
// below the base at all.
template <typename Acceptable>
bool EveryStepAcceptable(const std::filesystem::path& base, const std::filesystem::path& path, bool followLast,
                         Acceptable acceptable) {
  std::error_code ec;
  const std::filesystem::path realBase = std::filesystem::weakly_canonical(base, ec);
  if (ec) return false;
  const std::filesystem::path relative = path.is_absolute() ? path.lexically_relative(base) : path;
  if (path.is_absolute() && relative.empty()) return false;  // not below the base at all
  std::vector<std::filesystem::path> parts;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    // A path that climbs out of its base is never inside it, links or not.
    if (part == "..") return false;
    parts.push_back(part);
  }
  std::filesystem::path current = base;   // as named
  std::filesystem::path real = realBase;  // where that leads
  bool missing = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    current /= parts[i];
    real /= parts[i];
    if (!acceptable(realBase, real)) return false;
    struct stat st {};
    if (missing || ::lstat(current.c_str(), &st) != 0) {
      missing = true;  // from here on nothing exists yet
      continue;
    }
    if (!S_ISLNK(st.st_mode) || (!followLast && i + 1 == parts.size())) continue;
    // Where the link leads, all its links followed; a link that leads nowhere is refused.
    real = std::filesystem::canonical(current, ec);
    if (ec || !acceptable(realBase, real)) return false;
  }
  return true;
}
}  // namespace

bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path) {
  return EveryStepAcceptable(base, path, true, IsWithin);
}

bool ReachesOnlyDeviceFiles(const std::filesystem::path& root, const std::filesystem::path& relative,
                            bool followLastLink) {
  return EveryStepAcceptable(root, relative, followLastLink,
                             [](const std::filesystem::path& realRoot, const std::filesystem::path& real) {
                               if (!IsWithin(realRoot, real)) return false;
                               // The top-level entry it stands for, as the root holds it.
                               const std::filesystem::path below = real.lexically_relative(realRoot);
                               const auto first = below.begin();
                               return first == below.end() || first->empty() || *first == "." ||
                                      !IsPlatformEntry(first->string());
                             });
}

bool IsSafeFileName(std::string_view name) { return DeviceNameError(name) == 0; }

bool IsSafeFileName(std::u16string_view name) { return IsSafeFileName(std::string_view(ToUtf8(name))); }

bool CreateFolderPath(const std::filesystem::path& root, std::string_view handheld) {
  // The parent first, unless it is the top of the device.
  const std::string_view parent = CutDevicePath(handheld).FolderPath();
  if (!DevicePathParts(parent).empty()) CreateFolderPath(root, parent);
  std::optional<std::filesystem::path> host = MapDevicePath(root, handheld);
  if (!host) return false;
  CreateDirectory(*host);
  return DirectoryExists(*host);
}

}  // namespace platform
