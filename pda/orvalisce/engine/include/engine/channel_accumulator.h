// Sums of the module's fast scans within one output period of the executive. The module scans at
// 125 ms (or its bank-switch period) while the user asked for, say, 500 ms: every module scan is
// added here, and each output scan is the average of what was added since the last output.
#pragma once
#include <cstdint>
#include <memory>

class CChannelAccumulator {
 public:
  // Sums for `channels` channels, all 0. When they cannot be allocated (or for a count of 0 or
  // less) the channel count is 0 and Add and GetAverages refuse with -1.
  explicit CChannelAccumulator(int32_t channels);
  virtual ~CChannelAccumulator();
  CChannelAccumulator(const CChannelAccumulator&) = delete;
  CChannelAccumulator& operator=(const CChannelAccumulator&) = delete;

  // Adds the first min(channel count, count) values to the sums and counts one more scan: 0.
  // -1 without sums, or for null values with a positive count (nothing is added then).
  int32_t Add(const double* values, int32_t count);
  // Writes sum / scans added (0 when none was added) for the first min(channel count, count)
  // channels: 0. -1 without sums, or for a null output with a positive count.
  int32_t GetAverages(double* out, int32_t count) const;
  // No scan added, every sum 0.
  void Reset();

  int32_t GetChannelCount() const { return channels_; }
  int32_t GetScanCount() const { return scans_; }

 private:
  int32_t channels_ = 0;
  int32_t scans_ = 0;
  std::unique_ptr<double[]> sums_;
};
