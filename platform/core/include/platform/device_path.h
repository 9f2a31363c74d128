// Handheld paths taken apart: the one rule for the parts of a device path ("\Orvalis\Data",
// "Storage Card/Orvalis") and for when two of them name one entry, on both halves.
#pragma once
#include <string_view>
#include <vector>

namespace platform {

// The parts of a device path, in order. Either separator divides it; a doubled separator reads as
// one and a "." part is skipped, as the device reads them. Every other part is kept as it stands,
// ".." among them: whether a part is a name the device can hold is DeviceNameError's to say. The
// views point into `path`.
std::vector<std::string_view> DevicePathParts(std::string_view path);
std::vector<std::u16string_view> DevicePathParts(std::u16string_view path);

// Whether two device paths name one entry: the same parts, without regard to case.
bool SameDevicePath(std::u16string_view a, std::u16string_view b);

}  // namespace platform
