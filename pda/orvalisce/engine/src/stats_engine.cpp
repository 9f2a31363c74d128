/*
 * Turns a stream of channel scans into per-scan figures and averages over five rolling windows or
 * the whole run. A scan is kept, reduced to one mean and one range, added to the running sums, and
 * the averages for the selected window go to published_, which GetSnapshot copies out. The windows
 * share two rings of past means and ranges, so a scan costs the same work whatever the window
 * lengths. Methods ending in Locked expect mutex_ to be held; the constructor may call one without
 * it because no other thread can reach the object yet.
 */
#include "engine/stats_engine.h"

#include <cmath>
#include <cstdint>

namespace {

// Entry 0 spans the whole ring, which ConfigureLocked sizes from the same 120 seconds. The shorter
// windows read their history from that ring too, so no entry may exceed it.
constexpr double kWindowSeconds[CKoraExecStatsEngine::kRollingWindows] = {120.0, 60.0, 30.0, 10.0, 2.0};
constexpr size_t kChannelsReserved = 80;

bool IsRollingWindow(int32_t type) { return type >= 0 && type < CKoraExecStatsEngine::kRollingWindows; }

}  // namespace

CKoraExecStatsEngine::CKoraExecStatsEngine() {
  lastScan_.reserve(kChannelsReserved);
  ConfigureLocked(kDefaultPeriodMs);
  published_.windowSeconds = 120.0f;
}

CKoraExecStatsEngine::~CKoraExecStatsEngine() = default;

bool CKoraExecStatsEngine::Configure(int32_t periodMs) {
  // A zero period would make the scan rate infinite and the ring size meaningless.
  if (periodMs <= 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  ConfigureLocked(periodMs);
  return true;
}

// Empties the rings, windows and cumulative sums, but leaves windowType_, lastScan_ and published_
// alone, so readers keep seeing the previous figures until the next scan enters.
void CKoraExecStatsEngine::ConfigureLocked(int32_t periodMs) {
  periodMs_ = periodMs;
  // The period is scaled to seconds in single precision and only the reciprocal is taken in
  // double: that is what gives a period of 120 ms a ring of exactly 1000 scans.
  periodSeconds_ = static_cast<float>(periodMs) * 0.001f;
  const double rate = 1.0 / static_cast<double>(periodSeconds_);

  // Rounding up makes a window cover at least its nominal time. At 500 ms the rate is 2 scans per
  // second, the ring holds 240 scans and the windows hold 240, 120, 60, 20 and 4.
  ringSize_ = static_cast<int32_t>(std::ceil(120.0 * rate));
  if (ringSize_ < 1) ringSize_ = 1;

  for (int w = 0; w < kRollingWindows; ++w) {
    Window& window = windows_[static_cast<size_t>(w)];
    int32_t length = ringSize_;
    if (w > 0) {
      const auto wanted = static_cast<int32_t>(std::ceil(kWindowSeconds[w] * rate));
      if (wanted < length) length = wanted;
    }
    if (length < 1) length = 1;
    window = Window{};
    window.length = length;
  }

  // assign keeps the storage when the size does not grow, so a Reset never allocates.
  meansRing_.assign(static_cast<size_t>(ringSize_), 0.0f);
  rangesRing_.assign(static_cast<size_t>(ringSize_), 0.0f);
  writePosition_ = 0;

  cumulativeSumOfMeans_ = 0.0;
  cumulativeSumOfRanges_ = 0.0;
  cumulativeCount_ = 0;
}

void CKoraExecStatsEngine::AddScan(const float* values, int32_t count) {
  // A null pointer or negative count becomes an empty scan, which still enters the statistics
  // below.
  if (values == nullptr || count < 0) count = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Within the reserved 80 channels this copies without allocating.
  lastScan_.assign(values, values + count);
  hasLastScan_ = true;
  EnterKeptScanLocked();
}

// Reduces lastScan_ to its figures and feeds them on. The readings {NaN, 21, 23, 21} give a mean
// of 65 / 3, a range of 2, minIndex 1 and maxIndex 2. With no valid reading the mean and range are
// 0, both indices stay kNoChannel, and the scan still counts in the averages.
void CKoraExecStatsEngine::EnterKeptScanLocked() {
  float sum = 0.0f;
  int32_t valid = 0;
  float minimum = 0.0f;
  float maximum = 0.0f;
  int32_t minIndex = CStatsSnapshot::kNoChannel;
  int32_t maxIndex = CStatsSnapshot::kNoChannel;

  const auto count = static_cast<int32_t>(lastScan_.size());
  for (int32_t i = 0; i < count; ++i) {
    const float v = lastScan_[static_cast<size_t>(i)];
    if (std::isnan(v)) continue;  // a switched-off channel or one without a reading
    if (valid == 0) {
      minimum = maximum = v;
      minIndex = maxIndex = i;
    } else {
      // Strict comparisons: on a tie the lower channel keeps the extreme.
      if (v < minimum) {
        minimum = v;
        minIndex = i;
      }
      if (v > maximum) {
        maximum = v;
        maxIndex = i;
      }
    }
    sum += v;
    ++valid;
  }

  const float mean = valid > 0 ? sum / static_cast<float>(valid) : 0.0f;
  const float range = maximum - minimum;
  published_.mean = mean;
  published_.min = minimum;
  published_.max = maximum;
  published_.range = range;
  published_.minIndex = minIndex;
  published_.maxIndex = maxIndex;
  AddMeanAndRangeLocked(mean, range);
}

// Enters a mean and range computed by the caller. The kept scan and the published per-scan figures
// stay as they were, so a later Reset re-enters the last scan given to AddScan, not these values.
void CKoraExecStatsEngine::AddMeanAndRange(float mean, float range) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddMeanAndRangeLocked(mean, range);
}

void CKoraExecStatsEngine::AddMeanAndRangeLocked(float mean, float range) {
  cumulativeSumOfMeans_ += mean;
  cumulativeSumOfRanges_ += range;
  if (cumulativeCount_ < INT32_MAX) ++cumulativeCount_;

  // While a window fills, its oldest slot stays put and its count grows. A window of 4 in a ring
  // of 240 drops slot 0 when the fifth scan enters, and its oldest then moves to slot 1.
  for (Window& window : windows_) {
    window.sumOfMeans += mean;
    window.sumOfRanges += range;
    if (window.count >= window.length) {
      // Full: the oldest scan leaves. For the 120 s window that is the slot about to be
      // overwritten below, so it is read before the write.
      const auto oldest = static_cast<size_t>(window.oldest);
      window.sumOfMeans -= meansRing_[oldest];
      window.sumOfRanges -= rangesRing_[oldest];
      if (++window.oldest >= ringSize_) window.oldest = 0;
    } else {
      ++window.count;
    }
  }

  const auto slot = static_cast<size_t>(writePosition_);
  meansRing_[slot] = mean;
  rangesRing_[slot] = range;
  if (++writePosition_ >= ringSize_) writePosition_ = 0;

  double sumOfMeans;
  double sumOfRanges;
  int32_t n;
  if (IsRollingWindow(windowType_)) {
    const Window& window = windows_[static_cast<size_t>(windowType_)];
    sumOfMeans = window.sumOfMeans;
    sumOfRanges = window.sumOfRanges;
    n = window.count;
  } else {
    sumOfMeans = cumulativeSumOfMeans_;
    sumOfRanges = cumulativeSumOfRanges_;
    n = cumulativeCount_;
  }
  if (n > 0) {
    const double reciprocal = 1.0 / static_cast<double>(n);
    published_.meanOfRanges = static_cast<float>(reciprocal * sumOfRanges);
    published_.meanOfMeans = static_cast<float>(reciprocal * sumOfMeans);
  } else {
    published_.meanOfRanges = 0.0f;
    published_.meanOfMeans = 0.0f;
  }
  published_.windowSeconds = static_cast<float>(static_cast<double>(periodSeconds_) * static_cast<double>(n));
}

// Stores the type even when it returns 0, and such a type selects the cumulative average. The
// published averages change with the next scan; until then a rolling type shows its nominal length
// as windowSeconds, which the scan replaces by period times count.
int32_t CKoraExecStatsEngine::SetWindowType(int32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowType_ = type;
  if (!IsRollingWindow(type)) return 0;
  published_.windowSeconds = static_cast<float>(kWindowSeconds[type]);
  return 1;
}

void CKoraExecStatsEngine::GetSnapshot(CStatsSnapshot& out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  out = published_;
}

CStatsSnapshot CKoraExecStatsEngine::GetSnapshot() const {
  CStatsSnapshot out;
  // The lock is taken inside this call; holding it here as well would deadlock, as std::mutex is
  // not recursive.
  GetSnapshot(out);
  return out;
}

void CKoraExecStatsEngine::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ConfigureLocked(periodMs_);
  // Re-entering the kept scan leaves the restarted averages with a count of 1 rather than empty.
  if (hasLastScan_) EnterKeptScanLocked();
}

int32_t CKoraExecStatsEngine::GetPeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return periodMs_;
}

int32_t CKoraExecStatsEngine::GetWindowType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return windowType_;
}

int32_t CKoraExecStatsEngine::GetRingSize() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ringSize_;
}

int32_t CKoraExecStatsEngine::GetWindowLength(int window) const {
  if (window < 0 || window >= kRollingWindows) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_[static_cast<size_t>(window)].length;
}

int32_t CKoraExecStatsEngine::GetWindowCount(int window) const {
  if (window < 0 || window >= kRollingWindows) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return windows_[static_cast<size_t>(window)].count;
}

int32_t CKoraExecStatsEngine::GetCumulativeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cumulativeCount_;
}
