#include "device/remote_device.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "environment_guard.h"
#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/file_identity.h"
#include "platform/folder_listing.h"
#include "platform/ini.h"
#include "platform/text.h"
#include "wait_until.h"

namespace remote_device_test {

using namespace device;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RemoteDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orvalis-device-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    // Lets any program a test started end on its own (none is ever signalled).
    std::ofstream(root_ / "stop") << "";
    if (device_) {
      WaitUntil([&] { return device_->RunningPrograms() == 0; });
      EXPECT_EQ(device_->RunningPrograms(), 0u) << "a program the test started still runs";
    }
    device_.reset();
    fs::remove_all(root_);
  }
  void Describe(const std::string& text) { std::ofstream(root_ / ".device.ini") << text; }
  void Put(const std::string& relative, const std::string& contents) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << contents;
  }
  RemoteDevice& Connected() {
    if (!device_) device_ = std::make_unique<RemoteDevice>(root_);
    std::shared_ptr<ConnectAttempt> attempt;
    EXPECT_EQ(device_->BeginConnect(attempt), 0);
    EXPECT_EQ(attempt->ready.Wait(2000), platform::WaitResult::Signaled);
    EXPECT_EQ(attempt->result.load(), 0);
    EXPECT_TRUE(device_->IsConnected());
    return *device_;
  }
  std::vector<std::u16string> Names(RemoteDevice& d, std::u16string_view pattern, uint32_t flags) {
    std::vector<FindData> found;
    EXPECT_TRUE(d.FindAllFiles(pattern, flags, found)) << RemoteDevice::LastDeviceError();
    std::vector<std::u16string> names;
    for (const auto& f : found) names.push_back(f.name);
    return names;
  }

  fs::path root_;
  std::unique_ptr<RemoteDevice> device_;
};

// --- connect and disconnect ---

TEST_F(RemoteDeviceTest, ConnectionIsAnsweredAtOnceByDefault) {
  RemoteDevice& d = Connected();
  d.Disconnect();
  EXPECT_FALSE(d.IsConnected());
  VersionInfo v;
  EXPECT_FALSE(d.GetVersion(v));
  EXPECT_EQ(RemoteDevice::LastRemoteError(), kRemoteNotConnected);
}

TEST_F(RemoteDeviceTest, ConnectionAnsweredLateSetsItsEventOnlyThen) {
  Describe("[faults]\nconnect_delay_ms=300\n");
  RemoteDevice d(root_);
  std::shared_ptr<ConnectAttempt> attempt;
  auto start = Clock::now();
  ASSERT_EQ(d.BeginConnect(attempt), 0);
  EXPECT_FALSE(d.IsConnected());
  EXPECT_EQ(attempt->ready.Wait(5000), platform::WaitResult::Signaled);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_TRUE(d.IsConnected());
}

TEST_F(RemoteDeviceTest, ConnectionClosedBeforeItWasAnsweredNeverComesUp) {
  Describe("[faults]\nconnect_delay_ms=5000\n");
  RemoteDevice d(root_);
  std::shared_ptr<ConnectAttempt> attempt;
  ASSERT_EQ(d.BeginConnect(attempt), 0);
  EXPECT_EQ(attempt->ready.Wait(100), platform::WaitResult::Timeout);
  auto start = Clock::now();
  d.Disconnect();  // wakes and joins the late answer at once
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(attempt->ready.IsSet());
  EXPECT_FALSE(d.IsConnected());
}

TEST_F(RemoteDeviceTest, ConnectionRefusedWithAnErrorResult) {
  Describe("[faults]\nconnect_result=0x80004005\n");
  RemoteDevice d(root_);
  std::shared_ptr<ConnectAttempt> attempt;
  ASSERT_EQ(d.BeginConnect(attempt), 0);
  ASSERT_EQ(attempt->ready.Wait(1000), platform::WaitResult::Signaled);
  EXPECT_EQ(uint32_t(attempt->result.load()), 0x80004005u);
  EXPECT_FALSE(d.IsConnected());
}

TEST_F(RemoteDeviceTest, DisconnectFromAnotherThreadEndsABlockedRead) {
  Describe("[faults]\nblock_read_at=1\n");
  Put("data.bin", "abc");
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\data.bin", kGenericRead, 0, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  bool ok = true;
  int32_t remote = 0;
  std::thread reader([&] {
    char buf[8];
    uint32_t got = 0;
    ok = d.ReadFile(h, buf, sizeof buf, &got);
    remote = RemoteDevice::LastRemoteError();
  });
  // Time for the reader to block; one that had not reached its read would find the connection
  // closed and fail the same way.
  LetTimePass(100);
  d.Disconnect();
  reader.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(remote, kRemoteNotConnected);
  // The handle belonged to that connection.
  Connected();
  char buf[8];
  uint32_t got = 0;
  EXPECT_FALSE(d.ReadFile(h, buf, sizeof buf, &got));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrInvalidHandle);
}

TEST_F(RemoteDeviceTest, DisconnectFromAnotherThreadEndsABlockedWrite) {
  Describe("[faults]\nblock_write_at=2\n");
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\out.bin", kGenericWrite, 0, kCreateAlways, platform::kFileAttributeNormal);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(d.WriteFile(h, "first", 5, &done));
  bool ok = true;
  std::thread writer([&] { ok = d.WriteFile(h, "second", 6, &done); });
  // Time for the writer to block; one that had not reached its write would fail the same way.
  LetTimePass(100);
  d.Disconnect();
  writer.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadText(root_ / "out.bin"), "first");
}

// --- version and system information ---

TEST_F(RemoteDeviceTest, VersionAndProcessorComeFromTheDescription) {
  struct Case {
    const char* description;
    uint32_t major, processor;
  } cases[] = {{"", 5, 5}, {"[system]\nmajor=2\n", 2, 5}, {"[system]\nmajor=4\nprocessor=MIPS\n", 4, 1}};
  for (const auto& c : cases) {
    Describe(c.description);
    RemoteDevice& d = Connected();
    VersionInfo v;
    SystemInfo s;
    ASSERT_TRUE(d.GetVersion(v));
    ASSERT_TRUE(d.GetSystemInfo(s));
    EXPECT_EQ(v.majorVersion, c.major) << c.description;
    EXPECT_EQ(s.processorArchitecture, c.processor) << c.description;
  }
}

// --- listing ---

TEST_F(RemoteDeviceTest, ListingGivesNamesSizesAndAttributesAndNeverThePlatformsOwnEntries) {
  Describe("[cards]\ncard1=Storage Card\n");
  Put("Storage Card/Orvalis/userfile.usr", std::string(1234, 'u'));
  Put("registry.txt", "x");
  Put("dev/COM1", "x");
  Put(".attributes.lock", "");
  Put("Readme.TXT", "12345");
  fs::create_directories(root_ / "Windows");
  RemoteDevice& d = Connected();
  std::vector<FindData> found;
  ASSERT_TRUE(d.FindAllFiles(u"\\*", kFindAttributes | kFindName | kFindSizeLow, found));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, u"Storage Card");  // cards first
  EXPECT_EQ(found[0].attributes, platform::kFileAttributeDirectory | platform::kFileAttributeTemporary);
  EXPECT_EQ(found[1].name, u"Readme.TXT");
  EXPECT_EQ(found[1].attributes, platform::kFileAttributeNormal);
  EXPECT_EQ(found[1].sizeLow, 5u);
  EXPECT_EQ(found[2].name, u"Windows");
  EXPECT_EQ(found[2].attributes, platform::kFileAttributeDirectory);
  ASSERT_TRUE(d.FindAllFiles(u"\\STORAGE CARD\\orvalis\\*.USR", kFindAttributes | kFindName | kFindSizeLow, found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, u"userfile.usr");
  EXPECT_EQ(found[0].sizeLow, 1234u);
  EXPECT_NE(found[0].lastWriteTime.Value(), 0u);
}

TEST_F(RemoteDeviceTest, TheTopListsTheMountedCardsFirstInTheCardTablesOrder) {
  Describe("[cards]\ncard1=Zeta Card\ncard2=Missing\ncard3=alpha card\n");
  fs::create_directories(root_ / "Alpha Card");
  fs::create_directories(root_ / "Zeta Card");
  fs::create_directories(root_ / "Beta");
  RemoteDevice& d = Connected();
  EXPECT_EQ(Names(d, u"\\*", kFindFoldersOnly), (std::vector<std::u16string>{u"Zeta Card", u"Alpha Card", u"Beta"}));
  EXPECT_EQ(d.GetFileAttributes(u"\\Beta"), platform::kFileAttributeDirectory);
}

// A card held is told from any card put in under its name since, and a path that leads to no
// folder, or one the device refuses, holds nothing.
TEST_F(RemoteDeviceTest, AHeldFolderIsToldFromAnotherUnderItsName) {
  Describe("[cards]\ncard1=Storage Card\n");
  fs::create_directories(root_ / "Storage Card" / "Orvalis");
  Put("Storage Card/file.txt", "f");
  RemoteDevice& d = Connected();
  using platform::StillThere;
  for (const char16_t* none : {u"\\SD Card", u"\\Storage Card\\file.txt", u"\\..\\elsewhere", u"\\.device.ini"}) {
    EXPECT_FALSE(d.HoldFolder(none).holds()) << platform::ToUtf8(none);
    EXPECT_NE(RemoteDevice::LastDeviceError(), 0u);
  }
  const platform::HeldFolder card = d.HoldFolder(u"\\storage card");
  ASSERT_TRUE(card.holds());
  const struct {
    const char* what;
    std::function<void()> change;
    StillThere now;
  } cases[] = {
      {"in place", [] {}, StillThere::Yes},
      {"pulled", [&] { fs::rename(root_ / "Storage Card", root_ / "pulled"); }, StillThere::Gone},
      {"put back", [&] { fs::rename(root_ / "pulled", root_ / "Storage Card"); }, StillThere::Yes},
      {"another under its name",
       [&] {
         fs::rename(root_ / "Storage Card", root_ / "pulled");
         fs::create_directories(root_ / "Storage Card" / "Orvalis");
       },
       StillThere::Replaced},
      {"a file under its name",
       [&] {
         fs::remove_all(root_ / "Storage Card");
         Put("Storage Card", "not a card");
       },
       StillThere::Gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(d.FolderStillThere(u"\\Storage Card\\.", card), c.now);
  }
  EXPECT_EQ(d.FolderStillThere(u"\\pulled", card), StillThere::Yes);
  EXPECT_EQ(d.FolderStillThere(u"\\pulled", platform::HeldFolder()), StillThere::Unknown);
  d.Disconnect();
  EXPECT_EQ(d.FolderStillThere(u"\\pulled", card), StillThere::Unknown);
  EXPECT_EQ(RemoteDevice::LastRemoteError(), kRemoteNotConnected);
  EXPECT_FALSE(d.HoldFolder(u"\\pulled").holds());
}

TEST_F(RemoteDeviceTest, ListingFlagsLeaveOutFilesAndHiddenEntries) {
  Put("Card/a.txt", "a");
  fs::create_directories(root_ / "Shown");
  fs::create_directories(root_ / "Hidden");
  Put("Hidden.txt", "h");
  RemoteDevice& d = Connected();
  ASSERT_TRUE(d.SetFileAttributes(u"\\Hidden", platform::kFileAttributeHidden));
  ASSERT_TRUE(d.SetFileAttributes(u"\\Hidden.txt", platform::kFileAttributeHidden));
  std::vector<FindData> found;
  ASSERT_TRUE(d.FindAllFiles(u"\\*.*", kFindAttributes | kFindName, found));
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[1].name, u"Hidden");
  EXPECT_EQ(found[1].attributes, platform::kFileAttributeDirectory | platform::kFileAttributeHidden);
  EXPECT_EQ(found[2].name, u"Hidden.txt");
  EXPECT_EQ(found[2].attributes, platform::kFileAttributeHidden);
  EXPECT_EQ(Names(d, u"\\*", kFindFoldersOnly), (std::vector<std::u16string>{u"Card", u"Hidden", u"Shown"}));
  EXPECT_EQ(Names(d, u"\\*", kFindNoHidden), (std::vector<std::u16string>{u"Card", u"Shown"}));
  EXPECT_EQ(Names(d, u"\\*", 0xE081), (std::vector<std::u16string>{u"Card", u"Shown"}));
}

TEST_F(RemoteDeviceTest, ListingPatterns) {
  Put("Logs/a.log", "");
  Put("Logs/B.LOG", "");
  Put("Logs/c.txt", "");
  Put("Logs/noext", "");
  RemoteDevice& d = Connected();
  struct Case {
    std::u16string pattern;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"\\Logs\\*.*", {u"a.log", u"B.LOG", u"c.txt", u"noext"}},
      {u"\\logs\\*.log", {u"a.log", u"B.LOG"}},
      {u"\\\\Logs\\\\?.txt", {u"c.txt"}},
      {u"\\Logs\\NOEXT", {u"noext"}},
      {u"\\Logs\\*x*", {u"c.txt", u"noext"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(d, c.pattern, 0), c.names);
  std::vector<FindData> found;
  EXPECT_FALSE(d.FindAllFiles(u"\\Missing\\*", 0, found));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrPathNotFound);
  EXPECT_FALSE(d.FindAllFiles(u"\\dev\\*", 0, found));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  EXPECT_FALSE(d.FindAllFiles(u"\\Logs\\..\\*", 0, found));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrInvalidName);
}

// --- folders ---

TEST_F(RemoteDeviceTest, FoldersAreCreatedOnceAndNeedTheirParent) {
  RemoteDevice& d = Connected();
  EXPECT_TRUE(d.CreateDirectory(u"\\Orvalis"));
  EXPECT_TRUE(fs::is_directory(root_ / "Orvalis"));
  EXPECT_FALSE(d.CreateDirectory(u"\\ORVALIS\\"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAlreadyExists);
  EXPECT_TRUE(d.CreateDirectory(u"\\orvalis\\Wafer Configs\\"));
  EXPECT_TRUE(fs::is_directory(root_ / "Orvalis/Wafer Configs"));  // the parent's spelling is kept
  EXPECT_FALSE(d.CreateDirectory(u"\\Missing\\Inner"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrPathNotFound);
  EXPECT_EQ(d.GetFileAttributes(u"\\Orvalis\\wafer configs"), platform::kFileAttributeDirectory);
}

// --- files: create, open, read, write, size, close ---

TEST_F(RemoteDeviceTest, CreateNewOnAnExistingFileFailsWith80) {
  Put("Orvalis/UserFile.usr", "old");
  RemoteDevice& d = Connected();
  EXPECT_EQ(d.CreateFile(u"\\Orvalis\\userfile.usr", kGenericWrite, 0, kCreateNew, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileExists);
  EXPECT_EQ(RemoteDevice::LastRemoteError(), 0);
  EXPECT_EQ(ReadText(root_ / "Orvalis/UserFile.usr"), "old");
}

TEST_F(RemoteDeviceTest, CreateAlwaysReplacesAndKeepsTheSpellingOnDisk) {
  Put("Orvalis/UserFile.usr", "old contents");
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\ORVALIS\\userfile.USR", kGenericWrite, 0, kCreateAlways, platform::kFileAttributeNormal);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(d.WriteFile(h, "new", 3, &done));
  EXPECT_EQ(done, 3u);
  ASSERT_TRUE(d.CloseHandle(h));
  EXPECT_EQ(ReadText(root_ / "Orvalis/UserFile.usr"), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Orvalis"), fs::directory_iterator()), 1);
  // A new file keeps the spelling it was given.
  h = d.CreateFile(u"\\orvalis\\New File.TXT", kGenericWrite, 0, kCreateNew, 0);
  ASSERT_NE(h, kInvalidHandle);
  d.CloseHandle(h);
  EXPECT_TRUE(fs::exists(root_ / "Orvalis/New File.TXT"));
}

TEST_F(RemoteDeviceTest, WrittenFilesReadBackByteForByteAndAShortReadMarksTheEnd) {
  std::string data;
  for (int i = 0; i < 150000; ++i) data.push_back(char(i * 7 + i / 251));
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\big.bin", kGenericWrite, 0, kCreateAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  ASSERT_TRUE(d.WriteFile(h, data.data(), uint32_t(data.size()), &done));
  EXPECT_EQ(done, data.size());
  uint32_t high = 1;
  EXPECT_EQ(d.GetFileSize(h, &high), data.size());
  EXPECT_EQ(high, 0u);
  ASSERT_TRUE(d.CloseHandle(h));
  EXPECT_FALSE(d.CloseHandle(h));

  h = d.CreateFile(u"\\BIG.BIN", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  std::string back;
  char buf[20000];
  for (;;) {
    ASSERT_TRUE(d.ReadFile(h, buf, sizeof buf, &done));
    back.append(buf, done);
    if (done < sizeof buf) break;
  }
  EXPECT_EQ(back, data);
  EXPECT_FALSE(d.WriteFile(h, "x", 1, &done));  // opened for reading
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  d.CloseHandle(h);
}

TEST_F(RemoteDeviceTest, OpeningWithoutSharingShutsOutOtherOpeners) {
  Put("a.txt", "a");
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\a.txt", kGenericWrite, 0, kOpenAlways, 0);
  ASSERT_NE(h, kInvalidHandle);
  EXPECT_EQ(d.CreateFile(u"\\A.TXT", kGenericRead, kFileShareRead, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrSharingViolation);
  d.CloseHandle(h);
  h = d.CreateFile(u"\\A.TXT", kGenericRead, kFileShareRead, kOpenExisting, 0);
  EXPECT_NE(h, kInvalidHandle);
}

TEST_F(RemoteDeviceTest, PathsThatAreRefused) {
  Put("Orvalis/a.txt", "a");
  Put(".device.ini", "");
  RemoteDevice& d = Connected();
  struct Case {
    std::u16string path;
    uint32_t error;
  } cases[] = {
      {u"\\Orvalis\\..\\..\\etc\\passwd", platform::kErrInvalidName},
      {u"\\..", platform::kErrInvalidName},
      {std::u16string(u"\\Orvalis\\a.txt\0.x", 17), platform::kErrInvalidName},
      {u"C:\\Orvalis\\a.txt", platform::kErrInvalidName},
      {u"\\Orvalis\\a*.txt", platform::kErrInvalidName},
      {u"\\.device.ini", platform::kErrAccessDenied},
      {u"\\.DEVICE.INI", platform::kErrAccessDenied},
      {u"\\.attributes", platform::kErrAccessDenied},
      {u"\\registry.txt", platform::kErrAccessDenied},
      {u"\\dev\\COM1", platform::kErrAccessDenied},
      {u"\\Missing\\a.txt", platform::kErrPathNotFound},
      {u"\\Orvalis\\a.txt\\b", platform::kErrPathNotFound},
  };
  for (const auto& c : cases) {
    std::string shown(c.path.begin(), c.path.end());
    EXPECT_EQ(d.CreateFile(c.path, kGenericWrite, 0, kCreateAlways, 0), kInvalidHandle) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), c.error) << shown;
    EXPECT_EQ(d.GetFileAttributes(c.path), kInvalidAttributes) << shown;
    EXPECT_FALSE(d.DeleteFile(c.path)) << shown;
  }
  EXPECT_TRUE(fs::exists(root_ / ".device.ini"));
  EXPECT_FALSE(fs::exists(root_.parent_path() / "etc"));
}

// --- names the device cannot hold ---

// One table for both sides: names a device file system holds (non-ASCII ones among them) and names
// it cannot, with each control character in the middle and at the end of a name.
struct DeviceName {
  std::string utf8;
  bool held;
};

std::vector<DeviceName> DeviceNames() {
  std::vector<DeviceName> names = {
      {"plain.txt", true},
      {"Wafer \xC3\xA9t\xC3\xA9 \xC3\x98.WAF", true},         // Latin letters beyond ASCII
      {"\xE6\xB8\xA9\xE5\xBA\xA6 \xCE\xA9.log", true},        // CJK and Greek
      {"\xF0\x9F\x8C\xA1 probe.tst", true},                   // beyond 16 bits: a surrogate pair
      {"Etch..2_ ~!@#$%^&()+=[]{};',", true},                 // punctuation the device holds
      {" spaced out ", true},
      {"name\r", false},
      {"name\n", false},
      {"name\t", false},
      {"line\r\nbreak", false},
      {"tab\tinside", false},
      {"colon:name", false},
      {"pipe|name", false},
  };
  for (int c = 0x01; c < 0x20; ++c) {
    names.push_back({"mid" + std::string(1, char(c)) + "dle.txt", false});
    names.push_back({"end.txt" + std::string(1, char(c)), false});
  }
  return names;
}

std::string Shown(const std::string& name) {
  std::string out;
  for (unsigned char c : name) out += c < 0x20 ? platform::FormatC("\\x%02X", unsigned(c)) : std::string(1, char(c));
  return out;
}

// The handheld's path mapping and the device stand-in refuse the same names, with the device's own
// error, wherever the name stands in a path and even when the host folder holds a file of that
// name (as a PC may put there); what they accept they both reach as the same file, and neither
// side lists a name it would then refuse to open.
TEST_F(RemoteDeviceTest, NamesTheDeviceCannotHoldAreRefusedAlikeOnBothSides) {
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", root_.string());
  const fs::path root = platform::DeviceRoot();
  fs::create_directories(root / "Storage Card");
  for (const DeviceName& n : DeviceNames())
    if (!n.held) Put("Storage Card/" + n.utf8, "put there by the PC");
  RemoteDevice& d = Connected();
  std::vector<std::u16string> held;
  for (const DeviceName& n : DeviceNames()) {
    SCOPED_TRACE(Shown(n.utf8));
    const std::u16string name = platform::FromUtf8(n.utf8);
    const std::u16string path = u"\\Storage Card\\" + name;
    const uint32_t refused = n.held ? 0u : platform::kErrInvalidName;
    // The handheld: its mapping, and a listing that goes through it.
    const auto mapped = platform::MapDevicePath(std::u16string_view(path));
    EXPECT_EQ(mapped.has_value(), n.held);
    std::vector<platform::FolderEntry> listed;
    EXPECT_EQ(platform::ListDeviceFolder(u"\\Missing\\" + name + u"\\*", platform::kListAll, listed),
              n.held ? platform::kErrPathNotFound : refused);
    // The stand-in, for the name at the end of a path and inside one, under a folder that is missing.
    const uint32_t h = d.CreateFile(path, kGenericWrite, 0, kCreateNew, 0);
    EXPECT_EQ(h != kInvalidHandle, n.held);
    EXPECT_EQ(RemoteDevice::LastDeviceError(), refused);
    if (h != kInvalidHandle) {
      uint32_t done = 0;
      EXPECT_TRUE(d.WriteFile(h, n.utf8.data(), uint32_t(n.utf8.size()), &done));
      EXPECT_TRUE(d.CloseHandle(h));
      held.push_back(name);
    }
    EXPECT_FALSE(d.CreateDirectory(path + u"\\inner"));
    EXPECT_EQ(RemoteDevice::LastDeviceError(), n.held ? platform::kErrPathNotFound : refused);
    EXPECT_FALSE(d.CreateDirectory(u"\\Missing\\" + name));
    EXPECT_EQ(RemoteDevice::LastDeviceError(), n.held ? platform::kErrPathNotFound : refused);
    EXPECT_EQ(d.GetFileAttributes(path), n.held ? platform::kFileAttributeNormal : kInvalidAttributes);
    EXPECT_EQ(RemoteDevice::LastDeviceError(), refused);
    EXPECT_EQ(d.SetFileAttributes(path, platform::kFileAttributeArchive), n.held);
    EXPECT_EQ(RemoteDevice::LastDeviceError(), refused);
    EXPECT_EQ(d.DeleteFile(path + u".gone"), false);
    EXPECT_EQ(RemoteDevice::LastDeviceError(), n.held ? platform::kErrFileNotFound : refused);
    if (n.held) {
      // Both sides reach the one file, spelled as given, whatever the case of the path.
      ASSERT_TRUE(mapped);
      EXPECT_EQ(*mapped, root / "Storage Card" / n.utf8);
      EXPECT_EQ(platform::MapDevicePath(std::u16string_view(u"\\STORAGE CARD\\" + name)), mapped);
      EXPECT_EQ(ReadText(*mapped), n.utf8);
      EXPECT_EQ(d.GetFileAttributes(path), platform::kFileAttributeArchive);
    } else {
      EXPECT_EQ(ReadText(root / "Storage Card" / n.utf8), "put there by the PC");  // untouched
    }
  }
  // Each side lists what it can open, and only that.
  std::sort(held.begin(), held.end());
  std::vector<std::u16string> standIn = Names(d, u"\\Storage Card\\*", 0);
  std::sort(standIn.begin(), standIn.end());
  EXPECT_EQ(standIn, held);
  std::vector<platform::FolderEntry> listed;
  ASSERT_EQ(platform::ListDeviceFolder(u"\\Storage Card\\*", platform::kListAll, listed), 0u);
  std::vector<std::u16string> handheld;
  for (const auto& e : listed) handheld.push_back(e.name);
  std::sort(handheld.begin(), handheld.end());
  EXPECT_EQ(handheld, held);
}

// Whatever the attribute file keeps it reads back: a name it could not read back (a CR at its end
// is taken for part of the line end, a line feed splits the line in two) is refused before it is
// written, so no line of the file ever stands for another name than the one it was kept for.
TEST_F(RemoteDeviceTest, EveryNameTheAttributeFileKeepsReadsBack) {
  fs::create_directories(root_ / "Storage Card");
  Put("Storage Card/victim.txt", "v");
  std::vector<std::string> kept;
  for (const DeviceName& n : DeviceNames()) {
    for (const std::string& relative : {n.utf8, "Storage Card/" + n.utf8}) {
      SCOPED_TRACE(Shown(relative));
      std::ofstream(root_ / relative) << "x";  // the host folder holds even the names the device cannot
      const std::string before = ReadText(root_ / platform::kDeviceAttributesName);
      const uint32_t stored = platform::StoreAttributes(root_, relative, platform::kFileAttributeHidden);
      if (n.held) {
        EXPECT_EQ(stored, 0u);
        EXPECT_EQ(platform::ReadStoredAttributes(root_, relative), platform::kFileAttributeHidden);
        kept.push_back(relative);
      } else {
        EXPECT_EQ(stored, platform::kErrInvalidName);
        EXPECT_EQ(platform::ReadStoredAttributes(root_, relative), 0u);
        EXPECT_EQ(ReadText(root_ / platform::kDeviceAttributesName), before);
      }
    }
  }
  // A name whose line feed would make a second line that speaks for another file.
  const std::string forged = "Storage Card/x\n00000002 Storage Card/victim.txt";
  EXPECT_EQ(platform::StoreAttributes(root_, forged, platform::kFileAttributeSystem), platform::kErrInvalidName);
  EXPECT_EQ(platform::ReadStoredAttributes(root_, "Storage Card/victim.txt"), 0u);
  // Nor is anything kept for the root itself, which no line names.
  EXPECT_EQ(platform::StoreAttributes(root_, "", platform::kFileAttributeHidden), platform::kErrInvalidName);
  // Every name kept still reads back after all the rewrites.
  for (const std::string& relative : kept)
    EXPECT_EQ(platform::ReadStoredAttributes(root_, relative), platform::kFileAttributeHidden) << relative;
}

TEST_F(RemoteDeviceTest, DoubledBackslashesReadAsOne) {
  Put("Storage Card/Orvalis/x.waf", "w");
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\\\Storage Card\\\\Orvalis\\\\X.WAF", kGenericRead, 0, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle);
  char c = 0;
  uint32_t done = 0;
  ASSERT_TRUE(d.ReadFile(h, &c, 1, &done));
  EXPECT_EQ(c, 'w');
}

TEST_F(RemoteDeviceTest, OpeningAMissingFileGives2AndAMissingFolder3) {
  fs::create_directories(root_ / "Orvalis");
  RemoteDevice& d = Connected();
  EXPECT_EQ(d.CreateFile(u"\\Orvalis\\none.usr", kGenericRead, 0, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileNotFound);
  EXPECT_EQ(d.CreateFile(u"\\Nothing\\none.usr", kGenericRead, 0, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrPathNotFound);
  EXPECT_EQ(d.CreateFile(u"\\Orvalis", kGenericRead, 0, kOpenExisting, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
}

// --- attributes ---

TEST_F(RemoteDeviceTest, AttributesAreKeptAcrossReconnectsAndDevices) {
  Put("Storage Card/Orvalis/userfile.usr", "u");
  {
    RemoteDevice& d = Connected();
    ASSERT_TRUE(d.SetFileAttributes(u"\\Storage Card\\Orvalis\\", platform::kFileAttributeHidden));
    ASSERT_TRUE(d.SetFileAttributes(u"\\Storage Card\\Orvalis\\userfile.usr", platform::kFileAttributeHidden));
    d.Disconnect();
  }
  device_.reset();
  RemoteDevice& d = Connected();
  EXPECT_EQ(d.GetFileAttributes(u"\\storage card\\orvalis"),
            platform::kFileAttributeDirectory | platform::kFileAttributeHidden);
  EXPECT_EQ(d.GetFileAttributes(u"\\Storage Card\\Orvalis\\USERFILE.USR"), platform::kFileAttributeHidden);
  EXPECT_EQ(d.GetFileAttributes(u"\\Storage Card"),
            platform::kFileAttributeDirectory | platform::kFileAttributeTemporary);
  EXPECT_EQ(d.GetFileAttributes(u"\\"), platform::kFileAttributeDirectory);
  EXPECT_EQ(d.GetFileAttributes(u"\\Storage Card\\none"), kInvalidAttributes);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileNotFound);
  // Normal clears what was kept.
  ASSERT_TRUE(d.SetFileAttributes(u"\\Storage Card\\Orvalis\\userfile.usr", platform::kFileAttributeNormal));
  EXPECT_EQ(d.GetFileAttributes(u"\\Storage Card\\Orvalis\\userfile.usr"), platform::kFileAttributeNormal);
  // The side file is not a device file.
  EXPECT_EQ(Names(d, u"\\*", 0), std::vector<std::u16string>{u"Storage Card"});
}

TEST_F(RemoteDeviceTest, AFileReplacedTakesTheAttributesItIsCreatedWith) {
  RemoteDevice& d = Connected();
  uint32_t h = d.CreateFile(u"\\x.usr", kGenericWrite, 0, kCreateAlways, platform::kFileAttributeNormal);
  d.CloseHandle(h);
  ASSERT_TRUE(d.SetFileAttributes(u"\\x.usr", platform::kFileAttributeHidden));
  h = d.CreateFile(u"\\X.USR", kGenericWrite, 0, kCreateAlways, platform::kFileAttributeNormal);
  ASSERT_NE(h, kInvalidHandle);
  d.CloseHandle(h);
  EXPECT_EQ(d.GetFileAttributes(u"\\x.usr"), platform::kFileAttributeNormal);
  ASSERT_TRUE(d.SetFileAttributes(u"\\x.usr", platform::kFileAttributeReadOnly));
  EXPECT_EQ(d.CreateFile(u"\\x.usr", kGenericWrite, 0, kCreateAlways, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
}

// --- delete ---

TEST_F(RemoteDeviceTest, DeleteRemovesTheFileAndWhatWasKeptForIt) {
  Put("Orvalis/Old.tst", "t");
  RemoteDevice& d = Connected();
  ASSERT_TRUE(d.SetFileAttributes(u"\\Orvalis\\Old.tst", platform::kFileAttributeHidden));
  EXPECT_TRUE(d.DeleteFile(u"\\orvalis\\OLD.TST"));
  EXPECT_FALSE(fs::exists(root_ / "Orvalis/Old.tst"));
  EXPECT_FALSE(d.DeleteFile(u"\\Orvalis\\Old.tst"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileNotFound);
  EXPECT_FALSE(d.DeleteFile(u"\\Orvalis"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  uint32_t h = d.CreateFile(u"\\Orvalis\\Old.tst", kGenericWrite, 0, kCreateNew, 0);
  d.CloseHandle(h);
  EXPECT_EQ(d.GetFileAttributes(u"\\Orvalis\\Old.tst"), platform::kFileAttributeNormal);
}

// --- processes ---

class RemoteDeviceProcessTest : public RemoteDeviceTest {
 protected:
  void SetUp() override {
    RemoteDeviceTest::SetUp();
    Describe(std::string("[programs]\norvalisce.exe=") + DEVICE_TEST_PROGRAM + "\n");
    Put("Orvalis/OrvalisCE.exe", "device program");
    Put("Orvalis/other.exe", "device program");
  }
  std::string WaitForStart(size_t lines) {
    WaitUntil([&] {
      const std::string s = ReadText(root_ / "started.txt");
      return size_t(std::count(s.begin(), s.end(), '\n')) >= lines;
    });
    return ReadText(root_ / "started.txt");
  }
};

TEST_F(RemoteDeviceProcessTest, StartsTheMappedProgramWithTheWholeCommandLineAsOneArgument) {
  RemoteDevice& d = Connected();
  ASSERT_TRUE(d.CreateProcess(u"\\Orvalis\\orvalisce.exe", u"NEWUSERS with spaces")) << RemoteDevice::LastDeviceError();
  EXPECT_EQ(WaitForStart(1), "1|NEWUSERS with spaces|" + root_.string() + "\n");
  ASSERT_TRUE(d.CreateProcess(u"\\ORVALIS\\ORVALISCE.EXE", u""));
  EXPECT_EQ(WaitForStart(2), "1|NEWUSERS with spaces|" + root_.string() + "\n0||" + root_.string() + "\n");
}

TEST_F(RemoteDeviceProcessTest, AMissingOrUnmappedProgramIsNotStarted) {
  RemoteDevice& d = Connected();
  EXPECT_FALSE(d.CreateProcess(u"\\orvalisce.exe", u"NEWUSERS"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileNotFound);
  EXPECT_FALSE(d.CreateProcess(u"\\Orvalis\\other.exe", u"NEWUSERS"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), kErrBadProgram);
  EXPECT_EQ(d.RunningPrograms(), 0u);
  EXPECT_FALSE(fs::exists(root_ / "started.txt"));
}

TEST_F(RemoteDeviceProcessTest, ARunningProgramsFileCannotBeWrittenOrDeletedUntilItEnds) {
  RemoteDevice& d = Connected();
  ASSERT_TRUE(d.CreateProcess(u"\\Orvalis\\OrvalisCE.exe", u""));
  WaitForStart(1);
  EXPECT_EQ(d.RunningPrograms(), 1u);
  EXPECT_EQ(d.CreateFile(u"\\Orvalis\\orvalisce.exe", kGenericWrite, 0, kOpenAlways, 0), kInvalidHandle);
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrSharingViolation);
  EXPECT_FALSE(d.DeleteFile(u"\\Orvalis\\orvalisce.exe"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrSharingViolation);
  uint32_t h = d.CreateFile(u"\\Orvalis\\orvalisce.exe", kGenericRead, kFileShareRead, kOpenExisting, 0);
  EXPECT_NE(h, kInvalidHandle);  // reading it is fine
  d.CloseHandle(h);

  std::ofstream(root_ / "stop") << "";
  WaitUntil([&] { return d.RunningPrograms() == 0; });
  EXPECT_EQ(d.RunningPrograms(), 0u);  // ended and reaped, never waited for by the caller
  h = d.CreateFile(u"\\Orvalis\\orvalisce.exe", kGenericWrite, 0, kOpenAlways, 0);
  EXPECT_NE(h, kInvalidHandle);
  d.CloseHandle(h);
  EXPECT_TRUE(d.DeleteFile(u"\\Orvalis\\orvalisce.exe"));
}

// --- injected faults ---

TEST_F(RemoteDeviceTest, TheNthReadOrWriteFails) {
  Describe("[faults]\nfail_read_at=2\nfail_write_at=3\n");
  Put("in.bin", "abcdef");
  RemoteDevice& d = Connected();
  uint32_t in = d.CreateFile(u"\\in.bin", kGenericRead, 0, kOpenExisting, 0);
  uint32_t out = d.CreateFile(u"\\out.bin", kGenericWrite, 0, kCreateAlways, 0);
  char buf[2];
  uint32_t done = 0;
  EXPECT_TRUE(d.ReadFile(in, buf, 2, &done));
  EXPECT_FALSE(d.ReadFile(in, buf, 2, &done));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), kErrReadFault);
  EXPECT_EQ(RemoteDevice::LastRemoteError(), 0);
  EXPECT_TRUE(d.ReadFile(in, buf, 2, &done));
  EXPECT_TRUE(d.WriteFile(out, "1", 1, &done));
  EXPECT_TRUE(d.WriteFile(out, "2", 1, &done));
  EXPECT_FALSE(d.WriteFile(out, "3", 1, &done));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), kErrWriteFault);
  EXPECT_TRUE(d.WriteFile(out, "4", 1, &done));
  // Counts start again with each connection.
  Connected();
  in = d.CreateFile(u"\\in.bin", kGenericRead, 0, kOpenExisting, 0);
  EXPECT_TRUE(d.ReadFile(in, buf, 2, &done));
  EXPECT_FALSE(d.ReadFile(in, buf, 2, &done));
}

TEST_F(RemoteDeviceTest, CallsFromManyThreadsWhileTheConnectionIsClosed) {
  Put("f.bin", std::string(100000, 'f'));
  RemoteDevice& d = Connected();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        uint32_t h = d.CreateFile(u"\\f.bin", kGenericRead, kFileShareRead, kOpenExisting, 0);
        char buf[4096];
        uint32_t done = 0;
        d.ReadFile(h, buf, sizeof buf, &done);
        std::vector<FindData> found;
        d.FindAllFiles(u"\\*", 0, found);
        d.CloseHandle(h);
      }
    });
  for (int i = 0; i < 10; ++i) {
    std::shared_ptr<ConnectAttempt> attempt;
    d.BeginConnect(attempt);
    LetTimePass(2);  // the connection is cut at varying points of its calls, on purpose
    d.Disconnect();
  }
  for (auto& t : threads) t.join();
}

}  // namespace

// ---- links, moves and replacing files ----
namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DeviceRootLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("orvalis-links-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "device";
    outside_ = base_ / "elsewhere";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    device_.reset();
    fs::remove_all(base_);
  }
  void Put(const fs::path& path, const std::string& contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
  }
  RemoteDevice& Connected() {
    if (!device_) device_ = std::make_shared<RemoteDevice>(root_);
    std::shared_ptr<ConnectAttempt> attempt;
    EXPECT_EQ(device_->BeginConnect(attempt), 0);
    EXPECT_EQ(attempt->ready.Wait(2000), platform::WaitResult::Signaled);
    return *device_;
  }
  // The names in the device folder `folder` (relative to the root) that begin with `start`.
  std::set<std::string> NamesIn(const std::string& folder, const std::string& start) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / folder))
      if (e.path().filename().string().rfind(start, 0) == 0) names.insert(e.path().filename().string());
    return names;
  }
  // What a download of the device file `folder`\`name`, killed mid-write in a process of its own
  // (SIGKILL), leaves beside it: the name of its temporary, "dying" in it; empty if it left none.
  std::string LeftoverOfAKilledDownload(const std::string& folder, const std::string& name) {
    const std::set<std::string> before = NamesIn(folder, name);
    ChildProcess download;
    if (!download.Start(DEVICE_TEST_WRITER, {root_.string(), "\\" + folder + "\\" + name, "dying"})) return {};
    const bool writing = WaitUntil([&] { return download.Output() == "writing\n" || !download.Running(); }, 10000);
    download.Kill();
    download.WaitFinished(10000);
    std::set<std::string> left = NamesIn(folder, name);
    for (const std::string& n : before) left.erase(n);
    return writing && download.Output() == "writing\n" && left.size() == 1 ? *left.begin() : std::string();
  }

  fs::path base_, root_, outside_;
  std::shared_ptr<RemoteDevice> device_;
};

TEST_F(DeviceRootLinksTest, LinksOutOfTheRootAreRefusedWithAccessDenied) {
  // A folder link on the ohm files, a file link on the user list, a link that leads nowhere.
  Put(outside_ / "victim.ohm", "outside ohm");
  Put(outside_ / "passwd", "outside file");
  fs::create_directories(root_ / "Storage Card/Orvalis");
  fs::create_directory_symlink(outside_, root_ / "Storage Card/Orvalis/Ohm Files");
  fs::create_symlink(outside_ / "passwd", root_ / "Storage Card/Orvalis/userfile.usr");
  fs::create_symlink(outside_ / "not-yet", root_ / "Storage Card/Orvalis/systemlist.stm");
  RemoteDevice& d = Connected();
  const std::u16string paths[] = {
      u"\\Storage Card\\Orvalis\\Ohm Files\\victim.ohm",
      u"\\Storage Card\\Orvalis\\Ohm Files\\new.ohm",
      u"\\Storage Card\\Orvalis\\Ohm Files",
      u"\\Storage Card\\Orvalis\\userfile.usr",
      u"\\Storage Card\\Orvalis\\systemlist.stm",
  };
  for (const auto& path : paths) {
    const std::string shown(path.begin(), path.end());
    for (uint32_t disposition : {kCreateAlways, kOpenExisting, kOpenAlways, kTruncateExisting, kCreateNew}) {
      EXPECT_EQ(d.CreateFile(path, kGenericWrite, 0, disposition, 0), kInvalidHandle) << shown;
      EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    }
    EXPECT_EQ(d.CreateFile(path, kGenericRead, 0, kOpenExisting, 0), kInvalidHandle) << shown;
    EXPECT_EQ(d.GetFileAttributes(path), kInvalidAttributes) << shown;
    EXPECT_FALSE(d.SetFileAttributes(path, platform::kFileAttributeHidden)) << shown;
    EXPECT_FALSE(d.CreateDirectory(path + u"\\sub")) << shown;
    EXPECT_FALSE(d.MoveFile(path, u"\\moved", kMoveReplaceExisting)) << shown;
    EXPECT_FALSE(d.MoveFile(u"\\Storage Card\\Orvalis\\x", path, kMoveReplaceExisting)) << shown;
  }
  // What lies beyond a link is not deleted; the links themselves may be (below).
  for (const auto& path : {paths[0], paths[1]}) {
    EXPECT_FALSE(d.DeleteFile(path));
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  }
  std::vector<FindData> found;
  EXPECT_FALSE(d.FindAllFiles(u"\\Storage Card\\Orvalis\\Ohm Files\\*", 0, found));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  // Outside, everything is as it was.
  EXPECT_EQ(ReadBytes(outside_ / "victim.ohm"), "outside ohm");
  EXPECT_EQ(ReadBytes(outside_ / "passwd"), "outside file");
  EXPECT_FALSE(fs::exists(outside_ / "new.ohm"));
  EXPECT_FALSE(fs::exists(outside_ / "not-yet"));
  EXPECT_FALSE(fs::exists(outside_ / "sub"));
}

// A link that leads out of the root, or nowhere, is not the device's file: no listing shows it (nor
// the size of what it leads to); the link itself can be deleted, and only the link goes.
TEST_F(DeviceRootLinksTest, LinksThatLeadOutAreNotListedAndDeleteRemovesOnlyTheLink) {
  const fs::path logs = root_ / "Storage Card/Orvalis/Logs";
  Put(outside_ / "secret.log", std::string(5000, 's'));
  Put(logs / "real.log", "a log");
  Put(logs / "target.log", "the inside target");
  fs::create_symlink(outside_ / "secret.log", logs / "out.log");
  fs::create_symlink("../../../../elsewhere/secret.log", logs / "climb.log");
  fs::create_symlink(outside_ / "missing.log", logs / "gone.log");
  fs::create_directory_symlink(outside_, logs / "outdir");
  fs::create_symlink("target.log", logs / "alias.log");
  fs::create_directory_symlink(root_ / "Storage Card/Orvalis", logs / "inner");
  fs::create_directory_symlink(outside_, root_ / "top-out");
  ASSERT_EQ(ReadBytes(logs / "climb.log"), std::string(5000, 's'));  // the relative link does lead out
  RemoteDevice& d = Connected();

  const auto names = [&](std::u16string_view pattern, uint32_t flags) {
    std::vector<FindData> found;
    EXPECT_TRUE(d.FindAllFiles(pattern, flags, found)) << RemoteDevice::LastDeviceError();
    std::vector<std::string> out;
    for (const auto& f : found) {
      out.push_back(platform::ToUtf8(f.name));
      // Every size shown is that of a file of the device.
      if (f.name == u"alias.log") {
        EXPECT_EQ(f.sizeLow, std::string("the inside target").size());
      }
      EXPECT_NE(f.sizeLow, 5000u) << out.back();
    }
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(u"\\Storage Card\\Orvalis\\Logs\\*", 0), (Names{"alias.log", "inner", "real.log", "target.log"}));
  EXPECT_EQ(names(u"\\Storage Card\\Orvalis\\Logs\\*.log", 0), (Names{"alias.log", "real.log", "target.log"}));
  EXPECT_EQ(names(u"\\Storage Card\\Orvalis\\Logs\\*", kFindFoldersOnly), (Names{"inner"}));
  EXPECT_EQ(names(u"\\*", 0), (Names{"Storage Card"}));

  // A link to a folder of the device is that folder, and no file to delete.
  EXPECT_FALSE(d.DeleteFile(u"\\Storage Card\\Orvalis\\Logs\\inner"));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
  for (const char16_t* name : {u"out.log", u"CLIMB.LOG", u"gone.log", u"outdir", u"alias.log"}) {
    const std::u16string path = std::u16string(u"\\Storage Card\\Orvalis\\Logs\\") + name;
    EXPECT_TRUE(d.DeleteFile(path)) << platform::ToUtf8(name) << ": " << RemoteDevice::LastDeviceError();
  }
  EXPECT_TRUE(d.DeleteFile(u"\\top-out")) << RemoteDevice::LastDeviceError();
  for (const char* name : {"out.log", "climb.log", "gone.log", "outdir", "alias.log"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(logs / name))) << name;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "top-out")));
  // What they led to is all still there.
  EXPECT_EQ(ReadBytes(outside_ / "secret.log"), std::string(5000, 's'));
  EXPECT_EQ(ReadBytes(logs / "target.log"), "the inside target");
  EXPECT_TRUE(fs::is_directory(outside_));
  EXPECT_TRUE(fs::is_directory(root_ / "Storage Card/Orvalis/Logs"));
  EXPECT_EQ(names(u"\\Storage Card\\Orvalis\\Logs\\*", 0), (Names{"inner", "real.log", "target.log"}));
}

// The device root may be named relative to the working folder, through a link, or with ".." in
// it: it is one place all the same, and a link under it that leads out is refused however the root
// was named. A ".." in a device path is refused by name.
TEST_F(DeviceRootLinksTest, ARootNamedRelativelyOrThroughALinkStillRefusesLinksOut) {
  Put(outside_ / "victim.ohm", "outside ohm");
  Put(outside_ / "passwd", "outside file");
  fs::create_directories(root_ / "Storage Card/Orvalis");
  fs::create_directory_symlink("../../../elsewhere", root_ / "Storage Card/Orvalis/Ohm Files");
  fs::create_directory_symlink(root_, base_ / "root-link");
  ASSERT_EQ(ReadBytes(root_ / "Storage Card/Orvalis/Ohm Files/victim.ohm"), "outside ohm");
  // Relative names are taken from the folder above the root, as a user would give them there.
  struct WorkingFolder {
    fs::path before = fs::current_path();
    explicit WorkingFolder(const fs::path& to) { fs::current_path(to); }
    ~WorkingFolder() { fs::current_path(before); }
  } working(base_);
  const std::string named[] = {
      "device",
      "root-link",
      (base_ / "root-link").string(),
      "elsewhere/../device",
      "../" + base_.filename().string() + "/device",
  };
  {
    EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", std::nullopt);
    for (const std::string& n : named) {
      deviceRoot.Set(n);
      const std::shared_ptr<RemoteDevice> device = ProcessDevice();
      EXPECT_EQ(device->root(), fs::canonical(root_)) << n;
      std::shared_ptr<ConnectAttempt> attempt;
      ASSERT_EQ(device->BeginConnect(attempt), 0);
      ASSERT_EQ(attempt->ready.Wait(20000), platform::WaitResult::Signaled);
      RemoteDevice& d = *device;
      for (const char16_t* path : {u"\\Storage Card\\Orvalis\\Ohm Files\\new.ohm",
                                   u"\\Storage Card\\Orvalis\\Ohm Files\\victim.ohm"}) {
        EXPECT_EQ(d.CreateFile(path, kGenericWrite, 0, kCreateAlways, 0), kInvalidHandle) << n;
        EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << n;
        EXPECT_FALSE(d.DeleteFile(path)) << n;
        EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << n;
      }
      for (const char16_t* path : {u"\\..\\elsewhere\\victim.ohm", u"\\Storage Card\\..\\..\\elsewhere\\passwd",
                                   u"Storage Card/Orvalis/../../../elsewhere/new.ohm"}) {
        EXPECT_EQ(d.CreateFile(path, kGenericWrite, 0, kCreateAlways, 0), kInvalidHandle) << n;
        EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrInvalidName) << n;
        EXPECT_FALSE(d.DeleteFile(path)) << n;
        EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrInvalidName) << n;
      }
      // The device's own files are reached as ever.
      const uint32_t h = d.CreateFile(u"\\Storage Card\\Orvalis\\inside.ohm", kGenericWrite, 0, kCreateAlways, 0);
      ASSERT_NE(h, kInvalidHandle) << n << ": " << RemoteDevice::LastDeviceError();
      uint32_t done = 0;
      EXPECT_TRUE(d.WriteFile(h, n.data(), uint32_t(n.size()), &done));
      EXPECT_TRUE(d.CloseHandle(h));
      EXPECT_EQ(ReadBytes(root_ / "Storage Card/Orvalis/inside.ohm"), n);
      d.Disconnect();
    }
  }
  EXPECT_EQ(ReadBytes(outside_ / "victim.ohm"), "outside ohm");
  EXPECT_EQ(ReadBytes(outside_ / "passwd"), "outside file");
  std::vector<std::string> outsideNow;
  for (const auto& e : fs::directory_iterator(outside_)) outsideNow.push_back(e.path().filename());
  std::sort(outsideNow.begin(), outsideNow.end());
  EXPECT_EQ(outsideNow, (std::vector<std::string>{"passwd", "victim.ohm"}));
}

TEST_F(DeviceRootLinksTest, LinksThatStayInsideTheRootAreFollowed) {
  Put(root_ / "Storage Card/Orvalis/Ohm Files/a.ohm", "inside");
  fs::create_directory_symlink(root_ / "Storage Card/Orvalis/Ohm Files", root_ / "Ohms");
  fs::create_symlink("Ohm Files/a.ohm", root_ / "Storage Card/Orvalis/alias.ohm");
  RemoteDevice& d = Connected();
  const uint32_t h = d.CreateFile(u"\\Ohms\\a.ohm", kGenericRead, 0, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle) << RemoteDevice::LastDeviceError();
  d.CloseHandle(h);
  EXPECT_NE(d.GetFileAttributes(u"\\Storage Card\\Orvalis\\alias.ohm"), kInvalidAttributes);
}

TEST_F(DeviceRootLinksTest, StaysInsideTellsEachCase) {
  fs::create_directories(root_ / "in");
  fs::create_directory_symlink(outside_, root_ / "out");
  fs::create_directory_symlink(root_ / "in", root_ / "back");
  fs::create_symlink("../device/in", root_ / "relative");
  fs::create_symlink(base_ / "nowhere", root_ / "dangling");
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {root_, true},
      {root_ / "in/new/deeper", true},  // parts that do not exist yet
      {"in/x", true},                    // relative to the root
      {root_ / "back/x", true},
      {root_ / "relative/x", true},
      {root_ / "out", false},
      {root_ / "out/x", false},
      {"out/x", false},
      {root_ / "dangling", false},
      {root_ / "in/../out", false},
      {outside_ / "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::StaysInside(root_, c.path), c.inside) << c.path;
}

// Whether a held folder is on the device root that ORVALIS_DEVICE_ROOT names: the root and every
// folder below it, however the folder was reached (through a link from outside, or the root itself
// named through a link); not a folder beside it whose name only begins like the root's, nor
// anything outside. A root that is missing is not made, and nothing is on it.
TEST_F(DeviceRootLinksTest, IsOnDeviceRootTellsEachCase) {
  fs::create_directories(root_ / "Orvalis/Data");
  fs::create_directories(base_ / "device2");
  fs::create_directory_symlink(root_ / "Orvalis", outside_ / "to-orvalis");
  fs::create_directory_symlink(root_, base_ / "root-link");
  const struct {
    fs::path named;   // the device root as ORVALIS_DEVICE_ROOT names it
    fs::path folder;  // the folder held
    bool on;
  } cases[] = {
      {root_, root_, true},
      {root_, root_ / "Orvalis/Data", true},
      {root_, outside_ / "to-orvalis", true},
      {base_ / "root-link", root_ / "Orvalis", true},
      {root_, base_ / "device2", false},
      {root_, outside_, false},
      {root_, base_, false},
      {base_ / "missing", base_ / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named.string() + " holding " + c.folder.string());
    const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", c.named.string());
    fs::create_directories(c.folder);
    const int folder = ::open(c.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    if (c.named == base_ / "missing") fs::remove(c.folder);  // held, and gone
    EXPECT_EQ(platform::IsOnDeviceRoot(folder), c.on);
    ::close(folder);
  }
  EXPECT_FALSE(fs::exists(base_ / "missing")) << "the root is not made by asking";
}

// The platform's own files are judged by where a path leads, not by how it is spelled: a folder
// link back to the root, a file link onto the registry and a folder link onto dev/ show none of them
// and reach none of them, by any call; the device's own files are still reached through the link
// back to the root, and the links themselves can be deleted, leaving what they lead to.
TEST_F(DeviceRootLinksTest, ALinkBackToTheRootOrOntoThePlatformsFilesReachesNoneOfThem) {
  Put(root_ / ".device.ini", "[system]\nmajor=5\n");
  Put(root_ / "registry.txt", "HKLM\\Software\\Orvalis\tDataRoot\t\\Storage Card\n");
  Put(root_ / "dev" / "COM1", "port");
  Put(root_ / "Orvalis" / "a.txt", "device file");
  fs::create_directory_symlink("..", root_ / "Orvalis" / "top");
  fs::create_symlink("../registry.txt", root_ / "Orvalis" / "settings.txt");
  fs::create_directory_symlink(root_ / "dev", root_ / "Orvalis" / "ports");
  fs::create_symlink(root_ / ".device.ini", root_ / "Orvalis" / "device.ini");
  // A link of a platform file's name is the platform's, wherever it leads.
  fs::create_symlink("Orvalis/a.txt", root_ / ".device.ini.tmp");
  RemoteDevice& d = Connected();
  // Kept attributes make the attribute file.
  ASSERT_TRUE(d.SetFileAttributes(u"\\Orvalis\\a.txt", platform::kFileAttributeArchive));
  ASSERT_TRUE(fs::exists(root_ / ".attributes"));
  const std::vector<std::string> platformFiles = {".device.ini", ".attributes", "registry.txt", "dev/COM1"};
  std::vector<std::string> before;
  for (const auto& f : platformFiles) before.push_back(ReadBytes(root_ / f));

  const auto names = [&](std::u16string_view pattern) {
    std::vector<FindData> found;
    EXPECT_TRUE(d.FindAllFiles(pattern, 0, found)) << RemoteDevice::LastDeviceError();
    std::vector<std::string> out;
    for (const auto& f : found) out.push_back(platform::ToUtf8(f.name));
    return out;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(names(u"\\Orvalis\\top\\*"), (Names{"Orvalis"}));
  EXPECT_EQ(names(u"\\Orvalis\\top\\Orvalis\\top\\*.*"), (Names{"Orvalis"}));
  EXPECT_EQ(names(u"\\Orvalis\\*"), (Names{"a.txt", "top"}));
  for (const char16_t* folder : {u"\\Orvalis\\ports\\*", u"\\Orvalis\\top\\dev\\*", u"\\Orvalis\\TOP\\DEV\\*"}) {
    std::vector<FindData> found;
    EXPECT_FALSE(d.FindAllFiles(folder, 0, found)) << platform::ToUtf8(folder);
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << platform::ToUtf8(folder);
    EXPECT_TRUE(found.empty());
  }

  const std::u16string paths[] = {
      u"\\Orvalis\\top\\.device.ini",      u"\\Orvalis\\top\\.DEVICE.INI",  u"\\Orvalis\\top\\.attributes",
      u"\\Orvalis\\top\\registry.txt",     u"\\Orvalis\\top\\Orvalis\\top\\Registry.TXT",
      u"\\Orvalis\\top\\dev\\COM1",        u"\\Orvalis\\ports\\COM1",       u"\\Orvalis\\settings.txt",
      u"\\Orvalis\\device.ini",        u"\\.device.ini.tmp",             u"\\Orvalis\\top\\.Device.ini.tmp",
      // Names the platform would make: its stores' lock and temporary files, a new port.
      u"\\Orvalis\\top\\registry.txt.lock", u"\\Orvalis\\top\\.attributes.tmp", u"\\Orvalis\\top\\dev\\COM2",
  };
  for (const auto& path : paths) {
    const std::string shown = platform::ToUtf8(path);
    for (uint32_t disposition : {kCreateAlways, kOpenExisting, kOpenAlways, kTruncateExisting, kCreateNew}) {
      EXPECT_EQ(d.CreateFile(path, kGenericWrite, 0, disposition, 0), kInvalidHandle) << shown;
      EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    }
    EXPECT_EQ(d.CreateFile(path, kGenericRead, kFileShareRead, kOpenExisting, 0), kInvalidHandle) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    EXPECT_EQ(d.GetFileAttributes(path), kInvalidAttributes) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    EXPECT_FALSE(d.SetFileAttributes(path, platform::kFileAttributeHidden)) << shown;
    EXPECT_FALSE(d.CreateDirectory(path + u"\\sub")) << shown;
    EXPECT_FALSE(d.MoveFile(path, u"\\Orvalis\\moved", kMoveReplaceExisting)) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    EXPECT_FALSE(d.MoveFile(u"\\Orvalis\\a.txt", path, kMoveReplaceExisting)) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    EXPECT_FALSE(d.CreateProcess(path, u"")) << shown;
    EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    if (path != u"\\Orvalis\\settings.txt" && path != u"\\Orvalis\\device.ini") {
      EXPECT_FALSE(d.DeleteFile(path)) << shown;
      EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied) << shown;
    }
  }
  // The device's own files through the link back to the root, as ever.
  const uint32_t h = d.CreateFile(u"\\Orvalis\\top\\Orvalis\\a.txt", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(h, kInvalidHandle) << RemoteDevice::LastDeviceError();
  char text[32] = {};
  uint32_t done = 0;
  EXPECT_TRUE(d.ReadFile(h, text, sizeof text, &done));
  EXPECT_EQ(std::string(text, done), "device file");
  d.CloseHandle(h);
  // The file links themselves go; what they led to stays.
  EXPECT_TRUE(d.DeleteFile(u"\\Orvalis\\settings.txt")) << RemoteDevice::LastDeviceError();
  EXPECT_TRUE(d.DeleteFile(u"\\Orvalis\\device.ini")) << RemoteDevice::LastDeviceError();
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Orvalis" / "settings.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / "Orvalis" / "device.ini")));

  for (size_t i = 0; i < platformFiles.size(); ++i)
    EXPECT_EQ(ReadBytes(root_ / platformFiles[i]), before[i]) << platformFiles[i];
  EXPECT_EQ(ReadBytes(root_ / "Orvalis" / "a.txt"), "device file");
  for (const char* made : {"registry.txt.lock", ".attributes.tmp", "dev/COM2", "Orvalis/moved"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / made))) << made;
  EXPECT_TRUE(fs::is_symlink(root_ / ".device.ini.tmp"));
}

TEST_F(DeviceRootLinksTest, ReachesOnlyDeviceFilesTellsEachCase) {
  fs::create_directories(root_ / "Orvalis/Logs");
  fs::create_directories(root_ / "dev");
  std::ofstream(root_ / "registry.txt") << "r";
  fs::create_directory_symlink("..", root_ / "Orvalis/top");
  fs::create_symlink("../registry.txt", root_ / "Orvalis/settings.txt");
  fs::create_directory_symlink(root_ / "dev", root_ / "Orvalis/ports");
  fs::create_directory_symlink(outside_, root_ / "Orvalis/out");
  fs::create_symlink(base_ / "nowhere", root_ / "Orvalis/dangling");
  fs::create_directory_symlink("Orvalis/Logs", root_ / ".attributes");
  // Where each path leads, and what its last part is as it stands (a link as the link itself).
  const struct {
    const char* path;
    bool device;
    bool itself;
  } cases[] = {
      {"", true, true},
      {"Orvalis/Logs/new.log", true, true},
      {"Orvalis/top", true, true},  // the root itself
      {"Orvalis/top/Orvalis/Logs", true, true},
      {"Orvalis/top/Orvalis/top/Orvalis", true, true},
      {"registry.txt", false, false},
      {"REGISTRY.TXT", false, false},
      {".device.ini", false, false},  // not there yet: judged where it would be made
      {"dev", false, false},
      {"dev/COM1", false, false},
      {".attributes", false, false},  // a platform file's name, wherever it leads
      {".attributes/new.log", false, false},
      {"Orvalis/top/registry.txt", false, false},
      {"Orvalis/top/.attributes", false, false},
      {"Orvalis/top/dev/COM1", false, false},
      {"Orvalis/settings.txt", false, true},
      {"Orvalis/ports", false, true},
      {"Orvalis/ports/COM1", false, false},
      {"Orvalis/out", false, true},
      {"Orvalis/out/x", false, false},
      {"Orvalis/dangling", false, true},
      {"Orvalis/../registry.txt", false, false},
      {"Orvalis/missing/../../x", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::ReachesOnlyDeviceFiles(root_, c.path), c.device) << c.path;
    EXPECT_EQ(platform::ReachesOnlyDeviceFiles(root_, c.path, false), c.itself) << c.path;
  }
}

TEST_F(DeviceRootLinksTest, MoveReplacesOnlyWhenAskedAndTakesTheAttributesAlong) {
  Put(root_ / "Orvalis/new.usr", "new list");
  Put(root_ / "Orvalis/UserFile.usr", "old list");
  RemoteDevice& d = Connected();
  ASSERT_TRUE(d.SetFileAttributes(u"\\Orvalis\\new.usr", platform::kFileAttributeHidden));
  // Without the flag an existing target stays.
  EXPECT_FALSE(d.MoveFile(u"\\Orvalis\\new.usr", u"\\Orvalis\\userfile.usr", 0));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileExists);
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/UserFile.usr"), "old list");
  // A target held without sharing writes stays too.
  const uint32_t held = d.CreateFile(u"\\Orvalis\\userfile.usr", kGenericRead, kFileShareRead, kOpenExisting, 0);
  ASSERT_NE(held, kInvalidHandle);
  EXPECT_FALSE(d.MoveFile(u"\\Orvalis\\new.usr", u"\\Orvalis\\userfile.usr", kMoveReplaceExisting));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrSharingViolation);
  d.CloseHandle(held);
  // With it, in one step, keeping the spelling on disk; the attributes go with the file.
  ASSERT_TRUE(d.MoveFile(u"\\Orvalis\\new.usr", u"\\Orvalis\\userfile.usr", kMoveReplaceExisting))
      << RemoteDevice::LastDeviceError();
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/UserFile.usr"), "new list");
  EXPECT_FALSE(fs::exists(root_ / "Orvalis/new.usr"));
  EXPECT_EQ(d.GetFileAttributes(u"\\Orvalis\\userfile.usr"), platform::kFileAttributeHidden);
  EXPECT_EQ(d.GetFileAttributes(u"\\Orvalis\\new.usr"), kInvalidAttributes);
  // A move to a new name, and what may not be moved.
  ASSERT_TRUE(d.MoveFile(u"\\Orvalis\\userfile.usr", u"\\Orvalis\\Crew.usr", 0));
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/Crew.usr"), "new list");
  EXPECT_FALSE(d.MoveFile(u"\\Orvalis\\missing.usr", u"\\Orvalis\\x.usr", 0));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrFileNotFound);
  EXPECT_FALSE(d.MoveFile(u"\\Orvalis", u"\\Other", 0));
  EXPECT_EQ(RemoteDevice::LastDeviceError(), platform::kErrAccessDenied);
}

TEST_F(DeviceRootLinksTest, AReplacingFilePutsItsVersionInPlaceOnlyWhenCommitted) {
  const std::string earlier(627, 'u');
  Put(root_ / "Orvalis/userfile.usr", earlier);
  // A file of the user's own whose name looks like a temporary's: never the writer's.
  Put(root_ / "Orvalis/userfile.usr.tmp", "the user's own");
  auto besideTheList = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / "Orvalis"))
      if (e.path().filename().string().rfind("userfile.usr", 0) == 0) names.insert(e.path().filename().string());
    return names;
  };
  const std::set<std::string> nothingLeft{"userfile.usr", "userfile.usr.tmp"};
  RemoteDevice& d = Connected();
  const std::string next = "the new list";
  uint32_t done = 0;
  {
    // Given up half way: the earlier file stays, the temporary goes.
    ReplacingDeviceFile f(device_);
    ASSERT_TRUE(f.Open(u"\\Orvalis\\userfile.usr", platform::kFileAttributeHidden));
    ASSERT_TRUE(d.WriteFile(f.handle(), next.data(), 4, &done));
    EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), earlier);
    EXPECT_TRUE(f.Discard());
  }
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), earlier);
  EXPECT_EQ(besideTheList(), nothingLeft);
  {
    // The connection lost under it: nothing is moved; the temporary goes once a connection allows.
    ReplacingDeviceFile f(device_);
    ASSERT_TRUE(f.Open(u"\\Orvalis\\userfile.usr", platform::kFileAttributeNormal));
    ASSERT_TRUE(d.WriteFile(f.handle(), next.data(), uint32_t(next.size()), &done));
    d.Disconnect();
    EXPECT_FALSE(f.Commit(true));
    EXPECT_EQ(RemoteDevice::LastRemoteError(), kRemoteNotConnected);
    EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), earlier);
    Connected();
    EXPECT_TRUE(f.Discard());
    EXPECT_EQ(besideTheList(), nothingLeft);
  }
  {
    ReplacingDeviceFile f(device_);
    ASSERT_TRUE(f.Open(u"\\Orvalis\\userfile.usr", platform::kFileAttributeHidden));
    ASSERT_TRUE(d.WriteFile(f.handle(), next.data(), uint32_t(next.size()), &done));
    ASSERT_TRUE(f.Commit(true)) << RemoteDevice::LastDeviceError();
  }
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), next);
  EXPECT_EQ(besideTheList(), nothingLeft);
  EXPECT_EQ(d.GetFileAttributes(u"\\Orvalis\\userfile.usr"), platform::kFileAttributeHidden);
  EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr.tmp"), "the user's own");
  {
    // What a download that was killed left is removed by the next writer of the file, with the
    // attributes kept for it; a live writer's temporary, and the user's files that only look alike
    // (one of the very same form), stay.
    const std::string killed = LeftoverOfAKilledDownload("Orvalis", "userfile.usr");
    ASSERT_FALSE(killed.empty());
    EXPECT_EQ(ReadBytes(root_ / "Orvalis" / killed), "dying");
    EXPECT_EQ(platform::ReadStoredAttributes(root_, "Orvalis/" + killed), platform::kFileAttributeHidden);
    const std::string usersOwn[] = {"userfile.usr.0123456789ab.tmp", "userfile.usr.0123456789AB.tmp"};
    for (const std::string& u : usersOwn) Put(root_ / "Orvalis" / u, "the user's own");
    ReplacingDeviceFile live(device_);
    ASSERT_TRUE(live.Open(u"\\Orvalis\\userfile.usr", platform::kFileAttributeNormal));
    ASSERT_TRUE(d.WriteFile(live.handle(), next.data(), uint32_t(next.size()), &done));
    EXPECT_FALSE(fs::exists(root_ / "Orvalis" / killed));
    EXPECT_EQ(platform::ReadStoredAttributes(root_, "Orvalis/" + killed), 0u);
    ReplacingDeviceFile f(device_);
    ASSERT_TRUE(f.Open(u"\\Orvalis\\userfile.usr", platform::kFileAttributeNormal));
    ASSERT_TRUE(d.WriteFile(f.handle(), "second", 6, &done));
    ASSERT_TRUE(f.Commit(true)) << RemoteDevice::LastDeviceError();
    EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), "second");
    ASSERT_TRUE(live.Commit(true)) << RemoteDevice::LastDeviceError();
    EXPECT_EQ(ReadBytes(root_ / "Orvalis/userfile.usr"), next);
    for (const std::string& u : usersOwn) {
      EXPECT_EQ(ReadBytes(root_ / "Orvalis" / u), "the user's own");
      fs::remove(root_ / "Orvalis" / u);
    }
  }
  EXPECT_EQ(besideTheList(), nothingLeft);
}

// The handheld's own writers (its INI file, its registry) replace files in the device root through
// the host's replacing file, by the same rule as the downloads: a live download's temporary, held
// without sharing and as a live writer's version, survives a save of its file on the host, and the
// download then puts its whole version in place; a killed download's temporary is removed by it.
TEST_F(DeviceRootLinksTest, AHostSaveOfADownloadsFileRemovesOnlyWhatAKilledDownloadLeft) {
  const fs::path ini = root_ / "Orvalis/orvalis.ini";
  Put(ini, "[a]\nk=old\n");
  const std::string killed = LeftoverOfAKilledDownload("Orvalis", "orvalis.ini");
  ASSERT_FALSE(killed.empty());
  ASSERT_TRUE(platform::IniWriteString(ini, "a", "k", "host"));
  EXPECT_FALSE(fs::exists(root_ / "Orvalis" / killed)) << "a killed download's temporary goes";

  RemoteDevice& d = Connected();
  ReplacingDeviceFile download(device_);
  ASSERT_TRUE(download.Open(u"\\Orvalis\\orvalis.ini", platform::kFileAttributeNormal));
  const std::string sent = "[a]\nk=downloaded\n";
  uint32_t done = 0;
  ASSERT_TRUE(d.WriteFile(download.handle(), sent.data(), 6, &done));
  ASSERT_TRUE(platform::IniWriteString(ini, "a", "k", "saved on the handheld"));
  EXPECT_EQ(platform::IniReadString(ini, "a", "k", ""), "saved on the handheld");
  const std::string temporary = platform::ToUtf8(platform::CutDevicePath(download.temporary()).name);
  EXPECT_TRUE(fs::exists(root_ / "Orvalis" / temporary)) << "the live download's temporary stays";
  ASSERT_TRUE(d.WriteFile(download.handle(), sent.data() + 6, uint32_t(sent.size() - 6), &done));
  ASSERT_TRUE(download.Commit(true)) << RemoteDevice::LastDeviceError();
  EXPECT_EQ(ReadBytes(ini), sent);
  EXPECT_EQ(NamesIn("Orvalis", "orvalis.ini"), std::set<std::string>{"orvalis.ini"}) << "nothing left beside";
}

}  // namespace

}  // namespace remote_device_test
