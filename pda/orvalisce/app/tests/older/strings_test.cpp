// The older build's own texts: in order, none empty, none shadowing a text of the window's table or
// the engine's, and found through the window's lookup.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/older/older_strings.h"
#include "app/strings.h"
#include "engine/strings.h"

namespace strings_test {

TEST(OlderStrings, OwnIdsInOrderFoundThroughTheWindowsLookupAndNowhereElse) {
  const std::vector<uint32_t> ids = OlderWindowStringIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), [](uint32_t a, uint32_t b) { return a >= b; }) == ids.end());
  const std::vector<uint32_t> window = WindowStringIds();
  for (uint32_t id : ids) {
    SCOPED_TRACE(id);
    ASSERT_NE(FindOlderWindowString(id), nullptr);
    EXPECT_NE(FindOlderWindowString(id)[0], u'\0');
    EXPECT_EQ(FindAppString(id), FindOlderWindowString(id));
    EXPECT_EQ(std::count(window.begin(), window.end(), id), 0);
    EXPECT_EQ(engine::FindResString(id), nullptr);
  }
}

}  // namespace strings_test
