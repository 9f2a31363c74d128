#include "channel_list.h"

#include <algorithm>

namespace kora {

void CChannelList::Clear() {
  entries_.clear();
  Recompute();
}

void CChannelList::Insert(CChannelEntry entry) {
  const uint32_t key = entry.SortKey();
  auto at = std::find_if(entries_.begin(), entries_.end(), [key](const CChannelEntry& e) { return e.SortKey() >= key; });
  entries_.insert(at, std::move(entry));
}

void CChannelList::Recompute() {
  thermocouples_ = voltage_ = resistance_ = even_ = odd_ = false;
  std::fill(std::begin(typePresent_), std::end(typePresent_), false);
  coldJunction_ = -1;
  for (size_t p = 0; p < entries_.size(); ++p) {
    const CChannelEntry& e = entries_[p];
    // Sensors set up through the aux command are not in the channel mask, so they do not count
    // towards the banks in use.
    if (e.kind != ChannelKind::AuxSensor) {
      if (e.physicalChannel % 2 != 0) {
        odd_ = true;
      } else {
        even_ = true;
      }
    }
    if (e.kind == ChannelKind::Sensor || e.kind == ChannelKind::AuxSensor) {
      if (IsResistance(e.sensorType)) resistance_ = true;
      if (IsThermocouple(e.sensorType)) {
        thermocouples_ = true;
        typePresent_[size_t(e.sensorType)] = true;
      }
      if (IsVoltage(e.sensorType)) voltage_ = true;
    } else if (e.kind == ChannelKind::ColdJunction) {
      coldJunction_ = int(p);
    }
  }
}

}  // namespace kora
