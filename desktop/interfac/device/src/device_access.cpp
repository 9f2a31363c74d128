/*
 * Links the desktop to the handheld, works out which kind it is and where its data belongs, and
 * does the small file chores that transfers need. Device calls go through the connection that
 * device::ProcessDevice() hands out, so ConnectToDevice comes first, and CloseDeviceConnection
 * ends the link for whoever else is using it. The device kind decides the data root, which on an
 * ARM handheld is found by searching for a card. A stamp of size and times ties a copied file to
 * its later deletion. Error wording, remembered folders and host folder creation complete the set.
 */
#include "interfac/device_access.h"

#include <cstring>
#include <vector>

#include "device/remote_device.h"
#include "interfac/transfer_window.h"
#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace {

// Restores the cursor on every way out.
class WaitCursor {
 public:
  // The window may be null, as when a caller connects without one; then no cursor changes.
  explicit WaitCursor(TransferWindow* window) : window_(window) {
    if (window_) window_->SetWaitCursor(true);
  }
  ~WaitCursor() {
    if (window_) window_->SetWaitCursor(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  TransferWindow* window_;
};

}  // namespace

// Returns 0 once connected, kConnectTimedOut when the wait runs out, or the negative result of the
// attempt. BeginConnect only starts the connection, so its own success proves nothing until the
// attempt signals ready.
int ConnectToDevice(TransferWindow* window) {
  WaitCursor cursor(window);
  auto device = device::ProcessDevice();
  std::shared_ptr<device::ConnectAttempt> attempt;
  int32_t result = device->BeginConnect(attempt);
  if (result < 0) return result;
  if (attempt->ready.Wait(kConnectTimeoutMs) != platform::WaitResult::Signaled) {
    device->Disconnect();
    return kConnectTimedOut;
  }
  if (attempt->result < 0) {
    device->Disconnect();
    // The attempt is held here by shared pointer, so its result can still be read after the
    // disconnect.
    return attempt->result;
  }
  return 0;
}

void CloseDeviceConnection() { device::ProcessDevice()->Disconnect(); }

// With no version answer the major version is 0, which is below 3, so an unreachable device counts
// as kDeviceKindBefore3.
int GetDeviceKind() {
  auto device = device::ProcessDevice();
  device::VersionInfo version;
  device::SystemInfo system;
  // A failed question leaves the answer zero, as the device's own structures would be.
  if (!device->GetVersion(version)) version = device::VersionInfo{};
  if (!device->GetSystemInfo(system)) system = device::SystemInfo{};
  if (version.majorVersion < 3) return kDeviceKindBefore3;
  return system.processorArchitecture == platform::kProcessorArchitectureArm ? kDeviceKindArm : kDeviceKindOther;
}

// True does not prove that a card is mounted: kDeviceKindOther gets its fixed name unchecked,
// while ARM succeeds only if the search finds a folder.
bool GetDeviceDataRoot(std::u16string& root) {
  root.clear();
  switch (GetDeviceKind()) {
    case kDeviceKindOther: root = u"\\Storage Card"; return true;
    case kDeviceKindArm: return FindStorageCardFolder(root);
    default: return false;
  }
}

bool FindStorageCardFolder(std::u16string& root) {
  constexpr uint32_t kFlags = device::kFindAttributes | device::kFindName | device::kFindNoHidden |
                              device::kFindFoldersOnly | device::kFindNoHiddenSystemRom;  // 0xE081
  constexpr uint32_t kCardMarks = platform::kFileAttributeDirectory | platform::kFileAttributeTemporary;
  std::vector<device::FindData> found;
  if (!device::ProcessDevice()->FindAllFiles(u"\\*", kFlags, found)) return false;
  // The first card that qualifies, as the handheld program and the installer choose it: both halves
  // read one card table, so they agree on which card holds the data.
  for (const auto& f : found) {
    // Both marks must be set; testing for either one would let an ordinary directory pass as a
    // card.
    if ((f.attributes & kCardMarks) != kCardMarks) continue;
    if (platform::EqualsNoCase(f.name, std::u16string_view(u"iPAQ File Store"))) continue;
    root = u"\\" + f.name;
    return true;
  }
  return false;
}

// Recurses up to the top, then creates folders on the way back down, since a folder can't be made
// before its parent. Creation results are ignored, so a folder that already exists doesn't stop
// the rest.
void CreateDeviceFolders(std::u16string_view path, std::u16string_view skip) {
  // The parent first, unless it is the top of the device.
  const std::u16string_view parent = platform::CutDevicePath(path).FolderPath();
  if (!platform::DevicePathParts(parent).empty()) CreateDeviceFolders(parent, skip);
  if (!platform::SameDevicePath(path, skip)) device::ProcessDevice()->CreateDirectory(path);
}

// Empty both when the search fails and when no file matches; DeviceFileStillThere tells the two
// apart by the remote error. Directories never match.
std::optional<DeviceFileStamp> GetDeviceFileStamp(std::u16string_view path) {
  constexpr uint32_t kFlags = device::kFindAttributes | device::kFindName | device::kFindSizeHigh | device::kFindSizeLow |
                              device::kFindLastWriteTime | device::kFindCreationTime;
  std::vector<device::FindData> found;
  if (!device::ProcessDevice()->FindAllFiles(path, kFlags, found)) return std::nullopt;
  const std::u16string_view name = platform::CutDevicePath(path).name;
  // Names match without case: the entry spelt as asked, else the first that matches, as an open
  // of the path would take it.
  const device::FindData* entry = nullptr;
  for (const device::FindData& f : found) {
    if (f.attributes & platform::kFileAttributeDirectory) continue;
    if (f.name == name) {
      entry = &f;
      break;
    }
    if (entry == nullptr && platform::EqualsNoCase(std::u16string_view(f.name), name)) entry = &f;
  }
  if (entry == nullptr) return std::nullopt;
  DeviceFileStamp stamp;
  // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low 5
  // give 4294967301.
  stamp.size = (uint64_t(entry->sizeHigh) << 32) | entry->sizeLow;
  stamp.lastWriteTime = entry->lastWriteTime.Value();
  stamp.creationTime = entry->creationTime.Value();
  return stamp;
}

// Without an earlier stamp to compare, a file that is present counts as Replaced, never as Yes.
platform::StillThere DeviceFileStillThere(std::u16string_view path, const std::optional<DeviceFileStamp>& copied) {
  const std::optional<DeviceFileStamp> now = GetDeviceFileStamp(path);
  if (!now)
    return device::RemoteDevice::LastRemoteError() != 0 ? platform::StillThere::Unknown : platform::StillThere::Gone;
  return copied && *now == *copied ? platform::StillThere::Yes : platform::StillThere::Replaced;
}

// Deletes only on a matching stamp, so a file written anew under the same name since the copy is
// kept.
CopiedFileDeletion DeleteCopiedDeviceFile(std::u16string_view path, const std::optional<DeviceFileStamp>& copied) {
  switch (DeviceFileStillThere(path, copied)) {
    case platform::StillThere::Yes:
      return device::ProcessDevice()->DeleteFile(path) ? CopiedFileDeletion::Deleted : CopiedFileDeletion::Failed;
    case platform::StillThere::Gone:
    case platform::StillThere::Replaced: return CopiedFileDeletion::NotTheFileCopied;
    case platform::StillThere::Unknown: break;  // without the link nothing can be deleted either
  }
  return CopiedFileDeletion::Failed;
}

// The first nonzero code wins: host, then remote link, then device. A stale host error would hide
// the other two, so callers clear it with SetLastError(0) before the operation. With host and
// remote at 0 and device at 5, the text is "CE Error: 5"; with all three at 0 it is empty.
void DescribeLastError(std::string* text, int32_t* code) {
  int32_t c = int32_t(platform::GetLastError());
  const char* format = "Error: %d";
  if (c == 0) {
    c = device::RemoteDevice::LastRemoteError();
    format = "Rapi Error: %d";
  }
  if (c == 0) {
    c = int32_t(device::RemoteDevice::LastDeviceError());
    format = "CE Error: %d";
  }
  if (code) *code = c;
  if (text) *text = c == 0 ? std::string() : platform::FormatC(format, c);
}

// Built on first use and shared by all callers from then on.
RememberedFolder& LastCfgDir() {
  static RememberedFolder folder("OrvalisLastCfgDirSetMutex");
  return folder;
}

RememberedFolder& LastDataDir() {
  static RememberedFolder folder("OrvalisLastDataDirSetMutex");
  return folder;
}

void RememberConfigFolder(const char* path) { LastCfgDir().Remember(path ? path : ""); }
void RememberDataFolder(const char* path) { LastDataDir().Remember(path ? path : ""); }

// A count of 0 means no limit. Otherwise dst needs count + 1 bytes, as the terminator comes on
// top: count 3 on "ABCD" writes A, B, C and a zero.
void CopyWideToNarrow(char* dst, const char16_t* src, int count) {
  if (dst == nullptr) return;
  size_t n = 0;
  if (src != nullptr)
    while ((count == 0 || n < size_t(count)) && src[n] != 0) {
      // Only the low byte survives, so characters above 0xFF change: 0x0141 becomes 0x41, "A".
      dst[n] = char(src[n] & 0xFF);
      ++n;
    }
  dst[n] = 0;
}

void SecondsSince1904ToFileTime(platform::FileTime* out, uint32_t seconds) {
  if (out == nullptr) return;
  *out = platform::FileTimeFromSeconds1904(seconds);
}

// The drive moves into the prefix, so deeper calls split only the folder part. "C:\Data\Run\"
// recurses with "\Data\Run" and then "\Data", both under prefix "C:", and creates C:\Data before
// C:\Data\Run.
void CreateHostFolders(const char* path, const char* prefix) {
  std::string p = path ? path : "";
  std::string pre = prefix ? prefix : "";
  // Drive ("X:") and folder part (up to the last separator), as a path splits into them.
  std::string drive = p.size() >= 2 && p[1] == ':' ? p.substr(0, 2) : std::string();
  std::string rest = p.substr(drive.size());
  size_t cut = rest.find_last_of("\\/");
  std::string folder = cut == std::string::npos ? std::string() : rest.substr(0, cut + 1);
  std::string newPrefix = drive + pre;
  // Dropping the trailing separator shortens the path at each level; with it kept, the same folder
  // would recurse forever. A lone "\" ends the descent.
  if (folder.size() > 2) CreateHostFolders(folder.substr(0, folder.size() - 1).c_str(), newPrefix.c_str());
  platform::CreateDirectory(pre + p);
}
