#include <new>

#include "korafile/korafile.h"

namespace {

// Every dispose function is this one routine: objects are deleted through their virtual
// destructor by the library that made them.
template <typename T>
uint32_t Dispose(T* object) noexcept {
  delete object;
  return 0;
}

template <typename T>
uint32_t Allocate(T** out) noexcept {
  if (out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  *out = new (std::nothrow) T();
  return 0;
}

// 1601-01-01 to 1904-01-01: 110667 days.
constexpr uint64_t kFileTime1904 = 110667ULL * 86400ULL * 10'000'000ULL;

}  // namespace

extern "C" {

uint32_t AllocateTestInfo(CCeTestInfo** out) { return Allocate(out); }
uint32_t DisposeTestInfo(CCeTestInfo* info) { return Dispose(info); }
uint32_t DisposeTestSpec(CCeTestSpec* spec) { return Dispose(spec); }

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
