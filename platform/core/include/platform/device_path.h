// Handheld paths taken apart: the one rule for the parts of a device path ("\Orvalis\Data",
// "Storage Card/Orvalis"), for its folder and last part, and for when two of them name one entry,
// on both halves.
#pragma once
#include <string_view>
#include <vector>

namespace platform {

// The device's two separators, '\\' and '/': every path here is divided at either.
template <typename Char>
constexpr bool IsDeviceSeparator(Char c) {
  return c == Char('\\') || c == Char('/');
}

// The parts of a device path, in order. Either separator divides it; a doubled separator reads as
// one and a "." part is skipped, as the device reads them. Every other part is kept as it stands,
// ".." among them: whether a part is a name the device can hold is DeviceNameError's to say. The
// views point into `path`.
std::vector<std::string_view> DevicePathParts(std::string_view path);
std::vector<std::u16string_view> DevicePathParts(std::u16string_view path);

// A device path cut before its last part, at its last separator (either one, as DevicePathParts
// divides it). `folder` is all that comes before the last part, that separator included
// ("\Orvalis\" of "\Orvalis\userfile.usr"; empty for a lone name): a name joined to it names an
// entry beside the last part. `name` is the last part as it stands (empty when the path ends in a
// separator; "." and ".." kept, for DeviceNameError to refuse). The views point into the path.
template <typename Char>
struct DeviceFolderAndName {
  std::basic_string_view<Char> folder;
  std::basic_string_view<Char> name;

  // The folder as a path of its own: `folder` without the separators that end it ("\Orvalis";
  // empty when the folder is the top of the device, as for "\userfile.usr"). Shorter than the
  // path it was cut from, unless that is empty, so that a walk up the folders ends.
  std::basic_string_view<Char> FolderPath() const {
    std::basic_string_view<Char> path = folder;
    while (!path.empty() && IsDeviceSeparator(path.back())) path.remove_suffix(1);
    return path;
  }
};
DeviceFolderAndName<char> CutDevicePath(std::string_view path);
DeviceFolderAndName<char16_t> CutDevicePath(std::u16string_view path);

// Whether two device paths name one entry: the same parts, without regard to case.
bool SameDevicePath(std::u16string_view a, std::u16string_view b);

}  // namespace platform
