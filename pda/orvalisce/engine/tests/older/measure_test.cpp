// The older build's executive on the simulated module through libKORAcomm-v4.so: the one-step
// attach, the set-up of channel list and scan period in one call, scans with their values, and the
// module's A/D readings asked for once a second and taken from the stream between the scans.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"

namespace measure_test {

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

  void StartRawMeasurement() {
    WriteConfigFile(u"raw.WAF", kSensorId, u"PN-RAW", {Sensor(0), Sensor(1), Sensor(2)});
    sim_->SetSignal(pins_[0], kora_sim::Signal::Constant(1234));
    sim_->SetSignal(pins_[1], kora_sim::Signal::Constant(2345));
    sim_->SetSignal(pins_[2], kora_sim::Signal::Constant(3456));
    exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, 250u, &ring_,
                                        engine::kRawModeSensors, u"V4_");
    self_ = exec_.get();
  }

  void StopAndWait() {
    exec_->Stop();
    ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
  }

  // The snapshots came every 250 ms of module time without a gap, each with the channels' counts.
  void ExpectUndisturbedScans() {
    const std::vector<Snapshot> snaps = Snapshots();
    ASSERT_GE(snaps.size(), 4u);
    for (size_t i = 0; i < snaps.size(); ++i) {
      SCOPED_TRACE(snaps[i].elapsed);
      EXPECT_EQ(snaps[i].elapsed, 250u * (i + 1));
      ASSERT_EQ(snaps[i].values.size(), 3u);
      EXPECT_FLOAT_EQ(snaps[i].values[0], 1234.0f);
      EXPECT_FLOAT_EQ(snaps[i].values[1], 2345.0f);
      EXPECT_FLOAT_EQ(snaps[i].values[2], 3456.0f);
    }
  }

  // When the module heard the A/D trigger (command 0x5F), in order.
  std::vector<std::chrono::steady_clock::time_point> Triggers() {
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const kora_sim::LogEntry& e : sim_->Log())
      if (e.direction == kora_sim::Direction::ToModule && e.type() == 0x5F) out.push_back(e.time);
    return out;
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
  StartRawMeasurement();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 4)) << host_.Transcript();
  StopAndWait();

  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  EXPECT_EQ(host_.Count(WM_KORA_IDENTIFIED), 1u);
  EXPECT_EQ(exec_->GetModuleSerialNumber(), u"KS000001");
  EXPECT_EQ(exec_->GetModuleGeneration(), 1u);
  EXPECT_EQ(exec_->GetSensorId(), kSensorId);
  EXPECT_EQ(sim_->Setup().periodMs, 125);
  ExpectUndisturbedScans();
}

// While scanning, the executive asks for the module's A/D readings about once a second; they come
// in the stream between the scans without disturbing them, and ReadModuleAdValues gives them.
// Before the first have come it says so, and the readings are 0.
TEST_F(OlderMeasure, AdReadingsComeOnceASecondBetweenTheScans) {
  StartModule(1);
  sim_->SetADReadings({812, -2, 399, 32767});
  StartRawMeasurement();
  EXPECT_EQ(exec_->HasModuleAdValues(), 0);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 1)) << host_.Transcript();
  ASSERT_TRUE(sim_->WaitUntil([&] { return exec_->HasModuleAdValues() == 1; }, 5000));
  int16_t ad[4] = {1, 1, 1, 1};
  ASSERT_EQ(exec_->ReadModuleAdValues(&ad[0], &ad[1], &ad[2], &ad[3]), 0u);
  EXPECT_EQ(std::vector<int16_t>(ad, ad + 4), std::vector<int16_t>({812, -2, 399, 32767}));
  // New readings arrive with the next request.
  sim_->SetADReadings({700, 400, 0, -1});
  ASSERT_TRUE(sim_->WaitUntil(
      [&] {
        int16_t first = 0;
        return exec_->ReadModuleAdValues(&first, nullptr, nullptr, nullptr) == 0 && first == 700;
      },
      5000));
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 14)) << host_.Transcript();
  StopAndWait();

  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  ExpectUndisturbedScans();
  // About one request a second: at least three in the 3.5 s and more of scanning, no gap of more
  // than three seconds, and no burst. The times are those at which the simulator read them, so a
  // late read shortens the gap after it: each gap only has to show a pause, the span all of them.
  const auto triggers = Triggers();
  ASSERT_GE(triggers.size(), 3u);
  for (size_t i = 1; i < triggers.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(triggers[i] - triggers[i - 1]).count();
    EXPECT_GE(gap, 600) << i;
    EXPECT_LE(gap, 3000) << i;
  }
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(triggers.back() - triggers.front()).count(),
            long(triggers.size() - 1) * 900 - 100);
}

// An A/D record of the wrong length in place of a scan is no fault of the link: the scans go on,
// and the readings come with the next request.
TEST_F(OlderMeasure, AnAdRecordOfTheWrongLengthIsNoFault) {
  StartModule(1);
  sim_->SetADReadings({5, 6, 7, 8});
  StartRawMeasurement();
  int16_t ad[4] = {};
  auto readingsAre = [&](std::vector<int16_t> expected) {
    return exec_->ReadModuleAdValues(&ad[0], &ad[1], &ad[2], &ad[3]) == 0 &&
           std::vector<int16_t>(ad, ad + 4) == expected;
  };
  ASSERT_TRUE(sim_->WaitUntil([&] { return exec_->HasModuleAdValues() == 1; }, 20000)) << host_.Transcript();
  EXPECT_TRUE(readingsAre({5, 6, 7, 8}));
  // The next record is spoiled, the one after it sound.
  kora_sim::Fault wrong;
  wrong.kind = kora_sim::FaultKind::Replace;
  wrong.target = kora_sim::FaultTarget::StreamData;
  wrong.bytes = {0, 1, 0, 2, 0, 3};
  sim_->InjectFault(wrong);
  sim_->SetADReadings({9, 9, 9, 9});
  ASSERT_TRUE(sim_->WaitUntil([&] { return readingsAre({9, 9, 9, 9}); }, 6000));
  StopAndWait();
  size_t spoiled = 0;
  for (const kora_sim::LogEntry& e : sim_->Log())
    spoiled += e.direction == kora_sim::Direction::FromModule && e.type() == '_' && e.bytes.size() != 14;
  EXPECT_EQ(spoiled, 1u);
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  ExpectUndisturbedScans();
  // Without a session the library's answer comes back.
  EXPECT_EQ(exec_->ReadModuleAdValues(&ad[0], nullptr, nullptr, nullptr), uint32_t(DAQ_ERR_BAD_HANDLE));
}

// A test measurement of a wafer whose part number the test does not admit ends with the
// part-number error before the module is set up; one it admits measures.
TEST_F(OlderMeasure, ATestAdmitsOnlyItsWafers) {
  StartModule(1);
  WriteConfigFile(u"raw.WAF", kSensorId, u"PN-RAW", {Sensor(0)}, u"SN-1");
  struct Case {
    const char16_t* part;
    uint32_t message;
    int64_t code;
  };
  for (const Case& c : {Case{u"PN-OTHER", WM_KORA_ERROR, int64_t(engine::DAQ_ERR_TEST_PART_NUMBER)},
                        Case{u"PN-RAW", WM_KORA_CALIBRATING, 0}}) {
    SCOPED_TRACE(Narrow(c.part));
    RecordingHost host;
    CCeTestSpec test;
    test.SetAllowAnySerialNum(1);
    test.SetWaferPartNums(1, &c.part);
    exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, &test, kPort, &host, 250u, &ring_,
                                        engine::kRawModeSensors, u"T_");
    ASSERT_TRUE(host.WaitForMessage(c.message, 20000)) << host.Transcript();
    if (c.message == WM_KORA_ERROR) {
      const std::vector<HostCall> calls = host.Calls();
      const auto error = std::find_if(calls.begin(), calls.end(),
                                      [](const HostCall& h) { return h.message == WM_KORA_ERROR; });
      ASSERT_NE(error, calls.end());
      EXPECT_EQ(error->lParam, c.code) << host.Transcript();
      EXPECT_EQ(host.Count(WM_KORA_CALIBRATING), 0u);
    }
    exec_->Stop();
    host.WaitForMessage(WM_KORA_STOPPED, 5000);
    exec_.reset();
  }
}

}  // namespace

}  // namespace measure_test
