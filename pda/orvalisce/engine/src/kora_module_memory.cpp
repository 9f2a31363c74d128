// The engine's module access over a KORAcomm session.
#include "engine/module_access.h"

#include <limits>

#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#ifdef ORVALIS_OLDER_BUILD
#include "engine/errors.h"
#include "koracomm/koracomm_older.h"
#endif

namespace {

// Counts beyond the library's signed counts are refused as the library refuses a bad count.
bool FitsCount(uint32_t count) { return count <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); }

}  // namespace

#ifndef ORVALIS_OLDER_BUILD
// The length goes on as it came, without the FitsCount check and signed cast of the counted calls
// below.
uint32_t KoraModuleMemory::ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) {
  return KoraReadDallasMemory(session_, chip, address, length, buffer);
}

uint32_t KoraModuleMemory::ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) {
  // The check must come before the cast: 0x7FFFFFFF still passes, while 0x80000000 would turn into
  // a negative count. A count of 0 passes and is left to the library.
  if (!FitsCount(count)) return DAQ_ERR_NULL_POINTER;
  return KoraReadMemory(session_, address, static_cast<int32_t>(count), buffer);
}

uint32_t KoraModuleMemory::UserMemRead(uint32_t address, uint32_t count, uint8_t* buffer) {
  if (!FitsCount(count)) return DAQ_ERR_NULL_POINTER;
  return KoraUserMemRead(session_, address, static_cast<int32_t>(count), buffer);
}

uint32_t KoraModuleMemory::UserMemWrite(uint32_t address, uint32_t count, const uint8_t* data) {
  // A refused count returns before the library is called, so nothing of the data is written.
  if (!FitsCount(count)) return DAQ_ERR_NULL_POINTER;
  return KoraUserMemWrite(session_, address, static_cast<int32_t>(count), data);
}

uint32_t KoraModuleMemory::UserMemErase(uint32_t bank, uint32_t sector) {
  // The cast keeps only the low 16 bits: without this check sector 0x10000 would become sector 0,
  // and the wrong sector would be erased. The bank goes on unchecked.
  if (sector > 0xFFFF) return DAQ_ERR_BAD_BANK;
  return KoraUserMemErase(session_, bank, static_cast<uint16_t>(sector));
}

uint32_t KoraModuleMemory::GetOnboardCalAddress(uint32_t* address) { return KoraGetOnboardCalAddress(session_, address); }

uint32_t KoraModuleMemory::SetTempCurveCal(const CTempCurveSet* curves) { return KoraSetTempCurveCal(session_, curves); }
#else
// The older library: the session value holds the handle, and there is no user memory, so the
// module keeps no calibration records (the calibration files serve).
namespace {
// Going through uintptr_t widens the 32-bit value to pointer size first. It gives back the handle
// that OpenSerialPort narrowed, provided that handle fits in 32 bits.
KoraSession SessionValue(uint32_t session) { return reinterpret_cast<KoraSession>(uintptr_t(session)); }
}  // namespace

uint32_t KoraModuleMemory::ReadIdChipMemory(uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) {
  return ReadDallasMemory(SessionValue(session_), chip, address, length, buffer);
}

uint32_t KoraModuleMemory::ReadMainMemory(uint32_t address, uint32_t count, uint8_t* buffer) {
  if (!FitsCount(count)) return DAQ_ERR_NULL_POINTER;
  return ReadKoraMemory(SessionValue(session_), address, static_cast<int32_t>(count), buffer);
}

// The buffer is left untouched, so a caller must look at the result before using it. Arguments are
// not looked at: even a count of 0 gets this code.
uint32_t KoraModuleMemory::UserMemRead(uint32_t, uint32_t, uint8_t*) { return engine::GEN_ERR_NOT_OFFERED; }
uint32_t KoraModuleMemory::UserMemWrite(uint32_t, uint32_t, const uint8_t*) { return engine::GEN_ERR_NOT_OFFERED; }
uint32_t KoraModuleMemory::UserMemErase(uint32_t, uint32_t) { return engine::GEN_ERR_NOT_OFFERED; }

uint32_t KoraModuleMemory::GetOnboardCalAddress(uint32_t* address) {
  // The leading :: is needed: inside the class the plain name finds this one-argument member,
  // which hides the library's function.
  return ::GetOnboardCalAddress(SessionValue(session_), address);
}

uint32_t KoraModuleMemory::SetTempCurveCal(const CTempCurveSet* curves) {
  return SetKoraTempCurveCal(SessionValue(session_), curves);
}
#endif
