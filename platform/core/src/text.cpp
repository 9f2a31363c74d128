/*
 * Converts between Latin-1, UTF-8 and UTF-16, formats and parses numbers independently of the
 * user's locale, and compares text without regard to case. Formatting switches the calling thread
 * to the C locale through CLocaleScope, while parsing passes that locale directly. Both comparison
 * functions fold through the single-character ToUpperLatin1, so the narrow and wide forms agree on
 * Latin-1 text.
 */
#include "platform/text.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace platform {

namespace {
locale_t CLocale() {
  // Created on first use and kept for the life of the process, as any thread may be using it.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Formats and parses under the C locale for this thread only, then puts the thread back.
struct CLocaleScope {
  locale_t previous;
  CLocaleScope() : previous(uselocale(CLocale())) {}
  ~CLocaleScope() { uselocale(previous); }
};
}  // namespace

std::u16string Widen(std::string_view latin1) {
  std::u16string out;
  out.reserve(latin1.size());
  // The unsigned loop variable matters: byte 0xE9 has to become U+00E9 and not a sign-extended
  // value.
  for (unsigned char c : latin1) out.push_back(char16_t(c));
  return out;
}

std::string Narrow(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  // Keeps only the low byte, so U+0141 turns into 'A'. Text made by Widen comes back unchanged.
  for (char16_t c : wide) out.push_back(char(uint8_t(c & 0xFF)));
  return out;
}

std::string ToUtf8(std::u16string_view wide) {
  std::string out;
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A lone
      // surrogate is encoded in three bytes as it stands, and FromUtf8 restores it.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    size_t n;
    if (b < 0x80) { c = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    else { out.push_back(char16_t(b)); ++i; continue; }  // stray byte: keep it as Latin-1
    // A sequence cut off by the end of the text is treated like a stray byte.
    if (i + n > s.size()) { out.push_back(char16_t(b)); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      uint8_t cb = uint8_t(s[i + k]);
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    // Only the lead byte is consumed, so decoding resumes right behind it: C3 41 gives U+00C3 and
    // then 'A'.
    if (!ok) { out.push_back(char16_t(b)); ++i; continue; }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
    i += n;
  }
  return out;
}

std::string VFormatC(const char* format, va_list args) {
  CLocaleScope scope;
  va_list copy;
  // The first vsnprintf uses up its argument list; the copy leaves args intact for a second pass.
  va_copy(copy, args);
  char small[256];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the terminating zero, so 255 characters still fit and 256 need the larger buffer.
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::vector<char> big(size_t(n) + 1);
  vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), size_t(n));
}

std::string FormatC(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = VFormatC(format, args);
  va_end(args);
  return s;
}

// Returns the length the full text needs, so a result of size or more means that it was cut short.
int SnprintfC(char* buffer, size_t size, const char* format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

double ParseDoubleC(const char* text, size_t* used) {
  if (text == nullptr) {
    if (used) *used = 0;
    return 0.0;
  }
  char* end = nullptr;
  double v = strtod_l(text, &end, CLocale());
  // Counts the characters consumed, including leading blanks; 0 means that no number was found.
  // "1.5x" gives 1.5 and 3.
  if (used) *used = size_t(end - text);
  return v;
}

long ParseLongC(const char* text, size_t* used, int base) {
  if (text == nullptr) {
    if (used) *used = 0;
    return 0;
  }
  char* end = nullptr;
  // A number out of range comes back as the nearest limit of long, with errno set to ERANGE.
  long v = strtol_l(text, &end, base, CLocale());
  if (used) *used = size_t(end - text);
  return v;
}

char16_t ToUpperLatin1(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 32);
  // Latin-1 letters à..þ except ÷ map 32 below; ÿ has no Latin-1 capital.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 32);
  return c;
}

// The casts keep bytes above 0x7F positive. The result always fits a byte, since folding only
// lowers the value.
char ToUpperLatin1(char c) { return char(uint8_t(ToUpperLatin1(char16_t(uint8_t(c))))); }

std::u16string ToUpperLatin1(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = ToUpperLatin1(c);
  return out;
}

std::string ToUpperLatin1(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ToUpperLatin1(c);
  return out;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = ToUpperLatin1(a[i]), y = ToUpperLatin1(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  // When one text is the start of the other, the shorter sorts first: "abc" comes before "ABCD".
  return a.size() < b.size() ? -1 : 1;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned bytes, so accented letters sort after ASCII even where char is signed.
    uint8_t x = uint8_t(ToUpperLatin1(a[i])), y = uint8_t(ToUpperLatin1(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareNoCase(a, b) == 0; }

// The views point into the caller's text, which must outlive them. "a\r\n\nb\n" gives "a", "" and
// "b": blank lines are kept, but a final line feed adds none.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// Counts UTF-16 units, so a surrogate pair counts as two.
size_t WideLength(const char16_t* s) {
  if (s == nullptr) return 0;
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

}  // namespace platform
