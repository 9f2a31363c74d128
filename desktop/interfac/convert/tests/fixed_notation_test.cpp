// The numbers of the datalog text against printf over values that are awkward to format: ties at
// the sixth decimal, negative zero and negatives that round to it, tiny and denormal values,
// values just inside and just outside the bounds of the NaN rule. printf's "%f" and "%.3lf" in
// the C locale are the reference; std::to_chars in fixed notation (the formatting the text
// benchmark measures against) must print the same bytes, and so must the converter's rows from
// singles (the handheld's logs) and from doubles (the older handheld's serial records).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "interfac/datalog_text.h"
#include "platform/file.h"

namespace fixed_notation_test {

namespace {

constexpr double kBound = 9999999999.0;

std::vector<double> AwkwardValues() {
  const double dmin = std::numeric_limits<double>::min();
  const double ddenorm = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  return {
      // Exact ties at the sixth decimal (odd multiples of 1/128), which printf rounds half to
      // even, at small and large magnitudes.
      0.0078125, 0.0234375, 0.0390625, 0.0546875, -0.0078125, -0.0234375, 1.0078125, 2.0234375, 1000.0078125,
      123456.5078125, 999999999.0078125, 9999999998.9921875, -9999999998.9921875,
      // Near ties: the stored value lies just off the decimal tie, on either side.
      0.0000005, 0.0000015, 0.0000025, 0.0000035, 1.0000005, 2.5e-7, 1.5e-6, 0.1234565, 4.0000045, 0.9999995,
      9.9999995, 99.9999995, 0.4999995, 21.4999995,
      // Negative zero, and negatives that round to it (printf keeps the sign).
      -0.0, 0.0, -1e-7, -4.999e-7, -5e-7, -0.0000005000001, -0.0000015,
      // Tiny and denormal values.
      ddenorm, -ddenorm, dmin, -dmin, double(std::numeric_limits<float>::denorm_min()),
      double(std::numeric_limits<float>::min()), 1e-300, -1e-300, 4.9e-7, 5.1e-7,
      // Just inside the bounds, including a value that rounds up to the bound itself.
      std::nextafter(kBound, 0.0), std::nextafter(-kBound, 0.0), 9999999998.999999, -9999999998.999999,
      9999999998.9999995, -9999999998.9999995, 9999998976.0, -9999998976.0, 4294967295.999999,
      // The NaN rule's edges: the bounds themselves and everything past them.
      kBound, -kBound, std::nextafter(kBound, inf), std::nextafter(-kBound, -inf), 1e10, -1e10,
      double(std::numeric_limits<float>::max()), std::numeric_limits<double>::max(), inf, -inf,
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      // Ordinary temperatures.
      21.5, -40.125, 419.999999, 0.1, 0.2, 0.3, 1234.5678, -273.15};
}

std::string Printf(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

std::string ToChars(double v, int precision) {
  char buf[512];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  EXPECT_EQ(r.ec, std::errc()) << Printf("%a", v);
  return std::string(buf, r.ptr);
}

bool InsideTheBounds(double v) { return v > -kBound && v < kBound; }

// What a data line holds for one value: "\t%f", or "\tNaN" outside the open interval.
std::string ExpectedField(double v) { return InsideTheBounds(v) ? Printf("\t%f", v) : std::string("\tNaN"); }

std::string ReadAll(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = testlog::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(FixedNotation, ToCharsPrintsWhatPrintfPrints) {
  for (double v : AwkwardValues()) {
    if (!std::isfinite(v)) continue;  // the text never formats these: the NaN rule takes them
    EXPECT_EQ(ToChars(v, 6), Printf("%f", v)) << Printf("%a", v);
    // The same value as a logged single, widened as the text widens it.
    const double single = double(float(v));
    if (std::isfinite(single)) {
      EXPECT_EQ(ToChars(single, 6), Printf("%f", single)) << Printf("%a", single);
    }
  }
  // Every single in a stretch around 1/128 that holds exact ties at the sixth decimal.
  for (uint32_t bits = 0x3BFFC000; bits < 0x3C004000; ++bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    ASSERT_EQ(ToChars(double(f), 6), Printf("%f", double(f))) << Printf("%a", double(f));
  }
}

TEST(FixedNotation, TimesPrintWhatPrintfPrints) {
  const uint32_t times[] = {0, 1, 5, 499, 500, 501, 999, 1000, 1005, 2500, 4095, 65535, 86399999, 4294967294u,
                            4294967295u};
  testlog::TempDir dir;
  platform::File text;
  ASSERT_EQ(text.Open(dir / "t.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways),
            0u);
  std::string expected;
  for (uint32_t ms : times) {
    const double seconds = ms / 1000.0;
    EXPECT_EQ(ToChars(seconds, 3), Printf("%.3lf", seconds)) << ms;
    ASSERT_EQ(WriteDatalogTextRow(text, 0, ms, nullptr), 0u);
    expected += Printf("%.3lf", seconds) + "\r\n";
  }
  text.Close();
  EXPECT_EQ(ReadAll(dir / "t.xls"), expected);
}

// The converter's lines over the whole table, as singles and as doubles, in one row each.
TEST(FixedNotation, ConverterRowsMatchPrintfAndTheNaNRule) {
  const std::vector<double> doubles = AwkwardValues();
  std::vector<float> singles;
  for (double v : doubles) singles.push_back(float(v));
  testlog::TempDir dir;

  platform::File text;
  ASSERT_EQ(text.Open(dir / "f.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways),
            0u);
  ASSERT_EQ(WriteDatalogTextRow(text, uint32_t(singles.size()), 2500, singles.data()), 0u);
  text.Close();
  std::string expected = "2.500";
  for (float f : singles) expected += ExpectedField(double(f));
  expected += "\r\n";
  EXPECT_EQ(ReadAll(dir / "f.xls"), expected);

  ASSERT_EQ(text.Open(dir / "d.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways),
            0u);
  ASSERT_EQ(WriteSerialDatalogTextRow(text, 1005, doubles.data(), doubles.size()), 0u);
  text.Close();
  expected = "1.005";
  for (double v : doubles) expected += ExpectedField(v);
  expected += "\r\n";
  EXPECT_EQ(ReadAll(dir / "d.xls"), expected);
}

}  // namespace

}  // namespace fixed_notation_test
