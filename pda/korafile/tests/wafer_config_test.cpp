// Sensors, connectors and wafer configurations, and their allocation and dispose functions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korafile/config_exports.h"
#include "korafile_fixture.h"

namespace wafer_config_test {

using kftest::S;

namespace {

// Gives the fields fixed values that differ from the defaults checked below, so a copy that misses
// one is noticed. Only name, pin and coefficients vary between tests, and an empty vector gives a
// sensor without coefficients.
CSensorConfig MakeSensor(const char16_t* name, int32_t pin, std::vector<double> coefs) {
  CSensorConfig s;
  s.SetName(name);
  s.SetType(u"K");
  s.SetAttributes(u"attr");
  s.SetRadius(50.5);
  s.SetTheta(90.25);
  s.SetThetaText(7);
  s.SetPin(pin);
  s.SetConnector(3);
  s.SetMethod(DAQ_METHOD_TC_K);
  s.SetOffsetV(0.125);
  s.SetGain(2);
  s.SetAcquire(1);
  // The vector is freed when this function returns, so the sensor must hold its own copy of the
  // values.
  s.SetCoefs(int32_t(coefs.size()), coefs.data());
  return s;
}

// A sensor without coefficients has a null array, so the count is checked before the pointer is
// used.
std::vector<double> Coefs(const CSensorConfig& s) {
  return s.GetNCoefs() > 0 ? std::vector<double>(s.GetCoefs(), s.GetCoefs() + s.GetNCoefs()) : std::vector<double>();
}

// The dump is UTF-16 little-endian.
std::u16string ReadUtf16(const std::string& path) {
  // Binary mode keeps the \r\n pairs of the dump as they are.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string out;
  // Two bytes make one character, low byte first: 0x41, 0x00 is the letter A. The casts to uint8_t
  // keep bytes from 0x80 up from turning negative, and an odd last byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  return out;
}

}  // namespace

// A new sensor has empty texts rather than null ones, so callers can read them without a check.
// The method starts at -1, not 0, and other tests use that value to recognise a default sensor.
TEST(SensorConfig, DefaultsAndCopies) {
  CSensorConfig s;
  ASSERT_NE(s.GetName(), nullptr);
  EXPECT_EQ(S(s.GetName()), u"");
  EXPECT_EQ(S(s.GetType()), u"");
  EXPECT_EQ(S(s.GetAttributes()), u"");
  EXPECT_EQ(s.GetMethod(), -1);
  EXPECT_EQ(s.GetNCoefs(), 0);
  EXPECT_EQ(s.GetCoefs(), nullptr);
  EXPECT_EQ(s.GetPin(), 0);
  EXPECT_EQ(s.GetConnector(), 0);
  EXPECT_EQ(s.GetAcquire(), 0);
  EXPECT_EQ(s.GetRadius(), 0.0);

  // Setters copy; null stores an empty text.
  std::u16string name = u"T1";
  s.SetName(name.c_str());
  name[0] = u'X';
  EXPECT_EQ(S(s.GetName()), u"T1");
  s.SetType(nullptr);
  ASSERT_NE(s.GetType(), nullptr);
  EXPECT_EQ(S(s.GetType()), u"");
  // The argument points into the text being replaced, so the setter has to copy it before it frees
  // the old one.
  s.SetName(s.GetName());  // from its own text
  EXPECT_EQ(S(s.GetName()), u"T1");

  const CSensorConfig a = MakeSensor(u"A", 5, {1.5, -2.25, 1e-9});
  CSensorConfig b;
  b = a;
  EXPECT_EQ(S(b.GetName()), u"A");
  EXPECT_EQ(S(b.GetType()), u"K");
  EXPECT_EQ(S(b.GetAttributes()), u"attr");
  EXPECT_EQ(b.GetRadius(), 50.5);
  EXPECT_EQ(b.GetTheta(), 90.25);
  EXPECT_EQ(b.GetThetaText(), 7);
  EXPECT_EQ(b.GetPin(), 5);
  EXPECT_EQ(b.GetConnector(), 3);
  EXPECT_EQ(b.GetMethod(), DAQ_METHOD_TC_K);
  EXPECT_EQ(b.GetOffsetV(), 0.125);
  EXPECT_EQ(b.GetGain(), 2);
  EXPECT_EQ(b.GetAcquire(), 1);
  EXPECT_EQ(Coefs(b), (std::vector<double>{1.5, -2.25, 1e-9}));
  EXPECT_NE(b.GetCoefs(), a.GetCoefs());  // its own copy
  EXPECT_NE(b.GetName(), a.GetName());

  const CSensorConfig& sameSensor = b;
  // Source and target are one object here. An assignment that freed its texts and coefficients
  // before copying would lose them.
  b = sameSensor;  // self-assignment changes nothing
  EXPECT_EQ(S(b.GetName()), u"A");
  EXPECT_EQ(Coefs(b), (std::vector<double>{1.5, -2.25, 1e-9}));

  CSensorConfig c(a);  // copies are independent too
  // The temporary vector lives until the end of this statement, which is enough because the values
  // are copied.
  c.SetCoefs(1, std::vector<double>{9.0}.data());
  EXPECT_EQ(Coefs(a).size(), 3u);
  EXPECT_EQ(Coefs(c), std::vector<double>{9.0});

  // Coefficients: a count of 0 or below, or no values, leaves none; own values can be set again.
  c.SetCoefs(0, a.GetCoefs());
  EXPECT_EQ(c.GetNCoefs(), 0);
  EXPECT_EQ(c.GetCoefs(), nullptr);
  c.SetCoefs(-3, a.GetCoefs());
  EXPECT_EQ(c.GetNCoefs(), 0);
  c.SetCoefs(2, nullptr);
  EXPECT_EQ(c.GetNCoefs(), 0);
  // The source is the array about to be replaced, so the new copy must be made before the old
  // array goes.
  b.SetCoefs(b.GetNCoefs(), b.GetCoefs());
  EXPECT_EQ(Coefs(b), (std::vector<double>{1.5, -2.25, 1e-9}));
}

// Update divides a sensor in two. Name, type, radius, theta and theta text stay with the target,
// while pin, connector, method, offset, gain, acquire flag, coefficients and attributes come from
// the source. A new field has to be put on one side or the other, and checked here.
TEST(SensorConfig, UpdateTakesAcquisitionAndKeepsPosition) {
  // Both sensors differ in each field checked after the update, so a value taken from the wrong
  // side is noticed.
  CSensorConfig mine = MakeSensor(u"Mine", 1, {1.0});
  mine.SetType(u"RTD");
  mine.SetRadius(10.0);
  mine.SetTheta(20.0);
  mine.SetThetaText(30);
  CSensorConfig other = MakeSensor(u"Other", 17, {4.0, 5.0});
  other.SetType(u"J");
  other.SetRadius(99.0);
  other.SetTheta(-45.0);
  other.SetThetaText(-1);
  other.SetConnector(9);
  other.SetMethod(DAQ_METHOD_OHMS_POLYNOMIAL);
  other.SetGain(3);
  other.SetOffsetV(-0.5);
  other.SetAcquire(0);
  other.SetAttributes(u"other attr");

  EXPECT_EQ(mine.Update(other), 0u);
  EXPECT_EQ(S(mine.GetName()), u"Mine");
  EXPECT_EQ(S(mine.GetType()), u"RTD");
  EXPECT_EQ(mine.GetRadius(), 10.0);
  EXPECT_EQ(mine.GetTheta(), 20.0);
  EXPECT_EQ(mine.GetThetaText(), 30);
  EXPECT_EQ(mine.GetPin(), 17);
  EXPECT_EQ(mine.GetGain(), 3);
  EXPECT_EQ(mine.GetMethod(), DAQ_METHOD_OHMS_POLYNOMIAL);
  EXPECT_EQ(mine.GetOffsetV(), -0.5);
  EXPECT_EQ(mine.GetAcquire(), 0);
  EXPECT_EQ(mine.GetConnector(), 9);
  EXPECT_EQ(Coefs(mine), (std::vector<double>{4.0, 5.0}));
  EXPECT_EQ(S(mine.GetAttributes()), u"other attr");

  EXPECT_EQ(mine.Update(mine), 0u);  // with itself: unchanged
  EXPECT_EQ(Coefs(mine), (std::vector<double>{4.0, 5.0}));

  // Theta comes before radius in this call. Both are doubles, so swapped arguments would compile
  // without complaint: 12.0 must arrive as theta and 34.0 as radius.
  EXPECT_EQ(mine.SetCosmetics(u"New", 12.0, 34.0, 56), 0u);
  EXPECT_EQ(S(mine.GetName()), u"New");
  EXPECT_EQ(mine.GetTheta(), 12.0);
  EXPECT_EQ(mine.GetRadius(), 34.0);
  EXPECT_EQ(mine.GetThetaText(), 56);
  // The pin taken over by Update is still there, since SetCosmetics leaves the acquisition side
  // alone.
  EXPECT_EQ(mine.GetPin(), 17);
}

TEST(ConnectorConfig, AssignmentAndUpdate) {
  CConnectorConfig d;
  EXPECT_EQ(S(d.GetConnectorID()), u"");
  EXPECT_EQ(S(d.GetAttributes()), u"");
  EXPECT_EQ(d.GetConnectorType(), 0);
  EXPECT_EQ(d.GetLastUsedPin(), 0);
  // A connector holds one sensor from the start, so this pointer can be used before any
  // SetSensorConfig.
  EXPECT_EQ(d.GetSensorConfig()->GetMethod(), -1);

  CConnectorConfig a;
  a.SetConnectorID(u"0123456789AB");
  a.SetConnectorType(_tagCONNECTOR_TYPE(4));
  a.SetLastUsedPin(33);
  a.SetAttributes(u"conn");
  // The sensor passed in is a temporary that is gone after this line, so the connector must keep a
  // copy.
  EXPECT_EQ(a.SetSensorConfig(MakeSensor(u"CJ", 34, {0.5})), 0u);
  EXPECT_EQ(S(a.GetSensorConfig()->GetName()), u"CJ");

  CConnectorConfig b;
  b = a;
  EXPECT_EQ(S(b.GetConnectorID()), u"0123456789AB");
  EXPECT_EQ(b.GetConnectorType(), 4);
  EXPECT_EQ(b.GetLastUsedPin(), 33);
  EXPECT_EQ(S(b.GetAttributes()), u"conn");
  EXPECT_EQ(S(b.GetSensorConfig()->GetName()), u"CJ");
  EXPECT_EQ(Coefs(*b.GetSensorConfig()), std::vector<double>{0.5});
  // The copy goes all the way down: the sensor inside the connector gets its own coefficient array
  // too.
  EXPECT_NE(b.GetSensorConfig()->GetCoefs(), a.GetSensorConfig()->GetCoefs());
  const CConnectorConfig& sameConnector = b;
  b = sameConnector;  // self-assignment changes nothing
  EXPECT_EQ(S(b.GetConnectorID()), u"0123456789AB");

  // Update: the sensor by its own rules (name kept), the rest taken.
  CConnectorConfig c;
  // The pointer gives direct access to the connector's own sensor, so this changes the connector
  // itself.
  c.GetSensorConfig()->SetName(u"Keep");
  c.SetConnectorID(u"old");
  EXPECT_EQ(c.Update(a), 0u);
  EXPECT_EQ(S(c.GetSensorConfig()->GetName()), u"Keep");
  EXPECT_EQ(c.GetSensorConfig()->GetPin(), 34);
  EXPECT_EQ(S(c.GetConnectorID()), u"0123456789AB");
  EXPECT_EQ(c.GetConnectorType(), 4);
  EXPECT_EQ(c.GetLastUsedPin(), 33);
  EXPECT_EQ(S(c.GetAttributes()), u"conn");
}

TEST(WaferConfig, DefaultsAndTextSetters) {
  CWaferConfig w;
  using Getter = const char16_t* (CWaferConfig::*)() const;
  using Setter = void (CWaferConfig::*)(const char16_t*);
  // Pairs each text getter with its setter, so that one loop checks the same rules for all of
  // them. A new text member needs a row here.
  const struct {
    Getter get;
    Setter set;
  } texts[] = {
      {&CWaferConfig::GetAttributes, &CWaferConfig::SetAttributes},
      {&CWaferConfig::GetDescription, &CWaferConfig::SetDescription},
      {&CWaferConfig::GetPartNumber, &CWaferConfig::SetPartNumber},
      {&CWaferConfig::GetSerialNumber, &CWaferConfig::SetSerialNumber},
      {&CWaferConfig::GetWaferID, &CWaferConfig::SetWaferID},
      {&CWaferConfig::GetFormFactorCode, &CWaferConfig::SetFormFactorCode},
      {&CWaferConfig::GetBuildCode, &CWaferConfig::SetBuildCode},
      {&CWaferConfig::GetFilename, &CWaferConfig::SetFilename},
      {&CWaferConfig::GetAppendix, &CWaferConfig::SetAppendix},
  };
  for (const auto& t : texts) {
    ASSERT_NE((w.*t.get)(), nullptr);
    EXPECT_EQ(S((w.*t.get)()), u"");
    std::u16string v = u"value";
    (w.*t.set)(v.c_str());
    // Changing the source after the call shows that the setter kept a copy.
    v[0] = u'X';
    EXPECT_EQ(S((w.*t.get)()), u"value");
    (w.*t.set)(nullptr);
    ASSERT_NE((w.*t.get)(), nullptr);
    EXPECT_EQ(S((w.*t.get)()), u"");
  }
  EXPECT_EQ(w.GetCalibrationID(), 0u);
  EXPECT_EQ(w.GetCalDate(), 0u);
  EXPECT_EQ(w.GetCalDueDate(), 0u);
  EXPECT_EQ(w.IsGenericConfig(), 0);
  EXPECT_EQ(w.GetRotation(), 0.0f);
  EXPECT_EQ(w.GetStyle(), 0);
  EXPECT_EQ(w.GetPartType(), 0);
  EXPECT_EQ(w.GetNOutlinePoints(), 0);
  // An empty array is a count of 0 together with a null pointer, and the sensors and connectors
  // follow the same rule.
  EXPECT_EQ(w.GetOutlinePoints(), nullptr);
  EXPECT_EQ(w.GetNSensors(), 0);
  EXPECT_EQ(w.GetSensors(), nullptr);
  EXPECT_EQ(w.GetNConnectors(), 0);
  EXPECT_EQ(w.GetConnectors(), nullptr);
}

TEST(WaferConfig, SensorAndConnectorArrays) {
  CWaferConfig w;
  const CSensorConfig sensors[3] = {MakeSensor(u"S0", 1, {}), MakeSensor(u"S1", 2, {1.0}), MakeSensor(u"S2", 3, {})};
  w.SetSensors(3, sensors);
  ASSERT_EQ(w.GetNSensors(), 3);
  EXPECT_NE(w.GetSensors(), sensors);
  EXPECT_EQ(S(w.GetSensor(2)->GetName()), u"S2");
  EXPECT_EQ(w.GetSensor(1)->GetPin(), 2);

  // The pointer form; a null entry gives a default sensor.
  const CSensorConfig* pointers[3] = {&sensors[2], nullptr, &sensors[0]};
  // This overload takes an array of pointers, so sensors can be picked and reordered without
  // copying them into an array first.
  w.SetSensors(3, pointers);
  ASSERT_EQ(w.GetNSensors(), 3);
  EXPECT_EQ(S(w.GetSensor(0)->GetName()), u"S2");
  EXPECT_EQ(w.GetSensor(1)->GetMethod(), -1);
  EXPECT_EQ(S(w.GetSensor(2)->GetName()), u"S0");

  // Index rules, with -1 and the count itself out of range.
  for (int32_t bad : {-1, 3, 1000}) {
    EXPECT_EQ(w.GetSensor(bad), nullptr);
    EXPECT_EQ(w.UpdateSensor(bad, sensors[1]), ID_ERR_SENSOR_MISMATCH);
    EXPECT_EQ(w.SetSensorCosmetics(bad, u"x", 1, 2, 3), ID_ERR_SENSOR_MISMATCH);
    // This returns 0 even for an index out of range, unlike the two calls above, so the result
    // does not tell whether the channel exists.
    EXPECT_EQ(w.SetChannelAcquire(bad, 0), 0u);
    w.SetSensor(bad, sensors[1]);
  }
  // MakeSensor sets the acquire flag to 1 and the default sensor in the middle has 0, so the
  // pattern 1, 0, 1 shows that the calls with bad indexes changed nothing.
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(w.GetSensor(i)->GetAcquire(), i == 1 ? 0 : 1);
  EXPECT_EQ(S(w.GetSensor(0)->GetName()), u"S2");

  EXPECT_EQ(w.SetChannelAcquire(0, 0), 0u);
  EXPECT_EQ(w.GetSensor(0)->GetAcquire(), 0);
  // The update follows the sensor's own rules: slot 0 keeps the name S2 and takes pin 2 from S1.
  EXPECT_EQ(w.UpdateSensor(0, sensors[1]), 0u);
  EXPECT_EQ(S(w.GetSensor(0)->GetName()), u"S2");
  EXPECT_EQ(w.GetSensor(0)->GetPin(), 2);
  EXPECT_EQ(w.SetSensorCosmetics(2, u"Edge", 1.0, 2.0, 3), 0u);
  EXPECT_EQ(S(w.GetSensor(2)->GetName()), u"Edge");
  EXPECT_EQ(w.GetSensor(2)->GetRadius(), 2.0);
  // SetSensor replaces the whole sensor, name included, where UpdateSensor would keep the name.
  w.SetSensor(1, sensors[1]);
  EXPECT_EQ(S(w.GetSensor(1)->GetName()), u"S1");
  // The writable pointer refers to the configuration's own array, so the change is visible through
  // GetSensors.
  w.GetVolatileSensors()[1].SetPin(40);
  EXPECT_EQ(w.GetSensors()[1].GetPin(), 40);

  // Count 0 (or below, or no array) leaves no array.
  for (int32_t n : {0, -2}) {
    // Filled again in each round, so that the next call has something to clear.
    w.SetSensors(3, sensors);
    w.SetSensors(n, sensors);
    EXPECT_EQ(w.GetNSensors(), 0);
    EXPECT_EQ(w.GetSensors(), nullptr);
  }
  w.SetSensors(3, sensors);
  w.SetSensors(3, nullptr);
  EXPECT_EQ(w.GetNSensors(), 0);

  CConnectorConfig connectors[2];
  connectors[0].SetConnectorID(u"C0");
  connectors[1].SetConnectorID(u"C1");
  w.SetConnectors(2, connectors);
  ASSERT_EQ(w.GetNConnectors(), 2);
  EXPECT_EQ(S(w.GetConnector(1)->GetConnectorID()), u"C1");
  const CConnectorConfig* cp[1] = {&connectors[1]};
  w.SetConnectors(1, cp);
  ASSERT_EQ(w.GetNConnectors(), 1);
  EXPECT_EQ(S(w.GetConnectors()[0].GetConnectorID()), u"C1");
  // Index 1 was valid while there were two connectors, and the limit follows the new count of 1.
  EXPECT_EQ(w.GetConnector(1), nullptr);
  EXPECT_EQ(w.GetConnector(-1), nullptr);
  EXPECT_EQ(w.UpdateConnector(1, connectors[0]), ID_ERR_CONNECTOR_MISMATCH);
  EXPECT_EQ(S(w.GetConnector(0)->GetConnectorID()), u"C1");
  // A connector update takes over the ID, while a sensor update keeps the name.
  EXPECT_EQ(w.UpdateConnector(0, connectors[0]), 0u);
  EXPECT_EQ(S(w.GetConnector(0)->GetConnectorID()), u"C0");
  w.SetConnector(0, connectors[1]);
  EXPECT_EQ(S(w.GetConnector(0)->GetConnectorID()), u"C1");
  w.SetConnectors(0, nullptr);
  EXPECT_EQ(w.GetNConnectors(), 0);
  EXPECT_EQ(w.GetConnectors(), nullptr);

  const _OutlinePoint pts[2] = {{1.0, 2.0}, {3.0, 4.0}};
  w.SetOutlinePoints(2, pts);
  ASSERT_EQ(w.GetNOutlinePoints(), 2);
  // The points are copied, so the caller's array need not outlive the call.
  EXPECT_NE(w.GetOutlinePoints(), pts);
  EXPECT_EQ(w.GetOutlinePoints()[1].y, 4.0);
  w.SetOutlinePoints(0, pts);
  EXPECT_EQ(w.GetNOutlinePoints(), 0);
  EXPECT_EQ(w.GetOutlinePoints(), nullptr);
}

// Assignment is not a full copy. Calibration ID, both calibration dates, the generic flag, the
// appendix and the connectors stay as they were in the target, so code that needs them from the
// source must set them itself.
TEST(WaferConfig, AssignmentCopiesWhatItShould) {
  CWaferConfig src;
  src.SetRotation(12.5f);
  src.SetFlatCenter(270.0);
  src.SetWidthOrY(57.5);
  src.SetRadiusOrX(100.0);
  src.SetPartType(6);
  src.SetStyle(WAFERSTYLE_ROUND);
  const _OutlinePoint pts[3] = {{0, 0}, {1, 1}, {2, 0}};
  src.SetOutlinePoints(3, pts);
  const CSensorConfig sensors[2] = {MakeSensor(u"A", 1, {2.0}), MakeSensor(u"B", 2, {})};
  src.SetSensors(2, sensors);
  src.SetAttributes(u"CONFIGTYPE=X");
  src.SetBuildCode(u"build");
  src.SetDescription(u"desc");
  src.SetFilename(u"file.waf");
  src.SetPartNumber(u"P-1");
  src.SetFormFactorCode(u"FF");
  src.SetSerialNumber(u"SN-1");
  src.SetWaferID(u"WID");
  // Not copied:
  src.SetCalibrationID(11);
  src.SetCalDate(22);
  src.SetCalDueDate(33);
  src.SetIsGenericConfig(1);
  src.SetAppendix(u"src appendix");
  CConnectorConfig conn;
  conn.SetConnectorID(u"SRC");
  src.SetConnectors(1, &conn);

  CWaferConfig dst;
  // The target gets values of its own, different from the source's, so the checks can tell a kept
  // value from a copied one.
  dst.SetCalibrationID(1);
  dst.SetCalDate(2);
  dst.SetCalDueDate(3);
  dst.SetIsGenericConfig(0);
  dst.SetAppendix(u"dst appendix");
  // Two connectors here against one in the source, so the count alone shows whose connectors the
  // target has.
  CConnectorConfig mine[2];
  mine[1].SetConnectorID(u"DST");
  dst.SetConnectors(2, mine);
  // One point, to be replaced by the source's three.
  dst.SetOutlinePoints(1, pts);

  dst = src;
  EXPECT_EQ(dst.GetRotation(), 12.5f);
  EXPECT_EQ(dst.GetFlatCenter(), 270.0);
  EXPECT_EQ(dst.GetWidthOrY(), 57.5);
  EXPECT_EQ(dst.GetRadiusOrX(), 100.0);
  EXPECT_EQ(dst.GetPartType(), 6);
  EXPECT_EQ(dst.GetStyle(), WAFERSTYLE_ROUND);
  ASSERT_EQ(dst.GetNOutlinePoints(), 3);
  EXPECT_NE(dst.GetOutlinePoints(), src.GetOutlinePoints());
  EXPECT_EQ(dst.GetOutlinePoints()[1].x, 1.0);
  ASSERT_EQ(dst.GetNSensors(), 2);
  EXPECT_NE(dst.GetSensors(), src.GetSensors());
  EXPECT_EQ(S(dst.GetSensor(0)->GetName()), u"A");
  EXPECT_EQ(Coefs(*dst.GetSensor(0)), std::vector<double>{2.0});
  EXPECT_EQ(S(dst.GetAttributes()), u"CONFIGTYPE=X");
  EXPECT_EQ(S(dst.GetBuildCode()), u"build");
  EXPECT_EQ(S(dst.GetDescription()), u"desc");
  EXPECT_EQ(S(dst.GetFilename()), u"file.waf");
  EXPECT_EQ(S(dst.GetPartNumber()), u"P-1");
  EXPECT_EQ(S(dst.GetFormFactorCode()), u"FF");
  EXPECT_EQ(S(dst.GetSerialNumber()), u"SN-1");
  EXPECT_EQ(S(dst.GetWaferID()), u"WID");
  EXPECT_EQ(dst.GetCalibrationID(), 1u);
  EXPECT_EQ(dst.GetCalDate(), 2u);
  EXPECT_EQ(dst.GetCalDueDate(), 3u);
  EXPECT_EQ(dst.IsGenericConfig(), 0);
  EXPECT_EQ(S(dst.GetAppendix()), u"dst appendix");
  ASSERT_EQ(dst.GetNConnectors(), 2);
  EXPECT_EQ(S(dst.GetConnector(1)->GetConnectorID()), u"DST");

  // A source without an outline or sensors clears them.
  CWaferConfig empty;
  dst = empty;
  EXPECT_EQ(dst.GetNOutlinePoints(), 0);
  EXPECT_EQ(dst.GetOutlinePoints(), nullptr);
  EXPECT_EQ(dst.GetNSensors(), 0);
  EXPECT_EQ(dst.GetSensors(), nullptr);
  // The connectors survive even an empty source, since assignment does not touch them.
  EXPECT_EQ(dst.GetNConnectors(), 2);

  const CWaferConfig& sameWafer = src;
  // With itself as the source, the sensor array must not be freed before it is read.
  src = sameWafer;  // self-assignment changes nothing
  EXPECT_EQ(src.GetNSensors(), 2);
  EXPECT_EQ(S(src.GetWaferID()), u"WID");
  EXPECT_EQ(src.GetNConnectors(), 1);
}

// The date set below is 35064 * 86400 + 45296 = 3029574896 seconds. That is more than a signed
// 32-bit number can hold but fits an unsigned one, hence the u suffixes.
TEST(WaferConfig, DebugDumps) {
  CWaferConfig w;
  // An unusable descriptor gives 1, and a dump that succeeds gives 0.
  EXPECT_EQ(w.DumpDebugData(-1), 1);
  CSensorConfig lone;
  EXPECT_EQ(lone.DumpDebugData(-1), 1);

  // 2000-01-01 12:34:56: 35064 days after 1904-01-01 (96 years, 24 of them leap years).
  w.SetCalDate(35064u * 86400u + 12 * 3600 + 34 * 60 + 56);
  w.SetWaferID(u"W1");
  w.SetPartNumber(u"P1");
  w.SetSerialNumber(u"S1");
  // One sensor with coefficients and one without, to cover both forms of a sensor line.
  const CSensorConfig sensors[2] = {MakeSensor(u"A", 4, {1.5, -2.0}), MakeSensor(u"B", 9, {})};
  w.SetSensors(2, sensors);

  // mkstemp writes the chosen name over the X characters, so this must be a writable array, and it
  // holds the real path afterwards.
  char tmpl[] = "/tmp/korafile-dump-XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(w.DumpDebugData(fd), 0);
  close(fd);
  const std::u16string text = ReadUtf16(tmpl);
  // Removed before the comparison, so the file goes whatever the result.
  unlink(tmpl);
  // The layout is fixed down to tabs and line ends. Coefficients have six decimals, so 1.5 appears
  // as 1.500000, and the line of a sensor without any ends right after its count of 0.
  EXPECT_EQ(text,
            u"======\r\n"
            u"Wafer Config\r\nCal Date:\t2000-01-01\tCal Time:\t12:34:56\r\n"
            u"Wafer ID:\tW1\r\n"
            u"Part #:\tP1\r\n"
            u"Serial #:\tS1\r\n"
            u"#sensors:\t2\r\n"
            u"Sensor\tPin\tMethod\t# Coefs\tCoefs:\r\n"
            u"0\t4\t3\t2\t1.500000\t-2.000000\r\n"
            u"1\t9\t3\t0\r\n"
            u"======\r\n");
}

// The allocation functions return a status and hand the object out through a pointer. The caller
// owns it and gives it back to the dispose function of the same type.
TEST(WaferConfigExports, AllocateAndDispose) {
  EXPECT_EQ(AllocateSensorConfig(nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(AllocateConnectorConfig(nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(AllocateBlankOhmCal(nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(AllocateBlankWaferConfig(nullptr, 3), FILE_ERR_BAD_ARGUMENT);

  CSensorConfig* s = nullptr;
  ASSERT_EQ(AllocateSensorConfig(&s), 0u);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetMethod(), -1);
  EXPECT_EQ(DisposeSensorConfig(s), 0u);

  CConnectorConfig* c = nullptr;
  ASSERT_EQ(AllocateConnectorConfig(&c), 0u);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetLastUsedPin(), 0);
  EXPECT_EQ(DisposeConnectorConfig(c), 0u);

  COhmCal* o = nullptr;
  ASSERT_EQ(AllocateBlankOhmCal(&o), 0u);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->GetNResistors(), 0);
  EXPECT_EQ(S(o->GetCalPackID()), u"");
  EXPECT_EQ(DisposeOhmCal(o), 0u);

  CWaferConfig* w = nullptr;
  ASSERT_EQ(AllocateBlankWaferConfig(&w, 3), 0u);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->GetNSensors(), 3);
  // The sensors of a blank configuration are default ones, as the method of -1 shows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(w->GetSensor(i)->GetMethod(), -1);
  EXPECT_EQ(DisposeWaferConfig(w), 0u);

  // Starts from a pointer that is not null, to show that the function overwrites it. A count of 0
  // is valid and gives a configuration without a sensor array.
  w = reinterpret_cast<CWaferConfig*>(0x1);
  ASSERT_EQ(AllocateBlankWaferConfig(&w, 0), 0u);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->GetNSensors(), 0);
  EXPECT_EQ(w->GetSensors(), nullptr);
  EXPECT_EQ(DisposeWaferConfig(w), 0u);

  w = reinterpret_cast<CWaferConfig*>(0x1);
  EXPECT_EQ(AllocateBlankWaferConfig(&w, -1), FILE_ERR_BAD_ARGUMENT);
  // A refused count also sets the caller's pointer to null, so passing it to DisposeWaferConfig
  // afterwards does no harm.
  EXPECT_EQ(w, nullptr);

  // Disposing null counts as success, so cleanup code needs no check of its own.
  EXPECT_EQ(DisposeSensorConfig(nullptr), 0u);
  EXPECT_EQ(DisposeConnectorConfig(nullptr), 0u);
  EXPECT_EQ(DisposeWaferConfig(nullptr), 0u);
  EXPECT_EQ(DisposeOhmCal(nullptr), 0u);
}

}  // namespace wafer_config_test
