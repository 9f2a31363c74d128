// The worker's scan step, from one module scan to everything that uses it: the module's fast scans
// averaged down to the executive's period, switched-off channels marked, the statistics, the
// datalog row, the scan-history ring, the window's one-slot snapshot, and the timing of tests,
// timed measurements and resistance calibration runs with their run averages.
//
// The executive reads the module and hands each scan to CScanStep::Process on its worker thread;
// the window reads the snapshot and the run averages from its own thread. The step allocates
// nothing: every buffer it uses is sized when it is made or configured.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/channel_accumulator.h"
#include "engine/channel_setup.h"

class CDatalogWriter;
class CKoraExecStatsEngine;
class CScanDataBuffer;
struct CStatsSnapshot;
struct DatalogRowStats;

namespace engine {

// A calibration run's first readings are left out of its averages while the standard settles.
inline constexpr uint32_t kCalRunSettleMs = 10000;
// A check run shows deviations in degrees: ohms per degree of the standard's sensors.
inline constexpr double kDeviationOhmsPerDegreeLow = 0.385;  // nominal below 500 ohms
inline constexpr double kDeviationOhmsPerDegreeHigh = 3.75;

// The datalog's statistics columns from a statistics snapshot, field by field (the two orders differ).
DatalogRowStats RowStatsOf(const CStatsSnapshot& snapshot);

// Per-channel averages over a test's averaging time or a calibration run. A channel's sum and
// count take only the readings it had: a switched-off channel (or one without a reading, NaN)
// enters nothing, and a channel that never had a reading averages to NaN. Serialised on its own
// lock: the worker adds, the window reads.
class CRunAverages {
 public:
  CRunAverages() { Reset(); }
  CRunAverages(const CRunAverages&) = delete;
  CRunAverages& operator=(const CRunAverages&) = delete;

  // Sums and counts 0, computed averages NaN.
  void Reset();
  // Adds the first min(count, 80) values, NaN left out.
  void Accumulate(const float* values, int32_t count);
  // The computed averages become sum / count of every channel.
  void Compute();
  // The running sum / count of the first min(count, 80) channels (NaN for none); null does nothing.
  void GetRunning(float* out, int32_t count) const;
  // The 80 computed averages.
  std::array<float, kMaxChannels> GetComputed() const;
  uint32_t Count(int32_t channel) const;

 private:
  mutable std::mutex m_;
  // Sums in double: a test may average thousands of scans.
  std::array<double, kMaxChannels> sums_{};
  std::array<uint32_t, kMaxChannels> counts_{};
  std::array<float, kMaxChannels> averages_{};
};

// The window's one-slot view of the newest output scan. The worker offers a scan only while the
// slot is free; the window empties it by reading. A slow window thus skips scans instead of
// queueing them. The ready flag is tested without the lock on both sides.
class CScanSnapshotSlot {
 public:
  // Stores the scan (all 80 values) when the slot is free: true. False, with nothing stored, while
  // the window has not read the previous one.
  bool Offer(uint32_t elapsedMs, const float* values, float coldJunction);
  // GEN_ERR_NO_NEW_SCAN when the slot is empty, without waiting; else copies the elapsed time, the
  // first min(count, 80) values and the cold-junction temperature (each output may be null),
  // empties the slot and returns 0.
  uint32_t Read(uint32_t* elapsedMs, float* values, int32_t count, float* coldJunction);
  bool Ready() const { return ready_.load(std::memory_order_acquire); }
  void Clear() { ready_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> ready_{false};
  std::mutex m_;
  uint32_t elapsedMs_ = 0;
  std::array<float, kMaxChannels> values_{};
  float coldJunction_ = 0.0f;
};

// How one measurement runs, fixed before its scans start.
struct ScanRunSettings {
  uint32_t periodMs = 500;  // the executive's output period
  int32_t channelCount = 0;
  bool autolog = false;         // ask the window to open a datalog at the first suitable scan
  bool logSettlingData = false;
  // A test: settling, then averaging, in seconds.
  bool test = false;
  uint32_t settleSeconds = 0;
  uint32_t averageSeconds = 0;
  // A timed measurement: its length (0 = untimed).
  uint32_t timedDurationMs = 0;
  // A resistance calibration run (a standard is attached) or a check of the calibration.
  bool calibrationRun = false;
  bool calibrationCheck = false;
  uint32_t calRunLengthMs = 0;
  std::vector<float> standardResistances;  // the standard's resistors, ohms
  float standardNominal = 0.0f;
};

// What the step asks of the executive.
class ScanStepHost {
 public:
  virtual ~ScanStepHost() = default;
  // Queues a message for the window.
  virtual void PostMessage(uint32_t message) = 0;
  // Hands a message to the window and waits until it has handled it (it reads the snapshot, or
  // opens the datalog). Never called with a lock of the step held.
  virtual void SendMessage(uint32_t message) = 0;
  // The end of a calibration run stops the module's scanning.
  virtual void StopModuleScanning() = 0;
  // Clears the executive's scanning flag: the scan loop ends and the worker idles until Stop.
  virtual void EndScanning() = 0;
};

class CScanStep {
 public:
  // The statistics and the datalog are the executive's; so are the acquire flags, which the
  // window may change while the scans run.
  CScanStep(CKoraExecStatsEngine& stats, CDatalogWriter& datalog, const CAcquireFlags& acquire);
  CScanStep(const CScanStep&) = delete;
  CScanStep& operator=(const CScanStep&) = delete;

  // Sets the run up before its first scan: the settings, the scan-history ring (may be null), and
  // fresh sums, averages, snapshot and phase flags. Not while Process runs.
  void Configure(const ScanRunSettings& settings, CScanDataBuffer* ring);

  // One module scan: elapsed ms since the scans started, 80 converted values, the cold-junction
  // temperature. Returns 0, or GEN_ERR_OUT_OF_MEMORY when the sub-period sums could not be had.
  uint32_t Process(uint32_t elapsedMs, const double* values, double coldJunction, ScanStepHost& host);

  CScanSnapshotSlot& Snapshot() { return snapshot_; }
  CRunAverages& Averages() { return averages_; }
  const CRunAverages& Averages() const { return averages_; }
  const ScanRunSettings& Settings() const { return settings_; }

  // Phase flags (any thread).
  bool TestAveraging() const { return testAveraging_.load(); }
  bool TestDone() const { return testDone_.load(); }
  bool TimedDone() const { return timedDone_.load(); }
  bool CalRunFinished() const { return calRunFinished_.load(); }
  // Output scans since Configure.
  uint32_t OutputScans() const { return outputScans_.load(); }

 private:
  bool TestSettled(uint32_t elapsedMs) const;
  void ShowDeviations(float* values, int32_t count) const;
  void RunPhases(uint32_t elapsedMs, const float* values, ScanStepHost& host);

  CKoraExecStatsEngine& stats_;
  CDatalogWriter& datalog_;
  const CAcquireFlags& acquire_;
  CScanDataBuffer* ring_ = nullptr;
  ScanRunSettings settings_;
  CChannelAccumulator accumulator_{kMaxChannels};
  CRunAverages averages_;
  CScanSnapshotSlot snapshot_;
  std::atomic<bool> testAveraging_{false};
  std::atomic<bool> testDone_{false};
  std::atomic<bool> timedDone_{false};
  std::atomic<bool> calRunFinished_{false};
  std::atomic<uint32_t> outputScans_{0};
  bool loggingAsked_ = false;
};

}  // namespace engine
