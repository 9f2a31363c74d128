/*
 * Cuts device paths into views of the caller's text, which must outlive the results; shared
 * templates serve 8-bit and 16-bit paths alike.
 */
#include "platform/device_path.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {

namespace {

template <typename Char>
std::vector<std::basic_string_view<Char>> Parts(std::basic_string_view<Char> path) {
  constexpr Char kDot[] = {Char('.'), Char(0)};
  std::vector<std::basic_string_view<Char>> parts;
  for (size_t from = 0; from <= path.size();) {
    size_t cut = from;
    while (cut < path.size() && !IsDeviceSeparator(path[cut])) ++cut;
    const std::basic_string_view<Char> part = path.substr(from, cut - from);
    // Drops empty parts and ".", so "a//./b" gives "a" and "b"; ".." stays for the caller to
    // judge.
    if (!part.empty() && part != kDot) parts.push_back(part);
    // At the end of the text this passes size(), which ends the loop.
    from = cut + 1;
  }
  return parts;
}

template <typename Char>
DeviceFolderAndName<Char> Cut(std::basic_string_view<Char> path) {
  size_t nameAt = path.size();
  while (nameAt > 0 && !IsDeviceSeparator(path[nameAt - 1])) --nameAt;
  // The folder keeps its separator: "a/b" gives "a/" and "b", while "a/" has an empty name.
  return {path.substr(0, nameAt), path.substr(nameAt)};
}

}  // namespace

std::vector<std::string_view> DevicePathParts(std::string_view path) { return Parts(path); }
std::vector<std::u16string_view> DevicePathParts(std::u16string_view path) { return Parts(path); }

DeviceFolderAndName<char> CutDevicePath(std::string_view path) { return Cut(path); }
DeviceFolderAndName<char16_t> CutDevicePath(std::u16string_view path) { return Cut(path); }

bool SameDevicePath(std::u16string_view a, std::u16string_view b) {
  const auto pa = Parts(a), pb = Parts(b);
  // Both ends are given, so paths with different part counts compare unequal.
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(),
                    [](std::u16string_view x, std::u16string_view y) { return EqualsNoCase(x, y); });
}

}  // namespace platform
