/*
 * Turns the module's raw scans into the executive's output scans and drives a measurement to its
 * end. Configure has to run first; after that each module scan goes through Process, which
 * averages until a period is complete, masks disabled channels, and passes the result to the
 * statistics, the datalog, the display ring and the snapshot slot, in that order. The last stage
 * decides whether a calibration run, test or timed scan is over and tells the host by message. The
 * run averages and the snapshot slot have their own locking, so they can be read from another
 * thread.
 */
#include "engine/scan_step.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/datalog.h"
#include "engine/engine_messages.h"
#include "engine/errors.h"
#include "engine/scan_buffer.h"
#include "engine/stats_engine.h"

namespace engine {

namespace {

// Holds the datalog mutex for one row (the writer's mutex is recursive).
class DatalogHold {
 public:
  explicit DatalogHold(platform::Mutex& m) : m_(m) { m_.Wait(); }
  ~DatalogHold() { m_.Release(); }
  DatalogHold(const DatalogHold&) = delete;
  DatalogHold& operator=(const DatalogHold&) = delete;

 private:
  platform::Mutex& m_;
};

int32_t Clip(int32_t count) { return std::clamp(count, 0, kMaxChannels); }

}  // namespace

DatalogRowStats RowStatsOf(const CStatsSnapshot& s) {
  DatalogRowStats row;
  row.min = s.min;
  row.max = s.max;
  row.mean = s.mean;
  row.range = s.range;
  row.meanOfMeans = s.meanOfMeans;
  row.meanOfRanges = s.meanOfRanges;
  row.windowSeconds = s.windowSeconds;
  return row;
}

// ---- Run averages ---------------------------------------------------------------------------------------

void CRunAverages::Reset() {
  std::lock_guard<std::mutex> lock(m_);
  sums_.fill(0.0);
  counts_.fill(0);
  averages_.fill(DisabledChannelValue());
}

void CRunAverages::Accumulate(const float* values, int32_t count) {
  if (values == nullptr) return;
  const int32_t n = Clip(count);
  std::lock_guard<std::mutex> lock(m_);
  for (int32_t i = 0; i < n; ++i) {
    // A switched-off channel carries the disabled word, a NaN: it must not turn the sum into NaN
    // nor count as a reading.
    if (std::isnan(values[i])) continue;
    sums_[size_t(i)] += double(values[i]);
    ++counts_[size_t(i)];
  }
}

// Freezes the averages for GetComputed. Readings accumulated later show up in GetRunning but not
// there until Compute runs again. A channel without readings gets the disabled word, which also
// avoids a division by zero.
void CRunAverages::Compute() {
  std::lock_guard<std::mutex> lock(m_);
  for (size_t i = 0; i < size_t(kMaxChannels); ++i)
    averages_[i] = counts_[i] != 0 ? float(sums_[i] / double(counts_[i])) : DisabledChannelValue();
}

void CRunAverages::GetRunning(float* out, int32_t count) const {
  if (out == nullptr) return;
  const int32_t n = Clip(count);
  std::lock_guard<std::mutex> lock(m_);
  for (int32_t i = 0; i < n; ++i) {
    const size_t k = size_t(i);
    out[i] = counts_[k] != 0 ? float(sums_[k] / double(counts_[k])) : DisabledChannelValue();
  }
}

std::array<float, kMaxChannels> CRunAverages::GetComputed() const {
  std::lock_guard<std::mutex> lock(m_);
  return averages_;
}

uint32_t CRunAverages::Count(int32_t channel) const {
  if (channel < 0 || channel >= kMaxChannels) return 0;
  std::lock_guard<std::mutex> lock(m_);
  return counts_[size_t(channel)];
}

// ---- Snapshot slot ----------------------------------------------------------------------------------------

bool CScanSnapshotSlot::Offer(uint32_t elapsedMs, const float* values, float coldJunction) {
  // A scan that has not been read yet is kept and the new one refused, so the reader gets one
  // coherent scan and a slow reader simply misses some. The return value tells Process whether a
  // message is worth sending.
  if (ready_.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard<std::mutex> lock(m_);
    elapsedMs_ = elapsedMs;
    if (values != nullptr) std::copy(values, values + kMaxChannels, values_.begin());
    coldJunction_ = coldJunction;
  }
  ready_.store(true, std::memory_order_release);
  return true;
}

// Reading consumes the scan: the flag is cleared after the copy, and a second call reports no new
// scan until the next Offer. Each output pointer may be null if the value is not wanted.
uint32_t CScanSnapshotSlot::Read(uint32_t* elapsedMs, float* values, int32_t count, float* coldJunction) {
  if (!ready_.load(std::memory_order_acquire)) return GEN_ERR_NO_NEW_SCAN;
  std::lock_guard<std::mutex> lock(m_);
  if (elapsedMs != nullptr) *elapsedMs = elapsedMs_;
  if (values != nullptr) std::copy_n(values_.begin(), Clip(count), values);
  if (coldJunction != nullptr) *coldJunction = coldJunction_;
  ready_.store(false, std::memory_order_release);
  return 0;
}

// ---- The step -----------------------------------------------------------------------------------------------

CScanStep::CScanStep(CKoraExecStatsEngine& stats, CDatalogWriter& datalog, const CAcquireFlags& acquire)
    : stats_(stats), datalog_(datalog), acquire_(acquire) {}

// Puts every flag, sum and counter back to its start for a new measurement. The ring is only
// borrowed; it may be null and must outlive the run otherwise.
void CScanStep::Configure(const ScanRunSettings& settings, CScanDataBuffer* ring) {
  settings_ = settings;
  settings_.channelCount = Clip(settings.channelCount);
  ring_ = ring;
  accumulator_.Reset();
  averages_.Reset();
  snapshot_.Clear();
  testAveraging_ = false;
  testDone_ = false;
  timedDone_ = false;
  calRunFinished_ = false;
  outputScans_ = 0;
  loggingAsked_ = false;
}

// Strictly greater, so a scan is settled only if its period extends past the settling time. With a
// 10 s settling time and a 1000 ms period, the scan at 9000 gives exactly 10000 and does not
// count; the one at 10000 does.
bool CScanStep::TestSettled(uint32_t elapsedMs) const {
  return uint64_t(settings_.periodMs) + elapsedMs > uint64_t(settings_.settleSeconds) * 1000u;
}

// Replaces the readings with the running average minus the channel's standard resistance, divided
// by the ohms per degree for the nominal value, which gives a deviation in degrees. Enabled
// channels without a standard resistance show the plain average.
void CScanStep::ShowDeviations(float* values, int32_t count) const {
  averages_.GetRunning(values, count);
  const double perDegree =
      settings_.standardNominal < 500.0f ? kDeviationOhmsPerDegreeLow : kDeviationOhmsPerDegreeHigh;
  const int32_t resistors = std::min(int32_t(settings_.standardResistances.size()), count);
  for (int32_t i = 0; i < count; ++i) {
    if (acquire_.Get(i) == 0) {
      values[i] = DisabledChannelValue();
      continue;
    }
    if (i < resistors && !std::isnan(values[i]))
      values[i] = float((double(values[i]) - double(settings_.standardResistances[size_t(i)])) / perDegree);
  }
}

uint32_t CScanStep::Process(uint32_t elapsedMs, const double* values, double coldJunction, ScanStepHost& host) {
  if (values == nullptr) return GEN_ERR_BAD_ARGUMENTS;
  // Every module scan goes into the accumulator, also those that return just below; otherwise the
  // output would be a sample and not an average.
  if (accumulator_.Add(values, kMaxChannels) != 0) return GEN_ERR_OUT_OF_MEMORY;
  // The module scans faster than the executive's period; only scans stamped with a multiple of
  // the period make an output, the average of the module's scans since the last one.
  const uint32_t period = settings_.periodMs;
  // With a period of 1000 and module scans every 250 ms, the scan at 1000 outputs the mean of
  // those at 250, 500, 750 and 1000. The scan at 0 passes by itself, and a period of 0 outputs
  // every scan.
  if (period != 0 && elapsedMs % period != 0) return 0;

  double averaged[kMaxChannels];
  accumulator_.GetAverages(averaged, kMaxChannels);
  accumulator_.Reset();
  const int32_t count = settings_.channelCount;
  float out[kMaxChannels];
  for (int32_t i = 0; i < kMaxChannels; ++i) {
    // Channels past the configured ones carry nothing either.
    out[i] = i < count && acquire_.Get(i) != 0 ? float(averaged[i]) : DisabledChannelValue();
  }
  outputScans_.fetch_add(1);
  const float cj = float(coldJunction);

  // This has to come before ShowDeviations, which overwrites the same array: the averages must
  // collect the measured values, while everything after this point sees the deviations.
  if (settings_.calibrationRun && !calRunFinished_.load() && elapsedMs > kCalRunSettleMs)
    averages_.Accumulate(out, count);
  if (settings_.calibrationRun && settings_.calibrationCheck && elapsedMs > kCalRunSettleMs)
    ShowDeviations(out, count);

  stats_.AddScan(out, count);

  bool settled = false;
  if (settings_.test) {
    // Until the test has settled the statistics hold only the newest scan.
    if (!testAveraging_.load()) stats_.Reset();
    settled = TestSettled(elapsedMs);
  }

  // Asked once per measurement: a window that could not create the file would otherwise be asked
  // again (and show its failure again) at every scan.
  if (!loggingAsked_ && settings_.autolog && !datalog_.IsLogging() &&
      (!settings_.test || settings_.logSettlingData || settled)) {
    // Set before the message goes out, so the request counts as made whatever the window does with
    // it.
    loggingAsked_ = true;
    host.SendMessage(WM_KORA_START_LOGGING);
  }

  CStatsSnapshot snapshot{};
  {
    // The window may open or close the datalog at any time; the statistics of a row and the row
    // itself are taken under one hold.
    DatalogHold hold(datalog_.GetMutex());
    stats_.GetSnapshot(snapshot);
    if (datalog_.IsLogging() && datalog_.GetLoggedRowCount() == 0) {
      // A datalog's statistics cover its own rows only.
      stats_.Reset();
      snapshot = CStatsSnapshot{};
      stats_.GetSnapshot(snapshot);
    }
    datalog_.WriteDatalogRow(elapsedMs, std::span<const float>(out, size_t(count)), cj, RowStatsOf(snapshot));
  }

  if (ring_ != nullptr) ring_->Push(count, out, snapshot);

  // A refused offer means the previous scan is still waiting to be read, so a second message for
  // it would add nothing. After the end of a calibration run the message is held back as well.
  if (snapshot_.Offer(elapsedMs, out, cj)) {
    const bool calRunOver =
        settings_.calibrationRun && (calRunFinished_.load() || elapsedMs > settings_.calRunLengthMs);
    if (!calRunOver) host.SendMessage(WM_KORA_NEW_SCAN);
  }

  // Runs last, so the final scan has already reached the log, the ring and the snapshot when
  // scanning is ended.
  RunPhases(elapsedMs, out, host);
  return 0;
}

void CScanStep::RunPhases(uint32_t elapsedMs, const float* values, ScanStepHost& host) {
  // The time at which this scan's period ends. A timed run of 10000 ms with a 1000 ms period thus
  // ends at the scan stamped 9000, the tenth counted from 0.
  const uint64_t reached = uint64_t(settings_.periodMs) + elapsedMs;
  if (settings_.calibrationRun && !calRunFinished_.load() && elapsedMs >= settings_.calRunLengthMs) {
    calRunFinished_ = true;
    // The averages are computed before the message is posted, so they are ready for whoever
    // handles it. Process has already added the scan that ends the run, and the flag keeps later
    // ones out.
    averages_.Compute();
    host.EndScanning();
    host.StopModuleScanning();
    host.PostMessage(settings_.calibrationCheck ? WM_KORA_CALCHECK_DONE : WM_KORA_CALIBRATION_DONE);
  } else if (settings_.test && TestSettled(elapsedMs)) {
    if (!testAveraging_.load()) {
      testAveraging_ = true;
      host.PostMessage(WM_KORA_TEST_AVERAGING);
    }
    const uint64_t settleMs = uint64_t(settings_.settleSeconds) * 1000u;
    const uint64_t endMs = (uint64_t(settings_.settleSeconds) + settings_.averageSeconds) * 1000u;
    // With 10 s settling, 5 s averaging and a 1000 ms period, the scans from 10000 to 14000 are
    // averaged, five in all, and the last of them reaches 15000 and ends the test.
    if (reached >= settleMs) averages_.Accumulate(values, settings_.channelCount);
    if (reached >= endMs && !testDone_.load()) {
      testDone_ = true;
      averages_.Compute();
      host.EndScanning();
      host.PostMessage(WM_KORA_TEST_DONE);
    }
  }
  // Checked apart from the two phases above, so a time limit can also end a calibration run or a
  // test. The flag ensures that the message is posted once per measurement.
  if (settings_.timedDurationMs != 0 && !timedDone_.load() && reached >= settings_.timedDurationMs) {
    timedDone_ = true;
    host.EndScanning();
    host.PostMessage(WM_KORA_TIMED_DONE);
  }
}

}  // namespace engine
