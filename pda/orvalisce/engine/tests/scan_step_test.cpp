// The scan step on its own, fed module scans with time stamps the test chooses (the module's clock
// is the test's): the averaging of fast module scans into the executive's period, switched-off
// channels, a test's settling and averaging with its messages, autologging, a slow window that
// skips snapshots while the datalog and the ring get every scan, timed runs, and calibration runs
// with their deviations and averages. The datalog is written to a real file and read back.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <optional>

#include "engine/channel_accumulator.h"
#include "engine/datalog.h"
#include "engine/datalog_reader.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/scan_buffer.h"
#include "engine/scan_step.h"
#include "engine/stats_engine.h"
#include "setup_support.h"

namespace scan_step_test {

using namespace engine;

namespace {

bool IsDisabled(float v) { return std::bit_cast<uint32_t>(v) == kDisabledChannelValue; }

// ---- The channel accumulator ----------------------------------------------------------------------------

TEST(ChannelAccumulator, SumsAveragesAndRefusals) {
  CChannelAccumulator acc(3);
  EXPECT_EQ(acc.GetChannelCount(), 3);
  double out[4] = {-1, -1, -1, -1};
  // No scan yet: zeros.
  EXPECT_EQ(acc.GetAverages(out, 3), 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[2], 0.0);

  const double a[4] = {1.0, 10.0, 100.0, 1000.0};
  const double b[4] = {3.0, 30.0, 300.0, 3000.0};
  EXPECT_EQ(acc.Add(a, 4), 0);  // the fourth value is beyond the channels
  EXPECT_EQ(acc.Add(b, 2), 0);  // only two channels this time
  EXPECT_EQ(acc.GetScanCount(), 2);
  out[3] = -7.0;
  EXPECT_EQ(acc.GetAverages(out, 4), 0);
  EXPECT_DOUBLE_EQ(out[0], 2.0);
  EXPECT_DOUBLE_EQ(out[1], 20.0);
  EXPECT_DOUBLE_EQ(out[2], 50.0);  // 100 over two scans
  EXPECT_EQ(out[3], -7.0);         // not written
  acc.Reset();
  EXPECT_EQ(acc.GetScanCount(), 0);
  EXPECT_EQ(acc.GetAverages(out, 3), 0);
  EXPECT_EQ(out[1], 0.0);

  EXPECT_EQ(acc.Add(nullptr, 2), -1);
  EXPECT_EQ(acc.GetScanCount(), 0);
  EXPECT_EQ(acc.GetAverages(nullptr, 2), -1);
  EXPECT_EQ(acc.Add(nullptr, 0), 0);  // nothing to add: a scan all the same

  CChannelAccumulator none(0);
  EXPECT_EQ(none.GetChannelCount(), 0);
  EXPECT_EQ(none.Add(a, 1), -1);
  EXPECT_EQ(none.GetAverages(out, 1), -1);
  CChannelAccumulator negative(-5);
  EXPECT_EQ(negative.Add(a, 1), -1);
}

// ---- A rig around the step -------------------------------------------------------------------------------

class StepHost : public ScanStepHost {
 public:
  struct Message {
    bool sent;
    uint32_t message;
    uint32_t elapsed;
  };
  std::vector<Message> messages;
  uint32_t elapsed = 0;  // of the scan being processed
  std::function<void(uint32_t)> onSend;
  int ended = 0;
  int stoppedModule = 0;

  void PostMessage(uint32_t m) override { messages.push_back({false, m, elapsed}); }
  void SendMessage(uint32_t m) override {
    messages.push_back({true, m, elapsed});
    if (onSend) onSend(m);
  }
  void StopModuleScanning() override { ++stoppedModule; }
  void EndScanning() override { ++ended; }

  std::vector<uint32_t> ElapsedOf(uint32_t m, bool sent) const {
    std::vector<uint32_t> out;
    for (const Message& x : messages)
      if (x.message == m && x.sent == sent) out.push_back(x.elapsed);
    return out;
  }
  size_t Count(uint32_t m) const {
    size_t n = 0;
    for (const Message& x : messages) n += x.message == m;
    return n;
  }
};

struct Output {
  uint32_t elapsed;
  std::vector<float> values;
  float coldJunction;
};

class StepRig {
 public:
  explicit StepRig(int32_t ringCapacity = 512) : ring(ringCapacity) {}

  // Configures a run of `channels` channels, all acquired; the window reads every snapshot.
  void Start(ScanRunSettings settings) {
    ASSERT_TRUE(stats.Configure(int32_t(settings.periodMs)));
    stats.SetWindowType(settings.test ? CKoraExecStatsEngine::kWindowCumulative : 0);
    acquire.Clear();
    for (int32_t i = 0; i < settings.channelCount; ++i) acquire.Set(i, true);
    step.Configure(settings, &ring);
    host.onSend = [this](uint32_t m) {
      if (m == WM_KORA_NEW_SCAN && windowReads) ReadSnapshot();
      if (m == WM_KORA_START_LOGGING && windowOpensDatalog) OpenDatalog();
    };
  }

  // One module scan: the values of the first channels (the rest 0) and a cold junction.
  uint32_t Feed(uint32_t elapsedMs, const std::vector<double>& values, double cj = 23.5) {
    double scan[kMaxChannels] = {};
    std::copy(values.begin(), values.end(), scan);
    host.elapsed = elapsedMs;
    return step.Process(elapsedMs, scan, cj, host);
  }

  std::optional<Output> ReadSnapshot() {
    Output o;
    o.values.assign(size_t(step.Settings().channelCount), -1.0f);
    if (step.Snapshot().Read(&o.elapsed, o.values.data(), step.Settings().channelCount, &o.coldJunction) != 0)
      return std::nullopt;
    seen.push_back(o);
    return o;
  }

  void OpenDatalog() {
    DatalogDescription d;
    d.sampleIntervalMs = step.Settings().periodMs;
    for (int32_t i = 0; i < step.Settings().channelCount; ++i) {
      DatalogSensorInfo s;
      s.name = u"S" + std::u16string(1, char16_t(u'0' + i % 10));
      s.method = DAQ_METHOD_OHMS;
      d.sensors.push_back(s);
    }
    ASSERT_EQ(datalog.OpenDatalog(d, u"T_", u"comment", u"op", u"\\Logs\\"), 0u);
  }

  // The rows of the datalog (closed first): time, then the columns (values, then the seven
  // statistics).
  std::vector<std::pair<uint32_t, std::vector<float>>> Rows() {
    datalog.CloseDatalog();
    CWceDatalogFile file;
    std::vector<std::pair<uint32_t, std::vector<float>>> rows;
    EXPECT_EQ(file.OpenFile(datalog.GetDatalogPath(), 0), 0u);
    COV3DataLogHeader header;
    EXPECT_EQ(file.ReadHeader(&header), 0u);
    for (uint32_t r = 0; r < header.rowCount; ++r) {
      std::vector<float> values(header.columnCount);
      uint32_t time = 0;
      EXPECT_EQ(file.ReadIndexedDataRows(r, values.data(), &time, 1), 0u);
      rows.emplace_back(time, values);
    }
    return rows;
  }

  setuptest::ScratchRoot root;
  CKoraExecStatsEngine stats;
  CDatalogWriter datalog;
  CAcquireFlags acquire;
  CScanDataBuffer ring;
  CScanStep step{stats, datalog, acquire};
  StepHost host;
  bool windowReads = true;
  bool windowOpensDatalog = true;
  std::vector<Output> seen;  // snapshots the window read
};

ScanRunSettings Plain(uint32_t periodMs, int32_t channels) {
  ScanRunSettings s;
  s.periodMs = periodMs;
  s.channelCount = channels;
  return s;
}

// ---- Averaging into the scan period -------------------------------------------------------------------

// The module scans at its own period; the step outputs at multiples of the executive's period the
// average of the module scans since the last output. Module scan k (from 1) carries k on channel
// 0 and 10 k on channel 1.
TEST(ScanStep, ModuleScansAveragedIntoThePeriod) {
  struct Case {
    uint32_t period, modulePeriod;
    int scans;
    std::vector<std::pair<uint32_t, double>> outputs;  // elapsed, channel 0
  };
  const Case cases[] = {
      {500, 125, 12, {{500, 2.5}, {1000, 6.5}, {1500, 10.5}}},
      {125, 125, 3, {{125, 1.0}, {250, 2.0}, {375, 3.0}}},
      // A period that is not a multiple of the module's: outputs at common multiples only.
      {300, 125, 24, {{1500, 6.5}, {3000, 18.5}}},
      // Bank-switch mode: the module at 1250 ms for a period of 2500 ms.
      {2500, 1250, 4, {{2500, 1.5}, {5000, 3.5}}},
      {1000, 125, 7, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "period " << k.period << " module " << k.modulePeriod);
    StepRig rig;
    rig.Start(Plain(k.period, 2));
    for (int s = 1; s <= k.scans; ++s) {
      const size_t before = rig.host.messages.size();
      const int32_t statsBefore = rig.stats.GetCumulativeCount();
      ASSERT_EQ(rig.Feed(uint32_t(s) * k.modulePeriod, {double(s), 10.0 * s}), 0u);
      // Time stamps that are no multiple of the period give nothing at all.
      const bool output = (uint32_t(s) * k.modulePeriod) % k.period == 0;
      EXPECT_EQ(rig.host.messages.size(), before + (output ? 1 : 0)) << s;
      EXPECT_EQ(rig.stats.GetCumulativeCount(), statsBefore + (output ? 1 : 0)) << s;
      EXPECT_FALSE(rig.step.Snapshot().Ready());  // the window has read it (or none came)
    }
    ASSERT_EQ(rig.seen.size(), k.outputs.size());
    for (size_t i = 0; i < k.outputs.size(); ++i) {
      EXPECT_EQ(rig.seen[i].elapsed, k.outputs[i].first);
      EXPECT_FLOAT_EQ(rig.seen[i].values[0], float(k.outputs[i].second));
      EXPECT_FLOAT_EQ(rig.seen[i].values[1], float(10.0 * k.outputs[i].second));
      EXPECT_FLOAT_EQ(rig.seen[i].coldJunction, 23.5f);
    }
    EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_NEW_SCAN, true).size(), k.outputs.size());
    EXPECT_EQ(rig.step.OutputScans(), k.outputs.size());
    // The statistics and the ring saw the same outputs.
    EXPECT_EQ(rig.stats.GetCumulativeCount(), int32_t(k.outputs.size()));
    rig.ring.Lock();
    EXPECT_EQ(rig.ring.GetFilledCount(), int32_t(k.outputs.size()) + 1);  // after the empty first record
    if (!k.outputs.empty()) {
      CScanRecord last;
      ASSERT_TRUE(rig.ring.ReadRecord(rig.ring.GetWriteIndex(), last));
      EXPECT_FLOAT_EQ(last.values[0], float(k.outputs.back().second));
    }
    rig.ring.Unlock();
  }
}

// Switched-off channels (also switched off while scanning) and channels past the configured ones
// carry the disabled word, and the statistics leave them out.
TEST(ScanStep, SwitchedOffChannelsCarryTheDisabledWord) {
  StepRig rig;
  rig.Start(Plain(500, 3));
  rig.acquire.Set(1, false);
  ASSERT_EQ(rig.Feed(500, {10.0, 1000.0, 30.0, 77.0}), 0u);
  ASSERT_EQ(rig.seen.size(), 1u);
  EXPECT_FLOAT_EQ(rig.seen[0].values[0], 10.0f);
  EXPECT_TRUE(IsDisabled(rig.seen[0].values[1]));
  EXPECT_FLOAT_EQ(rig.seen[0].values[2], 30.0f);
  CStatsSnapshot s = rig.stats.GetSnapshot();
  EXPECT_FLOAT_EQ(s.max, 30.0f);
  EXPECT_FLOAT_EQ(s.mean, 20.0f);
  rig.ring.Lock();
  CScanRecord r;
  ASSERT_TRUE(rig.ring.ReadRecord(rig.ring.GetWriteIndex(), r));
  rig.ring.Unlock();
  EXPECT_TRUE(IsDisabled(r.values[1]));
  EXPECT_TRUE(IsDisabled(r.values[3]));  // never configured: the ring's no-value word

  // The window switches channel 1 back on and channel 2 off.
  rig.acquire.Set(1, true);
  rig.acquire.Set(2, false);
  ASSERT_EQ(rig.Feed(1000, {11.0, 1001.0, 31.0}), 0u);
  ASSERT_EQ(rig.seen.size(), 2u);
  EXPECT_FLOAT_EQ(rig.seen[1].values[1], 1001.0f);
  EXPECT_TRUE(IsDisabled(rig.seen[1].values[2]));
}

// ---- Tests: settling, averaging, done -------------------------------------------------------------------

// Settling 10 s, averaging 20 s at 500 ms: the statistics restart at every scan until the scan
// at 9500 ms (500 + 9500 is not above 10000), the averaging begins at 10000 ms, and TEST_DONE
// comes at 29500 ms, one period before 30000 ms. Channel 0 carries the elapsed seconds.
TEST(ScanStep, TestSettlesAveragesAndEnds) {
  for (uint32_t modulePeriod : {500u, 125u}) {
    SCOPED_TRACE(testing::Message() << "module period " << modulePeriod);
    StepRig rig;
    ScanRunSettings s = Plain(500, 2);
    s.test = true;
    s.settleSeconds = 10;
    s.averageSeconds = 20;
    rig.Start(s);
    for (uint32_t t = modulePeriod; t <= 29500; t += modulePeriod) {
      // At 125 ms, each output averages four module scans: (t - 187.5) / 1000.
      ASSERT_EQ(rig.Feed(t, {t / 1000.0, 100.0}), 0u);
      if (t % 500 != 0) continue;
      const int32_t cumulative = rig.stats.GetCumulativeCount();
      if (t < 10000) {
        EXPECT_EQ(cumulative, 1) << t;  // only the newest scan
        EXPECT_FALSE(rig.step.TestAveraging()) << t;
      } else {
        EXPECT_EQ(cumulative, int32_t((t - 10000) / 500 + 1)) << t;
        EXPECT_TRUE(rig.step.TestAveraging()) << t;
      }
      EXPECT_EQ(rig.step.TestDone(), t >= 29500) << t;
    }
    EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_TEST_AVERAGING, false), (std::vector<uint32_t>{10000}));
    EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_TEST_DONE, false), (std::vector<uint32_t>{29500}));
    EXPECT_EQ(rig.host.ended, 1);
    EXPECT_EQ(rig.host.stoppedModule, 0);

    // The averages hold the settled scans: 10000 to 29500 ms.
    const std::array<float, kMaxChannels> avg = rig.step.Averages().GetComputed();
    const double expected0 = modulePeriod == 500 ? (10.0 + 29.5) / 2.0 : (10.0 + 29.5) / 2.0 - 0.1875;
    EXPECT_NEAR(avg[0], expected0, 1e-4);
    EXPECT_FLOAT_EQ(avg[1], 100.0f);
    EXPECT_EQ(rig.step.Averages().Count(0), 40u);
    EXPECT_TRUE(IsDisabled(avg[2]));
    float running[2];
    rig.step.Averages().GetRunning(running, 2);
    EXPECT_FLOAT_EQ(running[0], avg[0]);
    // The cumulative statistics from the first settled scan to the last.
    const CStatsSnapshot st = rig.stats.GetSnapshot();
    EXPECT_NEAR(st.meanOfMeans, (expected0 + 100.0) / 2.0, 1e-3);
  }
}

// Autologging asks the window to open a datalog: at the first scan, or for a test at its first
// settled scan unless settling data are logged too. It asks once per measurement, also when the
// window could not open one.
TEST(ScanStep, AutologAsksOnceAtTheRightScan) {
  struct Case {
    const char* name;
    bool autolog, test, logSettling, windowOpens;
    std::vector<uint32_t> asked;
    uint32_t rows;  // of the 8 outputs 500 to 4000 ms
  };
  const Case cases[] = {
      {"plain", true, false, false, true, {500}, 8},
      {"test without settling data", true, true, false, true, {2000}, 5},
      {"test with settling data", true, true, true, true, {500}, 8},
      {"no autolog", false, false, false, true, {}, 0},
      {"window fails to open", true, false, false, false, {500}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    StepRig rig;
    ScanRunSettings s = Plain(500, 2);
    s.autolog = k.autolog;
    s.test = k.test;
    s.logSettlingData = k.logSettling;
    s.settleSeconds = 2;
    s.averageSeconds = 60;
    rig.Start(s);
    rig.windowOpensDatalog = k.windowOpens;
    for (uint32_t t = 500; t <= 4000; t += 500) ASSERT_EQ(rig.Feed(t, {double(t), 5.0}), 0u);
    EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_START_LOGGING, true), k.asked);
    EXPECT_EQ(rig.datalog.GetLoggedRowCount(), k.rows);
    if (k.rows == 0) continue;
    // The first row is the one of the scan that asked; its statistics cover that scan only.
    const auto rows = rig.Rows();
    ASSERT_EQ(rows.size(), k.rows);
    EXPECT_EQ(rows[0].first, 500u);  // a datalog's first row holds the period
    EXPECT_FLOAT_EQ(rows[0].second[0], float(k.asked[0]));
    EXPECT_EQ(rows.back().first, 500u * k.rows);
  }
}

// The datalog's statistics columns are Min, Max, Mean, Range, AvgMean, AvgRng, Window, whatever
// the order of the statistics snapshot.
TEST(ScanStep, DatalogRowsCarryTheStatisticsByName) {
  StepRig rig;
  rig.Start(Plain(500, 3));
  rig.OpenDatalog();
  ASSERT_EQ(rig.Feed(500, {10.0, 40.0, 25.0}), 0u);
  ASSERT_EQ(rig.Feed(1000, {20.0, 60.0, 30.0}), 0u);
  const CStatsSnapshot snapshot = rig.stats.GetSnapshot();
  const auto rows = rig.Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<float>& r = rows[1].second;
  ASSERT_EQ(r.size(), 3u + 7u);
  EXPECT_FLOAT_EQ(r[0], 20.0f);
  EXPECT_FLOAT_EQ(r[3], 20.0f);  // min
  EXPECT_FLOAT_EQ(r[4], 60.0f);  // max
  EXPECT_FLOAT_EQ(r[5], 110.0f / 3.0f);  // mean
  EXPECT_FLOAT_EQ(r[6], 40.0f);  // range
  EXPECT_FLOAT_EQ(r[7], (25.0f + 110.0f / 3.0f) / 2.0f);  // mean of means
  EXPECT_FLOAT_EQ(r[8], (30.0f + 40.0f) / 2.0f);  // mean of ranges
  EXPECT_FLOAT_EQ(r[9], 1.0f);  // window seconds: the two scans of 0.5 s
  EXPECT_FLOAT_EQ(r[9], snapshot.windowSeconds);
  const DatalogRowStats byName = RowStatsOf(snapshot);
  EXPECT_FLOAT_EQ(byName.min, 20.0f);
  EXPECT_FLOAT_EQ(byName.max, 60.0f);
  EXPECT_FLOAT_EQ(byName.meanOfRanges, 35.0f);
}

// A window that does not read its snapshot: the slot keeps the scan it holds, newer scans are not
// queued and no NEW_SCAN is sent until the window has read; the statistics, the datalog and the
// ring still get every scan.
TEST(ScanStep, SlowWindowSkipsSnapshotsButNotData) {
  StepRig rig;
  rig.windowReads = false;
  rig.Start(Plain(500, 2));
  rig.OpenDatalog();
  std::vector<uint32_t> read;
  for (uint32_t i = 1; i <= 10; ++i) {
    ASSERT_EQ(rig.Feed(500 * i, {double(i), 0.0}), 0u);
    if (i % 3 == 0) {
      auto o = rig.ReadSnapshot();
      ASSERT_TRUE(o.has_value());
      read.push_back(o->elapsed);
      EXPECT_FALSE(rig.ReadSnapshot().has_value());  // one read per scan offered
    }
  }
  // Offered at scans 1, 4, 7 and 10; the window read what was offered, not the newest.
  EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_NEW_SCAN, true), (std::vector<uint32_t>{500, 2000, 3500, 5000}));
  EXPECT_EQ(read, (std::vector<uint32_t>{500, 2000, 3500}));
  EXPECT_TRUE(rig.step.Snapshot().Ready());
  EXPECT_EQ(rig.datalog.GetLoggedRowCount(), 10u);
  EXPECT_EQ(rig.stats.GetCumulativeCount(), 10);
  rig.ring.Lock();
  EXPECT_EQ(rig.ring.GetFilledCount(), 11);  // the empty first record and ten scans
  CScanRecord last;
  ASSERT_TRUE(rig.ring.ReadRecord(rig.ring.GetWriteIndex(), last));
  rig.ring.Unlock();
  EXPECT_FLOAT_EQ(last.values[0], 10.0f);
  const auto rows = rig.Rows();
  ASSERT_EQ(rows.size(), 10u);
  for (uint32_t i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(rows[i].second[0], float(i + 1));
}

// ---- Timed runs ---------------------------------------------------------------------------------------------

TEST(ScanStep, TimedRunEndsOnePeriodEarlyAndOnce) {
  struct Case {
    uint32_t durationMs, period;
    uint32_t doneAt;
  };
  const Case cases[] = {{3000, 500, 2500}, {1000, 125, 875}, {5000, 2000, 4000}, {60000, 5000, 55000}, {500, 500, 500}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.durationMs << " ms at " << k.period);
    StepRig rig;
    ScanRunSettings s = Plain(k.period, 1);
    s.timedDurationMs = k.durationMs;
    rig.Start(s);
    for (uint32_t t = k.period; t <= k.durationMs + 2 * k.period; t += k.period) {
      ASSERT_EQ(rig.Feed(t, {1.0}), 0u);
      EXPECT_EQ(rig.step.TimedDone(), t >= k.doneAt) << t;
    }
    EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_TIMED_DONE, false), (std::vector<uint32_t>{k.doneAt}));
    EXPECT_EQ(rig.host.ended, 1);
  }
  // Untimed: never done.
  StepRig rig;
  rig.Start(Plain(500, 1));
  for (uint32_t t = 500; t <= 100000; t += 500) ASSERT_EQ(rig.Feed(t, {1.0}), 0u);
  EXPECT_EQ(rig.host.Count(WM_KORA_TIMED_DONE), 0u);
}

// ---- Calibration runs ---------------------------------------------------------------------------------------

ScanRunSettings CalRun(bool check, float nominal, std::vector<float> resistances, uint32_t lengthMs = 20000) {
  ScanRunSettings s = Plain(500, 4);
  s.calibrationRun = true;
  s.calibrationCheck = check;
  s.calRunLengthMs = lengthMs;
  s.standardNominal = nominal;
  s.standardResistances = std::move(resistances);
  return s;
}

// A check of a 100 ohm standard: from 10 s on the window and the datalog see the deviations in
// degrees (100.385 ohms against 100.000 is 1.0), the averages keep the resistances; the run ends at
// its length with CALCHECK_DONE and the module's scanning stopped. A switched-off channel enters no
// average.
TEST(ScanStep, CalibrationCheckShowsDeviationsAndAverages) {
  StepRig rig;
  rig.Start(CalRun(true, 100.0f, {100.0f, 200.0f, 150.0f}));
  rig.acquire.Set(2, false);
  rig.OpenDatalog();
  for (uint32_t t = 500; t <= 21000; t += 500) {
    // A little noise around the readings, even and odd scans cancelling out.
    const double n = (t / 500) % 2 == 0 ? 0.01 : -0.01;
    const uint32_t r = rig.Feed(t, {100.385 + n, 200.77 - n, 150.0, 42.0 + n});
    ASSERT_EQ(r, 0u);
    if (rig.step.CalRunFinished()) break;
  }
  ASSERT_TRUE(rig.step.CalRunFinished());
  EXPECT_EQ(rig.host.ElapsedOf(WM_KORA_CALCHECK_DONE, false), (std::vector<uint32_t>{20000}));
  EXPECT_EQ(rig.host.Count(WM_KORA_CALIBRATION_DONE), 0u);
  EXPECT_EQ(rig.host.stoppedModule, 1);
  EXPECT_EQ(rig.host.ended, 1);

  for (const Output& o : rig.seen) {
    SCOPED_TRACE(o.elapsed);
    EXPECT_TRUE(IsDisabled(o.values[2]));
    if (o.elapsed <= 10000) {
      EXPECT_NEAR(o.values[0], 100.385, 0.011);  // resistances until the standard has settled
      EXPECT_NEAR(o.values[3], 42.0, 0.011);
    } else {
      // Running averages, as deviations where the standard has a resistor.
      EXPECT_NEAR(o.values[0], 1.0, 0.03);
      EXPECT_NEAR(o.values[1], 2.0, 0.03);
      EXPECT_NEAR(o.values[3], 42.0, 0.011);
    }
  }
  // The window is offered the scan at the run's length, not after.
  EXPECT_EQ(rig.seen.back().elapsed, 20000u);
  EXPECT_EQ(rig.datalog.GetLoggedRowCount(), 40u);
  const auto rows = rig.Rows();
  EXPECT_NEAR(rows.back().second[0], 1.0, 1e-4);

  // The averages of the scans after 10 s (10500 to 20000 ms), in ohms.
  const std::array<float, kMaxChannels> avg = rig.step.Averages().GetComputed();
  EXPECT_EQ(rig.step.Averages().Count(0), 20u);
  EXPECT_NEAR(avg[0], 100.385, 1e-4);
  EXPECT_NEAR(avg[1], 200.77, 1e-4);
  EXPECT_TRUE(IsDisabled(avg[2]));
  EXPECT_EQ(rig.step.Averages().Count(2), 0u);
  EXPECT_NEAR(avg[3], 42.0, 1e-4);
  for (int i = 4; i < kMaxChannels; ++i) EXPECT_TRUE(IsDisabled(avg[size_t(i)])) << i;

  // A scan that still comes after the end changes nothing and is not offered.
  const size_t offered = rig.host.Count(WM_KORA_NEW_SCAN);
  ASSERT_EQ(rig.Feed(20500, {300.0, 300.0, 300.0, 300.0}), 0u);
  EXPECT_EQ(rig.host.Count(WM_KORA_NEW_SCAN), offered);
  EXPECT_EQ(rig.host.Count(WM_KORA_CALCHECK_DONE), 1u);
  EXPECT_NEAR(rig.step.Averages().GetComputed()[0], 100.385, 1e-4);
}

// The deviation's divisor by the nominal, and a full calibration that shows plain resistances.
TEST(ScanStep, DeviationDivisorsAndFullCalibration) {
  struct Case {
    bool check;
    float nominal;
    double reading;
    float shown;
    uint32_t done;
  };
  const Case cases[] = {
      {true, 100.0f, 100.0 + 2 * 0.385, 2.0f, WM_KORA_CALCHECK_DONE},
      {true, 499.0f, 499.0 - 0.385, -1.0f, WM_KORA_CALCHECK_DONE},
      {true, 500.0f, 500.0 + 3.75, 1.0f, WM_KORA_CALCHECK_DONE},
      {true, 1000.0f, 1000.0 - 7.5, -2.0f, WM_KORA_CALCHECK_DONE},
      {false, 100.0f, 100.77, 100.77f, WM_KORA_CALIBRATION_DONE},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.check ? "check " : "calibration ") << k.nominal);
    StepRig rig;
    ScanRunSettings s = CalRun(k.check, k.nominal, {k.nominal}, 12000);
    s.channelCount = 1;
    rig.Start(s);
    for (uint32_t t = 500; t <= 12000; t += 500) ASSERT_EQ(rig.Feed(t, {k.reading}), 0u);
    EXPECT_NEAR(rig.seen.back().values[0], k.shown, 1e-3);
    EXPECT_EQ(rig.host.ElapsedOf(k.done, false), (std::vector<uint32_t>{12000}));
    EXPECT_NEAR(rig.step.Averages().GetComputed()[0], k.reading, 1e-3);
    EXPECT_EQ(rig.step.Averages().Count(0), 4u);  // 10500 to 12000 ms
  }
}

// The snapshot slot on its own: one scan, read once, the count clipped to 80.
TEST(ScanStep, SnapshotSlot) {
  CScanSnapshotSlot slot;
  float values[kMaxChannels];
  for (int i = 0; i < kMaxChannels; ++i) values[i] = float(i);
  uint32_t elapsed = 0;
  float out[kMaxChannels + 1];
  out[kMaxChannels] = -1.0f;
  float cj = 0;
  EXPECT_EQ(slot.Read(&elapsed, out, 3, &cj), GEN_ERR_NO_NEW_SCAN);
  EXPECT_TRUE(slot.Offer(125, values, 21.0f));
  values[0] = 99.0f;
  EXPECT_FALSE(slot.Offer(250, values, 22.0f));
  EXPECT_EQ(slot.Read(&elapsed, out, 200, &cj), 0u);
  EXPECT_EQ(elapsed, 125u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[79], 79.0f);
  EXPECT_EQ(out[80], -1.0f);
  EXPECT_EQ(cj, 21.0f);
  EXPECT_EQ(slot.Read(nullptr, nullptr, 0, nullptr), GEN_ERR_NO_NEW_SCAN);
  EXPECT_TRUE(slot.Offer(375, values, 23.0f));
  EXPECT_EQ(slot.Read(nullptr, nullptr, 5, nullptr), 0u);
}

}  // namespace

}  // namespace scan_step_test
