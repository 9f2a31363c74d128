// Result codes of the handheld program: 0 for success; the top byte names the family and the low
// 24 bits the code within it.
//
// The module library's codes (the DAQ, KORA_STATUS and CALTABLE families and the codes the library
// returns) are defined once, in its header koracomm/kora_results.h, and used here under those
// names; this header adds only the codes the program produces itself.
#pragma once
#include <cstdint>

#include "koracomm/kora_results.h"

namespace engine {

inline constexpr uint32_t FILE_ERROR = 0x20000000;
inline constexpr uint32_t ID_ERROR = 0x32000000;
inline constexpr uint32_t DTLG_ERROR = 0x33000000;
inline constexpr uint32_t GEN_ERROR = 0x70000000;
inline constexpr uint32_t OBC_ERROR = 0x71000000;
inline constexpr uint32_t OBD_ERROR = 0x72000000;
inline constexpr uint32_t CLD_ERROR = 0x73000000;

inline constexpr uint32_t ErrorFamily(uint32_t code) { return code & 0xFF000000u; }

// Null argument to the handheld's file helpers.
inline constexpr uint32_t FILE_ERR_NULL_ARGUMENT = 0x20000009;

// Codes of the DAQ family that the engine produces itself (the library's are in kora_results.h).
inline constexpr uint32_t DAQ_ERR_NO_SENSOR = 0x30000026;
inline constexpr uint32_t DAQ_ERR_COMM_CORRUPTED = 0x30000031;
inline constexpr uint32_t DAQ_ERR_SCAN_TIMEOUT = 0x30000032;
inline constexpr uint32_t DAQ_ERR_CAL_CANCELLED = 0x30000033;
inline constexpr uint32_t DAQ_ERR_SELECTION_CANCELLED = 0x30000036;
inline constexpr uint32_t DAQ_ERR_NO_ADAPTER_CAL = 0x30000037;
inline constexpr uint32_t DAQ_ERR_CAL_EXPIRED = 0x30000038;
inline constexpr uint32_t DAQ_ERR_TEST_PART_NUMBER = 0x30000039;
inline constexpr uint32_t DAQ_ERR_TEST_SERIAL_NUMBER = 0x3000003A;
inline constexpr uint32_t DAQ_ERR_SENSOR_ID = 0x3000003C;

inline constexpr uint32_t GEN_ERR_BAD_ARGUMENTS = 0x70000001;
inline constexpr uint32_t GEN_ERR_OUT_OF_MEMORY = 0x70000003;
inline constexpr uint32_t GEN_ERR_NO_NEW_SCAN = 0x70000004;
inline constexpr uint32_t GEN_ERR_DIRECTORY_OVERRUN = 0x70000005;
inline constexpr uint32_t GEN_ERR_CHECKSUM = 0x70000006;
inline constexpr uint32_t GEN_ERR_BAD_MAGIC = 0x70000007;
inline constexpr uint32_t GEN_ERR_PRESELECTED_CONFIG = 0x70000008;
#ifdef ORVALIS_OLDER_BUILD
// An operation the older build's module library does not offer (user memory, cold-junction
// coefficients, the separate channel-list and scan-period steps).
inline constexpr uint32_t GEN_ERR_NOT_OFFERED = 0x70000009;
#endif

}  // namespace engine

// The message shown to the user for a code, in a shared buffer (valid until the next call on the
// same thread).
const char16_t* ErrorText(uint32_t code);
