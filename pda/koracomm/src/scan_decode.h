// Turning a streamed 'X' packet into the caller's values: the two scaling tables, the
// cold-junction polynomial and offset, cold-junction compensation and the conversion by sensor
// type. Decoding works on a record in memory and allocates nothing, so it can run once per scan
// period (10 ms at the shortest) while the reader keeps filling the ring.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channel_list.h"

class CTempCurveSet;

namespace kora {

inline constexpr int kScalingChannels = 80;
inline constexpr int kGainCodes = 4;
inline constexpr int kColdJunctionGainCode = 2;

// 'X' packet data: time stamp (big-endian 32-bit), flag byte, then one big-endian signed 32-bit
// count per channel-list entry.
inline constexpr size_t kScanHeaderSize = 5;
inline constexpr size_t kScanCountSize = 4;
inline constexpr size_t kMaxScanCounts = (255 - kScanHeaderSize) / kScanCountSize;  // 62

// The cold-junction output of a scan without thermocouples: a double with every bit set.
inline double InitialColdJunction() { return std::bit_cast<double>(~uint64_t{0}); }

struct ScalingCell {
  double offset = 0.0;
  double gain = 0.0;
  double addend = 0.0;
  double Scale(int32_t raw) const { return (double(raw) - offset) * gain + addend; }
};

// One table: 80 physical channels by 4 gain codes.
class CScalingTable {
 public:
  // The resistance table a session starts with: offset 800000, gain 2.5 / 2^g x 2^-23, addend 0.
  static CScalingTable DefaultResistance();

  ScalingCell& Cell(uint32_t channel, uint32_t gainCode) { return cells_[channel * kGainCodes + gainCode]; }
  const ScalingCell& Cell(uint32_t channel, uint32_t gainCode) const { return cells_[channel * kGainCodes + gainCode]; }
  static bool InRange(uint32_t channel, uint32_t gainCode) { return channel < kScalingChannels && gainCode < kGainCodes; }

  bool loaded = false;

 private:
  std::array<ScalingCell, kScalingChannels * kGainCodes> cells_{};
};

// What a session keeps for converting scans.
struct ScanConversion {
  CScalingTable resistance = CScalingTable::DefaultResistance();
  CScalingTable voltage;  // no meaningful contents until loaded (zeros here)
  double coldJunctionOffset = 0.0;
  std::vector<double> coldJunctionCoefs;  // lowest power first
  std::array<double, kThermocoupleTypes> coldJunctionEmf{};  // volts, per type, of the last scan

  // Fills the resistance table (selector 0) or the voltage table (and the cold-junction offset).
  // Cell (c, g) takes element (g x rowStride + 1) x channelCount + c of each array.
  uint32_t SetScalingFactors(const double* offsets, const double* gains, const double* addends, int32_t channelCount,
                             int32_t rowStride, int32_t gainCodeCount, double coldJunctionOffset, int32_t selector);
  uint32_t SetColdJunctionCoefs(const double* coefficients, int32_t count);
};

// The caller's outputs of one scan read; every pointer but values and coldJunction may be null.
// values, scaled and raw are indexed by record index; auxRaw by the model's aux order.
struct ScanOutputs {
  uint32_t* timeStamp = nullptr;
  uint8_t* flag = nullptr;
  double* values = nullptr;
  double* scaled = nullptr;
  int32_t* raw = nullptr;
  int32_t* auxRaw = nullptr;
  double* coldJunction = nullptr;
  uint16_t* word = nullptr;
};

// What decoding needs of the model.
struct ScanModel {
  uint32_t generation = 0;
  size_t auxCount = 0;  // the model's aux channels
};

// The value of a sensor entry with scaled value `s` (volts or ohms): a temperature for
// thermocouples (compensated with the cold-junction EMF of the scan), the channel polynomial for
// types 8 and 9, `s` itself for type 10.
double ConvertToTemperature(double s, const CChannelEntry& entry, const std::array<double, kThermocoupleTypes>& coldJunctionEmf);

// Decodes one stream record (byte 1, type, n, n data bytes) against the channel list. A status
// record gives KORA_STATUS_ERROR + status, another non-scan record DAQ_ERR_UNEXPECTED_REPLY, and
// so does a scan with fewer counts than the list has entries. Thermocouples without a
// cold-junction entry give DAQ_ERR_NO_CJC_CHANNEL; a sensor channel without a curve entry while a
// curve set is held gives DAQ_ERR_NULL_POINTER. On success every output is written; on failure
// the outputs are not defined, but nothing is written outside them.
uint32_t DecodeScanRecord(std::span<const uint8_t> record, const CChannelList& list, ScanConversion& conversion,
                          const ScanModel& model, const CTempCurveSet* curves, const ScanOutputs& out);

}  // namespace kora
