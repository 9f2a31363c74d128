// Every allocation of the engine's test program goes through one replaced operator new: the tests
// of paths that must not allocate count them, and the readers' tests see the largest single
// request, which a damaged count in a file must never inflate.
#pragma once

#include <atomic>
#include <cstddef>

namespace test_allocations {

// Allocations made by the whole program so far.
extern std::atomic<long> count;
// The largest single request since it was last set to 0.
extern std::atomic<std::size_t> largest;

}  // namespace test_allocations
