// The module's boot monitor and the programming of its firmware flash, for a tool that
// reprograms a module over an ordinary session. None of it needs an identified module. Sector
// numbers go out as big-endian 16-bit numbers.
//
// A sector ends with a 32-bit trailer (high half at size - 4, low half at size - 2) that
// completing the sector writes; the module's sector check then compares it with what it holds.
#pragma once
#include <cstdint>

namespace kora {

class CModuleDevice;

// A flash write frame carries the sector (2 bytes) and offset (4 bytes) before the data, all in
// the frame's 255 data bytes.
inline constexpr uint32_t kFlashWriteHeader = 6;
inline constexpr uint32_t kMaxFlashWriteData = 255 - kFlashWriteHeader;  // 249

inline constexpr int kMonitorPollRounds = 20;
inline constexpr uint32_t kMonitorPollPauseMs = 500;
inline constexpr uint32_t kMonitorVersionLimitMs = 20000;

struct FlashSectorInfo {
  uint32_t start = 0;
  uint32_t size = 0;
  bool flagged = false;  // the sector may not be written
};

struct FlashSectorCheck {
  bool flagA = false;  // the trailer matches the sector's contents
  bool flagB = false;
};

// Restart into the main firmware (0xFE). A reply spoilt on the line counts as success: the module
// restarts while it answers. With `wait`, status polls (20 rounds, 500 ms apart) until it answers.
uint32_t MonitorReset(CModuleDevice& device, bool wait);
// Enter the boot monitor (0xFF; module status 10, already there, is no failure), then query the
// monitor's version until it answers, for at most 20 s.
uint32_t MonitorStart(CModuleDevice& device, uint16_t* version, uint32_t* value);
uint32_t MonitorRunMain(CModuleDevice& device);
uint32_t FlashReset(CModuleDevice& device);
uint32_t FlashEraseSector(CModuleDevice& device, uint16_t sector);
uint32_t FlashGetSectorInfo(CModuleDevice& device, uint16_t sector, FlashSectorInfo& info);
uint32_t FlashGetStatus(CModuleDevice& device, uint16_t sector, uint16_t& status);
uint32_t FlashCheckSector(CModuleDevice& device, uint16_t sector, FlashSectorCheck& check);
// Writes `count` bytes (even, at most 249) at an even offset of a sector that is not flagged and
// holds them.
uint32_t FlashWriteData(CModuleDevice& device, uint16_t sector, uint32_t offset, uint32_t count, const uint8_t* data);
// Writes the sector's trailer (high half, then low half) and checks the sector.
uint32_t FlashCompleteSectorWrite(CModuleDevice& device, uint16_t sector, uint32_t value);

}  // namespace kora
