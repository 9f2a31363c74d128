// Small helpers of the configuration, calibration and ohm-file classes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/time.h"

namespace korafile::config {

// Calendar time of seconds since 1904-01-01 00:00:00 (no time-zone conversion).
platform::SystemTime From1904(uint32_t seconds);

// Text of the debug dumps: 8-bit printf output in the C locale, widened.
std::u16string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends `text` as UTF-16 (little-endian code units, as the handheld writes them) to `fd`.
void AppendUtf16(int fd, const std::u16string& text);

}  // namespace korafile::config
