// The serial variant of the ".xls" text, written from the older handheld's data description record and
// wafer configuration, compared byte for byte with texts written out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "interfac/datalog_text.h"
#include "platform/file.h"

namespace serial_datalog_text_test {

namespace {

// The bytes are taken as they are, so line ends count in the comparisons.
std::string ReadText(const std::filesystem::path& p) {
  auto bytes = testlog::ReadFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// The date and time are ready-made texts here and are copied into the header unchanged, unlike the
// log conversion, which formats them from a FILETIME. Only the interval is calculated: 1500 ms
// prints as 1.500000.
SerialDatalogSpec DataSpec() {
  SerialDatalogSpec d;
  d.sampleIntervalMs = 1500;
  d.datafileName = "RUN7.DAT";
  d.operatorName = "smith";
  d.moduleSerialNumber = "KM777";
  d.dateText = "01/31/2024";
  d.timeText = "2:30:05 PM";
  return d;
}

// Only the configuration type and the channels vary between tests; they decide the columns and
// counts, while the fixed fields fill the wafer items at the end of the header.
SerialDatalogWafer Wafer(uint32_t configurationType, std::vector<SerialDatalogChannel> channels) {
  SerialDatalogWafer w;
  w.configurationType = configurationType;
  w.radiusOrX = 100.0;
  w.flatCenter = 97.5;
  w.widthOrY = 0.0;
  w.style = 1;
  w.formFactorCode = "FF200";
  w.partNumber = "9876-001";
  w.serialNumber = "SN7";
  w.waferId = "WID7";
  w.channels = std::move(channels);
  return w;
}

// Writes the header, then the rows, in the order a real file needs. It returns a value, so it uses
// EXPECT, and a failed write still lets the remaining steps run.
std::string Write(const testlog::TempDir& dir, const SerialDatalogSpec& d, const SerialDatalogWafer& w,
                  const std::vector<std::pair<uint32_t, std::vector<double>>>& rows) {
  platform::File f;
  EXPECT_EQ(f.Open(dir / "Run 7.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways), 0u);
  // The full path is passed, but the golden texts expect only its last part, "Run 7.xls", under
  // *File Name.
  EXPECT_EQ(WriteSerialDatalogTextHeader(f, dir / "Run 7.xls", d, w), 0u);
  for (const auto& r : rows) EXPECT_EQ(WriteSerialDatalogTextRow(f, r.first, r.second.data(), r.second.size()), 0u);
  f.Close();
  return ReadText(dir / "Run 7.xls");
}

// The seven calculated columns that follow the channels in every configuration. WINDOW has no
// unit, hence the two tabs in a row.
const char kCalcDescriptions[] =
    "MIN\tC\t0\r\nMAX\tC\t0\r\nMEAN\tC\t0\r\nRANGE\tC\t0\r\nAVGMEAN\tC\t0\r\nAVGRNG\tC\t0\r\nWINDOW\t\t10\r\n";
// One such line is expected per column, the reference column included.
const char kLimit[] = "0.00E+00\t0.00E+00\r\n";

std::string Repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Two thermocouples, the second not acquired: the reference column comes first, the channels
// are sensors with their positions.
TEST(SerialDatalogText, ThermocoupleWaferMatchesTheGoldenText) {
  // The members are name, unit, method, acquired flag, two position values and the number that
  // ends the position line. Methods 3 and 1 both count as thermocouples. TC2 is not acquired, yet
  // it keeps its column and its position line.
  auto w = Wafer(0, {{"TC1", "K", 3, true, 50.0, 0.0, 0}, {"TC2", "E", 1, false, 75.25, 180.0, 1}});
  // One reference column, two channels and seven calculated columns.
  EXPECT_EQ(SerialDatalogColumnCount(w), 10u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first row tries both sides of the NaN rule: 9999999998.5 is printed, while 1e10, -1e300
  // and the bound -9999999999.0 become NaN. The second has the upper bound itself, a negative zero
  // that keeps its sign, and the largest 32-bit time.
  std::vector<std::pair<uint32_t, std::vector<double>>> rows = {
      {1500, {25.0, 1e10, 9999999998.5, 1.0 / 3.0, nan, -1e300, 123456.789, -9999999999.0, 0.0, -2.5}},
      {4294967295u, {-0.0, 0.1, 1e-7, 99.999999, 9999999999.0, 1e20, -12.0625, 7.0, 8.0, 9.0}},
  };
  testlog::TempDir dir;
  std::string text = Write(dir, DataSpec(), w, rows);
  // The reference column is column 1, so the sensors start at 2, and with two of them the empty
  // aux groups and the calculated columns start at 4. The acquired flags run over all ten columns:
  // T for REF and TC1, F for TC2 and for the seven calculated ones. The *Description item carries
  // the wafer's serial number SN7, whereas the module's KM777 appears only under *KORA S/N.
  const std::string golden =
      std::string("**ATTRIBUTES**\r\n"
                  "*File Name\r\nRun 7.xls\r\n"
                  "*Description\r\nFrom Orvalis S/N SN7 datafile RUN7.DAT\r\n"
                  "*Date\r\n01/31/2024\r\n"
                  "*Time\r\n2:30:05 PM\r\n"
                  "*Sample Interval\r\n1.500000\r\n"
                  "*Operator\r\nsmith\r\n"
                  "*Scale\r\n0\r\n"
                  "*Column Scale Limits\r\n") +
      Repeat(kLimit, 10) +
      "\r\n"
      "*Column Descriptions\r\n"
      "REF\tC\t0\r\n"
      "TC1\tC\t0\r\n"
      "TC2\tC\t0\r\n" +
      kCalcDescriptions +
      "\r\n"
      "*Acquired Channels\r\nTTFFFFFFFF\r\n"
      "*First Sensor\r\n2\r\n"
      "*Number Of Sensors\r\n2\r\n"
      "*First Analog Aux\r\n4\r\n"
      "*Number Of Analog Aux\r\n0\r\n"
      "*First Digital Aux\r\n4\r\n"
      "*Number Of Digital Aux\r\n0\r\n"
      "*First Calc\r\n4\r\n"
      "*Number Of Calc\r\n7\r\n"
      "*Wafer Sensor Positions\r\n"
      "50.000000\t0.000000\t0\r\n"
      "75.250000\t180.000000\t1\r\n"
      "\r\n"
      "*Wafer Size & Shape\r\n100.000000\t97.500000\t0.000000\t1\r\n\r\n"
      "*Wafer Form Factor Code\r\nFF200\r\n"
      "*Wafer Type\r\n9876-001\r\n"
      "*Wafer S/N\r\nSN7\r\n"
      "*Wafer ID\r\nWID7\r\n"
      "*KORA S/N\r\nKM777\r\n"
      "\r\n"
      "**DATA**\r\n"
      "TIME\tREF\tTC1\tTC2\tMIN\tMAX\tMEAN\tRANGE\tAVGMEAN\tAVGRNG\tWINDOW\r\n"
      "1.500\t25.000000\tNaN\t9999999998.500000\t0.333333\tNaN\tNaN\t123456.789000\tNaN\t0.000000\t-2.500000\r\n"
      "4294967.295\t-0.000000\t0.100000\t0.000000\t99.999999\tNaN\tNaN\t-12.062500\t7.000000\t8.000000\t9.000000\r\n";
  EXPECT_EQ(text, golden);
}

// Configuration type 2: every channel is an analog aux channel with its type text; no sensor
// positions. No thermocouple: no reference column.
TEST(SerialDatalogText, AuxWaferMatchesTheGoldenText) {
  // The channels have positions, but in configuration type 2 these must not appear in the text.
  // Methods 9 and 10 are no thermocouples, and both columns are described with the number 10.
  auto w = Wafer(2, {{"V1", "mV", 9, true, 1.0, 2.0, 3}, {"R1", "ohm", 10, true, 4.0, 5.0, 6}});
  // Two channels and seven calculated columns, with no reference column in front.
  EXPECT_EQ(SerialDatalogColumnCount(w), 9u);
  testlog::TempDir dir;
  std::string text = Write(dir, DataSpec(), w, {{0, {1, 2, 3, 4, 5, 6, 7, 8, 9}}});
  // Without a reference column counting starts at 1. There are no sensors, so the analog aux group
  // also starts at 1, and its two channels push the digital aux and calculated groups to 3.
  const std::string golden =
      std::string("**ATTRIBUTES**\r\n"
                  "*File Name\r\nRun 7.xls\r\n"
                  "*Description\r\nFrom Orvalis S/N SN7 datafile RUN7.DAT\r\n"
                  "*Date\r\n01/31/2024\r\n"
                  "*Time\r\n2:30:05 PM\r\n"
                  "*Sample Interval\r\n1.500000\r\n"
                  "*Operator\r\nsmith\r\n"
                  "*Scale\r\n0\r\n"
                  "*Column Scale Limits\r\n") +
      Repeat(kLimit, 9) +
      "\r\n"
      "*Column Descriptions\r\n"
      "V1\tmV\t10\r\n"
      "R1\tohm\t10\r\n" +
      kCalcDescriptions +
      "\r\n"
      "*Acquired Channels\r\nTTFFFFFFF\r\n"
      "*First Sensor\r\n1\r\n"
      "*Number Of Sensors\r\n0\r\n"
      "*First Analog Aux\r\n1\r\n"
      "*Number Of Analog Aux\r\n2\r\n"
      "*First Digital Aux\r\n3\r\n"
      "*Number Of Digital Aux\r\n0\r\n"
      "*First Calc\r\n3\r\n"
      "*Number Of Calc\r\n7\r\n"
      "*Wafer Sensor Positions\r\n"
      "\r\n"
      "*Wafer Size & Shape\r\n100.000000\t97.500000\t0.000000\t1\r\n\r\n"
      "*Wafer Form Factor Code\r\nFF200\r\n"
      "*Wafer Type\r\n9876-001\r\n"
      "*Wafer S/N\r\nSN7\r\n"
      "*Wafer ID\r\nWID7\r\n"
      "*KORA S/N\r\nKM777\r\n"
      "\r\n"
      "**DATA**\r\n"
      "TIME\tV1\tR1\tMIN\tMAX\tMEAN\tRANGE\tAVGMEAN\tAVGRNG\tWINDOW\r\n"
      "0.000\t1.000000\t2.000000\t3.000000\t4.000000\t5.000000\t6.000000\t7.000000\t8.000000\t9.000000\r\n";
  EXPECT_EQ(text, golden);
}

// The counts for each mix of channel kinds and configuration types.
TEST(SerialDatalogText, CountsForEachConfiguration) {
  // Each start follows from the groups before it. For aux channels with methods 0 and 9, the
  // thermocouple adds a reference column, so the sensors would start at 2. There are none, so
  // analog aux starts at 2 as well, and its two channels put the next groups at 4.
  struct Case {
    const char* what;
    uint32_t type;
    // One channel is made per entry. In these cases 0 and 3 bring a reference column; -1, 8 and 10
    // alone do not.
    std::vector<int32_t> methods;
    const char* counts;
    const char* acquired;
  } cases[] = {
      {"two thermocouples, both acquired", 0, {3, 3},
       "*First Sensor\r\n2\r\n*Number Of Sensors\r\n2\r\n*First Analog Aux\r\n4\r\n*Number Of Analog Aux\r\n0\r\n"
       "*First Digital Aux\r\n4\r\n*Number Of Digital Aux\r\n0\r\n*First Calc\r\n4\r\n*Number Of Calc\r\n7\r\n",
       "TTTFFFFFFF"},
      {"resistance sensors", 0, {10, 8, 8},
       "*First Sensor\r\n1\r\n*Number Of Sensors\r\n3\r\n*First Analog Aux\r\n4\r\n*Number Of Analog Aux\r\n0\r\n"
       "*First Digital Aux\r\n4\r\n*Number Of Digital Aux\r\n0\r\n*First Calc\r\n4\r\n*Number Of Calc\r\n7\r\n",
       "TTTFFFFFFF"},
      {"aux channels with a thermocouple among them", 2, {0, 9},
       "*First Sensor\r\n2\r\n*Number Of Sensors\r\n0\r\n*First Analog Aux\r\n2\r\n*Number Of Analog Aux\r\n2\r\n"
       "*First Digital Aux\r\n4\r\n*Number Of Digital Aux\r\n0\r\n*First Calc\r\n4\r\n*Number Of Calc\r\n7\r\n",
       "TTTFFFFFFF"},
      {"raw counts are not thermocouples", 0, {-1, 10},
       "*First Sensor\r\n1\r\n*Number Of Sensors\r\n2\r\n", "TTFFFFFFF"},
      {"no channels", 0, {},
       "*First Sensor\r\n1\r\n*Number Of Sensors\r\n0\r\n*First Analog Aux\r\n1\r\n*Number Of Analog Aux\r\n0\r\n"
       "*First Digital Aux\r\n1\r\n*Number Of Digital Aux\r\n0\r\n*First Calc\r\n1\r\n*Number Of Calc\r\n7\r\n",
       "FFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All channels are marked acquired, so the flags are T for the reference column, if there is
    // one, and for each channel, then seven times F.
    std::vector<SerialDatalogChannel> channels;
    for (size_t i = 0; i < c.methods.size(); ++i)
      channels.push_back({"C" + std::to_string(i), "u", c.methods[i], true, 0.0, 0.0, 0});
    testlog::TempDir dir;
    // No rows are passed, since only the header is looked at here.
    std::string text = Write(dir, DataSpec(), Wafer(c.type, channels), {});
    EXPECT_NE(text.find(c.counts), std::string::npos) << text;
    // The next item's title is part of the search, so a flag too many at the end fails as well.
    EXPECT_NE(text.find(std::string("*Acquired Channels\r\n") + c.acquired + "\r\n*First Sensor"), std::string::npos);
  }
}

TEST(SerialDatalogText, FailedWritesAreReported) {
  platform::File full;
  // On Linux every write to this device fails as if the disk were full. OpenExisting makes sure no
  // ordinary file is created under that name elsewhere; there the test is skipped.
  if (full.Open("/dev/full", platform::kWrite, platform::kShareReadWrite, platform::Disposition::OpenExisting) != 0)
    GTEST_SKIP() << "no /dev/full";
  auto w = Wafer(0, {{"TC1", "K", 3, true, 0, 0, 0}});
  // 112 is the Windows code ERROR_DISK_FULL. It has to come back from the call itself, since the
  // file is not closed in between.
  EXPECT_EQ(WriteSerialDatalogTextHeader(full, "x.xls", DataSpec(), w), 112u);
  double values[8] = {};
  // The row writer is checked on its own, because a caller may meet the full disk only after the
  // header has gone through.
  EXPECT_EQ(WriteSerialDatalogTextRow(full, 0, values, 8), 112u);
}

}  // namespace

}  // namespace serial_datalog_text_test
