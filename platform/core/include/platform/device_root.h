// The handheld's file system lives in a folder of this machine, the device root.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ORVALIS_DEVICE_ROOT, else ~/.local/share/orvalis/device, as DeviceRootAt gives it.
std::filesystem::path DeviceRoot();

// The device root that `named` names, created when missing, as an absolute path with its own
// links resolved: the one form in which paths below it are mapped and checked.
std::filesystem::path DeviceRootAt(const std::filesystem::path& named);

// The device root a process names with its ORVALIS_DEVICE_ROOT value `variable` (empty when unset)
// and its home folder `home` (/tmp when empty): as named, so relative to that process's working
// folder when the variable is relative.
std::filesystem::path NamedDeviceRoot(std::string_view variable, std::string_view home);

// Whether the folder open as `folder` is the device root that DeviceRoot() names, or a folder below
// it, whatever path led to it: where the device's rules for names hold on the host's side too (a
// save of the handheld's own files through the host's writers). A root that is missing is not made:
// then no folder is on it.
bool IsOnDeviceRoot(int folder);

// 0 when `name`, one component of a device path (UTF-8), is a name the handheld's file system can
// hold; else 123 (kErrInvalidName), the error that file system gives for one it cannot: an empty
// name, "." or "..", a separator, a NUL or another control character (below 0x20: tab, CR and LF
// among them), or one of the reserved characters : " < > | and, unless `wildcards` (the last part
// of a listing's pattern), * and ?. Any other character, non-ASCII ones included, is held. The one
// rule for names on both sides: the handheld's path mapping, the device stand-in, the device's
// listings, its card table and its attribute file all call it.
uint32_t DeviceNameError(std::string_view name, bool wildcards = false);

// Maps a handheld path ("\Orvalis\userfile.usr", "Storage Card/Orvalis") into the device root.
// Both separators are accepted; empty and "." components are skipped. Each component is found
// without regard to case and takes the spelling of the existing entry; a component that does not
// exist keeps the given spelling. The handheld's text is UTF-8 on disk. Refused (nullopt, which
// callers report as 123, as the device does): a component the device cannot hold
// (DeviceNameError: "..", a NUL or another control character, a drive letter's colon), so that
// nothing outside the root is named and nothing is made there that the device could not hold.
std::optional<std::filesystem::path> MapDevicePath(std::u16string_view handheld);
std::optional<std::filesystem::path> MapDevicePath(std::string_view handheld);
std::optional<std::filesystem::path> MapDevicePath(const std::filesystem::path& root, std::string_view handheld);

// True when `path` (below `base`, or relative to it) reaches nothing outside `base`: no component
// below `base` is a symbolic link that leads out of it, or that leads nowhere (a file created
// through such a link would land wherever it points). Links that stay inside are allowed; parts
// that do not exist yet are fine. `base` itself may be reached through links.
bool StaysInside(const std::filesystem::path& base, const std::filesystem::path& path);

// True when `relative` (below the device root `root`, '/' separators) reaches only the device's own
// files, judged by where each of its components stands and leads, links followed, not by how it is
// spelled: never out of the root or nowhere (as StaysInside), and never to one of the platform's
// own entries at the top of the root (IsPlatformEntry) or below them, whether by their names, through
// a link to the root ("Orvalis/top/registry.txt" with "Orvalis/top" a link to the root) or by a link
// onto them. Parts that do not exist yet are judged where they would be made. With
// `followLastLink` false, a last part that is a link is judged as the link itself, where it stands,
// not by where it leads (the link alone is then the device's, to be removed). The one test of what
// the device's files are, for the handheld's listings and for the device stand-in.
bool ReachesOnlyDeviceFiles(const std::filesystem::path& root, const std::filesystem::path& relative,
                            bool followLastLink = true);

// True when `name` is a single, harmless path component, one the device can hold
// (DeviceNameError, without wildcards). Used for names that come from users, modules or
// downloaded lists.
bool IsSafeFileName(std::string_view name);

// Creates every folder of a handheld path from the top down ("\Orvalis\Data" makes "\Orvalis" first).
// Existing folders are no error. True when the path's last folder exists afterwards.
bool CreateFolderPath(const std::filesystem::path& root, std::string_view handheld);
bool IsSafeFileName(std::u16string_view name);

}  // namespace platform
