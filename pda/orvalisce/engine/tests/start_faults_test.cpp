// A measurement on the simulated module that meets one transient link fault while it starts: at
// the attach (a late copy of the identity reply) or at the start command (its answer lost,
// garbled, late or sent twice). The measurement starts and scans, the window hears nothing it
// would not hear on a clean line, and the wire holds the clean run's commands byte for byte plus
// the one retry the fault called for. A module silent through every try of the start is still
// reported as a dead line.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"

namespace start_faults_test {

using namespace exectest;

namespace {

constexpr int32_t kPort = 11;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
const char* const kStartFrame = "A5 00 56 04 02 00 00 00 01 01";

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    s += buf;
  }
  return s;
}

// The frames the module received, byte for byte, up to the first start command and the retries
// right behind it; a run of identical status polls (their number depends on timing) counted once.
std::vector<std::string> FramesUpToTheStart(const kora_sim::Simulator& sim) {
  std::vector<std::string> out;
  for (const auto& e : sim.Log()) {
    if (e.direction != kora_sim::Direction::ToModule || e.type() < 0) continue;
    const std::string frame = Hex(e.bytes);
    if (!out.empty() && out.back() == kStartFrame && frame != kStartFrame) break;
    if (e.type() == 0x00 && !out.empty() && out.back() == frame) continue;
    out.push_back(frame);
  }
  return out;
}

struct Case {
  const char* name;
  kora_sim::FaultKind kind;
  int command;
  bool untilNextCommand;
  int retries;  // start commands beyond the first
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class StartFaults : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    WriteConfigFile(u"wafer.WAF", u"2D0A0B0C0D0E", u"PN-RAW", {Sensor(0), Sensor(1), Sensor(2), Sensor(3)});
  }

  void StartModule() {
    kora_sim::Options o;
    o.modelRow = 25;
    o.calibrationBusyMs = 50;
    sim_ = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim_->Publish(root_.path(), kPort)) << sim_->LastError();
    sim_->SetIdChip(1, kSensorRom);
    const std::vector<int> pins = sim_->model().PinMap();
    for (int i = 0; i < 4; ++i) sim_->SetSignal(pins[size_t(i)], kora_sim::Signal::Constant(2000 + 10 * i));
  }

  // A plain measurement until `scans` scans reached the window, then Stop; the frames the module
  // got. Fails the test if it does not scan.
  std::vector<std::string> Measure(RecordingHost& host, size_t scans) {
    // The window reads each scan it is told of, as the main window does.
    std::atomic<CKoraExec*> self{nullptr};
    host.onSend = [&self](uint32_t message, uint64_t) -> std::optional<int64_t> {
      CKoraExec* e = self.load();
      if (message == WM_KORA_NEW_SCAN && e != nullptr) {
        std::array<float, 4> values{};
        float cj = 0;
        e->ReadScanSnapshot(nullptr, values.data(), &cj);
      }
      return 0;
    };
    CScanDataBuffer ring(64);
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host, 500u, &ring,
                                            engine::kRawModeSensors, u"F_");
    self = exec.get();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_NEW_SCAN, 20000, scans)) << host.Transcript();
    exec->Stop();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 5000)) << host.Transcript();
    self = nullptr;
    exec.reset();
    host.onSend = nullptr;
    return FramesUpToTheStart(*sim_);
  }

  DeviceRoot root_;
  std::unique_ptr<kora_sim::Simulator> sim_;
};

TEST_P(StartFaults, TheMeasurementStartsAndScans) {
  const Case& c = GetParam();
  // The clean run gives the frames to expect.
  StartModule();
  if (HasFatalFailure()) return;
  RecordingHost clean;
  std::vector<std::string> expected = Measure(clean, 2);
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(expected.back(), kStartFrame);
  for (int k = 0; k < c.retries; ++k) expected.push_back(kStartFrame);
  const std::vector<Step> cleanSteps = Steps(clean.Calls());

  StartModule();
  if (HasFatalFailure()) return;
  kora_sim::Fault f;
  f.kind = c.kind;
  f.command = c.command;
  f.untilNextCommand = c.untilNextCommand;
  sim_->InjectFault(f);
  RecordingHost host;
  EXPECT_EQ(Measure(host, 3), expected);
  EXPECT_EQ(host.Count(WM_KORA_ERROR), 0u) << host.Transcript();
  // Nothing the window hears differs from the clean run's: the same steps up to the scans, then
  // scans only, then STOPPED.
  const std::vector<Step> steps = Steps(host.Calls());
  size_t head = 0;
  while (head < cleanSteps.size() && cleanSteps[head] != S(WM_KORA_NEW_SCAN)) ++head;
  ASSERT_GT(steps.size(), head + 3) << host.Transcript();
  EXPECT_EQ(std::vector<Step>(steps.begin(), steps.begin() + long(head)),
            std::vector<Step>(cleanSteps.begin(), cleanSteps.begin() + long(head)))
      << host.Transcript();
  for (size_t i = head; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], S(WM_KORA_NEW_SCAN)) << host.Transcript();
  EXPECT_EQ(steps.back(), P(WM_KORA_STOPPED));
}

INSTANTIATE_TEST_SUITE_P(
    OneFault, StartFaults,
    ::testing::Values(Case{"IdentityReplyCopyAfterTheInfoCommand", kora_sim::FaultKind::Duplicate, 0x64, true, 0},
                      Case{"StartAnswerLost", kora_sim::FaultKind::Drop, 0x56, false, 1},
                      Case{"StartAnswerGarbled", kora_sim::FaultKind::FlipBit, 0x56, false, 1},
                      Case{"StartAnswerLateTakenForTheRetrys", kora_sim::FaultKind::Delay, 0x56, true, 1},
                      Case{"StartAnswerSentTwice", kora_sim::FaultKind::Duplicate, 0x56, false, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A module that goes silent as the start is sent: three start commands, no answer, and the
// window is told the line is dead (the time-out, right after it was told the scans start).
TEST(StartFaultsSilent, AModuleSilentThroughEveryTryIsADeadLine) {
  DeviceRoot root;
  WriteConfigFile(u"wafer.WAF", u"2D0A0B0C0D0E", u"PN-RAW", {Sensor(0), Sensor(1), Sensor(2), Sensor(3)});
  kora_sim::Options o;
  o.modelRow = 25;
  o.calibrationBusyMs = 50;
  kora_sim::Simulator sim(o);
  ASSERT_TRUE(sim.Publish(root.path(), kPort)) << sim.LastError();
  sim.SetIdChip(1, kSensorRom);
  RecordingHost host;
  host.onSend = [](uint32_t, uint64_t) -> std::optional<int64_t> { return 0; };
  host.onPost = [&](uint32_t message, uint64_t, int64_t) {
    if (message == WM_KORA_STARTING_SCANS) sim.SetSilent(true);
  };
  CScanDataBuffer ring(64);
  auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host, 500u, &ring,
                                          engine::kRawModeSensors, u"F_");
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_ERROR, 20000)) << host.Transcript();
  EXPECT_EQ(uint32_t(host.Find(WM_KORA_ERROR)->lParam), 0x3000000Du);
  const std::vector<Step> steps = Steps(host.Calls());
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], P(WM_KORA_STARTING_SCANS)) << host.Transcript();
  EXPECT_EQ(steps.back(), P(WM_KORA_ERROR)) << host.Transcript();
  std::vector<std::string> frames = FramesUpToTheStart(sim);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(frames.end() - 3, frames.end()), std::vector<std::string>(3, kStartFrame));
  EXPECT_EQ(host.Count(WM_KORA_NEW_SCAN), 0u);
  exec.reset();
}

}  // namespace

}  // namespace start_faults_test
