/* KORAcomm: the KORA measurement module's library, C interface.
 *
 * A caller attaches a module on a COM port (KoraAttach, KoraAttachQuick, or the two steps
 * KoraOpenSerialPort + KoraCompleteAttachment), receives a KoraSessionHandle, passes it to every
 * other function and ends the session with KoraDetach.
 *
 * Every function returns a 32-bit result: 0 for success, otherwise a code of the families below.
 * Outputs are written only on success unless a function says otherwise. Strings are 8-bit.
 * A session is used by one thread at a time; sessions on different ports are independent.
 */
#ifndef KORACOMM_KORACOMM_H
#define KORACOMM_KORACOMM_H

#include <stdint.h>

#include "koracomm/kora_results.h" /* the result codes */

#ifdef __cplusplus
class CTempCurveSet;
extern "C" {
#else
typedef struct CTempCurveSet CTempCurveSet;
#endif

#if defined(__GNUC__)
#define KORACOMM_API __attribute__((visibility("default")))
#else
#define KORACOMM_API
#endif
/* The older build exports the same operations under its own names (koracomm_older.h); the
 * current names stay inside that library. */
#if defined(ORVALIS_OLDER_BUILD)
#define KORACOMM_CURRENT_API
#else
#define KORACOMM_CURRENT_API KORACOMM_API
#endif

/* 32-bit session handle; 0 is never a session. Opaque to callers. */
typedef uint32_t KoraSessionHandle;
typedef uint32_t KoraResult;

/* ---- Sessions ----------------------------------------------------------------------------- */

/* Opens COM<port>, configures it, polls the module's status for up to 20 s and identifies it.
 * On failure *handle is 0 and nothing stays open. */
KORACOMM_CURRENT_API KoraResult KoraAttach(int32_t port, KoraSessionHandle* handle);
/* Opens and configures COM<port>; no status poll, no identification (the module stays
 * unidentified). */
KORACOMM_CURRENT_API KoraResult KoraAttachQuick(int32_t port, KoraSessionHandle* handle);
/* First half of a two-step attach: opens COM<port> without configuring it and starts the
 * session's reader. */
KORACOMM_CURRENT_API KoraResult KoraOpenSerialPort(int32_t port, KoraSessionHandle* handle);
/* Second half: configures the port, polls the status and identifies. A failure ends the
 * session (the handle is then no longer valid). */
KORACOMM_CURRENT_API KoraResult KoraCompleteAttachment(KoraSessionHandle handle);
/* Stops the reader, closes the port and ends the session; returns the close result. */
KORACOMM_CURRENT_API KoraResult KoraDetach(KoraSessionHandle handle);
/* Cuts the session's call short, from any thread (attach and reset polls, calibration steps,
 * streamed reads, monitor polls, its further commands): it ends with DAQ_ERR_ABORTED. Sent while
 * no call is under way, the interrupt waits for the session's next call that sends a command or
 * pauses, which then ends at once; it is cleared when a call has ended on it. */
KORACOMM_CURRENT_API KoraResult KoraInterrupt(KoraSessionHandle handle);
/* Sends the module's reset command; with wait != 0, polls its status (20 rounds of 500 ms at
 * most) until it answers. */
KORACOMM_CURRENT_API KoraResult KoraReset(KoraSessionHandle handle, int32_t wait);
/* The stream ring's write and read indexes and the communication error count (null outputs
 * skipped). */
KORACOMM_CURRENT_API KoraResult KoraGetCommStats(KoraSessionHandle handle, uint32_t* writeIndex, uint32_t* readIndex,
                                         uint32_t* errorCount);

/* ---- Identification ----------------------------------------------------------------------- */

/* Texts of the identification into buffers of 9, 11, 5 and 21 bytes (null buffers skipped);
 * the T flag as 0 or 1, the gain correction as -1 or 0, the three build-code bytes. */
KORACOMM_CURRENT_API KoraResult KoraIdentify(KoraSessionHandle handle, char* serial, char* partNumber, char* revision,
                                     char* firmware, uint32_t* tFlag, int32_t* gainCorrection, uint8_t* build1,
                                     uint8_t* build2, uint8_t* build3);
/* The same with buffers of 10, 10, 12, 12, 6 and 22 bytes and the second EEPROM's serial and
 * part number (empty when that EEPROM cannot be read). */
KORACOMM_CURRENT_API KoraResult KoraIdentify_18(KoraSessionHandle handle, char* serial, char* serial2, char* partNumber,
                                        char* partNumber2, char* revision, char* firmware, uint32_t* tFlag,
                                        int32_t* gainCorrection, uint8_t* build1, uint8_t* build2,
                                        uint8_t* build3);
KORACOMM_CURRENT_API KoraResult KoraGetGeneration(KoraSessionHandle handle, uint32_t* generation);
KORACOMM_CURRENT_API KoraResult KoraGetDeviceType(KoraSessionHandle handle, uint32_t* deviceType);
KORACOMM_CURRENT_API KoraResult KoraGetAcquisitionType(KoraSessionHandle handle, uint32_t* acquisitionType);
KORACOMM_CURRENT_API KoraResult KoraGetNumLogicalChannels(KoraSessionHandle handle, uint32_t* count);
KORACOMM_CURRENT_API KoraResult KoraGetNumPhysicalChannels(KoraSessionHandle handle, uint32_t* count);
/* Always 0xFFFFFFFF: the module names no address for its onboard calibration image. */
KORACOMM_CURRENT_API KoraResult KoraGetOnboardCalAddress(KoraSessionHandle handle, uint32_t* address);
/* The battery monitor's position among the aux outputs, -1 when the model has none. */
KORACOMM_CURRENT_API KoraResult KoraGetBattMonOutputIndex(KoraSessionHandle handle, int32_t* index);
/* One byte per logical channel (sensor pin): the ADC channel it is wired to. */
KORACOMM_CURRENT_API KoraResult KoraGetPinsToChannels(KoraSessionHandle handle, uint8_t* channels);
/* Bus position of the ID chip of a role (1 to 4), -1 for another role. */
KORACOMM_CURRENT_API KoraResult KoraGetDallasChipIndex(KoraSessionHandle handle, int32_t role, int32_t* index);
/* 1 when the module has two ADC banks. Needs an identified module. */
KORACOMM_CURRENT_API KoraResult KoraCheckDualBankADCs(KoraSessionHandle handle, uint32_t* dualBank);

/* ---- Conversion --------------------------------------------------------------------------- */

/* Keeps a deep copy of `curves` for the session's scan conversion; null clears it. The caller
 * keeps its own set. Needs an identified module; refused with DAQ_ERR_STREAMING while the session
 * scans. */
KORACOMM_CURRENT_API KoraResult KoraSetTempCurveCal(KoraSessionHandle handle, const CTempCurveSet* curves);

#ifdef __cplusplus
}
#endif

#endif /* KORACOMM_KORACOMM_H */
