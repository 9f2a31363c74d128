// Temperature-curve set: entries, deep copies that succeed whole or change nothing (checked by
// failing each allocation in turn), the session's replace/clear, and the interpolation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "koracomm/temp_curve.h"

// The replacement operators below pair malloc with free; GCC cannot see that through the
// replaced operator new and warns where it inlines them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Allocation failure injection for the whole program (the library's allocations included): when
// armed with n >= 0, the n-th allocation from then on (0 = the next one) fails once.
namespace {
std::atomic<long> g_allocs_until_failure{-1};

bool ShouldFail() noexcept {
  long n = g_allocs_until_failure.load(std::memory_order_relaxed);
  while (n >= 0) {
    if (g_allocs_until_failure.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return n == 0;
  }
  return false;
}

void* Allocate(std::size_t size) noexcept {
  if (ShouldFail()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace temp_curve_test {

namespace {

class FailingAllocation {
 public:
  explicit FailingAllocation(long n) { g_allocs_until_failure.store(n); }
  ~FailingAllocation() { g_allocs_until_failure.store(-1); }
  // True when the armed failure was reached.
  bool Happened() const { return g_allocs_until_failure.load() < 0; }
};

struct EntrySpec {
  int16_t firstIndex, secondIndex;
  double firstValue, secondValue;
  std::vector<double> firstCoefs, secondCoefs;
};

void Fill(CTempCurveSet& set, const std::vector<EntrySpec>& specs, uint32_t calTime = 0, uint32_t expiry = 0) {
  ASSERT_TRUE(set.SetEntryCount(static_cast<int32_t>(specs.size())));
  for (size_t i = 0; i < specs.size(); ++i) {
    CTempCurveEntry* e = set.GetEntry(static_cast<int32_t>(i));
    ASSERT_NE(e, nullptr);
    const EntrySpec& s = specs[i];
    e->SetFirstIndex(s.firstIndex);
    e->SetSecondIndex(s.secondIndex);
    e->SetFirstValue(s.firstValue);
    e->SetSecondValue(s.secondValue);
    ASSERT_TRUE(e->SetFirstCoefs(static_cast<int32_t>(s.firstCoefs.size()), s.firstCoefs.data()));
    ASSERT_TRUE(e->SetSecondCoefs(static_cast<int32_t>(s.secondCoefs.size()), s.secondCoefs.data()));
  }
  set.SetCalibrationTime(calTime);
  set.SetExpiryTime(expiry);
}

std::vector<double> Coefs(const double* c, int32_t n) {
  return c == nullptr ? std::vector<double>{} : std::vector<double>(c, c + n);
}

// Field-by-field comparison, and a check that no coefficient array is shared between the two.
void ExpectSameContents(const CTempCurveSet& a, const CTempCurveSet& b) {
  EXPECT_EQ(a.GetCalibrationTime(), b.GetCalibrationTime());
  EXPECT_EQ(a.GetExpiryTime(), b.GetExpiryTime());
  ASSERT_EQ(a.GetEntryCount(), b.GetEntryCount());
  for (int32_t i = 0; i < a.GetEntryCount(); ++i) {
    SCOPED_TRACE(i);
    const CTempCurveEntry* x = a.GetEntry(i);
    const CTempCurveEntry* y = b.GetEntry(i);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_NE(x, y);
    EXPECT_EQ(x->GetFirstIndex(), y->GetFirstIndex());
    EXPECT_EQ(x->GetSecondIndex(), y->GetSecondIndex());
    EXPECT_EQ(x->GetFirstValue(), y->GetFirstValue());
    EXPECT_EQ(x->GetSecondValue(), y->GetSecondValue());
    EXPECT_EQ(x->GetFirstCount(), y->GetFirstCount());
    EXPECT_EQ(x->GetSecondCount(), y->GetSecondCount());
    EXPECT_EQ(Coefs(x->GetFirstCoefs(), x->GetFirstCount()), Coefs(y->GetFirstCoefs(), y->GetFirstCount()));
    EXPECT_EQ(Coefs(x->GetSecondCoefs(), x->GetSecondCount()), Coefs(y->GetSecondCoefs(), y->GetSecondCount()));
    if (x->GetFirstCount() > 0) {
      EXPECT_NE(x->GetFirstCoefs(), y->GetFirstCoefs());
    }
    if (x->GetSecondCount() > 0) {
      EXPECT_NE(x->GetSecondCoefs(), y->GetSecondCoefs());
    }
  }
}

const std::vector<EntrySpec> kThreeEntries = {
    {0, 1, 20.0, 180.0, {100.0, 1.5, 2e-7}, {-50.0, 1.25}},
    {-1, -1, 0.0, 100.0, {}, {}},
    {2, 0, -10.5, 250.25, {}, {3.0, 1.0, 0.0, 1e-12}},
};

TEST(TempCurveEntry, NewEntryHoldsNoCoefficients) {
  CTempCurveEntry e;
  EXPECT_EQ(e.GetFirstCount(), 0);
  EXPECT_EQ(e.GetSecondCount(), 0);
  EXPECT_EQ(e.GetFirstCoefs(), nullptr);
  EXPECT_EQ(e.GetSecondCoefs(), nullptr);
}

TEST(TempCurveEntry, SettersStoreOneFieldEach) {
  CTempCurveEntry e;
  e.SetFirstIndex(3);
  e.SetSecondIndex(-1);
  e.SetFirstValue(12.5);
  e.SetSecondValue(-7.25);
  EXPECT_EQ(e.GetFirstIndex(), 3);
  EXPECT_EQ(e.GetSecondIndex(), -1);
  EXPECT_EQ(e.GetFirstValue(), 12.5);
  EXPECT_EQ(e.GetSecondValue(), -7.25);
  EXPECT_EQ(e.GetFirstCount(), 0);
}

// The coefficient setters copy the caller's array, replace what was there, and refuse bad
// arguments (or a failed allocation) without touching the entry.
TEST(TempCurveEntry, CoefficientSetters) {
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "first" : "second");
    auto set = [which](CTempCurveEntry& e, int32_t n, const double* c) {
      return which == 0 ? e.SetFirstCoefs(n, c) : e.SetSecondCoefs(n, c);
    };
    auto get = [which](const CTempCurveEntry& e) {
      return which == 0 ? Coefs(e.GetFirstCoefs(), e.GetFirstCount())
                        : Coefs(e.GetSecondCoefs(), e.GetSecondCount());
    };
    auto other = [which](const CTempCurveEntry& e) {
      return which == 0 ? e.GetSecondCount() : e.GetFirstCount();
    };
    CTempCurveEntry e;
    double caller[] = {1.0, 2.0, 3.0};
    ASSERT_TRUE(set(e, 3, caller));
    caller[1] = 99.0;  // the entry holds its own copy
    EXPECT_EQ(get(e), (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(other(e), 0);

    const double shorter[] = {4.0};
    ASSERT_TRUE(set(e, 1, shorter));
    EXPECT_EQ(get(e), (std::vector<double>{4.0}));

    EXPECT_FALSE(set(e, -1, shorter));
    EXPECT_FALSE(set(e, 2, nullptr));
    {
      FailingAllocation fail(0);
      EXPECT_FALSE(set(e, 3, caller));
      EXPECT_TRUE(fail.Happened());
    }
    EXPECT_EQ(get(e), (std::vector<double>{4.0}));

    ASSERT_TRUE(set(e, 0, nullptr));
    EXPECT_TRUE(get(e).empty());
    EXPECT_EQ(which == 0 ? e.GetFirstCoefs() : e.GetSecondCoefs(), nullptr);
  }
}

TEST(TempCurveSet, NewSetIsEmpty) {
  CTempCurveSet set;
  EXPECT_EQ(set.GetCalibrationTime(), 0u);
  EXPECT_EQ(set.GetExpiryTime(), 0u);
  EXPECT_EQ(set.GetEntryCount(), 0);
  EXPECT_EQ(set.GetEntry(0), nullptr);
  EXPECT_EQ(set.GetEntry(-1), nullptr);
}

TEST(TempCurveSet, GetEntryOnlyInsideTheCount) {
  CTempCurveSet set;
  Fill(set, kThreeEntries);
  const CTempCurveSet& constSet = set;
  for (int32_t i : {-2147483647 - 1, -1, 0, 1, 2, 3, 4, 80, 2147483647}) {
    SCOPED_TRACE(i);
    const bool inside = i >= 0 && i < 3;
    EXPECT_EQ(set.GetEntry(i) != nullptr, inside);
    EXPECT_EQ(constSet.GetEntry(i) != nullptr, inside);
  }
  EXPECT_EQ(set.GetEntry(2)->GetSecondValue(), 250.25);
}

TEST(TempCurveSet, SetEntryCountReplacesOrKeeps) {
  CTempCurveSet set;
  Fill(set, kThreeEntries, 5, 6);
  EXPECT_FALSE(set.SetEntryCount(-1));
  EXPECT_EQ(set.GetEntryCount(), 3);
  {
    FailingAllocation fail(0);
    EXPECT_FALSE(set.SetEntryCount(5));
    EXPECT_TRUE(fail.Happened());
  }
  ASSERT_EQ(set.GetEntryCount(), 3);
  EXPECT_EQ(set.GetEntry(0)->GetFirstCount(), 3);

  ASSERT_TRUE(set.SetEntryCount(2));
  EXPECT_EQ(set.GetEntryCount(), 2);
  EXPECT_EQ(set.GetEntry(0)->GetFirstCount(), 0);  // fresh entries
  EXPECT_EQ(set.GetEntry(2), nullptr);
  EXPECT_EQ(set.GetCalibrationTime(), 5u);  // the times are not the entries' business

  ASSERT_TRUE(set.SetEntryCount(0));
  EXPECT_EQ(set.GetEntryCount(), 0);
  EXPECT_EQ(set.GetEntry(0), nullptr);
}

TEST(TempCurveSet, CopyFromIsDeepAndIndependent) {
  auto source = std::make_unique<CTempCurveSet>();
  Fill(*source, kThreeEntries, 3000000000u, 3007776000u);
  CTempCurveSet copy;
  Fill(copy, {{1, 1, 1.0, 1.0, {9.0}, {9.0}}}, 1, 2);  // replaced entirely
  ASSERT_TRUE(copy.CopyFrom(*source));
  ExpectSameContents(copy, *source);

  // Changing and then destroying the source leaves the copy as it was.
  CTempCurveSet snapshot;
  ASSERT_TRUE(snapshot.CopyFrom(copy));
  const double changed[] = {-1.0, -2.0};
  source->GetEntry(0)->SetFirstCoefs(2, changed);
  source->GetEntry(1)->SetSecondValue(-500.0);
  source->SetCalibrationTime(7);
  source.reset();
  ExpectSameContents(copy, snapshot);

  // Copying itself changes nothing; copying an empty set empties.
  ASSERT_TRUE(copy.CopyFrom(copy));
  ExpectSameContents(copy, snapshot);
  CTempCurveSet empty;
  ASSERT_TRUE(copy.CopyFrom(empty));
  EXPECT_EQ(copy.GetEntryCount(), 0);
  EXPECT_EQ(copy.GetCalibrationTime(), 0u);
}

// Each allocation of the copy is failed in turn: every failure reports false and leaves the target
// exactly as it was (a half-made copy is never seen, nothing leaks), until the copy goes through.
TEST(TempCurveSet, CopyFromFailsWholeOrChangesNothing) {
  CTempCurveSet source;
  Fill(source, kThreeEntries, 11, 22);
  CTempCurveSet target;
  Fill(target, {{0, 0, 5.0, 6.0, {1.0, 2.0}, {}}}, 33, 44);
  CTempCurveSet before;
  ASSERT_TRUE(before.CopyFrom(target));

  int failures = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 1000);
    bool ok = false;
    bool happened = false;
    {
      FailingAllocation fail(n);
      ok = target.CopyFrom(source);
      happened = fail.Happened();
    }
    if (!happened) {
      EXPECT_TRUE(ok);
      break;
    }
    EXPECT_FALSE(ok) << "allocation " << n;
    ExpectSameContents(target, before);
    ++failures;
  }
  EXPECT_GE(failures, 4);  // at least the entries array and each of the three coefficient arrays
  ExpectSameContents(target, source);
}

// What the session does with a set handed to it (the export KoraSetTempCurveCal).
TEST(ReplaceTempCurveSet, CopiesReplacesAndClears) {
  std::unique_ptr<CTempCurveSet> held;
  EXPECT_EQ(ReplaceTempCurveSet(held, nullptr), 0u);  // clearing nothing is fine
  EXPECT_EQ(held, nullptr);

  auto first = std::make_unique<CTempCurveSet>();
  Fill(*first, kThreeEntries, 100, 7776100);
  ASSERT_EQ(ReplaceTempCurveSet(held, first.get()), 0u);
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held.get(), first.get());
  ExpectSameContents(*held, *first);
  first->GetEntry(0)->SetFirstValue(-1.0);  // the caller's set stays the caller's
  first.reset();
  EXPECT_EQ(held->GetEntry(0)->GetFirstValue(), 20.0);

  CTempCurveSet second;
  Fill(second, {{-1, -1, 1.0, 2.0, {}, {}}}, 200, 300);
  const CTempCurveSet* previous = held.get();
  ASSERT_EQ(ReplaceTempCurveSet(held, &second), 0u);
  EXPECT_NE(held.get(), previous);
  ExpectSameContents(*held, second);

  EXPECT_EQ(ReplaceTempCurveSet(held, nullptr), 0u);
  EXPECT_EQ(held, nullptr);
}

TEST(ReplaceTempCurveSet, OutOfMemoryKeepsThePreviousSet) {
  CTempCurveSet previousContents;
  Fill(previousContents, {{0, 1, 3.0, 4.0, {1.0}, {2.0}}}, 1, 2);
  std::unique_ptr<CTempCurveSet> held;
  ASSERT_EQ(ReplaceTempCurveSet(held, &previousContents), 0u);
  const CTempCurveSet* heldBefore = held.get();
  CTempCurveSet source;
  Fill(source, kThreeEntries, 9, 10);

  int failures = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 1000);
    uint32_t rc = 0;
    bool happened = false;
    {
      FailingAllocation fail(n);
      rc = ReplaceTempCurveSet(held, &source);
      happened = fail.Happened();
    }
    if (!happened) {
      EXPECT_EQ(rc, 0u);
      break;
    }
    EXPECT_EQ(rc, kTempCurveErrNoMemory) << "allocation " << n;
    ASSERT_EQ(held.get(), heldBefore);
    ExpectSameContents(*held, previousContents);
    ++failures;
  }
  EXPECT_GE(failures, 5);  // at least the set itself, its entries and the three coefficient arrays
  ExpectSameContents(*held, source);
}

struct InterpolationCase {
  const char* name;
  EntrySpec entry;
  std::vector<int32_t> aux;  // the scan's aux counts; size = the model's aux-channel count
  int32_t raw;
  double expected;
};

// x1 and x2 are the reference positions; the value is A + (r - x1)(B - A)/(x2 - x1).
TEST(InterpolateTempCurve, Cases) {
  const InterpolationCase cases[] = {
      {"fixed positions, halfway", {-1, -1, 0.0, 100.0, {}, {}}, {}, 11500000, 50.0},
      {"fixed positions, at the first", {-1, -1, 0.0, 100.0, {}, {}}, {}, 11000000, 0.0},
      {"fixed positions, at the second", {-1, -1, 0.0, 100.0, {}, {}}, {}, 12000000, 100.0},
      {"fixed positions, beyond the second", {-1, -1, 0.0, 100.0, {}, {}}, {}, 13000000, 200.0},
      {"fixed positions, below the first", {-1, -1, 20.0, 30.0, {}, {}}, {}, 10000000, 10.0},
      {"fixed positions, negative count", {-1, -1, 0.0, 100.0, {}, {}}, {}, -1000000, -1200.0},
      {"fixed positions, aux counts ignored", {-1, -1, 0.0, 100.0, {}, {}}, {7, 8}, 11250000, 25.0},
      // A module without aux channels: every index falls back to the fixed positions.
      {"no aux channels", {0, 1, 0.0, 100.0, {5.0, 2.0}, {1.0}}, {}, 11500000, 50.0},
      // Index at or beyond the aux count: fixed position for that point alone.
      {"second index beyond the aux channels", {0, 2, 10.0, 20.0, {}, {}}, {10000000, 0}, 11000000, 15.0},
      {"first index beyond the aux channels", {2, 0, 10.0, 20.0, {}, {}}, {13000000}, 12000000, 15.0},
      // No coefficients: the aux count itself is the position.
      {"aux counts as positions", {0, 1, 0.0, 100.0, {}, {}}, {1000, 3000}, 1500, 25.0},
      {"first plain, second through its polynomial", {1, 0, 10.0, 20.0, {}, {1000.0, 2.0}},
       {500000, 2000000}, 1500500, 15.0},  // x1 = 2000000, x2 = 1000000 + 1000: slope -1e-5
      // x1 = 100 + 1000 + 1e-6 * 1000^2 = 1101, x2 = -100 + 2 * 2000 = 3900.
      {"both through polynomials", {0, 1, -50.0, 150.0, {100.0, 1.0, 1e-6}, {-100.0, 2.0}},
       {1000, 2000}, 2200, -50.0 + (2200.0 - 1101.0) * 200.0 / 2799.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CTempCurveSet set;
    Fill(set, {c.entry});
    double scaled = -12345.0;
    EXPECT_EQ(InterpolateTempCurve(c.raw, 0, &set, c.aux, scaled), 0u);
    EXPECT_NEAR(scaled, c.expected, 1e-5);
  }
}

// The channel's own entry is used: entry i for physical channel i.
TEST(InterpolateTempCurve, UsesTheChannelsEntry) {
  CTempCurveSet set;
  Fill(set, {{-1, -1, 0.0, 100.0, {}, {}}, {-1, -1, 100.0, 0.0, {}, {}}, {-1, -1, 5.0, 5.0, {}, {}}});
  double v = 0;
  ASSERT_EQ(InterpolateTempCurve(11200000, 0, &set, {}, v), 0u);
  EXPECT_DOUBLE_EQ(v, 20.0);
  ASSERT_EQ(InterpolateTempCurve(11200000, 1, &set, {}, v), 0u);
  EXPECT_DOUBLE_EQ(v, 80.0);
  ASSERT_EQ(InterpolateTempCurve(11200000, 2, &set, {}, v), 0u);
  EXPECT_DOUBLE_EQ(v, 5.0);
}

TEST(InterpolateTempCurve, WithoutASetTheRawCountPassesThrough) {
  const int32_t aux[] = {1, 2};
  for (int32_t raw : {0, 1, -1, 800000, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
    double v = -1.0;
    EXPECT_EQ(InterpolateTempCurve(raw, 0, nullptr, aux, v), 0u);
    EXPECT_EQ(v, static_cast<double>(raw));
    EXPECT_EQ(InterpolateTempCurve(raw, 500, nullptr, {}, v), 0u);
    EXPECT_EQ(v, static_cast<double>(raw));
  }
}

// A channel whose physical channel has no entry fails the read with 0x3000001A, writes nothing
// and touches no memory beyond the set.
TEST(InterpolateTempCurve, MissingEntryGivesNullPointerCode) {
  CTempCurveSet empty;
  CTempCurveSet two;
  Fill(two, {{-1, -1, 0.0, 1.0, {}, {}}, {-1, -1, 0.0, 1.0, {}, {}}});
  const int32_t aux[] = {100, 200};
  struct Case {
    const CTempCurveSet* set;
    int channel;
  };
  const Case cases[] = {{&empty, 0}, {&empty, 79}, {&two, 2}, {&two, 3}, {&two, 79}, {&two, 1000000},
                        {&two, -1}, {&two, std::numeric_limits<int>::min()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    double v = 42.0;
    EXPECT_EQ(InterpolateTempCurve(11000000, c.channel, c.set, aux, v), 0x3000001Au);
    EXPECT_EQ(v, 42.0);
  }
}

TEST(InterpolateTempCurve, EqualPositionsGiveANonFiniteValue) {
  CTempCurveSet set;
  Fill(set, {{0, 1, 0.0, 100.0, {}, {}}});
  const int32_t aux[] = {5000, 5000};
  double v = 0.0;
  EXPECT_EQ(InterpolateTempCurve(6000, 0, &set, aux, v), 0u);
  EXPECT_FALSE(std::isfinite(v));
}

}  // namespace

}  // namespace temp_curve_test
