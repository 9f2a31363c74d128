// The small layer every remote-device operation of the utility stands on: connecting, the kind of
// device, the folder that holds the handheld's data, device folders, error descriptions, the
// remembered host folders, and three host helpers shared with the datalog retrieval.
//
// The device is the process's device stand-in (device::ProcessDevice()). One remote-device
// operation runs at a time; its functions run on whichever thread does the operation.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "editors/remembered_folder.h"
#include "platform/file_identity.h"
#include "platform/sync.h"
#include "platform/time.h"

class TransferWindow;

inline constexpr int kDeviceKindBefore3 = 1;    // OS major version below 3
inline constexpr int kDeviceKindOther = 2;      // 3 or later on a processor other than ARM
inline constexpr int kDeviceKindArm = 3;        // 3 or later on ARM: the current handheld
inline constexpr int kConnectTimeoutMs = 1000;
inline constexpr int kConnectTimedOut = 258;

// 0 when the device is connected, else the failing result of the connection or 258 when it did
// not answer within 1000 ms. `window` (may be null) shows the wait cursor meanwhile.
int ConnectToDevice(TransferWindow* window = nullptr);
// Ends the connection; pending calls of other threads then fail. Any thread.
void CloseDeviceConnection();

// 1, 2 or 3. Needs a connection.
int GetDeviceKind();
// The data root: kind 3 "\" + the card's folder, kind 2 "\Storage Card", kind 1 empty. True when
// it is usable (kinds 2 and 3 with a card found).
bool GetDeviceDataRoot(std::u16string& root);
// The first folder of the device's top that is a storage card (directory and temporary) and not
// "iPAQ File Store": root := "\" + its name.
bool FindStorageCardFolder(std::u16string& root);
// Creates every folder of `path` from the top down, except the one equal to `skip` (without
// regard to case). Failures are ignored.
void CreateDeviceFolders(std::u16string_view path, std::u16string_view skip);
// What tells a device file from one that takes its name later: its size and times, as the device's
// listing gives them.
struct DeviceFileStamp {
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;
  uint64_t creationTime = 0;
  bool operator==(const DeviceFileStamp&) const = default;
};
// The stamp of the file `path` names now; nothing when there is none or the device cannot say.
std::optional<DeviceFileStamp> GetDeviceFileStamp(std::u16string_view path);
// Whether `path` still names the file of the stamp `copied` (taken while it was open for the
// copy): Replaced when another file has its name, or when nothing was stamped; Unknown when the
// link failed.
platform::StillThere DeviceFileStillThere(std::u16string_view path, const std::optional<DeviceFileStamp>& copied);
// Deleting a file that was copied: only while it is still there (DeviceFileStillThere), so that a
// file that replaced it, or took its name, is kept.
enum class CopiedFileDeletion { Deleted, NotTheFileCopied, Failed };
CopiedFileDeletion DeleteCopiedDeviceFile(std::u16string_view path, const std::optional<DeviceFileStamp>& copied);

// The last error of this thread: the host's, else the device link's, else the device's.
// "Error: %d", "Rapi Error: %d" or "CE Error: %d", or empty when all three are 0. Both may be null.
void DescribeLastError(std::string* text, int32_t* code);

// The remembered host folders: the last configuration folder (shared with the editors) and the
// last data folder.
RememberedFolder& LastCfgDir();   // "OrvalisLastCfgDirSetMutex"
RememberedFolder& LastDataDir();  // "OrvalisLastDataDirSetMutex"
void RememberConfigFolder(const char* path);
void RememberDataFolder(const char* path);

// Each character's low byte into `dst`, at most `count` characters (0: up to the terminator),
// stopping at a 0; `dst` is terminated.
void CopyWideToNarrow(char* dst, const char16_t* src, int count);
// 1904-01-01 00:00:00 plus `seconds` (unsigned). A null `out` does nothing.
void SecondsSince1904ToFileTime(platform::FileTime* out, uint32_t seconds);
// Creates the host folder `prefix` + `path` and each of its parents, top down.
void CreateHostFolders(const char* path, const char* prefix);
