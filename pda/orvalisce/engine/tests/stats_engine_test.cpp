/*
 * Checks the running statistics that CKoraExecStatsEngine keeps over scans by feeding it fixed and
 * random scans and comparing its published snapshots with figures worked out here from scratch. A
 * test configures a period, picks a window type, adds scans and appends the brute-force mean and
 * range of each scan to plain vectors; the expected window figures are then averages over the tail
 * of those vectors. The period table ties both sides together, since it gives the ring and window
 * lengths the engine must report and the tail lengths to average. The last test shares one engine
 * between two threads and looks for snapshots that mix two scans.
 */
#include "engine/stats_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace stats_engine_test {

namespace {

// With every bit set this is a NaN, so it compares unequal to everything, itself included. Code
// that looks for a disabled channel has to use isnan, as BruteForceScan does, and not ==.
const float kOff = std::bit_cast<float>(0xFFFFFFFFu);  // the disabled-channel word
constexpr int32_t kNone = CStatsSnapshot::kNoChannel;
// Indexed by window type. At 500 ms these are also the exact lengths in seconds, for example 20
// scans * 0.5 s = 10 s; at other periods a full window can span more than its nominal time.
constexpr float kNominalSeconds[5] = {120.0f, 60.0f, 30.0f, 10.0f, 2.0f};

// One row of expected lengths, counted in scans. A length is the window time divided by the
// period, rounded up: at 120 ms the 10 s window is 83.33, so 84 scans, and at 30000 ms the 2 s
// window still holds 1. The ring is as long as the longest window, so ring equals lengths[0] in
// each row.
struct PeriodCase {
  int32_t periodMs;
  int32_t ring;
  int32_t lengths[5];  // 120, 60, 30, 10, 2 s
};

// Ring and window lengths per period. 120 ms is the case where the single-precision seconds matter:
// 0.12 rounded to float first would give a ring of 1001.
const PeriodCase kPeriods[] = {
    {500, 240, {240, 120, 60, 20, 4}},
    {2500, 48, {48, 24, 12, 4, 1}},
    {5000, 24, {24, 12, 6, 2, 1}},
    {125, 960, {960, 480, 240, 80, 16}},
    {120, 1000, {1000, 500, 250, 84, 17}},
    {250, 480, {480, 240, 120, 40, 8}},
    {1000, 120, {120, 60, 30, 10, 2}},
    {10000, 12, {12, 6, 3, 1, 1}},
    {30000, 4, {4, 2, 1, 1, 1}},
    {300000, 1, {1, 1, 1, 1, 1}},
};

// Finds the row by its period and throws when there is none, so a test that asks for an unlisted
// period fails there and does not go on with the wrong lengths.
const PeriodCase& PeriodFor(int32_t periodMs) {
  for (const PeriodCase& c : kPeriods)
    if (c.periodMs == periodMs) return c;
  throw std::runtime_error("period not in table");
}

// Per-scan figures computed independently of the engine.
struct ScanFigures {
  // The defaults are also the expected result for a scan without a valid channel: zeros for the
  // figures and kNone for both indexes.
  float mean = 0, min = 0, max = 0, range = 0;
  int32_t minIndex = kNone, maxIndex = kNone;
};

// Goes through the channels once and skips NaNs, but counts positions over all channels, so an
// index names the channel's place in the scan. For {off, 4, 4} the mean is 8 / 2 = 4 and both
// indexes are 1.
ScanFigures BruteForceScan(const std::vector<float>& values) {
  ScanFigures f;
  float sum = 0;
  int valid = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    float v = values[i];
    if (std::isnan(v)) continue;
    // The first valid value sets both min and max; without the valid == 0 test the initial 0 would
    // win as the minimum of an all-positive scan. The strict comparison keeps the lower channel on
    // a tie.
    if (valid == 0 || v < f.min) {
      f.min = v;
      f.minIndex = static_cast<int32_t>(i);
    }
    if (valid == 0 || v > f.max) {
      f.max = v;
      f.maxIndex = static_cast<int32_t>(i);
    }
    sum += v;
    ++valid;
  }
  // Guards the division when no channel is valid; min and max are then still 0, so the range is 0
  // as well.
  f.mean = valid ? sum / static_cast<float>(valid) : 0.0f;
  f.range = f.max - f.min;
  return f;
}

// Mean over the last `length` entries of a history (all of it for length 0).
double TailMean(const std::vector<float>& history, size_t length) {
  // A history shorter than the window is averaged over what it has, which is what a window still
  // filling up must show. The sum is taken in double, so the reference adds little rounding error
  // of its own.
  size_t n = length == 0 ? history.size() : std::min(length, history.size());
  double sum = 0;
  for (size_t i = history.size() - n; i < history.size(); ++i) sum += history[i];
  return n ? sum / static_cast<double>(n) : 0.0;
}

// Number of scans the window really holds, from which the expected window seconds follow: 10 scans
// at 2500 ms in the 48-scan window give 25 s, not 120 s.
size_t TailCount(const std::vector<float>& history, size_t length) {
  return length == 0 ? history.size() : std::min(length, history.size());
}

// The tolerance is relative for large values and absolute for small ones: 0.002 for an expected
// 200, but 0.00001 for anything between -1 and 1, so that means near zero do not demand an
// impossible precision.
void ExpectNear(double expected, float actual, const std::string& what) {
  double tolerance = 1e-5 * std::max(1.0, std::fabs(expected));
  EXPECT_NEAR(expected, actual, tolerance) << what;
}

// Checks the published window figures against the history of per-scan means and ranges.
void ExpectWindowFigures(const CKoraExecStatsEngine& engine, int32_t type, const PeriodCase& period,
                         const std::vector<float>& means, const std::vector<float>& ranges, const std::string& where) {
  // A type outside 0 to 4 is the cumulative window; it maps to length 0, which the tail helpers
  // take as the whole history.
  size_t length = (type >= 0 && type < 5) ? static_cast<size_t>(period.lengths[type]) : 0;
  // A single snapshot serves the three checks, so they compare figures published together.
  CStatsSnapshot s = engine.GetSnapshot();
  ExpectNear(TailMean(means, length), s.meanOfMeans, where + " mean of means");
  ExpectNear(TailMean(ranges, length), s.meanOfRanges, where + " mean of ranges");
  ExpectNear(period.periodMs / 1000.0 * static_cast<double>(TailCount(means, length)), s.windowSeconds,
             where + " window seconds");
}

// Builds a scan of 1 to 80 channels. About 5 in 100 scans are switched off entirely; in the others
// a channel is off with a chance of 15 in 100. The caller owns and seeds the generator, so a
// failing sequence comes back on the next run.
std::vector<float> RandomScan(std::mt19937& rng) {
  std::uniform_int_distribution<int> countDist(1, 80);
  std::uniform_real_distribution<float> valueDist(-50.0f, 400.0f);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<float> scan(static_cast<size_t>(countDist(rng)));
  bool allOff = percent(rng) < 5;
  for (float& v : scan) v = (allOff || percent(rng) < 15) ? kOff : valueDist(rng);
  return scan;
}

TEST(StatsEngineConfigure, PeriodsGiveRingAndWindowLengths) {
  for (const PeriodCase& c : kPeriods) {
    SCOPED_TRACE("period " + std::to_string(c.periodMs));
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(c.periodMs));
    EXPECT_EQ(c.periodMs, engine.GetPeriod());
    EXPECT_EQ(c.ring, engine.GetRingSize());
    for (int w = 0; w < 5; ++w) {
      EXPECT_EQ(c.lengths[w], engine.GetWindowLength(w)) << "window " << w;
      EXPECT_EQ(0, engine.GetWindowCount(w));
    }
    // Past the ring size every window holds exactly its length, and the 120 s window covers
    // its length in periods.
    std::vector<float> scan{1.0f, 2.0f};
    // Seven scans more than the ring holds, so the oldest entries must be dropped. The cumulative
    // count has no such limit and goes on to ring + 7.
    for (int i = 0; i < c.ring + 7; ++i) engine.AddScan(scan.data(), static_cast<int32_t>(scan.size()));
    for (int w = 0; w < 5; ++w) EXPECT_EQ(c.lengths[w], engine.GetWindowCount(w)) << "window " << w;
    EXPECT_EQ(c.ring + 7, engine.GetCumulativeCount());
    EXPECT_NEAR(c.periodMs / 1000.0 * c.ring, engine.GetSnapshot().windowSeconds, 1e-4 * c.ring);
  }
  // Only indexes 0 to 4 have a length; the ones just outside on either side must give 0.
  EXPECT_EQ(0, CKoraExecStatsEngine().GetWindowLength(5));
  EXPECT_EQ(0, CKoraExecStatsEngine().GetWindowLength(-1));
}

// Before the first scan the published window time is the nominal 120 s; once scans arrive it
// follows the number of scans held.
TEST(StatsEngineConfigure, NewEngineDefaultsAndScansBeforeConfigure) {
  CKoraExecStatsEngine engine;
  CStatsSnapshot s = engine.GetSnapshot();
  EXPECT_EQ(0, engine.GetWindowType());
  EXPECT_EQ(500, engine.GetPeriod());
  EXPECT_EQ(120.0f, s.windowSeconds);
  EXPECT_EQ(0.0f, s.mean);
  EXPECT_EQ(0.0f, s.meanOfMeans);
  // Scans added before any Configure are counted on the default 500 ms windows.
  const PeriodCase& p500 = PeriodFor(500);
  std::vector<float> means, ranges;
  // 300 scans overrun the 240-scan default ring. Scan i holds i and 2i, so its mean is 1.5i and
  // its range is i; at the end the window covers i = 60 to 299, with a mean of ranges of 179.5.
  for (int i = 0; i < 300; ++i) {
    std::vector<float> scan{static_cast<float>(i), static_cast<float>(2 * i)};
    engine.AddScan(scan.data(), 2);
    means.push_back(1.5f * static_cast<float>(i));
    ranges.push_back(static_cast<float>(i));
  }
  ExpectWindowFigures(engine, 0, p500, means, ranges, "default period");
}

// Two scans are added before the refused call, so that a Configure which cleared the windows
// before checking its argument would show up in the counts.
TEST(StatsEngineConfigure, ZeroOrNegativePeriodIsRefused) {
  for (int32_t bad : {0, -1, -500, std::numeric_limits<int32_t>::min()}) {
    SCOPED_TRACE(bad);
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(2500));
    float scan[] = {3.0f, 5.0f};
    engine.AddScan(scan, 2);
    engine.AddScan(scan, 2);
    EXPECT_FALSE(engine.Configure(bad));
    // Nothing changed: same period, same windows, sums kept.
    EXPECT_EQ(2500, engine.GetPeriod());
    EXPECT_EQ(48, engine.GetRingSize());
    EXPECT_EQ(2, engine.GetWindowCount(0));
    engine.Reset();  // resets with the kept period, no division by zero
    EXPECT_EQ(1, engine.GetWindowCount(0));
    EXPECT_FLOAT_EQ(2.5f, engine.GetSnapshot().windowSeconds);
  }
}

TEST(StatsEngineConfigure, ConfigureClearsWindowsAndResizes) {
  CKoraExecStatsEngine engine;
  ASSERT_TRUE(engine.Configure(125));
  float scan[] = {1.0f, 9.0f};
  // 1000 scans overrun the 960-scan ring, so the change to 24 entries starts from a ring that has
  // already wrapped.
  for (int i = 0; i < 1000; ++i) engine.AddScan(scan, 2);
  ASSERT_TRUE(engine.Configure(5000));
  EXPECT_EQ(24, engine.GetRingSize());
  for (int w = 0; w < 5; ++w) EXPECT_EQ(0, engine.GetWindowCount(w));
  EXPECT_EQ(0, engine.GetCumulativeCount());
  // The per-scan figures published before stay until the next scan.
  EXPECT_FLOAT_EQ(5.0f, engine.GetSnapshot().mean);
  // The old scans had a mean of 5 and a range of 8. Window figures of exactly 2 and 0 after this
  // one scan show that nothing of them is left in the sums.
  float other[] = {2.0f};
  engine.AddScan(other, 1);
  CStatsSnapshot s = engine.GetSnapshot();
  EXPECT_FLOAT_EQ(2.0f, s.meanOfMeans);
  EXPECT_FLOAT_EQ(0.0f, s.meanOfRanges);
  EXPECT_FLOAT_EQ(5.0f, s.windowSeconds);
}

struct ScanCase {
  const char* name;
  std::vector<float> values;
  float mean, min, max, range;
  int32_t minIndex, maxIndex;
};

// Each case runs on a fresh engine with the default 500 ms period, so the one scan is all the
// windows hold: the window figures must equal the scan's own, and the window time is 0.5 s.
TEST(StatsEngineScan, PerScanFigures) {
  const float qnan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> allOff(80, kOff);
  std::vector<float> lastOnly(80, kOff);
  lastOnly[79] = -12.5f;
  const ScanCase cases[] = {
      {"plain", {20.0f, 22.0f, 18.0f, 24.0f}, 21.0f, 18.0f, 24.0f, 6.0f, 2, 3},
      {"all channels off", allOff, 0.0f, 0.0f, 0.0f, 0.0f, kNone, kNone},
      {"no channels", {}, 0.0f, 0.0f, 0.0f, 0.0f, kNone, kNone},
      {"ties keep the lower channel", {5.0f, 1.0f, 1.0f, 7.0f, 7.0f, 3.0f}, 4.0f, 1.0f, 7.0f, 6.0f, 1, 3},
      {"all equal", {2.0f, 2.0f, 2.0f}, 2.0f, 2.0f, 2.0f, 0.0f, 0, 0},
      {"NaNs skipped", {kOff, 3.0f, qnan, -3.0f, 6.0f, kOff}, 2.0f, -3.0f, 6.0f, 9.0f, 3, 4},
      {"first channel off, tie after it", {kOff, 4.0f, 4.0f}, 4.0f, 4.0f, 4.0f, 0.0f, 1, 1},
      {"one valid channel at the end", lastOnly, -12.5f, -12.5f, -12.5f, 0.0f, 79, 79},
      {"negative values", {-1.0f, -4.0f, -2.0f, -1.0f}, -2.0f, -4.0f, -1.0f, 3.0f, 1, 0},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    CKoraExecStatsEngine engine;
    engine.AddScan(c.values.data(), static_cast<int32_t>(c.values.size()));
    CStatsSnapshot s;
    engine.GetSnapshot(s);
    EXPECT_FLOAT_EQ(c.mean, s.mean);
    EXPECT_FLOAT_EQ(c.min, s.min);
    EXPECT_FLOAT_EQ(c.max, s.max);
    EXPECT_FLOAT_EQ(c.range, s.range);
    EXPECT_EQ(c.minIndex, s.minIndex);
    EXPECT_EQ(c.maxIndex, s.maxIndex);
    // The scan entered every window, whatever it held.
    for (int w = 0; w < 5; ++w) EXPECT_EQ(1, engine.GetWindowCount(w));
    EXPECT_FLOAT_EQ(c.mean, s.meanOfMeans);
    EXPECT_FLOAT_EQ(c.range, s.meanOfRanges);
    EXPECT_FLOAT_EQ(0.5f, s.windowSeconds);
  }
}

// Such calls are not ignored. Each one enters the windows as an entry with mean 0 and range 0,
// which is why the cumulative count ends at 3.
TEST(StatsEngineScan, NullValuesOrNegativeCountIsAScanWithoutChannels) {
  CKoraExecStatsEngine engine;
  float scan[] = {1.0f, 3.0f};
  engine.AddScan(scan, 2);
  engine.AddScan(nullptr, 5);
  CStatsSnapshot s = engine.GetSnapshot();
  EXPECT_EQ(0.0f, s.mean);
  EXPECT_EQ(kNone, s.minIndex);
  EXPECT_FLOAT_EQ(1.0f, s.meanOfMeans);  // (2 + 0) / 2
  engine.AddScan(scan, -3);
  EXPECT_EQ(kNone, engine.GetSnapshot().maxIndex);
  EXPECT_EQ(3, engine.GetCumulativeCount());
}

// The entry of zeros pulls the averages down: the means give (15 + 0) / 2 = 7.5 and the ranges (10
// + 0) / 2 = 5, over two periods of 0.5 s.
TEST(StatsEngineScan, SwitchedOffScanStillEntersTheWindows) {
  CKoraExecStatsEngine engine;
  float first[] = {10.0f, 20.0f};
  std::vector<float> off(80, kOff);
  engine.AddScan(first, 2);
  engine.AddScan(off.data(), 80);
  CStatsSnapshot s = engine.GetSnapshot();
  EXPECT_FLOAT_EQ(7.5f, s.meanOfMeans);
  EXPECT_FLOAT_EQ(5.0f, s.meanOfRanges);
  EXPECT_FLOAT_EQ(1.0f, s.windowSeconds);
  EXPECT_EQ(kNone, s.minIndex);
  EXPECT_EQ(kNone, s.maxIndex);
}

// Reset drops the history but keeps the newest scan as the single entry of every window. The 100
// scans wrap the 48-scan ring twice, so that newest entry does not sit at the ring's end when
// Reset has to keep it.
TEST(StatsEngineReset, WindowsHoldExactlyTheLastScan) {
  for (int32_t type : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("window type " + std::to_string(type));
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(2500));
    engine.SetWindowType(type);
    std::mt19937 rng(17 + type);
    std::vector<float> last;
    for (int i = 0; i < 100; ++i) {
      last = RandomScan(rng);
      engine.AddScan(last.data(), static_cast<int32_t>(last.size()));
    }
    engine.Reset();
    for (int w = 0; w < 5; ++w) EXPECT_EQ(1, engine.GetWindowCount(w)) << "window " << w;
    EXPECT_EQ(1, engine.GetCumulativeCount());
    ScanFigures f = BruteForceScan(last);
    CStatsSnapshot s = engine.GetSnapshot();
    EXPECT_FLOAT_EQ(f.mean, s.mean);
    EXPECT_FLOAT_EQ(f.range, s.range);
    EXPECT_EQ(f.minIndex, s.minIndex);
    EXPECT_EQ(f.maxIndex, s.maxIndex);
    EXPECT_FLOAT_EQ(f.mean, s.meanOfMeans);
    EXPECT_FLOAT_EQ(f.range, s.meanOfRanges);
    EXPECT_FLOAT_EQ(2.5f, s.windowSeconds);  // one period

    // The windows go on from that one scan (the 2 s window holds one scan at 2500 ms).
    float next[] = {1.0f, 2.0f, 3.0f};
    engine.AddScan(next, 3);
    s = engine.GetSnapshot();
    // At 2500 ms window 4 is one scan long, so the new scan, with mean 2 and range 2, pushes out
    // the kept one. The other windows have room for both and average the two over 5 s.
    if (type == 4) {
      EXPECT_FLOAT_EQ(2.0f, s.meanOfMeans);
      EXPECT_FLOAT_EQ(2.0f, s.meanOfRanges);
      EXPECT_FLOAT_EQ(2.5f, s.windowSeconds);
    } else {
      EXPECT_FLOAT_EQ((f.mean + 2.0f) / 2.0f, s.meanOfMeans);
      EXPECT_FLOAT_EQ((f.range + 2.0f) / 2.0f, s.meanOfRanges);
      EXPECT_FLOAT_EQ(5.0f, s.windowSeconds);
    }
  }
}

// A Reset before the first scan has nothing to keep and leaves the counts at 0. After a scan,
// repeated calls must leave one entry and not add the kept scan again each time.
TEST(StatsEngineReset, RepeatedResetsKeepOneScanAndResetWithoutScanClearsOnly) {
  CKoraExecStatsEngine engine;
  engine.Reset();
  for (int w = 0; w < 5; ++w) EXPECT_EQ(0, engine.GetWindowCount(w));
  EXPECT_EQ(0, engine.GetCumulativeCount());
  EXPECT_EQ(0.0f, engine.GetSnapshot().meanOfMeans);

  float scan[] = {4.0f, kOff, 8.0f};
  engine.AddScan(scan, 3);
  engine.AddScan(scan, 3);
  for (int i = 0; i < 5; ++i) engine.Reset();
  EXPECT_EQ(1, engine.GetCumulativeCount());
  CStatsSnapshot s = engine.GetSnapshot();
  EXPECT_FLOAT_EQ(6.0f, s.meanOfMeans);
  EXPECT_FLOAT_EQ(4.0f, s.meanOfRanges);
  // The indexes count the disabled channel between the two values, so the maximum is at 2 and not
  // at 1.
  EXPECT_EQ(0, s.minIndex);
  EXPECT_EQ(2, s.maxIndex);
}

// SetWindowType returns 1 for a known type and 0 for an unknown one, yet stores the type in both
// cases. The unknown one takes effect as the cumulative window.
TEST(StatsEngineWindowType, KnownAndUnknownTypes) {
  struct Case {
    int32_t type;
    int32_t result;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 0}, {6, 0}, {-1, 0}, {INT32_MAX, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type));
    CKoraExecStatsEngine engine;
    float scan[] = {1.0f, 3.0f};
    for (int i = 0; i < 300; ++i) engine.AddScan(scan, 2);  // 150 s at 500 ms
    engine.SetWindowType(3);                                // window seconds 10
    EXPECT_EQ(c.result, engine.SetWindowType(c.type));
    EXPECT_EQ(c.type, engine.GetWindowType());
    // A known type republishes at once. An unknown one leaves the previous figures standing, here
    // the 10 s of window 3, until the next AddScan publishes the cumulative window: 301 * 0.5 s =
    // 150.5 s.
    float expectedNow = c.result ? kNominalSeconds[c.type] : 10.0f;
    EXPECT_FLOAT_EQ(expectedNow, engine.GetSnapshot().windowSeconds);
    engine.AddScan(scan, 2);
    // An unknown type is the cumulative window: all 301 scans.
    float expectedNext = c.result ? kNominalSeconds[c.type] : 150.5f;
    EXPECT_FLOAT_EQ(expectedNext, engine.GetSnapshot().windowSeconds);
  }
}

// The rolling and cumulative figures after every scan against sums taken afresh over the history.
TEST(StatsEngineWindows, MatchBruteForceOverRandomScans) {
  for (int32_t periodMs : {500, 2500, 5000, 125, 120, 30000}) {
    const PeriodCase& period = PeriodFor(periodMs);
    for (int32_t type : {0, 1, 2, 3, 4, 5, 9}) {
      SCOPED_TRACE("period " + std::to_string(periodMs) + " type " + std::to_string(type));
      CKoraExecStatsEngine engine;
      ASSERT_TRUE(engine.Configure(periodMs));
      engine.SetWindowType(type);
      std::mt19937 rng(static_cast<uint32_t>(periodMs * 31 + type));
      std::vector<float> means, ranges;
      // Long enough to go round the ring at least twice, so entries that have themselves replaced
      // older ones are dropped too. At 500 ms this is 517 scans, at 30000 ms 45.
      const int scans = 2 * period.ring + 37;
      for (int i = 0; i < scans; ++i) {
        std::vector<float> scan = RandomScan(rng);
        engine.AddScan(scan.data(), static_cast<int32_t>(scan.size()));
        ScanFigures f = BruteForceScan(scan);
        means.push_back(f.mean);
        ranges.push_back(f.range);
        CStatsSnapshot s = engine.GetSnapshot();
        ASSERT_FLOAT_EQ(f.mean, s.mean) << "scan " << i;
        ASSERT_FLOAT_EQ(f.range, s.range) << "scan " << i;
        ASSERT_EQ(f.minIndex, s.minIndex) << "scan " << i;
        ASSERT_EQ(f.maxIndex, s.maxIndex) << "scan " << i;
        ExpectWindowFigures(engine, type, period, means, ranges, "scan " + std::to_string(i));
        // ExpectWindowFigures fails without stopping its caller. Leaving here avoids repeating the
        // same failure for every later scan, since a wrong sum tends to stay wrong.
        if (HasFailure()) return;
      }
    }
  }
}

// Every window is kept up to date whichever is shown: switching the window at random between
// scans always publishes that window's figures over the whole history.
TEST(StatsEngineWindows, AllWindowsTrackedWhileSwitching) {
  for (int32_t periodMs : {500, 120, 2500}) {
    SCOPED_TRACE("period " + std::to_string(periodMs));
    const PeriodCase& period = PeriodFor(periodMs);
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(periodMs));
    std::mt19937 rng(static_cast<uint32_t>(periodMs));
    std::uniform_int_distribution<int32_t> typeDist(0, 5);
    std::vector<float> means, ranges;
    for (int i = 0; i < 3 * period.ring + 11; ++i) {
      int32_t type = typeDist(rng);
      // The window is switched before the scan is added, so the figures checked below are the ones
      // AddScan published for the new type. A window that was only summed while shown would miss
      // the scans added under other types.
      engine.SetWindowType(type);
      std::vector<float> scan = RandomScan(rng);
      engine.AddScan(scan.data(), static_cast<int32_t>(scan.size()));
      ScanFigures f = BruteForceScan(scan);
      means.push_back(f.mean);
      ranges.push_back(f.range);
      ExpectWindowFigures(engine, type, period, means, ranges, "scan " + std::to_string(i));
      if (HasFailure()) return;
    }
  }
}

// Feeds means and ranges straight into the windows, without channel values. 500 entries go round
// the 120-entry ring of the 1000 ms period four times.
TEST(StatsEngineWindows, AddMeanAndRangeMatchesBruteForce) {
  const PeriodCase& period = PeriodFor(1000);
  for (int32_t type : {0, 2, 4, 5}) {
    SCOPED_TRACE("type " + std::to_string(type));
    CKoraExecStatsEngine engine;
    ASSERT_TRUE(engine.Configure(1000));
    engine.SetWindowType(type);
    std::mt19937 rng(99 + type);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    std::vector<float> means, ranges;
    for (int i = 0; i < 500; ++i) {
      // Means of both signs can cancel to an average near zero, where ExpectNear allows only
      // 0.00001 although single terms reach 1000; rounding errors piling up in a running sum would
      // show here.
      float m = dist(rng), r = std::fabs(dist(rng));
      engine.AddMeanAndRange(m, r);
      means.push_back(m);
      ranges.push_back(r);
      ExpectWindowFigures(engine, type, period, means, ranges, "entry " + std::to_string(i));
      if (HasFailure()) return;
    }
    // Only the window figures move; the per-scan ones are those of the last AddScan (none).
    EXPECT_EQ(0.0f, engine.GetSnapshot().mean);
  }
}

// The worker adds scans while the user-interface thread reads, resets and switches windows. Each
// scan holds one value on every channel, so a snapshot taken in one piece has mean = min = max and
// a zero range; a torn one would not. The worker waits for a read after every hundred scans, so the
// two threads really interleave.
TEST(StatsEngineThreads, WorkerAndUserInterfaceThreads) {
  CKoraExecStatsEngine engine;
  ASSERT_TRUE(engine.Configure(125));
  constexpr int kScans = 20000;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread worker([&] {
    std::vector<float> scan(80);
    // Starts at 1, so the reader can take a mean of 0 as a sign that no scan has been published
    // yet.
    for (int i = 1; i <= kScans; ++i) {
      std::fill(scan.begin(), scan.end(), static_cast<float>(i));
      // The disabled channel moves with each scan. The lowest valid channel is therefore 0, or 1
      // when i is a multiple of 80, which is where the reader's limit on minIndex comes from.
      scan[static_cast<size_t>(i % 80)] = kOff;
      engine.AddScan(scan.data(), 80);
      if (i % 1000 == 0) engine.Reset();
      if (i % 100 == 0) {
        // Waits until the reader's count moves on. This cannot hang, because the reader loops
        // until done is set, and that happens only after the last wait.
        const int seen = reads.load();
        while (reads.load() == seen) std::this_thread::yield();
      }
    }
    done = true;
  });
  float lastMean = 0;
  int32_t type = 0;
  int readsWithScans = 0;
  bool consistent = true;
  while (!done) {
    CStatsSnapshot s = engine.GetSnapshot();
    const int r = reads.fetch_add(1) + 1;
    if (s.mean != 0.0f) {
      ++readsWithScans;
      // The scan values only grow, so the mean may never fall from one read to the next, and the
      // mean over a window lies between 1 and the newest value. Exact comparison is sound: 79
      // equal whole numbers up to 20000 sum to at most 1580000, which a float holds exactly.
      consistent = consistent && s.mean == s.min && s.mean == s.max && s.range == 0.0f && s.meanOfRanges == 0.0f &&
                   s.mean >= lastMean && s.meanOfMeans <= s.mean && s.meanOfMeans >= 1.0f &&
                   s.minIndex == s.maxIndex && s.minIndex <= 1;
      lastMean = s.mean;
    }
    // Goes through the types 0 to 5, the cumulative window included, while the worker is adding
    // scans.
    if (r % 50 == 0) engine.SetWindowType(type = (type + 1) % 6);
    if (r % 333 == 0) engine.Reset();
  }
  worker.join();
  EXPECT_TRUE(consistent);
  // Without a read that saw a scan, the consistency check would pass without having compared
  // anything.
  EXPECT_GT(readsWithScans, 0);
  // The resets from both threads keep the last scan's own figures, so after the join the mean must
  // be that of the final scan.
  EXPECT_EQ(static_cast<float>(kScans), engine.GetSnapshot().mean);
}

}  // namespace

}  // namespace stats_engine_test
