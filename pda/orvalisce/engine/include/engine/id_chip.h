// Data blocks in the 1-Wire ID chips of a wafer's connector or of an adapter: a chain of blocks,
// each with a 28-byte header, carrying a whole sensor configuration (formats 0, 1 and 2), an overlay
// with newer calibration data for it (format 3), or a resistance standard (type 2).
//
// All numbers are big-endian, strings are 8-bit and NUL-terminated (widened a byte per character).
// The payload of a sensor-configuration block (every byte from offset 28 on) is stored substituted
// through a fixed table; the resistance-standard block is stored plain.
//
// Every field is checked against the block before it is read: a block that ends early, a record
// whose length points outside the block or outside its section, a string that does not end inside
// its record, a count that cannot fit, a block longer than the read buffer or a chain that comes
// back to a block already seen is refused with ID_ERR_BLOCK_OVERRUN, and nothing is set.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/errors.h"
#include "korafile/ohm_cal.h"
#include "korafile/wafer_config.h"

class IModuleMemory;

namespace engine {

inline constexpr uint32_t ID_ERR_VERSION = 0x32000001;         // header version is not 1
inline constexpr uint32_t ID_ERR_MAGIC = 0x32000002;           // header does not start with "Vltr"
inline constexpr uint32_t ID_ERR_TYPE = 0x32000003;            // block type 0 or above 2, or not the type asked for
inline constexpr uint32_t ID_ERR_SHORT_HEADER = 0x32000004;    // fewer than 28 bytes
inline constexpr uint32_t ID_ERR_BLOCK_OVERRUN = 0x32000005;   // a field beyond the block (see above)
inline constexpr uint32_t ID_ERR_UNKNOWN_FORMAT = 0x32000006;  // configuration format other than 0 to 3
using ::ID_ERR_CONNECTOR_MISMATCH;                             // 0x32000008, overlay connector count
using ::ID_ERR_SENSOR_MISMATCH;                                // 0x32000009, overlay sensor count
inline constexpr uint32_t ID_ERR_NO_CJC_SENSOR = 0x3200000A;   // adapter configuration without a cold-junction sensor

}  // namespace engine

inline constexpr uint32_t kIdChipMagic = 0x566C7472;  // "Vltr"
inline constexpr size_t kIdChipHeaderSize = 28;
inline constexpr size_t kIdChipBlockBufferSize = 8192;  // the longest block that is read
inline constexpr int kIdChipMaxSensors = 80;             // the executive's channel limit
inline constexpr uint8_t kIdChipTypeSensorConfig = 1;
inline constexpr uint8_t kIdChipTypeResistanceStandard = 2;
inline constexpr uint8_t kIdChipFormatOverlay = 3;

// The substitution of the payload of sensor-configuration blocks: stored byte b stands for entry b.
extern const std::array<uint8_t, 256> kIdChipSubstitution;
// Replaces bytes 28 to length - 1 of a sensor-configuration block by their table entries.
void DecodeIdChipPayload(uint8_t* block, size_t length);

// A block header as read: the ten words and the block length derived from them.
struct IdChipHeader {
  uint8_t version = 0;
  uint8_t type = 0;
  uint8_t format = 0;
  uint8_t reserved = 0;
  std::array<uint16_t, 10> words{};  // W0..W8 section offsets, W9 the next header's chip address
  uint32_t blockLength = 0;          // the last word that is neither 0 nor 0xFFFF (0 when none)

  uint16_t NextAddress() const { return words[9]; }
  bool HasNext() const { return words[9] != 0 && words[9] != 0xFFFF; }
};

// Checks and decodes a header: fewer than 28 bytes ID_ERR_SHORT_HEADER, then the magic
// ID_ERR_MAGIC, a version other than 1 ID_ERR_VERSION, a type of 0 or above 2 ID_ERR_TYPE.
// Null arguments: GEN_ERR_BAD_ARGUMENTS. `header` is written only on success.
uint32_t ParseIdChipHeader(IdChipHeader* header, const uint8_t* bytes, size_t length);

// Parses a sensor-configuration block as stored in the chip (its payload still substituted; the
// parser decodes a copy). `length` is what was read, normally header->blockLength. Format 0, 1 or 2
// replaces the configuration's identity, geometry, sensors (and for format 2 connectors and
// calibration data); format 3 updates a configuration read from a main block in place. Nothing is
// set on the configuration unless the whole block parsed.
// GEN_ERR_BAD_ARGUMENTS for a null header, configuration or block; ID_ERR_TYPE for a header of
// another type; ID_ERR_UNKNOWN_FORMAT; ID_ERR_BLOCK_OVERRUN; for format 3 ID_ERR_CONNECTOR_MISMATCH
// or ID_ERR_SENSOR_MISMATCH when the counts differ from the configuration's; GEN_ERR_OUT_OF_MEMORY.
uint32_t ParseIdChipConfigBlock(const IdChipHeader* header, CWaferConfig* config, const uint8_t* block,
                                size_t length, int format);

// Parses a resistance-standard block (stored plain) into `cal`: resistances and nominal resistance
// (big-endian 8-byte doubles in the chip, kept as floats), calibration and due dates, cal pack
// serial number and file name. GEN_ERR_BAD_ARGUMENTS,
// ID_ERR_TYPE for a header of another type, ID_ERR_BLOCK_OVERRUN; nothing is set on failure.
uint32_t ParseIdChipOhmBlock(const IdChipHeader* header, COhmCal* cal, const uint8_t* block, size_t length);

// A connector ID of 6 bytes as 12 upper-case hexadecimal characters, each byte low nibble first.
std::u16string FormatConnectorId(const uint8_t* id);

// ---- Reading a chip ------------------------------------------------------------------------------

// What the chain of a chip holds: the main block (a configuration of format 0, 1 or 2, or a
// resistance standard) and an overlay (format 3), each with the chip address of its header.
struct IdChipChain {
  bool hasMain = false;
  IdChipHeader main;
  uint16_t mainAddress = 0;
  bool hasOverlay = false;
  IdChipHeader overlay;
  uint16_t overlayAddress = 0;
};

// Walks the chain from chip address 0, following each header's next-block address until it is 0
// or 0xFFFF. The first failing read or header parse ends the walk with its code; a next address
// that was already visited gives ID_ERR_BLOCK_OVERRUN. A chain with no main block gives
// ID_ERR_UNKNOWN_FORMAT.
uint32_t ReadIdChipHeaders(IModuleMemory& module, uint32_t chip, IdChipChain* chain);

// Reads the block of `header` at `address` and parses it onto *config. For formats other than 3,
// *config (disposed first when set) becomes a new blank configuration; format 3 needs a
// configuration (else GEN_ERR_BAD_ARGUMENTS). A header of another type gives ID_ERR_TYPE, a block
// length under 28 or over 8192 bytes ID_ERR_BLOCK_OVERRUN. On any failure *config is disposed and
// set to null.
uint32_t ReadIdChipConfigBlock(IModuleMemory& module, uint32_t chip, CWaferConfig** config,
                               const IdChipHeader& header, uint16_t address);

// Reads the resistance-standard block of `header` at `address` into a new standard. A standard
// already in *cal gives GEN_ERR_BAD_ARGUMENTS; a header of another type ID_ERR_TYPE. On failure
// *cal stays null.
uint32_t ReadIdChipOhmBlock(IModuleMemory& module, uint32_t chip, COhmCal** cal, const IdChipHeader& header,
                            uint16_t address);

// The whole ID-chip path for one chip: the chain, then either the main configuration with its
// overlay applied (*config set, *isStandard 0) or the resistance standard (*standard set,
// *isStandard 1). Both outputs must be null on entry. On failure nothing is returned and the
// caller falls back to the configuration files.
uint32_t LoadIdChipContents(IModuleMemory& module, uint32_t chip, CWaferConfig** config, COhmCal** standard,
                            int* isStandard);
