// Scan decoding: 'X' packets in memory against channel lists of real models (scaling tables,
// cold-junction compensation, conversion by sensor type, temperature curves, refusals), then
// scans streamed by the simulated module over a pseudo-terminal, decoded end to end and checked
// against the temperatures the module was told to produce.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "channel_list.h"
#include "kora_fixture.h"
#include "kora_sim/simulator.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "koracomm/temp_curve.h"
#include "koracomm/thermocouple.h"
#include "module_device.h"
#include "scan_decode.h"
#include "scan_fixture.h"

namespace scan_decode_test {

namespace {

using kora::CModuleDevice;
using kora::ScanModel;
using kora::ScanOutputs;
using koratest::Bytes;
using scantest::Records;

constexpr int kRowType3Gen2 = 4;     // map C, cold junction 34, no aux channels
constexpr int kRowType4Gen2Aux = 9;  // aux channels 34 to 39
constexpr int kRowType5Gen3 = 23;    // generation 3, acquisition type 0
constexpr int32_t K = KORA_SENSOR_TC_K;
constexpr int32_t J = KORA_SENSOR_TC_J;
constexpr double kSentinel = -7777.0;

// A stream record of an 'X' packet: byte 1, type, n, time stamp, flag, counts (big-endian).
Bytes ScanRecord(uint32_t timeStamp, uint8_t flag, const std::vector<int32_t>& counts) {
  Bytes record;
  record.push_back(0x00);
  record.push_back('X');
  record.push_back(uint8_t(5 + 4 * counts.size()));
  for (int s = 24; s >= 0; s -= 8) record.push_back(uint8_t(timeStamp >> s));
  record.push_back(flag);
  for (int32_t c : counts)
    for (int s = 24; s >= 0; s -= 8) record.push_back(uint8_t(uint32_t(c) >> s));
  return record;
}

bool IsInitialColdJunction(double v) { return std::bit_cast<uint64_t>(v) == ~uint64_t{0}; }

// One session identified as a model, with its list configured, decoding records in memory.
struct Decoder {
  CModuleDevice device;
  std::vector<double> values = std::vector<double>(80, kSentinel);
  std::vector<double> scaled = std::vector<double>(80, kSentinel);
  std::vector<int32_t> raw = std::vector<int32_t>(80, -1);
  std::vector<int32_t> aux = std::vector<int32_t>(8, -1);
  double coldJunction = kSentinel;
  uint32_t timeStamp = 0;
  uint8_t flag = 0;
  uint16_t word = 0xFFFF;
  const CTempCurveSet* curves = nullptr;

  Decoder(int row, const Records& records) {
    scantest::IdentifyAs(device, row);
    EXPECT_EQ(device.ConfigureChannels(records.Count(), records.Data(), records.Coefs()), 0u);
  }
  kora::ScanConversion& conversion() { return device.Conversion(); }
  uint32_t Decode(const Bytes& record, bool withOptional = true) {
    const ScanOutputs out{&timeStamp, &flag, values.data(), withOptional ? scaled.data() : nullptr,
                          withOptional ? raw.data() : nullptr, withOptional ? aux.data() : nullptr, &coldJunction,
                          &word};
    const ScanModel model{device.Descriptor().GetGeneration(), device.Descriptor().GetAuxChannels().size()};
    return kora::DecodeScanRecord(record, device.Channels(), device.Conversion(), model, curves, out);
  }
};

// ---- Records that are not whole scans ---------------------------------------------------------

TEST(ScanDecode, StatusAndOtherRecordsAreRefused) {
  Decoder d(kRowType3Gen2, Records().Add(1, -1, 0));
  EXPECT_EQ(d.Decode({0x00, 0x00, 0x01, 0x03}), KORA_STATUS_ERROR + 3);
  EXPECT_EQ(d.Decode({0x00, 0x00, 0x01, 0x00}), KORA_STATUS_ERROR + 0);
  EXPECT_EQ(d.Decode({0x00, 0x00, 0x02, 0x03, 0x04}), DAQ_ERR_UNEXPECTED_REPLY);
  EXPECT_EQ(d.Decode({0x00, 'l', 0x01, 0x03}), DAQ_ERR_UNEXPECTED_REPLY);
  EXPECT_EQ(d.values[0], kSentinel);
  EXPECT_EQ(d.timeStamp, 0u);
}

TEST(ScanDecode, AScanShorterThanTheListIsRefusedNotReadStale) {
  Records r;
  r.Add(1, -1, 0).Add(2, -1, 0).Add(3, -1, 0);
  Decoder d(kRowType3Gen2, r);
  // A good scan first, so that stale values would be visible.
  ASSERT_EQ(d.Decode(ScanRecord(10, 0, {11, 22, 33})), 0u);
  ASSERT_EQ(d.values[2], 33.0);
  d.values.assign(80, kSentinel);
  d.timeStamp = 0;
  for (const Bytes& shortScan : {ScanRecord(20, 0, {44, 55}), ScanRecord(20, 0, {}), Bytes{0x00, 'X', 0x00},
                                 Bytes{0x00, 'X', 0x03, 0, 0, 0}}) {
    SCOPED_TRACE(koratest::Hex(shortScan));
    EXPECT_EQ(d.Decode(shortScan), DAQ_ERR_UNEXPECTED_REPLY);
    for (double v : d.values) EXPECT_EQ(v, kSentinel);
    EXPECT_EQ(d.timeStamp, 0u);
  }
  // A record whose length byte claims more than it holds is judged by what it holds.
  Bytes lying = ScanRecord(30, 0, {1, 2, 3});
  lying.resize(lying.size() - 4);
  EXPECT_EQ(d.Decode(lying), DAQ_ERR_UNEXPECTED_REPLY);
  // Counts beyond the list are not read.
  ASSERT_EQ(d.Decode(ScanRecord(40, 0, {1, 2, 3, 4, 5})), 0u);
  EXPECT_EQ(d.values[0], 1.0);
  EXPECT_EQ(d.values[2], 3.0);
  EXPECT_EQ(d.values[3], kSentinel);
  EXPECT_EQ(d.timeStamp, 40u);
}

// ---- Scaling and conversion by type -------------------------------------------------------------

TEST(ScanDecode, RawChannelsAndTheDefaultResistanceTable) {
  // Pins 1 to 5 on channels 0, 2, 4, 6, 8: raw, then type 10 at gain codes 0 to 3.
  Records r;
  r.Add(1, -1, 3).Add(2, 10, 0).Add(3, 10, 1).Add(4, 10, 2).Add(5, 10, 3);
  Decoder d(kRowType3Gen2, r);
  const int32_t full = 800000 + (1 << 23);
  ASSERT_EQ(d.Decode(ScanRecord(0x01020304, 0xA5, {-5, full, full, full, full})), 0u);
  EXPECT_EQ(d.values[0], -5.0);  // no table involved
  EXPECT_EQ(d.scaled[0], -5.0);
  EXPECT_EQ(d.raw[0], -5);
  EXPECT_DOUBLE_EQ(d.values[1], 2.5);
  EXPECT_DOUBLE_EQ(d.values[2], 1.25);
  EXPECT_DOUBLE_EQ(d.values[3], 0.625);
  EXPECT_DOUBLE_EQ(d.values[4], 0.3125);
  EXPECT_EQ(d.raw[4], full);
  EXPECT_EQ(d.timeStamp, 0x01020304u);
  EXPECT_EQ(d.flag, 0xA5);
  EXPECT_EQ(d.word, 0u);
  EXPECT_TRUE(IsInitialColdJunction(d.coldJunction));  // no thermocouples
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {0, 800000, 800000, 800000, 800000})), 0u);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(d.values[size_t(i)], 0.0) << i;
}

TEST(ScanDecode, PolynomialChannels) {
  // Type 9 with (0, 1000) turns volts into millivolts; type 9 without coefficients passes the
  // volts; type 8 takes ohms through its polynomial.
  Records r;
  r.Add(1, 9, 0, {0.0, 1000.0}).Add(2, 9, 0).Add(3, 8, 0, {1.0, 2.0, 0.5});
  Decoder d(kRowType3Gen2, r);
  std::vector<double> offsets(2 * 80, 0.0), gains(2 * 80, 1e-6), addends(2 * 80, 0.0);
  ASSERT_EQ(d.conversion().SetScalingFactors(offsets.data(), gains.data(), addends.data(), 80, 0, 1, 0.0, 1), 0u);
  std::fill(gains.begin(), gains.end(), 0.5);
  ASSERT_EQ(d.conversion().SetScalingFactors(offsets.data(), gains.data(), addends.data(), 80, 0, 1, 0.0, 0), 0u);
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {2500, 2500, 6})), 0u);
  EXPECT_DOUBLE_EQ(d.scaled[0], 0.0025);
  EXPECT_DOUBLE_EQ(d.values[0], 2.5);
  EXPECT_DOUBLE_EQ(d.values[1], 0.0025);
  EXPECT_DOUBLE_EQ(d.scaled[2], 3.0);
  EXPECT_DOUBLE_EQ(d.values[2], 1.0 + 6.0 + 4.5);
}

TEST(ScanDecode, ScalingFactorsLayoutAndChecks) {
  kora::ScanConversion c;
  // Channel count 2, stride 1, one gain code: channels 0 and 1 take elements 2 and 3.
  const double off[] = {-1, -1, 10, 11}, gain[] = {-1, -1, 20, 21}, add[] = {-1, -1, 30, 31};
  ASSERT_EQ(c.SetScalingFactors(off, gain, add, 2, 1, 1, 9.0, 0), 0u);
  EXPECT_EQ(c.resistance.Cell(0, 0).offset, 10.0);
  EXPECT_EQ(c.resistance.Cell(0, 0).gain, 20.0);
  EXPECT_EQ(c.resistance.Cell(0, 0).addend, 30.0);
  EXPECT_EQ(c.resistance.Cell(1, 0).offset, 11.0);
  EXPECT_EQ(c.resistance.Cell(1, 0).addend, 31.0);
  EXPECT_TRUE(c.resistance.loaded);
  EXPECT_FALSE(c.voltage.loaded);
  EXPECT_EQ(c.coldJunctionOffset, 0.0);  // only the voltage table carries it
  // Cells outside the counts keep their values.
  EXPECT_EQ(c.resistance.Cell(2, 0).offset, 800000.0);
  EXPECT_EQ(c.resistance.Cell(0, 1).offset, 800000.0);

  // Three channels, two gain codes, stride 2: gain code g lies at row 2g + 1.
  std::vector<double> v(5 * 3);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double(i);
  ASSERT_EQ(c.SetScalingFactors(v.data(), v.data(), v.data(), 3, 2, 2, 0.75, 1), 0u);
  for (uint32_t ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(c.voltage.Cell(ch, 0).offset, double(3 + ch));
    EXPECT_EQ(c.voltage.Cell(ch, 1).gain, double(9 + ch));
  }
  EXPECT_TRUE(c.voltage.loaded);
  EXPECT_EQ(c.coldJunctionOffset, 0.75);

  struct Case {
    int32_t channels, stride, gainCodes;
    bool nullArrays;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {80, 0, 4, false, 0},
      {81, 0, 1, false, DAQ_ERR_SCALING_DIMS},
      {1, 0, 5, false, DAQ_ERR_SCALING_DIMS},
      {-1, 0, 1, false, DAQ_ERR_SCALING_DIMS},
      {1, 0, -1, false, DAQ_ERR_SCALING_DIMS},
      {1, -1, 2, false, DAQ_ERR_SCALING_DIMS},
      {1, 0, 1, true, DAQ_ERR_NULL_POINTER},
      {0, 0, 4, true, 0},
      {80, 0, 0, true, 0},
  };
  const std::vector<double> big(5 * 80, 2.0);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.channels << " channels, stride " << k.stride << ", " << k.gainCodes
                                    << " gain codes" << (k.nullArrays ? ", null arrays" : ""));
    kora::ScanConversion fresh;
    const double* p = k.nullArrays ? nullptr : big.data();
    EXPECT_EQ(fresh.SetScalingFactors(p, p, p, k.channels, k.stride, k.gainCodes, 1.0, 1), k.expected);
    EXPECT_EQ(fresh.voltage.loaded, k.expected == 0);
  }
}

TEST(ScanDecode, ColdJunctionCoefficients) {
  kora::ScanConversion c;
  std::vector<double> coefs = {1.0, 2.0, 3.0};
  ASSERT_EQ(c.SetColdJunctionCoefs(coefs.data(), 3), 0u);
  coefs[0] = 99.0;
  EXPECT_EQ(c.coldJunctionCoefs, (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(c.SetColdJunctionCoefs(nullptr, 2), DAQ_ERR_NULL_CJC_COEFS);
  EXPECT_EQ(c.SetColdJunctionCoefs(coefs.data(), -1), DAQ_ERR_BAD_COEF_COUNT);
  EXPECT_EQ(c.SetColdJunctionCoefs(nullptr, INT32_MIN), DAQ_ERR_BAD_COEF_COUNT);
  EXPECT_EQ(c.coldJunctionCoefs.size(), 3u);  // refusals change nothing
  EXPECT_EQ(c.SetColdJunctionCoefs(nullptr, 0), 0u);
  EXPECT_TRUE(c.coldJunctionCoefs.empty());
}

// ---- Cold-junction compensation ------------------------------------------------------------------

TEST(ScanDecode, Generation2ColdJunctionThroughTheVoltageTable) {
  // K on channel 0, J on channel 2 (gain 1), the cold junction on 34 at gain 2: 1 uV per count,
  // one millivolt per degree, plus the table's cold-junction offset.
  Records r;
  r.Add(1, K, 0).Add(2, J, 1);
  Decoder d(kRowType3Gen2, r);
  std::vector<double> off(5 * 80, 0.0), gain(5 * 80, 1e-7), add(5 * 80, 0.0);
  gain[(2 * 1 + 1) * 80 + 34] = 1e-6;  // row 2 x stride 1 + 1 for gain code 2, channel 34
  off[(2 * 1 + 1) * 80 + 34] = 1000.0;
  ASSERT_EQ(d.conversion().SetScalingFactors(off.data(), gain.data(), add.data(), 80, 1, 4, 0.5, 1), 0u);
  // Counts: K 100000 (10 mV), J 50000 (5 mV), cold junction 1000 + 23000 (23 mV).
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {100000, 50000, 24000})), 0u);
  const double cj = 23.0 + 0.5;
  EXPECT_NEAR(d.coldJunction, cj, 1e-9);
  EXPECT_DOUBLE_EQ(d.conversion().coldJunctionEmf[K], ThermocoupleEmf(cj, K));
  EXPECT_DOUBLE_EQ(d.conversion().coldJunctionEmf[J], ThermocoupleEmf(cj, J));
  EXPECT_DOUBLE_EQ(d.scaled[0], 0.01);
  EXPECT_DOUBLE_EQ(d.scaled[1], 0.005);
  EXPECT_DOUBLE_EQ(d.values[0], ThermocoupleTemperature(ThermocoupleEmf(d.coldJunction, K) + d.scaled[0], K));
  EXPECT_DOUBLE_EQ(d.values[1], ThermocoupleTemperature(ThermocoupleEmf(d.coldJunction, J) + d.scaled[1], J));

  // A read that fails after the cold junction (the J channel has no curve) leaves the session's
  // cold-junction EMFs as the last good scan left them.
  CTempCurveSet oneEntry;
  ASSERT_TRUE(oneEntry.SetEntryCount(1));
  d.curves = &oneEntry;
  EXPECT_EQ(d.Decode(ScanRecord(0, 0, {100000, 50000, 90000})), DAQ_ERR_NULL_POINTER);
  EXPECT_DOUBLE_EQ(d.conversion().coldJunctionEmf[K], ThermocoupleEmf(cj, K));
}

TEST(ScanDecode, Generation3ColdJunctionThroughTheResistanceTableAndPolynomial) {
  // Generation 3, acquisition type 0: the K record takes the aux path, after the cold junction,
  // and is read at gain code 1 even when its record says 3.
  Records r;
  r.Add(1, K, 3);
  Decoder d(kRowType5Gen3, r);
  ASSERT_EQ(d.device.Channels().Entries()[1].kind, kora::ChannelKind::AuxSensor);
  std::vector<double> off(5 * 80, 0.0), gain(5 * 80, 1e-7), add(5 * 80, 0.0);
  gain[(3 + 1) * 80 + 0] = 5e-7;  // gain code 3 of channel 0: must not be used
  ASSERT_EQ(d.conversion().SetScalingFactors(off.data(), gain.data(), add.data(), 80, 1, 4, 0.0, 1), 0u);
  std::fill(gain.begin(), gain.end(), 0.01);  // 10 milliohms per count
  ASSERT_EQ(d.conversion().SetScalingFactors(off.data(), gain.data(), add.data(), 80, 1, 4, 0.0, 0), 0u);
  // A 1000-ohm sensor of 3.85 ohms per degree.
  const std::vector<double> cjc = {-1000.0 / 3.85, 1.0 / 3.85};
  ASSERT_EQ(d.conversion().SetColdJunctionCoefs(cjc.data(), 2), 0u);
  const int32_t cjCount = 108855;  // 1088.55 ohms: 23 degC
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {cjCount, 200000})), 0u);
  EXPECT_NEAR(d.coldJunction, 23.0, 1e-9);
  EXPECT_DOUBLE_EQ(d.scaled[0], 0.02);
  EXPECT_DOUBLE_EQ(d.values[0], ThermocoupleTemperature(ThermocoupleEmf(d.coldJunction, K) + d.scaled[0], K));

  // Without a polynomial the scaled resistance itself is the cold-junction temperature.
  ASSERT_EQ(d.conversion().SetColdJunctionCoefs(nullptr, 0), 0u);
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {2500, 200000})), 0u);
  EXPECT_DOUBLE_EQ(d.coldJunction, 25.0);
}

TEST(ScanDecode, ThermocouplesWithoutAColdJunctionEntry) {
  // A list that names a thermocouple but lost its cold-junction entry.
  kora::CChannelList list;
  list.Insert(kora::CChannelEntry(0, 0, kora::ChannelKind::Sensor, K, 0));
  list.Recompute();
  kora::ScanConversion conversion;
  std::vector<double> values(1, kSentinel);
  double cj = 0.0;
  const Bytes scan = ScanRecord(0, 0, {1000});
  EXPECT_EQ(kora::DecodeScanRecord(scan, list, conversion, ScanModel{2, 0}, nullptr,
                                   ScanOutputs{.values = values.data(), .coldJunction = &cj}),
            DAQ_ERR_NO_CJC_CHANNEL);
}

// ---- Temperature curves and aux counts ----------------------------------------------------------

TEST(ScanDecode, TemperatureCurvesUseTheAuxCountsOfTheSameScan) {
  // Type 4 with aux channels 34 to 39: a resistance channel on 0, a millivolt channel on 2.
  Records r;
  r.Add(1, 10, 0).Add(2, 9, 0, {0.0, 1000.0});
  Decoder d(kRowType4Gen2Aux, r);
  CTempCurveSet set;
  ASSERT_TRUE(set.SetEntryCount(40));
  // Channel 0: between aux 0 and aux 1 (channels 34 and 35), values 0 and 100.
  CTempCurveEntry* e0 = set.GetEntry(0);
  e0->SetFirstIndex(0);
  e0->SetSecondIndex(1);
  e0->SetFirstValue(0.0);
  e0->SetSecondValue(100.0);
  // Channel 2: first position twice the count of aux 2 (channel 36), second the fixed 12000000.
  CTempCurveEntry* e2 = set.GetEntry(2);
  const double twice[] = {0.0, 2.0};
  ASSERT_TRUE(e2->SetFirstCoefs(2, twice));
  e2->SetFirstIndex(2);
  e2->SetSecondIndex(-1);
  e2->SetFirstValue(0.0);
  e2->SetSecondValue(0.01);
  d.curves = &set;
  // List order: channel 0, channel 2, then the aux channels 34 to 39.
  ASSERT_EQ(d.Decode(ScanRecord(0, 0, {1500000, 9000000, 1000000, 3000000, 3000000, 37, 38, 39})), 0u);
  EXPECT_DOUBLE_EQ(d.scaled[0], 25.0);
  EXPECT_DOUBLE_EQ(d.values[0], 25.0);
  EXPECT_DOUBLE_EQ(d.scaled[1], 0.005);
  EXPECT_DOUBLE_EQ(d.values[1], 5.0);
  EXPECT_EQ(std::vector<int32_t>(d.aux.begin(), d.aux.begin() + 6),
            (std::vector<int32_t>{1000000, 3000000, 3000000, 37, 38, 39}));
  EXPECT_EQ(d.aux[6], -1);  // the model has six

  // A channel beyond the set's entries.
  CTempCurveSet small;
  ASSERT_TRUE(small.SetEntryCount(1));
  d.curves = &small;
  EXPECT_EQ(d.Decode(ScanRecord(0, 0, {1, 2, 3, 4, 5, 6, 7, 8})), DAQ_ERR_NULL_POINTER);
}

// ---- Streamed from the simulated module ----------------------------------------------------------

double EmfK(double t) { return ThermocoupleEmf(t, K); }
double EmfJ(double t) { return ThermocoupleEmf(t, J); }

class StreamedScans : public scantest::AttachedModule {
 protected:
  // Loads a table through the export from per-cell values (80 channels, 4 gain codes, stride 1).
  void LoadTable(int32_t selector, const std::function<kora_sim::Scaling(int ch, int g)>& cell, double cjOffset = 0.0) {
    std::vector<double> off(5 * 80), gain(5 * 80), add(5 * 80);
    for (int g = 0; g < 4; ++g) {
      for (int c = 0; c < 80; ++c) {
        const size_t i = size_t((g + 1) * 80 + c);
        const kora_sim::Scaling s = cell(c, g);
        off[i] = s.offset;
        gain[i] = s.gain;
        add[i] = s.addend;
      }
    }
    ASSERT_EQ(KoraSetScalingFactors(handle, off.data(), gain.data(), add.data(), 80, 1, 4, cjOffset, selector), 0u);
  }
  void CalibrateAndStart() {
    ASSERT_EQ(KoraCalibrate(handle), 0u);
    ASSERT_EQ(StartOnALoadedMachine(), 0u);
  }
  uint32_t Read() {
    return ReadScanWithin(3000, &timeStamp, &flag, values.data(), scaled.data(), raw.data(), aux.data(), &coldJunction);
  }

  std::vector<double> values = std::vector<double>(80, kSentinel);
  std::vector<double> scaled = std::vector<double>(80, kSentinel);
  std::vector<int32_t> raw = std::vector<int32_t>(80, 0);
  std::vector<int32_t> aux = std::vector<int32_t>(8, 0);
  double coldJunction = kSentinel;
  uint32_t timeStamp = 0;
  uint8_t flag = 0;
};

TEST_F(StreamedScans, Generation2ThermocouplesResistanceAndVoltageEndToEnd) {
  Attach(kRowType3Gen2);
  // Pins 1 to 6 are channels 0, 2, 4, 6, 8, 10; the cold junction is 34.
  const std::vector<double> pt100 = {-100.0 / 0.385, 1.0 / 0.385};
  Records r;
  r.Add(1, K, 0).Add(2, J, 1).Add(3, 8, 0, pt100).Add(4, 9, 2, {0.0, 1000.0}).Add(5, -1, 0).Add(6, 10, 1);
  ASSERT_EQ(KoraSetup(handle, 50, r.Count(), r.Data(), r.Coefs()), 0u);

  // The voltage table: a different zero point per channel, full scale 2.5 V / 2^g; the cold
  // junction on 34 at gain 2 gives 1 uV per count above 500 counts, and its offset is 0.25 degC.
  auto volts = [](int ch, int g) {
    if (ch == 34 && g == 2) return kora_sim::Scaling{500.0, 1e-6, 0.0};
    return kora_sim::Scaling{1000.0 + ch, 2.5 / double(1 << g) * 1.1920928955078125e-7, 0.0};
  };
  // The resistance table: 1 milliohm per count above a 10-ohm addend.
  auto ohms = [](int, int g) { return kora_sim::Scaling{0.0, 0.001 / double(1 << g), 10.0}; };
  LoadTable(1, volts, 0.25);
  LoadTable(0, ohms);

  const double cjTemp = 24.0, kTemp = 250.0, jTemp = 400.0, ptTemp = 150.0, mv = 4.2, resistance = 1234.5;
  sim->SetSignal(34, kora_sim::Signal::Temperature(cjTemp, [](double c) { return (c - 0.25) / 1000.0; }, volts(34, 2)));
  sim->SetSignal(0, kora_sim::Signal::Thermocouple(kTemp, cjTemp, EmfK, volts(0, 0)));
  sim->SetSignal(2, kora_sim::Signal::Thermocouple(jTemp, cjTemp, EmfJ, volts(2, 1)));
  sim->SetSignal(4, kora_sim::Signal::Temperature(ptTemp, [](double c) { return 100.0 + 0.385 * c; }, ohms(4, 0)));
  sim->SetSignal(6, kora_sim::Signal::Quantity(mv / 1000.0, volts(6, 2)));
  sim->SetSignal(8, kora_sim::Signal::Constant(-123456));
  sim->SetSignal(10, kora_sim::Signal::Quantity(resistance, ohms(10, 1)));
  sim->SetScanFlag(0x5A);
  CalibrateAndStart();

  const int32_t expectedRaw[] = {
      volts(0, 0).CountFor(EmfK(kTemp) - EmfK(cjTemp)), volts(2, 1).CountFor(EmfJ(jTemp) - EmfJ(cjTemp)),
      ohms(4, 0).CountFor(100.0 + 0.385 * ptTemp), volts(6, 2).CountFor(mv / 1000.0), -123456,
      ohms(10, 1).CountFor(resistance)};
  const kora_sim::Scaling cellOf[] = {volts(0, 0), volts(2, 1), ohms(4, 0), volts(6, 2), {}, ohms(10, 1)};
  for (uint32_t k = 1; k <= 3; ++k) {
    SCOPED_TRACE(testing::Message() << "scan " << k);
    ASSERT_EQ(Read(), 0u);
    EXPECT_EQ(timeStamp, k * 50);
    EXPECT_EQ(flag, 0x5A);
    EXPECT_NEAR(coldJunction, cjTemp, 1e-3);
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(raw[i], expectedRaw[i]) << "record " << i;
      if (i != 4) {
        EXPECT_DOUBLE_EQ(scaled[i], cellOf[i].QuantityFor(raw[i])) << "record " << i;
      }
    }
    // The thermocouples come back at the temperature the module was told, within the inverse
    // functions' own error (under 0.1 degC in these ranges).
    EXPECT_NEAR(values[0], kTemp, 0.1);
    EXPECT_NEAR(values[1], jTemp, 0.1);
    // Beyond the inverse functions' own error, only a count's worth and the cold junction's.
    EXPECT_NEAR(values[0], ThermocoupleTemperature(EmfK(kTemp), K), 0.01);
    EXPECT_NEAR(values[1], ThermocoupleTemperature(EmfJ(jTemp), J), 0.01);
    EXPECT_NEAR(values[2], ptTemp, 0.005);
    EXPECT_NEAR(values[3], mv, 1e-4);
    EXPECT_EQ(values[4], -123456.0);
    EXPECT_EQ(scaled[4], -123456.0);
    EXPECT_NEAR(values[5], resistance, 0.001);
    EXPECT_EQ(values[6], kSentinel);  // nothing beyond the records
  }

  // The shorter read gives the same values.
  std::vector<double> plain(80, kSentinel);
  double cj = 0.0;
  uint16_t word = 9;
  uint32_t stamp = 0;
  ASSERT_TRUE(sim->WaitUntil([&] { return KoraReadBufferedScan(handle, &stamp, nullptr, plain.data(), &cj, &word) == 0; }, 3000));
  EXPECT_GT(stamp, 150u);
  EXPECT_EQ(word, 0u);
  EXPECT_NEAR(plain[0], kTemp, 0.06);
  EXPECT_NEAR(cj, cjTemp, 1e-3);
  ASSERT_EQ(KoraStopScanning(handle), 0u);
}

TEST_F(StreamedScans, Generation3AuxPathThermocoupleAndResistanceEndToEnd) {
  // Type 5, generation 3: the K channel (pin 1, channel 0) is set up through the aux command and
  // read at gain code 1 although its record says 2; the cold junction is a 1000-ohm sensor on 34
  // read through the resistance table and the cold-junction polynomial.
  Attach(kRowType5Gen3);
  Records r;
  r.Add(1, K, 2).Add(2, 10, 0);
  ASSERT_EQ(KoraSetup(handle, 40, r.Count(), r.Data(), r.Coefs()), 0u);
  auto volts = [](int, int g) {
    // Gain code 2 is deliberately far off: reading the K channel there would show.
    return kora_sim::Scaling{0.0, g == 2 ? 1e-5 : 2.5 / double(1 << g) * 1.1920928955078125e-7, 0.0};
  };
  auto ohms = [](int, int) { return kora_sim::Scaling{100.0, 0.01, 0.0}; };
  LoadTable(1, volts);
  LoadTable(0, ohms);
  const std::vector<double> pt1000 = {-1000.0 / 3.85, 1.0 / 3.85};
  ASSERT_EQ(KoraSetCJCcoefs(handle, pt1000.data(), 2), 0u);

  const double cjTemp = 31.0, kTemp = 600.0, resistance = 47.25;
  sim->SetSignal(34, kora_sim::Signal::Temperature(cjTemp, [](double c) { return 1000.0 + 3.85 * c; }, ohms(34, 2)));
  sim->SetSignal(0, kora_sim::Signal::Thermocouple(kTemp, cjTemp, EmfK, volts(0, 1)));
  sim->SetSignal(2, kora_sim::Signal::Quantity(resistance, ohms(2, 0)));
  CalibrateAndStart();
  EXPECT_EQ(sim->Setup().scanLayout, (std::vector<int>{2, 34, 0}));
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(Read(), 0u);
    EXPECT_NEAR(coldJunction, cjTemp, 0.005);
    EXPECT_EQ(raw[0], volts(0, 1).CountFor(EmfK(kTemp) - EmfK(cjTemp)));
    EXPECT_NEAR(values[0], kTemp, 0.1);
    EXPECT_NEAR(values[0], ThermocoupleTemperature(EmfK(kTemp), K), 0.01);
    EXPECT_NEAR(values[1], resistance, 0.01);
    EXPECT_DOUBLE_EQ(scaled[1], values[1]);
  }
  ASSERT_EQ(KoraStopScanning(handle), 0u);
}

TEST_F(StreamedScans, TemperatureCurveAndAuxCountsEndToEnd) {
  // Type 4 with aux channels 34 to 39 and no scaling tables at all: the curve set scales.
  Attach(kRowType4Gen2Aux);
  Records r;
  r.Add(1, 10, 0);
  ASSERT_EQ(KoraSetup(handle, 30, r.Count(), r.Data(), r.Coefs()), 0u);
  CTempCurveSet set;
  ASSERT_TRUE(set.SetEntryCount(34));
  CTempCurveEntry* e0 = set.GetEntry(0);
  e0->SetFirstIndex(0);
  e0->SetSecondIndex(1);
  e0->SetFirstValue(0.0);
  e0->SetSecondValue(100.0);
  ASSERT_EQ(KoraSetTempCurveCal(handle, &set), 0u);
  const int32_t auxCounts[] = {1000000, 3000000, 36, 37, 38, 39};
  for (int i = 0; i < 6; ++i) sim->SetSignal(34 + i, kora_sim::Signal::Constant(auxCounts[i]));
  sim->SetSignal(0, kora_sim::Signal::Ramp(1500000, 20000));
  CalibrateAndStart();
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(Read(), 0u);
    EXPECT_EQ(raw[0], 1500000 + 20000 * k);
    EXPECT_NEAR(values[0], 25.0 + k, 1e-9);
    EXPECT_EQ(std::vector<int32_t>(aux.begin(), aux.begin() + 6), std::vector<int32_t>(auxCounts, auxCounts + 6));
    EXPECT_TRUE(IsInitialColdJunction(coldJunction));
  }
  ASSERT_EQ(KoraStopScanning(handle), 0u);
}

TEST_F(StreamedScans, RefusedReadsAndRecordsInTheRing) {
  Attach(kRowType3Gen2);
  Records r;
  r.Add(1, -1, 0).Add(2, -1, 0);
  ASSERT_EQ(KoraSetup(handle, 20, r.Count(), r.Data(), r.Coefs()), 0u);
  sim->SetSignal(0, kora_sim::Signal::Ramp(100, 1));
  sim->SetSignal(2, kora_sim::Signal::Constant(7));

  // Nothing streamed yet: nothing is written.
  uint16_t word = 0xABCD;
  EXPECT_EQ(KoraReadBufferedScan_TempCurve(handle, &timeStamp, &flag, values.data(), scaled.data(), raw.data(),
                                           aux.data(), &coldJunction, &word),
            DAQ_ERR_NO_DATA);
  EXPECT_EQ(values[0], kSentinel);
  EXPECT_EQ(coldJunction, kSentinel);
  EXPECT_EQ(word, 0xABCD);
  EXPECT_EQ(KoraReadBufferedScan_TempCurve(0, &timeStamp, &flag, values.data(), nullptr, nullptr, nullptr,
                                           &coldJunction, &word),
            DAQ_ERR_BAD_HANDLE);

  CalibrateAndStart();
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->ScansSent() >= 2; }, 3000));
  // Required outputs missing: refused without taking a scan.
  uint32_t readBefore = 0, readAfter = 0;
  ASSERT_EQ(KoraGetCommStats(handle, nullptr, &readBefore, nullptr), 0u);
  EXPECT_EQ(KoraReadBufferedScan_TempCurve(handle, &timeStamp, &flag, nullptr, nullptr, nullptr, nullptr,
                                           &coldJunction, &word),
            DAQ_ERR_NULL_BUFFER);
  EXPECT_EQ(KoraReadBufferedScan(handle, &timeStamp, &flag, values.data(), nullptr, &word), DAQ_ERR_NULL_POINTER);
  ASSERT_EQ(KoraGetCommStats(handle, nullptr, &readAfter, nullptr), 0u);
  EXPECT_EQ(readAfter, readBefore);
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(timeStamp, 20u);  // still the first scan
  EXPECT_EQ(raw[0], 100);

  // A status record among the scans is consumed with the module's status; the read after it
  // returns the following scan.
  sim->SendUnsolicited(koratest::Frame(0x00, {3}));
  uint32_t r3 = 0;
  uint32_t lastStamp = timeStamp;
  for (int i = 0; i < 200 && r3 != KORA_STATUS_ERROR + 3; ++i) {
    r3 = Read();
    if (r3 == 0) lastStamp = timeStamp;
  }
  ASSERT_EQ(r3, KORA_STATUS_ERROR + 3);
  ASSERT_EQ(Read(), 0u);
  EXPECT_EQ(timeStamp, lastStamp + 20);

  // Scans shorter than the list (the module scans one channel only) are refused and consumed,
  // never decoded into the previous scan's values.
  sim->SetScanLayout(std::vector<int>{0});
  const uint64_t sentBefore = sim->ScansSent();
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->ScansSent() >= sentBefore + 3; }, 3000));
  values.assign(80, kSentinel);
  uint32_t shortResult = 0;
  for (int i = 0; i < 200 && shortResult != DAQ_ERR_UNEXPECTED_REPLY; ++i) shortResult = Read();
  EXPECT_EQ(shortResult, DAQ_ERR_UNEXPECTED_REPLY);
  // Whatever whole scans were still queued before it decoded normally; after it, only refusals.
  values.assign(80, kSentinel);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Read(), DAQ_ERR_UNEXPECTED_REPLY);
  EXPECT_EQ(values[0], kSentinel);
  EXPECT_EQ(values[1], kSentinel);
  sim->SetScanLayout(std::nullopt);
  ASSERT_EQ(KoraStopScanning(handle), 0u);
}

}  // namespace

}  // namespace scan_decode_test
