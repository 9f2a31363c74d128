/*
 * Reads the ID chips' ROM codes with one command and sorts them into texts by role. The reply is
 * ordered by bus position, so each code found is mapped through the device type and generation
 * before it is stored as hexadecimal. The parser works on plain bytes and needs no device.
 */
#include "id_chips.h"

#include "kora_protocol.h"
#include "module_device.h"

namespace kora {

int WaferIdRole(uint32_t deviceType, uint32_t generation, size_t position) {
  switch (position) {
    case 0:
      // Types 3 and 4 carry a second connector's chip first; types 2 and 5 the adapter's.
      if (deviceType == 2 || deviceType == 5) return 3;
      if (deviceType == 3 || deviceType == 4) return 2;
      return 0;
    case 1:
      return 1;
    case 2:
      // Only the generation-3 type-4 module wires its adapter to position 2.
      return deviceType == 4 && generation == 3 ? 3 : 0;
    case 3:
      return 4;
    default:
      return 0;
  }
}

// Positions 0 to 2 start at 0, 6 and 12; the mask occupies byte 18, so position 3 starts at 19 and
// ends with byte 24.
size_t RomCodeOffset(size_t position) { return position < 3 ? position * kRomCodeBytes : 19; }

void ParseWaferIdReply(std::span<const uint8_t> reply, uint32_t deviceType, uint32_t generation,
                       WaferIdTexts& roles) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (WaferIdText& text : roles) text.fill(0);
  const uint8_t mask = reply.size() > kWaferIdMaskOffset ? reply[kWaferIdMaskOffset] : 0;
  // A reply of 19 to 24 bytes has its mask honoured, yet only positions 0 and 1 are read.
  const size_t positions = reply.size() >= kFullWaferIdReply ? 4 : 2;
  for (size_t position = 0; position < positions; ++position) {
    const size_t at = RomCodeOffset(position);
    if (at + kRomCodeBytes > reply.size()) continue;
    if ((mask & (1u << position)) != 0) continue;
    const std::span<const uint8_t> code = reply.subspan(at, kRomCodeBytes);
    bool allZero = true;
    for (uint8_t b : code) allZero = allZero && b == 0;
    if (allZero) continue;
    const int role = WaferIdRole(deviceType, generation, position);
    if (role == 0) continue;
    // No model maps two positions to the same role, so no text is overwritten.
    WaferIdText& text = roles[size_t(role - 1)];
    for (size_t i = 0; i < kRomCodeBytes; ++i) {
      // High nibble first: byte 0x2D becomes "2D".
      text[2 * i] = kHex[code[i] >> 4];
      text[2 * i + 1] = kHex[code[i] & 0x0F];
    }
    text[2 * kRomCodeBytes] = 0;
  }
}

uint32_t ReadWaferIds(CModuleDevice& device, WaferIdTexts& roles) {
  for (WaferIdText& text : roles) text.fill(0);
  const uint32_t r = device.Execute(KORA_CMD_READ_WAFER_ID);
  if (r != 0) return r;
  const CModuleDescriptor& d = device.Descriptor();
  ParseWaferIdReply(device.ReplyData(), d.GetDeviceType(), d.GetGeneration(), roles);
  return 0;
}

}  // namespace kora
