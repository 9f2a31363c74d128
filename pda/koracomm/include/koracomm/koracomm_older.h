/* The older build of the module library (libKORAcomm-v4.so): the same sessions and commands under
 * the names that build exports, with the session passed as a pointer-sized value, and its own
 * calibration step and A/D readings of the module's microcontroller.
 *
 * A session value holds the session's handle: it is looked up, never dereferenced, so a value
 * that names no open session gives DAQ_ERR_BAD_HANDLE like an unknown handle. The flash and
 * monitor functions keep their present names (koracomm/flash.h). */
#ifndef KORACOMM_KORACOMM_OLDER_H
#define KORACOMM_KORACOMM_OLDER_H

#include <stdint.h>

#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KoraSession;

/* KoraAttach: opens COM<port>, waits for the module and identifies it. */
KORACOMM_API KoraResult AttachKORA(int32_t port, KoraSession* session);
KORACOMM_API KoraResult DetachKORA(KoraSession session);
KORACOMM_API KoraResult ResetKORA(KoraSession session, int32_t wait);
KORACOMM_API KoraResult IdentifyKORA(KoraSession session, char* serial, char* partNumber, char* revision,
                                     char* firmware, uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1,
                                     uint8_t* build2, uint8_t* build3);
KORACOMM_API KoraResult IdentifyKORA_18(KoraSession session, char* serial, char* serial2, char* partNumber,
                                        char* partNumber2, char* revision, char* firmware, uint32_t* tFlag,
                                        int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                                        uint8_t* build3);
KORACOMM_API KoraResult CalibrateKora(KoraSession session);
KORACOMM_API KoraResult StartKoraScanning(KoraSession session);
KORACOMM_API KoraResult StopKoraScanning(KoraSession session);
/* A record of the module's A/D readings taken in place of a scan is kept for Get68333AD_Read and
 * gives DAQ_ERR_AD_PACKET (DAQ_ERR_AD_PACKET_LENGTH when it does not hold exactly 8 bytes). */
KORACOMM_API KoraResult ReadKoraBufferedScan(KoraSession session, uint32_t* timeStamp, uint8_t* flag, double* values,
                                             double* coldJunction, uint16_t* word);
KORACOMM_API KoraResult ReadKoraBufferedScan_TempCurve(KoraSession session, uint32_t* timeStamp, uint8_t* flag,
                                                       double* values, double* scaled, int32_t* raw, int32_t* auxRaw,
                                                       double* coldJunction, uint16_t* word);
KORACOMM_API KoraResult ReadKoraDigitals(KoraSession session, uint32_t* input0, uint32_t* input1, uint32_t* input2,
                                         uint32_t* input3);
KORACOMM_API KoraResult ReadKoraEeprom(KoraSession session, int32_t selector, uint8_t address, uint8_t count,
                                       uint8_t* buffer);
KORACOMM_API KoraResult ReadKoraMemory(KoraSession session, uint32_t address, int32_t count, uint8_t* buffer);
KORACOMM_API KoraResult SetKoraScalingFactors(KoraSession session, const double* offsets, const double* gains,
                                              const double* addends, int32_t channelCount, int32_t rowStride,
                                              int32_t gainCodeCount, double coldJunctionOffset, int32_t selector);
KORACOMM_API KoraResult SetKoraTempCurveCal(KoraSession session, const CTempCurveSet* curves);
KORACOMM_API KoraResult SetKoraTriggering(KoraSession session, uint32_t source, uint32_t mode);
/* KoraSetup: the channel list, then the scan period. SetupKora_LV is the same set-up under the
 * name that graphical-programming callers load. Thermocouple channels on a module of generation 3,
 * whose cold junction this build cannot convert (it cannot be given the cold-junction sensor's
 * polynomial), give DAQ_ERR_NO_CJC_CHANNEL and leave no channel list. */
KORACOMM_API KoraResult SetupKora(KoraSession session, int32_t periodMs, int32_t count,
                                  const KoraChannelSetup* records, const double* const* coefficients);
KORACOMM_API KoraResult SetupKora_LV(KoraSession session, int32_t periodMs, int32_t count,
                                     const KoraChannelSetup* records, const double* const* coefficients);
KORACOMM_API KoraResult GetKoraCommStats(KoraSession session, uint32_t* writeIndex, uint32_t* readIndex,
                                         uint32_t* errorCount);
KORACOMM_API KoraResult GetKoraPinsToChannels(KoraSession session, uint8_t* channels);
KORACOMM_API KoraResult GetKoraTriggeringUsed(KoraSession session, uint8_t* source, uint8_t* mode);
/* The module's channel count (its logical channels). */
KORACOMM_API KoraResult GetMaxKoraChannels(KoraSession session, uint32_t* count);
KORACOMM_API KoraResult GetNKoraPhysicalChannels(KoraSession session, uint32_t* count);
KORACOMM_API KoraResult GetOnboardCalAddress(KoraSession session, uint32_t* address);
KORACOMM_API KoraResult GetWaferID(KoraSession session, char* role1, char* role2, char* role3, char* role4);
KORACOMM_API KoraResult ReadCalRegister(KoraSession session, uint8_t reg, uint32_t* a, uint32_t* b);
KORACOMM_API KoraResult WriteCalRegister(KoraSession session, uint8_t reg, uint32_t a, uint32_t b);
KORACOMM_API KoraResult ReadDallasMemory(KoraSession session, uint32_t chip, uint32_t address, uint32_t length,
                                         uint8_t* buffer);

/* One calibration step with the caller's mode (100, 101, 102 or a cold-junction channel): the
 * argument is 3 when the identity asks for it and the T flag is set or the module is of device
 * type 3, 4 or 5, else 0; the status is polled every 100 ms for up to 60 s while the module is
 * busy. Success marks the session calibrated. Identified. */
KORACOMM_API KoraResult CalibrateKoraChannel(KoraSession session, int32_t mode);
/* Asks for the four A/D readings of the module's microcontroller; nothing is waited for, so it
 * may be sent while the module streams (the readings come in the stream). */
KORACOMM_API KoraResult Trigger68333AD_Read(KoraSession session);
/* The readings of the last A/D record the scan read took (0 before any); null outputs skipped. */
KORACOMM_API KoraResult Get68333AD_Read(KoraSession session, int16_t* ad0, int16_t* ad1, int16_t* ad2, int16_t* ad3);

#ifdef __cplusplus
}
#endif

#endif /* KORACOMM_KORACOMM_OLDER_H */
