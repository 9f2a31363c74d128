// The worker's scan step: one buffered scan from the module, offered to the statistics, the
// datalog, the scan-history ring and, through the one-slot snapshot, to the window.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/scan_buffer.h"

using namespace engine;

uint32_t CKoraExec::ProcessScan() {
  uint32_t elapsedMs = 0;
  uint8_t flag = 0;
  double values[kMaxChannels] = {};
  double coldJunction = 0.0;
  uint16_t word = 0;
  const uint32_t r = module_->ReadBufferedScan_TempCurve(session_.load(), &elapsedMs, &flag, values, nullptr,
                                                         nullptr, nullptr, &coldJunction, &word);
  if (r != 0) return r;

  // The module scans faster than the user's period; only scans stamped with a multiple of the
  // period make an output.
  const uint32_t period = scanPeriodMs_.load();
  if (period == 0 || elapsedMs % period != 0) return 0;
  ++averagedScans_;

  const int32_t count = std::clamp(channelCount_.load(), 0, kMaxChannels);
  float out[kMaxChannels];
  for (int i = 0; i < kMaxChannels; ++i) out[i] = float(values[i]);
  for (int32_t i = 0; i < count; ++i)
    if (acquire_[size_t(i)].load() == 0) out[i] = std::bit_cast<float>(kDisabledChannelValue);
  const float cj = float(coldJunction);

  stats_.AddScan(out, count);

  CStatsSnapshot snapshot{};
  {
    platform::Mutex& lock = datalog_.GetMutex();
    lock.Wait();
    stats_.GetSnapshot(snapshot);
    if (datalog_.IsLogging() && datalog_.GetLoggedRowCount() == 0) {
      // The logged statistics cover the logged rows only.
      stats_.Reset();
      snapshot = CStatsSnapshot{};
      stats_.GetSnapshot(snapshot);
    }
    DatalogRowStats row;
    row.min = snapshot.min;
    row.max = snapshot.max;
    row.mean = snapshot.mean;
    row.range = snapshot.range;
    row.meanOfMeans = snapshot.meanOfMeans;
    row.meanOfRanges = snapshot.meanOfRanges;
    row.windowSeconds = snapshot.windowSeconds;
    datalog_.WriteDatalogRow(elapsedMs, std::span<const float>(out, size_t(count)), cj, row);
    lock.Release();
  }

  if (ring_ != nullptr) ring_->Push(count, out, snapshot);

  if (!snapshotReady_.load()) {
    {
      std::lock_guard<std::mutex> lock(snapshotLock_);
      snapshotColdJunction_ = cj;
      std::copy(out, out + kMaxChannels, snapshotValues_.begin());
      snapshotElapsedMs_ = elapsedMs;
    }
    snapshotReady_ = true;
    host_.Send(WM_KORA_NEW_SCAN);
  }
  return 0;
}
