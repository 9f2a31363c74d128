// Calibration against the simulated module: the steps each model family gets for its channels,
// the status polls until the module is ready and their limit, a failing step, and the
// calibration registers.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "attached_fixture.h"
#include "calibration.h"
#include "kora_protocol.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "module_device.h"

namespace calibration_test {

namespace {

using koratest::Bytes;
using koratest::Hex;
using koratest::MakeFault;
using koratest::MsSince;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

struct Channel {
  int pin;
  int sensorType;
};

// Configures the session's channel list with one record per channel (gain code 1, no
// coefficients); an empty list clears it.
uint32_t Configure(KoraSessionHandle h, const std::vector<Channel>& channels) {
  std::vector<KoraChannelSetup> records;
  for (const Channel& c : channels) records.push_back({c.pin, c.sensorType, 1, 0.0, 0});
  std::vector<const double*> coefficients(records.size() + 1, nullptr);
  KoraChannelSetup none{};
  return KoraConfigureChannels(h, int32_t(records.size()), records.empty() ? &none : records.data(),
                               coefficients.data());
}

std::string Steps(const std::vector<kora_sim::CalibrationStep>& steps) {
  std::string s;
  for (const auto& st : steps) s += std::to_string(st.mode) + "/" + std::to_string(st.argument) + " ";
  return s;
}

class CalibrationTest : public koratest::AttachedTest {
 protected:
  kora_sim::Options Options() override {
    kora_sim::Options o = SimFixture::Options();
    o.calibrationBusyMs = 30;
    return o;
  }
  // Presents another model (and identity) and identifies it again on the open session.
  void Present(KoraSessionHandle h, int row, bool calibrationArgument = true) {
    kora_sim::Identity id;
    id.calibrationArgument = calibrationArgument;
    ASSERT_TRUE(sim->SetModel(row));
    sim->SetIdentity(id);
    ASSERT_EQ(Device(h)->Identify(), 0u);
    ASSERT_TRUE(Device(h)->IsIdentified()) << "row " << row;
  }
};

TEST_F(CalibrationTest, StepsOnTheWireForEachModelFamily) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  constexpr int K = 3, Ohms = 10, Millivolts = 9;
  struct Case {
    const char* name;
    int row;
    bool calibrationArgument;
    std::vector<Channel> channels;
    std::string steps;  // mode/argument of each calibration command, in order
  };
  const Case cases[] = {
      // Device type 4: the whole converter at once, then the cold junction for thermocouples.
      {"type 4 gen 3, thermocouple", 25, true, {{1, K}}, "100/3 34/0 "},
      {"type 4 gen 3, resistance", 25, true, {{1, Ohms}, {18, Ohms}}, "100/3 "},
      {"type 4 gen 1, thermocouple", 3, true, {{2, K}}, "100/3 34/0 "},
      {"type 4 without the calibration argument", 25, false, {{1, K}}, "100/0 "},
      // Two banks: odd first, then even; generation 1 of type 2 takes no argument and so no
      // cold-junction step (its cold junction, channel 0, still puts the even bank in use).
      {"type 2 gen 1, even pin", 1, true, {{1, Ohms}}, "102/0 "},
      {"type 2 gen 1, odd pin with thermocouple", 1, true, {{10, K}}, "101/0 102/0 "},
      {"type 2 gen 2, even pin", 12, true, {{2, Ohms}}, "102/3 "},
      // Generation 3 with nothing listed still calibrates the odd bank.
      {"type 2 gen 3, no channels", 20, true, {}, "101/3 "},
      {"type 2 gen 1, no channels", 1, true, {}, ""},
      // A generation-3 thermocouple is set up through the aux command and uses no bank; its
      // cold junction (channel 18) does.
      {"type 2 gen 3, thermocouple", 20, true, {{1, K}}, "102/3 18/0 "},
      {"type 3 gen 2, odd pin", 4, true, {{18, Ohms}}, "101/3 "},
      {"type 3 gen 2, odd thermocouple", 4, true, {{18, K}}, "101/3 102/3 34/0 "},
      {"type 3 gen 1, millivolts", 2, true, {{1, Millivolts}}, "102/3 "},
      {"type 3 gen 1 without the calibration argument", 2, false, {{18, K}}, "101/0 102/0 "},
      {"type 5 gen 3, thermocouple", 23, true, {{1, K}}, "102/3 34/0 "},
      {"type 5 gen 2, aux channels only", 5, true, {}, "102/3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Present(h, c.row, c.calibrationArgument);
    ASSERT_EQ(Configure(h, c.channels), 0u);
    sim->ClearCalibrations();
    sim->ClearLog();
    ASSERT_EQ(kora::Calibrate(*Device(h), {.pollLimitMs = 60000, .pollPauseMs = 5}), 0u);
    EXPECT_EQ(Steps(sim->Calibrations()), c.steps);
    // The same on the wire: one calibration command per step, nothing else but status polls.
    std::string wire;
    for (const Bytes& d : SentData(kora::KORA_CMD_CALIBRATE)) {
      ASSERT_EQ(d.size(), 2u);
      wire += std::to_string(d[0]) + "/" + std::to_string(d[1]) + " ";
    }
    EXPECT_EQ(wire, c.steps);
    for (const Bytes& f : Sent()) EXPECT_TRUE(f[2] == kora::KORA_CMD_CALIBRATE || f[2] == kora::KORA_CMD_STATUS) << Hex(f);
    EXPECT_TRUE(Device(h)->IsCalibrated());
  }
}

TEST_F(CalibrationTest, PollsTheStatusUntilTheModuleIsReady) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetCalibrationBusyMs(450);
  EXPECT_FALSE(Device(h)->IsCalibrated());
  const auto t0 = Clock::now();
  ASSERT_EQ(KoraCalibrate(h), 0u);
  EXPECT_GE(MsSince(t0), 450.0);
  EXPECT_TRUE(Device(h)->IsCalibrated());

  const std::vector<Bytes> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Hex(sent[0]), Hex(koratest::Frame(0x4A, {100, 3})));
  const size_t polls = sent.size() - 1;
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(Hex(sent[i]), "A5 00 00 00 00 A5");
  // About one poll per 100 ms while busy, and none after the module is ready.
  EXPECT_GE(polls, 3u);
  EXPECT_LE(polls, 7u);
  std::vector<uint8_t> statuses;
  for (const Bytes& f : FramesFromModule())
    if (f.size() == 7 && f[2] == 0) statuses.push_back(f[4]);
  ASSERT_EQ(statuses.size(), polls + 1);
  EXPECT_EQ(statuses.front(), 0) << "the calibration command itself is accepted";
  EXPECT_EQ(statuses.back(), 0);
  for (size_t i = 1; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], kora_sim::kStatusBusy);
}

TEST_F(CalibrationTest, APollLimitEndsTheWaitWithTheBusyStatus) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetCalibrationBusyMs(100000);
  const auto t0 = Clock::now();
  EXPECT_EQ(kora::CalibrateStep(*Device(h), 100, 3, {.pollLimitMs = 700, .pollPauseMs = 100}),
            KORA_STATUS_ERROR + kora_sim::kStatusBusy);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 700.0);
  EXPECT_LT(ms, 2500.0);
  EXPECT_FALSE(Device(h)->IsCalibrated());
}

TEST_F(CalibrationTest, AFailingStepEndsTheCalibration) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  Present(h, 4);  // two banks
  ASSERT_EQ(Configure(h, {{18, 3}}), 0u);  // odd thermocouple: 101, 102, then the cold junction
  sim->ClearLog();
  // The second step's command never gets an answer, on any of its three tries.
  kora_sim::Fault f = MakeFault(FaultKind::Drop, FaultTarget::Reply, kora::KORA_CMD_CALIBRATE, 3);
  f.skip = 1;
  sim->InjectFault(f);
  EXPECT_EQ(KoraCalibrate(h), DAQ_ERR_TIMEOUT);
  const std::vector<Bytes> steps = SentData(kora::KORA_CMD_CALIBRATE);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0], (Bytes{101, 3}));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(steps[i], (Bytes{102, 3}));
  EXPECT_FALSE(Device(h)->IsCalibrated());

  // A module that refuses the step: its status comes back at once, without polls.
  sim->ClearLog();
  sim->SetModel(25);
  kora_sim::Identity id;
  sim->SetIdentity(id);
  ASSERT_EQ(Device(h)->Identify(), 0u);
  sim->InjectFault([] {
    kora_sim::Fault r = MakeFault(FaultKind::Replace, FaultTarget::Reply, kora::KORA_CMD_CALIBRATE);
    r.bytes = {kora_sim::kStatusBadArgument};
    return r;
  }());
  EXPECT_EQ(KoraCalibrate(h), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
  EXPECT_TRUE(SentData(kora::KORA_CMD_STATUS).empty());
}

TEST_F(CalibrationTest, AnUnidentifiedModuleIsNotCalibratedNorItsRegistersTouched) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(KoraCalibrate(h), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraReadCalRegister(h, 2, &a, &b), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraWriteCalRegister(h, 2, 1, 2), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(KoraCalibrate(0), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraReadCalRegister(h + 4096, 2, &a, &b), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraWriteCalRegister(0, 2, 1, 2), DAQ_ERR_BAD_HANDLE);
}

TEST_F(CalibrationTest, CalibrationRegistersOnTheWireAndBack) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  // The top four bits of each value are cleared on the way out.
  ASSERT_EQ(KoraWriteCalRegister(h, 3, 0xFFFFFFFFu, 0x12345678u), 0u);
  EXPECT_EQ(Hex(SentData(kora::KORA_CMD_WRITE_CAL_REGISTER).at(0)), "03 0F FF FF FF 02 34 56 78");
  EXPECT_EQ(sim->CalRegister(3), (std::pair<uint32_t, uint32_t>{0x0FFFFFFFu, 0x02345678u}));

  sim->SetCalRegister(6, 0x0ABCDEF0u, 0x00000102u);
  uint32_t a = 0, b = 0;
  ASSERT_EQ(KoraReadCalRegister(h, 6, &a, &b), 0u);
  EXPECT_EQ(a, 0x0ABCDEF0u);
  EXPECT_EQ(b, 0x00000102u);
  EXPECT_EQ(SentData(kora::KORA_CMD_READ_CAL_REGISTER).back(), Bytes{6});
  EXPECT_EQ(KoraReadCalRegister(h, 6, nullptr, nullptr), 0u);
  // Type 4 has one bank: odd registers are read like any other.
  ASSERT_EQ(KoraReadCalRegister(h, 3, &a, nullptr), 0u);
  EXPECT_EQ(a, 0x0FFFFFFFu);

  // A reply under 9 bytes leaves the outputs alone.
  kora_sim::Fault f = MakeFault(FaultKind::Replace, FaultTarget::Reply, kora::KORA_CMD_READ_CAL_REGISTER);
  f.bytes = {0, 1, 2, 3, 4, 5, 6, 7};
  sim->InjectFault(f);
  a = b = 0xEEEEEEEE;
  EXPECT_EQ(KoraReadCalRegister(h, 6, &a, &b), DAQ_ERR_SHORT_REPLY);
  EXPECT_EQ(a, 0xEEEEEEEEu);
  EXPECT_EQ(b, 0xEEEEEEEEu);
}

TEST_F(CalibrationTest, OddRegistersOfATwoBankModuleNeedBankSwitchMode) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  Present(h, 4);  // type 3: two banks
  sim->SetCalRegister(5, 55, 56);
  uint32_t a = 0, b = 0;
  struct Case {
    const char* name;
    std::vector<Channel> channels;
    uint32_t odd;  // result for register 5
  };
  const Case cases[] = {
      {"no channels", {}, DAQ_ERR_BAD_PIN},
      {"even bank only", {{1, 10}}, DAQ_ERR_BAD_PIN},
      {"odd bank only", {{18, 10}}, DAQ_ERR_BAD_PIN},
      {"both banks", {{1, 10}, {18, 10}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Configure(h, c.channels), 0u);
    sim->ClearLog();
    a = b = 0;
    EXPECT_EQ(KoraReadCalRegister(h, 5, &a, &b), c.odd);
    if (c.odd == 0) {
      EXPECT_EQ(a, 55u);
      EXPECT_EQ(b, 56u);
    } else {
      EXPECT_TRUE(Sent().empty()) << "a refused register is not asked for";
    }
    EXPECT_EQ(KoraReadCalRegister(h, 4, &a, &b), 0u) << "even registers always";
  }
}

}  // namespace

}  // namespace calibration_test
