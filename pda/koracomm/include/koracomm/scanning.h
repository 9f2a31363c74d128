/* KORAcomm: channel set-up, scanning and scan conversion (C interface).
 *
 * Order of use on an attached, identified session:
 *   KoraConfigureChannels (or KoraSetup), KoraSetCJCcoefs, KoraSetScalingFactors,
 *   KoraSetTempCurveCal, then KoraSetScanPeriod (which sends the whole set-up to the module),
 *   KoraCalibrate, KoraStartScanning, KoraReadBufferedScan_TempCurve once per scan period until
 *   KoraStopScanning.
 *
 * Results are the codes of koracomm.h. Functions marked "identified" refuse a module whose type
 * is unknown with DAQ_ERR_NOT_IDENTIFIED.
 */
#ifndef KORACOMM_SCANNING_H
#define KORACOMM_SCANNING_H

#include <stdint.h>

#include "koracomm/koracomm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sensor types of a channel record. */
#define KORA_SENSOR_RAW (-1)         /* raw counts, no scaling */
#define KORA_SENSOR_TC_B 0           /* thermocouples B, E, J, K, R, S, T, N: 0 to 7 */
#define KORA_SENSOR_TC_E 1
#define KORA_SENSOR_TC_J 2
#define KORA_SENSOR_TC_K 3
#define KORA_SENSOR_TC_R 4
#define KORA_SENSOR_TC_S 5
#define KORA_SENSOR_TC_T 6
#define KORA_SENSOR_TC_N 7
#define KORA_SENSOR_OHMS_POLY 8      /* resistance through the record's polynomial */
#define KORA_SENSOR_MILLIVOLT_POLY 9 /* voltage through the record's polynomial */
#define KORA_SENSOR_OHMS 10          /* resistance */

/* One requested channel. Records are passed as an array together with a parallel array of
 * coefficient pointers: entry i points to records[i].coefCount doubles (lowest power first) and
 * is not read when that count is 0. */
typedef struct KoraChannelSetup {
  int32_t pin;         /* low byte: 1-based sensor pin, 1 to 34 */
  int32_t sensorType;  /* KORA_SENSOR_*, -1 to 10 */
  uint32_t gainCode;   /* low byte: the module's gain code 0 to 3 */
  double offsetVolts;  /* the caller's own; the library does not read it */
  int32_t coefCount;   /* 0 to 30 */
} KoraChannelSetup;

/* ---- Channel set-up and scanning ------------------------------------------------------------ */

/* Identified. Builds the session's channel list from `count` records (at most 80; a negative
 * count is refused like too many); sends nothing. Any failure leaves no channel list, except
 * DAQ_ERR_STREAMING: while the session scans, the list that lays out its scans is kept. */
KORACOMM_CURRENT_API KoraResult KoraConfigureChannels(KoraSessionHandle handle, int32_t count, const KoraChannelSetup* records,
                                              const double* const* coefficients);
/* Identified. Limits the period to 500 ms (5000 ms in bank-switch mode); under 10 ms (negative
 * periods included) is DAQ_ERR_SCAN_PERIOD and keeps the old period. Then sends the whole set-up
 * (channel mask, per-channel settings, period); the session is uncalibrated afterwards. */
KORACOMM_CURRENT_API KoraResult KoraSetScanPeriod(KoraSessionHandle handle, int32_t periodMs);
/* Identified. KoraConfigureChannels, then KoraSetScanPeriod, stopping at the first failure. */
KORACOMM_CURRENT_API KoraResult KoraSetup(KoraSessionHandle handle, int32_t periodMs, int32_t count,
                                  const KoraChannelSetup* records, const double* const* coefficients);
/* Identified; generation 3 only (DAQ_ERR_AUX_UNSUPPORTED below). One aux-channel command with the
 * bytes channel, a != 0, low byte of b, c != 0, d == 1. */
KORACOMM_CURRENT_API KoraResult KoraConfigureAuxChannel(KoraSessionHandle handle, int32_t channel, int32_t a, int32_t b,
                                                int32_t c, int32_t d);
/* Identified. 1 when the channel list uses both ADC banks of a dual-bank module. */
KORACOMM_CURRENT_API KoraResult KoraCheckBankswitchMode(KoraSessionHandle handle, uint32_t* bankSwitch);
/* Identified. Trigger source 0 to 4 and mode 0 to 3 for the next start. */
KORACOMM_CURRENT_API KoraResult KoraSetTriggering(KoraSessionHandle handle, uint32_t source, uint32_t mode);
/* Identified. Source and mode sent with the last start (0 before any); null outputs skipped. */
KORACOMM_CURRENT_API KoraResult KoraGetTriggeringUsed(KoraSessionHandle handle, uint8_t* source, uint8_t* mode);
/* Identified. Needs a calibration since the last set-up and the scaling the channels need; waits
 * until the scan period + 500 ms have passed since the calibration ended; then the session
 * streams one scan per period until KoraStopScanning. */
KORACOMM_CURRENT_API KoraResult KoraStartScanning(KoraSessionHandle handle);
/* Leaves streaming mode (even when the module does not confirm), then the stop command. */
KORACOMM_CURRENT_API KoraResult KoraStopScanning(KoraSessionHandle handle);
/* Digital inputs 0 to 3 as 0 or 1 (null outputs skipped; all set to 0 on failure). */
KORACOMM_CURRENT_API KoraResult KoraReadDigitals(KoraSessionHandle handle, uint32_t* input0, uint32_t* input1,
                                         uint32_t* input2, uint32_t* input3);

/* ---- Scan conversion ------------------------------------------------------------------------ */

/* Identified. Loads the resistance table (selector 0) or the voltage table (selector non-zero, which
 * also stores the cold-junction offset). For gain code g < gainCodeCount (at most 4) and channel
 * c < channelCount (at most 80), cell (c, g) takes element (g x rowStride + 1) x channelCount + c
 * of each array. Negative counts or stride: DAQ_ERR_SCALING_DIMS. Refused with DAQ_ERR_STREAMING
 * while the session scans, as are KoraSetCJCcoefs and KoraSetTempCurveCal. */
KORACOMM_CURRENT_API KoraResult KoraSetScalingFactors(KoraSessionHandle handle, const double* offsets, const double* gains,
                                              const double* addends, int32_t channelCount, int32_t rowStride,
                                              int32_t gainCodeCount, double coldJunctionOffset, int32_t selector);
/* Identified. Copies the cold-junction polynomial (lowest power first). A negative count is
 * DAQ_ERR_BAD_COEF_COUNT; a null array with a positive count DAQ_ERR_NULL_CJC_COEFS. */
KORACOMM_CURRENT_API KoraResult KoraSetCJCcoefs(KoraSessionHandle handle, const double* coefficients, int32_t count);
/* Takes the oldest streamed scan. values, scaled and raw are indexed by record index and hold as
 * many elements as records were configured; auxRaw holds one count per aux channel of the model,
 * in the model's order. values is required (DAQ_ERR_NULL_BUFFER), so is coldJunction
 * (DAQ_ERR_NULL_POINTER); the other outputs may be null. coldJunction is NaN for a scan without
 * thermocouples. On success *word is set to 0. DAQ_ERR_NO_DATA: no scan waiting. A scan shorter
 * than the channel list is consumed and refused with DAQ_ERR_UNEXPECTED_REPLY. */
KORACOMM_CURRENT_API KoraResult KoraReadBufferedScan_TempCurve(KoraSessionHandle handle, uint32_t* timeStamp, uint8_t* flag,
                                                       double* values, double* scaled, int32_t* raw, int32_t* auxRaw,
                                                       double* coldJunction, uint16_t* word);
/* The same read without scaled values, raw counts and aux counts. */
KORACOMM_CURRENT_API KoraResult KoraReadBufferedScan(KoraSessionHandle handle, uint32_t* timeStamp, uint8_t* flag,
                                             double* values, double* coldJunction, uint16_t* word);

#ifdef __cplusplus
}
#endif

#endif /* KORACOMM_SCANNING_H */
