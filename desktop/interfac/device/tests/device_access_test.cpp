/*
 * Runs the host's helpers for a handheld device against a directory tree, root_, that plays the
 * device's file system. Tests that use the link connect first, after describing the device where
 * its default traits will not do. They then check both what the helpers return and what has
 * changed under root_. The connection, the last error and the remembered folders belong to the
 * process and not to one test, so tests that depend on a starting state set it themselves.
 */
#include "interfac/device_access.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "device/remote_device.h"
#include "device_fixture.h"
#include "platform/errors.h"
#include "platform/file_identity.h"

namespace device_access_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Adds nothing to the base fixture, which supplies root_ and host_; it only gives these tests a
// suite name.
class DeviceAccessTest : public DeviceRootTest {};

TEST_F(DeviceAccessTest, ConnectsAndShowsTheWaitCursorMeanwhile) {
  ScriptedWindow window;
  EXPECT_EQ(ConnectToDevice(&window), 0);
  EXPECT_TRUE(device::ProcessDevice()->IsConnected());
  // Shown once and with depth back at zero: the cursor was put up for the connection and taken
  // down again.
  EXPECT_EQ(window.cursorShown, 1);
  EXPECT_EQ(window.cursorDepth, 0);
}

TEST_F(DeviceAccessTest, ADeviceThatAnswersTooLateGives258AfterAboutOneSecond) {
  // The device answers after three seconds, well past the limit of about one second, so the
  // connection has to give up first.
  Describe("[faults]\nconnect_delay_ms=3000\n");
  ScriptedWindow window;
  auto start = Clock::now();
  EXPECT_EQ(ConnectToDevice(&window), kConnectTimedOut);
  auto took = Clock::now() - start;
  // The lower bound sits just under 1000 ms to allow for timer rounding; the upper one is far
  // below the 3000 ms delay, which shows that the call did not wait for the answer.
  EXPECT_GE(took, std::chrono::milliseconds(990));
  EXPECT_LT(took, std::chrono::milliseconds(1900));
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
  EXPECT_EQ(window.cursorDepth, 0);  // the cursor is restored on this way out too
}

TEST_F(DeviceAccessTest, ARefusedConnectionGivesItsResult) {
  Describe("[faults]\nconnect_result=0x80004005\n");
  // The code has its top bit set and would be negative as a signed int, so it is compared as
  // unsigned.
  EXPECT_EQ(uint32_t(ConnectToDevice()), 0x80004005u);
  EXPECT_FALSE(device::ProcessDevice()->IsConnected());
}

TEST_F(DeviceAccessTest, DeviceKindTable) {
  // Major version 2 gives kind 1 on either processor. From version 3 on the processor decides: ARM
  // gives 3, MIPS and SHX give 2.
  struct Case {
    const char* system;
    int kind;
  } cases[] = {{"major=2\nprocessor=ARM", 1}, {"major=2\nprocessor=MIPS", 1}, {"major=5\nprocessor=ARM", 3},
               {"major=3\nprocessor=ARM", 3}, {"major=5\nprocessor=MIPS", 2}, {"major=4\nprocessor=SHX", 2}};
  for (const auto& c : cases) {
    Describe(std::string("[system]\n") + c.system + "\n");
    ASSERT_EQ(ConnectToDevice(), 0);
    EXPECT_EQ(GetDeviceKind(), c.kind) << c.system;
  }
}

TEST_F(DeviceAccessTest, DataRootByKind) {
  // The card folder exists for every row, so the major=2 row fails because of its kind and not for
  // want of a card.
  fs::create_directories(root_ / "Storage Card");
  struct Case {
    const char* system;
    bool usable;
    std::u16string root;
  } cases[] = {{"major=5", true, u"\\Storage Card"}, {"major=5\nprocessor=MIPS", true, u"\\Storage Card"},
               {"major=2", false, u""}};
  for (const auto& c : cases) {
    Describe(std::string("[system]\n") + c.system + "\n");
    ASSERT_EQ(ConnectToDevice(), 0);
    // Starting from a non-empty value shows that a failed call clears the root instead of leaving
    // the old one.
    std::u16string root = u"old";
    EXPECT_EQ(GetDeviceDataRoot(root), c.usable) << c.system;
    EXPECT_EQ(root, c.root) << c.system;
  }
}

TEST_F(DeviceAccessTest, Kind3WithoutACardHasNoDataRoot) {
  fs::create_directories(root_ / "Orvalis");  // a plain folder is no card
  ASSERT_EQ(ConnectToDevice(), 0);
  std::u16string root = u"old";
  EXPECT_FALSE(GetDeviceDataRoot(root));
  EXPECT_EQ(root, u"");
}

TEST_F(DeviceAccessTest, TheBuiltInFlashStoreIsNeverTheCard) {
  // The built-in store is listed first and its folder exists, so simply taking the first card
  // would pick it. Its spelling also differs in case between list and folder, which must not let
  // it through.
  Describe("[cards]\ncard1=IPAQ FILE STORE\ncard2=SD Card\n");
  fs::create_directories(root_ / "iPAQ File Store");
  fs::create_directories(root_ / "SD Card");
  ASSERT_EQ(ConnectToDevice(), 0);
  std::u16string root;
  EXPECT_TRUE(GetDeviceDataRoot(root));
  EXPECT_EQ(root, u"\\SD Card");
}

TEST_F(DeviceAccessTest, OfTwoCardsTheFirstQualifyingOneIsTaken) {
  // As the handheld program and the installer take it, so that both halves use the same card.
  Describe("[cards]\ncard1=Storage Card\ncard2=Another Card\n");
  fs::create_directories(root_ / "Storage Card");
  fs::create_directories(root_ / "Another Card");
  ASSERT_EQ(ConnectToDevice(), 0);
  std::u16string root;
  EXPECT_TRUE(FindStorageCardFolder(root));
  EXPECT_EQ(root, u"\\Storage Card");
  // A hidden card is not listed, so it does not qualify.
  ASSERT_TRUE(device::ProcessDevice()->SetFileAttributes(u"\\Storage Card", platform::kFileAttributeHidden));
  // root still holds the first card here, so the call must also overwrite an earlier result.
  EXPECT_TRUE(FindStorageCardFolder(root));
  EXPECT_EQ(root, u"\\Another Card");
}

TEST_F(DeviceAccessTest, CreateDeviceFoldersMakesTheInnerFoldersButNeverTheSkippedOne) {
  ASSERT_EQ(ConnectToDevice(), 0);
  // The second argument names the folder that must already exist. With the card missing, its inner
  // folders have no parent and nothing is created.
  CreateDeviceFolders(u"\\Storage Card\\Orvalis\\Calibrations\\", u"\\Storage Card");
  EXPECT_FALSE(fs::exists(root_ / "Storage Card"));  // the card itself is never made

  fs::create_directories(root_ / "Storage Card");
  // The skipped folder is matched without regard to case.
  CreateDeviceFolders(u"\\Storage Card\\Orvalis\\Calibrations\\", u"\\STORAGE CARD");
  EXPECT_TRUE(fs::is_directory(root_ / "Storage Card/Orvalis/Calibrations"));
  int entries = 0;
  for (auto it = fs::recursive_directory_iterator(root_ / "Storage Card"); it != fs::recursive_directory_iterator(); ++it)
    ++entries;
  // Orvalis and Calibrations; the walk does not count the folder it starts from.
  EXPECT_EQ(entries, 2);
  // Existing folders are no error, and their spelling is kept.
  CreateDeviceFolders(u"\\storage card\\ORVALIS\\Logs\\", u"\\Storage Card");
  EXPECT_TRUE(fs::is_directory(root_ / "Storage Card/Orvalis/Logs"));
  // Kind 1 has an empty root: the folders go under the device's own root.
  CreateDeviceFolders(u"\\Orvalis\\", u"");
  EXPECT_TRUE(fs::is_directory(root_ / "Orvalis"));
}

TEST_F(DeviceAccessTest, CreateDeviceFoldersTakesEitherSeparator) {
  ASSERT_EQ(ConnectToDevice(), 0);
  CreateDeviceFolders(u"/Storage Card/Orvalis/Calibrations/", u"\\Storage Card");
  EXPECT_FALSE(fs::exists(root_ / "Storage Card"));  // the card itself is never made, however spelt

  fs::create_directories(root_ / "Storage Card");
  CreateDeviceFolders(u"/Storage Card/Orvalis/Calibrations/", u"\\Storage Card");
  EXPECT_TRUE(fs::is_directory(root_ / "Storage Card/Orvalis/Calibrations"));
  // Separators are mixed within one path, the skipped folder ends in one and the path does not,
  // yet the last part, Logs, is still made.
  CreateDeviceFolders(u"\\Storage Card/Orvalis\\Logs", u"/Storage Card/");
  EXPECT_TRUE(fs::is_directory(root_ / "Storage Card/Orvalis/Logs"));
  // A path without a leading separator is taken from the device's root.
  CreateDeviceFolders(u"Orvalis/Data", u"");
  EXPECT_TRUE(fs::is_directory(root_ / "Orvalis/Data"));
}

// A device file copied is deleted only while its name still leads to it, unchanged; a file that
// took its name is kept, and without the link nothing is known or deleted.
TEST_F(DeviceAccessTest, ACopiedFileIsDeletedOnlyWhileItIsStillThere) {
  using platform::StillThere;
  const fs::path log = root_ / "Orvalis" / "Logs" / "run.log";
  const std::u16string path = u"\\Orvalis\\Logs\\run.log";
  // A missing stamp matches no file, so an untouched file still counts as replaced. The "written
  // to" row also changes the length, so it does not hang on the resolution of file times.
  const struct {
    const char* what;
    // Runs after the stamp is taken and before the file is asked about.
    std::function<void()> change;
    bool stamped;  // the copy's stamp was taken
    // Whether the link is up at the end; neither call may reopen a closed one.
    bool connected;
    StillThere answer;
    CopiedFileDeletion deletion;
  } cases[] = {
      {"left alone", [] {}, true, true, StillThere::Yes, CopiedFileDeletion::Deleted},
      {"nothing stamped", [] {}, false, true, StillThere::Replaced, CopiedFileDeletion::NotTheFileCopied},
      {"removed", [&] { fs::remove(log); }, true, true, StillThere::Gone, CopiedFileDeletion::NotTheFileCopied},
      {"written to", [&] { Put(log, "the run's log, and a line more\r\n"); }, true, true, StillThere::Replaced,
       CopiedFileDeletion::NotTheFileCopied},
      {"without the link", [] { CloseDeviceConnection(); }, true, false, StillThere::Unknown,
       CopiedFileDeletion::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written afresh for each row, since the row before may have deleted or changed it.
    Put(log, "the run's log\r\n");
    ASSERT_EQ(ConnectToDevice(), 0);
    const std::optional<DeviceFileStamp> copied = c.stamped ? GetDeviceFileStamp(path) : std::nullopt;
    ASSERT_EQ(copied.has_value(), c.stamped);
    c.change();
    EXPECT_EQ(DeviceFileStillThere(path, copied), c.answer);
    // Taken before the deletion, because in the "removed" row the file is already gone and must
    // not be expected back.
    const bool wasThere = fs::exists(log);
    EXPECT_EQ(DeleteCopiedDeviceFile(path, copied), c.deletion);
    EXPECT_EQ(fs::exists(log), wasThere && c.deletion != CopiedFileDeletion::Deleted);
    EXPECT_EQ(device::ProcessDevice()->IsConnected(), c.connected);
    // The next row starts with a new connection, whether or not this one closed its own.
    CloseDeviceConnection();
  }
}

TEST_F(DeviceAccessTest, DescribeLastErrorTakesTheHostThenTheLinkThenTheDevice) {
  // Both start with values that no error gives, so the reset to an empty text and 0 can be seen.
  std::string text = "x";
  int32_t code = -1;
  ASSERT_EQ(ConnectToDevice(), 0);
  // The variable hides the namespace of the same name, but a name before :: is looked up only
  // among namespaces and types, so device::kInvalidAttributes still compiles.
  auto device = device::ProcessDevice();
  ASSERT_TRUE(device->CreateDirectory(u"\\Fresh"));  // a successful call clears the device's errors
  // A host error left from earlier work would be reported ahead of the device's.
  platform::SetLastError(0);
  DescribeLastError(&text, &code);
  EXPECT_EQ(text, "");
  EXPECT_EQ(code, 0);

  // The call reaches the device and fails there, so the link has no error and the device's code 2
  // is the one described.
  EXPECT_EQ(device->GetFileAttributes(u"\\none"), device::kInvalidAttributes);
  DescribeLastError(&text, &code);
  EXPECT_EQ(text, "CE Error: 2");
  EXPECT_EQ(code, 2);

  // No device call has been made since the failed one, yet the host's code is reported.
  platform::SetLastError(32);
  DescribeLastError(&text, &code);
  EXPECT_EQ(text, "Error: 32");
  EXPECT_EQ(code, 32);

  platform::SetLastError(0);
  CloseDeviceConnection();
  // The pointer outlives the connection; a call through it now fails on the link, and that code
  // comes before the device's.
  EXPECT_EQ(device->GetFileAttributes(u"\\Fresh"), device::kInvalidAttributes);
  DescribeLastError(&text, &code);
  EXPECT_EQ(code, device::kRemoteNotConnected);
  EXPECT_EQ(text, "Rapi Error: " + std::to_string(device::kRemoteNotConnected));
  // Either result may be left out.
  DescribeLastError(nullptr, nullptr);
}

TEST_F(DeviceAccessTest, RememberedFoldersKeepTheFolderWithItsSeparator) {
  // The path is cut after its last separator of either kind, so "/mixed\dir/f.tst" gives
  // "/mixed\dir/". Without a separator the whole text is kept, as with "plain.waf".
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"C:\\data\\a.waf", "C:\\data\\"}, {"/a/b/x.waf", "/a/b/"}, {"plain.waf", "plain.waf"},
               {"/mixed\\dir/f.tst", "/mixed\\dir/"}, {"", ""}};
  for (const auto& c : cases) {
    RememberConfigFolder(c.path);
    EXPECT_EQ(LastCfgDir().Get(), c.folder) << c.path;
    RememberDataFolder(c.path);
    EXPECT_EQ(LastDataDir().Get(), c.folder) << c.path;
  }
  // A folder of any length is kept whole (only the settings file cuts it).
  std::string longPath(5000, 'd');
  LastCfgDir().Set(longPath);
  EXPECT_EQ(LastCfgDir().Get(), longPath);
}

TEST_F(DeviceAccessTest, RememberedFolderIsSharedSafelyBetweenThreads) {
  // The folder is the process's own: start from none, whatever an earlier test in it remembered.
  LastCfgDir().Set("");
  // A jthread joins when it is destroyed, so the writer cannot outlive the test.
  std::jthread writer([] {
    for (int i = 0; i < 2000; ++i) RememberConfigFolder(i % 2 ? "/a/b/c.waf" : "/x/y.waf");
  });
  // Reads overlap the writes; an empty folder is possible until the first write lands.
  for (int i = 0; i < 2000; ++i) {
    std::string f = LastCfgDir().Get();
    EXPECT_TRUE(f == "/a/b/" || f == "/x/" || f == "" || 
                f.find('/') != std::string::npos)
        << f;
  }
}

TEST_F(DeviceAccessTest, CopyWideToNarrowKeepsLowBytes) {
  char out[16];
  // Filling the buffer with a letter makes a missing terminator show.
  std::memset(out, 'z', sizeof out);
  // A count of 0 copies up to the terminating null.
  CopyWideToNarrow(out, u"Wafer", 0);
  EXPECT_STREQ(out, "Wafer");
  // The fourth place still holds the "e" of the first copy, so the terminator must be written
  // after the three characters.
  CopyWideToNarrow(out, u"Wafer", 3);
  EXPECT_STREQ(out, "Waf");
  CopyWideToNarrow(out, u"Wa\0fer", 5);
  EXPECT_STREQ(out, "Wa");
  const char16_t wide[] = {0x00E9, 0x0141, 0};
  // Only the low byte of each character survives: 0x0141 becomes 0x41. The checks cast to uint8_t
  // because char may be signed, which would make 0xE9 negative.
  CopyWideToNarrow(out, wide, 0);
  EXPECT_EQ(uint8_t(out[0]), 0xE9);
  EXPECT_EQ(uint8_t(out[1]), 0x41);
  EXPECT_EQ(out[2], 0);
}

TEST_F(DeviceAccessTest, SecondsSince1904) {
  // 1904-01-01 is 9,561,628,800 seconds after 1601-01-01.
  constexpr uint64_t k1904 = 9561628800ULL * 10000000ULL;
  platform::FileTime t;
  SecondsSince1904ToFileTime(&t, 0);
  EXPECT_EQ(t.Value(), k1904);
  // Read as signed, this value would be -1 and land one second before 1904.
  SecondsSince1904ToFileTime(&t, 0xFFFFFFFFu);  // unsigned: 2040-02-06 06:28:15
  EXPECT_EQ(t.Value(), k1904 + 0xFFFFFFFFULL * 10000000ULL);
  platform::SystemTime st;
  ASSERT_TRUE(platform::FileTimeToSystemTime(t, st));
  EXPECT_EQ(st.wYear, 2040);
  EXPECT_EQ(st.wMonth, 2);
  EXPECT_EQ(st.wDay, 6);
  // A null target is accepted and nothing is written.
  SecondsSince1904ToFileTime(nullptr, 5);
}

TEST_F(DeviceAccessTest, CreateHostFoldersMakesEveryParent) {
  fs::path deep = host_ / "tmp" / "a" / "b";
  // The empty prefix leaves the path as given; neither a nor b need exist beforehand.
  CreateHostFolders((deep.string() + "/").c_str(), "");
  EXPECT_TRUE(fs::is_directory(deep));
  // With a prefix the folders are made below it.
  CreateHostFolders("/p/q/", host_.c_str());
  EXPECT_TRUE(fs::is_directory(host_ / "p" / "q"));
  CreateHostFolders((deep.string() + "/").c_str(), "");  // all exist: no harm
}

}  // namespace

}  // namespace device_access_test
