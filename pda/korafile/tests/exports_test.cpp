// The library's exported C functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "korafile/config_exports.h"
#include "korafile/korafile.h"
#include "korafile_fixture.h"

// Memory that runs out on request: this program's allocation functions replace the global ones,
// for the library as well.
namespace {
std::atomic<bool> g_outOfMemory{false};
}  // namespace

void* operator new(std::size_t n) {
  if (g_outOfMemory.load()) throw std::bad_alloc();
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
// Kept out of line so that the compiler does not pair the inlined malloc and free across callers.
__attribute__((noinline)) static void ReleaseAllocation(void* p) noexcept { std::free(p); }
void operator delete(void* p) noexcept { ReleaseAllocation(p); }
void operator delete(void* p, std::size_t) noexcept { ReleaseAllocation(p); }
// Every other form as well, so that whatever the library allocates is released by the same pair
// (under AddressSanitizer a form left out would come from its allocator and go back to free).
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return operator new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete[](void* p) noexcept { ReleaseAllocation(p); }
void operator delete[](void* p, std::size_t) noexcept { ReleaseAllocation(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { ReleaseAllocation(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { ReleaseAllocation(p); }

namespace exports_test {

TEST(Exports, AllocateAndDisposeRules) {
  EXPECT_EQ(AllocateTestInfo(nullptr), FILE_ERR_BAD_ARGUMENT);
  CCeTestInfo* info = reinterpret_cast<CCeTestInfo*>(0x1);
  ASSERT_EQ(AllocateTestInfo(&info), 0u);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetLinkCount(), 0);
  EXPECT_EQ(info->GetName(), nullptr);
  info->SetName(u"t");
  EXPECT_EQ(DisposeTestInfo(info), 0u);
  EXPECT_EQ(DisposeTestInfo(nullptr), 0u);
  EXPECT_EQ(DisposeTestSpec(nullptr), 0u);
  EXPECT_EQ(DisposeTestSpec(new CCeTestSpec), 0u);
}

// Every allocate function is one routine: when memory runs out, inside the object's constructor
// too, the out pointer is null and the result 0 (the blank wafer configuration's own code for it),
// and nothing is thrown across the exported function.
TEST(Exports, AllocateWhenMemoryRunsOut) {
  CCeTestInfo* info = reinterpret_cast<CCeTestInfo*>(0x1);
  CSensorConfig* sensor = reinterpret_cast<CSensorConfig*>(0x1);
  CConnectorConfig* connector = reinterpret_cast<CConnectorConfig*>(0x1);
  COhmCal* ohm = reinterpret_cast<COhmCal*>(0x1);
  CWaferConfig* wafer = reinterpret_cast<CWaferConfig*>(0x1);
  g_outOfMemory = true;
  const uint32_t results[] = {AllocateTestInfo(&info), AllocateSensorConfig(&sensor),
                              AllocateConnectorConfig(&connector), AllocateBlankOhmCal(&ohm),
                              AllocateBlankWaferConfig(&wafer, 3)};
  g_outOfMemory = false;
  EXPECT_EQ(results[0], 0u);
  EXPECT_EQ(results[1], 0u);
  EXPECT_EQ(results[2], 0u);
  EXPECT_EQ(results[3], 0u);
  EXPECT_EQ(results[4], 0x70000003u);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(sensor, nullptr);
  EXPECT_EQ(connector, nullptr);
  EXPECT_EQ(ohm, nullptr);
  EXPECT_EQ(wafer, nullptr);

  // With memory, each gives a default object that its dispose function takes back.
  ASSERT_EQ(AllocateSensorConfig(&sensor), 0u);
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->GetMethod(), _tagDaqMethod(-1));
  EXPECT_NE(sensor->GetName(), nullptr);
  EXPECT_EQ(DisposeSensorConfig(sensor), 0u);
  ASSERT_EQ(AllocateConnectorConfig(&connector), 0u);
  EXPECT_EQ(DisposeConnectorConfig(connector), 0u);
  ASSERT_EQ(AllocateBlankOhmCal(&ohm), 0u);
  EXPECT_EQ(DisposeOhmCal(ohm), 0u);
  EXPECT_EQ(AllocateSensorConfig(nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(DisposeWaferConfig(nullptr), 0u);
}

}  // namespace exports_test
