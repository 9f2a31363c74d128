/* A C-style caller of the module library: its headers compile as C and give the codes that C++
 * callers see (result_codes_test.cpp). */
#include "koracomm/flash.h"
#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"

uint32_t KoraResultCodeSeenFromC(int which);

uint32_t KoraResultCodeSeenFromC(int which) {
  static const uint32_t codes[] = {KORA_SUCCESS,           DAQ_ERROR,           KORA_STATUS_ERROR,
                                   CALTABLE_ERROR,         DAQ_ERR_PORT_IN_USE, DAQ_ERR_PORT_NOT_OPEN,
                                   DAQ_ERR_NOT_CALIBRATED, DAQ_ERR_AD_PACKET,   DAQ_ERR_ABORTED,
                                   DAQ_ERR_NO_DATA,        DAQ_ERR_NOT_IDENTIFIED, CALTABLE_ERR_NO_MEMORY};
  /* A code compared as a C caller compares a result. */
  KoraResult r = DAQ_ERR_ABORTED;
  if (r != DAQ_ERR_ABORTED) return 1;
  return which >= 0 && which < (int)(sizeof codes / sizeof codes[0]) ? codes[which] : 0xFFFFFFFFu;
}
