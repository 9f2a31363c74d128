// The (system, module) pairs a test definition's module rows refer to.
#include <gtest/gtest.h>

#include "interfac/download_records.h"

namespace module_pairs_test {

using namespace desktop;

namespace {
// Only the names matter to the pairs; the other module arguments are filler.
TrackEntry System(const std::string& name, std::initializer_list<const char*> modules) {
  TrackEntry e;
  e.system.SetName(name);
  for (const char* m : modules) e.modules.emplace_back(m, "", 0.0, 0.0, "");
  return e;
}
}  // namespace

TEST(ModulePairs, SystemsWithThreeAndNoModulesGiveThreePairsOfTheFirstSystem) {
  std::vector<TrackEntry> list{System("Sys1", {"A", "B", "C"}), System("Sys2", {})};
  std::vector<ModulePair> pairs;
  ASSERT_EQ(ListModulePairs(2, list, &pairs), 3);
  ASSERT_EQ(pairs.size(), 3u);
  // The second system has no modules, so it adds no pair although it is counted in the 2 passed
  // in.
  for (const ModulePair& p : pairs) EXPECT_EQ(p.systemName, "Sys1");
  EXPECT_EQ(pairs[0].moduleName, "A");
  EXPECT_EQ(pairs[2].moduleName, "C");
}

TEST(ModulePairs, PairsFollowListOrderAcrossSystems) {
  std::vector<TrackEntry> list{System("S1", {"M1", "M2"}), System("S2", {"M3", "M4", "M5"})};
  std::vector<ModulePair> pairs;
  ASSERT_EQ(ListModulePairs(2, list, &pairs), 5);
  // S1 fills indexes 0 and 1 and S2 starts at 2, so index 3 is the second module of S2.
  EXPECT_EQ(pairs[3].systemName, "S2");
  EXPECT_EQ(pairs[3].moduleName, "M4");
}

TEST(ModulePairs, CountZeroLeavesTheOutputAloneAndNoOutputOnlyCounts) {
  std::vector<TrackEntry> list{System("S1", {"M1"})};
  // A count of 0 returns before the output is touched, so this old pair must survive. A caller
  // that reuses a list has to clear it itself in that case.
  std::vector<ModulePair> pairs{{"keep", "me"}};
  EXPECT_EQ(ListModulePairs(0, list, &pairs), 0);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].systemName, "keep");
  EXPECT_EQ(ListModulePairs(1, list, nullptr), 1);
}

}  // namespace module_pairs_test
