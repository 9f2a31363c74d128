// libKoraFile.so: the handheld's data files. This header gathers the library's classes and its
// exported C functions. No C++ exception leaves an exported C function.
#pragma once
#include <cstdint>

#include "korafile/file_errors.h"
#include "korafile/labview_file.h"
#include "korafile/test_spec.h"
#include "korafile/track_list.h"
#include "platform/time.h"

extern "C" {

// Objects made by the library are freed by the library.
// The out pointer receives a new CCeTestInfo (link count 0), or null when memory runs out; the
// result is 0 then too. FILE_ERR_BAD_ARGUMENT for a null out pointer.
uint32_t AllocateTestInfo(CCeTestInfo** out);
// Delete through the virtual destructor; null is ignored; the result is always 0.
uint32_t DisposeTestInfo(CCeTestInfo* info);
uint32_t DisposeTestSpec(CCeTestSpec* spec);

// FILETIME of 1904-01-01 00:00:00 plus `seconds` (no time-zone conversion); null does nothing.
void LabViewTimeToFileTime(platform::FileTime* out, uint32_t seconds);
// Copies 8-bit text into UTF-16, each byte widened, up to the terminator or, when count is not 0,
// at most count characters; always terminates (dest needs room for count + 1 characters when
// count is not 0). Does nothing when either pointer is null.
void CopyNarrowToWide(char16_t* dest, const char* src, uint32_t count);

}  // extern "C"
