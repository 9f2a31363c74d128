// Starting, running and stopping a scan on the simulated module when the line has one transient
// fault at the start command, when the module's line is too slow for its scans, and set-up calls
// that come while the session scans.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kora_protocol.h"
#include "koracomm/koracomm.h"
#include "koracomm/scanning.h"
#include "scan_fixture.h"
#include "wait_until.h"

namespace start_faults_test {

namespace {

using koratest::Bytes;
using koratest::MsSince;
using kora_sim::Fault;
using kora_sim::FaultKind;
using Clock = std::chrono::steady_clock;

const char* const kStart = "A5 00 56 04 02 00 00 00 01 01";
const char* const kStopScan = "A5 00 57 00 00 FC";

class Scanning : public scantest::AttachedModule {
 protected:
  static constexpr int kChannels = 4;

  // Model row 25, four raw channels on pins 1 to 4 (counts 1000 x pin), set up at `periodMs` and
  // calibrated long enough ago; the frame log cleared.
  void Ready(int32_t periodMs, int channels = kChannels) {
    Attach(25);
    const std::vector<int> pins = sim->model().PinMap();
    scantest::Records records;
    for (int pin = 1; pin <= channels; ++pin) {
      records.Add(pin, -1, 0);
      sim->SetSignal(pins[size_t(pin - 1)], kora_sim::Signal::Constant(1000 * pin));
    }
    ASSERT_EQ(KoraSetup(handle, periodMs, records.Count(), records.Data(), records.Coefs()), 0u);
    CalibratedAgo(10000);
    sim->ClearLog();
  }

  // Reads `count` scans in a row, each within 2 s; every one must carry the channels' counts.
  void ExpectScans(int count) {
    uint32_t previous = 0;
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE("scan " + std::to_string(k));
      std::array<double, kChannels> values{};
      std::array<int32_t, kChannels> raw{};
      uint32_t stamp = 0;
      double cj = 0;
      ASSERT_EQ(ReadScanWithin(2000, &stamp, nullptr, values.data(), nullptr, raw.data(), nullptr, &cj), 0u);
      for (int p = 0; p < kChannels; ++p) EXPECT_EQ(raw[size_t(p)], 1000 * (p + 1));
      EXPECT_GT(stamp, previous);
      previous = stamp;
    }
  }

  std::vector<std::string> StartsSent() const {
    std::vector<std::string> out;
    for (const std::string& f : SentHex())
      if (f.rfind("A5 00 56", 0) == 0) out.push_back(f);
    return out;
  }
};

// One fault on the start command's answer: the start succeeds, the scans are read, the wire holds
// the start and at most the retry the fault called for; the stale answers that reach the stream
// are dropped and counted, not read as failed scans.
TEST_F(Scanning, AStartSurvivesOneFaultOnItsAnswer) {
  struct Case {
    const char* what;
    FaultKind kind;
    bool untilNextCommand;
    size_t starts;        // start commands on the wire
    uint32_t dropped;     // stale status records dropped from the stream
  };
  const std::vector<Case> cases = {
      {"answer lost: the retry is refused by a module already scanning", FaultKind::Drop, false, 2, 0},
      {"answer garbled: the same", FaultKind::FlipBit, false, 2, 0},
      {"answer late: taken for the retry's, whose own answer lands in the stream", FaultKind::Delay, true, 2, 1},
      {"answer sent twice: the copy lands in the stream", FaultKind::Duplicate, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ready(50);
    if (HasFatalFailure()) return;
    Fault f;
    f.kind = c.kind;
    f.command = kora::KORA_CMD_START_SCAN;
    f.untilNextCommand = c.untilNextCommand;
    sim->InjectFault(f);
    ASSERT_EQ(KoraStartScanning(handle), 0u);
    ExpectScans(6);
    uint32_t errors = 0;
    ASSERT_EQ(KoraGetCommStats(handle, nullptr, nullptr, &errors), 0u);
    EXPECT_EQ(errors, c.dropped);
    EXPECT_EQ(StartsSent(), std::vector<std::string>(c.starts, kStart));
    ASSERT_EQ(KoraStopScanning(handle), 0u);
    ASSERT_EQ(KoraDetach(handle), 0u);
    handle = 0;
  }
}

// A module silent through every try: the start fails with the time-out, after its three start
// commands, and the session does not stream.
TEST_F(Scanning, AModuleSilentThroughEveryTryFailsTheStartWithTheTimeOut) {
  Ready(50);
  sim->SetSilent(true);
  const auto start = Clock::now();
  EXPECT_EQ(KoraStartScanning(handle), DAQ_ERR_TIMEOUT);
  EXPECT_LE(MsSince(start), 3 * (100.0 + 100.0) + 300.0);
  EXPECT_EQ(StartsSent(), std::vector<std::string>(3, kStart));
  EXPECT_TRUE(FramesFromModule().empty());
  EXPECT_FALSE(Device().IsStreaming());
  sim->SetSilent(false);
  EXPECT_EQ(KoraStartScanning(handle), 0u);
  ExpectScans(2);
}

// Any other status record in the stream keeps its meaning, also after a retried start.
TEST_F(Scanning, OnlyTheStaleAnswersOfARetriedStartAreDropped) {
  Ready(50);
  Fault f;
  f.kind = FaultKind::Delay;
  f.command = kora::KORA_CMD_START_SCAN;
  f.untilNextCommand = true;
  sim->InjectFault(f);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  ExpectScans(3);
  // A second wrong-mode status, and another status, are failures of the scans they stand for.
  sim->SendUnsolicited(koratest::Frame(0, {2}));
  sim->SendUnsolicited(koratest::Frame(0, {7}));
  std::vector<uint32_t> results;
  for (int k = 0; k < 20 && results.size() < 8; ++k) {
    std::array<double, kChannels> values{};
    double cj = 0;
    const uint32_t r = ReadScanWithin(2000, nullptr, nullptr, values.data(), nullptr, nullptr, nullptr, &cj);
    if (r != 0) results.push_back(r);
    if (results.size() == 2) break;
  }
  EXPECT_EQ(results, (std::vector<uint32_t>{KORA_STATUS_ERROR + 2, KORA_STATUS_ERROR + 7}));
}

// Set-up calls while the session scans would remap or reconvert the running stream: refused,
// and the scans go on under the channels they were started with.
TEST_F(Scanning, SetUpCallsAreRefusedWhileScanning) {
  Ready(50);
  ASSERT_EQ(KoraStartScanning(handle), 0u);
  ExpectScans(1);
  sim->ClearLog();
  scantest::Records reversed;
  for (int pin = kChannels; pin >= 1; --pin) reversed.Add(pin, -1, 0);
  const std::vector<double> table(4 * 80 * 2, 1.0);
  const double coefs[2] = {0.0, 1.0};
  struct Case {
    const char* what;
    uint32_t result;
  };
  const std::vector<Case> cases = {
      {"KoraConfigureChannels", KoraConfigureChannels(handle, reversed.Count(), reversed.Data(), reversed.Coefs())},
      {"KoraSetup", KoraSetup(handle, 50, reversed.Count(), reversed.Data(), reversed.Coefs())},
      {"KoraSetScalingFactors",
       KoraSetScalingFactors(handle, table.data(), table.data(), table.data(), 80, 1, 4, 0.0, 1)},
      {"KoraSetCJCcoefs", KoraSetCJCcoefs(handle, coefs, 2)},
      {"KoraSetTempCurveCal", KoraSetTempCurveCal(handle, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, DAQ_ERR_STREAMING) << c.what;
  ExpectScans(3);
  EXPECT_TRUE(SentHex().empty()) << "nothing went to the module";
  // Stopped, the session takes them again.
  ASSERT_EQ(KoraStopScanning(handle), 0u);
  EXPECT_EQ(KoraConfigureChannels(handle, reversed.Count(), reversed.Data(), reversed.Coefs()), 0u);
  EXPECT_EQ(KoraSetCJCcoefs(handle, coefs, 2), 0u);
  EXPECT_EQ(KoraSetTempCurveCal(handle, nullptr), 0u);
}

// 34 channels every 10 ms need nearly four times what 38400 baud carries: the module loses the
// scans the line cannot carry, and a stop is answered behind a few scans at most.
TEST_F(Scanning, AStopReachesAModuleWhoseLineCannotCarryItsScans) {
  Ready(10, 34);
  sim->SetPacing(true);
  ASSERT_EQ(StartOnALoadedMachine(), 0u);
  const auto until = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < until) {
    std::array<double, 34> values{};
    double cj = 0;
    uint16_t word = 0;
    KoraReadBufferedScan(handle, nullptr, nullptr, values.data(), &cj, &word);
    LetTimePass(5);  // reads at a pace
  }
  sim->ClearLog();
  const auto start = Clock::now();
  EXPECT_EQ(KoraStopScanning(handle), 0u);
  EXPECT_LT(MsSince(start), 700.0);
  EXPECT_EQ(SentHex(), std::vector<std::string>{kStopScan});
  EXPECT_FALSE(sim->Setup().scanning);
  EXPECT_GT(sim->ScansOverrun(), 50u);
}

}  // namespace

}  // namespace start_faults_test
