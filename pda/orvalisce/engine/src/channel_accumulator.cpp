/*
 * Keeps one running sum per channel and a single count of scans, and divides them when averages
 * are asked for. channels_ is set only once the sums are allocated, so 0 marks an unusable object,
 * for which Add and GetAverages return -1.
 */
#include "engine/channel_accumulator.h"

#include <algorithm>
#include <new>

CChannelAccumulator::CChannelAccumulator(int32_t channels) {
  if (channels <= 0) return;
  sums_.reset(new (std::nothrow) double[size_t(channels)]());
  if (sums_ != nullptr) channels_ = channels;
}

CChannelAccumulator::~CChannelAccumulator() = default;

int32_t CChannelAccumulator::Add(const double* values, int32_t count) {
  if (channels_ == 0) return -1;
  const int32_t n = std::clamp(count, 0, channels_);
  if (n > 0 && values == nullptr) return -1;
  for (int32_t i = 0; i < n; ++i) sums_[size_t(i)] += values[i];
  ++scans_;
  return 0;
}

int32_t CChannelAccumulator::GetAverages(double* out, int32_t count) const {
  if (channels_ == 0) return -1;
  const int32_t n = std::clamp(count, 0, channels_);
  if (n > 0 && out == nullptr) return -1;
  // Before the first scan the averages are 0.0 instead of a division by zero.
  for (int32_t i = 0; i < n; ++i) out[i] = scans_ > 0 ? sums_[size_t(i)] / double(scans_) : 0.0;
  return 0;
}

void CChannelAccumulator::Reset() {
  scans_ = 0;
  if (channels_ > 0) std::fill_n(sums_.get(), channels_, 0.0);
}
