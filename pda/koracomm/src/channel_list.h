// A session's channel list: what the module scans, in the order its raw counts stand in every 'X'
// packet. Built from the caller's channel records, plus the cold-junction sensor when
// thermocouples are present and the model's aux channels.
//
// Order: ascending sort key, the physical channel plus 65536 for sensors set up through the aux
// command (so those follow every other entry, as the module scans them last). A new entry goes
// before every entry whose key is equal or greater, so equal keys stand in reverse order of
// insertion: the module's list is built the same way, and the counts must line up with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kora {

inline constexpr int kMaxChannelRecords = 80;
inline constexpr int kMaxCoefficients = 30;
inline constexpr int kMaxPin = 34;
inline constexpr int kMaxGainCode = 3;
inline constexpr int kThermocoupleTypes = 8;

enum class ChannelKind : uint32_t {
  Sensor = 1,        // set up with the channel command
  AuxSensor = 2,     // set up with the aux command (generation 3, acquisition type 0)
  ColdJunction = 3,  // the module's cold-junction sensor
  Aux = 4,           // one of the model's aux channels
};

// Sensor types of a channel record (-1 to 10).
inline constexpr int kSensorRaw = -1;
inline constexpr int kSensorOhmsPoly = 8;
inline constexpr int kSensorMillivoltPoly = 9;
inline constexpr int kSensorOhms = 10;
inline bool IsThermocouple(int type) { return type >= 0 && type < kThermocoupleTypes; }
inline bool IsResistance(int type) { return type == kSensorOhmsPoly || type == kSensorOhms; }
inline bool IsVoltage(int type) { return IsThermocouple(type) || type == kSensorMillivoltPoly; }

class CChannelEntry {
 public:
  CChannelEntry() = default;
  CChannelEntry(uint32_t physicalChannel, uint32_t recordIndex, ChannelKind kind, int32_t sensorType, uint8_t gain)
      : physicalChannel(physicalChannel), recordIndex(recordIndex), kind(kind), sensorType(sensorType), gain(gain) {}
  virtual ~CChannelEntry() = default;
  CChannelEntry(const CChannelEntry&) = default;
  CChannelEntry& operator=(const CChannelEntry&) = default;
  CChannelEntry(CChannelEntry&&) noexcept = default;
  CChannelEntry& operator=(CChannelEntry&&) noexcept = default;

  uint32_t SortKey() const { return physicalChannel + (kind == ChannelKind::AuxSensor ? 65536u : 0u); }
  int32_t CoefCount() const { return int32_t(coefficients.size()); }
  const double* Coefs() const { return coefficients.empty() ? nullptr : coefficients.data(); }

  uint32_t physicalChannel = 0;  // the module's ADC channel
  uint32_t recordIndex = 0;      // the source record's position (0 for added entries)
  ChannelKind kind = ChannelKind::Sensor;
  int32_t sensorType = kSensorRaw;  // -1 for cold-junction and aux entries
  uint8_t gain = 0;
  std::vector<double> coefficients;  // lowest power first
};

class CChannelList {
 public:
  CChannelList() = default;
  virtual ~CChannelList() = default;
  CChannelList(const CChannelList&) = delete;
  CChannelList& operator=(const CChannelList&) = delete;

  void Clear();
  // Inserts before the first entry whose key is equal or greater. Throws std::bad_alloc.
  void Insert(CChannelEntry entry);
  // Recomputes the summary flags and the cold-junction position from the entries.
  void Recompute();

  std::span<const CChannelEntry> Entries() const { return entries_; }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }

  bool HasThermocouples() const { return thermocouples_; }
  bool HasVoltageChannels() const { return voltage_; }
  bool HasResistanceChannels() const { return resistance_; }
  bool HasThermocoupleType(int type) const { return IsThermocouple(type) && typePresent_[size_t(type)]; }
  bool UsesEvenChannels() const { return even_; }
  bool UsesOddChannels() const { return odd_; }
  // Position of the cold-junction entry, -1 without one.
  int ColdJunctionPosition() const { return coldJunction_; }
  const CChannelEntry* ColdJunctionEntry() const {
    return coldJunction_ < 0 ? nullptr : &entries_[size_t(coldJunction_)];
  }

 private:
  std::vector<CChannelEntry> entries_;
  bool thermocouples_ = false;
  bool voltage_ = false;
  bool resistance_ = false;
  bool typePresent_[kThermocoupleTypes] = {};
  bool even_ = false;
  bool odd_ = false;
  int coldJunction_ = -1;
};

}  // namespace kora
