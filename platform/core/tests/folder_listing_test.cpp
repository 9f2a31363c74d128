// Folder listings and names without case: patterns, filters, the platform's own entries, and a
// listed name that opens again whatever its letters and case.
#include "environment_guard.h"
#include "platform/folder_listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"
#include "support/scratch_folder.h"

namespace folder_listing_test {

using namespace platform;
namespace fs = std::filesystem;

namespace {

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshScratchFolder("list");
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    deviceRoot_.reset();
    fs::remove_all(root_);
  }
  void Touch(const std::string& relative, const std::string& text = "x") {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  static std::vector<std::u16string> Names(const std::vector<FolderEntry>& entries) {
    std::vector<std::u16string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  fs::path root_;
  std::optional<EnvironmentGuard> deviceRoot_;
};

}  // namespace

TEST(Patterns, StarAndQuestionMarkWithoutCase) {
  struct Row {
    const char16_t* name;
    const char16_t* pattern;
    bool matches;
  } rows[] = {
      {u"a.tst", u"*.tst", true},
      {u"A.TST", u"*.tst", true},
      {u"a.tst.bak", u"*.tst", false},
      {u"Waf\u00e9r.waf", u"WAF\u00c9R.WAF", true},  // Latin-1 letters fold too
      {u"noext", u"*.*", true},
      {u"with.dot", u"*.*", true},
      {u"", u"*", true},
      {u"abc", u"a?c", true},
      {u"ac", u"a?c", false},
      {u"abc", u"?", false},
      {u"log_20240305.log", u"*2024*.LOG", true},
      {u"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", u"*a*a*a*a*a*a*a*a*c", false},
      {u"x", u"", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(MatchesPattern(r.name, r.pattern), r.matches) << ToUtf8(r.name) << " ~ " << ToUtf8(r.pattern);
}

TEST_F(ListingTest, FolderPatternFiltersAndOrder) {
  Touch("Orvalis/Test Definitions/b.tst");
  Touch("Orvalis/Test Definitions/A.TST");
  Touch("Orvalis/Test Definitions/c.tst.bak");
  Touch("Orvalis/Test Definitions/notes.txt", "12345");
  fs::create_directories(root_ / "Orvalis/Test Definitions/sub.tst");
  Touch("Orvalis/Test Definitions/secret.tst");
  ASSERT_EQ(StoreAttributes(root_, "Orvalis/Test Definitions/secret.tst", kFileAttributeHidden), 0u);

  struct Row {
    const char16_t* path;
    uint32_t filter;
    uint32_t result;
    std::vector<std::u16string> names;
  } rows[] = {
      {u"\\Orvalis\\Test Definitions\\*.tst", kListFiles, 0, {u"A.TST", u"b.tst"}},
      {u"\\orvalis\\TEST DEFINITIONS\\*.TST", kListFiles, 0, {u"A.TST", u"b.tst"}},
      {u"\\Orvalis\\Test Definitions\\*.tst", kListFiles | kListHidden, 0, {u"A.TST", u"b.tst", u"secret.tst"}},
      {u"\\Orvalis\\Test Definitions\\*.tst", kListAll, 0, {u"A.TST", u"b.tst", u"secret.tst", u"sub.tst"}},
      {u"\\Orvalis\\Test Definitions\\*.tst", kListFolders, 0, {u"sub.tst"}},
      {u"\\Orvalis\\Test Definitions\\*.*", kListFiles, 0, {u"A.TST", u"b.tst", u"c.tst.bak", u"notes.txt"}},
      {u"\\Orvalis\\Test Definitions\\?.tst", kListFiles, 0, {u"A.TST", u"b.tst"}},
      {u"\\Orvalis\\Test Definitions\\*.log", kListFiles, 2, {}},
      {u"\\Orvalis\\Missing\\*.tst", kListFiles, 3, {}},
      {u"\\Orvalis\\Test Definitions\\b.tst\\*.*", kListFiles, 3, {}},
      {u"\\..\\*.*", kListFiles, 123, {}},
  };
  for (const auto& r : rows) {
    std::vector<FolderEntry> entries;
    EXPECT_EQ(ListDeviceFolder(r.path, r.filter, entries), r.result) << ToUtf8(r.path);
    EXPECT_EQ(Names(entries), r.names) << ToUtf8(r.path);
  }
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\Test Definitions\\notes.*", kListAll, entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_EQ(entries[0].attributes, kFileAttributeNormal);
  EXPECT_GT(entries[0].lastWriteTime.Value(), kFileTimeUnixEpoch);
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\Test Definitions\\sub.tst", kListAll, entries), 0u);
  EXPECT_EQ(entries[0].attributes, kFileAttributeDirectory);
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\Test Definitions\\secret.tst", kListAll, entries), 0u);
  EXPECT_EQ(entries[0].attributes, kFileAttributeHidden);
}

TEST_F(ListingTest, ThePlatformsOwnEntriesAreNeverListed) {
  Touch(".device.ini", "[cards]\n");
  Touch("registry.txt");
  Touch("registry.txt.lock");
  fs::create_directories(root_ / "dev");
  fs::create_directories(root_ / "Storage Card");
  fs::create_directories(root_ / "Orvalis");
  Touch("Orvalis/registry.txt");  // the same name elsewhere is an ordinary file
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListDeviceFolder(u"\\*.*", kListAll, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"Orvalis", u"Storage Card"}));
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\*", kListAll, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"registry.txt"}));
}

// A name listed from a folder opens again, whatever its letters; a path typed in another case
// finds the file; a new file keeps the spelling it was given.
TEST_F(ListingTest, ListedNamesOpenAgainAndLookupsIgnoreCase) {
  Touch("cfg/Wafer\xc3\xa9.WAF", "utf8");        // "Waferé.WAF" as UTF-8
  Touch("cfg/Latin\xe9.WAF", "latin1");          // a name that is not UTF-8 on disk
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListDeviceFolder(u"\\cfg\\*.waf", kListFiles, entries), 0u);
  ASSERT_EQ(Names(entries), (std::vector<std::u16string>{u"Latin\u00e9.WAF", u"Wafer\u00e9.WAF"}));
  for (const auto& e : entries) {
    auto host = MapDevicePath(u"\\cfg\\" + e.name);
    ASSERT_TRUE(host);
    File f;
    EXPECT_EQ(f.Open(*host, kRead, kShareRead, Disposition::OpenExisting), 0u) << e.hostName;
  }

  struct Row {
    const char16_t* handheld;
    const char* onDisk;  // relative to the root
  } rows[] = {
      {u"\\cfg\\WAFER\u00c9.waf", "cfg/Wafer\xc3\xa9.WAF"},
      {u"\\CFG\\wafer\u00e9.WAF", "cfg/Wafer\xc3\xa9.WAF"},
      {u"/Cfg/latin\u00c9.waf", "cfg/Latin\xe9.WAF"},
      {u"\\CFG\\New File.Waf", "cfg/New File.Waf"},             // new: the spelling given
      {u"\\New Folder\\Sub\\x.LOG", "New Folder/Sub/x.LOG"},
  };
  for (const auto& r : rows) {
    auto host = MapDevicePath(r.handheld);
    ASSERT_TRUE(host) << ToUtf8(r.handheld);
    EXPECT_EQ(*host, root_ / r.onDisk) << ToUtf8(r.handheld);
  }
  // Created through a lookup in another case, a file keeps its name; the existing one is reused.
  File f;
  ASSERT_EQ(f.Open(*MapDevicePath(u"\\cfg\\Fresh.Waf"), kWrite, kShareNone, Disposition::CreateNew), 0u);
  f.Close();
  EXPECT_TRUE(fs::exists(root_ / "cfg/Fresh.Waf"));
  EXPECT_EQ(f.Open(*MapDevicePath(u"\\CFG\\FRESH.WAF"), kWrite, kShareNone, Disposition::CreateNew), 80u);
  // Two spellings on disk: the exact one wins, else the first in byte order.
  Touch("dup/Name.txt", "1");
  Touch("dup/name.txt", "2");
  EXPECT_EQ(*MapDevicePath(u"\\dup\\name.txt"), root_ / "dup/name.txt");
  EXPECT_EQ(*MapDevicePath(u"\\dup\\NAME.TXT"), root_ / "dup/Name.txt");
}

// A link that leads out of the root, or nowhere, is no file of the device: the handheld's listings
// leave it out (and the size of what it leads to); links that stay inside are listed as what they
// lead to.
TEST_F(ListingTest, LinksThatLeadOutOfTheRootAreNotListed) {
  const fs::path outside = root_.string() + "-outside";
  fs::create_directories(outside);
  std::ofstream(outside / "secret.log", std::ios::binary) << std::string(5000, 's');
  Touch("Orvalis/Logs/real.log", "real");
  Touch("Orvalis/Logs/target.log", "the target");
  const fs::path logs = root_ / "Orvalis/Logs";
  fs::create_symlink(outside / "secret.log", logs / "out.log");
  fs::create_symlink("../../../" + outside.filename().string() + "/secret.log", logs / "climb.log");
  fs::create_symlink(outside / "missing.log", logs / "gone.log");
  fs::create_directory_symlink(outside, logs / "outdir");
  fs::create_symlink("target.log", logs / "alias.log");
  fs::create_directory_symlink(root_ / "Orvalis", logs / "up");
  fs::create_directory_symlink(outside, root_ / "top-out");
  ASSERT_TRUE(fs::exists(logs / "climb.log"));
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\Logs\\*", kListAll, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"alias.log", u"real.log", u"target.log", u"up"}));
  for (const auto& e : entries) EXPECT_NE(e.size, 5000u) << e.hostName;
  EXPECT_EQ(entries[0].size, std::string("the target").size());
  ASSERT_EQ(ListDeviceFolder(u"\\*", kListAll, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"Orvalis"}));
  // Through a link that leads out, nothing is listed: the folder is not the device's.
  EXPECT_EQ(ListDeviceFolder(u"\\Orvalis\\Logs\\outdir\\*", kListAll, entries), kErrAccessDenied);
  EXPECT_TRUE(entries.empty());
  fs::remove_all(outside);
}

// The handheld's listings judge an entry by where it leads: through a folder link back to the root
// the platform's own files are no more listed than at the top, a file link onto the registry is
// not listed, and a folder link onto dev/ lists nothing.
TEST_F(ListingTest, ALinkBackToTheRootListsNoneOfThePlatformsFiles) {
  Touch(kDeviceDescriptionName, "[system]\nmajor=5\n");
  Touch(kDeviceAttributesName, "");
  Touch(kDeviceRegistryName, "registry");
  Touch("dev/COM1", "port");
  Touch("Orvalis/a.txt", "device file");
  fs::create_directory_symlink("..", root_ / "Orvalis/top");
  fs::create_symlink(std::string("../") + kDeviceRegistryName, root_ / "Orvalis/settings.txt");
  fs::create_directory_symlink(root_ / "dev", root_ / "Orvalis/ports");
  std::vector<FolderEntry> entries;
  for (const char16_t* top : {u"\\*", u"\\Orvalis\\top\\*", u"\\orvalis\\TOP\\Orvalis\\top\\*.*"}) {
    ASSERT_EQ(ListDeviceFolder(top, kListAll, entries), 0u) << ToUtf8(top);
    EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"Orvalis"})) << ToUtf8(top);
  }
  ASSERT_EQ(ListDeviceFolder(u"\\Orvalis\\*", kListAll, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"a.txt", u"top"}));
  EXPECT_EQ(ListDeviceFolder(u"\\Orvalis\\top\\registry.*", kListAll, entries), kErrFileNotFound);
  EXPECT_TRUE(entries.empty());
  for (const char16_t* folder : {u"\\Orvalis\\ports\\*", u"\\Orvalis\\top\\dev\\*", u"\\dev\\*"}) {
    EXPECT_EQ(ListDeviceFolder(folder, kListAll, entries), kErrAccessDenied) << ToUtf8(folder);
    EXPECT_TRUE(entries.empty());
  }
}

TEST_F(ListingTest, HostFolderListing) {
  Touch("a/One.LOG");
  Touch("a/two.log");
  Touch("a/three.txt");
  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(root_ / "a", u"*.log", kListFiles, entries), 0u);
  EXPECT_EQ(Names(entries), (std::vector<std::u16string>{u"One.LOG", u"two.log"}));
  EXPECT_EQ(ListFolder(root_ / "missing", u"*", kListAll, entries), 3u);
  EXPECT_TRUE(entries.empty());
}

}  // namespace folder_listing_test
