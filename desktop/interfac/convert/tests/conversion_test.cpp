// The whole conversion of a log as the retrieval runs it: where the data ends, what a failure
// leaves behind, partial headers, failing writes and the progress reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "interfac/datalog_text.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"

namespace conversion_test {

namespace {

using testlog::Layout;
using testlog::Spec;

std::string ReadText(const std::filesystem::path& p) {
  auto bytes = testlog::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

size_t CountLines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// Lines from "**DATA**" on: the data marker, the column names, then one per row.
size_t DataLines(const std::string& text) {
  size_t at = text.find("**DATA**\r\n");
  return at == std::string::npos ? 0 : CountLines(text.substr(at));
}

struct ConversionRun {
  DatalogTextResult result;
  uint32_t headerResult = 0;
  std::string text;
  std::vector<uint32_t> positions;
};

ConversionRun Convert(const testlog::TempDir& dir, const std::vector<uint8_t>& log, uint32_t intervalMs = 0,
            platform::Disposition disposition = platform::Disposition::CreateAlways,
            uint32_t access = platform::kWrite) {
  testlog::WriteFile(dir / "in.log", log);
  CWceDatalogFile reader;
  EXPECT_EQ(reader.OpenFile((dir / "in.log").c_str(), 0), 0u);
  COV3DataLogHeader header;
  ConversionRun run;
  run.headerResult = reader.ReadHeader(&header);  // the retrieval goes on whatever this says
  if (access == platform::kRead) testlog::WriteFile(dir / "out.xls", {});
  platform::File text;
  EXPECT_EQ(text.Open(dir / "out.xls", access, platform::kShareNone, disposition), 0u);
  run.result = ConvertDatalogToText(
      text, "in.log", "c", header, reader, [&](uint32_t p) { run.positions.push_back(p); }, intervalMs);
  text.Close();
  run.text = ReadText(dir / "out.xls");
  return run;
}

TEST(Conversion, EndOfDataEndsTheConversionWithEveryRow) {
  Spec s = testlog::HandheldSpec(4, true, 25);
  Layout l;
  auto log = testlog::Build(s, &l);
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, log);
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.code, 0u);
  EXPECT_EQ(run.result.rows, 25u);
  EXPECT_EQ(DataLines(run.text), 2u + 25u);
  EXPECT_EQ(run.text.substr(run.text.size() - 2), "\r\n");
  // Progress with no interval: the start of the rows, then after each row; the last is the end.
  ASSERT_EQ(run.positions.size(), 26u);
  EXPECT_EQ(run.positions.front(), l.dataOffset);
  EXPECT_EQ(run.positions.back(), l.dataEnd);
  EXPECT_TRUE(std::is_sorted(run.positions.begin(), run.positions.end()));
}

TEST(Conversion, RenamedLogEndsAtTheRelocatedName) {
  Spec s = testlog::HandheldSpec(2, false, 6);
  s.relocateNameAndComment = true;
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, testlog::Build(s));
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.rows, 6u);
  EXPECT_EQ(DataLines(run.text), 8u);
}

// No whole row: the text holds the header and the column line and the conversion succeeds.
TEST(Conversion, LogWithoutRowsGivesHeaderAndColumnLine) {
  Spec s = testlog::HandheldSpec(2, true, 0);
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, testlog::Build(s));
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.rows, 0u);
  const std::string end = "**DATA**\r\nTIME\tREF\tT1\tT2\tMin\tMax\tMean\tRange\tAvgMean\tAvgRng\tWindow\r\n";
  ASSERT_GE(run.text.size(), end.size());
  EXPECT_EQ(run.text.substr(run.text.size() - end.size()), end);
}

// A log without columns converts whole: the column line is "TIME" and each row just its time.
TEST(Conversion, LogWithoutColumnsGivesRowsOfTimes) {
  Spec s = testlog::HandheldSpec(0, false, 0);
  s.columns.clear();
  s.firstSensor = 1;
  for (uint32_t t : {2500u, 5000u}) s.rows.push_back({t, {}});
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, testlog::Build(s));
  EXPECT_EQ(run.headerResult, 0u);
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.code, 0u);
  EXPECT_EQ(run.result.rows, 2u);
  const std::string end = "*Column Descriptions\r\n\r\n";
  EXPECT_NE(run.text.find("*Column Scale Limits\r\n\r\n" + end), std::string::npos);
  const std::string data = "**DATA**\r\nTIME\r\n2.500\r\n5.000\r\n";
  ASSERT_GE(run.text.size(), data.size());
  EXPECT_EQ(run.text.substr(run.text.size() - data.size()), data);
}

// A row cut off while it was written: every whole row is in the text, then the conversion
// stops with "fewer rows left" as a read failure.
TEST(Conversion, TrailingPartialRowStopsAfterTheWholeRows) {
  Spec s = testlog::HandheldSpec(2, true, 9);
  s.trailing = std::vector<uint8_t>(4 + 3 * 4, 0x41);
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, testlog::Build(s));
  EXPECT_EQ(run.result.stage, DatalogTextStage::Read);
  EXPECT_EQ(run.result.code, 0x31000005u);  // 822083589
  EXPECT_EQ(run.result.rows, 9u);
  EXPECT_EQ(DataLines(run.text), 2u + 9u);
}

// The data is said to go on past the real end of the file: the rows that exist are converted
// and the end of the file ends the data.
TEST(Conversion, DataEndingPastTheFileEndsAtTheFile) {
  Spec s = testlog::HandheldSpec(2, false, 3);
  s.relocateNameAndComment = true;
  Layout l;
  auto log = testlog::Build(s, &l);
  testlog::PutU32(log, 0, l.dataEnd + 4000);
  testlog::PutU32(log, 4, l.dataEnd + 4100);
  log.resize(l.dataEnd);
  testlog::TempDir dir;
  ConversionRun run = Convert(dir, log);
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.rows, 3u);
}

// A header read only in part is never written as if it were whole, and no row follows.
TEST(Conversion, PartialHeaderWritesNothing) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, const Layout&);
  } cases[] = {
      {"cut inside the wafer strings",
       [](std::vector<uint8_t>& b, const Layout& l) { b.resize(l.serialLengthAt + 2); }},
      {"damaged adapter ID length",
       [](std::vector<uint8_t>& b, const Layout& l) { testlog::PutU32(b, l.adapterIdLengthAt, 0xFFFFFF00); }},
      {"data offset before the header's end",
       [](std::vector<uint8_t>& b, const Layout& l) { testlog::PutU32(b, 12, l.serialLengthAt + 3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spec s = testlog::HandheldSpec(3, true, 4);
    Layout l;
    auto log = testlog::Build(s, &l);
    c.damage(log, l);
    testlog::TempDir dir;
    ConversionRun run = Convert(dir, log);
    EXPECT_NE(run.headerResult, 0u);
    EXPECT_EQ(run.result.stage, DatalogTextStage::Header);
    EXPECT_EQ(run.result.code, 0x31000003u);
    EXPECT_EQ(run.result.rows, 0u);
    EXPECT_EQ(run.text, "");
    EXPECT_TRUE(run.positions.empty());
  }
}

// Writes that fail: a file opened for reading only, and a full disk.
TEST(Conversion, FailedWritesAreReportedWithTheirError) {
  Spec s = testlog::HandheldSpec(2, true, 3);
  testlog::TempDir dir;
  ConversionRun readOnly = Convert(dir, testlog::Build(s), 0, platform::Disposition::OpenExisting, platform::kRead);
  EXPECT_EQ(readOnly.result.stage, DatalogTextStage::Header);
  EXPECT_NE(readOnly.result.code, 0u);

  // The direct writers report the same.
  CWceDatalogFile reader;
  ASSERT_EQ(reader.OpenFile((dir / "in.log").c_str(), 0), 0u);
  COV3DataLogHeader header;
  ASSERT_EQ(reader.ReadHeader(&header), 0u);
  platform::File text;
  ASSERT_EQ(text.Open(dir / "out.xls", platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting), 0u);
  EXPECT_NE(WriteDatalogTextHeader(text, "a", "b", header), 0u);
  float values[11] = {};
  EXPECT_NE(WriteDatalogTextRow(text, 11, 0, values), 0u);

  platform::File full;
  if (full.Open("/dev/full", platform::kWrite, platform::kShareReadWrite, platform::Disposition::OpenExisting) != 0)
    GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteDatalogTextHeader(full, "a", "b", header), 112u);
  EXPECT_EQ(WriteDatalogTextRow(full, 11, 0, values), 112u);
  // Buffered: the error comes back once the buffer is written, and stays.
  DatalogTextOutput out(full, 1);
  uint32_t r = 0;
  for (int i = 0; i < 10000 && r == 0; ++i) r = WriteDatalogTextRow(out, 11, 0, values);
  EXPECT_EQ(r, 112u);
  EXPECT_EQ(out.Append("x"), 112u);
  EXPECT_EQ(out.Flush(), 112u);
}

// A reader whose header is not read: the rows fail as "header not read", after the header text.
TEST(Conversion, ReaderWithoutHeaderFailsAtTheRows) {
  Spec s = testlog::HandheldSpec(2, true, 3);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "in.log", testlog::Build(s));
  CWceDatalogFile reader;
  ASSERT_EQ(reader.OpenFile((dir / "in.log").c_str(), 0), 0u);
  COV3DataLogHeader header;  // never read: a header built by hand
  header.version = 1;
  platform::File text;
  ASSERT_EQ(text.Open(dir / "out.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  DatalogTextResult r = ConvertDatalogToText(text, "n", "c", header, reader);
  EXPECT_EQ(r.stage, DatalogTextStage::Read);
  EXPECT_EQ(r.code, 0x31000003u);
}

// A long conversion reports its progress a few dozen times a second at most, and always ends
// with the position after the last row.
TEST(Conversion, ProgressIsThrottled) {
  Spec s = testlog::HandheldSpec(80, true, 20000);
  Layout l;
  auto log = testlog::Build(s, &l);
  testlog::TempDir dir;
  auto start = std::chrono::steady_clock::now();
  ConversionRun run = Convert(dir, log, kDatalogTextProgressIntervalMs);
  double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(run.result.rows, 20000u);
  ASSERT_GE(run.positions.size(), 2u);
  EXPECT_LE(double(run.positions.size()), elapsedMs / kDatalogTextProgressIntervalMs + 2.0);
  EXPECT_EQ(run.positions.front(), l.dataOffset);
  EXPECT_EQ(run.positions.back(), l.dataEnd);
  EXPECT_TRUE(std::is_sorted(run.positions.begin(), run.positions.end()));
  EXPECT_EQ(DataLines(run.text), 20002u);
}

}  // namespace

}  // namespace conversion_test
