// Resistance calibration points: the point's own copies, CopyFrom, and the point filled from a
// calibration run that went through the scan step (a check run's point holds resistances, not
// the deviations its scans showed), with the module's pin map and gain correction.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/cal_point.h"
#include "engine/channel_setup.h"
#include "engine/datalog.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/scan_step.h"
#include "engine/stats_engine.h"
#include "korafile/ohm_cal.h"
#include "setup_support.h"

namespace cal_point_test {

using namespace engine;
using setuptest::MakeConfig;
using setuptest::Sensor;

namespace {

// Reduces a file time to whole seconds. The signed result lets two times be subtracted in either
// order.
int64_t Seconds(const platform::FileTime& t) { return int64_t(t.Value() / platform::kFileTimeTicksPerSecond); }

TEST(CalPoint, NewPointIsEmptyAndStampedWithLocalTime) {
  platform::FileTime before;
  // The reference is taken before the point is constructed and converted to local time, because
  // the point stamps itself in local time; comparing with UTC would be off by the zone's offset.
  ASSERT_TRUE(platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), before));
  CCalPoint p;
  // -100 marks a point without a nominal resistance. The tests below rely on it to tell an
  // untouched point from a filled one.
  EXPECT_EQ(p.nominalResistance, -100.0f);
  EXPECT_EQ(p.secondaryIdFlag, 0);
  EXPECT_EQ(p.gainCode, 0);
  EXPECT_EQ(p.checkFlag, 0);
  EXPECT_EQ(p.GetPinMapCount(), 0);
  EXPECT_EQ(p.GetPinMap(), nullptr);
  EXPECT_EQ(p.GetReadingCount(), 0);
  EXPECT_EQ(p.GetReadings(), nullptr);
  EXPECT_EQ(p.GetResistanceCount(), 0);
  EXPECT_EQ(p.GetResistances(), nullptr);
  EXPECT_EQ(p.GetPath(), u"");
  EXPECT_EQ(std::u16string(p.GetModuleSerialNumber()), u"");
  EXPECT_EQ(std::u16string(p.GetSecondaryText()), u"");
  // Two seconds of slack absorb the time between the two clock readings and the cut to whole
  // seconds.
  EXPECT_LE(std::abs(Seconds(p.timeStamp) - Seconds(before)), 2);
}

TEST(CalPoint, SettersKeepCopies) {
  CCalPoint p;
  int32_t pins[3] = {4, 5, 6};
  float readings[2] = {100.5f, 101.5f};
  ASSERT_EQ(p.SetPinMap(3, pins), 0u);
  ASSERT_EQ(p.SetReadings(2, readings), 0u);
  ASSERT_EQ(p.SetResistances(2, readings), 0u);
  // Changing the caller's arrays after the setters ran shows whether the point holds copies or
  // just pointers.
  pins[0] = 40;
  readings[0] = -1.0f;
  EXPECT_EQ(p.GetPinMap()[0], 4);
  EXPECT_EQ(p.GetReadings()[0], 100.5f);
  EXPECT_EQ(p.GetResistances()[0], 100.5f);

  // A count of 0 or less, or no values, leaves none.
  struct Case {
    int32_t count;
    bool values;
  };
  // Each case starts from the state the previous one left; the first removes the two readings set
  // above. The last has a positive count but a null array, which also counts as no values and is
  // not an error.
  for (const Case& k : {Case{0, true}, Case{-3, true}, Case{2, false}}) {
    ASSERT_EQ(p.SetReadings(k.count, k.values ? readings : nullptr), 0u);
    EXPECT_EQ(p.GetReadingCount(), 0);
    EXPECT_EQ(p.GetReadings(), nullptr);
  }

  ASSERT_EQ(p.SetPath(u"\\Orvalis\\Wafer Configs\\std.WAF"), 0u);
  // A null path is accepted but keeps the old one, unlike SetSecondaryText further down, where
  // null empties the text.
  ASSERT_EQ(p.SetPath(nullptr), 0u);
  EXPECT_EQ(p.GetPath(), u"\\Orvalis\\Wafer Configs\\std.WAF");
  // Of the twelve characters, the point keeps the first eight.
  p.SetModuleSerialNumber(u"KS0000420123");
  EXPECT_EQ(std::u16string(p.GetModuleSerialNumber()), u"KS000042");
  p.SetSecondaryText(u"B");
  EXPECT_EQ(std::u16string(p.GetSecondaryText()), u"B");
  p.SetSecondaryText(nullptr);
  EXPECT_EQ(std::u16string(p.GetSecondaryText()), u"");
}

TEST(CalPoint, CopyFromDuplicatesEverything) {
  CCalPoint a;
  const int32_t pins[2] = {8, 9};
  const float values[3] = {1.0f, 2.0f, 3.0f};
  a.SetPinMap(2, pins);
  a.SetReadings(3, values);
  a.SetResistances(2, values);
  a.SetPath(u"\\p.WAF");
  a.SetModuleSerialNumber(u"KS1");
  a.SetSecondaryText(u"LOW");
  a.secondaryIdFlag = 1;
  a.gainCode = 2;
  a.checkFlag = 1;
  a.timeStamp = platform::FileTime::FromValue(0x01D9000012345678ULL);
  a.nominalResistance = 1000.0f;

  CCalPoint b;
  // The target starts with three resistances and the source has two, so the count checked below
  // proves that old contents are replaced rather than kept or added to.
  b.SetResistances(3, values);
  ASSERT_EQ(b.CopyFrom(a), 0u);
  a.SetReadings(1, values + 2);  // the copy is independent
  a.SetPath(u"\\other.WAF");
  EXPECT_EQ(b.GetPinMapCount(), 2);
  EXPECT_EQ(b.GetPinMap()[1], 9);
  ASSERT_EQ(b.GetReadingCount(), 3);
  EXPECT_EQ(b.GetReadings()[2], 3.0f);
  EXPECT_EQ(b.GetResistanceCount(), 2);
  EXPECT_EQ(b.GetPath(), u"\\p.WAF");
  EXPECT_EQ(std::u16string(b.GetModuleSerialNumber()), u"KS1");
  EXPECT_EQ(std::u16string(b.GetSecondaryText()), u"LOW");
  EXPECT_EQ(b.secondaryIdFlag, 1);
  EXPECT_EQ(b.gainCode, 2);
  EXPECT_EQ(b.checkFlag, 1);
  EXPECT_EQ(b.timeStamp.Value(), 0x01D9000012345678ULL);
  EXPECT_EQ(b.nominalResistance, 1000.0f);

  // A point without resistances leaves the copy without them.
  CCalPoint empty;
  ASSERT_EQ(b.CopyFrom(empty), 0u);
  EXPECT_EQ(b.GetResistanceCount(), 0);
  EXPECT_EQ(b.GetResistances(), nullptr);
  EXPECT_EQ(b.nominalResistance, -100.0f);
  // Copying a point onto itself must be accepted and report success.
  ASSERT_EQ(b.CopyFrom(b), 0u);
}

// A check run of a two-resistor 100 ohm standard through the scan step, then the point: the
// readings are the averaged resistances, the third channel (switched off) has none.
TEST(CalPoint, FilledFromACheckRun) {
  setuptest::ScratchRoot root;
  CKoraExecStatsEngine stats;
  CDatalogWriter datalog;
  CAcquireFlags acquire;
  CScanStep step(stats, datalog, acquire);
  ScanRunSettings s;
  s.periodMs = 500;
  s.channelCount = 3;
  s.calibrationRun = true;
  s.calibrationCheck = true;
  s.calRunLengthMs = 15000;
  s.standardNominal = 100.0f;
  s.standardResistances = {100.0f, 110.0f};
  // The statistics get the same period as the run settings, since the engine converts its windows
  // from seconds to scans with it.
  stats.Configure(500);
  step.Configure(s, nullptr);
  // Channels 0 and 1 are switched on and channel 2 is left off. Its input of 55.0 must therefore
  // not reach the averages.
  acquire.Set(0, true);
  acquire.Set(1, true);

  class Host : public ScanStepHost {
   public:
    CScanStep* step = nullptr;
    std::vector<float> shown;
    void PostMessage(uint32_t) override {}
    void SendMessage(uint32_t m) override {
      if (m != WM_KORA_NEW_SCAN) return;
      float v[3];
      // Reads the snapshot from within Process, at the moment the new-scan message is sent, and
      // keeps channel 0 as a window would have shown it. This is why host.step has to be set
      // before the first Process call.
      if (step->Snapshot().Read(nullptr, v, 3, nullptr) == 0) shown.push_back(v[0]);
    }
    void StopModuleScanning() override {}
    void EndScanning() override {}
  } host;
  host.step = &step;
  // Thirty scans at 500 ms reach the run length of 15000 ms exactly, so the run is finished when
  // the loop ends.
  for (uint32_t t = 500; t <= 15000; t += 500) {
    const double values[kMaxChannels] = {100.77, 110.385, 55.0};
    ASSERT_EQ(step.Process(t, values, 23.0, host), 0u);
  }
  ASSERT_TRUE(step.CalRunFinished());
  // Channel 0 reads 100.77 ohms against its 100 ohm standard. The excess of 0.77 ohm is shown as 2
  // degrees, or 0.385 ohm per degree, whereas the point filled below must hold 100.77 itself.
  EXPECT_NEAR(host.shown.back(), 2.0f, 1e-3);  // what the window saw: degrees

  COhmCal standard;
  standard.SetNominalResistance(100.0f);
  const float resistances[2] = {100.0f, 110.0f};
  standard.SetResistances(2, resistances);
  auto config = MakeConfig({Sensor(0, DAQ_METHOD_OHMS, 3), Sensor(9, DAQ_METHOD_OHMS, 3), Sensor(16, DAQ_METHOD_OHMS, 3)});
  // Indexed by the sensor's pin, giving the module channel. Pins 0, 9 and 16 lead to 2, 1 and 15,
  // the values expected in the point's pin map.
  const uint8_t pinMap[17] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15};
  // Kept in a named variable because source.averages stores a bare pointer that must stay valid
  // until FillCalPoint returns.
  const std::array<float, kMaxChannels> averages = step.Averages().GetComputed();

  CalPointSource source;
  source.pinsToChannels = pinMap;
  source.pinMapSize = 17;
  source.runStart = platform::FileTime::FromValue(0x01DA00000000AAAAULL);
  source.averages = averages.data();
  source.averageCount = kMaxChannels;
  source.configPath = u"";
  source.check = true;
  source.standard = &standard;
  source.moduleSerial = u"KS000042";
  source.gainCorrection = -1;
  source.config = config.get();
  source.channelCount = 3;

  CCalPoint point;
  // These two fields are set before the fill and checked after it, since FillCalPoint has to leave
  // them alone.
  point.secondaryIdFlag = 1;
  point.SetSecondaryText(u"2");
  ASSERT_EQ(FillCalPoint(source, &point), 0u);
  EXPECT_EQ(point.checkFlag, 1);
  EXPECT_EQ(point.timeStamp.Value(), 0x01DA00000000AAAAULL);
  // The readings cover the full channel range, with NaN where nothing was measured, while the pin
  // map has one entry for each of the three configured channels.
  ASSERT_EQ(point.GetReadingCount(), kMaxChannels);
  EXPECT_NEAR(point.GetReadings()[0], 100.77, 1e-4);
  EXPECT_NEAR(point.GetReadings()[1], 110.385, 1e-4);
  EXPECT_TRUE(std::isnan(point.GetReadings()[2]));  // switched off: no reading entered
  EXPECT_TRUE(std::isnan(point.GetReadings()[3]));  // not configured
  EXPECT_EQ(point.nominalResistance, 100.0f);
  ASSERT_EQ(point.GetResistanceCount(), 2);
  EXPECT_EQ(point.GetResistances()[1], 110.0f);
  EXPECT_EQ(std::u16string(point.GetModuleSerialNumber()), u"KS000042");
  EXPECT_EQ(point.gainCode, 2);  // 3 up to 500 ohms, with the module's correction of -1
  ASSERT_EQ(point.GetPinMapCount(), 3);
  EXPECT_EQ(point.GetPinMap()[0], 2);
  EXPECT_EQ(point.GetPinMap()[1], 1);
  EXPECT_EQ(point.GetPinMap()[2], 15);
  EXPECT_EQ(point.GetPath(), u"");
  // What the window set stays.
  EXPECT_EQ(point.secondaryIdFlag, 1);
  EXPECT_EQ(std::u16string(point.GetSecondaryText()), u"2");
}

TEST(CalPoint, RefusalsLeaveThePointAsItWas) {
  COhmCal standard;
  standard.SetNominalResistance(1000.0f);
  auto config = MakeConfig({Sensor(0), Sensor(20)});
  const uint8_t pinMap[17] = {};
  const float averages[2] = {1.0f, 2.0f};
  CalPointSource source;
  source.pinsToChannels = pinMap;
  source.pinMapSize = 17;
  source.averages = averages;
  source.averageCount = 2;
  source.standard = &standard;
  source.config = config.get();
  source.channelCount = 2;

  EXPECT_EQ(FillCalPoint(source, nullptr), FILE_ERR_NULL_ARGUMENT);
  CCalPoint point;
  point.SetReadings(1, averages + 1);
  // The map has indices 0 to 16, so pin 20 falls outside. The reading and the nominal value
  // checked next show that the refusal came before the point was changed.
  EXPECT_EQ(FillCalPoint(source, &point), kErrPinOutOfMap);  // pin 20 on a 17-pin module
  EXPECT_EQ(point.GetReadingCount(), 1);
  EXPECT_EQ(point.nominalResistance, -100.0f);

  // Gain codes by nominal and correction.
  source.channelCount = 1;
  struct Case {
    float nominal;
    int32_t correction, code;
  };
  // A nominal of 500 ohms still gets code 3 and 1000 ohms gets 2; the correction is then added, so
  // 1000 ohms with -1 gives 1. The channel count of 1 keeps pin 20 out of these fills.
  for (const Case& k : {Case{100.0f, 0, 3}, Case{500.0f, 0, 3}, Case{1000.0f, 0, 2}, Case{1000.0f, -1, 1},
                        Case{100.0f, -1, 2}}) {
    standard.SetNominalResistance(k.nominal);
    source.gainCorrection = k.correction;
    ASSERT_EQ(FillCalPoint(source, &point), 0u);
    EXPECT_EQ(point.gainCode, k.code) << k.nominal << " " << k.correction;
    EXPECT_EQ(point.GetPinMapCount(), 1);
  }
}

}  // namespace

}  // namespace cal_point_test
