// The two conversions the library uses inside itself. They are not exported, so this program
// links the library's static form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "conversions.h"
#include "platform/time.h"

namespace conversions_test {

TEST(Conversions, LabViewTimeToFileTime) {
  const struct {
    uint32_t seconds;
    uint64_t value;
  } rows[] = {
      {0, 95616288000000000ULL},                                  // 1904-01-01 00:00:00
      {86400, 95616288000000000ULL + 864000000000ULL},            // one day later
      {2082844800, 116444736000000000ULL},                        // 1970-01-01, the Unix epoch
      {0xFFFFFFFFu, 95616288000000000ULL + 0xFFFFFFFFULL * 10000000ULL},  // no 32-bit overflow
  };
  for (auto r : rows) {
    platform::FileTime ft{1, 1};
    LabViewTimeToFileTime(&ft, r.seconds);
    EXPECT_EQ(ft.Value(), r.value) << r.seconds;
  }
  platform::FileTime ft{};
  LabViewTimeToFileTime(&ft, 0);
  platform::SystemTime st;
  ASSERT_TRUE(platform::FileTimeToSystemTime(ft, st));
  EXPECT_EQ(st.wYear, 1904);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wHour, 0);
  LabViewTimeToFileTime(nullptr, 5);  // does nothing
}

TEST(Conversions, CopyNarrowToWide) {
  const char src[] = {0x41, char(0xE9), 0x00};
  char16_t out[6];
  std::fill(std::begin(out), std::end(out), u'#');
  CopyNarrowToWide(out, src, 0);
  EXPECT_EQ(out[0], 0x0041);
  EXPECT_EQ(out[1], 0x00E9);
  EXPECT_EQ(out[2], 0x0000);
  EXPECT_EQ(out[3], u'#');
  std::fill(std::begin(out), std::end(out), u'#');
  CopyNarrowToWide(out, src, 1);
  EXPECT_EQ(out[0], 0x0041);
  EXPECT_EQ(out[1], 0x0000);
  EXPECT_EQ(out[2], u'#');
  CopyNarrowToWide(out, src, 5);  // the terminator comes first
  EXPECT_EQ(out[2], 0x0000);
  out[0] = u'#';
  CopyNarrowToWide(out, nullptr, 0);
  CopyNarrowToWide(nullptr, src, 0);
  EXPECT_EQ(out[0], u'#');
}

}  // namespace conversions_test
