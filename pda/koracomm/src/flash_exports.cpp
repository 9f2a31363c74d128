// Exports of the boot monitor and the firmware flash.
#include "export_frame.h"
#include "flash.h"
#include "koracomm/flash.h"
#include "module_device.h"

using kora::CModuleDevice;
using kora::Need;
using kora::WithSession;

extern "C" {

// Like the other exports here it asks only for Need::Session, so a module whose type is unknown
// can still be restarted and reprogrammed. Any nonzero wait turns the polling on.
KoraResult KoraMonitorReset(KoraSessionHandle handle, int32_t wait) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) { return kora::MonitorReset(device, wait != 0); });
}

// Both outputs may be null; MonitorStart skips them but still waits for the version reply.
KoraResult KoraMonitorStart(KoraSessionHandle handle, uint16_t* version, uint32_t* value) {
  return WithSession(handle, Need::Session,
                     [&](CModuleDevice& device) { return kora::MonitorStart(device, version, value); });
}

KoraResult KoraMonitorRunMain(KoraSessionHandle handle) {
  return WithSession(handle, Need::Session, [](CModuleDevice& device) { return kora::MonitorRunMain(device); });
}

KoraResult KoraFlashReset(KoraSessionHandle handle) {
  return WithSession(handle, Need::Session, [](CModuleDevice& device) { return kora::FlashReset(device); });
}

KoraResult KoraFlashEraseSector(KoraSessionHandle handle, uint16_t sector) {
  return WithSession(handle, Need::Session,
                     [&](CModuleDevice& device) { return kora::FlashEraseSector(device, sector); });
}

KoraResult KoraFlashGetSectorInfo(KoraSessionHandle handle, uint16_t sector, uint32_t* start, uint32_t* size,
                                  uint32_t* flag) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    // The command fills a local first, so the caller's variables keep their values when it fails.
    kora::FlashSectorInfo info;
    const uint32_t r = kora::FlashGetSectorInfo(device, sector, info);
    if (r != 0) return r;
    if (start != nullptr) *start = info.start;
    if (size != nullptr) *size = info.size;
    if (flag != nullptr) *flag = info.flagged ? 1 : 0;
    // The suffix matters: all returns of the lambda must deduce one type, and a plain 0 would be
    // an int beside the uint32_t above.
    return 0u;
  });
}

KoraResult KoraFlashGetStatus(KoraSessionHandle handle, uint16_t sector, uint16_t* status) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    uint16_t value = 0;
    const uint32_t r = kora::FlashGetStatus(device, sector, value);
    // With a null status the command is still sent and its result returned, so the call can serve
    // as a plain check that the module answers for this sector.
    if (r == 0 && status != nullptr) *status = value;
    return r;
  });
}

KoraResult KoraFlashCheckSector(KoraSessionHandle handle, uint16_t sector, uint32_t* flagA, uint32_t* flagB) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    kora::FlashSectorCheck check;
    const uint32_t r = kora::FlashCheckSector(device, sector, check);
    if (r != 0) return r;
    // The flags are widened to 0 or 1 in 32 bits, so the C interface carries no bool.
    if (flagA != nullptr) *flagA = check.flagA ? 1 : 0;
    if (flagB != nullptr) *flagB = check.flagB ? 1 : 0;
    return 0u;
  });
}

KoraResult KoraFlashWriteData(KoraSessionHandle handle, uint16_t sector, uint32_t offset, uint32_t count,
                              const uint8_t* data) {
  // The handle is looked up before any argument is checked: a bad handle together with an odd
  // offset gives DAQ_ERR_BAD_HANDLE. Capturing by reference is fine because the operation runs
  // before WithSession returns.
  return WithSession(handle, Need::Session,
                     [&](CModuleDevice& device) { return kora::FlashWriteData(device, sector, offset, count, data); });
}

KoraResult KoraFlashCompleteSectorWrite(KoraSessionHandle handle, uint16_t sector, uint32_t value) {
  // The caller supplies the trailer value; nothing here computes it from the data written.
  return WithSession(handle, Need::Session,
                     [&](CModuleDevice& device) { return kora::FlashCompleteSectorWrite(device, sector, value); });
}

}  // extern "C"
