/* KORAcomm: calibration, ID chips and the module's memories (C interface).
 *
 * Results are the codes of koracomm.h; 0 is success. Functions marked "identified" refuse a module
 * whose type is unknown with DAQ_ERR_NOT_IDENTIFIED. Outputs are written only on success unless a
 * function says otherwise.
 *
 * The memory reads use the module's streamed replies: they need the session out of streaming
 * mode (a read while the module scans is refused with DAQ_ERR_STREAMING and leaves the scan
 * running), fill exactly `count` bytes of the caller's buffer on success, and fail with
 * DAQ_ERR_STREAM_MISMATCH (DAQ_ERR_DALLAS_MISMATCH for ID chips) when the module delivers fewer or
 * more bytes than asked; they never write past `count` bytes. The other stream codes:
 * DAQ_ERR_STREAM_HEADER / DAQ_ERR_DALLAS_HEADER (header reply of the wrong length),
 * DAQ_ERR_STREAM_SHORT / DAQ_ERR_DALLAS_SHORT (a data packet too short for its fields),
 * DAQ_ERR_STREAM_SEQUENCE (a packet lost or out of order), DAQ_ERR_STREAM_TIMEOUT (the packets
 * stopped), KORA_STATUS_ERROR + status (the module broke off with a status), and
 * DAQ_ERR_UNEXPECTED_REPLY (another record in the stream).
 */
#ifndef KORACOMM_MEMORY_H
#define KORACOMM_MEMORY_H

#include <stdint.h>

#include "koracomm/koracomm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Calibration -------------------------------------------------------------------------- */

/* Identified. Calibrates the converters the session's channel list uses: mode 100 on device type
 * 4; otherwise mode 101 (odd channels used, or a generation-3 module with no channels) and then
 * mode 102 (even channels used); then the cold-junction channel with argument 0 when thermocouples
 * are listed and the module takes the calibration argument 3. Each step waits until the module
 * reports ready, for at most 60 s. On success KoraStartScanning is allowed (after the scan
 * period + 500 ms); a failing step returns its code. */
KORACOMM_CURRENT_API KoraResult KoraCalibrate(KoraSessionHandle handle);
/* Identified. A and B of a calibration register (null outputs skipped). An odd register of a
 * two-bank module outside bank-switch mode is DAQ_ERR_BAD_PIN; a short reply DAQ_ERR_SHORT_REPLY. */
KORACOMM_CURRENT_API KoraResult KoraReadCalRegister(KoraSessionHandle handle, uint8_t reg, uint32_t* a, uint32_t* b);
/* Identified. Writes A and B (28-bit values; their top four bits are cleared). */
KORACOMM_CURRENT_API KoraResult KoraWriteCalRegister(KoraSessionHandle handle, uint8_t reg, uint32_t a, uint32_t b);

/* ---- ID chips ----------------------------------------------------------------------------- */

/* ROM codes of the ID chips by role into buffers of 13 bytes (null buffers skipped): 12 upper-case
 * hexadecimal characters and a terminator. Role 1 is the wafer's sensor chip, role 3 the adapter's.
 * A role without a chip, and every role when the call fails, gets an empty text. */
KORACOMM_CURRENT_API KoraResult KoraGetWaferID(KoraSessionHandle handle, char* role1, char* role2, char* role3, char* role4);
/* `length` bytes of the memory of the ID chip at bus position `chip` (KoraGetDallasChipIndex)
 * from `address`. Null buffer DAQ_ERR_NULL_BUFFER; a chip over 65535 KORA_STATUS_ERROR + 0x1E;
 * an address or length over 65535 DAQ_ERR_DALLAS_MISMATCH. Up to 3 tries. */
KORACOMM_CURRENT_API KoraResult KoraReadDallasMemory(KoraSessionHandle handle, uint32_t chip, uint32_t address,
                                             uint32_t length, uint8_t* buffer);

/* ---- Memories ----------------------------------------------------------------------------- */

/* `count` bytes of main memory (28-bit addresses) from `address`, in chunks of up to 4096 bytes.
 * Null buffer DAQ_ERR_NULL_BUFFER; a negative count DAQ_ERR_NULL_POINTER. */
KORACOMM_CURRENT_API KoraResult KoraReadMemory(KoraSessionHandle handle, uint32_t address, int32_t count, uint8_t* buffer);
/* `count` bytes of an EEPROM from a byte address: selector non-zero the identity EEPROM, 0 the
 * second one. Null buffer DAQ_ERR_NULL_BUFFER; a reply of another length DAQ_ERR_EEPROM_LENGTH. */
KORACOMM_CURRENT_API KoraResult KoraReadEeprom(KoraSessionHandle handle, int32_t selector, uint8_t address, uint8_t count,
                                       uint8_t* buffer);
/* Null buffer DAQ_ERR_NULL_BUFFER, then identified. `count` bytes of user memory from `address`,
 * in chunks of up to 4096 bytes; a negative count DAQ_ERR_NULL_POINTER. */
KORACOMM_CURRENT_API KoraResult KoraUserMemRead(KoraSessionHandle handle, uint32_t address, int32_t count, uint8_t* buffer);
/* Identified. Writes `count` bytes in pieces of 32 at address, address + 32, ...; a count of 0
 * sends nothing. A negative count DAQ_ERR_NULL_POINTER, null data with a positive count
 * DAQ_ERR_NULL_BUFFER. The first failing piece ends the write (the memory is then partly
 * written). User memory is flash: erase a sector before writing it again. */
KORACOMM_CURRENT_API KoraResult KoraUserMemWrite(KoraSessionHandle handle, uint32_t address, int32_t count,
                                         const uint8_t* data);
/* A bank of 3 or more is DAQ_ERR_BAD_BANK, then identified. Erases one sector of a bank. */
KORACOMM_CURRENT_API KoraResult KoraUserMemErase(KoraSessionHandle handle, uint32_t bank, uint16_t sector);

#ifdef __cplusplus
}
#endif

#endif /* KORACOMM_MEMORY_H */
