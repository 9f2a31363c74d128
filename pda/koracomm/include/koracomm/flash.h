/* KORAcomm: the module's boot monitor and firmware flash (C interface).
 *
 * For a tool that reprograms a module over an ordinary session; none of these needs an identified
 * module. Results are the codes of koracomm.h; 0 is success. Short replies of the monitor and flash
 * queries are DAQ_ERR_SHORT_REPLY. Null outputs are skipped.
 *
 * Reprogramming a sector: KoraMonitorStart, KoraFlashEraseSector, KoraFlashWriteData for each
 * piece (even offsets and counts, at most 249 bytes a piece), KoraFlashCompleteSectorWrite with
 * the sector's check value, then KoraMonitorRunMain (or KoraMonitorReset).
 */
#ifndef KORACOMM_FLASH_H
#define KORACOMM_FLASH_H

#include <stdint.h>

#include "koracomm/koracomm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Restarts the module into its main firmware. A reply spoilt on the line counts as success. With
 * wait != 0, polls its status (20 rounds, 500 ms apart) until it answers. */
KORACOMM_API KoraResult KoraMonitorReset(KoraSessionHandle handle, int32_t wait);
/* Enters the boot monitor (being there already is no failure), then asks for the monitor's version
 * every 500 ms for up to 20 s; returns the last answer's result. */
KORACOMM_API KoraResult KoraMonitorStart(KoraSessionHandle handle, uint16_t* version, uint32_t* value);
/* Leaves the monitor for the main firmware. */
KORACOMM_API KoraResult KoraMonitorRunMain(KoraSessionHandle handle);
KORACOMM_API KoraResult KoraFlashReset(KoraSessionHandle handle);
KORACOMM_API KoraResult KoraFlashEraseSector(KoraSessionHandle handle, uint16_t sector);
/* Start address and size of a sector, and its flag (1: the sector may not be written). */
KORACOMM_API KoraResult KoraFlashGetSectorInfo(KoraSessionHandle handle, uint16_t sector, uint32_t* start,
                                               uint32_t* size, uint32_t* flag);
KORACOMM_API KoraResult KoraFlashGetStatus(KoraSessionHandle handle, uint16_t sector, uint16_t* status);
/* The module's check of a sector: flag A 1 when its trailer matches its contents; flag B. */
KORACOMM_API KoraResult KoraFlashCheckSector(KoraSessionHandle handle, uint16_t sector, uint32_t* flagA,
                                             uint32_t* flagB);
/* Writes `count` bytes at `offset` of a sector. An odd offset or count: DAQ_ERR_FLASH_ALIGN; more
 * than 249 bytes: DAQ_ERR_FRAME_TOO_LONG; null data with a non-zero count: DAQ_ERR_NULL_BUFFER
 * (none of these sends anything); a flagged sector: DAQ_ERR_FLASH_SECTOR; beyond the sector's
 * end: DAQ_ERR_FLASH_RANGE. */
KORACOMM_API KoraResult KoraFlashWriteData(KoraSessionHandle handle, uint16_t sector, uint32_t offset, uint32_t count,
                                           const uint8_t* data);
/* Writes the sector's 32-bit trailer (high half at size - 4, then low half at size - 2) and has the
 * module check the sector: DAQ_ERR_FLASH_VERIFY when the check fails, DAQ_ERR_FLASH_SECTOR for a
 * flagged sector. */
KORACOMM_API KoraResult KoraFlashCompleteSectorWrite(KoraSessionHandle handle, uint16_t sector, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif /* KORACOMM_FLASH_H */
