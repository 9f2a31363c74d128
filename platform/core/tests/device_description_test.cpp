/*
 * Writes small settings files and folders into a scratch device root, then checks what the
 * platform's description, card and attribute functions make of them. The tests share one fixture,
 * which supplies the root and a helper that replaces .device.ini; the functions under test are
 * handed that root, so the disk is what links one step to the next. Settings go from text to a
 * parsed description, while attributes go through a store and a later read. Order matters in the
 * attribute tests, where files must exist, vanish or return at a given point between stores.
 */
#include "platform/device_description.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace device_description_test {

using namespace platform;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so root_ is set before the body runs and its
// folder is removed afterwards, even when an assertion fails.
class DeviceDescriptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshScratchFolder("devdesc");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The stream is a temporary, so the file is closed and flushed before the call returns and can
  // be read at once. Opening truncates, so a second call replaces the earlier text.
  void Describe(const std::string& text) { std::ofstream(root_ / ".device.ini") << text; }
  fs::path root_;
};

TEST_F(DeviceDescriptionTest, MissingFileGivesOneStorageCardVersionFiveOnArm) {
  DeviceDescription d = ReadDeviceDescription(root_);
  EXPECT_EQ(d.cards, std::vector<std::string>{"Storage Card"});
  EXPECT_EQ(d.osMajorVersion, 5u);
  EXPECT_EQ(d.processorArchitecture, kProcessorArchitectureArm);
  EXPECT_EQ(d.faults.connectDelayMs, 0u);
  EXPECT_EQ(d.faults.connectResult, 0);
  EXPECT_FALSE(d.ProgramFor("orvalisce.exe"));
}

// The keys are chosen to differ in case from the lookups: OrvalisCE.exe is found through
// \Orvalis\orvalisce.exe, so neither the folder nor the case of the name counts.
TEST_F(DeviceDescriptionTest, ReadsEverySection) {
  Describe(
      "[cards]\ncard2=SD Card\ncard1=CF Card\n"
      "[system]\nmajor=2\nprocessor=MIPS\n"
      "[programs]\nOrvalisCE.exe=/opt/orvalis/orvalisce\nautorun.exe=/opt/orvalis/autorun\n"
      "[faults]\nconnect_delay_ms=1500\nconnect_result=0x80004005\nfail_read_at=3\nfail_write_at=4\n"
      "block_read_at=5\nblock_write_at=6\n");
  DeviceDescription d = ReadDeviceDescription(root_);
  EXPECT_EQ(d.cards, (std::vector<std::string>{"CF Card", "SD Card"}));  // by number, not by line
  EXPECT_EQ(d.osMajorVersion, 2u);
  EXPECT_EQ(d.processorArchitecture, 1u);
  EXPECT_EQ(d.ProgramFor("\\Orvalis\\orvalisce.exe").value_or(""), "/opt/orvalis/orvalisce");
  EXPECT_EQ(d.ProgramFor("AUTORUN.EXE").value_or(""), "/opt/orvalis/autorun");
  EXPECT_FALSE(d.ProgramFor("\\Windows\\other.exe"));
  EXPECT_EQ(d.faults.connectDelayMs, 1500u);
  // Compared as unsigned because 0x80004005 is above the largest signed 32-bit value; held as a
  // signed result it would be negative.
  EXPECT_EQ(uint32_t(d.faults.connectResult), 0x80004005u);
  EXPECT_EQ(d.faults.failReadAt, 3u);
  EXPECT_EQ(d.faults.failWriteAt, 4u);
  EXPECT_EQ(d.faults.blockReadAt, 5u);
  EXPECT_EQ(d.faults.blockWriteAt, 6u);
}

// Known names match in either case, and numbers are taken in decimal or hexadecimal. Text that is
// neither gives 5, the same value as a missing file.
TEST_F(DeviceDescriptionTest, ProcessorByNameOrNumber) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {{"ARM", 5}, {"arm", 5}, {"x86", 0}, {"SHX", 4}, {"7", 7}, {"0x5", 5}, {"nonsense", 5}};
  for (const auto& c : cases) {
    Describe(std::string("[system]\nprocessor=") + c.text + "\n");
    EXPECT_EQ(ReadDeviceDescription(root_).processorArchitecture, c.expected) << c.text;
  }
}

// Card numbers set the order, so Second precedes First although the folders are created the other
// way round. The entry written as "first" finds the folder First.
TEST_F(DeviceDescriptionTest, MountedCardsAreTheListedFoldersThatExistInListedOrder) {
  Describe("[cards]\ncard1=Second\ncard2=Missing\ncard3=first\ncard4=dev\ncard5=../outside\ncard6=plain.txt\n");
  fs::create_directories(root_ / "First");
  fs::create_directories(root_ / "Second");
  fs::create_directories(root_ / "dev");
  std::ofstream(root_ / "plain.txt") << "x";
  // Without regard to case, reported with the spelling on disk; dev/ and a file are never cards.
  EXPECT_EQ(MountedCards(root_), (std::vector<std::string>{"Second", "First"}));
}

// The same root is asked twice, so the second answer must come from the disk as it is then, not
// from the first, empty result.
TEST_F(DeviceDescriptionTest, DefaultCardMountsWhenItsFolderAppears) {
  EXPECT_TRUE(MountedCards(root_).empty());
  fs::create_directories(root_ / "Storage Card");
  EXPECT_EQ(MountedCards(root_), std::vector<std::string>{"Storage Card"});
}

// A reserved name also covers itself followed by a dot and more text: registry.txt.lock is the
// platform's, but registry.txt2 is not.
TEST_F(DeviceDescriptionTest, PlatformEntries) {
  struct Case {
    const char* name;
    bool own;
  } cases[] = {{".device.ini", true},        {".DEVICE.INI", true},      {".attributes", true},
               {".attributes.lock", true},   {".attributes.tmp42", true}, {"registry.txt", true},
               {"Registry.TXT.lock", true},  {"dev", true},               {"DEV", true},
               {"device", false},            {"devices.txt", false},      {"registry.txt2", false},
               {"Storage Card", false},      {"Orvalis", false},          {".device", false},
               {".programs", true},          {".Programs.lock", true},    {".programs.tmp", true},
               {".programs2", false},        {"programs", false}};
  for (const auto& c : cases) EXPECT_EQ(IsPlatformEntry(c.name), c.own) << c.name;
}

TEST_F(DeviceDescriptionTest, AttributesAreKeptPerEntryWithoutCase) {
  fs::create_directories(root_ / "Storage Card/Orvalis");
  std::ofstream(root_ / "Storage Card/Orvalis/userfile.usr") << "x";
  EXPECT_EQ(ReadStoredAttributes(root_, "Storage Card/Orvalis"), 0u);
  ASSERT_EQ(StoreAttributes(root_, "Storage Card/Orvalis", kFileAttributeHidden | kFileAttributeDirectory), 0u);
  ASSERT_EQ(StoreAttributes(root_, "Storage Card/Orvalis/userfile.usr", kFileAttributeHidden), 0u);
  EXPECT_EQ(ReadStoredAttributes(root_, "Storage Card/Orvalis"), kFileAttributeHidden);  // directory is not kept
  EXPECT_EQ(ReadStoredAttributes(root_, "storage card/ORVALIS/USERFILE.USR"), kFileAttributeHidden);
  // A store replaces the earlier bits instead of adding to them: Hidden was set before, yet only
  // Archive is read back.
  ASSERT_EQ(StoreAttributes(root_, "Storage Card/Orvalis/userfile.usr", kFileAttributeArchive), 0u);
  EXPECT_EQ(ReadStoredAttributes(root_, "Storage Card/Orvalis/userfile.usr"), kFileAttributeArchive);
  // Normal stands for no attributes, so it reads back as 0, and the folder's own Hidden entry must
  // survive the change to the file inside it.
  ASSERT_EQ(StoreAttributes(root_, "Storage Card/Orvalis/userfile.usr", kFileAttributeNormal), 0u);
  EXPECT_EQ(ReadStoredAttributes(root_, "Storage Card/Orvalis/userfile.usr"), 0u);
  EXPECT_EQ(ReadStoredAttributes(root_, "Storage Card/Orvalis"), kFileAttributeHidden);
}

TEST_F(DeviceDescriptionTest, AttributesOfEntriesThatHaveGoneAreDropped) {
  std::ofstream(root_ / "a.txt") << "x";
  std::ofstream(root_ / "b.txt") << "x";
  ASSERT_EQ(StoreAttributes(root_, "a.txt", kFileAttributeHidden), 0u);
  fs::remove(root_ / "a.txt");
  // This store has to come while a.txt is absent. Once the file is created again, nothing on disk
  // would show that the old entry belonged to its predecessor.
  ASSERT_EQ(StoreAttributes(root_, "b.txt", kFileAttributeHidden), 0u);
  // A new file of the old name does not inherit the attributes of the one that went.
  std::ofstream(root_ / "a.txt") << "y";
  EXPECT_EQ(ReadStoredAttributes(root_, "a.txt"), 0u);
  EXPECT_EQ(ReadStoredAttributes(root_, "b.txt"), kFileAttributeHidden);
}

// The attributes file is ours, but a copy edited on the PC may come back with CR LF line ends, blank
// lines or no line feed after its last line: every entry still reads with its own attributes.
TEST_F(DeviceDescriptionTest, AttributeLinesReadAlikeWhateverTheirLineEnds) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) std::ofstream(root_ / name) << "x";
  const struct {
    const char* what;
    std::string text;
  } files[] = {
      {"line feeds", "00000002 a.txt\n00000004 b.txt\n00000020 c.txt\n"},
      {"CR LF", "00000002 a.txt\r\n00000004 b.txt\r\n00000020 c.txt\r\n"},
      {"blank lines, no last line feed", "\r\n00000002 a.txt\r\n\n00000004 b.txt\n\r\n00000020 c.txt"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.what);
    // Binary mode keeps the line ends exactly as spelt in the table, and each round overwrites the
    // previous round's file.
    std::ofstream(root_ / kDeviceAttributesName, std::ios::binary) << f.text;
    EXPECT_EQ(ReadStoredAttributes(root_, "a.txt"), kFileAttributeHidden);
    EXPECT_EQ(ReadStoredAttributes(root_, "b.txt"), kFileAttributeSystem);
    // Covers the last line, which has no line feed in the third text: 00000020 must still read as
    // Archive, under a name in another case.
    EXPECT_EQ(ReadStoredAttributes(root_, "C.TXT"), kFileAttributeArchive);
  }
}

}  // namespace

}  // namespace device_description_test
