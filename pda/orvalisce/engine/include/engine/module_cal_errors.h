// Result codes of the module's own calibration stores: the user-memory directory (OBD), the records
// in it (OBC), the calibration data they carry (CLD) and the tables of the onboard calibration
// image (CALTABLE). The general codes (GEN_ERR_*) are in engine/errors.h, the module library's in
// koracomm/kora_results.h.
#pragma once
#include <cstdint>

#include "engine/errors.h"

namespace engine {

// Records in user memory.
inline constexpr uint32_t OBC_ERR_RECORD_MAGIC = 0x71000001;
inline constexpr uint32_t OBC_ERR_RECORD_VERSION = 0x71000002;   // version not 1, byte 6 not 0, header length not 22
inline constexpr uint32_t OBC_ERR_RECORD_HEADER_CRC = 0x71000003;
inline constexpr uint32_t OBC_ERR_EMPTY_TABLES = 0x71000004;
inline constexpr uint32_t OBC_ERR_READBACK_LENGTH = 0x71000005;
inline constexpr uint32_t OBC_ERR_READBACK_CONTENT = 0x71000006;

// The user-memory directory.
inline constexpr uint32_t OBD_ERR_NO_MEMORY = 0x72000001;
inline constexpr uint32_t OBD_ERR_ENTRY_READ = 0x72000002;
inline constexpr uint32_t OBD_ERR_HEADER_CRC = 0x72000003;       // also a header length other than 30
inline constexpr uint32_t OBD_ERR_MAGIC = 0x72000004;            // no directory: the memory is formatted
inline constexpr uint32_t OBD_ERR_ENTRY_SIZE = 0x72000005;
inline constexpr uint32_t OBD_ERR_VERSION = 0x72000006;
inline constexpr uint32_t OBD_ERR_SLOT_BEYOND_COUNT = 0x72000007;
inline constexpr uint32_t OBD_ERR_SLOT_RANGE = 0x72000009;       // a slot above 9, or more than 10 entries

// Calibration data.
inline constexpr uint32_t CLD_ERR_NO_MEMORY = 0x73000001;
inline constexpr uint32_t CLD_ERR_NO_RECORD = 0x73000002;        // no record of the type
inline constexpr uint32_t CLD_ERR_KEY_MISSING = 0x73000003;
inline constexpr uint32_t CLD_ERR_TAG = 0x7300000E;
inline constexpr uint32_t CLD_ERR_PAYLOAD_CRC = 0x7300000F;
inline constexpr uint32_t CLD_ERR_TYPE_MISMATCH = 0x73000010;
// The record's lengths do not agree: header against directory, a record longer than its sector,
// or a payload too short for the text or tables it announces (or tables of unequal dimensions).
inline constexpr uint32_t CLD_ERR_LENGTH_MISMATCH = 0x73000011;
inline constexpr uint32_t CLD_ERR_BAD_TYPE = 0x73000012;         // record type above 5
inline constexpr uint32_t CLD_ERR_NO_CJC_CAL = 0x73000013;

// Tables of the onboard calibration image (and CALTABLE_ERR_NO_MEMORY of kora_results.h).
inline constexpr uint32_t CALTABLE_ERR_CHECKSUM = 0x60000015;
inline constexpr uint32_t CALTABLE_ERR_FORMAT = 0x60000016;      // a field beyond the block, counts that disagree

}  // namespace engine
