/*
 * Turns a numeric error code into message text. A code is matched first against ranges of
 * individual codes, then by its top byte against the families, and string 286 covers whatever is
 * left. The chosen string resource is loaded and its placeholder replaced by a number taken from
 * the code. The result sits in a per-thread buffer, so the returned pointer is good only until the
 * next call on the same thread.
 */
#include "engine/errors.h"

#include <string>

#include "engine/strings.h"
#include "platform/text.h"

namespace {

// Both ends are included, so a single code has first equal to last.
struct Range {
  uint32_t first, last, stringId;
};

// Codes with a text of their own, looked up before the family texts.
const Range kOwnTexts[] = {
    {3, 3, 321},
    {0x20000001, 0x20000001, 102},
    {0x20000002, 0x20000002, 104},
    {0x20000003, 0x20000003, 105},
    {0x20000004, 0x20000004, 106},
    {0x20000005, 0x2000000A, 107},
    {0x2000000B, 0x2000000B, 103},
    {0x30000001, 0x30000001, 91},
    {0x30000002, 0x30000002, 92},
    {0x30000003, 0x30000006, 93},
    {0x30000008, 0x30000008, 93},
    {0x30000027, 0x30000028, 93},
    {0x30000007, 0x30000007, 94},
    {0x30000009, 0x30000009, 95},
    {0x3000000A, 0x3000000A, 96},
    {0x3000000B, 0x3000000B, 97},
    {0x3000000E, 0x3000000E, 97},
    {0x30000015, 0x30000015, 97},
    {0x30000019, 0x30000019, 97},
    {0x3000001F, 0x3000001F, 97},
    {0x3000002A, 0x3000002F, 97},
    {0x3000003B, 0x3000003B, 97},
    {0x3000000C, 0x3000000C, 98},
    {0x3000000F, 0x3000000F, 98},
    {0x30000011, 0x30000014, 98},
    {0x30000016, 0x30000017, 98},
    {0x3000001A, 0x3000001D, 98},
    {0x30000023, 0x30000023, 98},
    {0x30000037, 0x30000037, 98},
    {0x30000018, 0x30000018, 99},
    {0x3000001E, 0x3000001E, 99},
    {0x30000020, 0x30000022, 99},
    {0x30000024, 0x30000025, 99},
    {0x3000000D, 0x3000000D, 100},
    {0x30000010, 0x30000010, 100},
    {0x30000032, 0x30000032, 100},
    {0x30000026, 0x30000026, 101},
    {0x30000031, 0x30000031, 145},
    {0x30000033, 0x30000033, 183},
    {0x30000036, 0x30000036, 216},
    {0x30000039, 0x30000039, 277},
    {0x3000003A, 0x3000003A, 276},
#ifdef ORVALIS_OLDER_BUILD
    {0x30000054, 0x30000054, 40028},
#endif
    {0x30000055, 0x30000055, 40027},
    {0x3100000D, 0x3100000D, 301},
    {0x32000001, 0x32000005, 324},
    {0x70000008, 0x70000008, 319},
    {0x7300000F, 0x7300000F, 323},
    {0x73000013, 0x73000013, 326},
};

// The family is the top byte left in its place with the lower 24 bits zero, because ErrorText
// compares it with the masked code.
struct FamilyText {
  uint32_t family, stringId;
};
const FamilyText kFamilyTexts[] = {
    {0x30000000, 64},  {0x31000000, 285}, {0x20000000, 284}, {0x33000000, 283}, {0x70000000, 315},
    {0x71000000, 316}, {0x72000000, 317}, {0x73000000, 318}, {0x32000000, 325},
};

// Puts the number in place of the text's one "%ld"; a text without it is used as it stands. The
// table's texts are never used as a printf format, so a stray '%' cannot do harm.
std::u16string Substitute(const char16_t* text, long value) {
  std::u16string s(text);
  size_t at = s.find(u"%ld");
  if (at != std::u16string::npos) s.replace(at, 3, platform::Widen(platform::FormatC("%ld", value)));
  return s;
}

}  // namespace

const char16_t* ErrorText(uint32_t code) {
  thread_local std::u16string buffer;
  uint32_t stringId = 286;
  // Used when neither table matches: the whole code as a signed number, so 0xFFFFFFFF is shown as
  // -1.
  long argument = long(int32_t(code));
  bool found = false;
  // For example 0x20000007 lies in 0x20000005 to 0x2000000A and gives string 107 with argument 7.
  // The ranges do not overlap, so the order of the rows does not affect the result.
  for (const Range& r : kOwnTexts)
    if (code >= r.first && code <= r.last) {
      stringId = r.stringId;
      argument = long(code & 0xFFFFFF);
      found = true;
      break;
    }
  // 0x30000099 has no row of its own, so its top byte selects string 64 with argument 0x99, shown
  // as 153. Without the test of found, a family text would replace the more specific one.
  if (!found)
    for (const FamilyText& f : kFamilyTexts)
      if ((code & 0xFF000000u) == f.family) {
        stringId = f.stringId;
        argument = long(code & 0xFFFFFF);
        break;
      }
  buffer = Substitute(LoadResString(stringId), argument);
  return buffer.c_str();
}
