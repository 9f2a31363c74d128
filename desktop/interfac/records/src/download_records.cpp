/*
 * Flattens the modules of the first `systemCount` systems into name pairs in list order, and
 * returns their number with or without an output.
 */
#include "interfac/download_records.h"

#include <algorithm>

namespace desktop {

int ListModulePairs(size_t systemCount, const std::vector<TrackEntry>& systems, std::vector<ModulePair>* out) {
  if (systemCount == 0) return 0;
  const size_t count = std::min(systemCount, systems.size());
  size_t total = 0;
  for (size_t s = 0; s < count; ++s) total += systems[s].modules.size();
  if (out != nullptr) {
    // Built aside, so a throwing allocation leaves the caller's list unchanged.
    std::vector<ModulePair> pairs;
    pairs.reserve(total);
    for (size_t s = 0; s < count; ++s)
      for (const CChuckItem& module : systems[s].modules)
        pairs.push_back({systems[s].system.GetName(), module.GetName()});
    *out = std::move(pairs);
  }
  return int(total);
}

}  // namespace desktop
