#include "support/scratch_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment_guard.h"

namespace scratch_folder_test {

namespace fs = std::filesystem;

namespace {
// A test's scratch folder, made under a temporary folder of this check's own and removed as the
// tests remove theirs: what is left in the temporary folder afterwards is the trail a run would leave.
std::vector<std::string> LeftInTheTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "orvalis-scratch-check-XXXXXX").string();
  const fs::path temporary = ::mkdtemp(pattern.data());
  std::vector<std::string> left;
  {
    EnvironmentGuard guard("TMPDIR", temporary.string());
    const fs::path dir = FreshScratchFolder("scratch");
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
    EXPECT_TRUE(fs::is_empty(dir)) << dir;
    fs::remove_all(dir);
    for (const auto& entry : fs::directory_iterator(temporary)) {
      left.push_back(entry.path().filename().string());
    }
  }
  fs::remove_all(temporary);
  return left;
}

class ScratchFolderOfAParameterisedTest : public ::testing::TestWithParam<std::string> {};
}  // namespace

TEST(ScratchFolder, RemovingItLeavesNothingInTheTemporaryFolder) {
  EXPECT_EQ(LeftInTheTemporaryFolder(), std::vector<std::string>{});
}

// Such a test's name holds a slash ("Case/0", "Case/named").
TEST_P(ScratchFolderOfAParameterisedTest, RemovingItLeavesNothingInTheTemporaryFolder) {
  EXPECT_EQ(LeftInTheTemporaryFolder(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Numbered, ScratchFolderOfAParameterisedTest, ::testing::Values("first", "second"));
INSTANTIATE_TEST_SUITE_P(Named, ScratchFolderOfAParameterisedTest, ::testing::Values("first", "second"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace scratch_folder_test
