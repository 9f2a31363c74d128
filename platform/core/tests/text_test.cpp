/*
 * Pins down the platform's text helpers and the mapping of device and desktop paths. The text,
 * mapping and file name tests feed literals to functions and compare the results, mostly through
 * tables of rows. The root tests instead set environment variables first, then call DeviceRoot or
 * DesktopRoot, which read them and make the folder. They work in folders under the temporary
 * directory and remove them at the end. The locale and the working folder belong to the whole
 * process, so a test that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "environment_guard.h"
#include "platform/desktop_root.h"
#include "platform/device_root.h"
#include "platform/text.h"

namespace text_test {

using namespace platform;

TEST(Text, WidenNarrowKeepLowByteAndLatin1) {
  EXPECT_EQ(Widen("A\xe9\xff"), std::u16string(u"A\u00e9\u00ff"));
  // The expected A is written as \x41 because a plain A after \xe9 would be read as another digit
  // of the hex escape.
  EXPECT_EQ(Narrow(u"A\u00e9\u0141"), std::string("A\xe9\x41"));  // U+0141 keeps its low byte
  EXPECT_EQ(ToUtf8(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(FromUtf8("\xc3\xa9\xe2\x82\xac"), u"\u00e9\u20ac");
  EXPECT_EQ(WideLength(nullptr), 0u);
  EXPECT_EQ(WideLength(u"abc"), 3u);
}

TEST(Text, NumbersUseTheCLocaleWhateverTheUserLocale) {
  const char* previous = setlocale(LC_ALL, nullptr);
  // Copied because a later setlocale call may overwrite the string that the returned pointer
  // refers to.
  std::string saved = previous ? previous : "C";
  // A null result means the locale was left unchanged, so skipping here has nothing to restore.
  if (setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "de_DE.UTF-8 locale is not installed (scripts/test generates it)";
  }
  char plain[32];
  snprintf(plain, sizeof plain, "%.2f", 1.5);
  EXPECT_STREQ(plain, "1,50");  // the locale really is in force
  EXPECT_EQ(FormatC("%.3f|%g|%0.3lf", 3.25, 1e-5, -0.5), "3.250|1e-05|-0.500");
  char buf[16];
  // 2.25 is exact in binary, so this is a true tie and rounds to the even digit: 2.2, not 2.3.
  SnprintfC(buf, sizeof buf, "%.1f", 2.25);
  EXPECT_STREQ(buf, "2.2");
  size_t used = 0;
  // Under the German locale the comma would be the decimal sign. Here the point is, and parsing
  // stops at the comma after the four characters of "12.5".
  EXPECT_DOUBLE_EQ(ParseDoubleC("12.5,7", &used), 12.5);
  EXPECT_EQ(used, 4u);
  // The count includes the skipped blanks: two spaces and "-42" make 5.
  EXPECT_EQ(ParseLongC("  -42x", &used), -42);
  EXPECT_EQ(used, 5u);
  setlocale(LC_ALL, saved.c_str());
}

TEST(Text, Latin1CaseHandling) {
  // U+00E9 goes down by 0x20 to U+00C9. The division sign U+00F7 lies among the small letters but
  // is none, and the capital of U+00FF is outside Latin-1, so both stay.
  EXPECT_EQ(ToUpperLatin1(std::u16string_view(u"abc\u00e9\u00f7\u00ff")), u"ABC\u00c9\u00f7\u00ff");
  EXPECT_EQ(ToUpperLatin1(std::string_view("m\xfcller")), "M\xdcLLER");
  EXPECT_TRUE(EqualsNoCase(std::u16string_view(u"J\u00f6rg"), std::u16string_view(u"j\u00d6RG")));
  EXPECT_FALSE(EqualsNoCase(std::string_view("abc"), std::string_view("abcd")));
  EXPECT_LT(CompareNoCase(std::string_view("abc"), std::string_view("ABD")), 0);
  EXPECT_GT(CompareNoCase(std::u16string_view(u"b"), std::u16string_view(u"A")), 0);
  // When one text is the beginning of the other, the shorter sorts first.
  EXPECT_LT(CompareNoCase(std::string_view("ab"), std::string_view("AB c")), 0);
}

TEST(Text, LinesSplitAtLineFeedsWithTheirCarriageReturnsDropped) {
  // A line feed ends a line rather than starting one, so "one\n" has one line and "" has none.
  // Just one carriage return is dropped, directly before a line feed or the end of the text;
  // others stay in the line.
  const struct {
    std::string_view text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\r\ntwo", {"one", "two"}},
      {"mixed\r\nends\nhere\r", {"mixed", "ends", "here"}},
      {"\n", {""}},
      {"\r\n", {""}},
      {"a\n\n\r\nb\n", {"a", "", "", "b"}},
      {"two returns\r\r\n", {"two returns\r"}},
      {"inner\rreturn", {"inner\rreturn"}},
      {std::string_view("nul\0inside\n", 11), {std::string_view("nul\0inside", 10)}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << '"' << c.text << '"';
}

// Either separator is accepted, the leading one is optional and repeated ones count as one. A ".."
// is refused outright, not resolved, and so is a drive letter.
TEST(DevicePaths, MappedInsideTheRootOrRefused) {
  const std::filesystem::path root = "/dev-root";
  struct Row {
    const char* handheld;
    const char* expected;  // null: refused
  } rows[] = {
      {"\\Orvalis\\userfile.usr", "/dev-root/Orvalis/userfile.usr"},
      {"\\Storage Card\\Orvalis\\Data", "/dev-root/Storage Card/Orvalis/Data"},
      {"Orvalis/Data/./x.log", "/dev-root/Orvalis/Data/x.log"},
      {"\\\\double\\\\sep", "/dev-root/double/sep"},
      {"\\", "/dev-root"},
      {"\\Orvalis\\..\\..\\etc\\passwd", nullptr},
      {"..", nullptr},
      {"C:\\Windows", nullptr},
  };
  for (const auto& r : rows) {
    auto p = MapDevicePath(root, r.handheld);
    if (r.expected == nullptr) {
      EXPECT_FALSE(p.has_value()) << r.handheld;
    } else {
      ASSERT_TRUE(p.has_value()) << r.handheld;
      EXPECT_EQ(p->lexically_normal(), std::filesystem::path(r.expected).lexically_normal()) << r.handheld;
    }
  }
  // The explicit length of 4 carries the NUL into the view; without it the text would end after
  // "\a" and be an ordinary path.
  EXPECT_FALSE(MapDevicePath(std::u16string_view(u"\\a\0b", 4)).has_value());

}

TEST(DevicePaths, SafeFileNamesRefuseOnlyWholeDotComponentsAndReservedCharacters) {
  struct Row {
    std::u16string name;
    bool safe;
  } rows[] = {
      {u"Track 1 - Chuck 2", true},
      {u"Etch..2_", true},          // dots inside a name are ordinary
      {u"A..B_", true},             // a datalog prefix whose reserved characters became dots
      {u"..hidden", true},
      {u"name..", true},
      {u"...", true},
      {u"Wafer\u00e9.WAF", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"a/b", false},
      {u"a\\b", false},
      {u"../x", false},
      {u"C:evil", false},
      {u"a*b", false},
      {u"a?b", false},
      {u"a\"b", false},
      {u"a<b", false},
      {u"a>b", false},
      {u"a|b", false},
      {u"tab\tname", false},
      {std::u16string(u"a\0b", 3), false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(IsSafeFileName(std::u16string_view(r.name)), r.safe) << ToUtf8(r.name);
    if (r.name.find(u'\0') == std::u16string::npos) {
      // The narrow overload must accept bytes above 0x7F: U+00E9 arrives here as C3 A9.
      EXPECT_EQ(IsSafeFileName(std::string_view(ToUtf8(r.name))), r.safe) << ToUtf8(r.name);
    }
  }
}

TEST(DevicePaths, RootComesFromTheEnvironment) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  const auto dir = std::filesystem::temp_directory_path() / ("orvalis-root-" + std::to_string(::getpid()));
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", dir.string());
  EXPECT_EQ(DeviceRoot(), dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // Without a root argument the path is mapped under the root the variable names.
  auto p = MapDevicePath(std::string_view("\\Orvalis\\a.tst"));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dir / "Orvalis" / "a.tst");
  std::filesystem::remove_all(dir);
}

// However the variable names the root (relative to the working folder, through a link, with ".."),
// the root is one absolute folder with its links resolved, so a path mapped into it, and every
// link below it, is judged against where the root really is.
TEST(DevicePaths, TheRootIsOneAbsoluteFolderHoweverItIsNamed) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("orvalis-named-root-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "device/Orvalis");
  fs::create_directories(base / "elsewhere");
  fs::create_directory_symlink(base / "device", base / "root-link");
  // A relative link target is resolved from the link's own folder, not from the working folder.
  fs::create_directory_symlink("device", base / "relative-link");
  // Resolved as well, since the temporary directory may itself be reached through a link.
  const fs::path real = fs::canonical(base / "device");
  // The old folder is stored before the constructor body changes it, and the destructor returns
  // there even when a failed ASSERT leaves the test early.
  struct WorkingFolder {
    fs::path before = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(before); }
  } working(base);
  const std::string named[] = {
      "device", "./device/", "root-link", "relative-link", (base / "root-link").string(), "elsewhere/../device",
      "../" + base.filename().string() + "/device",
  };
  EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", std::nullopt);
  for (const std::string& n : named) {
    deviceRoot.Set(n);
    EXPECT_EQ(DeviceRoot(), real) << n;
    // The lower-case "orvalis" must find the existing folder "Orvalis", whose spelling the mapped
    // path takes.
    const auto mapped = MapDevicePath(std::string_view("\\orvalis\\a.tst"));
    ASSERT_TRUE(mapped) << n;
    EXPECT_EQ(*mapped, real / "Orvalis" / "a.tst") << n;
  }
  // A root not there yet is made, and named absolutely all the same.
  deviceRoot.Set("fresh/device");
  const fs::path fresh = DeviceRoot();
  ASSERT_TRUE(fs::is_directory(base / "fresh/device"));
  EXPECT_EQ(fresh, fs::canonical(base / "fresh/device"));
  fs::remove_all(base);
}

TEST(DevicePaths, TheNamedRootIsTheVariableElseTheDefaultUnderTheHomeFolder) {
  // The name is returned as given, still relative; DeviceRoot is what makes it absolute. An empty
  // variable counts as unset, and an empty home folder gives way to /tmp.
  EXPECT_EQ(NamedDeviceRoot("dev/root", "/home/someone"), std::filesystem::path("dev/root"));
  EXPECT_EQ(NamedDeviceRoot("", "/home/someone"), std::filesystem::path("/home/someone/.local/share/orvalis/device"));
  EXPECT_EQ(NamedDeviceRoot("", ""), std::filesystem::path("/tmp/.local/share/orvalis/device"));
}

TEST(DesktopPaths, RootComesFromTheEnvironmentElseTheHomeFolder) {
  const auto base = std::filesystem::temp_directory_path() / ("orvalis-desktop-" + std::to_string(::getpid()));
  EnvironmentGuard desktopRoot("ORVALIS_DESKTOP_ROOT", (base / "set").string());
  EXPECT_EQ(DesktopRoot(), base / "set");
  EXPECT_TRUE(std::filesystem::is_directory(base / "set"));
  desktopRoot.Set(std::nullopt);
  // HOME points into the test's folder before the fallback is tried, so the default root is not
  // made in the user's real home.
  const EnvironmentGuard home("HOME", (base / "home").string());
  EXPECT_EQ(DesktopRoot(), base / "home/.local/share/orvalis/desktop");
  EXPECT_TRUE(std::filesystem::is_directory(base / "home/.local/share/orvalis/desktop"));
  std::filesystem::remove_all(base);
}

}  // namespace text_test
