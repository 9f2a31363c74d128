/*
 * Builds the argument bytes of the boot monitor and flash commands, sends them through the device
 * and picks the answers out of the reply. Most functions are a single command. The two that write
 * into a sector for a caller first ask the module for its size and flag, so a refused request
 * sends no write command. A sector is finished by writing its trailer and letting the module check
 * it. Restarting the module and entering the monitor can also wait, by polling with pauses in
 * between.
 */
#include "flash.h"

#include <array>
#include <cstring>

#include "kora_protocol.h"
#include "module_device.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace kora {

namespace {

// Returned by value: as a temporary in the call to Execute it lives until that call has returned,
// so the bytes stay valid while they are sent.
std::array<uint8_t, 2> Sector16(uint16_t sector) {
  std::array<uint8_t, 2> a{};
  PutU16(a.data(), sector);
  return a;
}

uint32_t WriteWord(CModuleDevice& device, uint16_t sector, uint32_t offset, uint16_t word) {
  uint8_t args[8];
  PutU16(&args[0], sector);
  PutU32(&args[2], offset);
  PutU16(&args[6], word);
  return device.Execute(KORA_CMD_FLASH_WRITE_WORD, args);
}

}  // namespace

uint32_t MonitorReset(CModuleDevice& device, bool wait) {
  const CommandInfo* info = FindCommand(KORA_CMD_MONITOR_RESET);
  std::array<uint8_t, CModuleDevice::kCommandBufferSize> buffer{};
  uint32_t r = 0;
  for (int attempt = 0; attempt < info->tries; ++attempt) {
    uint8_t length = 0;
    uint8_t type = 0;
    // This goes through TransactCommand with its own retry loop because a checksum error has to
    // end the attempts here instead of causing another one.
    r = device.TransactCommand(KORA_CMD_MONITOR_RESET, buffer.data(), &length, &type, info->timeoutMs, false);
    // The module restarts while it answers, so its reply often arrives spoilt: the command was
    // heard all the same, and another would only restart it again.
    if (r == DAQ_ERR_CHECKSUM) {
      r = 0;
      type = 0;
    }
    if (r == 0) {
      // A reply that arrived is final, even if its status is a refusal: the break follows either
      // way, and only transport failures are tried again.
      r = CheckReplyStatus(0, type, KORA_CMD_MONITOR_RESET, false);
      break;
    }
  }
  if (r != 0 || !wait) return r;
  // The pauses alone add up to 20 x 500 ms = 10 s; the time the polls take comes on top.
  for (int round = 0; round < kMonitorPollRounds; ++round) {
    r = device.PollStatus();
    if (!device.Pause(kMonitorPollPauseMs)) return DAQ_ERR_ABORTED;
    if (r == DAQ_ERR_STREAMING) r = 0;  // a module that streams is up
    if (r == 0) break;
  }
  return r;
}

uint32_t MonitorStart(CModuleDevice& device, uint16_t* version, uint32_t* value) {
  constexpr uint32_t kAlreadyInMonitor = KORA_STATUS_ERROR + 10;
  uint32_t r = device.Execute(KORA_CMD_MONITOR_START);
  if (r != 0 && r != kAlreadyInMonitor) return r;
  // The clock starts before the first pause, so that pause counts towards the 20 s limit.
  const uint32_t start = platform::GetTickCount();
  if (!device.Pause(kMonitorPollPauseMs)) return DAQ_ERR_ABORTED;
  do {
    r = device.Execute(KORA_CMD_MONITOR_VERSION);
    if (r == 0) {
      const std::span<const uint8_t> reply = device.ReplyData();
      if (version != nullptr) *version = GetU16(&reply[0]);
      if (value != nullptr) *value = GetU32(&reply[2]);
    }
    // An abort here is returned even if the version was just read, in which case the outputs are
    // already filled.
    if (!device.Pause(kMonitorPollPauseMs)) return DAQ_ERR_ABORTED;
    if (r == 0) break;
  } while (platform::TicksSince(start, platform::GetTickCount()) < kMonitorVersionLimitMs);
  return r;
}

uint32_t MonitorRunMain(CModuleDevice& device) { return device.Execute(KORA_CMD_MONITOR_RUN_MAIN); }

uint32_t FlashReset(CModuleDevice& device) { return device.Execute(KORA_CMD_FLASH_RESET); }

uint32_t FlashEraseSector(CModuleDevice& device, uint16_t sector) {
  return device.Execute(KORA_CMD_FLASH_ERASE_SECTOR, Sector16(sector));
}

uint32_t FlashGetSectorInfo(CModuleDevice& device, uint16_t sector, FlashSectorInfo& info) {
  const uint32_t r = device.Execute(KORA_CMD_FLASH_SECTOR_INFO, Sector16(sector));
  if (r != 0) return r;
  const std::span<const uint8_t> reply = device.ReplyData();
  info.start = GetU32(&reply[0]);
  info.size = GetU32(&reply[4]);
  // The reply is laid out as start in bytes 0 to 3, size in bytes 4 to 7 and the flag in byte 8.
  info.flagged = reply[8] != 0;
  return 0;
}

uint32_t FlashGetStatus(CModuleDevice& device, uint16_t sector, uint16_t& status) {
  const uint32_t r = device.Execute(KORA_CMD_FLASH_STATUS, Sector16(sector));
  if (r != 0) return r;
  status = GetU16(device.ReplyData().data());
  return 0;
}

uint32_t FlashCheckSector(CModuleDevice& device, uint16_t sector, FlashSectorCheck& check) {
  const uint32_t r = device.Execute(KORA_CMD_FLASH_CHECK_SECTOR, Sector16(sector));
  if (r != 0) return r;
  const std::span<const uint8_t> reply = device.ReplyData();
  check.flagA = reply[8] != 0;
  check.flagB = reply[9] != 0;
  return 0;
}

uint32_t FlashWriteData(CModuleDevice& device, uint16_t sector, uint32_t offset, uint32_t count, const uint8_t* data) {
  // The local checks come first, so a bad request costs no transaction. As count must be even, the
  // largest one accepted is 248, not 249.
  if ((offset & 1) != 0 || (count & 1) != 0) return DAQ_ERR_FLASH_ALIGN;
  // The frame's length byte must hold the data with the sector and offset before them.
  if (count > kMaxFlashWriteData) return DAQ_ERR_FRAME_TOO_LONG;
  if (count != 0 && data == nullptr) return DAQ_ERR_NULL_BUFFER;
  FlashSectorInfo info;
  uint32_t r = FlashGetSectorInfo(device, sector, info);
  if (r != 0) return r;
  if (info.flagged) return DAQ_ERR_FLASH_SECTOR;
  // The sum is taken in 64 bits: offset 0xFFFFFFFE with count 4 would wrap to 2 in 32 bits and
  // pass.
  if (uint64_t(offset) + count > info.size) return DAQ_ERR_FLASH_RANGE;
  std::array<uint8_t, kFlashWriteHeader + kMaxFlashWriteData> args{};
  PutU16(&args[0], sector);
  PutU32(&args[2], offset);
  if (count != 0) std::memcpy(&args[kFlashWriteHeader], data, count);
  // Only the used part of the array is sent: 16 data bytes make 22 argument bytes.
  r = device.Execute(KORA_CMD_FLASH_WRITE_DATA, std::span<const uint8_t>(args.data(), kFlashWriteHeader + count));
  return r;
}

uint32_t FlashCompleteSectorWrite(CModuleDevice& device, uint16_t sector, uint32_t value) {
  FlashSectorInfo info;
  uint32_t r = FlashGetSectorInfo(device, sector, info);
  if (r != 0) return r;
  if (info.flagged) return DAQ_ERR_FLASH_SECTOR;
  // A sector too small for its trailer has no place to put it.
  if (info.size < 4) return DAQ_ERR_FLASH_RANGE;
  // For value 0x12345678 and size 0x10000, 0x1234 goes to 0xFFFC and then 0x5678 to 0xFFFE. If the
  // second write fails, the first half stays written.
  r = WriteWord(device, sector, info.size - 4, uint16_t(value >> 16));
  if (r != 0) return r;
  r = WriteWord(device, sector, info.size - 2, uint16_t(value));
  if (r != 0) return r;
  FlashSectorCheck check;
  r = FlashCheckSector(device, sector, check);
  if (r != 0) return r;
  // Only flagA decides the outcome; flagB is not looked at here.
  if (!check.flagA) return DAQ_ERR_FLASH_VERIFY;
  return 0;
}

}  // namespace kora
