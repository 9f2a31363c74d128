// The older build's exports on the simulated module: its names over the same sessions, the
// session passed as a pointer-sized value that is looked up and never dereferenced, the one-step
// calibration with the caller's mode, and the module's A/D readings in the scan stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "attached_fixture.h"
#include "kora_protocol.h"
#include "koracomm/koracomm_older.h"
#include "module_device.h"
#include "scan_fixture.h"
#include "session_list.h"

namespace older_exports_test {

namespace {

using koratest::Bytes;
using koratest::Hex;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;

KoraSessionHandle HandleOf(KoraSession s) { return KoraSessionHandle(reinterpret_cast<uintptr_t>(s)); }

class OlderExports : public koratest::SimFixture {
 protected:
  kora_sim::Options Options() override {
    kora_sim::Options o = SimFixture::Options();
    o.calibrationBusyMs = 250;
    return o;
  }
  void TearDown() override {
    if (session != nullptr) DetachKORA(session);
    SimFixture::TearDown();
  }
  void Attach() {
    ASSERT_EQ(AttachKORA(int32_t(kPort), &session), 0u);
    ASSERT_NE(session, nullptr);
    sim->ClearLog();
  }
  std::vector<Bytes> SentData(uint8_t command) {
    std::vector<Bytes> out;
    for (const Bytes& f : FramesToModule())
      if (f.size() >= 6 && f[2] == command) out.emplace_back(f.begin() + 4, f.end() - 2);
    return out;
  }
  // Reads until a record other than "no data yet" comes, for up to `ms`.
  uint32_t ReadRecord(uint32_t ms) {
    uint32_t r = DAQ_ERR_NO_DATA;
    WaitUntil(
        [&] {
          r = ReadKoraBufferedScan_TempCurve(session, &timeStamp, &flag, values.data(), scaled.data(), raw.data(),
                                             aux.data(), &coldJunction, &word);
          return r != DAQ_ERR_NO_DATA;
        },
        int(ms));
    return r;
  }
  // Reads scans until the A/D record comes (or anything but a scan); its result.
  uint32_t ReadUntilAdRecord() {
    for (int i = 0; i < 50; ++i) {
      const uint32_t r = ReadRecord(3000);
      if (r != 0) return r;
    }
    return 0;
  }
  void StartScanning() {
    scantest::Records r;
    r.Add(1, -1, 0).Add(2, -1, 0);
    ASSERT_EQ(SetupKora(session, 50, r.Count(), r.Data(), r.Coefs()), 0u);
    ASSERT_EQ(CalibrateKora(session), 0u);
    ASSERT_EQ(StartKoraScanning(session), 0u);
  }

  KoraSession session = nullptr;
  std::vector<double> values = std::vector<double>(80, 0.0);
  std::vector<double> scaled = std::vector<double>(80, 0.0);
  std::vector<int32_t> raw = std::vector<int32_t>(80, 0);
  std::vector<int32_t> aux = std::vector<int32_t>(8, 0);
  double coldJunction = 0.0;
  uint32_t timeStamp = 0;
  uint8_t flag = 0;
  uint16_t word = 0;
};

TEST_F(OlderExports, TheSessionValueHoldsTheHandleAndAnUnknownValueIsRefused) {
  EXPECT_EQ(AttachKORA(int32_t(kPort), nullptr), DAQ_ERR_NULL_ARGUMENT);
  EXPECT_EQ(kora::Sessions().Count(), 0u);
  Attach();
  EXPECT_NE(kora::Sessions().Find(HandleOf(session)), nullptr);

  char serial[9] = {}, part[11] = {}, revision[5] = {}, firmware[21] = {};
  uint32_t tFlag = 9;
  EXPECT_EQ(IdentifyKORA(session, serial, part, revision, firmware, &tFlag, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_STREQ(serial, "KS000001");
  EXPECT_EQ(tFlag, 1u);
  uint32_t channels = 0, physical = 0;
  EXPECT_EQ(GetMaxKoraChannels(session, &channels), 0u);
  EXPECT_EQ(GetNKoraPhysicalChannels(session, &physical), 0u);
  EXPECT_EQ(channels, kora::Sessions().Find(HandleOf(session))->Descriptor().GetNumLogicalChannels());
  EXPECT_GT(channels, 0u);

  // Values that name no session: never dereferenced, whatever they point at.
  int local = 0;
  const KoraSession strangers[] = {nullptr, &local, reinterpret_cast<KoraSession>(uintptr_t(0xDEADBEEF00000001ull)),
                                   reinterpret_cast<KoraSession>(uintptr_t(HandleOf(session) + 1))};
  for (KoraSession s : strangers) {
    EXPECT_EQ(ResetKORA(s, 0), DAQ_ERR_BAD_HANDLE);
    EXPECT_EQ(GetMaxKoraChannels(s, &channels), DAQ_ERR_BAD_HANDLE);
    EXPECT_EQ(Trigger68333AD_Read(s), DAQ_ERR_BAD_HANDLE);
    EXPECT_EQ(Get68333AD_Read(s, nullptr, nullptr, nullptr, nullptr), DAQ_ERR_BAD_HANDLE);
  }
  EXPECT_TRUE(FramesToModule().empty());

  EXPECT_EQ(DetachKORA(session), 0u);
  EXPECT_EQ(DetachKORA(session), DAQ_ERR_BAD_HANDLE);
  session = nullptr;
}

TEST_F(OlderExports, AdReadingsComeInTheStreamInPlaceOfAScan) {
  Attach();
  int16_t readings[4] = {1, 1, 1, 1};
  EXPECT_EQ(Get68333AD_Read(session, &readings[0], &readings[1], &readings[2], &readings[3]), 0u);
  EXPECT_EQ(std::vector<int16_t>(readings, readings + 4), std::vector<int16_t>({0, 0, 0, 0})) << "none read yet";

  sim->SetADReadings({812, -2, 399, 32767});
  StartScanning();
  ASSERT_EQ(ReadRecord(3000), 0u) << "scans come";
  // Sent while the module streams, and no reply waited for.
  ASSERT_EQ(Trigger68333AD_Read(session), 0u);
  EXPECT_EQ(ReadUntilAdRecord(), DAQ_ERR_AD_PACKET);
  readings[1] = 1;
  EXPECT_EQ(Get68333AD_Read(session, &readings[0], nullptr, &readings[2], &readings[3]), 0u);
  EXPECT_EQ(readings[0], 812);
  EXPECT_EQ(readings[1], 1) << "a null output is skipped";
  EXPECT_EQ(readings[2], 399);
  EXPECT_EQ(readings[3], 32767);
  EXPECT_EQ(ReadRecord(3000), 0u) << "the scans go on after it";
  const std::vector<Bytes> triggers = SentData(kora::KORA_CMD_TRIGGER_AD_READ);
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_TRUE(triggers[0].empty());

  // A record of the wrong length keeps the readings of the last sound one.
  kora_sim::Fault wrong;
  wrong.kind = FaultKind::Replace;
  wrong.target = FaultTarget::StreamData;
  wrong.bytes = {0, 1, 0, 2, 0, 3};
  sim->InjectFault(wrong);
  sim->SetADReadings({5, 6, 7, 8});
  ASSERT_EQ(Trigger68333AD_Read(session), 0u);
  EXPECT_EQ(ReadUntilAdRecord(), DAQ_ERR_AD_PACKET_LENGTH);
  EXPECT_EQ(Get68333AD_Read(session, &readings[0], &readings[1], &readings[2], &readings[3]), 0u);
  EXPECT_EQ(readings[0], 812);
  EXPECT_EQ(readings[3], 32767);
  EXPECT_EQ(StopKoraScanning(session), 0u);
}

TEST_F(OlderExports, CalibrateKoraChannelRunsOneStepWithTheCallersModeAndWaitsOutTheBusyModule) {
  Attach();
  kora::CModuleDevice* device = kora::Sessions().Find(HandleOf(session));
  ASSERT_NE(device, nullptr);
  struct Case {
    int row;
    bool tFlag, calibrationArgument;
    int32_t mode;
    std::string wire;
  };
  // The argument follows the T flag (or device types 3 to 5), not the generation.
  const Case cases[] = {
      {25, false, true, 100, "100/3"},  // type 4
      {12, true, true, 101, "101/3"},   // type 2, T flag
      {12, false, true, 102, "102/0"},  // type 2 of generation 2 without the T flag
      {12, true, false, -1, "cj/0"},    // no calibration argument asked for; the cold junction
      {4, false, true, 101, "101/3"},   // type 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    kora_sim::Identity id;
    id.tFlag = c.tFlag;
    id.calibrationArgument = c.calibrationArgument;
    ASSERT_TRUE(sim->SetModel(c.row));
    sim->SetIdentity(id);
    ASSERT_EQ(device->Identify(), 0u);
    sim->ClearLog();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t cj = device->Descriptor().GetColdJunctionChannel();
    const int32_t mode = c.mode < 0 ? cj : c.mode;
    ASSERT_EQ(CalibrateKoraChannel(session, mode), 0u);
    EXPECT_GE(koratest::MsSince(t0), 250.0) << "the busy module was waited for";
    EXPECT_TRUE(device->IsCalibrated());
    const std::vector<Bytes> steps = SentData(kora::KORA_CMD_CALIBRATE);
    ASSERT_EQ(steps.size(), 1u);
    ASSERT_EQ(steps[0].size(), 2u);
    const std::string wire = (c.mode < 0 ? std::string("cj") : std::to_string(steps[0][0])) + "/" + std::to_string(steps[0][1]);
    EXPECT_EQ(wire, c.wire);
    if (c.mode < 0) {
      EXPECT_EQ(steps[0][0], cj);
    }
  }
}

TEST_F(OlderExports, AFailingPollEndsTheCalibrationWaitWithItsCode) {
  Attach();
  kora::CModuleDevice* device = kora::Sessions().Find(HandleOf(session));
  // The first status poll after the command goes unanswered: not the busy status, so the wait
  // ends there with the poll's own result.
  kora_sim::Fault drop;
  drop.kind = FaultKind::Drop;
  drop.target = FaultTarget::Reply;
  drop.command = kora::KORA_CMD_STATUS;
  sim->InjectFault(drop);
  EXPECT_EQ(CalibrateKoraChannel(session, 100), DAQ_ERR_TIMEOUT);
  EXPECT_FALSE(device->IsCalibrated());
  EXPECT_EQ(SentData(kora::KORA_CMD_CALIBRATE).size(), 1u);
  EXPECT_EQ(SentData(kora::KORA_CMD_STATUS).size(), 1u);
}

TEST_F(OlderExports, ThermocouplesOnAModuleOfGenerationThreeAreRefusedAtTheSetUp) {
  Attach();
  kora::CModuleDevice* device = kora::Sessions().Find(HandleOf(session));
  ASSERT_NE(device, nullptr);
  struct Case {
    int row;          // the model
    int32_t type;     // the one channel's sensor type
    uint32_t result;  // of the set-up
  };
  // This build cannot be given the polynomial that turns a generation-3 cold junction's resistance
  // into its temperature: thermocouples there are refused; everything else is set up.
  const Case cases[] = {
      {25, 3, DAQ_ERR_NO_CJC_CHANNEL},  // generation 3, acquisition type 0, type K
      {26, 0, DAQ_ERR_NO_CJC_CHANNEL},  // generation 3, acquisition type 1, type B
      {23, 7, DAQ_ERR_NO_CJC_CHANNEL},  // generation 3, device type 5, type N
      {25, 8, 0},                       // resistance with a polynomial
      {25, 10, 0},                      // resistance
      {25, 9, 0},                       // millivolts
      {8, 3, 0},                        // generation 2: the cold junction is a voltage
      {1, 3, 0},                        // generation 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("row " + std::to_string(c.row) + ", type " + std::to_string(c.type));
    ASSERT_TRUE(sim->SetModel(c.row));
    ASSERT_EQ(device->Identify(), 0u);
    sim->ClearLog();
    scantest::Records r;
    r.Add(1, c.type, 1);
    EXPECT_EQ(SetupKora(session, 100, r.Count(), r.Data(), r.Coefs()), c.result);
    if (c.result != 0) {
      // Nothing was sent, and no list is left to start.
      EXPECT_TRUE(FramesToModule().empty());
      EXPECT_TRUE(device->Channels().Entries().empty());
    } else {
      EXPECT_EQ(SentData(kora::KORA_CMD_SET_CHANNEL_MASK).size(), 1u);
      EXPECT_EQ(device->Channels().HasThermocouples(), c.type <= 7);
    }
  }
}

}  // namespace

}  // namespace older_exports_test
