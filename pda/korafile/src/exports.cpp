#include "korafile/korafile.h"
#include "object_exports.h"

using korafile::AllocateObject;
using korafile::DisposeObject;

namespace {

// 1601-01-01 to 1904-01-01: 110667 days.
constexpr uint64_t kFileTime1904 = 110667ULL * 86400ULL * 10'000'000ULL;

}  // namespace

extern "C" {

uint32_t AllocateTestInfo(CCeTestInfo** out) { return AllocateObject(out); }
uint32_t DisposeTestInfo(CCeTestInfo* info) { return DisposeObject(info); }
uint32_t DisposeTestSpec(CCeTestSpec* spec) { return DisposeObject(spec); }

void LabViewTimeToFileTime(platform::FileTime* out, uint32_t seconds) {
  if (out == nullptr) return;
  *out = platform::FileTime::FromValue(kFileTime1904 + uint64_t(seconds) * 10'000'000ULL);
}

void CopyNarrowToWide(char16_t* dest, const char* src, uint32_t count) {
  if (dest == nullptr || src == nullptr) return;
  uint32_t i = 0;
  for (; src[i] != 0 && (count == 0 || i < count); ++i) dest[i] = char16_t(static_cast<unsigned char>(src[i]));
  dest[i] = 0;
}

}  // extern "C"
