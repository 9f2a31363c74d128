/*
 * Checks the engine's helper functions against worked values: byte and text conversion, times
 * counted from 1904, stored settings, datalog fields, renaming, free space, ending processes and
 * splitting paths. Tests that touch files or settings use a fixture that points
 * ORVALIS_DEVICE_ROOT at a new folder before the body runs and deletes it afterwards, so device
 * paths such as \Orvalis\Data resolve inside that folder and settings start out empty. The
 * remaining tests need no device root. Within a settings or rename test the steps build on each
 * other, so their order matters.
 */
#include "engine/helpers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "environment_guard.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "wait_until.h"

namespace helpers_test {

namespace fs = std::filesystem;
using platform::ToUtf8;

namespace {
// Each test gets a device root of its own.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests running side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() / ("orvalis-helpers-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by an aborted run could carry the same name; it is
    // cleared so that no old settings are read.
    fs::remove_all(root_);
    fs::create_directories(root_);
    deviceRoot_.emplace("ORVALIS_DEVICE_ROOT", root_.string());
  }
  void TearDown() override {
    // The variable is given up before the folder goes, so it does not name a deleted folder.
    // Ending the guard at this point is why it is held in an optional.
    deviceRoot_.reset();
    fs::remove_all(root_);
  }
  std::vector<uint8_t> Bytes(const fs::path& p) {
    std::vector<uint8_t> b;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. After a failed read the comparison at the caller fails too.
    EXPECT_EQ(platform::ReadWholeFile(p, b), 0u);
    return b;
  }
  fs::path root_;
  std::optional<EnvironmentGuard> deviceRoot_;
};

// Keeps just the message numbers, in order, which is enough to tell which reason a refusal gave.
struct RecordingHost : MessageHost {
  std::vector<uint32_t> shown;
  void ShowMessage(uint32_t id, const char16_t*) override { shown.push_back(id); }
};
}  // namespace

TEST(ByteCodec, BigEndianFieldsChecksAndBounds) {
  const uint8_t b[] = {0x80, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
  EXPECT_EQ(ReadBigEndian64(b), 0x80010203040506FFull);
  EXPECT_EQ(ReadBigEndian32(b + 1), 0x01020304u);
  EXPECT_EQ(ReadBigEndian16(b), 0x8001u);
  // 0x8001 is 32769 unsigned, and less 65536 it is -32767; the pair at offset 6 has its top bit
  // clear and stays positive.
  EXPECT_EQ(ReadBigEndianS16(b), -32767);
  EXPECT_EQ(ReadBigEndianS16(b + 6), 0x06FF);
  uint8_t out[6] = {};
  WriteBigEndian32(out, 0xA1B2C3D4);
  WriteBigEndian16(out + 4, 0xE5F6);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));

  EXPECT_EQ(IsInsideBuffer(b, b, 8), 1);
  // Offset 7 is the last one inside a buffer of 8 bytes, and offset 8 is already outside.
  EXPECT_EQ(IsInsideBuffer(b + 7, b, 8), 1);
  EXPECT_EQ(IsInsideBuffer(b + 8, b, 8), 0);
  EXPECT_EQ(IsInsideBuffer(b, b + 1, 8), 0);  // before the start wraps to a huge offset
  EXPECT_EQ(IsInsideBuffer(b, b, 0), 0);

  // The bytes add up to 404. The next check leaves out the final 0xFF, expects 149 and must fail.
  EXPECT_EQ(ByteSumMatches(b, 8, 0x80 + 1 + 2 + 3 + 4 + 5 + 6 + 0xFF), 1);
  EXPECT_EQ(ByteSumMatches(b, 8, 0x80 + 1 + 2 + 3 + 4 + 5 + 6), 0);
  EXPECT_EQ(ByteSumMatches(b, 0, 0), 1);
  std::vector<uint8_t> big(20'000'000, 0xFF);  // sums past 16 bits without truncating
  // The true sum, 5,100,000,000, does not fit in 32 bits either. The expected product wraps to
  // 805,032,704, so the match also shows that the sum is compared modulo 2^32.
  EXPECT_EQ(ByteSumMatches(big.data(), big.size(), 255u * 20'000'000u), 1);
}

TEST(TextCopies, WideToNarrowAndBack) {
  char out[8];
  // The filler has no zero byte, so a terminator found later must have been written by the copy.
  std::fill(std::begin(out), std::end(out), 'z');
  // A count of 0 copies up to the terminator. Each character keeps its low byte: U+00E9 becomes
  // 0xE9, and U+0141 becomes 0x41, the letter A.
  CopyWideToNarrow(out, u"AB\u00e9\u0141", 0);
  EXPECT_EQ(std::string(out), "AB\xe9\x41");
  std::fill(std::begin(out), std::end(out), 'z');
  CopyWideToNarrow(out, u"ABCDEF", 3);
  EXPECT_EQ(std::string(out), "ABC");
  CopyWideToNarrow(out, u"AB", 5);  // stops at the terminator
  EXPECT_EQ(std::string(out), "AB");
  // A null on either side does nothing, so the buffer still holds the text of the copy before.
  CopyWideToNarrow(nullptr, u"AB", 0);
  CopyWideToNarrow(out, nullptr, 0);
  EXPECT_EQ(std::string(out), "AB");

  // The same pointer goes through all the calls: each assignment replaces the text, an empty text
  // leaves null, and freeing sets it back to null.
  char16_t* wide = nullptr;
  EXPECT_EQ(AssignWideFromNarrow(wide, "Caf\xe9"), 4u);
  EXPECT_EQ(std::u16string(wide), u"Caf\u00e9");
  EXPECT_EQ(AssignWideFromNarrow(wide, ""), 0u);
  EXPECT_EQ(wide, nullptr);
  EXPECT_EQ(AssignWideFromNarrow(wide, "x"), 1u);
  FreeWideText(wide);
  EXPECT_EQ(wide, nullptr);
}

TEST(Time1904, ConversionsAtTheirEdges) {
  using platform::FileTime;
  EXPECT_EQ(FileTimeToSeconds1904(FileTime::FromValue(kFileTime1904)), 0u);
  // File times count 100 ns steps, so this is one step short of a full second.
  EXPECT_EQ(FileTimeToSeconds1904(FileTime::FromValue(kFileTime1904 + 9'999'999)), 0u);  // truncated
  // The largest second that fits in 32 bits; one second more, on the next line, wraps to 0.
  EXPECT_EQ(FileTimeToSeconds1904(FileTime::FromValue(kFileTime1904 + 0xFFFFFFFFull * 10'000'000)), 0xFFFFFFFFu);
  EXPECT_EQ(FileTimeToSeconds1904(FileTime::FromValue(kFileTime1904 + 0x100000000ull * 10'000'000)), 0u);
  // 1904-01-01 really is where the constant says.
  platform::SystemTime st;
  ASSERT_TRUE(platform::FileTimeToSystemTime(FileTime::FromValue(kFileTime1904), st));
  EXPECT_EQ(st.wYear, 1904);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  // Now, against the Unix clock: 1904 to 1970 is 2082844800 s.
  int64_t diff = int64_t(GetCurrentTime1904()) - (int64_t(time(nullptr)) + 2082844800LL);
  // The two clocks are read one after the other, so a second may turn over between them.
  EXPECT_LE(std::abs(diff), 2);
}

TEST(Time1904, CalibrationDatesAndElapsedTimes) {
  // The rows cover midnight and noon, which both print as 12, an hour below 10, which is padded
  // with a space, and the limit of 32 bits. 46800 + 309 seconds is 13:05:09, shown as " 1:05:09
  // PM".
  struct Row {
    uint64_t seconds;
    bool dateOnly;
    const char* text;
  } rows[] = {
      {0, true, "1904/01/01"},
      {0, false, "1904/01/01 12:00:00 AM"},
      {43200, false, "1904/01/01 12:00:00 PM"},
      {46800 + 5 * 60 + 9, false, "1904/01/01  1:05:09 PM"},
      {3786911999u, false, "2023/12/31 11:59:59 PM"},
      {0xFFFFFFFFu, true, "2040/02/06"},
      // Computed dates (an expiry) may lie past the stored dates' end.
      {0x100000000u, false, "2040/02/06  6:28:16 AM"},
      {3786911999ull + 20000ull * 86400, false, "2078/10/03 11:59:59 PM"},
  };
  for (const auto& r : rows) EXPECT_EQ(ToUtf8(FormatCalDate(r.seconds, r.dateOnly)), r.text) << r.seconds;
  // 3,723,456 ms is 1 h, 2 min, 3 s and 456 ms. The tenths on the next line are cut, not rounded,
  // giving .4.
  EXPECT_EQ(ToUtf8(FormatElapsedTime(3'723'456, false)), "1:02:03");
  EXPECT_EQ(ToUtf8(FormatElapsedTime(3'723'456, true)), "1:02:03.4");
  EXPECT_EQ(ToUtf8(FormatElapsedTime(0, true)), "0:00:00.0");
  // Hours run on past 24 with no day field, and 999 ms gives .9 without carrying into the seconds.
  EXPECT_EQ(ToUtf8(FormatElapsedTime(100u * 3600 * 1000 + 999, true)), "100:00:00.9");
}

TEST(Time1904, LocalTimeToUtcAddsTheZoneBias) {
  const TimeZoneGuard zone("EST5");  // no daylight time: a fixed five hours behind UTC
  platform::SystemTime local{};
  local.wYear = 1904;
  local.wMonth = 1;
  local.wDay = 2;
  // Local midnight on 2 January is 05:00 UTC, so the result is one day plus 18,000 s, or 104,400.
  EXPECT_EQ(LocalTimeToUtcSeconds1904(local), 86400u + 5 * 3600);
}

TEST_F(DeviceTest, SettingsAreCreatedOnReadAndWrongTypesReplaced) {
  // The root is new, so nothing is stored yet and the default comes back.
  EXPECT_EQ(GetSleepSetting(), 300u);
  auto& reg = platform::Registry::Device();
  const std::u16string key = std::u16string(u"HKEY_LOCAL_MACHINE\\") + kSettingsKey;
  auto stored = reg.Query(key, u"sleep");
  ASSERT_TRUE(stored);  // the default was written
  EXPECT_EQ(stored->dword, 300u);

  // With true the value becomes both the sleep setting and the power-off timeout. With false,
  // further down, the setting stays 60 and just the timeout drops to 0.
  SetSleepSetting(60, true);
  EXPECT_EQ(GetSleepSetting(), 60u);
  EXPECT_EQ(GetPowerOffTimeout(), 60u);
  SetSleepSetting(0, false);
  EXPECT_EQ(GetSleepSetting(), 60u);
  EXPECT_EQ(GetPowerOffTimeout(), 0u);

  // A text where a number belongs reads as the default, and the read also replaces the stored
  // entry with one of the right type.
  reg.SetString(key, u"statMethod", u"not a number");
  EXPECT_EQ(GetStatMethod(), 0u);
  EXPECT_EQ(reg.Query(key, u"statMethod")->type, platform::RegType::Dword);
  SetStatMethod(2);
  EXPECT_EQ(GetStatMethod(), 2u);

  SetWaferSelectMethod(3, true);
  EXPECT_EQ(GetWaferSelectMethod(true), 3u);
  // The flag selects one of two separate values, so the 3 stored under true does not appear here.
  EXPECT_EQ(GetWaferSelectMethod(false), 0u);

  struct Row {
    const char16_t* name;
    uint32_t def;
  } defaults[] = {{u"CalCheckDurationMsecs", 60000}, {u"KoraOhmCalLife", 90}, {u"KoraVoltCalLife", 365}};
  for (const auto& d : defaults) EXPECT_EQ(RegReadDword(RegRoot::LocalMachine, kSettingsKey, d.name, d.def), d.def);

  // One more than the limit, to leave room for the terminator.
  char16_t buf[kPreselectedConfigChars + 1];
  GetPreselectedWaferConfig(buf, false);
  EXPECT_EQ(buf[0], u'\0');
  // 300 characters are more than a name may have; 261 of them come back.
  std::u16string longName(300, u'w');
  SetPreselectedWaferConfig(longName.c_str(), false);
  GetPreselectedWaferConfig(buf, false);
  EXPECT_EQ(std::u16string(buf), std::u16string(261, u'w'));
  GetPreselectedWaferConfig(nullptr, false);  // does nothing

  reg.SetDword(key, u"name", 5);  // a string value stored as a number gets the default
  char16_t small[4];
  // The 4-unit buffer takes three characters and the terminator, while the stored entry gets the
  // whole default.
  EXPECT_EQ(RegReadString(RegRoot::LocalMachine, kSettingsKey, u"name", u"default", small, 4), 0u);
  EXPECT_EQ(std::u16string(small), u"def");  // cut to the buffer
  EXPECT_EQ(reg.Query(key, u"name")->text, u"default");
  // Writing null reports success and leaves the stored text as it was.
  EXPECT_EQ(RegWriteString(RegRoot::LocalMachine, kSettingsKey, u"name", nullptr), 0u);
  EXPECT_EQ(reg.Query(key, u"name")->text, u"default");
}

TEST_F(DeviceTest, SettingsSurviveADamagedStore) {
  std::ofstream(root_ / "registry.txt") << "\xff\xfe garbage [[[ \"=dword:";
  EXPECT_EQ(GetSleepSetting(), 300u);
  // The first read may have written the default into the damaged store, so the second checks that
  // what it left behind can still be read.
  EXPECT_EQ(GetSleepSetting(), 300u);
}

TEST_F(DeviceTest, DatalogFieldWriters) {
  platform::File f;
  ASSERT_EQ(f.Open(root_ / "fields.bin", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  EXPECT_EQ(WriteDatalogDword(f, 0x11223344), 0u);
  // An empty text is written as its length alone, four zero bytes.
  EXPECT_EQ(WriteDatalogString(f, u""), 0u);
  EXPECT_EQ(WriteDatalogString(f, u"A\u00e9"), 0u);
  EXPECT_EQ(WriteAsciiText(f, u"xy"), 0u);
  // The null calls return an error and write nothing, as the expected bytes show.
  EXPECT_EQ(WriteDatalogString(f, nullptr), engine::FILE_ERR_NULL_ARGUMENT);
  EXPECT_EQ(WriteAsciiText(f, nullptr), engine::FILE_ERR_NULL_ARGUMENT);
  std::u16string longText(2500, u'q');
  // Different characters on both sides of the 1000 mark would reveal one lost or repeated there if
  // the text is written in blocks.
  longText[999] = u'1';
  longText[1000] = u'2';
  EXPECT_EQ(WriteDatalogString(f, longText.c_str()), 0u);
  // The file was opened unshared, so it is closed before it is read back.
  f.Close();
  // Numbers are little-endian: 2500 is 0x09C4 and is stored as C4 09 00 00. The text "xy" has no
  // length in front of it, unlike the datalog strings.
  std::vector<uint8_t> expected = {0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 2, 0, 0, 0, 'A', 0xE9, 'x', 'y',
                                   0xC4, 0x09, 0, 0};
  std::string tail(2500, 'q');
  tail[999] = '1';
  tail[1000] = '2';
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(Bytes(root_ / "fields.bin"), expected);
}

TEST_F(DeviceTest, RenameNeverReplacesAndSaysWhy) {
  fs::create_directories(root_ / "Orvalis" / "Data");
  platform::WriteFileAtomically(root_ / "Orvalis/Data/a.log", "A", 1);
  platform::WriteFileAtomically(root_ / "Orvalis/Data/b.log", "B", 1);
  RecordingHost host;
  // An existing target is refused with message 171 and keeps its content.
  EXPECT_EQ(RenameFileChecked(&host, u"\\Orvalis\\Data\\a.log", u"\\Orvalis\\Data\\b.log"), 0);
  EXPECT_EQ(host.shown, std::vector<uint32_t>{171});
  EXPECT_EQ(Bytes(root_ / "Orvalis/Data/b.log"), std::vector<uint8_t>{'B'});
  EXPECT_EQ(RenameFileChecked(&host, u"\\Orvalis\\Data\\missing.log", u"\\Orvalis\\Data\\c.log"), 0);
  // A target that climbs out of the device root gets the same message, 172, as the missing source
  // before it.
  EXPECT_EQ(RenameFileChecked(&host, u"\\Orvalis\\Data\\a.log", u"\\Orvalis\\..\\..\\escape.log"), 0);
  EXPECT_EQ(host.shown, (std::vector<uint32_t>{171, 172, 172}));
  // Succeeds because the refused attempts left a.log where it was.
  EXPECT_EQ(RenameFileChecked(&host, u"\\Orvalis\\Data\\a.log", u"\\Orvalis\\Data\\c.log"), 1);
  EXPECT_TRUE(platform::FileExists(root_ / "Orvalis/Data/c.log"));
  EXPECT_FALSE(platform::FileExists(root_ / "Orvalis/Data/a.log"));
  // Without a host the refusal is still returned, just with no message shown.
  EXPECT_EQ(RenameFileChecked(nullptr, u"\\Orvalis\\Data\\c.log", u"\\Orvalis\\Data\\b.log"), 0);
}

TEST_F(DeviceTest, StorageQueries) {
  EXPECT_EQ(GetStorageFreePercent(nullptr), 0.0);
  EXPECT_EQ(GetStorageFreePercent(u""), 0.0);
  EXPECT_EQ(GetStorageFreeMB(nullptr), 0.0);
  double percent = GetStorageFreePercent(u"\\Storage Card\\Orvalis");  // not there yet: its nearest folder
  EXPECT_GT(percent, 0.0);
  EXPECT_LE(percent, 100.0);
  platform::DiskSpace space;
  ASSERT_EQ(platform::GetDiskFreeSpace(root_, space), 0u);
  // Other programs may write to the disk between the two queries, so 64 MB of difference is
  // allowed.
  EXPECT_NEAR(GetStorageFreeMB(u"\\"), double(space.totalFreeBytes) / 1048576.0, 64.0);
}

TEST(Processes, OnlyOurOwnProgramsAreEnded) {
  pid_t child = fork();
  if (child == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only if sleep cannot be started. _exit leaves at once, without running the exit
    // handlers copied from the test program.
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Until it has started the other program, the child is a copy of this one.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string exe = "/proc/" + std::to_string(child) + "/exe";
  // An unreadable link counts as not started yet, so the wait goes on and does not take an error
  // for the new program.
  const auto started = [&] {
    std::error_code ec;
    const std::filesystem::path now = std::filesystem::read_symlink(exe, ec);
    return !ec && now != self;
  };
  EXPECT_TRUE(WaitUntil(started, 20000));
  EXPECT_FALSE(TerminateProcessById(uint32_t(child)));  // a program of the machine, not of ours
  // With WNOHANG, waitpid returns 0 while the child has not ended.
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0);       // still running
  EXPECT_FALSE(TerminateProcessById(1));
  EXPECT_FALSE(TerminateProcessById(uint32_t(getpid())));
  EXPECT_FALSE(TerminateProcessById(0));
  // The child would sleep on for 30 seconds, so the test kills it itself, and the wait after that
  // keeps it from staying behind as a zombie.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST(Paths, SplitPathAtTheLastSeparator) {
  std::u16string folder;
  EXPECT_EQ(SplitPath(u"\\Storage Card\\Orvalis\\Data\\run.log", &folder), u"run.log");
  // The folder comes back without the separator, so for a name directly under the root it is empty
  // and not a backslash.
  EXPECT_EQ(folder, u"\\Storage Card\\Orvalis\\Data");
  EXPECT_EQ(SplitPath(u"\\top", &folder), u"top");
  EXPECT_EQ(folder, u"");
}

}  // namespace helpers_test
