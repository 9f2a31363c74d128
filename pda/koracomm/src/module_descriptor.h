// What identification learned about the attached module: its model (from the part number in
// the identity EEPROM), the texts the executive shows, and the wiring that every later step reads
// (pin-to-channel map, cold-junction channel, aux channels, battery monitor).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kora {

// Sizes of the identity block and of the fields taken from it.
inline constexpr size_t kIdentityBlockSize = 255;
inline constexpr size_t kMinInfoReply = 20;
inline constexpr size_t kPartNumberLength = 11;
inline constexpr size_t kSerialLength = 8;
inline constexpr size_t kRevisionLength = 3;
inline constexpr size_t kFirmwareTextLength = 5;   // taken from the info reply
inline constexpr size_t kFirmwareFieldLength = 21;  // kept zero-filled to this length
inline constexpr size_t kPinMapSize = 80;

// One row of the model table.
struct ModelRow {
  const char* partNumber;  // 11 characters
  uint8_t compared;        // characters compared: 11, or 9 for a row that names a prefix
  uint32_t deviceType;
  uint32_t generation;
  uint32_t acquisitionType;
  std::span<const uint32_t> auxChannels;
  int32_t battMonChannel;      // -1: none
  int32_t battMonOutputIndex;  // -1: none
};

// The 26 rows, in the order they are compared.
std::span<const ModelRow> ModelTable();

// Logical channels (sensor pins) and physical channels (ADC channels) of a device type; the
// counts of "other" apply to type 0 (unknown) too.
uint32_t LogicalChannelCount(uint32_t deviceType);
uint32_t PhysicalChannelCount(uint32_t deviceType);
// Two ADC banks (even and odd physical channels) unless the type is 4 or 5.
bool HasDualBankADCs(uint32_t deviceType);

// The three pin-to-channel maps: entry i is the physical channel of sensor pin i + 1.
enum class PinMap : uint8_t { A, B, C };
const std::array<uint8_t, kPinMapSize>& PinMapTable(PinMap map);

class CModuleDescriptor {
 public:
  CModuleDescriptor() = default;
  virtual ~CModuleDescriptor() = default;

  // Fills the descriptor from the identity block (255 bytes) and the info reply (at least its
  // first 5 bytes are used). Always succeeds: an unknown part number leaves the device type 0.
  void Parse(std::span<const uint8_t, kIdentityBlockSize> identity, std::span<const uint8_t> info);

  // Looks the part number up in the model table; without a matching row the model stays unknown
  // (type, generation and acquisition type 0, no aux channels, no battery monitor).
  void SetModelFromPartNumber();

  uint32_t GetDeviceType() const { return deviceType_; }
  uint32_t GetGeneration() const { return generation_; }
  uint32_t GetAcquisitionType() const { return acquisitionType_; }
  uint32_t GetTFlag() const { return tFlag_; }
  uint32_t GetCalArgumentFlag() const { return calArgumentFlag_; }
  int8_t GetGainCorrection() const { return gainCorrection_; }
  uint32_t GetNumLogicalChannels() const { return LogicalChannelCount(deviceType_); }
  uint32_t GetNumPhysicalChannels() const { return PhysicalChannelCount(deviceType_); }
  bool IsDualBank() const { return HasDualBankADCs(deviceType_); }

  // Texts, each with a terminator after its fixed length (embedded zero bytes possible).
  const std::array<char, kPartNumberLength + 1>& GetPartNumber() const { return partNumber_; }
  const std::array<char16_t, kPartNumberLength + 1>& GetPartNumberWide() const { return partNumberWide_; }
  const std::array<char, kSerialLength + 1>& GetSerial() const { return serial_; }
  const std::array<char, kRevisionLength + 1>& GetRevision() const { return revision_; }
  const std::array<char, kFirmwareFieldLength + 1>& GetFirmware() const { return firmware_; }
  const std::array<uint8_t, 3>& GetBuildCode() const { return buildCode_; }

  // Pin i + 1 is wired to physical channel GetPinMap()[i].
  const std::array<uint8_t, kPinMapSize>& GetPinMap() const { return PinMapTable(currentMap_); }
  PinMap GetPinMapId() const { return currentMap_; }
  uint8_t GetColdJunctionChannel() const { return coldJunctionChannel_; }
  std::span<const uint32_t> GetAuxChannels() const { return auxChannels_; }
  int32_t GetBattMonChannel() const { return battMonChannel_; }
  int32_t GetBattMonOutputIndex() const { return battMonOutputIndex_; }

  // Bus position of the ID chip of a role (1 to 4); -1 for any other role.
  int32_t GetDallasChipIndex(int32_t role) const;

 private:
  uint32_t deviceType_ = 0;
  uint32_t generation_ = 0;
  uint32_t acquisitionType_ = 0;
  uint32_t tFlag_ = 1;
  uint32_t calArgumentFlag_ = 1;
  int8_t gainCorrection_ = 0;
  std::array<char, kPartNumberLength + 1> partNumber_{};
  std::array<char16_t, kPartNumberLength + 1> partNumberWide_{};
  std::array<char, kSerialLength + 1> serial_{};
  std::array<char, kRevisionLength + 1> revision_{};
  std::array<char, kFirmwareFieldLength + 1> firmware_{};
  std::array<uint8_t, 3> buildCode_{};
  PinMap currentMap_ = PinMap::C;
  uint8_t coldJunctionChannel_ = 34;
  std::span<const uint32_t> auxChannels_{};
  int32_t battMonChannel_ = -1;
  int32_t battMonOutputIndex_ = -1;
};

}  // namespace kora
