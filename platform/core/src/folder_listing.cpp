#include "platform/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace platform {

namespace {

FileTime FromTimespec(const struct timespec& ts) {
  const int64_t ticks = int64_t(ts.tv_sec) * int64_t(kFileTimeTicksPerSecond) + int64_t(ts.tv_nsec) / 100;
  return FileTime::FromValue(uint64_t(int64_t(kFileTimeUnixEpoch) + ticks));
}

// Calls `each(name)` for every entry of `folder` but "." and "..". False when the folder cannot
// be read (errno tells why).
template <typename Each>
bool ForEachEntry(const std::filesystem::path& folder, Each each) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    each(name);
  }
  ::closedir(dir);
  return true;
}

bool MatchFrom(std::u16string_view name, std::u16string_view pattern) {
  // Iterative wildcard match: on a mismatch, go back to the last '*' and let it take one more
  // character. Linear in practice, never exponential.
  size_t n = 0, p = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || ToUpperLatin1(pattern[p]) == ToUpperLatin1(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// Lists `folder`; `stored` tells the stored attributes of an entry (0 for none), or nullopt for
// an entry that is never listed, from its name and whether it is a link (to something that exists).
template <typename Stored>
uint32_t List(const std::filesystem::path& folder, std::u16string_view pattern, uint32_t filter,
              std::vector<FolderEntry>& out, Stored stored) {
  out.clear();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
  const bool ok = ForEachEntry(folder, [&](std::string_view hostName) {
    std::u16string name = FromUtf8(hostName);
    if (!MatchesPattern(name, pattern)) return;
    const std::filesystem::path entry = folder / std::string(hostName);
    struct stat es {};
    if (::lstat(entry.c_str(), &es) != 0) return;  // gone
    const bool link = S_ISLNK(es.st_mode);
    if (link && ::stat(entry.c_str(), &es) != 0) return;  // a link that leads nowhere
    FolderEntry e;
    const bool directory = S_ISDIR(es.st_mode);
    if (!(filter & (directory ? kListFolders : kListFiles))) return;
    const std::optional<uint32_t> kept = stored(hostName, link);
    if (!kept) return;
    e.attributes = *kept & kStoredAttributeMask;
    if ((e.attributes & kFileAttributeHidden) && !(filter & kListHidden)) return;
    if (directory) e.attributes |= kFileAttributeDirectory;
    if (e.attributes == 0) e.attributes = kFileAttributeNormal;
    e.name = std::move(name);
    e.hostName = std::string(hostName);
    e.size = directory ? 0 : uint64_t(es.st_size);
    e.lastWriteTime = FromTimespec(es.st_mtim);
    e.creationTime = e.lastWriteTime;
    e.lastAccessTime = FromTimespec(es.st_atim);
    out.push_back(std::move(e));
  });
  if (!ok) {
    out.clear();
    return errno == EACCES ? kErrAccessDenied : kErrPathNotFound;
  }
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return out.empty() ? kErrFileNotFound : kErrSuccess;
}

}  // namespace

bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
  if (pattern == u"*.*") pattern = u"*";  // every name, with or without a dot
  return MatchFrom(name, pattern);
}

uint32_t ListFolder(const std::filesystem::path& folder, std::u16string_view pattern, uint32_t filter,
                    std::vector<FolderEntry>& out) {
  return List(folder, pattern, filter, out, [](std::string_view, bool) { return std::optional<uint32_t>(0); });
}

uint32_t ListDeviceFolder(const std::filesystem::path& root, std::string_view folder, std::u16string_view pattern,
                          uint32_t filter, std::vector<FolderEntry>& out) {
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  if (!ReachesOnlyDeviceFiles(root, std::string(folder))) {
    out.clear();
    return kErrAccessDenied;
  }
  return List(root / std::string(folder), pattern, filter, out,
              [&](std::string_view hostName, bool) -> std::optional<uint32_t> {
                // A name the device cannot hold could be neither opened nor kept by it: what the
                // device lists it can always open again.
                if (DeviceNameError(hostName) != 0) return std::nullopt;
                const std::string relative = prefix + std::string(hostName);
                // The platform's own files share the top of the root with the device's, and a link
                // may lead anywhere: what an entry reaches that is not the device's is never shown,
                // neither its name nor its size, nor offered to be opened, whatever it is called.
                if (!ReachesOnlyDeviceFiles(root, relative)) return std::nullopt;
                return ReadStoredAttributes(root, relative);
              });
}

uint32_t ListDeviceFolder(std::u16string_view pathAndPattern, uint32_t filter, std::vector<FolderEntry>& out) {
  out.clear();
  const auto [folderPart, pattern] = CutDevicePath(pathAndPattern);
  const std::filesystem::path root = DeviceRoot();
  const auto folder = MapDevicePath(root, ToUtf8(folderPart));
  if (!folder) return kErrInvalidName;
  const std::filesystem::path relative = folder->lexically_relative(root);
  const bool atRoot = relative.empty() || relative == ".";
  return ListDeviceFolder(root, atRoot ? std::string() : relative.generic_string(), pattern, filter, out);
}

std::optional<std::string> FindEntryNoCase(const std::filesystem::path& folder, std::string_view name) {
  struct stat st {};
  if (::lstat((folder / std::string(name)).c_str(), &st) == 0) return std::string(name);
  const std::u16string wanted = FromUtf8(name);
  std::optional<std::string> found;
  ForEachEntry(folder, [&](std::string_view entry) {
    if (EqualsNoCase(FromUtf8(entry), wanted) && (!found || entry < *found)) found = std::string(entry);
  });
  return found;
}

}  // namespace platform
