// What the handheld's OS would report about the device, kept as files under the device root:
// the description `.device.ini` (storage cards, OS version and processor, which built program a
// device program starts, faults for tests) and `.attributes` (file attributes that a plain folder
// cannot hold, such as hidden). The handheld program, `autorun` and the desktop's device stand-in
// all read the same description, so both halves see the same cards in the same order.
//
// .device.ini:
//   [cards]     card1=Storage Card, card2=..., in the order the device enumerates them
//               (no card keys: one card, "Storage Card"). A listed folder that exists is a mounted
//               card.
//   [system]    major=5 (OS major version), processor=ARM (or MIPS, SHX, x86, or a number)
//   [programs]  <device program file name>=<built program>, e.g. orvalisce.exe=/path/orvalisce
//   [faults]    connect_delay_ms, connect_result, fail_read_at, fail_write_at, block_read_at,
//               block_write_at (see DeviceFaults)
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_listing.h"  // FindEntryNoCase
#include "platform/ini.h"

namespace platform {

inline constexpr const char* kDeviceDescriptionName = ".device.ini";
inline constexpr const char* kDeviceAttributesName = ".attributes";
inline constexpr const char* kDeviceRegistryName = "registry.txt";
inline constexpr const char* kDeviceProgramsName = ".programs";  // the record of started programs
inline constexpr const char* kDeviceDevFolderName = "dev";
inline constexpr const char* kDefaultStorageCard = "Storage Card";

// File attributes as the device reports them.
inline constexpr uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr uint32_t kFileAttributeHidden = 0x02;
inline constexpr uint32_t kFileAttributeSystem = 0x04;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;
inline constexpr uint32_t kFileAttributeTemporary = 0x100;  // with directory: a storage card
// The attributes the side file keeps; directory and temporary come from the folders themselves.
inline constexpr uint32_t kStoredAttributeMask =
    kFileAttributeReadOnly | kFileAttributeHidden | kFileAttributeSystem | kFileAttributeArchive;

inline constexpr uint32_t kProcessorArchitectureArm = 5;

// Faults that tests inject into the device stand-in. Counts are per connection, from 1; 0 is off.
struct DeviceFaults {
  uint32_t connectDelayMs = 0;  // the connection comes up only after this long
  int32_t connectResult = 0;    // non-zero: the connection comes up with this failing result
  uint32_t failReadAt = 0;      // this read fails (read fault)
  uint32_t failWriteAt = 0;     // this write fails (write fault)
  uint32_t blockReadAt = 0;     // this read blocks until the connection is closed
  uint32_t blockWriteAt = 0;    // this write blocks until the connection is closed
};

struct DeviceDescription {
  std::vector<std::string> cards{kDefaultStorageCard};  // listed card folders, enumeration order
  uint32_t osMajorVersion = 5;
  uint32_t processorArchitecture = kProcessorArchitectureArm;
  DeviceFaults faults;
  IniFile source;  // the file as read, for [programs]

  // The built program for a device program ("orvalisce.exe", or a device path ending in it);
  // nullopt when none is mapped.
  std::optional<std::string> ProgramFor(std::string_view deviceProgram) const;
};

// Reads <root>/.device.ini; a missing file, section or key gives the defaults above.
DeviceDescription ReadDeviceDescription(const std::filesystem::path& root);

// The mounted cards: the listed card folders that exist under the root, in the listed order, each
// with its spelling on disk. A listed name that the device cannot hold as a folder's name
// (DeviceNameError), or that names one of the platform's own entries, is never a card.
std::vector<std::string> MountedCards(const std::filesystem::path& root, const DeviceDescription& description);
std::vector<std::string> MountedCards(const std::filesystem::path& root);

// True for a name at the top of the device root that belongs to the platform (the description,
// the attribute file, the registry store, the record of started programs, `dev/`, and their lock and temporary files). No listing
// shows them and no device path reaches them. Compared without regard to case.
bool IsPlatformEntry(std::string_view topLevelName);

// The attributes kept for an entry, named by its path relative to the root ("Storage Card/Orvalis",
// '/' separators, the spelling on disk; compared without case). 0 when none are kept.
uint32_t ReadStoredAttributes(const std::filesystem::path& root, const std::string& relativePath);
// Keeps `attributes & kStoredAttributeMask` for the entry (0 forgets it). 0 or a platform error:
// 123 for a path with a part the device cannot hold (DeviceNameError), which is never kept, so
// that every entry kept reads back.
uint32_t StoreAttributes(const std::filesystem::path& root, const std::string& relativePath, uint32_t attributes);

}  // namespace platform
