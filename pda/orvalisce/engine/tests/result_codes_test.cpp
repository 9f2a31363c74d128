// The module library's result codes are defined once and reach the engine, the library's C callers
// and C++ callers alike, whatever order their headers come in. This file includes the library's
// headers before the engine's, the order that a definition by macro would break.
#include "koracomm/koracomm.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "engine/errors.h"
#include "engine/kora_exec.h"
#include "engine/module_cal_errors.h"
#include "engine/module_memory.h"

#include <gtest/gtest.h>

namespace result_codes_test {

// The same codes as a translation unit compiled as C sees them (result_codes_c.c).
extern "C" uint32_t KoraResultCodeSeenFromC(int which);

namespace {

// Codes the engine produces or tells apart, which the library also returns.
static_assert(DAQ_ERROR == 0x30000000u && KORA_STATUS_ERROR == 0x31000000u && CALTABLE_ERROR == 0x60000000u);
static_assert(DAQ_ERR_PORT_IN_USE == 0x30000001u && DAQ_ERR_PORT_NOT_OPEN == 0x30000008u);
static_assert(DAQ_ERR_NOT_CALIBRATED == 0x3000001Du && DAQ_ERR_AD_PACKET == 0x30000029u);
static_assert(DAQ_ERR_NO_DATA == 0x30000016u && CALTABLE_ERR_NO_MEMORY == 0x60000010u);
static_assert(engine::ErrorFamily(DAQ_ERR_ABORTED) == DAQ_ERROR);

TEST(ResultCodes, CAndCppCallersSeeTheSameCodes) {
  const uint32_t codes[] = {KORA_SUCCESS,           DAQ_ERROR,           KORA_STATUS_ERROR,
                            CALTABLE_ERROR,         DAQ_ERR_PORT_IN_USE, DAQ_ERR_PORT_NOT_OPEN,
                            DAQ_ERR_NOT_CALIBRATED, DAQ_ERR_AD_PACKET,   DAQ_ERR_ABORTED,
                            DAQ_ERR_NO_DATA,        DAQ_ERR_NOT_IDENTIFIED, CALTABLE_ERR_NO_MEMORY};
  for (int i = 0; i < int(std::size(codes)); ++i) EXPECT_EQ(KoraResultCodeSeenFromC(i), codes[i]) << i;
}

}  // namespace

}  // namespace result_codes_test
