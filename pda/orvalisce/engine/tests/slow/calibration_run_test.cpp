// Resistance calibration runs on the simulated module, in real time (a run lasts its length, here
// 11 s): a check of the module's calibration against a standard, which the window sees as
// deviations in degrees, and a full calibration measured without correction; then the
// calibration point the window takes from the finished run, and the calibration it stores in the
// module's memory.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <mutex>

#include "engine/cal_point.h"
#include "engine/cal_record.h"
#include "engine/cal_selection.h"
#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_memory.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
#include "setup_support.h"

namespace calibration_run_test {

using namespace exectest;

namespace {

constexpr int32_t kPort = 11;
const std::array<uint8_t, 6> kStandardRom = {0x2D, 0x99, 0x88, 0x77, 0x66, 0x55};
const std::string kStandardId = "2D9988776655";
constexpr uint32_t kRunMs = 11000;

bool IsDisabled(float v) { return std::bit_cast<uint32_t>(v) == engine::kDisabledChannelValue; }

struct Snapshot {
  uint32_t elapsed = 0;
  std::vector<float> values;
};

class CalibrationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    kora_sim::Options o;
    o.modelRow = 25;  // KM-0434-301: generation 3, one ADC bank: the run's period is 500 ms
    o.calibrationBusyMs = 50;
    sim_ = std::make_unique<kora_sim::Simulator>(o);
    ASSERT_TRUE(sim_->Publish(root_.path(), kPort)) << sim_->LastError();
    sim_->SetIdChip(1, kStandardRom);
    pins_ = sim_->model().PinMap();
    // A three-resistor 100 ohm standard, known by its ID chip.
    WriteOhmFile(root_.path(), "std.ohm", kStandardId, {100.0f, 110.0f, 120.0f}, 100.0f);
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"CalCheckDurationMsecs", kRunMs);
    RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"FullCalDurationMsecs", kRunMs);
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
      return message == WM_KORA_ASK_CALIBRATE ? answer_ : 0;
    };
  }
  void TearDown() override {
    self_ = nullptr;
    exec_.reset();
    sim_.reset();
  }

  void Start() {
    exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, kPort, &host_, 1000u, &ring_,
                                        engine::kRawModeSensors, u"CAL_");
    self_ = exec_.get();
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
  int64_t answer_ = 1;
};

// A check: the window is asked (a calibration exists), the run is a check at 500 ms; from 10 s on
// the scans show the deviations from the standard in degrees (0.385 ohms per degree); the run ends
// at its length, stops the module's scanning, and its point holds the averaged resistances. A
// channel switched off before the run settles enters no average.
TEST_F(CalibrationRun, CheckShowsDeviationsAndGivesItsPoint) {
  setuptest::CalSpec rtd;
  rtd.time = GetCurrentTime1904() - 86400;
  rtd.offset = 800000.0;
  rtd.gain = 3e-6;
  ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Orvalis\\Calibrations\\KS000001.rtd", rtd), 0u);
  const kora_sim::Scaling scaling{800000.0, 3e-6, 0.0};
  const double measured[3] = {100.385, 110.77, 119.615};  // +1, +2 and -1 degrees
  for (int i = 0; i < 3; ++i) sim_->SetSignal(pins_[size_t(i)], kora_sim::Signal::Quantity(measured[i], scaling));
  answer_ = 1;
  Start();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STARTING_SCANS, 20000)) << host_.Transcript();
  EXPECT_EQ(exec_->IsCalibrationRun(), 1);
  EXPECT_EQ(exec_->GetPeriod(), 500u);
  EXPECT_EQ(exec_->GetChannelCount(), 3);
  ASSERT_EQ(exec_->SetChannelAcquire(2, 0), 0u);

  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_CALCHECK_DONE, 30000)) << host_.Transcript();
  EXPECT_TRUE(sim_->WaitUntil([&] { return !sim_->Setup().scanning; }, 3000));
  CCalPoint point;
  ASSERT_EQ(exec_->GetCalPoint(&point), 0u);
  float running[3];
  ASSERT_EQ(exec_->GetChannelAverages(running), 0u);
  const std::u16string configPath = exec_->GetConfigPath();
  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();

  const std::optional<HostCall> ask = host_.Find(WM_KORA_ASK_CALIBRATE);
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->wParam, 1u);
  EXPECT_EQ(host_.Count(WM_KORA_CALCHECK_STARTED), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_CALCHECK_DONE), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_CALIBRATION_DONE), 0u);
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();

  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_GE(snaps.size(), 10u);
  EXPECT_EQ(snaps.back().elapsed, kRunMs);  // offered up to the run's length, not after
  for (const Snapshot& s : snaps) {
    SCOPED_TRACE(s.elapsed);
    EXPECT_EQ(s.elapsed % 500, 0u);
    if (s.elapsed <= 10000) {
      EXPECT_NEAR(s.values[0], measured[0], 1e-3);
      EXPECT_NEAR(s.values[1], measured[1], 1e-3);
    } else {
      EXPECT_NEAR(s.values[0], 1.0, 1e-3);
      EXPECT_NEAR(s.values[1], 2.0, 1e-3);
      EXPECT_TRUE(IsDisabled(s.values[2]));
    }
  }

  // The point: the averaged resistances (not the deviations), the standard, the wiring.
  EXPECT_EQ(point.checkFlag, 1);
  ASSERT_EQ(point.GetReadingCount(), engine::kMaxChannels);
  EXPECT_NEAR(point.GetReadings()[0], measured[0], 1e-3);
  EXPECT_NEAR(point.GetReadings()[1], measured[1], 1e-3);
  EXPECT_TRUE(std::isnan(point.GetReadings()[2]));
  EXPECT_TRUE(std::isnan(point.GetReadings()[3]));
  EXPECT_NEAR(running[0], measured[0], 1e-3);
  EXPECT_TRUE(std::isnan(running[2]));
  EXPECT_EQ(point.nominalResistance, 100.0f);
  ASSERT_EQ(point.GetResistanceCount(), 3);
  EXPECT_EQ(point.GetResistances()[2], 120.0f);
  EXPECT_EQ(point.gainCode, 3);
  ASSERT_EQ(point.GetPinMapCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(point.GetPinMap()[i], pins_[size_t(i)]) << i;
  EXPECT_EQ(std::u16string(point.GetModuleSerialNumber()), u"KS000001");
  EXPECT_EQ(point.GetPath(), configPath);
  platform::FileTime now;
  ASSERT_TRUE(platform::FileTimeToLocalFileTime(platform::GetSystemTimeAsFileTime(), now));
  const int64_t age = int64_t(now.Value() - point.timeStamp.Value()) / int64_t(platform::kFileTimeTicksPerSecond);
  EXPECT_GE(age, 10);  // the run started before its 11 s
  EXPECT_LT(age, 120);
}

// A full calibration: nobody's correction applies (the module's counts are the resistances), the
// scans show resistances throughout, and the point is no check.
TEST_F(CalibrationRun, FullCalibrationMeasuresUncorrected) {
  const kora_sim::Scaling uncorrected{0.0, 1.0, 0.0};
  const double ohms[3] = {100.0, 110.0, 120.0};
  for (int i = 0; i < 3; ++i) sim_->SetSignal(pins_[size_t(i)], kora_sim::Signal::Quantity(ohms[i], uncorrected));
  answer_ = 0;
  Start();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_CALIBRATION_DONE, 40000)) << host_.Transcript();
  CCalPoint point;
  ASSERT_EQ(exec_->GetCalPoint(&point), 0u);

  // The run has ended, the module is still attached: the window stores a resistance calibration
  // in the module's own memory (generation 3) and reads it back, with no file to fall back on.
  std::vector<double> offsets(640, 0.0), gains(640, 1.0), addends(640, 0.0);
  gains[80 * 7 + 2] = 1.25;
  addends[80 * 7 + 2] = -0.5;
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  data.calTime = 3'800'000'000u;
  for (size_t i = 0; i < 8; ++i) data.baseID[i] = u"KS000001"[i];
  data.table1 = offsets.data();
  data.table2 = gains.data();
  data.table3 = addends.data();
  data.a = 4;
  data.b = 2;
  data.c = 80;
  CCalDataRecord record;
  ASSERT_EQ(record.InitFromCalStruct(&data), 0u);
  ASSERT_EQ(record.SetCalTables(&data), 0u);
  std::vector<uint8_t> payload;
  ASSERT_EQ(record.Serialize(payload), 0u);
  CModuleMemStore store;
  // The window writes once the worker has let go of the module; until then the call is refused.
  uint32_t written = 0x3000000Cu;
  WaitUntil(
      [&] {
        written = exec_->WriteModuleCalRecord(store, payload.data(), payload.size());
        return written != 0x3000000Cu;
      },
      10000);
  ASSERT_EQ(written, 0u);
  engine::CalFileTables back;
  uint32_t date = 0;
  ASSERT_EQ(exec_->ReadCalibration(engine::kCalTypeResistance, u"\\Orvalis\\Calibrations\\KS000001.rtd", back, &date),
            0u);
  EXPECT_EQ(date, 3'800'000'000u);
  EXPECT_EQ(back.data().table2[80 * 7 + 2], 1.25);
  EXPECT_EQ(back.data().table3[80 * 7 + 2], -0.5);
  EXPECT_EQ(back.data().table2[80 * 7 + 3], 1.0);
  EXPECT_FALSE(std::filesystem::exists(root_.path() / "Orvalis" / "Calibrations" / "KS000001.rtd"));

  exec_->Stop();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();

  const std::optional<HostCall> ask = host_.Find(WM_KORA_ASK_CALIBRATE);
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->wParam, 0u);  // no calibration of this module yet
  EXPECT_EQ(host_.Count(WM_KORA_CALIBRATION_STARTED), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_CALCHECK_DONE), 0u);
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  for (const Snapshot& s : Snapshots())
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.values[size_t(i)], float(ohms[i])) << s.elapsed;
  EXPECT_EQ(point.checkFlag, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(point.GetReadings()[i], float(ohms[i])) << i;
  EXPECT_EQ(point.gainCode, 3);
  EXPECT_EQ(exec_->GetCalDate(1), 0u);  // no calibration was read
}

}  // namespace

}  // namespace calibration_run_test
