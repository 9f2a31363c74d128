// The one splitter of device paths and the one comparison built on it, in both text widths.
#include "platform/device_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace device_path_test {

using namespace platform;

template <typename Char>
std::vector<std::string> Utf8(const std::vector<std::basic_string_view<Char>>& parts) {
  std::vector<std::string> out;
  for (auto part : parts) {
    if constexpr (sizeof(Char) == 1) {
      out.emplace_back(part);
    } else {
      out.push_back(ToUtf8(part));
    }
  }
  return out;
}

TEST(DevicePath, PartsAreTakenAtEitherSeparatorWithoutEmptyOrDotParts) {
  const struct {
    const char* path;
    std::vector<std::string> parts;
  } cases[] = {
      {"\\Orvalis\\userfile.usr", {"Orvalis", "userfile.usr"}},
      {"Storage Card/Orvalis", {"Storage Card", "Orvalis"}},
      {"\\Storage Card\\Orvalis\\Logs\\", {"Storage Card", "Orvalis", "Logs"}},
      {"\\\\a//b\\/c", {"a", "b", "c"}},
      {"\\.\\a\\.\\b\\.", {"a", "b"}},
      {"..\\a\\..", {"..", "a", ".."}},  // refused later by the name rule, never dropped here
      {"a..b\\.x\\x.", {"a..b", ".x", "x."}},
      {" \\ a ", {" ", " a "}},
      {"caf\xc3\xa9\\\xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}},
      {"", {}},
      {"\\", {}},
      {"./.\\.", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Utf8(DevicePathParts(std::string_view(c.path))), c.parts);
    const std::u16string wide = FromUtf8(c.path);
    EXPECT_EQ(Utf8(DevicePathParts(std::u16string_view(wide))), c.parts);
  }
}

TEST(DevicePath, TwoPathsAreOneWhenTheirPartsAreWithoutRegardToCase) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"\\Storage Card", "\\storage card", true},
      {"\\Storage Card", "Storage Card\\", true},
      {"\\Storage Card\\Orvalis", "/STORAGE CARD//orvalis/", true},
      {"\\Storage Card\\.\\Orvalis", "\\Storage Card\\Orvalis", true},
      {"", "\\", true},
      {"\\Storage Card", "\\SD Card", false},
      {"\\Storage Card", "\\Storage Card\\Orvalis", false},
      {"\\Storage Card\\Orvalis", "\\Storage Card", false},
      {"\\Storage Card", "\\Storage  Card", false},
      {"\\a\\b", "\\ab", false},
      {"\\a\\..\\b", "\\b", false},
      {"\\caf\xc3\xa9", "\\CAF\xc3\x89", true},  // Latin-1 letters fold too
      {"", "\\a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const std::u16string a = FromUtf8(c.a), b = FromUtf8(c.b);
    EXPECT_EQ(SameDevicePath(a, b), c.same);
    EXPECT_EQ(SameDevicePath(b, a), c.same);
  }
}

}  // namespace device_path_test
