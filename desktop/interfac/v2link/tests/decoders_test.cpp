// The handheld's records, built by the test from their layouts with the test peer's own codecs,
// decoded; and every record cut short refused.
#include <gtest/gtest.h>

#include <functional>

#include "interfac/serial_records.h"
#include "platform/file.h"
#include "records_fixture.h"

namespace decoders_test {

using namespace v2link;
using v2peer::PayloadBuilder;
using v2test::DataPayload;

namespace {

// Fields are appended in the order DecodeDataSpec reads them, and each text is different so that
// two swapped fields would show up.
PayloadBuilder DataSpecPayload() {
  auto b = DataPayload(kKindDataSpec);
  b.U32(1500).Str("RUN7.xls").Str("RUN7.DAT").Str("unused").Str("smith").Str("KM777").Str("01/31/2024");
  b.Str("2:30:05 PM").U32(42);
  return b;
}

// The sensor count is only a claim, as sensors arrive in packets of their own, but the points are
// really appended. Point i is (i + 0.5, -i), so the second one is (1.5, -1.0).
PayloadBuilder WaferSpecPayload(uint32_t sensors, uint32_t points) {
  auto b = DataPayload(kKindWaferSpec);
  b.Str("Etch monitor").Str("1234-001").Str("SN-42").Str("W0042").Str("FF300").Str("B7").Str("etch.waf");
  b.F64(150.0).F64(147.5).F64(-1.25).U32(2).U32(1).U32(sensors).U32(points);
  for (uint32_t i = 0; i < points; ++i) b.F64(i + 0.5).F64(-double(i));
  return b;
}

// The -3 checks that signed fields survive the trip, and the two coefficients exercise the counted
// list at the end.
PayloadBuilder SensorPayload(uint32_t index) {
  auto b = DataPayload(kKindSensor);
  b.U32(index).Str("T1").Str("mV").F64(10.0).F64(45.0).I32(-3).I32(7).I32(4).F64(0.5).I32(2).Bool(true);
  b.U32(2).F64(100.0).F64(0.385);
  return b;
}

// Standards run 100, 200 and so on, with each reading 0.25 higher. Separate counts let a test send
// lists of unequal length.
PayloadBuilder CalCheckPayload(uint32_t standards, uint32_t readings) {
  auto b = DataPayload(kKindCalCheck);
  b.U32(4).Str("01/02/2024").Str("08:00").Str("03/04/2024").Str("09:30").Str("KM777").Str("PACK7");
  b.U32(standards);
  for (uint32_t i = 0; i < standards; ++i) b.F64(100.0 * (i + 1));
  b.U32(readings);
  for (uint32_t i = 0; i < readings; ++i) b.F64(100.0 * (i + 1) + 0.25);
  return b;
}

PayloadBuilder UserPayload(const std::string& pin) {
  auto b = DataPayload(kKindUser);
  b.U32(5).Str("Ann").Str(pin).Bool(true);
  return b;
}

// One flag is false and the other true, so reading them in the wrong order would fail. The
// fractions are exact in binary, which lets the test compare doubles with EXPECT_EQ.
PayloadBuilder TestResultPayload() {
  auto b = DataPayload(kKindTestResult);
  b.Str("03/04/2024").Str("10:15:00").Str("Litho").Str("Hot plate").Str("smith").Str("PEB check").Str("PEB");
  b.Str("KM777").Str("SN-42").F64(110.5).I32(30).I32(20).F64(0.5).F64(110.625).F64(0.25).Bool(false);
  b.F64(1.125).F64(1.5).Bool(true).I32(500);
  return b;
}

// Every shorter prefix of the payload must be refused as malformed (and never read past it: the
// prefix is a vector of its own, so a sanitizer sees any overrun).
void ExpectEveryCutRefused(const PayloadBuilder& b, const std::function<int(const std::vector<uint8_t>&)>& decode) {
  // The full payload has to decode first; otherwise a decoder that refuses everything would pass
  // the loop below.
  ASSERT_EQ(decode(b.bytes()), kRecordOk);
  for (size_t n = 0; n < b.bytes().size(); ++n) EXPECT_EQ(decode(b.Prefix(n)), kRecordMalformed) << "cut at " << n;
  // The cuts at each field's end are among those; say so for the record.
  EXPECT_GT(b.fieldEnds().size(), 3u);
}

// Starts zeroed because DecodeWaferSpec frees what it finds in the record, and releases the wafer
// in its destructor, so an ASSERT that leaves the test early does not leak it.
struct WaferHolder {
  ~WaferHolder() { desktop::FreeWaferRecord(&w); }
  desktop::WaferRecord w{};
};

}  // namespace

TEST(Decoders, DataSpec) {
  SerialDataSpec d;
  const auto b = DataSpecPayload();
  ASSERT_EQ(DecodeDataSpec(b.bytes().data(), b.bytes().size(), &d), kRecordOk);
  EXPECT_EQ(d.sampleIntervalMs, 1500u);
  EXPECT_EQ(d.proposedFileName, "RUN7.xls");
  EXPECT_EQ(d.datafileName, "RUN7.DAT");
  EXPECT_EQ(d.unusedText, "unused");
  EXPECT_EQ(d.operatorName, "smith");
  EXPECT_EQ(d.moduleSerialNumber, "KM777");
  EXPECT_EQ(d.dateText, "01/31/2024");
  EXPECT_EQ(d.timeText, "2:30:05 PM");
  EXPECT_EQ(d.announcedItems, 42u);
  // The datalog specification is checked field by field against the same values, as DatalogSpec
  // copies them one at a time.
  const SerialDatalogSpec spec = d.DatalogSpec();
  EXPECT_EQ(spec.sampleIntervalMs, 1500u);
  EXPECT_EQ(spec.datafileName, "RUN7.DAT");
  EXPECT_EQ(spec.operatorName, "smith");
  EXPECT_EQ(spec.moduleSerialNumber, "KM777");
  EXPECT_EQ(spec.dateText, "01/31/2024");
  EXPECT_EQ(spec.timeText, "2:30:05 PM");
  ExpectEveryCutRefused(b, [](const std::vector<uint8_t>& p) {
    SerialDataSpec out;
    return DecodeDataSpec(p.data(), p.size(), &out);
  });
}

TEST(Decoders, WaferSpecGivesEmptySensorSlotsAndTheOutline) {
  WaferHolder h;
  const auto b = WaferSpecPayload(3, 2);
  ASSERT_EQ(DecodeWaferSpec(b.bytes().data(), b.bytes().size(), &h.w), kRecordOk);
  EXPECT_STREQ(h.w.description, "Etch monitor");
  EXPECT_STREQ(h.w.partNumber, "1234-001");
  EXPECT_STREQ(h.w.serialNumber, "SN-42");
  EXPECT_STREQ(h.w.waferId, "W0042");
  EXPECT_STREQ(h.w.formFactorCode, "FF300");
  EXPECT_STREQ(h.w.buildCode, "B7");
  EXPECT_STREQ(h.w.fileName, "etch.waf");
  EXPECT_EQ(h.w.radiusOrX, 150.0);
  EXPECT_EQ(h.w.flatCentre, 147.5);
  EXPECT_EQ(h.w.widthOrY, -1.25);
  EXPECT_EQ(h.w.unused, 2);  // the configuration type
  EXPECT_EQ(h.w.style, 1);
  ASSERT_EQ(h.w.outlinePointCount, 2);
  EXPECT_EQ(h.w.outlinePoints[1].x, 1.5);
  EXPECT_EQ(h.w.outlinePoints[1].y, -1.0);
  ASSERT_EQ(h.w.sensorCount, 3);
  // Slots are zeroed until their sensor packet arrives, so a null name marks an empty one.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(h.w.sensors[i].name, nullptr);
    EXPECT_EQ(h.w.sensors[i].coefficientCount, 0);
  }
  // A second specification replaces the first.
  const auto b2 = WaferSpecPayload(1, 0);
  ASSERT_EQ(DecodeWaferSpec(b2.bytes().data(), b2.bytes().size(), &h.w), kRecordOk);
  EXPECT_EQ(h.w.sensorCount, 1);
  // The second specification has no points, so the pointer must be null and not left over from the
  // first wafer.
  EXPECT_EQ(h.w.outlinePoints, nullptr);

  ExpectEveryCutRefused(b, [](const std::vector<uint8_t>& p) {
    WaferHolder w;
    return DecodeWaferSpec(p.data(), p.size(), &w.w);
  });
}

TEST(Decoders, AWaferSpecClaimingMoreThanTheLinkCanCarryIsRefused) {
  WaferHolder h;
  // More sensors than one datalog row of a data item can hold.
  auto many = WaferSpecPayload(kMaxSerialSensors + 1, 0);
  // Checks both sides of the limit: one sensor too many is refused, and exactly the maximum, just
  // below, is accepted.
  EXPECT_EQ(DecodeWaferSpec(many.bytes().data(), many.bytes().size(), &h.w), kRecordMalformed);
  auto most = WaferSpecPayload(kMaxSerialSensors, 0);
  EXPECT_EQ(DecodeWaferSpec(most.bytes().data(), most.bytes().size(), &h.w), kRecordOk);
  // An outline point count beyond what the payload holds.
  auto b = WaferSpecPayload(1, 0);
  std::vector<uint8_t> bytes = b.bytes();
  // With no points, the point count is the payload's last four bytes. Setting its outer bytes
  // makes it huge in either byte order while no bytes are left for points, so the division check
  // must refuse it.
  bytes[bytes.size() - 1] = 0xFF;
  bytes[bytes.size() - 4] = 0x7F;
  EXPECT_EQ(DecodeWaferSpec(bytes.data(), bytes.size(), &h.w), kRecordMalformed);
}

TEST(Decoders, SensorsGoIntoTheirSlots) {
  WaferHolder h;
  const auto spec = WaferSpecPayload(2, 0);
  ASSERT_EQ(DecodeWaferSpec(spec.bytes().data(), spec.bytes().size(), &h.w), kRecordOk);
  const auto b = SensorPayload(1);
  // Starts at a value the payload does not contain, so the test sees that the decoder really set
  // it.
  int32_t index = -7;
  ASSERT_EQ(DecodeSensor(b.bytes().data(), b.bytes().size(), &h.w, &index), kRecordOk);
  EXPECT_EQ(index, 1);
  const auto& s = h.w.sensors[1];
  EXPECT_STREQ(s.name, "T1");
  EXPECT_STREQ(s.type, "mV");
  EXPECT_EQ(s.radius, 10.0);
  EXPECT_EQ(s.theta, 45.0);
  EXPECT_EQ(s.thetaText, -3);
  EXPECT_EQ(s.pin, 7);
  EXPECT_EQ(s.method, 4);
  EXPECT_EQ(s.offsetVolts, 0.5);
  EXPECT_EQ(s.gain, 2);
  EXPECT_EQ(s.acquire, 1);
  ASSERT_EQ(s.coefficientCount, 2);
  EXPECT_EQ(s.coefficients[1], 0.385);
  EXPECT_EQ(h.w.sensors[0].name, nullptr);
  // The same slot again keeps the later sensor (the earlier one is released).
  ASSERT_EQ(DecodeSensor(b.bytes().data(), b.bytes().size(), &h.w, &index), kRecordOk);

  // The cuts run against a wafer that already has its slots, so a refusal comes from the missing
  // bytes and not from a bad index. Passing null also covers the optional index.
  ExpectEveryCutRefused(b, [&](const std::vector<uint8_t>& p) { return DecodeSensor(p.data(), p.size(), &h.w, nullptr); });
}

TEST(Decoders, ASensorIndexOutsideTheArrayGives33) {
  WaferHolder h;
  const auto spec = WaferSpecPayload(2, 0);
  ASSERT_EQ(DecodeWaferSpec(spec.bytes().data(), spec.bytes().size(), &h.w), kRecordOk);
  // Read as signed numbers these are -1, the first index after the two slots, and the lowest
  // int32_t, so both bounds are tested.
  for (uint32_t bad : {0xFFFFFFFFu, 2u, 0x80000000u}) {
    const auto b = SensorPayload(bad);
    int32_t index = 0;
    EXPECT_EQ(DecodeSensor(b.bytes().data(), b.bytes().size(), &h.w, &index), kRecordBadSensorIndex);
    // The refused index is still reported, because it is stored before the range check.
    EXPECT_EQ(index, int32_t(bad));
  }
  // Before any wafer specification there is no array at all.
  WaferHolder none;
  const auto b = SensorPayload(0);
  EXPECT_EQ(DecodeSensor(b.bytes().data(), b.bytes().size(), &none.w, nullptr), kRecordBadSensorIndex);
}

TEST(Decoders, CalCheck) {
  SerialCalCheck c;
  // Two standards and three readings show that the decoder keeps both lists whole; pairing them is
  // left to the code that writes the line.
  const auto b = CalCheckPayload(2, 3);
  ASSERT_EQ(DecodeCalCheck(b.bytes().data(), b.bytes().size(), &c), kRecordOk);
  EXPECT_EQ(c.index, 4u);
  EXPECT_EQ(c.lastCalDate, "01/02/2024");
  EXPECT_EQ(c.lastCalTime, "08:00");
  EXPECT_EQ(c.checkDate, "03/04/2024");
  EXPECT_EQ(c.checkTime, "09:30");
  EXPECT_EQ(c.moduleSerialNumber, "KM777");
  EXPECT_EQ(c.calPackSerialNumber, "PACK7");
  EXPECT_EQ(c.standards, (std::vector<double>{100.0, 200.0}));
  EXPECT_EQ(c.readings, (std::vector<double>{100.25, 200.25, 300.25}));
  ExpectEveryCutRefused(b, [](const std::vector<uint8_t>& p) {
    SerialCalCheck out;
    return DecodeCalCheck(p.data(), p.size(), &out);
  });
}

TEST(Decoders, UsersAndTheirPinTexts) {
  // Covers a full PIN, short and empty texts padded with zeros, and a long one cut to four digits.
  // 'A' is 17 above '0' and is expected back as 9; a space is 16 below and is expected back as 0.
  // The decoder passes both on as they are, so these cases also pin down how CUserItem limits a
  // digit.
  const struct {
    std::string pin;
    int digits[4];
  } cases[] = {
      {"0307", {0, 3, 0, 7}}, {"12", {1, 2, 0, 0}}, {"", {0, 0, 0, 0}},
      {"1A34", {1, 9, 3, 4}}, {" 9", {0, 9, 0, 0}}, {"123456", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    desktop::CUserItem user;
    uint32_t index = 0;
    const auto b = UserPayload(c.pin);
    ASSERT_EQ(DecodeUser(b.bytes().data(), b.bytes().size(), &user, &index), kRecordOk) << c.pin;
    EXPECT_EQ(index, 5u);
    EXPECT_EQ(user.GetName(), "Ann");
    EXPECT_EQ(user.GetAdmin(), 1);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(user.GetPINDigit(k), c.digits[k]) << c.pin << " digit " << k;
  }
  ExpectEveryCutRefused(UserPayload("0307"), [](const std::vector<uint8_t>& p) {
    desktop::CUserItem out;
    return DecodeUser(p.data(), p.size(), &out, nullptr);
  });
}

TEST(Decoders, TestResult) {
  SerialTestResult t;
  const auto b = TestResultPayload();
  ASSERT_EQ(DecodeTestResult(b.bytes().data(), b.bytes().size(), &t), kRecordOk);
  EXPECT_EQ(t.date, "03/04/2024");
  EXPECT_EQ(t.time, "10:15:00");
  EXPECT_EQ(t.systemSet, "Litho");
  EXPECT_EQ(t.systemUnit, "Hot plate");
  EXPECT_EQ(t.operatorName, "smith");
  EXPECT_EQ(t.test, "PEB check");
  EXPECT_EQ(t.process, "PEB");
  EXPECT_EQ(t.moduleId, "KM777");
  EXPECT_EQ(t.waferSerialNumber, "SN-42");
  EXPECT_EQ(t.setpoint, 110.5);
  EXPECT_EQ(t.settlingTime, 30);
  EXPECT_EQ(t.averagingPeriod, 20);
  EXPECT_EQ(t.meanHighLimit, 0.5);
  EXPECT_EQ(t.mean, 110.625);
  EXPECT_EQ(t.meanLowLimit, 0.25);
  EXPECT_FALSE(t.meanPassed);
  EXPECT_EQ(t.range, 1.125);
  EXPECT_EQ(t.rangeLimit, 1.5);
  EXPECT_TRUE(t.rangePassed);
  EXPECT_EQ(t.scanPeriod, 500);
  ExpectEveryCutRefused(b, [](const std::vector<uint8_t>& p) {
    SerialTestResult out;
    return DecodeTestResult(p.data(), p.size(), &out);
  });
}

TEST(Decoders, TheWordAfterTheKind) {
  auto b = DataPayload(kKindUserListHeader);
  b.U32(0x01020304);
  uint32_t v = 0;
  ASSERT_EQ(DecodeBodyWord(b.bytes().data(), b.bytes().size(), &v), kRecordOk);
  EXPECT_EQ(v, 0x01020304u);
  // The word fills bytes 8 to 11, so every length from 0 to 11 has to be refused.
  for (size_t n = 0; n < 12; ++n) EXPECT_EQ(DecodeBodyWord(b.Prefix(n).data(), n, &v), kRecordMalformed);
}

TEST(Decoders, DataItemValueCounts) {
  // Each refused case stops at a different point of the arithmetic. For 68 bytes and 3 rows, 56
  // body bytes do not divide by 3; for 18 and 2, each row would have 3 bytes, less than its time;
  // for 28 and 1, the 12 bytes after the time are not whole doubles; 11 bytes cannot even hold the
  // row count.
  const struct {
    size_t length;
    uint32_t rows;
    bool whole;
    size_t values;
  } cases[] = {
      {68, 2, true, 3},      // 8 + 4 + 2 × (4 + 3 × 8)
      {16, 1, true, 0},      // rows of a time alone
      {40, 1, true, 3},
      {20, 2, true, 0},
      {67, 2, false, 0},     // no whole row
      {68, 3, false, 0},     // rows of unequal size
      {18, 2, false, 0},     // rows too short for their time
      {28, 1, false, 0},     // 4 + 8v cannot be 16
      {12, 0, false, 0},     // r = 0 gives no row size
      {11, 1, false, 0},
  };
  for (const auto& c : cases) {
    size_t v = 99;
    EXPECT_EQ(SerialRowValueCount(c.length, c.rows, &v), c.whole) << c.length << " " << c.rows;
    // The count is compared only for accepted sizes, since a refusal leaves it unset.
    if (c.whole) {
      EXPECT_EQ(v, c.values);
    }
  }
}

}  // namespace decoders_test
