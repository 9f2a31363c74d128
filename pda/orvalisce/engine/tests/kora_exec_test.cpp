// The executive's worker on the simulated module over a pseudo-terminal, and on an in-memory module
// where a fault is hard to produce there: the messages the main window gets (which posted, which
// sent, in what order), the commands on the wire, stopping at every step of the attach, a module
// that never streams, and destruction while the worker waits.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
// Last: the library's header defines its result codes as macros.
#include "koracomm/koracomm.h"

using namespace exectest;
using Kind = HostCall::Kind;

namespace {

constexpr int32_t kPort = 7;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x01, 0x02, 0x03, 0x04, 0x05};
const std::u16string kSensorId = u"2D0102030405";

using Clock = std::chrono::steady_clock;
int64_t MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The module's commands as they arrived, a run of status polls counted once.
std::vector<uint8_t> CommandsOnWire(const kora_sim::Simulator& sim) {
  std::vector<uint8_t> out;
  for (const auto& e : sim.Log()) {
    if (e.direction != kora_sim::Direction::ToModule || !e.checksumOk || e.type() < 0) continue;
    const uint8_t command = uint8_t(e.type());
    if (command == 0x00 && !out.empty() && out.back() == 0x00) continue;
    out.push_back(command);
  }
  return out;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char buf[8];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    s += buf;
  }
  return s;
}

class ExecOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    kora_sim::Options o;
    o.modelRow = 25;  // KM-0434-301: generation 3, device type 4, 34 pins, one ADC bank
    o.calibrationBusyMs = 50;
    sim_ = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim_->Publish(root_.path(), kPort)) << sim_->LastError();
    sim_->SetIdChip(1, kSensorRom);
    // Four raw-count sensors on pins 0 to 3 (no calibration needed); the third is switched off.
    WriteConfigFile(u"wafer.WAF", kSensorId, u"PN-RAW",
                    {Sensor(0), Sensor(1), Sensor(2, -1, 0), Sensor(3)});
    const std::vector<int> pins = sim_->model().PinMap();
    for (int i = 0; i < 4; ++i) sim_->SetSignal(pins[size_t(i)], kora_sim::Signal::Constant(1000 + 100 * i));
  }
  void TearDown() override {
    exec_.reset();
    sim_.reset();
  }

  std::unique_ptr<CKoraExec> MakePlain(int32_t rawMode = engine::kRawModeSensors, uint32_t periodMs = 500,
                                       engine::ExecDependencies deps = {}) {
    return std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, periodMs, &ring_, rawMode,
                                       u"T_", deps);
  }

  DeviceRoot root_;
  std::unique_ptr<kora_sim::Simulator> sim_;
  RecordingHost host_;
  CScanDataBuffer ring_{64};
  std::unique_ptr<CKoraExec> exec_;
};

}  // namespace

// A plain measurement from the port opening to the detach after Stop: every message in its order
// and delivery, the commands the module received, and what the scans carried.
TEST_F(ExecOnSimulator, PlainMeasurementMessagesWireAndScans) {
  std::atomic<CKoraExec*> self{nullptr};
  std::mutex snapshotsLock;
  std::vector<std::pair<uint32_t, std::array<float, 4>>> snapshots;
  host_.onSend = [&](uint32_t message, uint64_t) -> std::optional<int64_t> {
    CKoraExec* e = self.load();
    if (message == WM_KORA_NEW_SCAN && e != nullptr) {
      // The window reads the newest scan while the worker waits.
      uint32_t elapsed = 0;
      std::array<float, 4> values{};
      float cj = 0;
      EXPECT_EQ(e->ReadScanSnapshot(&elapsed, values.data(), &cj), 0u);
      EXPECT_EQ(e->ReadScanSnapshot(&elapsed, values.data(), &cj), engine::GEN_ERR_NO_NEW_SCAN);
      std::lock_guard<std::mutex> lock(snapshotsLock);
      snapshots.emplace_back(elapsed, values);
    }
    return 0;
  };
  exec_ = MakePlain();
  self = exec_.get();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 15000, 3)) << host_.Transcript();

  // What the window reads while scanning.
  EXPECT_EQ(exec_->GetSensorId(), kSensorId);
  EXPECT_EQ(exec_->GetAdapterId(), u"");
  EXPECT_EQ(exec_->GetModuleSerialNumber(), u"KS000001");
  EXPECT_EQ(exec_->GetModuleFirmware(), u"3.21A");
  EXPECT_EQ(exec_->GetModuleGeneration(), 3u);
  EXPECT_EQ(exec_->UsesAuxCalFile(), 1);
  EXPECT_EQ(exec_->GetChannelCount(), 4);
  EXPECT_EQ(exec_->GetChannelAcquire(1), 1);
  EXPECT_EQ(exec_->GetChannelAcquire(2), 0);
  EXPECT_EQ(exec_->GetChannelAcquire(4), 0);
  EXPECT_EQ(PartNumberOf(*exec_), u"PN-RAW");
  EXPECT_EQ(exec_->GetConfigPath(), u"\\Orvalis\\Wafer Configs\\wafer.WAF");
  EXPECT_EQ(exec_->IsCalibrationRun(), 0);

  const auto stopAt = Clock::now();
  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
  EXPECT_LT(MsSince(stopAt), 2000);

  // Messages: posted and sent, in order, then scans until the stop.
  std::vector<Step> steps = Steps(host_.Calls());
  const std::vector<Step> head = {
      P(WM_KORA_CONNECT_BEGIN), S(WM_KORA_PORT_OPENING), S(WM_KORA_PORT_OPENED), P(WM_KORA_CONNECT_END),
      P(WM_KORA_RESET_BEGIN),   P(WM_KORA_INITIALIZING), P(WM_KORA_IDENTIFIED),  P(WM_KORA_CHECKING_SENSORS),
      P(WM_KORA_CALIBRATING),   P(WM_KORA_STARTING_SCANS)};
  ASSERT_GE(steps.size(), head.size() + 4) << host_.Transcript();
  EXPECT_EQ(std::vector<Step>(steps.begin(), steps.begin() + long(head.size())), head) << host_.Transcript();
  EXPECT_EQ(steps.back(), P(WM_KORA_STOPPED));
  for (size_t i = head.size(); i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i], S(WM_KORA_NEW_SCAN)) << i;
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u);

  // The connecting sound: looped while the port opens, stopped after.
  std::vector<HostCall> sounds;
  for (const HostCall& c : host_.Calls())
    if (c.kind == Kind::Sound) sounds.push_back(c);
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].text, u"RADARPING");
  EXPECT_TRUE(sounds[0].loop);
  EXPECT_EQ(sounds[1].text, u"");

  // The wire: attach (status, identity EEPROM, info), reset and its polls, wafer IDs, the sensor
  // chip's first header, the onboard image's directory, the channel set-up (mask, the default
  // channel settings, period), the calibration and the start; nothing after the start, and no stop
  // command: the module is detached as it streams.
  const std::vector<uint8_t> wire = CommandsOnWire(*sim_);
  const std::vector<uint8_t> expected = {0x00, 0x64, 0x47, 0x40, 0x00, 0x60, 0x6D, 0x6C, 0x55,
                                         0x71, 0x71, 0x54, 0x4A, 0x00, 0x56};
  EXPECT_EQ(Hex(wire), Hex(expected));
  const kora_sim::SetupState setup = sim_->Setup();
  EXPECT_EQ(setup.periodMs, 125);  // the module scans fast; the executive outputs every 500 ms
  const std::vector<int> pins = sim_->model().PinMap();
  EXPECT_EQ(setup.MaskChannels(), (std::vector<int>{pins[0], pins[1], pins[2], pins[3]}));

  // The port is free again: the session was detached.
  KoraSessionHandle again = 0;
  EXPECT_EQ(KoraAttachQuick(kPort, &again), 0u);
  if (again != 0) KoraDetach(again);

  // Scans: one output per 500 ms of module time, the raw counts of the channels, the switched-off
  // channel carrying the disabled word.
  std::lock_guard<std::mutex> lock(snapshotsLock);
  ASSERT_GE(snapshots.size(), 3u);
  for (size_t i = 0; i < snapshots.size(); ++i) {
    const auto& [elapsed, values] = snapshots[i];
    EXPECT_EQ(elapsed % 500, 0u) << elapsed;
    EXPECT_FLOAT_EQ(values[0], 1000.0f);
    EXPECT_FLOAT_EQ(values[1], 1100.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(values[2]), engine::kDisabledChannelValue);
    EXPECT_FLOAT_EQ(values[3], 1300.0f);
    if (i > 0) {
      EXPECT_GT(elapsed, snapshots[i - 1].first);
    }
  }
  CStatsSnapshot stats;
  exec_->GetStatistics(stats);
  EXPECT_FLOAT_EQ(stats.min, 1000.0f);
  EXPECT_FLOAT_EQ(stats.max, 1300.0f);
  EXPECT_NEAR(stats.mean, (1000.0f + 1100.0f + 1300.0f) / 3.0f, 1e-3);
  ring_.Lock();
  EXPECT_GE(ring_.GetFilledCount(), 4);
  CScanRecord last;
  EXPECT_TRUE(ring_.ReadRecord(ring_.GetWriteIndex(), last));
  ring_.Unlock();
  EXPECT_FLOAT_EQ(last.values[3], 1300.0f);
}
