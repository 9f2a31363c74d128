// Whole measurements on the simulated module over a pseudo-terminal: the module is told what its
// channels measure (thermocouples at known temperatures, resistances through known calibrations,
// raw counts), and the temperatures the window's snapshots, the statistics and the datalog rows
// carry must be those, within what the conversion resolves. Plain, test and timed measurements, and
// a calibration prompt that is cancelled.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <mutex>

#include "engine/cal_record.h"
#include "engine/datalog_reader.h"
#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_memory.h"
#include "engine/scan_buffer.h"
#include "exec_support.h"
#include "kora_sim/simulator.h"
#include "korafile/test_spec.h"
#include "setup_support.h"
#include "koracomm/thermocouple.h"
#include "module_images.h"
#include "wait_until.h"

namespace exec_measure_test {

using namespace exectest;

namespace {

constexpr int32_t kPort = 9;
const std::array<uint8_t, 6> kSensorRom = {0x2D, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::u16string kSensorId = u"2D1122334455";
const std::u16string kModuleSerial = u"KS000001";  // the simulator's
constexpr uint32_t kDay = 86400;

bool IsDisabled(float v) { return std::bit_cast<uint32_t>(v) == engine::kDisabledChannelValue; }

struct Snapshot {
  uint32_t elapsed = 0;
  std::vector<float> values;
  float coldJunction = 0.0f;
};

struct Row {
  uint32_t time;
  std::vector<float> columns;
};

class Measure : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "Logs");
    SetWaferSelectMethod(0, true);
    host_.onSend = [this](uint32_t message, uint64_t) -> std::optional<int64_t> {
      CKoraExec* e = self_.load();
      if (message == WM_KORA_NEW_SCAN && e != nullptr) {
        Snapshot s;
        s.values.assign(size_t(std::max(e->GetChannelCount(), 0)), -1.0f);
        if (e->ReadScanSnapshot(&s.elapsed, s.values.data(), &s.coldJunction) == 0) {
          std::lock_guard<std::mutex> lock(m_);
          snapshots_.push_back(s);
        }
      }
      if (message == WM_KORA_START_LOGGING && e != nullptr) {
        const uint32_t r = e->OpenDatalog(u"comment", u"operator", u"\\Logs\\");
        EXPECT_EQ(r, 0u);
      }
      if (message == WM_KORA_ASK_CALIBRATE) return askAnswer_;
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

  void MakePlain(int autolog, uint32_t periodMs, int32_t rawMode = engine::kRawModeSensors) {
    exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, autolog, 0, kPort, &host_, periodMs, &ring_,
                                        rawMode, u"E2E_");
    self_ = exec_.get();
  }

  std::vector<Snapshot> Snapshots() {
    std::lock_guard<std::mutex> lock(m_);
    return snapshots_;
  }

  // Stops the measurement and waits for its end.
  void StopAndWait() {
    exec_->Stop();
    ASSERT_TRUE(host_.WaitForMessage(WM_KORA_STOPPED, 5000)) << host_.Transcript();
  }

  // The datalog's header and rows (the measurement has ended, the file is closed).
  std::vector<Row> DatalogRows(COV3DataLogHeader* header) {
    CWceDatalogFile file;
    std::vector<Row> rows;
    EXPECT_EQ(file.OpenFile(exec_->GetDatalogPath(), 0), 0u) << Narrow(exec_->GetDatalogPath());
    EXPECT_EQ(file.ReadHeader(header), 0u);
    for (uint32_t r = 0; r < header->rowCount; ++r) {
      Row row;
      row.columns.assign(header->columnCount, 0.0f);
      EXPECT_EQ(file.ReadIndexedDataRows(r, row.columns.data(), &row.time, 1), 0u);
      rows.push_back(row);
    }
    return rows;
  }

  DeviceRoot root_;
  std::unique_ptr<kora_sim::Simulator> sim_;
  std::vector<int> pins_;
  RecordingHost host_;
  CScanDataBuffer ring_{128};
  std::unique_ptr<CKoraExec> exec_;
  std::atomic<CKoraExec*> self_{nullptr};
  std::mutex m_;
  std::vector<Snapshot> snapshots_;
  int64_t askAnswer_ = 1;
};

// Type K thermocouples on a generation-2 module with its voltage calibration file: the window, the
// statistics and the datalog see the temperatures the thermocouples were put at, the switched-off
// one carries the disabled word, and the cold junction is the module's.
TEST_F(Measure, ThermocouplesOnAGenerationTwoModule) {
  StartModule(8);  // KM-0434-002: generation 2, one ADC bank, cold junction on channel 34
  const uint32_t calDate = GetCurrentTime1904() - 3 * kDay;
  setuptest::CalSpec cal;
  cal.time = calDate;
  cal.offset = 1000.0;
  cal.gain = 1e-7;  // volts per count
  ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Orvalis\\Calibrations\\KS000001.cal", cal), 0u);
  const kora_sim::Scaling scaling{1000.0, 1e-7, 0.0};
  const double coldJunction = 23.5;
  const std::vector<double> hot = {150.0, 275.5, 300.0, 480.0};
  constexpr double kTolerance = 0.06;
  WriteConfigFile(u"tc.WAF", kSensorId, u"PN-TC",
                  {Sensor(0, 3, 1, 1), Sensor(1, 3, 1, 1), Sensor(2, 3, 0, 1), Sensor(3, 3, 1, 1)});
  auto emf = [](double t) { return ThermocoupleEmf(t, kThermocoupleK); };
  for (size_t i = 0; i < hot.size(); ++i)
    sim_->SetSignal(pins_[i], kora_sim::Signal::Thermocouple(hot[i], coldJunction, emf, scaling));
  // The cold junction gives one millivolt per degree.
  sim_->SetSignal(sim_->model().ColdJunctionChannel(), kora_sim::Signal::Quantity(coldJunction / 1000.0, scaling));

  MakePlain(1, 500);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 4)) << host_.Transcript();
  EXPECT_EQ(exec_->GetCalDate(0), calDate);
  EXPECT_EQ(exec_->GetCalDate(1), 0u);
  CStatsSnapshot stats;
  exec_->GetStatistics(stats);
  StopAndWait();
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  EXPECT_EQ(sim_->Setup().periodMs, 125);

  // What the window saw: every 500 ms of module time, the temperatures within the conversion's
  // tolerance: the reference functions' inverse polynomials of type K agree with the tables to
  // within 0.05 degC over 0 to 500 degC (a count of 0.1 microvolt adds a few thousandths).
  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_GE(snaps.size(), 4u);
  for (const Snapshot& s : snaps) {
    SCOPED_TRACE(s.elapsed);
    EXPECT_EQ(s.elapsed % 500, 0u);
    ASSERT_EQ(s.values.size(), 4u);
    EXPECT_NEAR(s.values[0], 150.0, kTolerance);
    EXPECT_NEAR(s.values[1], 275.5, kTolerance);
    EXPECT_TRUE(IsDisabled(s.values[2]));
    EXPECT_NEAR(s.values[3], 480.0, kTolerance);
    EXPECT_NEAR(s.coldJunction, coldJunction, 0.01);
  }
  EXPECT_NEAR(stats.min, 150.0, kTolerance);
  EXPECT_NEAR(stats.max, 480.0, kTolerance);
  EXPECT_NEAR(stats.mean, (150.0 + 275.5 + 480.0) / 3.0, kTolerance);
  EXPECT_NEAR(stats.range, 330.0, 2 * kTolerance);
  EXPECT_EQ(stats.minIndex, 0);
  EXPECT_EQ(stats.maxIndex, 3);

  // The datalog opened at the first scan (autolog): a reference column, the four sensors, the
  // statistics; one row per output scan.
  COV3DataLogHeader header;
  const std::vector<Row> rows = DatalogRows(&header);
  EXPECT_EQ(header.sampleInterval, 500u);
  EXPECT_EQ(header.referenceColumn, 1);
  EXPECT_EQ(header.nSensors, 4u);
  EXPECT_EQ(header.waferId, kSensorId);
  EXPECT_EQ(header.moduleSerialNumber, kModuleSerial);
  ASSERT_EQ(header.columnCount, 1u + 4u + 7u);
  ASSERT_GE(rows.size(), snaps.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rows[r].time, 500u * (r + 1));
    EXPECT_NEAR(rows[r].columns[0], coldJunction, 0.01);
    EXPECT_NEAR(rows[r].columns[1], 150.0, kTolerance);
    EXPECT_NEAR(rows[r].columns[2], 275.5, kTolerance);
    EXPECT_TRUE(IsDisabled(rows[r].columns[3]));
    EXPECT_NEAR(rows[r].columns[4], 480.0, kTolerance);
    EXPECT_NEAR(rows[r].columns[5], 150.0, kTolerance);  // min
    EXPECT_NEAR(rows[r].columns[6], 480.0, kTolerance);  // max
  }
  ring_.Lock();
  CScanRecord last;
  EXPECT_TRUE(ring_.ReadRecord(ring_.GetWriteIndex(), last));
  ring_.Unlock();
  EXPECT_NEAR(last.values[3], 480.0, kTolerance);
}

// Resistance sensors on a generation-3 module whose user memory holds its resistance calibration:
// the memory's calibration is used, not the older file's; the polynomial of the first sensor turns
// ohms into degrees.
TEST_F(Measure, ResistancesThroughTheModulesOwnCalibration) {
  StartModule(25);  // KM-0434-301: generation 3, one ADC bank
  const uint32_t memoryDate = GetCurrentTime1904() - kDay;
  const uint32_t fileDate = GetCurrentTime1904() - 20 * kDay;
  // The file: a calibration that would give quite other values.
  setuptest::CalSpec file;
  file.time = fileDate;
  file.offset = 0.0;
  file.gain = 1.0;
  ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Orvalis\\Calibrations\\KS000001.rtd", file), 0u);
  // The module's record, written into a memory image and loaded into the module.
  {
    std::vector<double> offsets(640, 800000.0), gains(640, 3e-6), addends(640, 0.5);
    _CalFileData data{};
    data.dwSize = CAL_FILE_DATA_SIZE;
    data.calTime = memoryDate;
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
    images::FakeModule image;
    CModuleMemStore store(&image);
    ASSERT_EQ(store.WriteRecord(kModuleCalResistance, payload.data(), payload.size()), 0u);
    sim_->LoadUserMemory(0, image.User(0, images::FakeModule::kSector));
    sim_->LoadUserMemory(3 * images::FakeModule::kSector, image.User(3 * images::FakeModule::kSector,
                                                                    images::FakeModule::kSector));
  }
  const kora_sim::Scaling scaling{800000.0, 3e-6, 0.5};
  // 100 ohms at 0 degC, 0.385 ohms per degree.
  WriteConfigFile(u"rtd.WAF", kSensorId, u"PN-RTD",
                  {Sensor(0, 8, 1, 3, {-100.0 / 0.385, 1.0 / 0.385}), Sensor(1, 8, 1, 3, {-100.0 / 0.385, 1.0 / 0.385}),
                   Sensor(2, 10, 1, 3)});
  sim_->SetSignal(pins_[0], kora_sim::Signal::Quantity(100.0 + 50.0 * 0.385, scaling));
  sim_->SetSignal(pins_[1], kora_sim::Signal::Quantity(100.0 + 100.0 * 0.385, scaling));
  sim_->SetSignal(pins_[2], kora_sim::Signal::Quantity(250.0, scaling));

  MakePlain(0, 250);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_NEW_SCAN, 20000, 4)) << host_.Transcript();
  EXPECT_EQ(exec_->GetCalDate(1), memoryDate);
  StopAndWait();
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_GE(snaps.size(), 4u);
  for (const Snapshot& s : snaps) {
    SCOPED_TRACE(s.elapsed);
    EXPECT_EQ(s.elapsed % 250, 0u);
    EXPECT_NEAR(s.values[0], 50.0, 1e-3);
    EXPECT_NEAR(s.values[1], 100.0, 1e-3);
    EXPECT_NEAR(s.values[2], 250.0, 1e-4);
  }
  EXPECT_FALSE(exec_->IsLogging());
}

// A test of 1 s settling and 1 s averaging at 250 ms, logged from its first settled scan: the
// module's 125 ms scans averaged in pairs, the averaging and done messages once each, the run
// averages and the cumulative statistics of the settled scans, and the datalog rows.
TEST_F(Measure, TestMeasurementSettlesAveragesAndLogs) {
  StartModule(25);
  WriteConfigFile(u"raw.WAF", kSensorId, u"PN-RAW", {Sensor(0), Sensor(1)});
  // Module scan k (from 0, stamped 125 (k + 1) ms) counts 1000 + 10 k on the first channel.
  sim_->SetSignal(pins_[0], kora_sim::Signal::Ramp(1000, 10));
  sim_->SetSignal(pins_[1], kora_sim::Signal::Constant(2000));
  CCeTestSpec test;
  test.SetAllowAnyWafer(1);
  test.SetAllowAnySerialNum(1);
  test.SetSettleTime(1);
  test.SetAverageTime(1);
  exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 1, 0, &test, kPort, &host_, 250u, &ring_,
                                      engine::kRawModeSensors, u"TEST_");
  self_ = exec_.get();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_TEST_DONE, 20000)) << host_.Transcript();
  EXPECT_EQ(exec_->IsTestRun(), 1);
  float averages[2] = {};
  ASSERT_EQ(exec_->GetChannelAverages(averages), 0u);
  CStatsSnapshot stats;
  exec_->GetStatistics(stats);
  // Scanning has ended: no scan is offered any more.
  const size_t offered = host_.Count(WM_KORA_NEW_SCAN);
  LetTimePass(400);
  EXPECT_EQ(host_.Count(WM_KORA_NEW_SCAN), offered);
  StopAndWait();

  EXPECT_EQ(host_.Count(WM_KORA_TEST_AVERAGING), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_TEST_DONE), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_START_LOGGING), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
  // An output at E ms averages the module scans stamped E - 125 and E: 1000 + 10 (E / 125 - 1.5).
  auto value = [](uint32_t e) { return 1000.0 + 10.0 * (e / 125.0 - 1.5); };
  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_FALSE(snaps.empty());
  for (const Snapshot& s : snaps) {
    EXPECT_FLOAT_EQ(s.values[0], float(value(s.elapsed))) << s.elapsed;
    EXPECT_FLOAT_EQ(s.values[1], 2000.0f);
  }
  EXPECT_EQ(snaps.back().elapsed, 1750u);  // period + elapsed reaches 2000 ms
  // Settled from 1000 ms (250 + 1000 is above 1000) to 1750 ms: four scans.
  double sum = 0.0;
  for (uint32_t e = 1000; e <= 1750; e += 250) sum += value(e);
  EXPECT_NEAR(averages[0], sum / 4.0, 1e-3);
  EXPECT_FLOAT_EQ(averages[1], 2000.0f);
  EXPECT_NEAR(stats.meanOfMeans, (sum / 4.0 + 2000.0) / 2.0, 1e-2);
  EXPECT_NEAR(stats.meanOfRanges, 2000.0 - sum / 4.0, 1e-2);

  COV3DataLogHeader header;
  const std::vector<Row> rows = DatalogRows(&header);
  EXPECT_EQ(header.referenceColumn, 0);
  ASSERT_EQ(rows.size(), 4u);
  for (size_t r = 0; r < rows.size(); ++r) {
    const uint32_t e = 1000 + 250 * uint32_t(r);
    EXPECT_EQ(rows[r].time, 250u * (r + 1));
    EXPECT_FLOAT_EQ(rows[r].columns[0], float(value(e)));
    EXPECT_FLOAT_EQ(rows[r].columns[1], 2000.0f);
  }
}

// A timed measurement of 1 s at 250 ms ends one period early, once, and the module's scans are no
// longer offered; the datalog has its rows.
TEST_F(Measure, TimedMeasurementEnds) {
  StartModule(25);
  WriteConfigFile(u"raw.WAF", kSensorId, u"PN-RAW", {Sensor(0)});
  sim_->SetSignal(pins_[0], kora_sim::Signal::Constant(4321));
  exec_ = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 1, 1u, kPort, &host_, 250u, &ring_,
                                      engine::kRawModeSensors, u"TIMED_");
  self_ = exec_.get();
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_TIMED_DONE, 20000)) << host_.Transcript();
  LetTimePass(400);  // time for a second end, which must not come
  StopAndWait();
  EXPECT_EQ(host_.Count(WM_KORA_TIMED_DONE), 1u);
  const std::vector<Snapshot> snaps = Snapshots();
  ASSERT_FALSE(snaps.empty());
  EXPECT_EQ(snaps.back().elapsed, 750u);
  for (const Snapshot& s : snaps) EXPECT_FLOAT_EQ(s.values[0], 4321.0f);
  COV3DataLogHeader header;
  const std::vector<Row> rows = DatalogRows(&header);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(host_.Count(WM_KORA_ERROR), 0u) << host_.Transcript();
}

// A resistance standard whose calibration prompt is cancelled: the measurement ends with the
// cancellation, before the module was set up or calibrated.
TEST_F(Measure, CancelledCalibrationPrompt) {
  StartModule(25);
  WriteOhmFile(root_.path(), "std.ohm", "2D1122334455", {100.0f, 110.0f}, 100.0f);
  askAnswer_ = 2;
  MakePlain(0, 500);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_ERROR, 20000)) << host_.Transcript();
  const std::optional<HostCall> error = host_.Find(WM_KORA_ERROR);
  EXPECT_EQ(error->lParam, int64_t(engine::DAQ_ERR_CAL_CANCELLED));
  const std::optional<HostCall> ask = host_.Find(WM_KORA_ASK_CALIBRATE);
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->wParam, 0u);  // no resistance calibration of this module yet
  EXPECT_EQ(host_.Count(WM_KORA_CALCHECK_STARTED) + host_.Count(WM_KORA_CALIBRATION_STARTED), 0u);
  EXPECT_EQ(host_.Count(WM_KORA_CALIBRATING), 0u);
  EXPECT_TRUE(sim_->Calibrations().empty());
}

// A module that carries its own calibration image is only ever checked against a standard: nobody
// is asked, and no resistance calibration is read from its memory or the files.
TEST_F(Measure, ModuleWithItsOwnCalibrationIsChecked) {
  StartModule(25);
  WriteOhmFile(root_.path(), "std.ohm", "2D1122334455", {100.0f, 110.0f}, 100.0f);
  images::OnboardImage image;
  images::CurveEntry curve;
  curve.first.value = 0.0;
  curve.first.coefs = {0.0, 1.0};
  curve.second.value = 1000.0;
  curve.second.coefs = {0.0, 1.0};
  image.list1 = {images::WithChecksum(images::Bytes(8, 0x11)), images::CurveBlock({curve})};
  image.keyValues = images::KeyValueBlock({{u"Calibration Time", u"3700000000"}});
  sim_->LoadMainMemory(0x10000, images::Image(image));
  askAnswer_ = 0;  // would be a full calibration, were the window asked
  MakePlain(0, 500);
  ASSERT_TRUE(host_.WaitForMessage(WM_KORA_CALIBRATING, 20000)) << host_.Transcript();
  EXPECT_EQ(exec_->GetPeriod(), 500u);
  EXPECT_EQ(exec_->IsCalibrationRun(), 1);
  StopAndWait();
  EXPECT_EQ(host_.Count(WM_KORA_ASK_CALIBRATE), 0u);
  EXPECT_EQ(host_.Count(WM_KORA_CALCHECK_STARTED), 1u);
  EXPECT_EQ(host_.Count(WM_KORA_CALIBRATION_STARTED), 0u);
  EXPECT_EQ(host_.Count(WM_KORA_OHM_CAL_FILE_ERROR), 0u);
  EXPECT_EQ(exec_->GetCalDate(1), 0u);
  // The user memory was not looked at (a read would have formatted it).
  EXPECT_EQ(sim_->UserMemory(0, 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

}  // namespace

}  // namespace exec_measure_test
