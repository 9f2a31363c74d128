// Text helpers: 16-bit text of the handheld, 8-bit text in files, numbers in the C locale.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// 8-bit file text to and from the handheld's 16-bit text. Writing keeps the low byte of each
// character; reading takes each byte as Latin-1.
std::u16string Widen(std::string_view latin1);
std::string Narrow(std::u16string_view wide);
// UTF-8 for the desktop's own windows and messages.
std::string ToUtf8(std::u16string_view wide);
std::u16string FromUtf8(std::string_view utf8);

// printf formatting and strtod parsing that ignore the process locale: numbers always use '.'.
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string VFormatC(const char* format, va_list args);
int SnprintfC(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Parses as strtod in the C locale; `end` (may be null) receives the count of characters used.
double ParseDoubleC(const char* text, size_t* used = nullptr);
long ParseLongC(const char* text, size_t* used = nullptr, int base = 10);

// Latin-1 case handling (the handheld's file names and user names are 8-bit text).
char16_t ToUpperLatin1(char16_t c);
char ToUpperLatin1(char c);
std::u16string ToUpperLatin1(std::u16string_view s);
std::string ToUpperLatin1(std::string_view s);
int CompareNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);

// The lines of an 8-bit file text: split at each line feed, with a carriage return before it
// dropped, so that files written on either system read alike. A last line without a line feed
// counts; nothing after the last line feed makes no line. The views point into `text`.
std::vector<std::string_view> SplitLines(std::string_view text);

// Length of a terminated 16-bit text; null gives 0.
size_t WideLength(const char16_t* s);

}  // namespace platform
