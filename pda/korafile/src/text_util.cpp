/*
 * Measures, copies, widens and compares zero-terminated UTF-16 texts, accepting null wherever a
 * pointer is taken.
 */
#include "text_util.h"

#include <algorithm>

namespace korafile {

size_t TextLength(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

std::unique_ptr<char16_t[]> CopyText(const char16_t* s) {
  if (s == nullptr) return nullptr;
  return CopyText(std::u16string_view(s, TextLength(s)));
}

// Copies by length, so the view itself needs no terminator.
std::unique_ptr<char16_t[]> CopyText(std::u16string_view s) {
  std::unique_ptr<char16_t[]> out(new char16_t[s.size() + 1]);
  std::copy(s.begin(), s.end(), out.get());
  out[s.size()] = 0;
  return out;
}

std::unique_ptr<char16_t[]> WidenText(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = 0;
  while (s[n] != 0) ++n;
  std::unique_ptr<char16_t[]> out(new char16_t[n + 1]);
  // The cast through uint8_t prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  // Running to n inclusive copies the terminator as well.
  for (size_t i = 0; i <= n; ++i) out[i] = char16_t(uint8_t(s[i]));
  return out;
}

int CompareText(const char16_t* a, const char16_t* b) {
  static const char16_t kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return int(*a) - int(*b);
}

}  // namespace korafile
