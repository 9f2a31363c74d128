// Owned UTF-16 text of the library's objects: the one set of text helpers of the library. A copy
// of null is null; classes whose texts are never null (the configuration and ohm classes) pass
// the empty text themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace korafile {

// Length of a terminated text; null gives 0.
size_t TextLength(const char16_t* s);
// A new terminated copy; null for null.
std::unique_ptr<char16_t[]> CopyText(const char16_t* s);
// A new terminated copy of `s` (never null).
std::unique_ptr<char16_t[]> CopyText(std::u16string_view s);
// A new terminated copy of an 8-bit text, each byte widened.
std::unique_ptr<char16_t[]> WidenText(const char* s);
// Code-unit comparison (<0, 0, >0); null compares as the empty text.
int CompareText(const char16_t* a, const char16_t* b);
inline bool SameText(const char16_t* a, const char16_t* b) { return CompareText(a, b) == 0; }

}  // namespace korafile
