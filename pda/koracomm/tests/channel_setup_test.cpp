// Channel list, scan period, the set-up sequence on the wire, triggers, start and stop, digital
// inputs and the aux-channel command. The list and period rules are checked on sessions
// identified in memory; everything that goes on the wire against the simulated module over a
// pseudo-terminal, byte for byte from the simulator's frame log.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "channel_list.h"
#include "kora_fixture.h"
#include "kora_protocol.h"
#include "kora_sim/simulator.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "koracomm/temp_curve.h"
#include "module_device.h"
#include "platform/time.h"
#include "scan_fixture.h"

namespace channel_setup_test {

namespace {

using kora::ChannelKind;
using kora::CModuleDevice;
using koratest::Bytes;
using koratest::Frame;
using koratest::Hex;
using scantest::Record;
using scantest::Records;

// Model rows used here (see the model table): 1 type 2 gen 1 (map A), 2 type 3 gen 1, 4 type 3
// gen 2, 5 type 5 gen 2 with aux 34/36/38 and battery monitor on 34, 9 type 4 gen 2 with aux 34 to
// 39, 22 type 2 gen 3 acquisition 1, 23 type 5 gen 3 acquisition 0, 25 type 4 gen 3 acquisition 0.
constexpr int kRowType2Gen1 = 1;
constexpr int kRowType3Gen1 = 2;
constexpr int kRowType3Gen2 = 4;
constexpr int kRowType5Gen2Aux = 5;
constexpr int kRowType4Gen2Aux = 9;
constexpr int kRowType2Gen3Acq1 = 22;
constexpr int kRowType5Gen3 = 23;
constexpr int kRowType4Gen3 = 25;

constexpr int32_t K = KORA_SENSOR_TC_K;
constexpr int32_t J = KORA_SENSOR_TC_J;

struct EntryView {
  uint32_t channel;
  uint32_t record;
  ChannelKind kind;
  int32_t type;
  uint32_t gain;
  bool operator==(const EntryView&) const = default;
};

std::vector<EntryView> View(const CModuleDevice& d) {
  std::vector<EntryView> v;
  for (const auto& e : d.Channels().Entries())
    v.push_back({e.physicalChannel, e.recordIndex, e.kind, e.sensorType, e.gain});
  return v;
}

std::ostream& operator<<(std::ostream& os, const EntryView& e) {
  return os << "{ch " << e.channel << " rec " << e.record << " kind " << uint32_t(e.kind) << " type " << e.type
            << " gain " << e.gain << "}";
}

// ---- Channel list ---------------------------------------------------------------------------

TEST(ChannelList, OrderKindsAndAddedEntriesPerModel) {
  struct Case {
    const char* what;
    int row;
    Records records;
    std::vector<EntryView> expected;
  };
  const auto S = ChannelKind::Sensor;
  const auto A2 = ChannelKind::AuxSensor;
  const auto CJ = ChannelKind::ColdJunction;
  const auto AX = ChannelKind::Aux;
  std::vector<Case> cases;
  // Pins 1, 2, 3 of map C are channels 0, 2, 4; pin 18 is channel 1. Equal channels stand in
  // reverse order of their records; the cold junction (34) comes with thermocouples only.
  cases.push_back({"type 3 gen 2, repeated pin", kRowType3Gen2,
                   Records().Add(3, K, 0).Add(1, 10, 1).Add(3, J, 0x102).Add(18, -1, 3),
                   {{0, 1, S, 10, 1}, {1, 3, S, -1, 3}, {4, 2, S, J, 2}, {4, 0, S, K, 0}, {34, 0, CJ, -1, 2}}});
  cases.push_back({"no thermocouple, no cold junction", kRowType3Gen2,
                   Records().Add(1, 8, 0).Add(2, 9, 0).Add(3, 10, 0).Add(4, -1, 0),
                   {{0, 0, S, 8, 0}, {2, 1, S, 9, 0}, {4, 2, S, 10, 0}, {6, 3, S, -1, 0}}});
  // Generation 3, acquisition type 0: voltage sensors go through the aux command and after
  // every other entry; resistance and raw channels stay ordinary.
  cases.push_back({"gen 3 acquisition 0", kRowType4Gen3,
                   Records().Add(1, K, 0).Add(2, 9, 1).Add(3, 10, 0).Add(4, -1, 2),
                   {{4, 2, S, 10, 0}, {6, 3, S, -1, 2}, {34, 0, CJ, -1, 2}, {0, 0, A2, K, 0}, {2, 1, A2, 9, 1}}});
  cases.push_back({"gen 3 acquisition 1", kRowType2Gen3Acq1, Records().Add(1, K, 0).Add(2, 9, 1),
                   // Map B: pin 1 is channel 0, pin 2 channel 2; cold junction 18.
                   {{0, 0, S, K, 0}, {2, 1, S, 9, 1}, {18, 0, CJ, -1, 2}}});
  cases.push_back({"type 2 gen 1, map A", kRowType2Gen1, Records().Add(1, K, 0).Add(10, 10, 0),
                   {{0, 0, CJ, -1, 2}, {1, 1, S, 10, 0}, {2, 0, S, K, 0}}});
  // Aux channels in the model's order; the battery monitor (34) at gain 0, the others at 3. The
  // aux entry on 34 is added after the cold junction on 34 and so stands before it.
  cases.push_back({"aux channels and battery monitor", kRowType5Gen2Aux, Records().Add(1, K, 1),
                   {{0, 0, S, K, 1}, {34, 0, AX, -1, 0}, {34, 0, CJ, -1, 2}, {36, 0, AX, -1, 3}, {38, 0, AX, -1, 3}}});
  cases.push_back({"aux channels without thermocouples", kRowType4Gen2Aux, Records().Add(2, -1, 1),
                   {{2, 0, S, -1, 1}, {34, 0, AX, -1, 3}, {35, 0, AX, -1, 3}, {36, 0, AX, -1, 3}, {37, 0, AX, -1, 3},
                    {38, 0, AX, -1, 3}, {39, 0, AX, -1, 3}}});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CModuleDevice d;
    scantest::IdentifyAs(d, c.row);
    ASSERT_EQ(d.ConfigureChannels(c.records.Count(), c.records.Data(), c.records.Coefs()), 0u);
    EXPECT_EQ(View(d), c.expected);
  }
}

TEST(ChannelList, SummaryFlagsAndColdJunctionPosition) {
  CModuleDevice d;
  scantest::IdentifyAs(d, kRowType3Gen2);
  Records r;
  r.Add(18, KORA_SENSOR_TC_T, 0).Add(1, 10, 0).Add(2, KORA_SENSOR_TC_N, 0);
  ASSERT_EQ(d.ConfigureChannels(r.Count(), r.Data(), r.Coefs()), 0u);
  const kora::CChannelList& list = d.Channels();
  EXPECT_TRUE(list.HasThermocouples());
  EXPECT_TRUE(list.HasVoltageChannels());
  EXPECT_TRUE(list.HasResistanceChannels());
  for (int t = 0; t < 8; ++t)
    EXPECT_EQ(list.HasThermocoupleType(t), t == KORA_SENSOR_TC_T || t == KORA_SENSOR_TC_N) << t;
  EXPECT_TRUE(list.UsesEvenChannels());
  EXPECT_TRUE(list.UsesOddChannels());
  ASSERT_EQ(list.ColdJunctionPosition(), 3);  // channels 0, 1, 2, then 34
  EXPECT_EQ(list.ColdJunctionEntry()->physicalChannel, 34u);
  EXPECT_TRUE(d.IsBankSwitchMode());

  // Only type 9 and raw: voltage without thermocouples, no resistance, no cold junction.
  Records v;
  v.Add(1, 9, 0).Add(2, -1, 0);
  ASSERT_EQ(d.ConfigureChannels(v.Count(), v.Data(), v.Coefs()), 0u);
  EXPECT_FALSE(d.Channels().HasThermocouples());
  EXPECT_TRUE(d.Channels().HasVoltageChannels());
  EXPECT_FALSE(d.Channels().HasResistanceChannels());
  EXPECT_EQ(d.Channels().ColdJunctionPosition(), -1);
  EXPECT_FALSE(d.IsBankSwitchMode());  // even channels only

  // Sensors on the aux path do not count towards the banks; single-bank modules never switch.
  CModuleDevice g3;
  scantest::IdentifyAs(g3, kRowType4Gen3);
  Records both;
  both.Add(1, 10, 0).Add(18, 10, 0);
  ASSERT_EQ(g3.ConfigureChannels(both.Count(), both.Data(), both.Coefs()), 0u);
  EXPECT_TRUE(g3.Channels().UsesOddChannels());
  EXPECT_FALSE(g3.IsBankSwitchMode());
}

TEST(ChannelList, BadRecordsLeaveNoList) {
  struct Case {
    const char* what;
    std::vector<KoraChannelSetup> records;
    bool nullCoefPointers;
    uint32_t expected;
  };
  std::vector<KoraChannelSetup> eighty(80, Record(1, K, 0));
  for (int i = 0; i < 80; ++i) eighty[size_t(i)].pin = 1 + i % 34;  // pins may repeat
  std::vector<KoraChannelSetup> eightyOne(81, Record(1, K, 0));
  const std::vector<Case> cases = {
      {"80 records", eighty, false, 0},
      {"81 records", eightyOne, false, DAQ_ERR_TOO_MANY_CHANNELS},
      {"pin 35", {Record(1, K, 0), Record(35, K, 0)}, false, DAQ_ERR_BAD_PIN},
      {"pin 0", {Record(0, K, 0)}, false, DAQ_ERR_BAD_PIN},
      {"pin low byte 1", {Record(0x7701, K, 0)}, false, 0},
      {"pin low byte 0", {Record(0x100, K, 0)}, false, DAQ_ERR_BAD_PIN},
      {"sensor type 11", {Record(1, 11, 0)}, false, DAQ_ERR_BAD_SENSOR_TYPE},
      {"sensor type -2", {Record(1, -2, 0)}, false, DAQ_ERR_BAD_SENSOR_TYPE},
      {"31 coefficients", {Record(1, 9, 0, 31)}, false, DAQ_ERR_TOO_MANY_COEFS},
      {"-1 coefficients", {Record(1, 9, 0, -1)}, false, DAQ_ERR_BAD_COEF_COUNT},
      {"gain code low byte 3", {Record(1, K, 0x1203)}, false, 0},
      {"gain code 4, beyond the scaling tables", {Record(1, K, 4)}, false, DAQ_ERR_SCALING_DIMS},
      {"coefficients without pointers", {Record(1, 9, 0, 2)}, true, DAQ_ERR_NULL_POINTER},
  };
  CModuleDevice d;
  scantest::IdentifyAs(d, kRowType3Gen2);
  const std::vector<double> two = {0.0, 1.0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A good list first, so that a failure visibly clears it.
    const KoraChannelSetup good = Record(5, 10, 0);
    ASSERT_EQ(d.ConfigureChannels(1, &good, nullptr), 0u);
    std::vector<const double*> pointers(c.records.size(), c.nullCoefPointers ? nullptr : two.data());
    EXPECT_EQ(d.ConfigureChannels(int32_t(c.records.size()), c.records.data(), pointers.data()), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(d.Channels().Size(), c.records.size() + 1);  // and the cold junction
    } else {
      EXPECT_TRUE(d.Channels().Empty());
    }
  }
  const KoraChannelSetup good = Record(5, 10, 0);
  ASSERT_EQ(d.ConfigureChannels(1, &good, nullptr), 0u);
  EXPECT_EQ(d.ConfigureChannels(1, nullptr, nullptr), DAQ_ERR_NULL_POINTER);
  EXPECT_TRUE(d.Channels().Empty());
  ASSERT_EQ(d.ConfigureChannels(1, &good, nullptr), 0u);
  EXPECT_EQ(d.ConfigureChannels(-1, &good, nullptr), DAQ_ERR_TOO_MANY_CHANNELS);
  EXPECT_TRUE(d.Channels().Empty());

  // Each entry keeps its own copy of the record's coefficients.
  std::vector<double> coefs = {1.5, 2.5, 3.5};
  const double* p = coefs.data();
  const KoraChannelSetup poly = Record(2, 9, 0, 3);
  ASSERT_EQ(d.ConfigureChannels(1, &poly, &p), 0u);
  coefs.assign(3, 0.0);
  ASSERT_EQ(d.Channels().Size(), 1u);
  EXPECT_EQ(d.Channels().Entries()[0].coefficients, (std::vector<double>{1.5, 2.5, 3.5}));
}

// ---- Scan period ------------------------------------------------------------------------------

TEST(ScanPeriod, ClampingAndRefusals) {
  struct Case {
    int32_t period;
    bool bankSwitch;
    uint32_t expected;
    uint16_t stored;  // the period in force afterwards (the previous one, 123, when refused)
  };
  const std::vector<Case> cases = {
      {10, false, 0, 10},
      {9, false, DAQ_ERR_SCAN_PERIOD, 123},
      {5, false, DAQ_ERR_SCAN_PERIOD, 123},
      {0, false, DAQ_ERR_SCAN_PERIOD, 123},
      {250, false, 0, 250},
      {500, false, 0, 500},
      {800, false, 0, 500},
      {800, true, 0, 800},
      {5000, true, 0, 5000},
      {9000, true, 0, 5000},
      {9000, false, 0, 500},
      {INT32_MAX, true, 0, 5000},
      // Negative periods are refused, whatever their low 16 bits would have made of them.
      {-1, false, DAQ_ERR_SCAN_PERIOD, 123},
      {-65536 + 100, false, DAQ_ERR_SCAN_PERIOD, 123},
      {-65536 + 100, true, DAQ_ERR_SCAN_PERIOD, 123},
      {INT32_MIN, false, DAQ_ERR_SCAN_PERIOD, 123},
  };
  CModuleDevice d;
  scantest::IdentifyAs(d, kRowType3Gen2);
  Records evenOnly;
  evenOnly.Add(1, 10, 0);
  Records bothBanks;
  bothBanks.Add(1, 10, 0).Add(18, 10, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "period " << c.period << (c.bankSwitch ? " bank-switch" : ""));
    const Records& r = c.bankSwitch ? bothBanks : evenOnly;
    ASSERT_EQ(d.ConfigureChannels(r.Count(), r.Data(), r.Coefs()), 0u);
    ASSERT_EQ(d.IsBankSwitchMode(), c.bankSwitch);
    ASSERT_EQ(d.SetScanPeriod(123), 0u);
    EXPECT_EQ(d.SetScanPeriod(c.period), c.expected);
    EXPECT_EQ(d.GetScanPeriod(), c.stored);
  }
}

TEST(Triggering, ChecksModeBeforeSource) {
  CModuleDevice d;
  scantest::IdentifyAs(d, kRowType3Gen2);
  EXPECT_EQ(d.SetTriggering(5, 4), DAQ_ERR_TRIGGER_MODE);
  EXPECT_EQ(d.SetTriggering(0, 0xFFFFFFFFu), DAQ_ERR_TRIGGER_MODE);
  EXPECT_EQ(d.SetTriggering(5, 3), DAQ_ERR_TRIGGER_SOURCE);
  EXPECT_EQ(d.SetTriggering(4, 3), 0u);
  EXPECT_EQ(d.SetTriggering(0, 0), 0u);
}

// ---- On the wire ------------------------------------------------------------------------------

class SetupOnTheWire : public scantest::AttachedModule {};

std::vector<std::string> Hexes(const std::vector<Bytes>& frames) {
  std::vector<std::string> out;
  for (const auto& f : frames) out.push_back(Hex(f));
  return out;
}

TEST_F(SetupOnTheWire, Generation2WorkedExample) {
  // Type 3, generation 2 at 250 ms: pins 1 and 2 type K gain 0, pin 3 type 10 gain 1. Map C puts
  // them on channels 0, 2 and 4; the cold junction is channel 34 at gain 2. Settle 250 x 4 = 1000.
  Attach(kRowType3Gen2);
  Records r;
  r.Add(1, K, 0).Add(2, K, 0).Add(3, 10, 1);
  ASSERT_EQ(KoraSetup(handle, 250, r.Count(), r.Data(), r.Coefs()), 0u);
  ASSERT_TRUE(WaitForFramesToModule(6, 10000));
  EXPECT_EQ(SentHex(), Hexes({
                           Frame(0x55, {0x15, 0x00, 0x00, 0x00, 0x04}),
                           Frame(0x4D, {0, 1, 1, 0, 0, 0, 0x03, 0xE8}),     // default
                           Frame(0x4D, {100, 0, 1, 0, 0, 0, 0x03, 0xE8}),   // channel 0, first sensor
                           Frame(0x4D, {4, 1, 1, 1, 0, 0, 0x03, 0xE8}),     // channel 4: gain and type differ
                           Frame(0x4D, {34, 2, 1, 0, 0, 0, 0x03, 0xE8}),    // cold junction: gain differs
                           Frame(0x54, {0x00, 0xFA, 0x01}),
                       }));
  // Channel 2 is like the default and is not sent. The literal bytes of the first frame, once:
  EXPECT_EQ(SentHex().at(0), "A5 00 55 05 15 00 00 00 04 01 18");
  const kora_sim::SetupState s = sim->Setup();
  EXPECT_EQ(s.periodMs, 250);
  EXPECT_EQ(s.scanLayout, (std::vector<int>{0, 2, 4, 34}));
  uint32_t bank = 7;
  EXPECT_EQ(KoraCheckBankswitchMode(handle, &bank), 0u);
  EXPECT_EQ(bank, 0u);
  EXPECT_FALSE(Device().IsCalibrated());
}

TEST_F(SetupOnTheWire, Generation1BankSwitchExample) {
  // Type 2, generation 1 (map A, cold junction on channel 0) at 2000 ms: pin 1 type K (channel 2),
  // pin 10 type J (channel 1), pin 2 type 8 gain 1 (channel 4). Both banks are in use, so 2000 ms
  // is allowed and the settle value is 2000 / 10 x 4 = 800. Before the first sensor the cold
  // junction goes out with its own channel; the first sensor (J) sets the default; K differs in
  // type, the resistance channel in gain and type.
  Attach(kRowType2Gen1);
  Records r;
  r.Add(1, K, 0).Add(10, J, 0).Add(2, 8, 1, {0.0, 1.0});
  ASSERT_EQ(KoraSetup(handle, 2000, r.Count(), r.Data(), r.Coefs()), 0u);
  ASSERT_TRUE(WaitForFramesToModule(7, 10000));
  EXPECT_EQ(SentHex(), Hexes({
                           Frame(0x55, {0x17, 0, 0, 0, 0}),
                           Frame(0x4D, {0, 1, 1, 0, 0, 0, 0x03, 0x20}),
                           Frame(0x4D, {0, 2, 1, 0, 0, 0, 0x03, 0x20}),    // cold junction, before a default
                           Frame(0x4D, {100, 0, 1, 0, 0, 0, 0x03, 0x20}),  // channel 1, type J: the default
                           Frame(0x4D, {2, 0, 1, 0, 0, 0, 0x03, 0x20}),    // type K differs
                           Frame(0x4D, {4, 1, 1, 1, 0, 0, 0x03, 0x20}),    // type 8, gain 1
                           Frame(0x54, {0x07, 0xD0, 0x01}),
                       }));
  uint32_t bank = 0;
  EXPECT_EQ(KoraCheckBankswitchMode(handle, &bank), 0u);
  EXPECT_EQ(bank, 1u);
  EXPECT_EQ(KoraCheckBankswitchMode(handle, nullptr), DAQ_ERR_NULL_POINTER);
}

TEST_F(SetupOnTheWire, Generation3AuxPathExample) {
  // Type 5, generation 3, acquisition type 0 at 250 ms, the same records as the generation 2
  // example: the thermocouples go through the aux command (gain 0 gives the last byte 1) and last;
  // the channel commands are 0x71; settle 250 x 128 / 100 = 320, limited to 160.
  Attach(kRowType5Gen3);
  Records r;
  r.Add(1, K, 0).Add(2, K, 0).Add(3, 10, 1);
  ASSERT_EQ(KoraSetup(handle, 250, r.Count(), r.Data(), r.Coefs()), 0u);
  ASSERT_TRUE(WaitForFramesToModule(7, 10000));
  EXPECT_EQ(SentHex(), Hexes({
                           Frame(0x55, {0x10, 0, 0, 0, 0x04}),  // channels 4 and 34 only
                           Frame(0x71, {0, 1, 1, 0, 0, 0, 0x00, 0xA0}),
                           Frame(0x71, {100, 1, 1, 1, 0, 0, 0x00, 0xA0}),  // channel 4, type 10: the default
                           Frame(0x71, {34, 2, 1, 0, 0, 0, 0x00, 0xA0}),
                           Frame(0x4F, {0, 1, 2, 1, 1}),
                           Frame(0x4F, {2, 1, 2, 1, 1}),
                           Frame(0x54, {0x00, 0xFA, 0x01}),
                       }));
  // The module scans the aux-path sensors after the mask's channels: the list's order.
  EXPECT_EQ(sim->Setup().scanLayout, (std::vector<int>{4, 34, 0, 2}));
}

TEST_F(SetupOnTheWire, Generation3Acquisition1UsesTheChannelCommand) {
  // Type 2, generation 3, acquisition type 1: map B, cold junction 18; type K stays an ordinary
  // sensor. A gain-1 type 9 channel differs from the default in gain and type (no resistance flag).
  Attach(kRowType2Gen3Acq1);
  Records r;
  r.Add(1, K, 0).Add(2, 9, 1, {0.0, 1000.0});
  ASSERT_EQ(KoraSetup(handle, 100, r.Count(), r.Data(), r.Coefs()), 0u);
  ASSERT_TRUE(WaitForFramesToModule(6, 10000));
  EXPECT_EQ(SentHex(), Hexes({
                           Frame(0x55, {0x05, 0, 0x04, 0, 0}),  // channels 0, 2 and 18
                           Frame(0x71, {0, 1, 1, 0, 0, 0, 0x00, 0x80}),  // 100 x 128 / 100 = 128
                           Frame(0x71, {100, 0, 1, 0, 0, 0, 0x00, 0x80}),
                           Frame(0x71, {2, 1, 1, 0, 0, 0, 0x00, 0x80}),
                           Frame(0x71, {18, 2, 1, 0, 0, 0, 0x00, 0x80}),
                           Frame(0x54, {0x00, 0x64, 0x01}),
                       }));
}

TEST_F(SetupOnTheWire, SettleValuesByGenerationAndBankSwitching) {
  struct Case {
    int row;
    bool bankSwitch;
    int32_t period;
    uint16_t settle;
  };
  const std::vector<Case> cases = {
      {kRowType3Gen1, false, 10, 40},     {kRowType3Gen1, false, 250, 1000},  {kRowType3Gen1, false, 500, 2000},
      {kRowType3Gen1, true, 2000, 800},   {kRowType3Gen1, true, 5000, 2000},  {kRowType3Gen1, true, 600, 240},
      {kRowType3Gen2, false, 250, 1000},  {kRowType3Gen2, false, 100, 400},   {kRowType3Gen2, true, 2000, 800},
      {kRowType3Gen2, true, 100, 40},     {kRowType2Gen3Acq1, false, 10, 12}, {kRowType2Gen3Acq1, false, 100, 128},
      {kRowType2Gen3Acq1, false, 250, 160}, {kRowType2Gen3Acq1, true, 2000, 160}, {kRowType2Gen3Acq1, true, 600, 76},
      {kRowType2Gen3Acq1, true, 1250, 160},
  };
  int attachedRow = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " period " << c.period << (c.bankSwitch ? " bank" : ""));
    if (c.row != attachedRow) {
      if (handle != 0) {
        ASSERT_EQ(KoraDetach(handle), 0u);
      }
      handle = 0;
      Attach(c.row);
      attachedRow = c.row;
    }
    // Resistance channels on pins 1 and 2, on the same bank or, for bank switching, on two.
    Records r;
    r.Add(1, 10, 0).Add(c.bankSwitch ? (c.row == kRowType2Gen3Acq1 ? 10 : 18) : 2, 10, 0);
    ASSERT_EQ(KoraConfigureChannels(handle, r.Count(), r.Data(), r.Coefs()), 0u);
    sim->ClearLog();
    ASSERT_EQ(KoraSetScanPeriod(handle, c.period), 0u);
    const kora_sim::SetupState s = sim->Setup();
    ASSERT_FALSE(s.channels.empty());
    for (const auto& ch : s.channels) EXPECT_EQ(ch.settle(), c.settle);
    EXPECT_EQ(s.periodMs, c.period);
  }
}

TEST_F(SetupOnTheWire, FailuresOfTheSequence) {
  Attach(kRowType3Gen2);
  // An empty list: the mask (all clear) still goes out, then the sequence stops.
  const KoraChannelSetup unused = Record(1, K, 0);
  ASSERT_EQ(KoraConfigureChannels(handle, 0, &unused, nullptr), 0u);
  EXPECT_EQ(KoraSetScanPeriod(handle, 100), DAQ_ERR_NO_CHANNELS);
  EXPECT_EQ(SentHex(), Hexes({Frame(0x55, {0, 0, 0, 0, 0})}));

  // A period under 10 ms sends nothing and keeps the period.
  Records r;
  r.Add(1, 10, 0);
  ASSERT_EQ(KoraConfigureChannels(handle, r.Count(), r.Data(), r.Coefs()), 0u);
  ASSERT_EQ(KoraSetScanPeriod(handle, 100), 0u);
  sim->ClearLog();
  EXPECT_EQ(KoraSetScanPeriod(handle, 5), DAQ_ERR_SCAN_PERIOD);
  EXPECT_EQ(KoraSetScanPeriod(handle, -65436), DAQ_ERR_SCAN_PERIOD);
  EXPECT_EQ(Device().GetScanPeriod(), 100);
  EXPECT_TRUE(FramesToModule().empty());

  // A module that refuses part-way leaves the session uncalibrated, with the module's status.
  Device().NoteCalibrationEnded(platform::GetTickCount());
  kora_sim::Fault drop;
  drop.kind = kora_sim::FaultKind::Drop;
  drop.target = kora_sim::FaultTarget::Reply;
  drop.command = 0x4D;
  drop.times = 3;
  sim->InjectFault(drop);
  EXPECT_EQ(KoraSetScanPeriod(handle, 100), DAQ_ERR_TIMEOUT);
  EXPECT_FALSE(Device().IsCalibrated());
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NOT_CALIBRATED);
  // KoraSetup stops at a bad record before anything is sent.
  sim->ClearLog();
  const KoraChannelSetup bad = Record(40, K, 0);
  EXPECT_EQ(KoraSetup(handle, 100, 1, &bad, nullptr), DAQ_ERR_BAD_PIN);
  EXPECT_TRUE(FramesToModule().empty());
}

TEST_F(SetupOnTheWire, IdentifiedExportsRefuseAnUnknownModule) {
  ASSERT_EQ(KoraAttachQuick(int32_t(kPort), &handle), 0u);
  const KoraChannelSetup rec = Record(1, K, 0);
  uint32_t flag = 0;
  uint8_t source = 0, mode = 0;
  const double coef = 1.0;
  EXPECT_EQ(KoraConfigureChannels(handle, 1, &rec, nullptr), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraSetScanPeriod(handle, 100), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraSetup(handle, 100, 1, &rec, nullptr), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraConfigureAuxChannel(handle, 1, 1, 1, 1, 1), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraCheckBankswitchMode(handle, &flag), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraSetTriggering(handle, 0, 0), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraGetTriggeringUsed(handle, &source, &mode), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraSetScalingFactors(handle, &coef, &coef, &coef, 0, 0, 0, 0.0, 0), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraSetCJCcoefs(handle, &coef, 1), DAQ_ERR_NOT_IDENTIFIED);
  // Stop and the digital inputs need no identification.
  uint32_t in[4] = {9, 9, 9, 9};
  EXPECT_EQ(KoraReadDigitals(handle, &in[0], &in[1], &in[2], &in[3]), 0u);
  EXPECT_EQ(KoraStopScanning(handle), 0u);
  // And a handle that is no session.
  EXPECT_EQ(KoraConfigureChannels(0, 1, &rec, nullptr), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraStopScanning(0), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraReadDigitals(0, nullptr, nullptr, nullptr, nullptr), DAQ_ERR_BAD_HANDLE);
}

TEST_F(SetupOnTheWire, AuxChannelCommand) {
  Attach(kRowType3Gen2);
  EXPECT_EQ(KoraConfigureAuxChannel(handle, 36, 1, 2, 1, 1), DAQ_ERR_AUX_UNSUPPORTED);
  EXPECT_TRUE(FramesToModule().empty());
  ASSERT_EQ(KoraDetach(handle), 0u);
  handle = 0;

  Attach(kRowType4Gen3);
  ASSERT_EQ(KoraConfigureAuxChannel(handle, 36, 5, 0x1FF, 0, 1), 0u);
  ASSERT_EQ(KoraConfigureAuxChannel(handle, 0x123, 0, 7, -4, 2), 0u);
  EXPECT_EQ(SentHex(), Hexes({Frame(0x4F, {36, 1, 0xFF, 0, 1}), Frame(0x4F, {0x23, 0, 7, 1, 0})}));
  const auto aux = sim->Setup().aux;
  ASSERT_EQ(aux.size(), 2u);
  EXPECT_EQ(aux[0].channel, 36);
  // The module's status comes back as a module error.
  EXPECT_EQ(KoraConfigureAuxChannel(handle, 200, 0, 0, 0, 0), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
}

TEST_F(SetupOnTheWire, DigitalInputs) {
  Attach(kRowType3Gen2);
  for (uint8_t bits : {uint8_t(0x0A), uint8_t(0x05), uint8_t(0x0F), uint8_t(0x00)}) {
    sim->SetDigitalInputs(bits);
    uint32_t in[4] = {7, 7, 7, 7};
    ASSERT_EQ(KoraReadDigitals(handle, &in[0], &in[1], &in[2], &in[3]), 0u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(in[k], (bits >> k) & 1u) << "bits " << int(bits) << " input " << k;
  }
  sim->SetDigitalInputs(0x0F);
  uint32_t in2 = 7;
  EXPECT_EQ(KoraReadDigitals(handle, nullptr, nullptr, &in2, nullptr), 0u);
  EXPECT_EQ(in2, 1u);
  EXPECT_EQ(SentHex().back(), Hex(Frame(0x5B)));

  // A refusal sets every output to 0.
  sim->SetBusyForever(true);
  uint32_t in[4] = {7, 7, 7, 7};
  EXPECT_EQ(KoraReadDigitals(handle, &in[0], &in[1], &in[2], &in[3]), KORA_STATUS_ERROR + kora_sim::kStatusBusy);
  for (uint32_t v : in) EXPECT_EQ(v, 0u);
}

// ---- Start and stop ----------------------------------------------------------------------------

class StartStop : public scantest::AttachedModule {
 protected:
  // Type 3 generation 2 with one resistance channel and the resistance table loaded.
  void SetUpResistanceChannel(int32_t period) {
    Attach(kRowType3Gen2);
    Records r;
    r.Add(1, 10, 0);
    ASSERT_EQ(KoraSetup(handle, period, r.Count(), r.Data(), r.Coefs()), 0u);
    const std::vector<double> zeros(2 * 80, 0.0), ones(2 * 80, 1.0);
    ASSERT_EQ(KoraSetScalingFactors(handle, zeros.data(), ones.data(), zeros.data(), 80, 0, 1, 0.0, 0), 0u);
    sim->ClearLog();
  }
  size_t CountSent(uint8_t command) const {
    size_t n = 0;
    for (const auto& f : FramesToModule())
      if (f.size() > 2 && f[2] == command) ++n;
    return n;
  }
};

TEST_F(StartStop, NeedsCalibrationAndScaling) {
  Attach(kRowType3Gen2);
  Records r;
  r.Add(1, K, 0).Add(2, 10, 0);
  ASSERT_EQ(KoraSetup(handle, 100, r.Count(), r.Data(), r.Coefs()), 0u);
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NOT_CALIBRATED);
  CalibratedAgo(10000);
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NO_VOLT_SCALING);
  const std::vector<double> cells(2 * 80, 1.0);
  ASSERT_EQ(KoraSetScalingFactors(handle, cells.data(), cells.data(), cells.data(), 80, 0, 1, 0.0, 1), 0u);
  // The resistance table a session starts with is not a loaded one.
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NO_OHM_SCALING);
  EXPECT_EQ(CountSent(0x56), 0u);

  // A temperature-curve set stands in for both tables.
  CTempCurveSet curves;
  ASSERT_TRUE(curves.SetEntryCount(40));
  ASSERT_EQ(KoraSetTempCurveCal(handle, &curves), 0u);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  EXPECT_TRUE(Device().IsStreaming());
  ASSERT_EQ(KoraStopScanning(handle), 0u);
  ASSERT_EQ(KoraSetTempCurveCal(handle, nullptr), 0u);
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NO_OHM_SCALING);
  ASSERT_EQ(KoraSetScalingFactors(handle, cells.data(), cells.data(), cells.data(), 80, 0, 1, 0.0, 0), 0u);
  // Stopped sessions start again without a new set-up.
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  ASSERT_EQ(KoraStopScanning(handle), 0u);
  // A new set-up needs a new calibration.
  ASSERT_EQ(KoraSetScanPeriod(handle, 100), 0u);
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_NOT_CALIBRATED);
}

TEST_F(StartStop, StartWaitsThePeriodAndHalfASecondAfterACalibration) {
  SetUpResistanceChannel(250);
  ASSERT_EQ(KoraCalibrate(handle), 0u);
  // The wait counts from the calibration's end as the session noted it, some time before the call
  // returned (longer on a loaded machine): noted again now, that moment is the test's to know.
  const auto calibrated = std::chrono::steady_clock::now();
  CalibratedAgo(0);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  EXPECT_GE(koratest::MsSince(calibrated), 250.0 + 500.0 - 2.0);
  // The start command itself left after the wait.
  const auto log = sim->Log();
  bool seen = false;
  for (const auto& e : log) {
    if (e.direction != kora_sim::Direction::ToModule || e.type() != 0x56) continue;
    seen = true;
    const double arrivedMs = std::chrono::duration<double, std::milli>(e.time - calibrated).count();
    EXPECT_GE(arrivedMs, 750.0 - 2.0);
  }
  EXPECT_TRUE(seen);
  ASSERT_EQ(KoraStopScanning(handle), 0u);

  // Part of the wait already passed: only the rest is waited.
  const auto before = std::chrono::steady_clock::now();
  CalibratedAgo(600);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  EXPECT_GE(koratest::MsSince(before), 150.0 - 2.0);
  EXPECT_LT(koratest::MsSince(before), 750.0);
  ASSERT_EQ(KoraStopScanning(handle), 0u);
}

TEST_F(StartStop, StartBytesTriggersAndStreaming) {
  SetUpResistanceChannel(100);
  CalibratedAgo(10000);
  uint8_t source = 9, mode = 9;
  ASSERT_EQ(KoraGetTriggeringUsed(handle, &source, &mode), 0u);
  EXPECT_EQ(source, 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(KoraSetTriggering(handle, 5, 4), DAQ_ERR_TRIGGER_MODE);
  ASSERT_EQ(KoraSetTriggering(handle, 3, 2), 0u);
  // Stored for the next start only.
  ASSERT_EQ(KoraGetTriggeringUsed(handle, &source, &mode), 0u);
  EXPECT_EQ(source, 0);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  EXPECT_EQ(SentHex(), Hexes({Frame(0x56, {2, 3, 0, 2})}));
  EXPECT_EQ(sim->Setup().startBytes, (std::array<uint8_t, 4>{2, 3, 0, 2}));
  ASSERT_EQ(KoraGetTriggeringUsed(handle, &source, &mode), 0u);
  EXPECT_EQ(source, 3);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(KoraGetTriggeringUsed(handle, nullptr, nullptr), 0u);

  // While streaming the session takes no other command, without touching the line.
  EXPECT_TRUE(Device().IsStreaming());
  sim->ClearLog();
  EXPECT_EQ(KoraSetScanPeriod(handle, 100), DAQ_ERR_STREAMING);
  uint32_t in0 = 5;
  EXPECT_EQ(KoraReadDigitals(handle, &in0, nullptr, nullptr, nullptr), DAQ_ERR_STREAMING);
  EXPECT_EQ(in0, 0u);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->ScansSent() >= 2; }, 3000));
  EXPECT_EQ(CountSent(0x54), 0u);
  EXPECT_EQ(CountSent(0x5B), 0u);

  ASSERT_EQ(KoraStopScanning(handle), 0u);
  EXPECT_FALSE(Device().IsStreaming());
  EXPECT_FALSE(sim->Setup().scanning);
  EXPECT_EQ(KoraSetScanPeriod(handle, 100), 0u);
}

TEST_F(StartStop, AFailedStartTriesThreeTimesAndLeavesStreaming) {
  SetUpResistanceChannel(100);
  CalibratedAgo(10000);
  sim->SetBusyForever(true);
  EXPECT_EQ(KoraStartScanning(handle), KORA_STATUS_ERROR + kora_sim::kStatusBusy);
  EXPECT_EQ(CountSent(0x56), 3u);
  EXPECT_FALSE(Device().IsStreaming());
  sim->SetBusyForever(false);
  // The session takes commands again.
  uint32_t in0 = 5;
  EXPECT_EQ(KoraReadDigitals(handle, &in0, nullptr, nullptr, nullptr), 0u);
}

TEST_F(StartStop, AFailedStopStillLeavesStreaming) {
  SetUpResistanceChannel(50);
  CalibratedAgo(10000);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->ScansSent() >= 2; }, 3000));
  sim->SetBusyForever(true);
  sim->ClearLog();
  const uint32_t r = KoraStopScanning(handle);
  EXPECT_NE(r, 0u);
  EXPECT_EQ(r & 0xFF000000u, KORA_STATUS_ERROR) << std::hex << r;
  EXPECT_EQ(CountSent(0x57), 6u);
  EXPECT_FALSE(Device().IsStreaming());
  // Commands are no longer refused as while streaming: they reach the module.
  uint32_t in0 = 5;
  EXPECT_NE(KoraReadDigitals(handle, &in0, nullptr, nullptr, nullptr), DAQ_ERR_STREAMING);
  sim->SetBusyForever(false);
  EXPECT_EQ(KoraStopScanning(handle), 0u);
  EXPECT_FALSE(sim->Setup().scanning);
}

TEST_F(StartStop, StopRightAfterAScanIsSentAgain) {
  // At a 10 ms period scans keep arriving while the stop goes out; one read as the stop's reply
  // is not taken for the module's answer.
  SetUpResistanceChannel(10);
  CalibratedAgo(10000);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(StartOnALoadedMachine(), 0u);
    ASSERT_TRUE(sim->WaitUntil([&] { return sim->Setup().scanning; }, 1000));
    EXPECT_EQ(KoraStopScanning(handle), 0u);
    EXPECT_FALSE(sim->Setup().scanning);
  }
}

}  // namespace

}  // namespace channel_setup_test
