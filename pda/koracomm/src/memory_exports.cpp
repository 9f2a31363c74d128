// Exports of calibration, the ID chips and the module's memories.
#include <cstring>

#include "calibration.h"
#include "export_frame.h"
#include "id_chips.h"
#include "koracomm/memory.h"
#include "memory_read.h"
#include "module_device.h"

using kora::CModuleDevice;
using kora::Need;
using kora::WithSession;

extern "C" {

KoraResult KoraCalibrate(KoraSessionHandle handle) {
  return WithSession(handle, Need::Identified, [](CModuleDevice& device) { return kora::Calibrate(device); });
}

KoraResult KoraReadCalRegister(KoraSessionHandle handle, uint8_t reg, uint32_t* a, uint32_t* b) {
  return WithSession(handle, Need::Identified,
                     [&](CModuleDevice& device) { return kora::ReadCalRegister(device, reg, a, b); });
}

KoraResult KoraWriteCalRegister(KoraSessionHandle handle, uint8_t reg, uint32_t a, uint32_t b) {
  return WithSession(handle, Need::Identified,
                     [&](CModuleDevice& device) { return kora::WriteCalRegister(device, reg, a, b); });
}

KoraResult KoraGetWaferID(KoraSessionHandle handle, char* role1, char* role2, char* role3, char* role4) {
  kora::WaferIdTexts texts{};
  const uint32_t r =
      WithSession(handle, Need::Session, [&](CModuleDevice& device) { return kora::ReadWaferIds(device, texts); });
  // Drops whatever was read before the failure, so the copy below hands out zeroed texts and never
  // a partial set.
  if (r != 0) texts = {};
  // The order here ties each parameter to its index in `texts`. Outputs are written on failure
  // too; a null one is skipped, and any other must hold kWaferIdTextSize bytes.
  char* const outputs[kora::kRoles] = {role1, role2, role3, role4};
  for (size_t i = 0; i < kora::kRoles; ++i)
    if (outputs[i] != nullptr) std::memcpy(outputs[i], texts[i].data(), kora::kWaferIdTextSize);
  return r;
}

KoraResult KoraReadDallasMemory(KoraSessionHandle handle, uint32_t chip, uint32_t address, uint32_t length,
                                uint8_t* buffer) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (buffer == nullptr) return DAQ_ERR_NULL_BUFFER;
    // Chip number and 16-bit ranges are checked in ReadIdChipMemory: address 0x10000 returns
    // DAQ_ERR_DALLAS_MISMATCH before anything is sent.
    return kora::ReadIdChipMemory(device, chip, address, length, buffer);
  });
}

KoraResult KoraReadMemory(KoraSessionHandle handle, uint32_t address, int32_t count, uint8_t* buffer) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (buffer == nullptr) return DAQ_ERR_NULL_BUFFER;
    // Must precede the cast: -1 would become 4294967295 and the read loop would run on past the
    // buffer.
    if (count < 0) return DAQ_ERR_NULL_POINTER;
    // An odd address needs no extra room in `buffer`: 3 bytes from 0x101 are fetched as 4 from
    // 0x100 into scratch memory, and only the 3 are copied out.
    return kora::ReadMainMemory(device, address, uint32_t(count), buffer);
  });
}

KoraResult KoraReadEeprom(KoraSessionHandle handle, int32_t selector, uint8_t address, uint8_t count,
                          uint8_t* buffer) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (buffer == nullptr) return DAQ_ERR_NULL_BUFFER;
    // Any non-zero selector is sent as 7, so 1 and 7 read the same.
    return kora::ReadEeprom(device, selector, address, count, buffer);
  });
}

KoraResult KoraUserMemRead(KoraSessionHandle handle, uint32_t address, int32_t count, uint8_t* buffer) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    if (buffer == nullptr) return DAQ_ERR_NULL_BUFFER;
    // Tested here rather than through Need::Identified, so that a null buffer is reported ahead of
    // a missing identification.
    if (!device.IsIdentified()) return DAQ_ERR_NOT_IDENTIFIED;
    if (count < 0) return DAQ_ERR_NULL_POINTER;
    return kora::ReadUserMemory(device, address, uint32_t(count), buffer);
  });
}

KoraResult KoraUserMemWrite(KoraSessionHandle handle, uint32_t address, int32_t count, const uint8_t* data) {
  return WithSession(handle, Need::Identified, [&](CModuleDevice& device) {
    // A negative count would otherwise be read as nothing to write, and the caller told success.
    if (count < 0) return DAQ_ERR_NULL_POINTER;
    // Comes before the null test, so null data with a count of 0 succeeds. The suffix keeps the
    // lambda's deduced return type the same in each branch.
    if (count == 0) return 0u;
    if (data == nullptr) return DAQ_ERR_NULL_BUFFER;
    // Sent piece by piece; when one fails, the pieces before it have already been accepted by the
    // module.
    return kora::WriteUserMemory(device, address, uint32_t(count), data);
  });
}

KoraResult KoraUserMemErase(KoraSessionHandle handle, uint32_t bank, uint16_t sector) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // Checked at full width before the cast to uint8_t, which would turn 256 into bank 0 and erase
    // there. It also takes precedence over DAQ_ERR_NOT_IDENTIFIED.
    if (bank >= kora::kUserMemoryBanks) return DAQ_ERR_BAD_BANK;
    if (!device.IsIdentified()) return DAQ_ERR_NOT_IDENTIFIED;
    return kora::EraseUserMemory(device, uint8_t(bank), sector);
  });
}

}  // extern "C"
