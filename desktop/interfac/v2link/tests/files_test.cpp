// The files the PC writes from received records, compared byte for byte with texts written out by
// hand from their layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "editors/user_file.h"
#include "interfac/serial_records.h"
#include "labview_templates.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "records_fixture.h"

namespace files_test {

using namespace v2link;
using v2peer::PayloadBuilder;
using v2test::DataPayload;
using v2test::ReadText;
using v2test::TempDir;

namespace {

// OpenAlways creates a missing file and keeps the content of an existing one, which the append
// tests need. Sharing is off, so the tests drop one File before they open the path again. EXPECT
// is used because ASSERT cannot return from a function with a result.
platform::File OpenText(const std::filesystem::path& p) {
  platform::File f;
  EXPECT_EQ(f.Open(p, platform::kReadWrite, platform::kShareNone, platform::Disposition::OpenAlways), 0u);
  return f;
}

// A file whose every write fails with a full disk.
platform::File FullDisk() {
  platform::File f;
  // Linux lets this device be opened normally and fails only the writes, so the error reaches the
  // code under test and not this helper.
  EXPECT_EQ(f.Open("/dev/full", platform::kWrite, platform::kShareReadWrite, platform::Disposition::OpenExisting), 0u);
  return f;
}

// The pack serial number stays empty, so its column must still appear as two tabs in a row when
// values follow.
SerialCalCheck CalCheck(std::vector<double> standards, std::vector<double> readings) {
  SerialCalCheck c;
  c.lastCalDate = "01/02/2024";
  c.lastCalTime = "08:00";
  c.checkDate = "03/04/2024";
  c.checkTime = "09:30";
  c.moduleSerialNumber = "KM777";
  c.calPackSerialNumber = "";
  c.standards = std::move(standards);
  c.readings = std::move(readings);
  return c;
}

// Six fixed columns and 17 × 3 = 51 numbered ones. The header has this width however many triples
// a line carries.
std::string CalCheckHeader() {
  std::string t = "Cal Check Date\tCal Check Time\tLast Cal Date\tLast Cal Time\tKORA Serial #\tCal Pack Serial #";
  for (int i = 1; i <= 17; ++i) {
    const std::string n = std::to_string(i);
    t += "\tStandard " + n + "\tReading " + n + "\tDelta " + n;
  }
  return t + "\r\n";
}

// The two flags are independent of the numbers: the range 1.125 is within its limit of 1.5, yet
// rangePassed = false must print FAILED. The writer reports the flag and does not judge the values
// again.
SerialTestResult Result(bool meanPassed, bool rangePassed) {
  SerialTestResult t;
  t.date = "03/04/2024";
  t.time = "10:15:00";
  t.systemSet = "Litho";
  t.systemUnit = "Hot plate";
  t.operatorName = "smith";
  t.test = "PEB check";
  t.process = "PEB";
  t.moduleId = "KM777";
  t.waferSerialNumber = "SN-42";
  t.setpoint = 110.5;
  t.settlingTime = 30;
  // Negative to show that the period is printed as a signed number.
  t.averagingPeriod = -20;
  t.meanHighLimit = 0.5;
  t.mean = 110.625;
  t.meanLowLimit = 0.25;
  t.meanPassed = meanPassed;
  t.range = 1.125;
  t.rangeLimit = 1.5;
  t.rangePassed = rangePassed;
  t.scanPeriod = 500;
  return t;
}

// The twenty column names stand in the same order as the fields of a line, with the mean between
// its high and low limits.
const char kResultsHeader[] =
    "Date\tTime\tSystemSet\tSystemUnit\tOperator\tTest\tProcess\tKORA_ID\tWaferSerialNumber\tSetpoint\tSettlingTime\t"
    "AveragingPeriod\tMeanHighLimit\tMean\tMeanLowLimit\tMeanResult\tRange\tRangeLimit\tRangeResult\tScanPeriod\r";

}  // namespace

TEST(CalCheckFile, TheHeaderGoesOnlyIntoAnEmptyFileAndLinesAppend) {
  TempDir dir;
  const auto path = dir / "checks.xls";
  {
    platform::File f = OpenText(path);
    // The caller may ask for the header each time it opens a file, because the function itself
    // looks whether the file is empty.
    ASSERT_EQ(WriteCalCheckHeader(f), 0u);
    ASSERT_EQ(WriteCalCheckLine(f, CalCheck({100.0, 200.0}, {100.25, 199.5})), 0u);
  }
  // The delta is reading minus standard: 100.25 - 100 = 0.25 and 199.5 - 200 = -0.5. The check
  // date and time come before those of the last calibration.
  const std::string line1 =
      "03/04/2024\t09:30\t01/02/2024\t08:00\tKM777\t"
      "\t100.000000\t100.250000\t0.250000\t200.000000\t199.500000\t-0.500000\r\n";
  EXPECT_EQ(ReadText(path), CalCheckHeader() + line1);
  {
    // An existing file gets no second header, and the new line goes at its end.
    platform::File f = OpenText(path);
    ASSERT_EQ(WriteCalCheckHeader(f), 0u);
    ASSERT_EQ(WriteCalCheckLine(f, CalCheck({}, {})), 0u);
  }
  // Without any pairs the line ends right after the tab that opens the empty pack serial column.
  // It is not padded to the width of the header.
  EXPECT_EQ(ReadText(path), CalCheckHeader() + line1 + "03/04/2024\t09:30\t01/02/2024\t08:00\tKM777\t\r\n");
}

// A standard without a reading, or the reverse, is dropped whole, so no half triple shifts the
// columns after it.
TEST(CalCheckFile, UnequalCountsWriteAsManyTriplesAsTheShorterList) {
  const struct {
    std::vector<double> standards, readings;
    std::string triples;
  } cases[] = {
      {{1.0, 2.0, 3.0}, {1.5}, "\t1.000000\t1.500000\t0.500000"},
      {{1.0}, {1.5, 2.5, 3.5}, "\t1.000000\t1.500000\t0.500000"},
      {{}, {1.5, 2.5}, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own directory, since lines are appended and a shared file would carry
    // over the previous case.
    TempDir dir;
    const auto path = dir / "checks.xls";
    {
      platform::File f = OpenText(path);
      ASSERT_EQ(WriteCalCheckLine(f, CalCheck(c.standards, c.readings)), 0u);
    }
    EXPECT_EQ(ReadText(path), "03/04/2024\t09:30\t01/02/2024\t08:00\tKM777\t" + c.triples + "\r\n");
  }
}

TEST(TestResultsFile, HeaderAndLinesEndInACarriageReturnAlone) {
  TempDir dir;
  const auto path = dir / "results.xls";
  {
    platform::File f = OpenText(path);
    ASSERT_EQ(WriteTestResultHeader(f), 0u);
    ASSERT_EQ(WriteTestResultLine(f, Result(false, true)), 0u);
    ASSERT_EQ(WriteTestResultLine(f, Result(true, false)), 0u);
  }
  // The part shared by the expected lines, up to the low limit; the two verdicts differ between
  // the lines and are added after it.
  const std::string fields =
      "03/04/2024\t10:15:00\tLitho\tHot plate\tsmith\tPEB check\tPEB\tKM777\tSN-42\t110.500000\t30\t-20\t0.500000\t"
      "110.625000\t0.250000\t";
  const std::string line1 = fields + "FAILED\t1.125000\t1.500000\tPASSED\t500\r";
  const std::string line2 = fields + "PASSED\t1.125000\t1.500000\tFAILED\t500\r";
  EXPECT_EQ(ReadText(path), kResultsHeader + line1 + line2);
  {
    platform::File f = OpenText(path);
    // On the reopened file this call writes nothing, so the expected text has one header in front
    // of all three lines.
    ASSERT_EQ(WriteTestResultHeader(f), 0u);
    ASSERT_EQ(WriteTestResultLine(f, Result(true, true)), 0u);
  }
  EXPECT_EQ(ReadText(path), kResultsHeader + line1 + line2 + fields + "PASSED\t1.125000\t1.500000\tPASSED\t500\r");
}

TEST(TestResultsFile, ADecodedResultIsAppended) {
  TempDir dir;
  const auto path = dir / "results.xls";
  auto b = DataPayload(kKindTestResult);
  // The payload carries the fields in the order of the file's columns, so the one-letter texts
  // appear in the same sequence in the line expected below.
  b.Str("d").Str("t").Str("s").Str("u").Str("o").Str("x").Str("p").Str("k").Str("w").F64(-1.5).I32(1).I32(2);
  b.F64(3).F64(4).F64(5).Bool(true).F64(6).F64(7).Bool(false).I32(125);
  {
    platform::File f = OpenText(path);
    // Preset to 99 so that the 0 checked afterwards must have been stored by the call.
    uint32_t err = 99;
    SerialTestResult t;
    ASSERT_EQ(DecodeTestResult(b.bytes().data(), b.bytes().size(), f, &err, &t), kRecordOk);
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(t.scanPeriod, 125);
    // A malformed result writes nothing.
    EXPECT_EQ(DecodeTestResult(b.bytes().data(), b.bytes().size() - 1, f, &err), kRecordMalformed);
  }
  EXPECT_EQ(ReadText(path),
            "d\tt\ts\tu\to\tx\tp\tk\tw\t-1.500000\t1\t2\t3.000000\t4.000000\t5.000000\tPASSED\t6.000000\t7.000000\t"
            "FAILED\t125\r");
}

namespace {
// The payload gives the number of rows but not the number of values in a row, so a reader has to
// work that out from the total length.
PayloadBuilder DataItem(const std::vector<std::pair<uint32_t, std::vector<double>>>& rows) {
  auto b = DataPayload(kKindDataItem);
  b.U32(uint32_t(rows.size()));
  for (const auto& r : rows) {
    b.U32(r.first);
    for (double v : r.second) b.F64(v);
  }
  return b;
}
}  // namespace

TEST(DatalogRows, ADataItemOfLength68WithTwoRowsWritesTwoRowsOfThreeValues) {
  TempDir dir;
  const auto path = dir / "run.xls";
  const auto b = DataItem({{1500, {25.0, -0.5, 1e10}}, {3000, {26.125, 0.0, 100.0}}});
  // 8 bytes of prefix, 4 of row count and two rows of 4 + 3 × 8 = 28. Backwards, (68 - 12) / 2 =
  // 28 and (28 - 4) / 8 = 3 values for each row.
  ASSERT_EQ(b.bytes().size(), 68u);
  {
    platform::File f = OpenText(path);
    uint32_t err = 99;
    ASSERT_EQ(WriteSerialRows(f, b.bytes().data(), b.bytes().size(), &err), kRecordOk);
    EXPECT_EQ(err, 0u);
  }
  // The rows as the datalog text writes them: seconds with three decimals, values with six, NaN
  // for a value outside the printable range.
  EXPECT_EQ(ReadText(path), "1.500\t25.000000\t-0.500000\tNaN\r\n3.000\t26.125000\t0.000000\t100.000000\r\n");
}

TEST(DatalogRows, NoRowsWriteNothingAndALengthWithoutWholeRowsIsMalformed) {
  TempDir dir;
  const auto path = dir / "run.xls";
  platform::File f = OpenText(path);
  const auto none = DataItem({});
  EXPECT_EQ(WriteSerialRows(f, none.bytes().data(), none.bytes().size()), kRecordOk);
  // r = 0 with bytes after it: still nothing, and no division by zero.
  auto zero = DataPayload(kKindDataItem);
  zero.U32(0).U32(1500).F64(1.0);
  EXPECT_EQ(WriteSerialRows(f, zero.bytes().data(), zero.bytes().size()), kRecordOk);
  auto b = DataItem({{1500, {25.0, -0.5, 1.0}}, {3000, {26.125, 0.0, 100.0}}});
  std::vector<uint8_t> bytes = b.bytes();
  // Leaves 55 bytes for two rows, which cannot be shared out evenly.
  bytes.pop_back();
  EXPECT_EQ(WriteSerialRows(f, bytes.data(), bytes.size()), kRecordMalformed);
  bytes = b.bytes();
  // Byte 11 is the low byte of the big-endian row count that follows the 8-byte prefix. The 56
  // bytes left do not divide by three.
  bytes[11] = 3;  // three rows claimed in the bytes of two
  EXPECT_EQ(WriteSerialRows(f, bytes.data(), bytes.size()), kRecordMalformed);
  // Below 12 bytes the row count itself is incomplete, so each of these lengths must be refused
  // before it is used.
  for (size_t n = 0; n < 12; ++n) EXPECT_EQ(WriteSerialRows(f, b.Prefix(n).data(), n), kRecordMalformed);
  // Closed before reading back because it was opened without sharing.
  f.Close();
  EXPECT_EQ(ReadText(path), "");
}

TEST(UserListFile, UsersArrivingOneByOneMakeTheDesktopUserList) {
  TempDir dir;
  const auto path = dir / "crew.usr";
  std::vector<PayloadBuilder> packets;
  // Bob's PIN has only two digits, which shows how a short one is filled: zeros are added on the
  // right, giving 1200 and not 0012.
  for (auto [name, pin, admin] : {std::tuple{"Ann", "0307", true}, {"Bob", "12", false}}) {
    auto b = DataPayload(kKindUser);
    b.U32(uint32_t(packets.size())).Str(name).Str(pin).Bool(admin);
    packets.push_back(b);
  }
  {
    desktop::CUserFile file;
    ASSERT_TRUE(file.Open(path, true));
    file.WriteHeader();
    // The count stands before the users in the file, so it has to be known before the first one is
    // written. The calls follow the layout: header, count, items.
    file.WriteUserCount(2);
    for (const auto& b : packets) {
      desktop::CUserItem user;
      ASSERT_EQ(DecodeUser(b.bytes().data(), b.bytes().size(), &user, nullptr), kRecordOk);
      EXPECT_EQ(file.WriteUserItem(user), 1);
    }
    ASSERT_TRUE(file.Close());
  }
  // The layout: the 600-byte header, the count, then per user name, PIN text and flag.
  const auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  std::string expected(header.begin(), header.end());
  // The explicit length is needed because a string built from the literal alone would stop at the
  // first zero byte.
  expected += std::string("\0\0\0\2", 4);
  // 4 + 3 bytes for the name, 4 + 4 for the PIN and 2 for the flag make 17. The literal is split
  // after \x04 because the hex escape would otherwise take in the digits of the PIN. An
  // administrator has 0x80 in the first flag byte.
  expected += std::string("\0\0\0\3Ann\0\0\0\x04" "0307\x80\0", 17);
  expected += std::string("\0\0\0\3Bob\0\0\0\x04" "1200\0\0", 17);
  EXPECT_EQ(ReadText(path), expected);

  desktop::CUserFile back;
  ASSERT_TRUE(back.Open(path, false));
  ASSERT_EQ(back.IsValidFile(), 1);
  ASSERT_EQ(back.ReadUserList(), desktop::kReadOk);
  ASSERT_EQ(back.GetUsers().size(), 2u);
  // The filled-up PIN is what the file holds, so reading it back gives 1200 and not the 12 that
  // was received.
  EXPECT_EQ(back.GetUsers()[1].GetPIN(), "1200");
}

TEST(OutputFiles, AFailedWriteIsReported) {
  platform::File full = FullDisk();
  EXPECT_EQ(WriteCalCheckLine(full, CalCheck({1.0}, {1.0})), platform::kErrDiskFull);
  EXPECT_EQ(WriteTestResultLine(full, Result(true, true)), platform::kErrDiskFull);
  // The device counts as empty, so the header functions do try to write here and have an error to
  // return.
  EXPECT_EQ(WriteCalCheckHeader(full), platform::kErrDiskFull);
  EXPECT_EQ(WriteTestResultHeader(full), platform::kErrDiskFull);

  uint32_t err = 0;
  // The item is well formed, so the result must be kRecordWriteFailed and not kRecordMalformed,
  // with the platform's own code in err.
  const auto item = DataItem({{1500, {25.0}}});
  EXPECT_EQ(WriteSerialRows(full, item.bytes().data(), item.bytes().size(), &err), kRecordWriteFailed);
  EXPECT_EQ(err, platform::kErrDiskFull);

  auto b = DataPayload(kKindTestResult);
  b.Str("d").Str("t").Str("s").Str("u").Str("o").Str("x").Str("p").Str("k").Str("w").F64(0).I32(1).I32(2);
  b.F64(3).F64(4).F64(5).Bool(true).F64(6).F64(7).Bool(false).I32(125);
  err = 0;
  // Decoding succeeds and only the append fails, so the caller can tell a bad packet from a full
  // disk.
  EXPECT_EQ(DecodeTestResult(b.bytes().data(), b.bytes().size(), full, &err), kRecordWriteFailed);
  EXPECT_EQ(err, platform::kErrDiskFull);
}

TEST(DatalogHeader, AReceivedWaferShowsInTheSerialDatalogText) {
  v2test::WaferSpec spec;
  spec.partNumber = "1234-001";
  spec.serialNumber = "SN-42";
  spec.waferId = "W0042";
  spec.formFactorCode = "FF300";
  spec.radiusOrX = 150.0;
  spec.style = 1;
  // Set against the part number, which ConfigurationKind would class as 0. The datalog wafer must
  // take over the type stored in the record and not derive it again.
  spec.configurationType = 2;
  spec.sensors = {{"A1", "V", 1.0, 2.0, 3, 0, 9, 0, 0, false, {}}};
  desktop::WaferRecord w = v2test::MakeWafer(spec);
  const SerialDatalogWafer d = SerialDatalogWaferOf(w);
  EXPECT_EQ(d.configurationType, 2u);
  EXPECT_EQ(d.radiusOrX, 150.0);
  EXPECT_EQ(d.style, 1u);
  EXPECT_EQ(d.partNumber, "1234-001");
  EXPECT_EQ(d.serialNumber, "SN-42");
  EXPECT_EQ(d.waferId, "W0042");
  EXPECT_EQ(d.formFactorCode, "FF300");
  ASSERT_EQ(d.channels.size(), 1u);
  EXPECT_EQ(d.channels[0].name, "A1");
  EXPECT_EQ(d.channels[0].typeText, "V");
  EXPECT_EQ(d.channels[0].method, 9);
  EXPECT_FALSE(d.channels[0].acquire);
  EXPECT_EQ(d.channels[0].radius, 1.0);
  EXPECT_EQ(d.channels[0].theta, 2.0);
  EXPECT_EQ(d.channels[0].thetaText, 3);
  desktop::FreeWaferRecord(&w);
  // Slots never received show as empty channels.
  desktop::WaferRecord empty{};
  // Zeroed slots stand for sensors that have not arrived yet. The block comes from the C heap
  // because FreeWaferRecord takes it over at the end.
  empty.sensors = static_cast<desktop::SensorRecord*>(std::calloc(2, sizeof(desktop::SensorRecord)));
  empty.sensorCount = 2;
  const SerialDatalogWafer e = SerialDatalogWaferOf(empty);
  ASSERT_EQ(e.channels.size(), 2u);
  // An unfilled slot must give an empty name, and the channel still counts, so later sensors keep
  // their positions.
  EXPECT_EQ(e.channels[1].name, "");
  desktop::FreeWaferRecord(&empty);
}

}  // namespace files_test
