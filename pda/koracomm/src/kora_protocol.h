// The module's wire protocol: frame layout, check sum, the table of commands the library sends
// and the judging of a reply. Pure functions and constant data, no state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "koracomm/koracomm.h"

namespace kora {

// Frame: A5, 00, command or reply type, n, n data bytes, 16-bit sum of everything before it
// (high byte first). Multi-byte numbers inside the data are big-endian.
inline constexpr uint8_t KORA_FRAME_START = 0xA5;
inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kFrameOverhead = 6;  // header + check sum
inline constexpr size_t kMaxFrameData = 255;
inline constexpr size_t kMaxFrameSize = kMaxFrameData + kFrameOverhead;  // 261
inline constexpr size_t kPortBufferSize = 3000;  // send and receive buffers of a session

// Reply types of streamed packets.
inline constexpr uint8_t KORA_PKT_SCAN = 0x58;           // 'X'
inline constexpr uint8_t KORA_PKT_USER_MEMORY = 0x6E;    // 'n'
inline constexpr uint8_t KORA_PKT_MEMORY = 0x6C;         // 'l'
inline constexpr uint8_t KORA_PKT_DALLAS_MEMORY = 0x6D;  // 'm'
inline constexpr uint8_t KORA_PKT_AD_READ = 0x5F;         // '_' (older build): four A/D readings

// Commands.
inline constexpr uint8_t KORA_CMD_STATUS = 0x00;
inline constexpr uint8_t KORA_CMD_RESET = 0x40;
inline constexpr uint8_t KORA_CMD_GET_INFO = 0x47;
inline constexpr uint8_t KORA_CMD_CALIBRATE = 0x4A;
inline constexpr uint8_t KORA_CMD_WRITE_CAL_REGISTER = 0x4B;
inline constexpr uint8_t KORA_CMD_READ_CAL_REGISTER = 0x4C;
inline constexpr uint8_t KORA_CMD_CONFIGURE_CHANNEL = 0x4D;
inline constexpr uint8_t KORA_CMD_CONFIGURE_AUX = 0x4F;
inline constexpr uint8_t KORA_CMD_SET_SCAN_PERIOD = 0x54;
inline constexpr uint8_t KORA_CMD_SET_CHANNEL_MASK = 0x55;
inline constexpr uint8_t KORA_CMD_START_SCAN = 0x56;
inline constexpr uint8_t KORA_CMD_STOP_SCAN = 0x57;
inline constexpr uint8_t KORA_CMD_READ_DIGITALS = 0x5B;
inline constexpr uint8_t KORA_CMD_TRIGGER_AD_READ = 0x5F;  // older build only; no reply awaited
inline constexpr uint8_t KORA_CMD_READ_WAFER_ID = 0x60;
inline constexpr uint8_t KORA_CMD_READ_EEPROM = 0x64;
inline constexpr uint8_t KORA_CMD_READ_MEMORY = 0x6C;
inline constexpr uint8_t KORA_CMD_READ_DALLAS_MEMORY = 0x6D;
inline constexpr uint8_t KORA_CMD_READ_USER_MEMORY = 0x6E;
inline constexpr uint8_t KORA_CMD_WRITE_USER_MEMORY = 0x6F;
inline constexpr uint8_t KORA_CMD_ERASE_USER_MEMORY = 0x70;
inline constexpr uint8_t KORA_CMD_CONFIGURE_CHANNEL_EX = 0x71;
inline constexpr uint8_t KORA_CMD_MONITOR_RUN_MAIN = 0xEB;
inline constexpr uint8_t KORA_CMD_FLASH_RESET = 0xEC;
inline constexpr uint8_t KORA_CMD_FLASH_SECTOR_INFO = 0xEE;
inline constexpr uint8_t KORA_CMD_FLASH_CHECK_SECTOR = 0xEF;
inline constexpr uint8_t KORA_CMD_FLASH_STATUS = 0xF0;
inline constexpr uint8_t KORA_CMD_FLASH_ERASE_SECTOR = 0xF2;
inline constexpr uint8_t KORA_CMD_FLASH_WRITE_WORD = 0xF5;
inline constexpr uint8_t KORA_CMD_FLASH_WRITE_DATA = 0xF6;
inline constexpr uint8_t KORA_CMD_MONITOR_VERSION = 0xF8;
inline constexpr uint8_t KORA_CMD_MONITOR_RESET = 0xFE;
inline constexpr uint8_t KORA_CMD_MONITOR_START = 0xFF;

// Sum of the bytes modulo 65536.
uint16_t FrameChecksum(std::span<const uint8_t> bytes);

// Builds the frame of `command` with `data` (at most 255 bytes) into `out`, which must hold
// data.size() + 6 bytes. Returns the frame length, or 0 when the data do not fit a frame or `out`.
size_t EncodeFrame(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> out);

// True when `frame` (start byte through check sum, n = frame[3]) carries a correct check sum.
bool FrameChecksumOk(std::span<const uint8_t> frame);

// What a command's reply must be.
enum class ReplyKind : uint8_t {
  Status,     // status reply (type 0, one byte): the status must be 0
  Echo,       // echo reply of at least minLength bytes, else shortCode
  EchoExact,  // echo reply of exactly minLength bytes (or of the count asked for), else shortCode
  None,       // nothing is awaited
};

struct CommandInfo {
  uint8_t command;
  const char* name;
  ReplyKind reply;
  uint8_t minLength;   // Echo / EchoExact
  uint32_t shortCode;  // result when the echo is too short (or of another length)
  uint16_t timeoutMs;  // reply time-out; 0 = given by the caller (start scan: twice the period)
  uint8_t tries;       // transactions before the last failure is returned
};

// The whole set of commands the library sends, in command-byte order.
std::span<const CommandInfo> CommandTable();
// The row of a command byte, or null for a byte the library never sends.
const CommandInfo* FindCommand(uint8_t command);

// Maps a transaction's outcome to a result code:
//  - a non-zero `result` is returned unchanged;
//  - echo expected: type == command gives 0; a type of 1..30 or 250..255 gives
//    KORA_STATUS_ERROR + type; any other type (0 included) gives DAQ_ERR_UNEXPECTED_REPLY;
//  - status expected: 0 gives 0, any other value v gives KORA_STATUS_ERROR + v.
// `type` is what TransactCommand reports: the reply type, or the status byte of a status reply.
uint32_t CheckReplyStatus(uint32_t result, uint8_t type, uint8_t command, bool echoExpected);

// The status the module answers a command with that it does not take in its present mode (a
// set-up or identity command while it scans, a start while it already scans).
inline constexpr uint8_t KORA_STATUS_WRONG_MODE = 2;

// Whether a reply of frame type `type` can be the answer to `command`: its echo, a status reply
// (type 0), or a module status carried in the type byte (1..30, 250..255; see CheckReplyStatus).
// Anything else (a scan, another command's echo) is a packet that came at the wrong moment.
bool ReplyBelongsTo(uint8_t type, uint8_t command);

// Big-endian field helpers for command data and replies.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
inline uint16_t GetU16(const uint8_t* p) { return uint16_t((uint16_t(p[0]) << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace kora
