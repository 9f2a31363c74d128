// The models of the measurement module the simulator can present: the 26 rows of the model table
// and what follows from a row (channel counts, ADC banks, pin wiring, cold-junction channel).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kora_sim {

struct Model {
  int row = 0;                   // 1 to 26, the table order
  std::string_view partNumber;   // 11 characters, or the 9-character prefix of rows 12 to 19
  int deviceType = 0;            // 2, 3, 4 or 5
  int generation = 0;            // 1, 2 or 3
  int acquisitionType = 0;       // 0, 1 or 2
  std::vector<int> auxChannels;  // physical channels, in the table's order
  int batteryMonitorChannel = -1;
  int batteryMonitorIndex = -1;

  bool IsPrefixRow() const { return partNumber.size() == 9; }
  // The 11-character part number the module carries in its identity EEPROM: the table's text,
  // or for a prefix row the prefix followed by "01".
  std::string FullPartNumber() const;
  int LogicalChannels() const;   // sensor pins: 17, 34, 34, 17 for device types 2 to 5
  int PhysicalChannels() const;  // ADC channels: 10, 17, 34, 17
  bool DualBank() const { return deviceType != 4 && deviceType != 5; }
  // The cold-junction sensor's physical channel: 0 (type 2, generation 1), 18 (type 2, later
  // generations) or 34 (types 3, 4 and 5).
  int ColdJunctionChannel() const;
  // Physical channel of each sensor pin: entry i belongs to pin i + 1.
  std::vector<int> PinMap() const;
  // The channel-configuration command this generation understands: 0x4D, or 0x71 for generation 3.
  uint8_t ChannelCommand() const { return generation >= 3 ? 0x71 : 0x4D; }
};

const std::vector<Model>& ModelTable();
// Row 1 to 26; null for any other number.
const Model* FindModelByRow(int row);
// The first row whose text equals the part number over the row's compared characters (all 11, or
// the 9 of a prefix row); null when none does.
const Model* FindModelByPartNumber(std::string_view partNumber);

}  // namespace kora_sim
