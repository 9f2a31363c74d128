/*
 * Converts 1904-based seconds to calendar time, formats text in printf style and appends it to a
 * descriptor as UTF-16.
 */
#include "config_util.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "conversions.h"
#include "korafile/korafile.h"
#include "platform/text.h"

namespace korafile::config {

platform::SystemTime From1904(uint32_t seconds) {
  platform::FileTime ft;
  LabViewTimeToFileTime(&ft, seconds);
  platform::SystemTime st;
  platform::FileTimeToSystemTime(ft, st);
  return st;
}

std::u16string Fmt(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string narrow = platform::VFormatC(format, args);
  va_end(args);
  return platform::Widen(narrow);
}

void AppendUtf16(int fd, const std::u16string& text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    // The low byte goes first whatever the host order: 'A' becomes 41 00.
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the call before anything is written; the same bytes are tried again.
    // A short write simply continues from the new offset.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a debug aid: nothing to report to
    done += size_t(n);
  }
}

}  // namespace korafile::config
