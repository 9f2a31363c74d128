#include "platform/device_path.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {

namespace {

template <typename Char>
std::vector<std::basic_string_view<Char>> Parts(std::basic_string_view<Char> path) {
  constexpr Char kSeparators[] = {Char('\\'), Char('/'), Char(0)};
  constexpr Char kDot[] = {Char('.'), Char(0)};
  std::vector<std::basic_string_view<Char>> parts;
  for (size_t from = 0; from <= path.size();) {
    const size_t cut = std::min(path.find_first_of(kSeparators, from), path.size());
    const std::basic_string_view<Char> part = path.substr(from, cut - from);
    if (!part.empty() && part != kDot) parts.push_back(part);
    from = cut + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string_view> DevicePathParts(std::string_view path) { return Parts(path); }
std::vector<std::u16string_view> DevicePathParts(std::u16string_view path) { return Parts(path); }

bool SameDevicePath(std::u16string_view a, std::u16string_view b) {
  const auto pa = Parts(a), pb = Parts(b);
  return std::equal(pa.begin(), pa.end(), pb.begin(), pb.end(),
                    [](std::u16string_view x, std::u16string_view y) { return EqualsNoCase(x, y); });
}

}  // namespace platform
