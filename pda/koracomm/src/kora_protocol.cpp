/*
 * Builds and checks the frames of the wire protocol, tells how each command is to be sent and
 * answered, and turns a reply into a result code. EncodeFrame and FrameChecksumOk both sum header
 * and data through FrameChecksum, so a frame built by the one passes the other. The constant
 * command table supplies the reply kind, time-out and tries that senders look up through
 * FindCommand. ReplyBelongsTo and CheckReplyStatus share one test for status types, so a type let
 * through as a module status is also judged as one.
 */
#include "kora_protocol.h"

#include <algorithm>
#include <array>

namespace kora {

namespace {

using R = ReplyKind;

// Echo rows name the shortest acceptable answer and the code for a shorter one; EchoExact rows
// name the exact length (0: the count asked for, known only to the caller).
constexpr std::array<CommandInfo, 32> kTable{{
    {KORA_CMD_STATUS, "KORA_CMD_STATUS", R::Status, 0, 0, 1000, 1},
    {KORA_CMD_RESET, "KORA_CMD_RESET", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_GET_INFO, "KORA_CMD_GET_INFO", R::Echo, 20, DAQ_ERR_SHORT_INFO, 1000, 3},
    {KORA_CMD_CALIBRATE, "KORA_CMD_CALIBRATE", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_WRITE_CAL_REGISTER, "KORA_CMD_WRITE_CAL_REGISTER", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_READ_CAL_REGISTER, "KORA_CMD_READ_CAL_REGISTER", R::Echo, 9, DAQ_ERR_SHORT_REPLY, 1000, 3},
    {KORA_CMD_CONFIGURE_CHANNEL, "KORA_CMD_CONFIGURE_CHANNEL", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_CONFIGURE_AUX, "KORA_CMD_CONFIGURE_AUX", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_SET_SCAN_PERIOD, "KORA_CMD_SET_SCAN_PERIOD", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_SET_CHANNEL_MASK, "KORA_CMD_SET_CHANNEL_MASK", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_START_SCAN, "KORA_CMD_START_SCAN", R::Status, 0, 0, 0, 3},
    {KORA_CMD_STOP_SCAN, "KORA_CMD_STOP_SCAN", R::Status, 0, 0, 1000, 6},
    {KORA_CMD_READ_DIGITALS, "KORA_CMD_READ_DIGITALS", R::Echo, 1, DAQ_ERR_SHORT_DIGITALS, 1000, 3},
    {KORA_CMD_READ_WAFER_ID, "KORA_CMD_READ_WAFER_ID", R::Echo, 13, DAQ_ERR_SHORT_WAFER_ID, 1000, 3},
    {KORA_CMD_READ_EEPROM, "KORA_CMD_READ_EEPROM", R::EchoExact, 0, DAQ_ERR_EEPROM_LENGTH, 1000, 3},
    {KORA_CMD_READ_MEMORY, "KORA_CMD_READ_MEMORY", R::EchoExact, 8, DAQ_ERR_STREAM_HEADER, 1000, 3},
    {KORA_CMD_READ_DALLAS_MEMORY, "KORA_CMD_READ_DALLAS_MEMORY", R::EchoExact, 6, DAQ_ERR_DALLAS_HEADER, 1000, 3},
    {KORA_CMD_READ_USER_MEMORY, "KORA_CMD_READ_USER_MEMORY", R::EchoExact, 8, DAQ_ERR_STREAM_HEADER, 3000, 3},
    {KORA_CMD_WRITE_USER_MEMORY, "KORA_CMD_WRITE_USER_MEMORY", R::Status, 0, 0, 2000, 3},
    {KORA_CMD_ERASE_USER_MEMORY, "KORA_CMD_ERASE_USER_MEMORY", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_CONFIGURE_CHANNEL_EX, "KORA_CMD_CONFIGURE_CHANNEL_EX", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_MONITOR_RUN_MAIN, "KORA_CMD_MONITOR_RUN_MAIN", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_FLASH_RESET, "KORA_CMD_FLASH_RESET", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_FLASH_SECTOR_INFO, "KORA_CMD_FLASH_SECTOR_INFO", R::Echo, 9, DAQ_ERR_SHORT_REPLY, 1000, 3},
    {KORA_CMD_FLASH_CHECK_SECTOR, "KORA_CMD_FLASH_CHECK_SECTOR", R::Echo, 10, DAQ_ERR_SHORT_REPLY, 1000, 3},
    {KORA_CMD_FLASH_STATUS, "KORA_CMD_FLASH_STATUS", R::Echo, 2, DAQ_ERR_SHORT_REPLY, 1000, 3},
    {KORA_CMD_FLASH_ERASE_SECTOR, "KORA_CMD_FLASH_ERASE_SECTOR", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_FLASH_WRITE_WORD, "KORA_CMD_FLASH_WRITE_WORD", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_FLASH_WRITE_DATA, "KORA_CMD_FLASH_WRITE_DATA", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_MONITOR_VERSION, "KORA_CMD_MONITOR_VERSION", R::Echo, 6, DAQ_ERR_SHORT_REPLY, 1000, 3},
    {KORA_CMD_MONITOR_RESET, "KORA_CMD_MONITOR_RESET", R::Status, 0, 0, 1000, 3},
    {KORA_CMD_MONITOR_START, "KORA_CMD_MONITOR_START", R::Status, 0, 0, 1000, 3},
}};

// The comparison is strict, so a repeated command byte fails the build as well; FindCommand would
// only ever reach the first of two equal rows.
constexpr bool SortedByByte() {
  for (size_t i = 1; i < kTable.size(); ++i)
    if (kTable[i - 1].command >= kTable[i].command) return false;
  return true;
}
static_assert(SortedByByte(), "the command table is kept in command-byte order");

}  // namespace

uint16_t FrameChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return uint16_t(sum & 0xFFFFu);
}

size_t EncodeFrame(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> out) {
  const size_t n = data.size();
  // Tested before the first write, so a refused call leaves `out` untouched. The 255 limit also
  // keeps the cast of n to the length byte lossless.
  if (n > kMaxFrameData || out.size() < n + kFrameOverhead) return 0;
  out[0] = KORA_FRAME_START;
  out[1] = 0x00;
  out[2] = command;
  out[3] = uint8_t(n);
  std::copy(data.begin(), data.end(), out.begin() + kFrameHeaderSize);
  // Summed from `out` itself, so header and data must already be in place. Command 0x47 without
  // data gives A5 + 00 + 47 + 00 = 0x00EC, and the 6-byte frame ends in 00 EC.
  const uint16_t sum = FrameChecksum(out.first(n + kFrameHeaderSize));
  out[n + 4] = uint8_t(sum >> 8);
  out[n + 5] = uint8_t(sum);
  return n + kFrameOverhead;
}

bool FrameChecksumOk(std::span<const uint8_t> frame) {
  // Guards the read of frame[3]; the second size test then covers the length that byte claims. Six
  // bytes with n = 1 fail, since seven are needed, while bytes after the check sum are ignored.
  if (frame.size() < kFrameOverhead) return false;
  const size_t n = frame[3];
  if (frame.size() < n + kFrameOverhead) return false;
  const uint16_t expected = uint16_t((uint16_t(frame[n + 4]) << 8) | frame[n + 5]);
  return FrameChecksum(frame.first(n + kFrameHeaderSize)) == expected;
}

std::span<const CommandInfo> CommandTable() { return kTable; }

// A plain scan that does not rely on the table's order. The row returned lives in constant
// storage, so the pointer stays valid. 0x5F (KORA_CMD_TRIGGER_AD_READ) has no row and gives null.
const CommandInfo* FindCommand(uint8_t command) {
  for (const CommandInfo& c : kTable)
    if (c.command == command) return &c;
  return nullptr;
}

namespace {

// Reply types that carry a module status of their own where an echo was due.
bool IsStatusType(uint8_t type) { return (type >= 1 && type <= 30) || type >= 250; }

}  // namespace

uint32_t CheckReplyStatus(uint32_t result, uint8_t type, uint8_t command, bool echoExpected) {
  if (result != 0) return result;
  if (echoExpected) {
    // Compared before the status range because 0xFE and 0xFF are command bytes that also lie in
    // 250..255. For command 0x47, type 0x47 gives 0, type 2 gives KORA_STATUS_ERROR + 2 and type
    // 0x58 is unexpected.
    if (type == command) return 0;
    if (IsStatusType(type)) return KORA_STATUS_ERROR + type;
    return DAQ_ERR_UNEXPECTED_REPLY;
  }
  // Here `type` holds the status byte, so a value equal to the command counts as an error too.
  if (type == 0) return 0;
  return KORA_STATUS_ERROR + type;
}

// Wider than success: type 0 belongs to a command even where an echo was due, and CheckReplyStatus
// then rejects it.
bool ReplyBelongsTo(uint8_t type, uint8_t command) { return type == command || type == 0 || IsStatusType(type); }

}  // namespace kora
