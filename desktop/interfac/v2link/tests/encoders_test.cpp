// The PC's replies, compared byte for byte with payloads the test builds from the reply layouts
// with the test peer's own codecs.
#include <gtest/gtest.h>

#include "interfac/serial_records.h"
#include "records_fixture.h"

namespace encoders_test {

using namespace v2link;
using v2peer::PayloadBuilder;
using v2test::MakeWafer;
using v2test::SensorSpec;
using v2test::WaferSpec;

namespace {

// The two sensors are opposites on purpose: T1 has a type, the acquire flag and three
// coefficients, while T2 has an empty type, no flag and none. The part number is the only argument
// because the configuration kind depends on it.
WaferSpec TwoSensorWafer(const std::string& partNumber) {
  WaferSpec w;
  w.description = "Etch monitor";
  w.partNumber = partNumber;
  w.serialNumber = "SN-42";
  w.waferId = "W0042";
  w.formFactorCode = "FF300";
  w.buildCode = "B7";
  w.fileName = "etch.waf";
  w.appendix = "trailing text";
  w.radiusOrX = 150.0;
  w.flatCentre = 147.5;
  w.widthOrY = -1.25;
  w.style = 1;
  w.outline = {{1.5, -2.5}, {100.0, 0.125}};
  // Neighbouring integers differ (thetaText 3, pin 7, method 4, gain 2), so two fields swapped in
  // the encoder change the bytes.
  SensorSpec a{"T1", "RTD", 10.0, 45.0, 3, 7, 4, 0.5, 2, true, {100.0, 0.385, -5.775e-7}};
  SensorSpec b{"T2", "", 0.0, 0.0, 0, 8, 1, 0.0, 0, false, {}};
  w.sensors = {a, b};
  return w;
}

// Frees the record at the end of the scope, which also covers a failed ASSERT, since that returns
// from the test early.
struct WaferHolder {
  explicit WaferHolder(const WaferSpec& s) : w(MakeWafer(s)) {}
  ~WaferHolder() { desktop::FreeWaferRecord(&w); }
  desktop::WaferRecord w;
};

}  // namespace

TEST(Encoders, WaferSummary) {
  WaferHolder h(TwoSensorWafer("1234-001"));
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeWaferSummary(h.w, &payload), kRecordOk);
  PayloadBuilder g;
  // The first word tells the replies apart: 0 here, 1 for the details, 2 for a sensor. The closing
  // 2 is the sensor count; the sensors themselves are fetched one by one through EncodeSensor.
  g.U32(0).Str("W0042").Str("etch.waf").U32(2);
  EXPECT_EQ(payload, g.bytes());
}

// In these cases a leading digit gives kind 0, exactly CALFIXTURE in capitals gives 1, and the
// rest, the empty string included, give 2. The comparison is on case and full length, so
// "calfixture" and "CALFIXTURE2" both fall to 2.
TEST(Encoders, WaferDetailsCarryTheConfigurationKindOfThePartNumber) {
  const struct {
    const char* partNumber;
    uint32_t kind;
    bool trailing;
  } cases[] = {
      {"1234-001", 0, false}, {"9", 0, false},           {"CALFIXTURE", 1, false}, {"calfixture", 2, true},
      {"KV-0217-2", 2, true}, {"CALFIXTURE2", 2, true}, {"", 2, true},
  };
  for (const auto& c : cases) {
    WaferHolder h(TwoSensorWafer(c.partNumber));
    std::vector<uint8_t> payload;
    ASSERT_EQ(EncodeWaferDetails(h.w, &payload), kRecordOk);
    PayloadBuilder g;
    // The wafer id goes out twice, first as the key after the leading word and again in its place
    // among the text fields.
    g.U32(1).Str("W0042");
    g.Str("Etch monitor").Str(c.partNumber).Str("SN-42").Str("W0042").Str("FF300").Str("B7").Str("etch.waf");
    // After the three dimensions come style 1 and the point count 2, then each outline point as x
    // and y.
    g.F64(150.0).F64(147.5).F64(-1.25).U32(1).U32(2).F64(1.5).F64(-2.5).F64(100.0).F64(0.125);
    g.U32(c.kind);
    // The appendix is sent for kind 2 alone; for 0 and 1 the payload ends at the kind word
    // although the record holds the text.
    if (c.trailing) g.Str("trailing text");
    EXPECT_EQ(payload, g.bytes()) << c.partNumber;
    // Checked apart from the payload, so a wrong classification can be told from a wrong layout.
    EXPECT_EQ(ConfigurationKind(c.partNumber), c.kind);
  }
}

TEST(Encoders, SensorByIndexAndNothingForAnIndexOutsideTheArray) {
  WaferHolder h(TwoSensorWafer("1234-001"));
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeSensor(h.w, 0, &payload), kRecordOk);
  PayloadBuilder g;
  // The reply repeats the wafer id and the index asked for. The coefficient count 3 stands before
  // the values because their number varies by sensor.
  g.U32(2).Str("W0042").U32(0).Str("T1").Str("RTD").F64(10.0).F64(45.0).I32(3).I32(7).I32(4).F64(0.5).I32(2);
  g.Bool(true).U32(3).F64(100.0).F64(0.385).F64(-5.775e-7);
  EXPECT_EQ(payload, g.bytes());

  ASSERT_EQ(EncodeSensor(h.w, 1, &payload), kRecordOk);
  PayloadBuilder g1;
  // An empty type still takes its place as an empty string, and without coefficients the payload
  // ends at the count 0.
  g1.U32(2).Str("W0042").U32(1).Str("T2").Str("").F64(0).F64(0).I32(0).I32(8).I32(1).F64(0).I32(0).Bool(false).U32(0);
  EXPECT_EQ(payload, g1.bytes());

  // Index 2 is the first past the two sensors, and 0xFFFFFFFF would be -1 if it were narrowed to a
  // signed int. On the first pass the payload still holds T2's bytes, so finding it empty proves
  // that a refusal clears it.
  for (uint32_t bad : {2u, 0xFFFFFFFFu}) {
    EXPECT_EQ(EncodeSensor(h.w, bad, &payload), kRecordMalformed);
    EXPECT_TRUE(payload.empty());
  }
}

namespace {
// The element values name their own origin: 2007 is element 7 of the second table, so a mix-up of
// tables or offsets shows in the number.
desktop::CalibrationFileRecord Calibration() {
  desktop::CalibrationFileRecord c;
  // One second short of two minutes, so cutting down gives 1 where rounding would give 2.
  c.calibrationTime = 119;
  c.id = "CAL-7";
  c.middle = 0.75;
  // 3 × 2 × 2 tables; element e of table k holds k × 1000 + e.
  for (auto [table, k] : {std::pair{&c.firstTable, 1}, {&c.secondTable, 2}, {&c.thirdTable, 3}}) {
    table->d1 = 3;
    table->d2 = 2;
    table->d3 = 2;
    for (int e = 0; e < 12; ++e) table->values.push_back(k * 1000 + e);
  }
  return c;
}
}  // namespace

TEST(Encoders, CalibrationSummarySendsWholeMinutes) {
  auto cal = Calibration();
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeCalibrationSummary(cal, &payload), kRecordOk);
  PayloadBuilder g;
  // The 3 equals the tables' first dimension, which is also the number of items
  // EncodeCalibrationItem can serve from them.
  g.U32(19).U32(3).Str("CAL-7").F64(0.75).U32(1);  // 119 s is 1 minute
  EXPECT_EQ(payload, g.bytes());

  cal.calibrationTime = 3'800'000'000u;  // a date of this century: beyond 2^31 seconds since 1904
  ASSERT_EQ(EncodeCalibrationSummary(cal, &payload), kRecordOk);
  PayloadBuilder g2;
  // The division gives 63333333 and drops the last 20 seconds. A signed 32-bit time would have
  // gone negative before it.
  g2.U32(19).U32(3).Str("CAL-7").F64(0.75).U32(3'800'000'000u / 60);
  EXPECT_EQ(payload, g2.bytes());
}

TEST(Encoders, CalibrationItemTakesElementTwoIPlusOneTimesNPlusJOfEachTable) {
  auto cal = Calibration();
  std::vector<uint8_t> payload;
  // i = 0: elements 2 and 3; i = 1: elements 6 and 7; i = 2: elements 10 and 11.
  for (uint32_t i : {0u, 1u, 2u}) {
    ASSERT_EQ(EncodeCalibrationItem(cal, i, &payload), kRecordOk);
    PayloadBuilder g;
    // The index is followed by the number of triples, 2, and each triple takes the same element
    // from the three tables in turn.
    g.U32(20).U32(i).U32(2);
    for (uint32_t j = 0; j < 2; ++j) {
      // For i = 1 and j = 0 this is (2 × 1 + 1) × 2 + 0 = 6, so the first triple is 1006, 2006,
      // 3006.
      const double e = (2 * i + 1) * 2 + j;
      g.F64(1000 + e).F64(2000 + e).F64(3000 + e);
    }
    EXPECT_EQ(payload, g.bytes()) << i;
  }
  // i = 3 would need elements 14 and 15 of twelve.
  EXPECT_EQ(EncodeCalibrationItem(cal, 3, &payload), kRecordMalformed);
  EXPECT_TRUE(payload.empty());
  // Doubling this index in 32 bits wraps to 0, which would lead to elements 2 and 3, those of item
  // 0. The bounds check has to hold against that overflow.
  EXPECT_EQ(EncodeCalibrationItem(cal, 0x80000000u, &payload), kRecordMalformed);
  // A shorter third table stops the item that would read past it.
  cal.thirdTable.values.resize(10);
  // Item 1 reads up to element 7 and still fits in ten values. Item 2 needs 10 and 11. The
  // dimensions still say 3 × 2 × 2, so the refusal has to come from the number of stored values.
  EXPECT_EQ(EncodeCalibrationItem(cal, 1, &payload), kRecordOk);
  EXPECT_EQ(EncodeCalibrationItem(cal, 2, &payload), kRecordMalformed);
}

namespace {
// Bob's admin flag is left unset, so the false expected for him comes from the default of
// CUserItem.
std::vector<desktop::CUserItem> Users() {
  std::vector<desktop::CUserItem> users(2);
  users[0].SetName("Ann");
  users[0].SetPIN(0, 3, 0, 7);
  users[0].SetAdmin(1);
  users[1].SetName("Bob");
  users[1].SetPIN(9, 9, 1, 2);
  return users;
}
}  // namespace

TEST(Encoders, UserCountAndUsers) {
  const auto users = Users();
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeUserCount(users, &payload), kRecordOk);
  PayloadBuilder c;
  c.U32(15).U32(2);
  EXPECT_EQ(payload, c.bytes());

  ASSERT_EQ(EncodeUser(users, 0, &payload), kRecordOk);
  PayloadBuilder u0;
  // The four PIN digits travel as text, which keeps the leading zero of 0307. Unlike a sensor
  // reply, this one does not repeat the index.
  u0.U32(16).Str("Ann").Str("0307").Bool(true);
  EXPECT_EQ(payload, u0.bytes());
  ASSERT_EQ(EncodeUser(users, 1, &payload), kRecordOk);
  PayloadBuilder u1;
  u1.U32(16).Str("Bob").Str("9912").Bool(false);
  EXPECT_EQ(payload, u1.bytes());

  EXPECT_EQ(EncodeUser(users, 2, &payload), kRecordMalformed);
  EXPECT_TRUE(payload.empty());
}

namespace {
// The order matters to the test definitions below, which number the modules straight through all
// systems: 0 is Hot plate, 1 is Chill and 2 is Chuck A.
std::vector<desktop::TrackEntry> Systems() {
  desktop::TrackEntry a;
  a.system = desktop::CTrackItem("Litho", "Acme", "M-1", "bay 3");
  a.modules.emplace_back("Hot plate", "PEB", 110.0, -0.5, "left");
  a.modules.emplace_back("Chill", "", 23.0, 0.0, "");
  desktop::TrackEntry b;
  b.system = desktop::CTrackItem("Etch", "", "", "");
  b.modules.emplace_back("Chuck A", "Etch", 60.0, 1.25, "x");
  return {a, b};
}
}  // namespace

TEST(Encoders, SystemCountAndSystems) {
  const auto systems = Systems();
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeSystemCount("", "System", systems, &payload), kRecordOk);
  PayloadBuilder c;
  // The two strings passed by the caller are sent ahead of the count, the empty one included.
  c.U32(13).Str("").Str("System").U32(2);
  EXPECT_EQ(payload, c.bytes());

  ASSERT_EQ(EncodeSystem(systems, 0, &payload), kRecordOk);
  PayloadBuilder s;
  // The last two texts change places on the way: the record is built with "M-1" before "bay 3",
  // but the reply sends "bay 3" first.
  s.U32(14).Str("Litho").Str("Acme").Str("bay 3").Str("M-1").U32(2);
  s.Str("Hot plate").Str("PEB").F64(110.0).F64(-0.5).Str("left");
  s.Str("Chill").Str("").F64(23.0).F64(0.0).Str("");
  EXPECT_EQ(payload, s.bytes());

  EXPECT_EQ(EncodeSystem(systems, 2, &payload), kRecordMalformed);
  EXPECT_TRUE(payload.empty());
}

namespace {
// No allow flag is set here, so an unchanged definition shows the defaults, which permit any
// wafer, serial number and chuck.
desktop::CTestDefinition TestDefinition() {
  desktop::CTestDefinition t;
  t.SetName("PEB check");
  t.SetStartComment("start");
  t.SetOkMeanComment("ok mean");
  t.SetBadMeanComment("bad mean");
  t.SetOkRangeComment("ok range");
  t.SetBadRangeComment("bad range");
  t.SetUseChuckSetpoint(0);
  t.SetSetpoint(110.5);
  t.SetUseChuckProcess(1);
  t.SetProcess("PEB");
  t.SetSettlingTime(30);
  t.SetAveragingPeriod(20);
  t.SetMeanHighLimit(0.5);
  t.SetMeanLowLimit(0.25);
  t.SetRangeLimit(1.5);
  t.SetScanPeriod(500);
  t.SetTrackList(Systems());
  return t;
}
}  // namespace

TEST(Encoders, TestNameAndADefinitionThatAllowsEverything) {
  const auto test = TestDefinition();
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeTestName(test, &payload), kRecordOk);
  PayloadBuilder n;
  n.U32(17).Str("PEB check");
  EXPECT_EQ(payload, n.bytes());

  ASSERT_EQ(EncodeTestDefinition(test, &payload), kRecordOk);
  PayloadBuilder g;
  // The setpoint and the process text are sent whatever their flags say: 110.5 follows a false and
  // "PEB" a true.
  g.U32(18).Str("PEB check").Bool(false).F64(110.5).Bool(true).Str("PEB").U32(30).U32(20);
  g.F64(0.5).F64(0.25).F64(1.5);
  g.Str("start").Str("ok mean").Str("bad mean").Str("ok range").Str("bad range");
  // 0xFFFFFFFF in the place of a count means any part number or any serial number. The chuck list
  // has no such mark and says any with a count of 0. The 500 is the scan period.
  g.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0).U32(500);
  EXPECT_EQ(payload, g.bytes());
}

TEST(Encoders, ADefinitionWithItsListsAndModuleRows) {
  auto test = TestDefinition();
  test.SetAllowAnyWafer(0);
  test.SetWaferPartNums({"P-1", "P-2"});
  test.SetAllowAnySerialNum(0);
  test.SetWaferSerialNums({"S123P-1"});
  test.SetAllowAnyChuck(0);
  test.SetAllowableTracksChucks({2, 0});  // rows over Litho/Hot plate, Litho/Chill, Etch/Chuck A
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeTestDefinition(test, &payload), kRecordOk);
  PayloadBuilder g;
  g.U32(18).Str("PEB check").Bool(false).F64(110.5).Bool(true).Str("PEB").U32(30).U32(20);
  g.F64(0.5).F64(0.25).F64(1.5);
  g.Str("start").Str("ok mean").Str("bad mean").Str("ok range").Str("bad range");
  g.U32(2).Str("P-1").Str("P-2");
  g.U32(1).Str("S123P-1");
  // Each row number becomes a system name and a module name, in the stored order {2, 0} and not
  // sorted, so Etch comes before Litho.
  g.U32(2).Str("Etch").Str("Chuck A").Str("Litho").Str("Hot plate");
  g.U32(500);
  EXPECT_EQ(payload, g.bytes());

  // Only the part numbers restricted: the serial place says any.
  test.SetAllowAnySerialNum(1);
  // The serial and chuck lists stay filled in the definition; the flags alone make the encoder
  // send 0xFFFFFFFF and 0 in their place.
  test.SetAllowAnyChuck(1);
  ASSERT_EQ(EncodeTestDefinition(test, &payload), kRecordOk);
  PayloadBuilder p;
  p.U32(18).Str("PEB check").Bool(false).F64(110.5).Bool(true).Str("PEB").U32(30).U32(20);
  p.F64(0.5).F64(0.25).F64(1.5);
  p.Str("start").Str("ok mean").Str("bad mean").Str("ok range").Str("bad range");
  p.U32(2).Str("P-1").Str("P-2").U32(0xFFFFFFFF).U32(0).U32(500);
  EXPECT_EQ(payload, p.bytes());
}

TEST(Encoders, AModuleRowOutsideTheDefinitionsSystemListBuildsNothing) {
  auto test = TestDefinition();
  test.SetAllowAnyChuck(0);
  // Systems() has three modules, so 3 is the first row past the end and -1 tests the lower bound.
  for (int32_t row : {3, -1}) {
    // The valid row 0 comes first, so the bad one is met after part of the list could have been
    // built, and none of that may remain.
    test.SetAllowableTracksChucks({0, row});
    // Starts with one byte so that an empty result proves the encoder cleared it.
    std::vector<uint8_t> payload{1};
    EXPECT_EQ(EncodeTestDefinition(test, &payload), kRecordMalformed) << row;
    EXPECT_TRUE(payload.empty());
  }
}

TEST(Encoders, OhmFileBecomesACalibrationFixtureWafer) {
  desktop::OhmFileRecord ohm;
  ohm.fileName = "/home/u/packs/pack7.ohm";
  ohm.id = "PACK7";
  ohm.values = {100.25, 138.5, 175.75};
  // Starts zeroed because a conversion replaces what the record already holds, as the second call
  // further down shows.
  desktop::WaferRecord w{};
  ASSERT_EQ(OhmToWaferRecord(ohm, &w), kRecordOk);
  EXPECT_STREQ(w.partNumber, "CALFIXTURE");
  EXPECT_STREQ(w.waferId, "PACK7");
  EXPECT_STREQ(w.fileName, "/home/u/packs/pack7.ohm");
  for (const char* t : {w.description, w.serialNumber, w.formFactorCode, w.buildCode}) EXPECT_STREQ(t, "");
  EXPECT_EQ(w.radiusOrX, 0.0);
  EXPECT_EQ(w.flatCentre, 0.0);
  EXPECT_EQ(w.widthOrY, 0.0);
  EXPECT_EQ(w.style, 0);
  EXPECT_EQ(w.outlinePointCount, 0);
  EXPECT_EQ(w.outlinePoints, nullptr);
  ASSERT_EQ(w.sensorCount, 3);
  for (int i = 0; i < 3; ++i) {
    const auto& s = w.sensors[i];
    EXPECT_STREQ(s.name, "");
    EXPECT_STREQ(s.type, "");
    EXPECT_EQ(s.radius, 0.0);
    EXPECT_EQ(s.theta, 0.0);
    EXPECT_EQ(s.thetaText, 0);
    // The pin is the position in the file's value list, and the value itself becomes the sensor's
    // single coefficient.
    EXPECT_EQ(s.pin, i);
    EXPECT_EQ(s.method, 0);
    EXPECT_EQ(s.offsetVolts, 0.0);
    EXPECT_EQ(s.gain, 0);
    EXPECT_EQ(s.acquire, 1);
    ASSERT_EQ(s.coefficientCount, 1);
    EXPECT_EQ(s.coefficients[0], ohm.values[size_t(i)]);
  }
  // Sent as a fixture: configuration kind 1 and no trailing text.
  std::vector<uint8_t> payload;
  ASSERT_EQ(EncodeWaferDetails(w, &payload), kRecordOk);
  PayloadBuilder g;
  g.U32(1).Str("PACK7").Str("").Str("CALFIXTURE").Str("").Str("PACK7").Str("").Str("").Str("/home/u/packs/pack7.ohm");
  // Three zero dimensions, style 0 and an outline count of 0, then the kind 1 that the part number
  // CALFIXTURE produces.
  g.F64(0).F64(0).F64(0).U32(0).U32(0).U32(1);
  EXPECT_EQ(payload, g.bytes());
  // A second conversion replaces the first without leaking it.
  ohm.values.resize(1);
  // The sensor count falls from 3 to 1, and the one FreeWaferRecord at the end then has only the
  // second conversion to release.
  ASSERT_EQ(OhmToWaferRecord(ohm, &w), kRecordOk);
  EXPECT_EQ(w.sensorCount, 1);
  desktop::FreeWaferRecord(&w);
}

}  // namespace encoders_test
