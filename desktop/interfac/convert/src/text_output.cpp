#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "interfac/datalog_text.h"
#include "platform/file.h"

namespace {

// Longest texts: "4294967.295" for a time, "\t-9999999998.999999" for a value inside the bounds.
constexpr size_t kMaxTimeText = 16;
constexpr size_t kMaxValueText = 20;
constexpr size_t kValuesPerChunk = 256;
constexpr size_t kMinCapacity = kMaxTimeText + kValuesPerChunk * kMaxValueText + 2;

// Seconds with three decimals, exactly as "%.3lf" prints ms / 1000.0 (a double is within far
// less than half a thousandth of every such quotient, so the printed digits are the exact ones).
char* PutTime(char* p, uint32_t ms) {
  p = std::to_chars(p, p + 10, ms / 1000).ptr;
  uint32_t frac = ms % 1000;
  p[0] = '.';
  p[1] = char('0' + frac / 100);
  p[2] = char('0' + frac / 10 % 10);
  p[3] = char('0' + frac % 10);
  return p + 4;
}

// "\t%f" in the C locale, or "\tNaN" outside the open interval the spreadsheet text allows.
// to_chars with a precision prints what printf prints, without its locale and its parsing.
char* PutValue(char* p, double v) {
  *p++ = '\t';
  if (!(v > -9999999999.0 && v < 9999999999.0)) {
    std::memcpy(p, "NaN", 3);
    return p + 3;
  }
  return std::to_chars(p, p + kMaxValueText, v, std::chars_format::fixed, 6).ptr;
}

// "00" "01" ... "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The same for the logged singles, by exact integer arithmetic: a float is m * 2^e with m below
// 2^24, so v * 10^6 = m * 10^6 * 2^e is an integer below 2^44 shifted by e, and it can be rounded
// half to even exactly, as printf rounds the exact value. Datalogs hold millions of values, and
// this is several times faster than the general conversion.
char* PutValue(char* p, float f) {
  *p++ = '\t';
  const double v = f;
  if (!(v > -9999999999.0 && v < 9999999999.0)) {
    std::memcpy(p, "NaN", 3);
    return p + 3;
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const uint32_t exponentField = (bits >> 23) & 0xFF;
  const uint64_t mantissa = exponentField == 0 ? (bits & 0x7FFFFF) : ((bits & 0x7FFFFF) | 0x800000);
  const int exponent = exponentField == 0 ? -149 : int(exponentField) - 150;
  const uint64_t micro = mantissa * 1000000u;  // below 2^44
  uint64_t scaled = 0;                         // round-half-even(|f| * 10^6), below 10^16
  if (exponent >= 0) {
    scaled = micro << exponent;
  } else if (exponent > -64) {
    const int k = -exponent;
    scaled = micro >> k;
    const uint64_t rest = micro & ((uint64_t(1) << k) - 1);
    const uint64_t half = uint64_t(1) << (k - 1);
    if (rest > half || (rest == half && (scaled & 1) != 0)) ++scaled;
  }  // else below 2^-20: rounds to 0
  if (bits >> 31) *p++ = '-';  // printf keeps the sign of -0.0 and of negatives that round to 0
  p = std::to_chars(p, p + 11, scaled / 1000000).ptr;
  const uint32_t fraction = uint32_t(scaled % 1000000);
  // The six decimals two at a time: three independent table look-ups rather than a chain of six
  // divisions.
  p[0] = '.';
  std::memcpy(p + 1, kDigitPairs + 2 * (fraction / 10000), 2);
  std::memcpy(p + 3, kDigitPairs + 2 * (fraction / 100 % 100), 2);
  std::memcpy(p + 5, kDigitPairs + 2 * (fraction % 100), 2);
  return p + 7;
}

}  // namespace

DatalogTextOutput::DatalogTextOutput(platform::File& file, size_t capacity)
    : file_(file), buffer_(std::max(capacity, kMinCapacity)) {}

DatalogTextOutput::~DatalogTextOutput() { Flush(); }

uint32_t DatalogTextOutput::Flush() {
  if (error_ == 0 && used_ > 0) error_ = file_.Write(buffer_.data(), used_);
  used_ = 0;
  return error_;
}

char* DatalogTextOutput::Reserve(size_t bytes) {
  if (error_ != 0) return nullptr;
  if (used_ + bytes > buffer_.size() && Flush() != 0) return nullptr;
  if (bytes > buffer_.size()) buffer_.resize(bytes);
  return buffer_.data() + used_;
}

uint32_t DatalogTextOutput::Append(std::string_view text) {
  if (error_ != 0) return error_;
  if (text.size() > buffer_.size()) {
    // Too big to gather: write what is held, then the text itself.
    if (Flush() != 0) return error_;
    error_ = file_.Write(text.data(), text.size());
    return error_;
  }
  char* p = Reserve(text.size());
  if (p == nullptr) return error_;
  std::memcpy(p, text.data(), text.size());
  used_ += text.size();
  return 0;
}

template <typename T>
uint32_t DatalogTextOutput::AppendRowOf(uint32_t timeMs, const T* values, size_t count) {
  char* p = Reserve(kMaxTimeText);
  if (p == nullptr) return error_;
  used_ = size_t(PutTime(p, timeMs) - buffer_.data());
  for (size_t done = 0; done < count;) {
    size_t n = std::min(kValuesPerChunk, count - done);
    p = Reserve(n * kMaxValueText);
    if (p == nullptr) return error_;
    for (size_t i = 0; i < n; ++i) p = PutValue(p, values[done + i]);
    used_ = size_t(p - buffer_.data());
    done += n;
  }
  return Append("\r\n");
}

uint32_t DatalogTextOutput::AppendRow(uint32_t timeMs, const float* values, size_t count) {
  return AppendRowOf(timeMs, values, count);
}

uint32_t DatalogTextOutput::AppendRow(uint32_t timeMs, const double* values, size_t count) {
  return AppendRowOf(timeMs, values, count);
}
