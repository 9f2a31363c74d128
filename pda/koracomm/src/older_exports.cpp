// The older build's exports: its names over the same sessions and operations, and its own
// calibration step and A/D readings. Compiled only into that build.
#ifdef ORVALIS_OLDER_BUILD

#include <cstdint>

#include "calibration.h"
#include "export_frame.h"
#include "koracomm/koracomm_older.h"

using namespace kora;

namespace {

// The handle a session value holds; a value wider than a handle names no session.
KoraSessionHandle HandleOf(KoraSession session) {
  // The session is an integer handle carried in a pointer type and is never dereferenced here.
  const auto value = reinterpret_cast<uintptr_t>(session);
  // Cutting a 64-bit value to 32 bits could hit another session's handle: 0x100000001 would become
  // 1. Such a value gives 0 instead.
  return value > UINT32_MAX ? 0 : KoraSessionHandle(value);
}

}  // namespace

extern "C" {

KoraResult AttachKORA(int32_t port, KoraSession* session) {
  // Checked before attaching: afterwards there would be nowhere to put the handle, and the caller
  // could not detach the opened session.
  if (session == nullptr) return DAQ_ERR_NULL_ARGUMENT;
  KoraSessionHandle handle = 0;
  // The handle is stored whatever the result; if KoraAttach writes none, the session gets the
  // initial 0.
  const KoraResult r = KoraAttach(port, &handle);
  *session = reinterpret_cast<KoraSession>(uintptr_t(handle));
  return r;
}

KoraResult DetachKORA(KoraSession session) { return KoraDetach(HandleOf(session)); }
KoraResult ResetKORA(KoraSession session, int32_t wait) { return KoraReset(HandleOf(session), wait); }

KoraResult IdentifyKORA(KoraSession session, char* serial, char* partNumber, char* revision, char* firmware,
                        uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1, uint8_t* build2, uint8_t* build3) {
  return KoraIdentify(HandleOf(session), serial, partNumber, revision, firmware, tFlag, gainCorrection, build1, build2,
                      build3);
}

// Each second text follows its counterpart: serial, serial2, partNumber, partNumber2. They share
// one type, so a swapped pair would compile and deliver the wrong text.
KoraResult IdentifyKORA_18(KoraSession session, char* serial, char* serial2, char* partNumber, char* partNumber2,
                           char* revision, char* firmware, uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1,
                           uint8_t* build2, uint8_t* build3) {
  return KoraIdentify_18(HandleOf(session), serial, serial2, partNumber, partNumber2, revision, firmware, tFlag,
                         gainCorrection, build1, build2, build3);
}

KoraResult CalibrateKora(KoraSession session) { return KoraCalibrate(HandleOf(session)); }
KoraResult StartKoraScanning(KoraSession session) { return KoraStartScanning(HandleOf(session)); }
KoraResult StopKoraScanning(KoraSession session) { return KoraStopScanning(HandleOf(session)); }

KoraResult ReadKoraBufferedScan(KoraSession session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                double* coldJunction, uint16_t* word) {
  return KoraReadBufferedScan(HandleOf(session), timeStamp, flag, values, coldJunction, word);
}

// values and scaled have the same type, as have raw and auxRaw, so only their order in the
// forwarded call keeps them apart.
KoraResult ReadKoraBufferedScan_TempCurve(KoraSession session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                          double* scaled, int32_t* raw, int32_t* auxRaw, double* coldJunction,
                                          uint16_t* word) {
  return KoraReadBufferedScan_TempCurve(HandleOf(session), timeStamp, flag, values, scaled, raw, auxRaw, coldJunction,
                                        word);
}

KoraResult ReadKoraDigitals(KoraSession session, uint32_t* input0, uint32_t* input1, uint32_t* input2,
                            uint32_t* input3) {
  return KoraReadDigitals(HandleOf(session), input0, input1, input2, input3);
}

// The type of count holds it to 0 to 255, the range ReadEeprom documents for one command.
KoraResult ReadKoraEeprom(KoraSession session, int32_t selector, uint8_t address, uint8_t count, uint8_t* buffer) {
  return KoraReadEeprom(HandleOf(session), selector, address, count, buffer);
}

KoraResult ReadKoraMemory(KoraSession session, uint32_t address, int32_t count, uint8_t* buffer) {
  return KoraReadMemory(HandleOf(session), address, count, buffer);
}

// Offsets, gains and addends are three pointers of one type, followed by three integers of one
// type: channel count, row stride and gain code count. Their order must stay that of
// KoraSetScalingFactors, since the compiler cannot tell a swap.
KoraResult SetKoraScalingFactors(KoraSession session, const double* offsets, const double* gains,
                                 const double* addends, int32_t channelCount, int32_t rowStride, int32_t gainCodeCount,
                                 double coldJunctionOffset, int32_t selector) {
  return KoraSetScalingFactors(HandleOf(session), offsets, gains, addends, channelCount, rowStride, gainCodeCount,
                               coldJunctionOffset, selector);
}

KoraResult SetKoraTempCurveCal(KoraSession session, const CTempCurveSet* curves) {
  return KoraSetTempCurveCal(HandleOf(session), curves);
}

KoraResult SetKoraTriggering(KoraSession session, uint32_t source, uint32_t mode) {
  return KoraSetTriggering(HandleOf(session), source, mode);
}

KoraResult SetupKora(KoraSession session, int32_t periodMs, int32_t count, const KoraChannelSetup* records,
                     const double* const* coefficients) {
  return KoraSetup(HandleOf(session), periodMs, count, records, coefficients);
}

// Makes the same call as SetupKora with the same arguments, so both names set a module up
// identically and a change in KoraSetup reaches both.
KoraResult SetupKora_LV(KoraSession session, int32_t periodMs, int32_t count, const KoraChannelSetup* records,
                        const double* const* coefficients) {
  return KoraSetup(HandleOf(session), periodMs, count, records, coefficients);
}

KoraResult GetKoraCommStats(KoraSession session, uint32_t* writeIndex, uint32_t* readIndex, uint32_t* errorCount) {
  return KoraGetCommStats(HandleOf(session), writeIndex, readIndex, errorCount);
}

KoraResult GetKoraPinsToChannels(KoraSession session, uint8_t* channels) {
  return KoraGetPinsToChannels(HandleOf(session), channels);
}

KoraResult GetKoraTriggeringUsed(KoraSession session, uint8_t* source, uint8_t* mode) {
  return KoraGetTriggeringUsed(HandleOf(session), source, mode);
}

// The maximum reported is the logical count, not the physical one: for device type 3
// LogicalChannelCount gives 34 and PhysicalChannelCount 17.
KoraResult GetMaxKoraChannels(KoraSession session, uint32_t* count) {
  return KoraGetNumLogicalChannels(HandleOf(session), count);
}

KoraResult GetNKoraPhysicalChannels(KoraSession session, uint32_t* count) {
  return KoraGetNumPhysicalChannels(HandleOf(session), count);
}

KoraResult GetOnboardCalAddress(KoraSession session, uint32_t* address) {
  return KoraGetOnboardCalAddress(HandleOf(session), address);
}

KoraResult GetWaferID(KoraSession session, char* role1, char* role2, char* role3, char* role4) {
  return KoraGetWaferID(HandleOf(session), role1, role2, role3, role4);
}

KoraResult ReadCalRegister(KoraSession session, uint8_t reg, uint32_t* a, uint32_t* b) {
  return KoraReadCalRegister(HandleOf(session), reg, a, b);
}

KoraResult WriteCalRegister(KoraSession session, uint8_t reg, uint32_t a, uint32_t b) {
  return KoraWriteCalRegister(HandleOf(session), reg, a, b);
}

KoraResult ReadDallasMemory(KoraSession session, uint32_t chip, uint32_t address, uint32_t length, uint8_t* buffer) {
  return KoraReadDallasMemory(HandleOf(session), chip, address, length, buffer);
}

// Runs CalibrateChannel directly in the session rather than through another export, and asks for
// an identified module. Only the low byte of mode is passed on: 257 arrives as 1.
KoraResult CalibrateKoraChannel(KoraSession session, int32_t mode) {
  return WithSession(HandleOf(session), Need::Identified,
                     [&](CModuleDevice& device) { return CalibrateChannel(device, uint8_t(mode)); });
}

// Asks only for a session, not an identified module. A 0 does not mean that readings are there:
// they reach AdReadings only once ReadScan has taken the A/D record, so the order is trigger, read
// the stream, then Get68333AD_Read.
KoraResult Trigger68333AD_Read(KoraSession session) {
  return WithSession(HandleOf(session), Need::Session, [&](CModuleDevice& device) { return device.TriggerAdRead(); });
}

// Sends nothing: it copies the readings kept from the last A/D record, zeros before the first. A
// second call without a new record therefore returns the same four numbers.
KoraResult Get68333AD_Read(KoraSession session, int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3) {
  return WithSession(HandleOf(session), Need::Session, [&](CModuleDevice& device) -> uint32_t {
    const auto& readings = device.AdReadings();
    // Listed in reading order, so index i pairs output and reading; a null pointer skips its
    // reading and the others are still filled.
    int16_t* outputs[] = {ad0, ad1, ad2, ad3};
    for (size_t i = 0; i < readings.size(); ++i)
      if (outputs[i] != nullptr) *outputs[i] = readings[i];
    return 0;
  });
}

}  // extern "C"

#endif  // ORVALIS_OLDER_BUILD
