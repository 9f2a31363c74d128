// Folder listings and names without case. The handheld's file system matches names and wildcard
// patterns without regard to case; the folders standing for it are ordinary Linux folders whose
// names are UTF-8. A listed name is converted from UTF-8 exactly as MapDevicePath converts a
// handheld path to UTF-8, and a lookup finds an entry whatever the case, so a listed name can
// always be opened again.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time.h"

namespace platform {

struct FolderEntry {
  std::u16string name;   // as the handheld sees it
  std::string hostName;  // as the folder holds it
  uint32_t attributes = 0;  // kFileAttributeDirectory, kFileAttributeHidden, ... (device_description.h)
  uint64_t size = 0;
  FileTime creationTime, lastAccessTime, lastWriteTime;
};

// What a listing includes. Hidden entries (kept hidden in the device's attribute file) come only
// with kListHidden.
enum ListFilter : uint32_t { kListFiles = 1, kListFolders = 2, kListHidden = 4, kListAll = 7 };

// True when `name` matches `pattern` without regard to case: '*' stands for any run of
// characters, '?' for any one character, "*.*" for every name.
bool MatchesPattern(std::u16string_view name, std::u16string_view pattern);

// The entries of `folder` that match `pattern` and `filter`, in the order of their names' 16-bit
// code units. 0; 2 when nothing matches; 3 when the folder is missing or not a folder.
uint32_t ListFolder(const std::filesystem::path& folder, std::u16string_view pattern, uint32_t filter,
                    std::vector<FolderEntry>& out);

// The same for the folder `folder` of the device root `root` (relative to it, '/' separators, the
// spelling on disk; empty for the top): the listing of the device's files, for the handheld and for
// the device stand-in. Only entries that reach the device's files are listed (ReachesOnlyDeviceFiles):
// never the platform's own entries, whatever folder or link shows them, nor a link that leads out
// of the root or nowhere, nor an entry whose name the device cannot hold (DeviceNameError); hidden
// comes from the device's attribute file. 5 for a folder that is not the device's.
uint32_t ListDeviceFolder(const std::filesystem::path& root, std::string_view folder, std::u16string_view pattern,
                          uint32_t filter, std::vector<FolderEntry>& out);

// The same for a handheld path of DeviceRoot() whose last component is the pattern ("\Orvalis\Test
// Definitions\*.tst"), folders found without regard to case. 123 for a path that leads outside
// the device root.
uint32_t ListDeviceFolder(std::u16string_view pathAndPattern, uint32_t filter, std::vector<FolderEntry>& out);

// The name of the entry of `folder` that equals `name` without regard to case, as the folder
// holds it: the exact spelling when it exists, else the first such entry in byte order.
std::optional<std::string> FindEntryNoCase(const std::filesystem::path& folder, std::string_view name);

}  // namespace platform
