#include "allocation_fixture.h"

#include <cstdlib>
#include <new>

namespace test_allocations {
std::atomic<long> count{0};
std::atomic<std::size_t> largest{0};
}  // namespace test_allocations

namespace {
void* Allocate(std::size_t size) noexcept {
  test_allocations::count.fetch_add(1, std::memory_order_relaxed);
  std::size_t seen = test_allocations::largest.load(std::memory_order_relaxed);
  while (size > seen &&
         !test_allocations::largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Out of line, so the compiler never sees malloc and free behind a new and a delete and pairs them.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
// The statistics' sums come from a nothrow new; its delete must meet the same allocator.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
