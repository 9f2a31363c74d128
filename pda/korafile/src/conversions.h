// Two conversions the library uses itself; they are not exported.
#pragma once
#include <cstdint>

#include "platform/time.h"

extern "C" {

// FILETIME of 1904-01-01 00:00:00 plus `seconds` (no time-zone conversion); null does nothing.
void LabViewTimeToFileTime(platform::FileTime* out, uint32_t seconds);
// Copies 8-bit text into UTF-16, each byte widened, up to the terminator or, when count is not 0,
// at most count characters; always terminates (dest needs room for count + 1 characters when
// count is not 0). Does nothing when either pointer is null.
void CopyNarrowToWide(char16_t* dest, const char* src, uint32_t count);

}  // extern "C"
