// The one splitter of device paths, its cut into folder and last part, and the one comparison built
// on them, in both text widths.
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

TEST(DevicePath, APathIsCutAtItsLastSeparatorOfEitherKind) {
  const struct {
    const char* path;
    const char* folder;      // what a sibling's name is joined to
    const char* name;        // the last part as it stands
    const char* folderPath;  // the folder as a path of its own
  } cases[] = {
      {"\\Orvalis\\userfile.usr", "\\Orvalis\\", "userfile.usr", "\\Orvalis"},
      {"Storage Card/Orvalis/Logs/run.log", "Storage Card/Orvalis/Logs/", "run.log", "Storage Card/Orvalis/Logs"},
      {"\\Storage Card/Orvalis\\run.log", "\\Storage Card/Orvalis\\", "run.log", "\\Storage Card/Orvalis"},
      {"\\Logs/run.log", "\\Logs/", "run.log", "\\Logs"},
      {"/Logs\\run.log", "/Logs\\", "run.log", "/Logs"},
      {"\\userfile.usr", "\\", "userfile.usr", ""},
      {"/userfile.usr", "/", "userfile.usr", ""},
      {"userfile.usr", "", "userfile.usr", ""},
      {"\\Orvalis\\Logs\\", "\\Orvalis\\Logs\\", "", "\\Orvalis\\Logs"},
      {"\\a\\\\/b", "\\a\\\\/", "b", "\\a"},  // a doubled separator ends the folder as one
      {"\\Logs\\*.log", "\\Logs\\", "*.log", "\\Logs"},
      {"\\a\\..", "\\a\\", "..", "\\a"},  // refused later by the name rule, never resolved here
      {"\\a\\.", "\\a\\", ".", "\\a"},
      {"\\caf\xc3\xa9\\\xe2\x82\xac", "\\caf\xc3\xa9\\", "\xe2\x82\xac", "\\caf\xc3\xa9"},
      {"\\", "\\", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto narrow = CutDevicePath(std::string_view(c.path));
    EXPECT_EQ(narrow.folder, c.folder);
    EXPECT_EQ(narrow.name, c.name);
    EXPECT_EQ(narrow.FolderPath(), c.folderPath);
    const std::u16string path = FromUtf8(c.path);
    const auto wide = CutDevicePath(std::u16string_view(path));
    EXPECT_EQ(ToUtf8(wide.folder), c.folder);
    EXPECT_EQ(ToUtf8(wide.name), c.name);
    EXPECT_EQ(ToUtf8(wide.FolderPath()), c.folderPath);
    // The folder and the name are the whole path; the last part is the one DevicePathParts ends with.
    EXPECT_EQ(std::string(narrow.folder) + std::string(narrow.name), c.path);
    const auto parts = DevicePathParts(std::string_view(c.path));
    if (!narrow.name.empty() && narrow.name != ".") {
      ASSERT_FALSE(parts.empty());
      EXPECT_EQ(parts.back(), narrow.name);
    }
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
