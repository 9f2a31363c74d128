// Running statistics of the output scans: per scan the mean, extremes and range over the channels
// that carry a value, and over time the mean of the per-scan means and of the per-scan ranges,
// either over a rolling window of the last 120, 60, 30, 10 or 2 seconds or since the last reset.
//
// The worker thread adds scans while the user-interface thread reads snapshots, resets and picks
// the window, so every public operation is serialised on the engine's own lock.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

// The published figures, in the order the datalog rows and the scan-history ring store them.
struct CStatsSnapshot {
  float mean = 0.0f;          // mean of the last scan's valid values
  float max = 0.0f;           // largest valid value of the last scan
  float min = 0.0f;           // smallest valid value of the last scan
  float range = 0.0f;         // max - min of the last scan
  float meanOfMeans = 0.0f;   // mean of the per-scan means over the selected window
  float meanOfRanges = 0.0f;  // mean of the per-scan ranges over the selected window
  float windowSeconds = 0.0f; // seconds covered by the selected window
  int32_t minIndex = 0;       // channel of the minimum; kNoChannel when the scan had no valid value
  int32_t maxIndex = 0;       // channel of the maximum; kNoChannel when none

  static constexpr int32_t kNoChannel = 0x7FFFFFFF;
};

class CKoraExecStatsEngine {
 public:
  // Window types. Any value other than 0 to 4 selects the cumulative figures.
  static constexpr int32_t kWindow120s = 0;
  static constexpr int32_t kWindow60s = 1;
  static constexpr int32_t kWindow30s = 2;
  static constexpr int32_t kWindow10s = 3;
  static constexpr int32_t kWindow2s = 4;
  static constexpr int32_t kWindowCumulative = 5;
  static constexpr int kRollingWindows = 5;
  static constexpr int32_t kDefaultPeriodMs = 500;

  // Window type 0 (120 s, window seconds 120.0), all figures 0, sized for the default period of
  // 500 ms so that scans added before Configure are counted rather than lost.
  CKoraExecStatsEngine();
  virtual ~CKoraExecStatsEngine();
  CKoraExecStatsEngine(const CKoraExecStatsEngine&) = delete;
  CKoraExecStatsEngine& operator=(const CKoraExecStatsEngine&) = delete;

  // Sizes the windows for a scan period in ms and clears every sum, count and ring position (the
  // published figures stay until the next scan). A period of 0 or less is refused: false, and the
  // engine keeps its previous period and contents.
  bool Configure(int32_t periodMs);

  // One output scan, one value per channel in channel order; NaN marks a channel without a value
  // (the disabled-channel word 0xFFFFFFFF is such a NaN). A null `values` counts as no channel.
  void AddScan(const float* values, int32_t count);

  // Enters one scan's mean and range into every window and publishes the selected window's figures.
  void AddMeanAndRange(float mean, float range);

  // Stores the window type. For 0 to 4 sets window seconds to the window's nominal length and
  // returns 1; for anything else (cumulative) leaves window seconds and returns 0. The means of the
  // new window are published with the next scan.
  int32_t SetWindowType(int32_t type);

  void GetSnapshot(CStatsSnapshot& out) const;
  CStatsSnapshot GetSnapshot() const;

  // Configure with the current period, then enters the last scan added again (when there is one),
  // so the windows restart holding exactly that scan.
  void Reset();

  // Read-outs of the configuration, for the executive and for checking.
  int32_t GetPeriod() const;
  int32_t GetWindowType() const;
  int32_t GetRingSize() const;
  // Length in scans and current scan count of rolling window 0 to 4 (0 for any other index).
  int32_t GetWindowLength(int window) const;
  int32_t GetWindowCount(int window) const;
  // Scans entered since the last Configure or Reset.
  int32_t GetCumulativeCount() const;

 private:
  struct Window {
    int32_t length = 0;  // in scans, 1 to ring size
    int32_t count = 0;   // scans it holds now
    int32_t oldest = 0;  // ring index of its oldest scan
    double sumOfMeans = 0.0;
    double sumOfRanges = 0.0;
  };

  void ConfigureLocked(int32_t periodMs);
  void EnterKeptScanLocked();
  void AddMeanAndRangeLocked(float mean, float range);

  mutable std::mutex mutex_;
  int32_t windowType_ = kWindow120s;
  int32_t periodMs_ = kDefaultPeriodMs;
  float periodSeconds_ = 0.5f;  // the period times 0.001 in single precision
  int32_t ringSize_ = 0;

  CStatsSnapshot published_;

  // The last scan added, entered again by Reset. Its storage is reserved for 80 channels up front
  // so the worker's scans never allocate.
  std::vector<float> lastScan_;
  bool hasLastScan_ = false;

  std::vector<float> meansRing_;
  std::vector<float> rangesRing_;
  int32_t writePosition_ = 0;
  std::array<Window, kRollingWindows> windows_{};

  double cumulativeSumOfMeans_ = 0.0;
  double cumulativeSumOfRanges_ = 0.0;
  int32_t cumulativeCount_ = 0;
};
