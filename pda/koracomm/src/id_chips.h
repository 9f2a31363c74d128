// The ROM codes of the 1-Wire ID chips on the module's bus (wafer connector, adapter, ...).
//
// The module reports up to four bus positions; which chip sits at which position depends on the
// model, so the codes are handed out by role (role 1 the wafer's sensor chip, role 3 the
// adapter's, roles 2 and 4 further connectors).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kora {

class CModuleDevice;

inline constexpr size_t kBusPositions = 4;
inline constexpr size_t kRoles = 4;
inline constexpr size_t kRomCodeBytes = 6;
inline constexpr size_t kWaferIdTextSize = 13;  // 12 hexadecimal characters and a terminator

// Layout of the wafer-ID reply.
inline constexpr size_t kMinWaferIdReply = 13;
inline constexpr size_t kWaferIdMaskOffset = 18;
inline constexpr size_t kFullWaferIdReply = 25;  // positions 2 and 3 are read only from a reply this long

using WaferIdText = std::array<char, kWaferIdTextSize>;
using WaferIdTexts = std::array<WaferIdText, kRoles>;  // index 0 is role 1

// The role (1 to 4) of the chip at a bus position (0 to 3) on a model, 0 for none.
int WaferIdRole(uint32_t deviceType, uint32_t generation, size_t position);

// Offset of a bus position's ROM code in the reply.
size_t RomCodeOffset(size_t position);

// Fills the role texts from a wafer-ID reply (at least 13 bytes). A position is skipped when the
// reply does not reach it, when the absence mask marks it, when its six bytes are all zero, or
// when it has no role on this model. A reply too short to carry the mask (under 19 bytes) is read
// as marking nothing absent; zero codes still count as no chip.
void ParseWaferIdReply(std::span<const uint8_t> reply, uint32_t deviceType, uint32_t generation,
                       WaferIdTexts& roles);

// Command 0x60 (3 tries, an echo of at least 13 bytes), then the parse. Every text is empty
// unless a chip fills it; on failure all are empty.
uint32_t ReadWaferIds(CModuleDevice& device, WaferIdTexts& roles);

}  // namespace kora
