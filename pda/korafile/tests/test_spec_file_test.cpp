// Test definition files of version 1 and 2, written from the layout by the test.
#include <gtest/gtest.h>

#include <limits>

#include "korafile/korafile.h"
#include "korafile_fixture.h"
#include "platform/errors.h"

namespace test_spec_file_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::S;

namespace {

// One valid record. Tests change single fields, and VersionTwoRecord checks the defaults after a
// round trip through the file.
struct Record {
  std::string name = "Bake check";
  std::vector<std::string> parts = {"P5", "P6"};
  std::vector<std::string> serials = {"S17P5"};
  bool useChuckSetpoint = true;
  double setpoint = 150.25;
  bool useChuckProcess = false;
  std::string process = "Bake";
  int32_t settle = 30;
  int32_t average = 60;
  double high = 151, low = 149.5, range = 2.5;
  std::string comments[5] = {"Put wafer", "Mean OK", "Mean bad", "Range OK", "Range bad"};
  bool anyWafer = false, anySerial = true;
  // Kept apart from the size of chucks so that a test can store a zero, negative or oversized
  // count against any number of indexes.
  int32_t chuckCount = 2;
  std::vector<int32_t> chucks = {0, 2};
  // Written only to version 2 files.
  int32_t scanRate = 200;
};

// version 1 or 2; the header may be replaced.
Bytes TestFile(int version, const Record& r, const Bytes* header = nullptr) {
  Builder b;
  // The version picks both the default header and the end of the body. A header passed in replaces
  // only the first part, so a damaged header still has a correct body behind it.
  b.raw(header ? *header : kftest::FixtureHeader(version == 1 ? "testv1" : "testv2"));
  b.str(r.name).i32(int32_t(r.parts.size()));
  for (const auto& p : r.parts) b.str(p);
  b.i32(int32_t(r.serials.size()));
  for (const auto& s : r.serials) b.str(s);
  b.boolean(r.useChuckSetpoint).f64(r.setpoint).boolean(r.useChuckProcess).str(r.process);
  b.i32(r.settle).i32(r.average).f64(r.high).f64(r.low).f64(r.range);
  for (const auto& c : r.comments) b.str(c);
  b.boolean(r.anyWafer).boolean(r.anySerial);
  // Track list: label, one track with two chucks, label.
  b.str("Tool").i32(1).str("Track 1").i32(2);
  b.str("C0").str("p0").f64(1).f64(0).str("");
  b.str("C1").str("p1").f64(2).f64(0.5).str("o");
  b.str("Mfg").str("").str("Model").str("Chuck");
  // The count goes out as given, with no check against the indexes that follow.
  b.i32(r.chuckCount);
  for (int32_t c : r.chucks) b.i32(c);
  if (version == 2) b.i32(r.scanRate);
  return b.bytes();
}

class TestSpecFileTest : public kftest::DeviceRootTest {
 protected:
  const std::u16string path_ = u"\\Orvalis\\Test Definitions\\bake.tst";
  // Writes the file, reads it back and returns the spec, which the caller must dispose. When an
  // error is expected the result must be null, so the 0x1 marker has to be overwritten.
  // ReadSystemList differs here: it leaves its outputs alone on failure. The checks are EXPECT
  // because gtest's ASSERT macros need a void function.
  CCeTestSpec* Read(const Bytes& file, uint32_t expected = 0) {
    WriteRaw(path_, file);
    CCeTestSpec* spec = reinterpret_cast<CCeTestSpec*>(0x1);
    EXPECT_EQ(ReadTestSpecFile(path_.c_str(), &spec), expected);
    if (expected != 0) {
      EXPECT_EQ(spec, nullptr);
    }
    return spec;
  }
};

}  // namespace

TEST_F(TestSpecFileTest, VersionTwoRecord) {
  const Record r;
  CCeTestSpec* spec = Read(TestFile(2, r));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(S(spec->GetName()), u"Bake check");
  ASSERT_EQ(spec->GetNWaferPartNums(), 2);
  EXPECT_EQ(S(spec->GetWaferPartNums()[1]), u"P6");
  ASSERT_EQ(spec->GetNWaferSerialNums(), 1);
  EXPECT_EQ(S(spec->GetWaferSerialNums()[0]), u"S17P5");
  EXPECT_EQ(spec->GetUseChuckSetpoint(), 1);
  EXPECT_EQ(spec->GetSetpoint(), 150.25);
  EXPECT_EQ(spec->GetUseChuckProcess(), 0);
  EXPECT_EQ(S(spec->GetProcess()), u"Bake");
  EXPECT_EQ(spec->GetSettleTime(), 30u);
  EXPECT_EQ(spec->GetAverageTime(), 60u);
  EXPECT_EQ(spec->GetMeanHighLimit(), 151);
  EXPECT_EQ(spec->GetMeanLowLimit(), 149.5);
  EXPECT_EQ(spec->GetRangeLimit(), 2.5);
  EXPECT_EQ(S(spec->GetStartComment()), u"Put wafer");
  EXPECT_EQ(S(spec->GetOkMeanComment()), u"Mean OK");
  EXPECT_EQ(S(spec->GetBadMeanComment()), u"Mean bad");
  EXPECT_EQ(S(spec->GetOkRangeComment()), u"Range OK");
  EXPECT_EQ(S(spec->GetBadRangeComment()), u"Range bad");
  EXPECT_EQ(spec->GetAllowAnyWafer(), 0);
  EXPECT_EQ(spec->GetAllowAnySerialNum(), 1);
  ASSERT_EQ(spec->GetNTracks(), 1);
  EXPECT_EQ(S(spec->GetTrackList()[0].GetName()), u"Track 1");
  ASSERT_EQ(spec->GetTrackList()[0].GetNChucks(), 2);
  EXPECT_EQ(S(spec->GetTrackList()[0].GetChuckList()[1].GetOtherData()), u"o");
  EXPECT_EQ(spec->GetTrackList()[0].GetChuckList()[1].GetOffset(), 0.5);
  EXPECT_EQ(S(spec->GetTrackList()[0].GetModel()), u"Model");
  // A positive stored count means that just the listed chucks are allowed.
  EXPECT_EQ(spec->GetAllowAnyChuck(), 0);
  ASSERT_EQ(spec->GetNAllowableTracksChucks(), 2);
  EXPECT_EQ(spec->GetAllowableTracksChucks()[1], 2);
  EXPECT_EQ(spec->GetScanPeriod(), 200);
  // The stored 200 is reported as 250 here, while GetScanPeriod keeps the file's value.
  EXPECT_EQ(spec->GetOV5ScanPeriod(), 250);
  // S99 is not in the serial list. It passes because P5 is a listed part and the record allows any
  // serial number.
  EXPECT_EQ(spec->IsWaferValidForTest(u"P5", u"S99"), WAFER_VALID_FOR_TEST);
  EXPECT_EQ(DisposeTestSpec(spec), 0u);
}

// Version 1 ends after the chuck indexes, so the period falls back to 2000, and the OV5 period to
// 2500.
TEST_F(TestSpecFileTest, VersionOneRecordHasTheDefaultScanPeriod) {
  CCeTestSpec* spec = Read(TestFile(1, Record{}));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->GetScanPeriod(), 2000);
  EXPECT_EQ(spec->GetOV5ScanPeriod(), 2500);
  EXPECT_EQ(spec->GetNAllowableTracksChucks(), 2);
  DisposeTestSpec(spec);

  CTestSpecFile f;
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(f.GetVersion(), 1);
}

// The sign of the stored count carries the any-chuck flag, and its magnitude is the number of
// indexes: -3 means any chuck, with three indexes following. Zero also means any chuck. The
// smallest int32 has no positive counterpart, and is expected to read as no indexes with the flag
// off.
TEST_F(TestSpecFileTest, AllowedChuckCountCases) {
  const struct {
    int32_t stored;
    std::vector<int32_t> indexes;
    int anyChuck;
  } cases[] = {
      {0, {}, 1},
      {-3, {4, 0, 1}, 1},
      {std::numeric_limits<int32_t>::min(), {}, 0},
      {2, {1, 3}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Record r;
    r.chuckCount = c.stored;
    r.chucks = c.indexes;
    CCeTestSpec* spec = Read(TestFile(2, r));
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->GetAllowAnyChuck(), c.anyChuck);
    ASSERT_EQ(spec->GetNAllowableTracksChucks(), int32_t(c.indexes.size()));
    for (size_t i = 0; i < c.indexes.size(); ++i) EXPECT_EQ(spec->GetAllowableTracksChucks()[i], c.indexes[i]);
    if (c.indexes.empty()) {
      EXPECT_EQ(spec->GetAllowableTracksChucks(), nullptr);
    }
    // This also checks how many indexes were consumed. After -3 the reader must pass 12 bytes, or
    // it would take the period from the wrong place.
    EXPECT_EQ(spec->GetScanPeriod(), 200) << "the scan rate follows the indexes";
    DisposeTestSpec(spec);
  }
}

// An empty name is replaced by a fixed text, while empty lists stay null with a count of 0.
TEST_F(TestSpecFileTest, EmptyNameReadsAsNotNamed) {
  Record r;
  r.name = "";
  r.parts = {};
  r.serials = {};
  CCeTestSpec* spec = Read(TestFile(2, r));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(S(spec->GetName()), u"Not Named");
  EXPECT_EQ(spec->GetNWaferPartNums(), 0);
  EXPECT_EQ(spec->GetWaferPartNums(), nullptr);
  DisposeTestSpec(spec);
}

TEST_F(TestSpecFileTest, HeaderCheck) {
  const Record r;
  // Version 2 whose last 14 header bytes differ from the template: still version 2.
  Bytes v2 = kftest::FixtureHeader("testv2");
  // 1278 is the length of a version 1 header, and a version 2 header is 14 bytes longer. Those 14
  // bytes are not compared, but they still count towards the length: the body is read from 1292,
  // as the scan period shows.
  for (size_t i = 1278; i < 1292; ++i) v2[i] = 0xEE;
  CCeTestSpec* spec = Read(TestFile(2, r, &v2));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->GetScanPeriod(), 200);
  DisposeTestSpec(spec);

  const struct {
    const char* what;
    size_t at;
  } damaged[] = {{"magic", 3}, {"version word", 7}, {"descriptor", 100}, {"data offset", 780}, {"zero area", 1100}};
  // One flipped bit in any of these areas is enough. Byte 7 is the low byte of the version word,
  // which turns from 2 into 3. The descriptor runs from 16 to 779, the data offset is the word at
  // 780, and zeros follow from 784.
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.what);
    Bytes h = kftest::FixtureHeader("testv2");
    h[d.at] ^= 0x01;
    Read(TestFile(2, r, &h), FILE_ERR_FORMAT);
  }
  // A system list is a datalog but not a test definition.
  Bytes sys = kftest::FixtureHeader("system");
  // The length now exceeds both test definition headers, so the file is refused for its contents
  // and not for being short.
  sys.resize(1400, 0);
  Read(sys, FILE_ERR_FORMAT);
  // A file opened through the class stays closed after a bad header.
  CTestSpecFile f;
  // This opens the system list that the last Read left at path_. The failed open leaves version 0,
  // and a later read reports that nothing is open.
  EXPECT_EQ(f.OpenFile(path_.c_str(), 0), FILE_ERR_FORMAT);
  EXPECT_EQ(f.GetVersion(), 0);
  CCeTestSpec* none = nullptr;
  EXPECT_EQ(f.ReadTestSpec(&none), FILE_ERR_NOT_OPEN);
}

TEST_F(TestSpecFileTest, ArgumentsAndOpenErrors) {
  // No file exists yet, so this result shows that the null output is refused before the path is
  // tried.
  EXPECT_EQ(ReadTestSpecFile(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);
  CCeTestSpec* spec = reinterpret_cast<CCeTestSpec*>(0x1);
  EXPECT_EQ(ReadTestSpecFile(path_.c_str(), &spec), platform::kErrPathNotFound);
  // The output is cleared on a failed open too, so a caller may test the pointer alone.
  EXPECT_EQ(spec, nullptr);
  std::filesystem::create_directories(Host(u"\\Orvalis\\Test Definitions"));
  EXPECT_EQ(ReadTestSpecFile(path_.c_str(), &spec), FILE_ERR_NOT_FOUND);
  EXPECT_EQ(ReadTestSpecFile(nullptr, &spec), FILE_ERR_BAD_ARGUMENT);
}

// A version 2 file that lacks only its last four bytes is an error. It does not fall back to the
// default scan period, which belongs to files with a version 1 header.
TEST_F(TestSpecFileTest, EveryTruncatedPrefixIsAFormatError) {
  for (int version : {1, 2}) {
    const Bytes full = TestFile(version, Record{});
    for (size_t n = 0; n < full.size(); ++n) {
      WriteRaw(path_, Bytes(full.begin(), full.begin() + long(n)));
      CCeTestSpec* spec = reinterpret_cast<CCeTestSpec*>(0x1);
      ASSERT_EQ(ReadTestSpecFile(path_.c_str(), &spec), FILE_ERR_FORMAT) << version << " " << n;
      ASSERT_EQ(spec, nullptr);
    }
  }
}

TEST_F(TestSpecFileTest, CountsTheFileCannotHoldAreFormatErrors) {
  // Part counts, patched in right after the name.
  for (int32_t parts : {-1, 0x40000000}) {
    SCOPED_TRACE(parts);
    Record r;
    r.parts = {"P5", "P6"};
    Bytes file = TestFile(2, r);
    // The count follows the header, the 4-byte name length and the name: 1292 + 4 + 10 = 1306 for
    // "Bake check".
    const size_t at = 1292 + 4 + r.name.size();
    // Confirms that the offset points at the stored count of 2 before it is overwritten. A change
    // of layout fails here and not somewhere less clear.
    ASSERT_EQ(file[at + 3], 2);
    // Stored high byte first, so k = 0 takes the top eight bits. The cast to unsigned gives -1 the
    // bytes FF FF FF FF.
    for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(uint32_t(parts) >> (24 - 8 * k));
    Read(file, FILE_ERR_FORMAT);
  }
  // Allowed-chuck counts larger than the rest of the file, either sign.
  for (int32_t stored : {0x7FFFFFFF, -0x7FFFFFFF, 4, -4}) {
    SCOPED_TRACE(stored);
    Record r;
    // Four indexes need 16 bytes and only 12 are left, so 4 and -4 are near misses. The smallest
    // int32 is not in this list because it reads as no indexes.
    r.chuckCount = stored;
    r.chucks = {0, 2};  // then the scan rate: 12 bytes in all
    Read(TestFile(2, r), FILE_ERR_FORMAT);
  }
}

}  // namespace test_spec_file_test
