/*
 * Exports the test-object allocation and disposal calls and the two conversions used inside the
 * library.
 */
#include "conversions.h"
#include "korafile/korafile.h"
#include "object_exports.h"

using korafile::AllocateObject;
using korafile::DisposeObject;

extern "C" {

uint32_t AllocateTestInfo(CCeTestInfo** out) { return AllocateObject(out); }
uint32_t DisposeTestInfo(CCeTestInfo* info) { return DisposeObject(info); }
uint32_t DisposeTestSpec(CCeTestSpec* spec) { return DisposeObject(spec); }

void LabViewTimeToFileTime(platform::FileTime* out, uint32_t seconds) {
  if (out == nullptr) return;
  *out = platform::FileTimeFromSeconds1904(seconds);
}

void CopyNarrowToWide(char16_t* dest, const char* src, uint32_t count) {
  if (dest == nullptr || src == nullptr) return;
  uint32_t i = 0;
  // Going through unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9
  // where char is signed. A count of 0 means no limit.
  for (; src[i] != 0 && (count == 0 || i < count); ++i) dest[i] = char16_t(static_cast<unsigned char>(src[i]));
  dest[i] = 0;
}

}  // extern "C"
