// The ".xls" text of datalogs read on the PC, compared byte for byte with texts written out by
// hand: line ends, number formats, NaN and time columns, both header versions and the versions
// in between, and the writers' behaviour on failing writes and partial headers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "interfac/datalog_text.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"

namespace datalog_text_test {

namespace {

using testlog::Spec;

// Copies the bit pattern through memcpy, so values that no literal can spell, such as the all-ones
// NaN 0xFFFFFFFF, reach the writer with exactly these bits; a pointer cast would break the
// aliasing rules.
float FromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// A small log that touches every item of the text.
Spec GoldenSpec() {
  // The golden texts below are written out from these values, so a change here has to be carried
  // into them by hand. The other tests start from a fresh copy and change only the fields they are
  // about.
  Spec s;
  s.fileName = "LOG20240131_143005.log";
  s.comment = "furnace 3";
  // The two halves of one 64-bit FILETIME. The *Date and *Time items come from it and from no
  // other field.
  s.startLow = 0xfb891480;  // 2024-01-31 14:30:05 (local time as stored)
  s.startHigh = 0x01da5451;
  s.intervalMs = 2500;
  s.operatorName = "jdoe";
  // The third member is the number that ends each line under *Column Descriptions. Window has an
  // empty unit, so its line keeps both tabs: "Window\t\t10".
  s.columns = {{"REF", "C", 0}, {"T1", "C", 0}, {"Window", "", 10}};
  s.firstSensor = 2;
  // Three pairs of first column and count, for analog aux, digital aux and calc. Columns count
  // from 1: REF is 1, the only sensor T1 is 2, so the empty aux groups and the calc group all
  // start at 3, and the calc group holds one column, Window.
  int32_t aux[6] = {3, 0, 3, 0, 3, 1};
  std::memcpy(s.aux, aux, sizeof aux);
  s.sensors = {{12.5f, 90.0f, -1}};
  s.waferRadiusOrX = 150.0f;
  s.waferFlatCenter = 147.5f;
  s.waferWidthOrY = 0.0f;
  s.waferStyle = 1;
  s.formFactorCode = "FF300";
  s.partNumber = "1234-5678";
  s.serialNumber = "SN00042";
  s.waferId = "W-77A";
  s.moduleSerialNumber = "KM12345";
  s.moduleFirmware = "5.2.1";
  s.modulePartNumber = "KM-0434-001";
  s.voltageCalDate = 3786912000u;     // 2024-01-01 00:00:00
  // Zero leaves the whole *Resistance Cal Date item out of the text, not just its value.
  s.resistanceCalDate = 0;            // none
  s.adapterCalDate = 3792095999u;     // 2024-02-29 23:59:59
  // An empty second wafer ID likewise drops the *Wafer ID (2nd connector) item.
  s.secondWaferId = "";
  s.adapterId = "AD-9";
  // Seconds since 1904 that stand for 13:30:05, one hour before the stored local time above. The
  // difference shows that *DateSec is taken from this field and not worked out from the FILETIME.
  s.startSeconds = 3789552605u;
  const float inf = std::numeric_limits<float>::infinity();
  // Each row is the time in milliseconds and one value per column. The times run backwards after
  // the largest 32-bit value on purpose: rows must come out in stored order with their stored
  // times, neither sorted nor made relative.
  s.rows = {
      {2500, {21.5f, 1e10f, 0.0f}},
      {5000, {-0.25f, 9.9e9f, std::nanf("")}},
      {4294967295u, {-1e10f, 1e-7f, inf}},
      {0, {123.456789f, -9999999000.0f, FromBits(0xFFFFFFFF)}},
      {10, {-0.0f, 0.1f, -1e-7f}},
  };
  return s;
}

// The numbers are those of the stored singles, not of the literals: 9.9e9f is held as 9900000256
// and 123.456789f as 123.456787. 1e10f, -1e10f, infinity and both NaN patterns print as NaN, while
// -1e-7f rounds to zero but keeps its sign.
const char kGoldenRows[] =
    "2.500\t21.500000\tNaN\t0.000000\r\n"
    "5.000\t-0.250000\t9900000256.000000\tNaN\r\n"
    "4294967.295\tNaN\t0.000000\tNaN\r\n"
    "0.000\t123.456787\t-9999998976.000000\tNaN\r\n"
    "0.010\t-0.000000\t0.100000\t-0.000000\r\n";

// There is one zero limits line per column, and a blank line closes each table. The *Date item is
// padded to two digits, but the calibration dates are not: 2024/1/1 against 2024/01/31.
const char kGoldenVersion2Header[] =
    "**ATTRIBUTES**\r\n"
    "*File Name\r\nLOG20240131_143005.log\r\n"
    "*Description\r\nFrom Orvalis S/N KM12345 datafile furnace 3\r\n"
    "*DateSec\r\n3789552605\r\n"
    "*Date\r\n2024/01/31\r\n"
    "*Time\r\n14:30:05\r\n"
    "*Sample Interval\r\n2.500000\r\n"
    "*Operator\r\njdoe\r\n"
    "*Scale\r\n0\r\n"
    "*Column Scale Limits\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "\r\n"
    "*Column Descriptions\r\n"
    "REF\tC\t0\r\n"
    "T1\tC\t0\r\n"
    "Window\t\t10\r\n"
    "\r\n"
    "*First Sensor\r\n2\r\n"
    "*Number Of Sensors\r\n1\r\n"
    "*First Analog Aux\r\n3\r\n"
    "*Number Of Analog Aux\r\n0\r\n"
    "*First Digital Aux\r\n3\r\n"
    "*Number Of Digital Aux\r\n0\r\n"
    "*First Calc\r\n3\r\n"
    "*Number Of Calc\r\n1\r\n"
    "*Wafer Sensor Positions\r\n"
    "12.500000\t90.000000\t-1\r\n"
    "\r\n"
    "*Wafer Size & Shape\r\n150.000000\t147.500000\t0.000000\t1\r\n\r\n"
    "*Wafer Form Factor Code\r\nFF300\r\n"
    "*Wafer Type\r\n1234-5678\r\n"
    "*Wafer S/N\r\nSN00042\r\n"
    "*Wafer ID\r\nW-77A\r\n"
    "*KORA S/N\r\nKM12345\r\n"
    "\r\n"
    "*KORA P/N\r\nKM-0434-001\r\n"
    "*Adapter ID\r\nAD-9\r\n"
    "*Voltage Cal Date\r\n2024/1/1\r\n"
    "*Adapter Cal Date\r\n2024/2/29\r\n"
    "**DATA**\r\n"
    "TIME\tREF\tT1\tWindow\r\n";

// The same log without the extension block.
const char kGoldenVersion1Header[] =
    "**ATTRIBUTES**\r\n"
    "*File Name\r\nLOG20240131_143005.log\r\n"
    "*Description\r\nFrom Orvalis S/N KM12345 datafile furnace 3\r\n"
    "*Date\r\n2024/01/31\r\n"
    "*Time\r\n14:30:05\r\n"
    "*Sample Interval\r\n2.500000\r\n"
    "*Operator\r\njdoe\r\n"
    "*Scale\r\n0\r\n"
    "*Column Scale Limits\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "0.00E+00\t0.00E+00\r\n"
    "\r\n"
    "*Column Descriptions\r\n"
    "REF\tC\t0\r\n"
    "T1\tC\t0\r\n"
    "Window\t\t10\r\n"
    "\r\n"
    "*First Sensor\r\n2\r\n"
    "*Number Of Sensors\r\n1\r\n"
    "*First Analog Aux\r\n3\r\n"
    "*Number Of Analog Aux\r\n0\r\n"
    "*First Digital Aux\r\n3\r\n"
    "*Number Of Digital Aux\r\n0\r\n"
    "*First Calc\r\n3\r\n"
    "*Number Of Calc\r\n1\r\n"
    "*Wafer Sensor Positions\r\n"
    "12.500000\t90.000000\t-1\r\n"
    "\r\n"
    "*Wafer Size & Shape\r\n150.000000\t147.500000\t0.000000\t1\r\n\r\n"
    "*Wafer Form Factor Code\r\nFF300\r\n"
    "*Wafer Type\r\n1234-5678\r\n"
    "*Wafer S/N\r\nSN00042\r\n"
    "*Wafer ID\r\nW-77A\r\n"
    "*KORA S/N\r\nKM12345\r\n"
    "\r\n"
    "**DATA**\r\n"
    "TIME\tREF\tT1\tWindow\r\n";

// Compares as raw bytes, so a bare "\n" in place of "\r\n" makes a test fail.
std::string ReadText(const std::filesystem::path& p) {
  auto bytes = testlog::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// The log as the retrieval handles it: open, stored name and comment, header, then the whole
// conversion into a new text file.
struct Converted {
  std::string text;
  DatalogTextResult result;
  uint32_t headerResult = 0;
};

// Returns a value, so the checks inside are EXPECT and not ASSERT, which gtest allows only in
// functions returning void. A failed step is therefore reported while the conversion still runs
// on.
Converted ConvertLog(const testlog::TempDir& dir, const std::vector<uint8_t>& log) {
  testlog::WriteFile(dir / "in.log", log);
  CWceDatalogFile reader;
  EXPECT_EQ(reader.OpenFile((dir / "in.log").c_str(), 0), 0u);
  uint32_t nameLength = 0, commentLength = 0;
  EXPECT_EQ(reader.GetFilenameAndCommentLengths(&nameLength, &commentLength), 0u);
  // One byte more than the reported lengths leaves room for the terminating zero, and an empty
  // name or comment still gets a valid buffer. The vectors start zero-filled, and the converter is
  // handed them as C strings.
  std::vector<char> name(nameLength + 1), comment(commentLength + 1);
  EXPECT_EQ(reader.GetFilenameAndComment(name.data(), uint32_t(name.size()), comment.data(), uint32_t(comment.size())),
            0u);
  COV3DataLogHeader header;
  Converted out;
  out.headerResult = reader.ReadHeader(&header);
  platform::File text;
  EXPECT_EQ(text.Open(dir / "out.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  out.result = ConvertDatalogToText(text, name.data(), comment.data(), header, reader);
  // The file was opened without sharing, so it is closed before the text is read back.
  text.Close();
  out.text = ReadText(dir / "out.xls");
  return out;
}

TEST(DatalogText, Version2LogMatchesTheGoldenText) {
  testlog::TempDir dir;
  Converted c = ConvertLog(dir, testlog::Build(GoldenSpec()));
  EXPECT_EQ(c.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(c.result.code, 0u);
  // The row count is checked apart from the text: five rows in the spec, five lines in
  // kGoldenRows.
  EXPECT_EQ(c.result.rows, 5u);
  EXPECT_EQ(c.text, std::string(kGoldenVersion2Header) + kGoldenRows);
}

TEST(DatalogText, Version1LogMatchesTheGoldenText) {
  Spec s = GoldenSpec();
  // The spec still holds the start seconds, module part number, adapter ID and calibration dates.
  // Without the extension block none of them may show up in the text, not even as an empty item.
  s.extension = false;
  testlog::TempDir dir;
  Converted c = ConvertLog(dir, testlog::Build(s));
  EXPECT_EQ(c.result.stage, DatalogTextStage::Complete);
  EXPECT_EQ(c.text, std::string(kGoldenVersion1Header) + kGoldenRows);
}

// The items that depend on the version and on which version-2 texts are present; everything
// else of the text is as in the golden version-2 text.
TEST(DatalogText, VersionDependentItems) {
  // The expected text is put together from four pieces: this start, the case's *DateSec item, the
  // stretch shared with the golden text, and the case's items from *KORA P/N up to **DATA**.
  const std::string commonStart = "**ATTRIBUTES**\r\n*File Name\r\nLOG20240131_143005.log\r\n"
                                  "*Description\r\nFrom Orvalis S/N KM12345 datafile furnace 3\r\n";
  const std::string v2Head(kGoldenVersion2Header);
  // Cuts the golden header from *Date up to, but not including, *KORA P/N. The search string takes
  // in the line end because a plain "*Date" would match *DateSec first.
  const std::string afterDateSec = v2Head.substr(v2Head.find("*Date\r\n2024"), v2Head.find("*KORA P/N") -
                                                                                     v2Head.find("*Date\r\n2024"));
  struct Case {
    const char* what;
    // A plain function pointer is enough as long as the lambdas capture nothing.
    void (*edit)(Spec&);
    std::string dateSec;
    // *KORA P/N is written even when its value is empty, as the first case shows; the second
    // connector, adapter and calibration items appear only when they have a value.
    std::string version2Items;
  } cases[] = {
      {"a stored version the handheld never writes: version-2 texts count as empty",
       [](Spec& s) { s.version = 5; }, "*DateSec\r\n0\r\n", "*KORA P/N\r\n\r\n"},
      {"second connector present, no calibration dates",
       [](Spec& s) {
         // Sets the second wafer ID, empties the adapter ID and clears the dates, so just one item
         // follows *KORA P/N.
         s.secondWaferId = "W-88B";
         s.adapterId = "";
         s.voltageCalDate = s.adapterCalDate = 0;
       },
       "*DateSec\r\n3789552605\r\n", "*KORA P/N\r\nKM-0434-001\r\n*Wafer ID (2nd connector)\r\nW-88B\r\n"},
      {"every calibration date, the last second before the 1904 seconds wrap",
       [](Spec& s) {
         // Zero means no date, so 1 is the smallest value that prints one: 1904/1/1.
         s.voltageCalDate = 1;             // 1904-01-01 00:00:01
         s.resistanceCalDate = 3755376000u;  // 2023-01-01
         s.adapterCalDate = 4294967295u;   // 2040-02-06 06:28:15
         s.startSeconds = 4294967295u;
       },
       "*DateSec\r\n4294967295\r\n",
       "*KORA P/N\r\nKM-0434-001\r\n*Adapter ID\r\nAD-9\r\n*Voltage Cal Date\r\n1904/1/1\r\n"
       "*Resistance Cal Date\r\n2023/1/1\r\n*Adapter Cal Date\r\n2040/2/6\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one case's edits do not leak into the next.
    Spec s = GoldenSpec();
    c.edit(s);
    testlog::TempDir dir;
    Converted out = ConvertLog(dir, testlog::Build(s));
    EXPECT_EQ(out.result.stage, DatalogTextStage::Complete);
    EXPECT_EQ(out.text, commonStart + c.dateSec + afterDateSec + c.version2Items +
                            "**DATA**\r\nTIME\tREF\tT1\tWindow\r\n" + kGoldenRows);
  }
}

TEST(DatalogText, DateAndIntervalFormats) {
  struct Case {
    // One FILETIME, split below into the low and high 32 bits that the log stores.
    uint64_t fileTime;
    uint32_t intervalMs;
    const char* date;
    const char* time;
    const char* interval;
  } cases[] = {
      // 1601-01-01 00:00:00, the first FILETIME.
      {0, 0, "1601/01/01", "00:00:00", "0.000000"},
      // 2000-02-29 23:59:59.999: the milliseconds are dropped, not rounded.
      {125963423999990000ULL, 1, "2000/02/29", "23:59:59", "0.001000"},
      // 9999-12-31 and an interval with no exact binary fraction.
      {2650467743990000000ULL, 333, "9999/12/31", "23:59:59", "0.333000"},
      // A time the calendar cannot show prints zeros.
      {0x8000000000000000ULL, 4294967295u, "0000/00/00", "00:00:00", "4294967.295000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    Spec s = GoldenSpec();
    s.startLow = uint32_t(c.fileTime);
    s.startHigh = uint32_t(c.fileTime >> 32);
    s.intervalMs = c.intervalMs;
    testlog::TempDir dir;
    Converted out = ConvertLog(dir, testlog::Build(s));
    // The three items are searched for as one string, so they must also stand next to each other
    // in this order.
    std::string expect = std::string("*Date\r\n") + c.date + "\r\n*Time\r\n" + c.time + "\r\n*Sample Interval\r\n" +
                         c.interval + "\r\n";
    // On failure the first 300 characters are printed, enough to show the date items without the
    // whole text.
    EXPECT_NE(out.text.find(expect), std::string::npos) << out.text.substr(0, 300);
  }
}

// The two per-call writers give the same bytes as the whole conversion.
TEST(DatalogText, DirectWritersMatchTheConversion) {
  Spec s = GoldenSpec();
  testlog::TempDir dir;
  testlog::WriteFile(dir / "in.log", testlog::Build(s));
  CWceDatalogFile reader;
  ASSERT_EQ(reader.OpenFile((dir / "in.log").c_str(), 0), 0u);
  COV3DataLogHeader header;
  ASSERT_EQ(reader.ReadHeader(&header), 0u);
  platform::File text;
  ASSERT_EQ(text.Open(dir / "direct.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways),
            0u);
  ASSERT_EQ(WriteDatalogTextHeader(text, s.fileName.c_str(), s.comment.c_str(), header), 0u);
  // ReadDataRows fills one value per column into this buffer, so its size has to follow the header
  // just read.
  std::vector<float> values(header.columnCount);
  uint32_t time = 0;
  // Puts the reader on the first data row before the loop takes the rows one at a time.
  ASSERT_EQ(reader.SeekToDataRow(0), 0u);
  // Any nonzero result ends the loop, whether it means the end of the data or an error. A read
  // that stops early still fails the test, because the comparison with the golden rows would come
  // up short.
  while (reader.ReadDataRows(values.data(), &time, 1) == 0)
    ASSERT_EQ(WriteDatalogTextRow(text, header.columnCount, time, values.data()), 0u);
  text.Close();
  EXPECT_EQ(ReadText(dir / "direct.xls"), std::string(kGoldenVersion2Header) + kGoldenRows);
}

// A header with no columns: the column-name line is "TIME" and each row only the time.
TEST(DatalogText, ZeroColumns) {
  // Apart from the version this is a default-constructed header, and the name and comment are
  // null. The text then shows them as empty values, with every item title still in place.
  COV3DataLogHeader h;
  h.version = 1;
  testlog::TempDir dir;
  platform::File text;
  ASSERT_EQ(text.Open(dir / "z.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  ASSERT_EQ(WriteDatalogTextHeader(text, nullptr, nullptr, h), 0u);
  // With a count of zero the values pointer may be null; the row is the time and the line end,
  // with no tab.
  ASSERT_EQ(WriteDatalogTextRow(text, 0, 2500, nullptr), 0u);
  ASSERT_EQ(WriteDatalogTextRow(text, 0, 4294967295u, nullptr), 0u);
  text.Close();
  std::string t = ReadText(dir / "z.xls");
  const std::string tail = "*KORA S/N\r\n\r\n\r\n**DATA**\r\nTIME\r\n2.500\r\n4294967.295\r\n";
  // Must come before the next line: if the text were shorter than the tail, the unsigned
  // subtraction would wrap round.
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  EXPECT_NE(t.find("*File Name\r\n\r\n*Description\r\nFrom Orvalis S/N  datafile \r\n"), std::string::npos);
  // With no columns, each of the two tables shrinks to the blank line that closes it.
  EXPECT_NE(t.find("*Column Scale Limits\r\n\r\n*Column Descriptions\r\n\r\n*First Sensor"), std::string::npos);
}

// Every float bit pattern class, formatted as printf's "%f" formats it in the C locale.
TEST(DatalogText, RowNumbersMatchPrintf) {
  testlog::TempDir dir;
  platform::File text;
  ASSERT_EQ(text.Open(dir / "n.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  std::vector<float> values;
  // A fixed seed and arithmetic that wraps at 32 bits give the same 20000 bit patterns on every
  // run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    values.push_back(FromBits(seed));
  }
  // Every float in a stretch that holds exact ties at the sixth decimal (k / 128 and finer),
  // which printf rounds half to even.
  for (uint32_t bits = 0x3BFFC000; bits < 0x3C004000; ++bits) values.push_back(FromBits(bits));
  // 0.0078125 is an exact tie and goes to the even digit, 0.007812, while 0.0234375 goes up to
  // 0.023438. 1.0000005f is no tie: the nearest single lies slightly below it and prints 1.000000.
  for (float v : {0.0078125f, 0.0234375f, -0.0078125f, 1.0000005f, 2.5e-7f, 1.5e-6f}) values.push_back(v);
  // Boundaries of the NaN rule.
  for (float v : {9999999999.0f, -9999999999.0f, 9.9e9f, -9.9e9f, 9999998976.0f, std::nextafter(1e10f, 0.0f),
                  std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::infinity()})
    values.push_back(v);
  std::string expected;
  char buf[64];
  // The 52782 values are spread over 528 rows, the last of which holds 82, so rows of more than
  // one length are written.
  const size_t perRow = 100;
  uint32_t timeMs = 0;
  for (size_t at = 0; at < values.size(); at += perRow) {
    size_t n = std::min(perRow, values.size() - at);
    // Gives varied times without a table: 999, 7992 and 56943 print as 0.999, 7.992 and 56.943.
    // Later values wrap at 32 bits, which is defined for unsigned numbers.
    timeMs = timeMs * 7 + 999;
    ASSERT_EQ(WriteDatalogTextRow(text, uint32_t(n), timeMs, values.data() + at), 0u);
    std::snprintf(buf, sizeof buf, "%.3lf", timeMs / 1000.0);
    expected += buf;
    for (size_t i = 0; i < n; ++i) {
      double v = values[at + i];
      // The bounds are tested on the widened double. 9999999999.0f is already 1e10 as a single and
      // becomes NaN, while 9999998976, the largest single below 1e10, is printed. NaN needs its
      // own test because both comparisons are false for it.
      if (std::isnan(v) || v <= -9999999999.0 || v >= 9999999999.0) {
        expected += "\tNaN";
      } else {
        std::snprintf(buf, sizeof buf, "\t%f", v);
        expected += buf;
      }
    }
    expected += "\r\n";
  }
  text.Close();
  EXPECT_EQ(ReadText(dir / "n.xls"), expected);
}

}  // namespace

}  // namespace datalog_text_test
