// The module's channel list as the executive builds it from a sensor configuration: one set-up
// record per sensor, in sensor order, with a copy of each sensor's conversion polynomial beside it,
// the acquire flag of each channel, and what the channels need of the calibrations. Also the few
// rules that turn the executive's settings into the module's: its scan period, the period of a
// resistance calibration run, and the gain codes of resistance channels.
#pragma once
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/module_api.h"

class CWaferConfig;

namespace engine {

// Channels of one measurement: the module's channel list takes at most 80 records.
inline constexpr int kMaxChannels = 80;
// The value word of a switched-off channel (a NaN when read as float).
inline constexpr uint32_t kDisabledChannelValue = 0xFFFFFFFFu;
inline float DisabledChannelValue() { return std::bit_cast<float>(kDisabledChannelValue); }

// Codes of the module library's family that the set-up gives without asking the library (its
// header defines them as macros, so they have names of their own here).
inline constexpr uint32_t kErrTooManyChannels = 0x30000022;  // more sensors than the channel list takes
inline constexpr uint32_t kErrPinOutOfMap = 0x30000018;      // a pin the module's pin map does not cover

// The module scans this fast outside bank-switch mode; the scan step averages its scans down to
// the executive's period.
inline constexpr uint32_t kModuleScanPeriodMs = 125;
// In bank-switch mode the module scans at the executive's period, but never slower than this.
inline constexpr uint32_t kBankSwitchPeriodLimitMs = 1250;

// Methods 0 to 7.
bool IsThermocoupleMethod(int32_t method);
// Methods 8 (resistance through a polynomial) and 10 (resistance).
bool IsResistanceMethod(int32_t method);

// The module's scan period for the executive's period: min(period, 1250) ms in bank-switch mode,
// else 125 ms.
uint32_t ModuleScanPeriod(uint32_t scanPeriodMs, bool bankSwitch);
// The executive's period during a resistance calibration run: 5000 ms on a dual-bank module of
// generation 1 or 2, 2500 ms on a dual-bank module of generation 3 and above, 500 ms on a
// single-bank module.
uint32_t CalibrationRunPeriod(uint32_t generation, bool dualBank);
// The gain code of a channel: the sensor's gain as an 8-bit value; for a resistance method the
// module's gain correction (-1 or 0) is added, and a result below 1 becomes 0.
int32_t ChannelGainCode(int32_t gain, int32_t method, int32_t gainCorrection);
// The gain code a resistance standard is measured with: 3 up to 500 ohms nominal, else 2, with
// the module's gain correction as for a resistance channel.
int32_t StandardGainCode(float nominalOhms, int32_t gainCorrection);

// One acquire flag per channel, written by the window (switching a channel on or off while
// measuring) and read by the worker at every scan.
class CAcquireFlags {
 public:
  CAcquireFlags() { Clear(); }
  CAcquireFlags(const CAcquireFlags&) = delete;
  CAcquireFlags& operator=(const CAcquireFlags&) = delete;

  void Clear() {
    for (auto& f : flags_) f.store(0, std::memory_order_relaxed);
  }
  // 0 for an index out of range.
  uint8_t Get(int32_t index) const {
    return index >= 0 && index < kMaxChannels ? flags_[size_t(index)].load(std::memory_order_relaxed) : 0;
  }
  // False (nothing stored) for an index out of range.
  bool Set(int32_t index, bool acquire) {
    if (index < 0 || index >= kMaxChannels) return false;
    flags_[size_t(index)].store(acquire ? 1 : 0, std::memory_order_relaxed);
    return true;
  }

 private:
  std::array<std::atomic<uint8_t>, kMaxChannels> flags_;
};

// What the configured channels need before the module can scan.
struct ScalingNeeds {
  bool voltage = false;       // a thermocouple (0 to 7) or a millivolt polynomial (9)
  bool resistance = false;    // a resistance method (8, 10), or a thermocouple on a module above
                              // generation 2 (its cold junction is a resistance sensor)
  bool thermocouple = false;  // a thermocouple
};

// The channel list of one configuration, ready for the module library: records, the parallel
// array of coefficient pointers (null for a sensor without coefficients), the acquire flags and
// the scaling the channels need.
class CChannelSetup {
 public:
  CChannelSetup() = default;
  CChannelSetup(const CChannelSetup&) = delete;
  CChannelSetup& operator=(const CChannelSetup&) = delete;

  // Builds the list from the configuration's sensors (a null configuration gives an empty list).
  // A configuration with more than 80 sensors is refused with kErrTooManyChannels before anything
  // is filled; GEN_ERR_OUT_OF_MEMORY when the copies cannot be had. On failure the list is empty.
  uint32_t Build(const CWaferConfig* config, int32_t gainCorrection, uint32_t generation);
  void Clear();

  int32_t Count() const { return int32_t(records_.size()); }
  const KoraChannelRecord* Records() const { return records_.data(); }
  const double* const* Coefficients() const { return pointers_.data(); }
  // 0 or 1; 0 out of range.
  uint8_t Acquire(int32_t index) const {
    return index >= 0 && index < Count() ? acquire_[size_t(index)] : 0;
  }
  const ScalingNeeds& Needs() const { return needs_; }

 private:
  std::vector<KoraChannelRecord> records_;
  std::vector<std::vector<double>> coefs_;
  std::vector<const double*> pointers_;
  std::vector<uint8_t> acquire_;
  ScalingNeeds needs_;
};

// The physical channel of each of the first `count` sensors of the configuration, through the
// module's pin-to-channel map (one byte per pin, `mapSize` pins). A sensor whose pin lies outside
// the map gives kErrPinOutOfMap, a count above the sensors the configuration has (or above 80)
// GEN_ERR_BAD_ARGUMENTS; `out` is then empty.
uint32_t MapSensorPins(const CWaferConfig* config, int32_t count, const uint8_t* pinsToChannels, size_t mapSize,
                       std::vector<int32_t>* out);

}  // namespace engine
