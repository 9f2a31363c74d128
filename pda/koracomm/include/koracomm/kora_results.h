/* Result codes of the KORA module library: 0 for success, the top byte names the family and the
 * low 24 bits the code within it.
 *
 * One definition of each code for every caller: the library, C-style callers of its C interface
 * and the handheld program, whose own headers may come before or after this one. The codes are
 * not macros, so that no other header's names are rewritten: the list below makes them uint32_t
 * constants in C++ and enumerators in C (int constants; every code fits).
 */
#ifndef KORACOMM_KORA_RESULTS_H
#define KORACOMM_KORA_RESULTS_H

#include <stdint.h>

/* Each code once, as CODE(name, value). */
#define KORA_RESULT_CODES(CODE)                                                                    \
  CODE(KORA_SUCCESS, 0x00000000u)                                                                  \
  /* Families (top byte). */                                                                       \
  CODE(DAQ_ERROR, 0x30000000u)                                                                     \
  CODE(KORA_STATUS_ERROR, 0x31000000u) /* + the module's status or an unexpected reply type */     \
  CODE(CALTABLE_ERROR, 0x60000000u)                                                                \
  /* Codes of the library. */                                                                      \
  CODE(DAQ_ERR_PORT_IN_USE, 0x30000001u)                                                           \
  CODE(DAQ_ERR_PORT_OPEN, 0x30000002u)                                                             \
  CODE(DAQ_ERR_GET_COMM_STATE, 0x30000003u)                                                        \
  CODE(DAQ_ERR_SET_COMM_STATE, 0x30000004u)                                                        \
  CODE(DAQ_ERR_SET_TIMEOUTS, 0x30000005u)                                                          \
  CODE(DAQ_ERR_GET_TIMEOUTS, 0x30000006u)                                                          \
  CODE(DAQ_ERR_PORT_CLOSE, 0x30000007u)                                                            \
  CODE(DAQ_ERR_PORT_NOT_OPEN, 0x30000008u)                                                         \
  CODE(DAQ_ERR_PORT_READ, 0x30000009u)                                                             \
  CODE(DAQ_ERR_PORT_WRITE, 0x3000000Au)                                                            \
  CODE(DAQ_ERR_FRAME_TOO_LONG, 0x3000000Bu)                                                        \
  CODE(DAQ_ERR_STREAMING, 0x3000000Cu)                                                             \
  CODE(DAQ_ERR_TIMEOUT, 0x3000000Du)                                                               \
  CODE(DAQ_ERR_CHECKSUM, 0x3000000Eu)                                                              \
  CODE(DAQ_ERR_ABORTED, 0x3000000Fu)                                                               \
  CODE(DAQ_ERR_NO_REPLY, 0x30000010u)                                                              \
  CODE(DAQ_ERR_THREAD, 0x30000011u)                                                                \
  CODE(DAQ_ERR_NULL_ARGUMENT, 0x30000012u)                                                         \
  CODE(DAQ_ERR_NO_SESSION, 0x30000013u)                                                            \
  CODE(DAQ_ERR_BAD_HANDLE, 0x30000014u)                                                            \
  CODE(DAQ_ERR_UNEXPECTED_REPLY, 0x30000015u)                                                      \
  CODE(DAQ_ERR_NO_DATA, 0x30000016u)                                                               \
  CODE(DAQ_ERR_SCAN_PERIOD, 0x30000017u)                                                           \
  CODE(DAQ_ERR_BAD_PIN, 0x30000018u)                                                               \
  CODE(DAQ_ERR_NULL_BUFFER, 0x30000019u)                                                           \
  CODE(DAQ_ERR_NULL_POINTER, 0x3000001Au)                                                          \
  CODE(DAQ_ERR_NO_VOLT_SCALING, 0x3000001Bu)                                                       \
  CODE(DAQ_ERR_NO_OHM_SCALING, 0x3000001Cu)                                                        \
  CODE(DAQ_ERR_NOT_CALIBRATED, 0x3000001Du)                                                        \
  CODE(DAQ_ERR_NO_CHANNELS, 0x3000001Eu)                                                           \
  CODE(DAQ_ERR_SHORT_REPLY, 0x3000001Fu)                                                           \
  CODE(DAQ_ERR_BAD_SENSOR_TYPE, 0x30000020u)                                                       \
  CODE(DAQ_ERR_TOO_MANY_COEFS, 0x30000021u)                                                        \
  CODE(DAQ_ERR_TOO_MANY_CHANNELS, 0x30000022u)                                                     \
  CODE(DAQ_ERR_SCALING_DIMS, 0x30000023u)                                                          \
  CODE(DAQ_ERR_BAD_COEF_COUNT, 0x30000025u)                                                        \
  CODE(DAQ_ERR_ESCAPE_FUNCTION, 0x30000027u)                                                       \
  CODE(DAQ_ERR_AD_PACKET, 0x30000029u)                                                             \
  CODE(DAQ_ERR_AD_PACKET_LENGTH, 0x3000002Au)                                                      \
  CODE(DAQ_ERR_SHORT_INFO, 0x3000002Du)                                                            \
  CODE(DAQ_ERR_SHORT_WAFER_ID, 0x3000002Eu)                                                        \
  CODE(DAQ_ERR_SHORT_DIGITALS, 0x3000002Fu)                                                        \
  CODE(DAQ_ERR_TRIGGER_SOURCE, 0x3000003Du)                                                        \
  CODE(DAQ_ERR_TRIGGER_MODE, 0x3000003Eu)                                                          \
  CODE(DAQ_ERR_STREAM_HEADER, 0x30000041u)                                                         \
  CODE(DAQ_ERR_STREAM_SHORT, 0x30000042u)                                                          \
  CODE(DAQ_ERR_STREAM_MISMATCH, 0x30000043u)                                                       \
  CODE(DAQ_ERR_STREAM_SEQUENCE, 0x30000044u)                                                       \
  CODE(DAQ_ERR_STREAM_TIMEOUT, 0x30000045u)                                                        \
  CODE(DAQ_ERR_FLASH_ALIGN, 0x30000046u)                                                           \
  CODE(DAQ_ERR_FLASH_RANGE, 0x30000047u)                                                           \
  CODE(DAQ_ERR_FLASH_SECTOR, 0x30000048u)                                                          \
  CODE(DAQ_ERR_FLASH_VERIFY, 0x30000049u)                                                          \
  CODE(DAQ_ERR_DALLAS_HEADER, 0x3000004Au)                                                         \
  CODE(DAQ_ERR_DALLAS_SHORT, 0x3000004Bu)                                                          \
  CODE(DAQ_ERR_DALLAS_MISMATCH, 0x3000004Cu)                                                       \
  CODE(DAQ_ERR_NO_MEMORY, 0x3000004Du)                                                             \
  CODE(DAQ_ERR_EEPROM_LENGTH, 0x3000004Eu)                                                         \
  CODE(DAQ_ERR_AUX_UNSUPPORTED, 0x30000051u)                                                       \
  CODE(DAQ_ERR_BAD_BANK, 0x30000052u)                                                              \
  CODE(DAQ_ERR_NULL_CJC_COEFS, 0x30000053u)                                                        \
  /* Thermocouples without a cold junction to read (older build: also one it cannot convert) */  \
  CODE(DAQ_ERR_NO_CJC_CHANNEL, 0x30000054u)                                                        \
  CODE(DAQ_ERR_NOT_IDENTIFIED, 0x30000055u)                                                        \
  CODE(CALTABLE_ERR_NO_MEMORY, 0x60000010u)

#ifdef __cplusplus
/* Turns one list entry into one typed constant: CODE(DAQ_ERR_TIMEOUT, 0x3000000Du) becomes inline
   constexpr uint32_t DAQ_ERR_TIMEOUT = 0x3000000Du; with family 0x30 in the top byte and code 13
   in the low 24 bits. `inline` lets every source file that includes this header share one
   definition, and needs C++17. The type matches KoraResult, so comparing the two mixes no signed
   and unsigned values. The semicolon belongs to the macro because the list puts nothing between
   its entries; the C form ends each with a comma for the same reason. */
#define KORA_RESULT_CODE_(name, value) inline constexpr uint32_t name = value;
/* Hands the macro's name to the list, which applies it to each entry in turn. The comments inside
   the list are gone before macros expand, but each line there, comment lines included, still needs
   its closing backslash except the last. A new code is added in the list alone and reaches both
   languages; keep it at or below 0x7FFFFFFF, since C casts it to int. A repeated name stops the
   build, while a repeated value compiles unnoticed. As these are not macros, #ifdef cannot test
   for a code. The expansion stands outside any namespace, so the names are global. */
KORA_RESULT_CODES(KORA_RESULT_CODE_)
#else
#define KORA_RESULT_CODE_(name, value) name = (int)(value),
enum { KORA_RESULT_CODES(KORA_RESULT_CODE_) };
#endif
#undef KORA_RESULT_CODE_

#endif /* KORACOMM_KORA_RESULTS_H */
