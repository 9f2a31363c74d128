// Reading whole datalogs back field for field: the handheld's column sets, both header versions,
// relocated name and comment, and the row geometry at the edges of the data area.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "ov3wcefilexfer/wcedatalogfile.h"

namespace reader_test {

namespace {

using testlog::Build;
using testlog::Layout;
using testlog::Spec;

// Turns null into a marker text, so that a failed comparison shows the difference between a
// missing and an empty string and no std::string is built from a null pointer.
std::string Str(const char* s) { return s == nullptr ? std::string("<null>") : std::string(s); }

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Every header field against the spec it was built from.
void ExpectHeaderMatches(const Spec& s, const COV3DataLogHeader& h) {
  EXPECT_EQ(h.startTime.dwLowDateTime, s.startLow);
  EXPECT_EQ(h.startTime.dwHighDateTime, s.startHigh);
  EXPECT_EQ(h.sampleInterval, s.intervalMs);
  EXPECT_EQ(Str(h.operatorName), s.operatorName);
  // A failing ASSERT leaves only this helper, not the calling test. It is needed here because the
  // loop below indexes the columns by the count of the spec.
  ASSERT_EQ(h.columnCount, s.columns.size());
  ASSERT_NE(h.columns, nullptr);
  for (size_t i = 0; i < s.columns.size(); ++i) {
    SCOPED_TRACE("column " + std::to_string(i));
    EXPECT_EQ(Str(h.columns[i].name), s.columns[i].name);
    EXPECT_EQ(Str(h.columns[i].units), s.columns[i].units);
    EXPECT_EQ(h.columns[i].kind, s.columns[i].kind);
  }
  EXPECT_EQ(h.firstSensor, s.firstSensor);
  // The flag is derived from the first sensor's position: 2 means that a reference column comes
  // before it, 1 means that there is none.
  EXPECT_EQ(h.referenceFlag, s.firstSensor != 1 ? 1 : 0);
  EXPECT_EQ(h.numberOfSensors, int32_t(s.sensors.size()));
  EXPECT_EQ(h.firstAnalogAux, s.aux[0]);
  EXPECT_EQ(h.numberOfAnalogAux, s.aux[1]);
  EXPECT_EQ(h.firstDigitalAux, s.aux[2]);
  EXPECT_EQ(h.numberOfDigitalAux, s.aux[3]);
  EXPECT_EQ(h.firstCalc, s.aux[4]);
  EXPECT_EQ(h.numberOfCalc, s.aux[5]);
  if (!s.sensors.empty()) {
    ASSERT_NE(h.sensors, nullptr);
    for (size_t i = 0; i < s.sensors.size(); ++i) {
      EXPECT_EQ(Bits(h.sensors[i].radius), Bits(s.sensors[i].radius));
      EXPECT_EQ(Bits(h.sensors[i].theta), Bits(s.sensors[i].theta));
      EXPECT_EQ(h.sensors[i].thetaText, s.sensors[i].thetaText);
    }
  }
  EXPECT_EQ(Bits(h.waferRadiusOrX), Bits(s.waferRadiusOrX));
  EXPECT_EQ(Bits(h.waferFlatCenter), Bits(s.waferFlatCenter));
  EXPECT_EQ(Bits(h.waferWidthOrY), Bits(s.waferWidthOrY));
  EXPECT_EQ(h.waferStyle, s.waferStyle);
  EXPECT_EQ(Str(h.waferFormFactorCode), s.formFactorCode);
  EXPECT_EQ(Str(h.waferType), s.partNumber);
  EXPECT_EQ(Str(h.waferSerialNumber), s.serialNumber);
  EXPECT_EQ(Str(h.waferId), s.waferId);
  EXPECT_EQ(Str(h.moduleSerialNumber), s.moduleSerialNumber);
  // The fields of version 2 are expected only if the block exists, opens with the right magic and
  // has a high enough version. The version is compared as a signed number, so 0x80000000 is
  // negative and does not qualify.
  bool v2 = s.extension && s.magic == testlog::kMagic && int32_t(s.version) >= kWceDatalogVersion2;
  // With a valid block the stored version word is reported as it is, even if it is too low for the
  // further fields. Without one the reader reports 1.
  if (s.extension && s.magic == testlog::kMagic)
    EXPECT_EQ(h.version, int32_t(s.version));
  else
    EXPECT_EQ(h.version, 1);
  if (v2) {
    EXPECT_EQ(Str(h.moduleFirmware), s.moduleFirmware);
    EXPECT_EQ(Str(h.modulePartNumber), s.modulePartNumber);
    EXPECT_EQ(h.voltageCalDate, s.voltageCalDate);
    EXPECT_EQ(h.resistanceCalDate, s.resistanceCalDate);
    EXPECT_EQ(h.adapterCalDate, s.adapterCalDate);
    EXPECT_EQ(Str(h.secondWaferId), s.secondWaferId);
    EXPECT_EQ(Str(h.adapterId), s.adapterId);
    EXPECT_EQ(h.startTimeSeconds, s.startSeconds);
  } else {
    // Fields the log does not have stay null, while a version 2 log with an empty text gives an
    // empty string. Callers can tell the two apart.
    EXPECT_EQ(h.moduleFirmware, nullptr);
    EXPECT_EQ(h.modulePartNumber, nullptr);
    EXPECT_EQ(h.secondWaferId, nullptr);
    EXPECT_EQ(h.adapterId, nullptr);
    EXPECT_EQ(h.voltageCalDate, 0u);
    EXPECT_EQ(h.resistanceCalDate, 0u);
    EXPECT_EQ(h.adapterCalDate, 0u);
    EXPECT_EQ(h.startTimeSeconds, 0u);
  }
  EXPECT_EQ(h.rowCount, s.rows.size());
  EXPECT_EQ(h.GetReadResult(), 0u);
}

// Walks the rows as the retrieval does: seek to row 0, then one row at a time until the data ends.
void ExpectRowsMatch(const Spec& s, CWceDatalogFile& f, uint32_t endCode) {
  size_t columns = s.columns.size();
  // Holds a single row, because the loop reads one row at a time and reuses the buffer.
  std::vector<float> values(columns);
  uint32_t time = 0;
  // In an empty log row 0 already equals the row count, so even the first seek is refused.
  if (s.rows.empty()) {
    EXPECT_EQ(f.SeekToDataRow(0), WCE_DTLG_ERR_ROW_INDEX);
    return;
  }
  // One seek is enough: each read leaves the position at the start of the next row.
  ASSERT_EQ(f.SeekToDataRow(0), 0u);
  for (size_t r = 0; r < s.rows.size(); ++r) {
    ASSERT_EQ(f.ReadDataRows(values.data(), &time, 1), 0u) << "row " << r;
    EXPECT_EQ(time, s.rows[r].timeMs);
    for (size_t c = 0; c < columns; ++c) EXPECT_EQ(Bits(values[c]), Bits(s.rows[r].values[c])) << r << "/" << c;
  }
  // The caller passes the code expected here, as it depends on what lies behind the last whole
  // row.
  EXPECT_EQ(f.ReadDataRows(values.data(), &time, 1), endCode);
}

// One parameter set for the round trip. The name becomes part of the test's name, so it has to be
// unique and may hold only letters, digits and underscores.
struct RoundTripCase {
  const char* name;
  int sensors;
  bool reference;
  int rows;
  bool extension;
  bool relocate;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Builds a log from the spec, reads it through the public calls and compares everything with the
// same spec. The spec has to be complete before Build runs, since later changes would not reach
// the file.
TEST_P(RoundTrip, EveryFieldAndRowReadsBack) {
  const RoundTripCase& c = GetParam();
  Spec s = testlog::HandheldSpec(c.sensors, c.reference, c.rows);
  s.extension = c.extension;
  s.relocateNameAndComment = c.relocate;
  // The special values go into rows 0 and 1, so the case without rows has to skip them.
  if (c.rows > 1) {
    // A switched-off channel is logged as the all-ones word; it must come back bit for bit.
    float off;
    uint32_t ones = 0xFFFFFFFF;
    std::memcpy(&off, &ones, 4);
    // Picks the first sensor: column 1 behind REF, column 0 when there is no reference.
    s.rows[1].values[c.reference ? 1 : 0] = off;
    s.rows[0].values.back() = -0.0f;
  }
  Layout l;
  testlog::TempDir dir;
  auto path = dir / "a.log";
  testlog::WriteFile(path, Build(s, &l));

  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile(path.c_str(), 0), 0u);
  // Starts from 99 so that a length the call failed to write would not pass for a result.
  uint32_t nameLength = 99, commentLength = 99;
  // Name and comment are read before the header here, so they need only an open file. ReadHeader
  // then has to work from wherever these calls left the position.
  ASSERT_EQ(f.GetFilenameAndCommentLengths(&nameLength, &commentLength), 0u);
  EXPECT_EQ(nameLength, s.fileName.size());
  EXPECT_EQ(commentLength, s.comment.size());
  // The reported lengths leave out the terminating zero, hence one more byte for each buffer.
  std::vector<char> name(nameLength + 1), comment(commentLength + 1);
  ASSERT_EQ(f.GetFilenameAndComment(name.data(), uint32_t(name.size()), comment.data(), uint32_t(comment.size())), 0u);
  EXPECT_EQ(std::string(name.data()), s.fileName);
  EXPECT_EQ(std::string(comment.data()), s.comment);

  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  ExpectHeaderMatches(s, h);
  // The file object keeps its own counts from ReadHeader, and they have to agree with the header
  // it filled.
  EXPECT_EQ(f.GetColumnCount(), s.columns.size());
  EXPECT_EQ(f.GetRowCount(), s.rows.size());
  // After the last whole row the position lies past the last data byte.
  ExpectRowsMatch(s, f, WCE_DTLG_ERR_OUTSIDE_DATA);
  EXPECT_EQ(f.CloseFile(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HandheldLogs, RoundTrip,
    ::testing::Values(RoundTripCase{"thermocouples", 3, true, 5, true, false},
                      RoundTripCase{"resistance_only", 4, false, 3, true, false},
                      RoundTripCase{"version1", 2, true, 4, false, false},
                      RoundTripCase{"renamed", 3, true, 6, true, true},
                      RoundTripCase{"renamed_version1", 1, false, 2, false, true},
                      RoundTripCase{"no_rows", 2, true, 0, true, false},
                      RoundTripCase{"many_channels", 80, true, 40, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderHeader, HandheldColumnSetsHaveTheHandheldGeometry) {
  // Thermocouples and 3 sensors: REF, 3 sensors, 6 statistics, Window; aux words 5,0,5,0,5,7.
  Spec tc = testlog::HandheldSpec(3, true, 2);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "tc.log", Build(tc));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "tc.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.columnCount, 11u);
  EXPECT_EQ(h.firstSensor, 2);
  EXPECT_EQ(h.referenceFlag, 1);
  // The first sensor is column 2 and there are three of them, so the following blocks start at 2 +
  // 3 = 5. The auxiliary blocks are empty and the last one counts six statistics and Window.
  EXPECT_EQ(std::vector<int32_t>({h.firstAnalogAux, h.numberOfAnalogAux, h.firstDigitalAux, h.numberOfDigitalAux,
                                  h.firstCalc, h.numberOfCalc}),
            std::vector<int32_t>({5, 0, 5, 0, 5, 7}));
  EXPECT_EQ(Str(h.columns[0].name), "REF");
  EXPECT_EQ(Str(h.columns[10].name), "Window");
  EXPECT_EQ(Str(h.columns[10].units), "");
  EXPECT_EQ(h.columns[10].kind, 10u);

  // Only resistance sensors: no reference column, first sensor 1, K = S + 7.
  Spec rtd = testlog::HandheldSpec(4, false, 2);
  testlog::WriteFile(dir / "rtd.log", Build(rtd));
  CWceDatalogFile g;
  ASSERT_EQ(g.OpenFile((dir / "rtd.log").c_str(), 0), 0u);
  COV3DataLogHeader hr;
  ASSERT_EQ(g.ReadHeader(&hr), 0u);
  // Four sensors without a reference also make 11 columns, as three with one do above. The column
  // count cannot tell the two layouts apart; the first sensor and the flag can.
  EXPECT_EQ(hr.columnCount, 11u);
  EXPECT_EQ(hr.firstSensor, 1);
  EXPECT_EQ(hr.referenceFlag, 0);
}

// The version word decides what follows it, and only the handheld's magic opens the block.
TEST(ReaderHeader, ExtensionBlockVariants) {
  // Each case sets the block, its magic and its version, and names the version the reader should
  // report. The last member says whether the fields behind the version word are to be filled.
  struct Case {
    const char* what;
    bool extension;
    uint32_t magic;
    uint32_t version;
    int32_t expectVersion;
    bool expectTail;
  } cases[] = {
      {"header ends at the data offset", false, testlog::kMagic, 0, 1, false},
      {"handheld version 2", true, testlog::kMagic, 0x02000000, 0x02000000, true},
      {"later version", true, testlog::kMagic, 0x02010000, 0x02010000, true},
      {"version never written by the handheld", true, testlog::kMagic, 0x00000005, 5, false},
      {"negative version", true, testlog::kMagic, 0x80000000, int32_t(0x80000000), false},
      {"other word in the magic's place", true, 0x12345678, 0x02000000, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spec s = testlog::HandheldSpec(2, true, 3);
    s.extension = c.extension;
    s.magic = c.magic;
    s.version = c.version;
    // With an unknown magic the bytes after it still lie in the header area, unread.
    testlog::TempDir dir;
    testlog::WriteFile(dir / "v.log", Build(s));
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenFile((dir / "v.log").c_str(), 0), 0u);
    COV3DataLogHeader h;
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    EXPECT_EQ(h.version, c.expectVersion);
    // Checks samples from the further fields only. In the other branch they must be null or 0,
    // even where the file does hold bytes for them.
    if (c.expectTail) {
      EXPECT_EQ(Str(h.moduleFirmware), s.moduleFirmware);
      EXPECT_EQ(Str(h.adapterId), s.adapterId);
      EXPECT_EQ(h.startTimeSeconds, s.startSeconds);
    } else {
      EXPECT_EQ(h.moduleFirmware, nullptr);
      EXPECT_EQ(h.adapterId, nullptr);
      EXPECT_EQ(h.voltageCalDate, 0u);
      EXPECT_EQ(h.startTimeSeconds, 0u);
    }
    // The count is the same in all cases, so the start of the rows does not depend on how much of
    // the header was understood.
    EXPECT_EQ(h.rowCount, 3u);
  }
}

TEST(ReaderHeader, EmptyVersion2StringsAreAllocatedEmptyStrings) {
  Spec s = testlog::HandheldSpec(2, true, 1);
  // Empties texts in both parts of the header, and the comment, to cover strings of length 0 at
  // each place.
  s.secondWaferId = "";
  s.adapterId = "";
  s.comment = "";
  s.operatorName = "";
  testlog::TempDir dir;
  Layout l;
  testlog::WriteFile(dir / "e.log", Build(s, &l));
  // Name and comment lie between the first 24 bytes and the header. With an empty comment only the
  // length of the name is added.
  EXPECT_EQ(l.headerOffset, 24 + s.fileName.size());
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "e.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  // A stored text of length 0 must give an allocated string, because null is the sign for a field
  // that the log does not have.
  ASSERT_NE(h.secondWaferId, nullptr);
  ASSERT_NE(h.adapterId, nullptr);
  ASSERT_NE(h.operatorName, nullptr);
  EXPECT_STREQ(h.secondWaferId, "");
  EXPECT_STREQ(h.adapterId, "");
  EXPECT_STREQ(h.operatorName, "");
  // Starts at 7 so that the 0 below is known to come from the call. The null for the name length
  // is allowed as long as the other pointer is given.
  uint32_t commentLength = 7;
  ASSERT_EQ(f.GetFilenameAndCommentLengths(nullptr, &commentLength), 0u);
  EXPECT_EQ(commentLength, 0u);
}

TEST(ReaderHeader, StoredTextStopsAtAnEmbeddedNul) {
  Spec s = testlog::HandheldSpec(1, false, 1);
  // The explicit length keeps the zero byte and what follows it in the spec. Built from the
  // pointer alone, the string would end at "ab" and the test would show nothing.
  s.operatorName = std::string("ab\0cd", 5);
  s.fileName = std::string("x.log\0junk", 10);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "n.log", Build(s));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "n.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_STREQ(h.operatorName, "ab");
  // Ten stored bytes and a terminator: the buffer is sized for the full stored length, although
  // the text ends after five characters.
  char name[11];
  ASSERT_EQ(f.GetFilenameAndComment(name, sizeof name, nullptr, 0), 0u);
  EXPECT_STREQ(name, "x.log");
}

TEST(ReaderRows, SeekLandsOnEachRowAndIndexedReadsMatch) {
  Spec s = testlog::HandheldSpec(3, true, 7);
  Layout l;
  testlog::TempDir dir;
  testlog::WriteFile(dir / "r.log", Build(s, &l));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "r.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  const uint32_t c = h.columnCount;
  for (int32_t n = 0; n < 7; ++n) {
    ASSERT_EQ(f.SeekToDataRow(n), 0u);
    // A row is a time word followed by one float for each column. With 11 columns that is 12 * 4 =
    // 48 bytes, so row 2 starts 96 bytes into the data.
    EXPECT_EQ(f.GetFilePointer(), l.dataOffset + uint32_t(n) * (c + 1) * 4);
  }
  EXPECT_EQ(f.SeekToDataRow(7), WCE_DTLG_ERR_ROW_INDEX);
  EXPECT_EQ(f.SeekToDataRow(-1), WCE_DTLG_ERR_ROW_INDEX);

  // Several rows at once, from the middle.
  std::vector<float> values(3 * c);
  uint32_t times[3];
  // Times and values go to separate arrays. The values are packed row by row, so column k of the
  // i-th row read is at i * c + k.
  ASSERT_EQ(f.ReadIndexedDataRows(2, values.data(), times, 3), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(times[i], s.rows[size_t(2 + i)].timeMs);
    for (uint32_t k = 0; k < c; ++k) EXPECT_EQ(values[size_t(i) * c + k], s.rows[size_t(2 + i)].values[k]);
  }
  // Rows 2 to 4 were read, so the position is now the start of row 5, just as after single reads.
  EXPECT_EQ(f.GetFilePointer(), l.dataOffset + 5 * (c + 1) * 4);
  // The last row with count 1 is fine; count 2 runs past the end.
  EXPECT_EQ(f.ReadIndexedDataRows(6, values.data(), times, 1), 0u);
  EXPECT_EQ(f.ReadIndexedDataRows(6, values.data(), times, 2), WCE_DTLG_ERR_TOO_FEW_ROWS);
  EXPECT_EQ(f.ReadIndexedDataRows(7, values.data(), times, 1), WCE_DTLG_ERR_ROW_INDEX);
  // Asking for more rows than are left from the current position.
  ASSERT_EQ(f.SeekToDataRow(5), 0u);
  // Only rows 5 and 6 are left. The refused request must not move the position, or the next read
  // of two rows would fail.
  EXPECT_EQ(f.ReadDataRows(values.data(), times, 3), WCE_DTLG_ERR_TOO_FEW_ROWS);
  EXPECT_EQ(f.ReadDataRows(values.data(), times, 2), 0u);
  // Position outside the data area: the header is before it.
  ASSERT_EQ(f.GetFilenameAndCommentLengths(&times[0], nullptr), 0u);
  EXPECT_EQ(f.ReadDataRows(values.data(), times, 1), WCE_DTLG_ERR_OUTSIDE_DATA);
}

TEST(ReaderRows, TrailingPartialRowIsNotCountedAndIsRefused) {
  Spec s = testlog::HandheldSpec(2, false, 4);
  // A row of nine columns takes 40 bytes, so these nine bytes do not add to the count.
  s.trailing = {1, 2, 3, 4, 5, 6, 7, 8, 9};  // a time word and part of the first value
  testlog::TempDir dir;
  testlog::WriteFile(dir / "p.log", Build(s));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "p.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.rowCount, 4u);
  std::vector<float> values(h.columnCount);
  uint32_t time = 0;
  ASSERT_EQ(f.SeekToDataRow(3), 0u);
  ASSERT_EQ(f.ReadDataRows(values.data(), &time, 1), 0u);
  EXPECT_EQ(time, s.rows[3].timeMs);
  // The position is at the leftover bytes and so still inside the data. That gives the code for
  // too few rows; a log that ends with a whole row gives the one for a position outside the data.
  EXPECT_EQ(f.ReadDataRows(values.data(), &time, 1), WCE_DTLG_ERR_TOO_FEW_ROWS);
}

// When the stored name and comment point past the real end of the file, the rows beyond it are
// counted but cannot be read: the file ends first (38).
TEST(ReaderRows, DataEndPastTheRealEndOfFileGivesEndOfFile) {
  Spec s = testlog::HandheldSpec(2, false, 3);
  // Puts name and comment behind the rows, because only then do their offsets decide where the
  // data ends.
  s.relocateNameAndComment = true;
  Layout l;
  auto bytes = Build(s, &l);
  const uint32_t rowSize = uint32_t(s.columns.size() + 1) * 4;
  // Pretend two more rows and the name and comment were there, then lose them.
  testlog::PutU32(bytes, 0, l.dataEnd + 2 * rowSize);
  testlog::PutU32(bytes, 4, l.dataEnd + 2 * rowSize + 40);
  bytes.resize(l.dataEnd);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "cut.log", bytes);
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "cut.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.rowCount, 5u);
  std::vector<float> values(h.columnCount);
  uint32_t time = 0;
  ASSERT_EQ(f.SeekToDataRow(0), 0u);
  // The three rows that exist must read normally; the count being too high does no harm until the
  // position reaches the missing part.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(f.ReadDataRows(values.data(), &time, 1), 0u);
  EXPECT_EQ(f.ReadDataRows(values.data(), &time, 1), 38u);
}

// Rows far beyond one read-ahead block, read in every order the callers use.
TEST(ReaderRows, LargeFileReadsConsistentlyAcrossBlocks) {
  // The 80 sensors, REF and seven further columns make 88 values, so a row takes 89 * 4 = 356
  // bytes and 900 rows take 320400.
  Spec s = testlog::HandheldSpec(80, true, 900);  // about 320 KB of rows
  testlog::TempDir dir;
  testlog::WriteFile(dir / "big.log", Build(s));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "big.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  ExpectRowsMatch(s, f, WCE_DTLG_ERR_OUTSIDE_DATA);
  // Backwards, and in one read of many rows (larger than a block).
  std::vector<float> values(size_t(h.columnCount) * 900);
  std::vector<uint32_t> times(900);
  // Goes from row 899 down to row 26 in steps of 97, about 34 KB each, so that data read ahead for
  // one row is of little use for the next.
  for (int32_t r = 899; r >= 0; r -= 97) {
    ASSERT_EQ(f.ReadIndexedDataRows(r, values.data(), times.data(), 1), 0u);
    EXPECT_EQ(times[0], s.rows[size_t(r)].timeMs);
    EXPECT_EQ(values[h.columnCount - 1], s.rows[size_t(r)].values.back());
  }
  // Asks for all rows in one call, after the scattered reads, and must still start at row 0.
  ASSERT_EQ(f.ReadIndexedDataRows(0, values.data(), times.data(), 900), 0u);
  for (size_t r = 0; r < 900; r += 113) {
    EXPECT_EQ(times[r], s.rows[r].timeMs);
    // Column 7 of every 113th row is a sample. A shift by even one word anywhere before it would
    // show up here.
    EXPECT_EQ(values[r * h.columnCount + 7], s.rows[r].values[7]);
  }
}

}  // namespace

namespace {

// Where the data ends, by the offset words: the file's end while name and comment lie ahead of the
// data, else the first of them. The handheld's build keeps the same table (engine datalog tests).
TEST(ReaderRows, EndOfDataFollowsTheOffsetWords) {
  Spec s = testlog::HandheldSpec(2, false, 3);
  Layout l;
  // Kept unchanged as the template; each case patches its own copy.
  const auto good = Build(s, &l);
  const uint32_t rowSize = uint32_t(s.columns.size() + 1) * 4;
  // Each case gives the two offsets and what follows from them. A row takes 40 bytes, so a name 84
  // bytes into the data leaves two whole rows. One that lies 80 bytes past the three real rows
  // makes five, of which the last cannot be read. With only one of the two behind the data start,
  // ReadHeader refuses the log.
  struct Case {
    const char* what;
    uint32_t nameOffset, commentOffset;
    uint32_t header;    // result of ReadHeader
    uint32_t rows;      // row count when the header reads
    uint32_t lastRead;  // reading the last counted row
  } cases[] = {
      {"both ahead of the data", l.fileNameOffset, l.commentOffset, 0, 3, 0},
      {"both behind, the name inside the third row", l.dataOffset + 2 * rowSize + 4, l.dataOffset + 3 * rowSize, 0,
       2, 0},
      // Rows the offsets promise but the file lacks are counted and fail when read.
      {"both behind, past the end of the file", l.dataEnd + 2 * rowSize, l.dataEnd + 2 * rowSize + 20, 0, 5, 38},
      {"name behind, comment ahead", l.dataOffset + rowSize, l.commentOffset, WCE_DTLG_ERR_OUTSIDE_DATA, 0, 0},
      {"comment behind, name ahead", l.fileNameOffset, l.dataEnd, WCE_DTLG_ERR_OUTSIDE_DATA, 0, 0},
      {"name offset 0, comment behind", 0, l.dataEnd, WCE_DTLG_ERR_OUTSIDE_DATA, 0, 0},
  };
  testlog::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = good;
    testlog::PutU32(bytes, 0, c.nameOffset);
    testlog::PutU32(bytes, 4, c.commentOffset);
    testlog::WriteFile(dir / "e.log", bytes);
    CWceDatalogFile f;
    // Opening succeeds for every case, including the refused ones: the offsets are judged only
    // when the header is read.
    ASSERT_EQ(f.OpenFile((dir / "e.log").c_str(), 0), 0u);
    COV3DataLogHeader h;
    ASSERT_EQ(f.ReadHeader(&h), c.header);
    // Without a header there are no counts to check, so a case that expects a refusal ends here.
    if (c.header != 0) continue;
    EXPECT_EQ(h.rowCount, c.rows);
    std::vector<float> values(h.columnCount);
    uint32_t time = 0;
    // Reads the last counted row, which is where a wrong end of data shows first. The index after
    // it must be refused by number, even where the file lacks the rows before it.
    EXPECT_EQ(f.ReadIndexedDataRows(int32_t(c.rows) - 1, values.data(), &time, 1), c.lastRead);
    EXPECT_EQ(f.ReadIndexedDataRows(int32_t(c.rows), values.data(), &time, 1), WCE_DTLG_ERR_ROW_INDEX);
  }
}

// A log without columns is whole: each row is just its time word.
TEST(ReaderRows, LogWithoutColumnsReadsRowsOfTimes) {
  Spec s = testlog::HandheldSpec(0, false, 0);
  // Without sensors the spec still has its statistics columns, so they are removed by hand. The
  // rows are added afterwards with no values to match.
  s.columns.clear();
  s.firstSensor = 1;
  for (uint32_t t : {1000u, 2000u, 3000u}) s.rows.push_back({t, {}});
  Layout l;
  testlog::TempDir dir;
  testlog::WriteFile(dir / "z.log", Build(s, &l));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "z.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.GetReadResult(), 0u);
  EXPECT_EQ(h.columnCount, 0u);
  // The column array is null after a successful read, so null alone is no sign of failure; the
  // read result is.
  EXPECT_EQ(h.columns, nullptr);
  EXPECT_EQ(h.rowCount, 3u);
  EXPECT_TRUE(f.IsHeaderRead());
  EXPECT_EQ(f.GetColumnCount(), 0u);
  uint32_t times[3] = {};
  // A null value buffer is accepted here because no column needs storing. The times are still
  // required, as the last check shows.
  ASSERT_EQ(f.ReadIndexedDataRows(0, nullptr, times, 3), 0u);
  EXPECT_EQ(times[0], 1000u);
  EXPECT_EQ(times[2], 3000u);
  // Each row is only its time word, so three rows move the position by 12 bytes, to the end of the
  // data.
  EXPECT_EQ(f.GetFilePointer(), l.dataOffset + 3 * 4u);
  EXPECT_EQ(f.ReadDataRows(nullptr, times, 1), WCE_DTLG_ERR_OUTSIDE_DATA);
  EXPECT_EQ(f.ReadIndexedDataRows(0, nullptr, nullptr, 1), WCE_DTLG_ERR_NULL_ARGUMENT);
}

}  // namespace

}  // namespace reader_test
