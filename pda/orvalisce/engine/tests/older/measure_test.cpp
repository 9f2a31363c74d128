// The older build's executive on the simulated module through libKORAcomm-v4.so: the one-step
// attach, the set-up of channel list and scan period in one call, and scans with their values.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"

using namespace exectest;

namespace {

constexpr int32_t kPort = 7;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x66};
const std::u16string kSensorId = u"2D1122334466";

struct Snapshot {
  uint32_t elapsed = 0;
  std::vector<float> values;
};

class OlderMeasure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "Logs");
    SetWaferSelectMethod(0, true);
    host_.onSend = [this](uint32_t message, uint64_t) -> std::optional<int64_t> {
      CKoraExec* e = self_.load();
      if (message == WM_KORA_NEW_SCAN && e != nullptr) {
        Snapshot s;
        s.values.assign(size_t(std::max(e->GetChannelCount(), 0)), -1.0f);
        if (e->ReadScanSnapshot(&s.elapsed, s.values.data(), nullptr) == 0) {
          std::lock_guard<std::mutex> lock(m_);
          snapshots_.push_back(s);
        }
      }
      return 0;
    };
  }
  void TearDown() override {
    self_ = nullptr;
    exec_.reset();
    sim_.reset();
  }

  void StartModule(int row) {
    kora_sim::Options o;
    o.modelRow = row;
    o.calibrationBusyMs = 50;
    sim_ = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim_->Publish(root_.path(), kPort)) << sim_->LastError();
    sim_->SetIdChip(1, kSensorRom);
    pins_ = sim_->model().PinMap();
  }

  std::vector<Snapshot> Snapshots() {
    std::lock_guard<std::mutex> lock(m_);
    return snapshots_;
  }

  DeviceRoot root_;
  std::unique_ptr<kora_sim::Simulator> sim_;
  std::vector<int> pins_;
  RecordingHost host_;
  CScanDataBuffer ring_{64};
  std::unique_ptr<CKoraExec> exec_;
  std::atomic<CKoraExec*> self_{nullptr};
  std::mutex m_;
  std::vector<Snapshot> snapshots_;
};

// A first-generation module (KM-0217-001) measured with raw counts: attached, identified, set up
// at the module's scan period, and every output scan carries the counts the channels were given.
TEST_F(OlderMeasure, RawCountsOnAFirstGenerationModule) {
  StartModule(1);
  WriteConfigFile(u"raw.WAF", kSensorId, u"PN-RAW", {Sensor(0), Sensor(1), Sensor(2)});
  sim_->SetSignal(pins_[0], kora_sim::Signal::Constant(1234));
  sim_->SetSignal(pins_[1], kora_sim::Signal::Constant(2345));
  sim_->SetSignal(pins_[2], kora_sim::Signal::Constant(3456));

  exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, 250u, &ring_,
                                      engine::kRawModeSensors, u"V4_");
  self_ = exec_.get();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 4)) << host_.Transcript();
  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();

  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  EXPECT_EQ(host_.Count(WM_KORA_IDENTIFIED), 1u);
  EXPECT_EQ(exec_->GetModuleSerialNumber(), u"KS000001");
  EXPECT_EQ(exec_->GetModuleGeneration(), 1u);
  EXPECT_EQ(exec_->GetSensorId(), kSensorId);
  EXPECT_EQ(sim_->Setup().periodMs, 125);
  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_GE(snaps.size(), 4u);
  for (const Snapshot& s : snaps) {
    SCOPED_TRACE(s.elapsed);
    EXPECT_EQ(s.elapsed % 250, 0u);
    ASSERT_EQ(s.values.size(), 3u);
    EXPECT_FLOAT_EQ(s.values[0], 1234.0f);
    EXPECT_FLOAT_EQ(s.values[1], 2345.0f);
    EXPECT_FLOAT_EQ(s.values[2], 3456.0f);
  }
}

}  // namespace
