/*
 * Builds the description of an attached module from its identity block and info reply. Parse
 * extracts the part number first, SetModelFromPartNumber finds its row in the model table, and the
 * device type and generation found there select the pin map and cold-junction channel. The table,
 * its aux lists and the three pin maps are compile-time constants, so a descriptor holds only a
 * span or a map id and copies none of them.
 */
#include "module_descriptor.h"

#include <algorithm>

namespace kora {

namespace {

// The model rows and a parsed descriptor keep spans into these arrays, so they need static
// storage.
constexpr uint32_t kAuxBattery[] = {34, 36, 38};
constexpr uint32_t kAuxSix[] = {34, 35, 36, 37, 38, 39};
constexpr std::span<const uint32_t> kNoAux{};

// Part numbers of the models, in the order they are compared; rows 12 to 19 name a 9-character
// prefix of the 11-character part number.
constexpr ModelRow kModels[] = {
    {"KM-0217-001", 11, 2, 1, 0, kNoAux, -1, -1},
    {"KM-0334-001", 11, 3, 1, 0, kNoAux, -1, -1},
    {"KM-0434-001", 11, 4, 1, 0, kNoAux, -1, -1},
    {"KM-0334-002", 11, 3, 2, 0, kNoAux, -1, -1},
    {"KM-0517-A01", 11, 5, 2, 0, kAuxBattery, 34, 0},
    {"KM-0517-A02", 11, 5, 2, 0, kAuxBattery, 34, 0},
    {"KM-0517-A03", 11, 5, 2, 0, kAuxBattery, 34, 0},
    {"KM-0434-002", 11, 4, 2, 0, kNoAux, -1, -1},
    {"KM-0434-A01", 11, 4, 2, 0, kAuxSix, -1, -1},
    {"KM-0434-A02", 11, 4, 2, 0, kAuxSix, -1, -1},
    {"KM-0434-A03", 11, 4, 2, 0, kAuxSix, -1, -1},
    {"KV-0217-2", 9, 2, 2, 2, kNoAux, -1, -1},
    {"KV-0217-3", 9, 2, 2, 2, kNoAux, -1, -1},
    {"KV-0217-0", 9, 2, 1, 2, kNoAux, -1, -1},
    {"KV-0217-1", 9, 2, 1, 2, kNoAux, -1, -1},
    {"KV-0334-1", 9, 3, 1, 2, kNoAux, -1, -1},
    {"KV-0334-2", 9, 3, 2, 2, kNoAux, -1, -1},
    {"KV-0434-1", 9, 4, 1, 2, kNoAux, -1, -1},
    {"KV-0434-2", 9, 4, 2, 2, kNoAux, -1, -1},
    {"KM-0217-301", 11, 2, 3, 0, kNoAux, -1, -1},
    {"KM-0217-302", 11, 2, 3, 0, kNoAux, -1, -1},
    {"KM-0217-3V1", 11, 2, 3, 1, kNoAux, -1, -1},
    {"KM-0517-301", 11, 5, 3, 0, kNoAux, -1, -1},
    {"KM-0517-3V1", 11, 5, 3, 1, kNoAux, -1, -1},
    {"KM-0434-301", 11, 4, 3, 0, kNoAux, -1, -1},
    {"KM-0434-3V1", 11, 4, 3, 1, kNoAux, -1, -1},
};
static_assert(std::size(kModels) == 26);

// Even channels 2 to 18 fill entries 0 to 8 and odd channels 1 to 17 entries 9 to 17, so pin 10
// maps to channel 1. Channel 0 is absent: Parse makes it the cold junction with this map. Entries
// from 18 on stay zero.
constexpr std::array<uint8_t, kPinMapSize> MakeMapA() {
  std::array<uint8_t, kPinMapSize> m{};
  size_t i = 0;
  for (uint8_t c = 2; c <= 18; c += 2) m[i++] = c;
  for (uint8_t c = 1; c <= 17; c += 2) m[i++] = c;
  return m;
}

// Starts at channel 0, unlike map A: pin 1 maps to 0, pin 9 to 16 and pin 10 to 1. That makes 17
// used entries, the logical channel count of type 2.
constexpr std::array<uint8_t, kPinMapSize> MakeMapB() {
  std::array<uint8_t, kPinMapSize> m{};
  size_t i = 0;
  for (uint8_t c = 0; c <= 16; c += 2) m[i++] = c;
  for (uint8_t c = 1; c <= 15; c += 2) m[i++] = c;
  return m;
}

constexpr std::array<uint8_t, kPinMapSize> MakeMapC() {
  std::array<uint8_t, kPinMapSize> m{};
  size_t i = 0;
  for (uint8_t c = 0; c <= 32; c += 2) m[i++] = c;
  for (uint8_t c = 1; c <= 33; c += 2) m[i++] = c;
  // Channel 34 is skipped, since it is the cold junction with this map, so pin 35 goes to channel
  // 35.
  m[i++] = 35;
  return m;
}

constexpr std::array<uint8_t, kPinMapSize> kMapA = MakeMapA();
constexpr std::array<uint8_t, kPinMapSize> kMapB = MakeMapB();
constexpr std::array<uint8_t, kPinMapSize> kMapC = MakeMapC();

template <size_t N>
void CopyText(std::array<char, N>& out, std::span<const uint8_t> from) {
  out.fill(0);
  // One element is held back for the terminator.
  const size_t n = std::min(from.size(), N - 1);
  for (size_t i = 0; i < n; ++i) out[i] = char(from[i]);
}

}  // namespace

std::span<const ModelRow> ModelTable() { return kModels; }

uint32_t LogicalChannelCount(uint32_t deviceType) {
  switch (deviceType) {
    case 2: return 17;
    case 3: return 34;
    case 4: return 34;
    case 5: return 17;
    default: return 9;
  }
}

uint32_t PhysicalChannelCount(uint32_t deviceType) {
  switch (deviceType) {
    case 2: return 10;
    case 3: return 17;
    case 4: return 34;
    case 5: return 17;
    default: return 5;
  }
}

bool HasDualBankADCs(uint32_t deviceType) { return deviceType != 4 && deviceType != 5; }

const std::array<uint8_t, kPinMapSize>& PinMapTable(PinMap map) {
  switch (map) {
    case PinMap::A: return kMapA;
    case PinMap::B: return kMapB;
    default: return kMapC;
  }
}

void CModuleDescriptor::SetModelFromPartNumber() {
  // Cleared first, so that a part number without a row does not keep the previous module's model.
  deviceType_ = 0;
  generation_ = 0;
  acquisitionType_ = 0;
  auxChannels_ = {};
  battMonChannel_ = -1;
  battMonOutputIndex_ = -1;
  for (const ModelRow& row : kModels) {
    bool equal = true;
    // Stops at the first difference. With 9 compared, KV-0217-2 matches whatever two characters
    // follow it.
    for (size_t i = 0; i < row.compared && equal; ++i)
      equal = partNumberWide_[i] == char16_t(static_cast<unsigned char>(row.partNumber[i]));
    if (!equal) continue;
    deviceType_ = row.deviceType;
    generation_ = row.generation;
    acquisitionType_ = row.acquisitionType;
    auxChannels_ = row.auxChannels;
    battMonChannel_ = row.battMonChannel;
    battMonOutputIndex_ = row.battMonOutputIndex;
    return;
  }
}

void CModuleDescriptor::Parse(std::span<const uint8_t, kIdentityBlockSize> identity, std::span<const uint8_t> info) {
  partNumber_.fill(0);
  partNumberWide_.fill(0);
  serial_.fill(0);
  revision_.fill(0);
  firmware_.fill(0);

  CopyText(partNumber_, identity.subspan(9, kPartNumberLength));
  // The lookup below reads this wide copy, so it must be filled before the call.
  for (size_t i = 0; i < kPartNumberLength; ++i) partNumberWide_[i] = char16_t(identity[9 + i]);
  SetModelFromPartNumber();

  CopyText(serial_, identity.subspan(1, kSerialLength));
  CopyText(revision_, identity.subspan(21, kRevisionLength));
  // The min keeps a reply under 5 bytes from being read past its end.
  CopyText(firmware_, info.first(std::min(info.size(), kFirmwareTextLength)));

  tFlag_ = identity[36] == 'T' ? 1 : 0;
  // Only 'F' clears this flag; a blank or unexpected byte gives 1.
  calArgumentFlag_ = identity[58] == 'F' ? 0 : 1;
  buildCode_ = {identity[50], identity[51], identity[52]};

  switch (deviceType_) {
    case 2:
      if (generation_ == 1) {
        currentMap_ = PinMap::A;
        coldJunctionChannel_ = 0;
      } else {
        currentMap_ = PinMap::B;
        coldJunctionChannel_ = 18;
      }
      break;
    case 3:
    case 4:
    case 5:
      currentMap_ = PinMap::C;
      coldJunctionChannel_ = 34;
      break;
    default:
      break;  // an unknown model keeps the map it had
  }

  gainCorrection_ = identity[38] == 1 ? int8_t(-1) : int8_t(0);
}

int32_t CModuleDescriptor::GetDallasChipIndex(int32_t role) const {
  switch (role) {
    case 1: return 1;
    case 2: return 0;
    case 3: return deviceType_ == 4 ? 2 : 0;
    // Roles 2 and 3 share position 0 except on type 4, so the answer depends on Parse having run.
    case 4: return 3;
    default: return -1;
  }
}

}  // namespace kora
