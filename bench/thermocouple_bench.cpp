// Converting one full scan of 80 type K channels as the scan decoder does it: the cold junction's
// EMF once per scan, then per channel the measured volts plus that EMF through the inverse
// function. Beside it, a bare Horner loop over the same polynomials with the range already known,
// the floor for this work. The conversion should cost at most twice the bare loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "koracomm/thermocouple.h"
#include "type_k_baseline.h"

namespace {

constexpr int kChannels = 80;
constexpr double kColdJunction = 23.5;  // degC

using namespace bench_type_k;

// Thermocouple volts of each channel (relative to the cold junction) for channel temperatures
// spread evenly from `lo` to `hi` degC.
std::vector<double> ScanVolts(double lo, double hi) {
  std::vector<double> volts(kChannels);
  const double cj = ThermocoupleEmf(kColdJunction, kThermocoupleK);
  for (int i = 0; i < kChannels; ++i) {
    volts[i] = ThermocoupleEmf(lo + (hi - lo) * i / (kChannels - 1), kThermocoupleK) - cj;
  }
  return volts;
}

void ConvertWithLibrary(benchmark::State& state, double lo, double hi) {
  const std::vector<double> volts = ScanVolts(lo, hi);
  std::array<double, kChannels> out{};
  double cj = kColdJunction;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cj);
    const double cjEmf = ThermocoupleEmf(cj, kThermocoupleK);
    for (int i = 0; i < kChannels; ++i) {
      out[i] = ThermocoupleTemperature(cjEmf + volts[i], kThermocoupleK);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}

// The bare loop: which polynomial each channel needs is settled before timing.
void ConvertBare(benchmark::State& state, double lo, double hi) {
  const std::vector<double> volts = ScanVolts(lo, hi);
  enum Range { kNeg, kLow, kHigh };
  std::array<Range, kChannels> range{};
  const double cjEmf0 = BareEmf(kColdJunction);
  for (int i = 0; i < kChannels; ++i) {
    const double e = (cjEmf0 + volts[i]) * 1e6;
    range[i] = e >= 20644.0 ? kHigh : (e < 0.0 ? kNeg : kLow);
  }
  // Both ways must give the same temperatures, or the comparison means nothing.
  for (int i = 0; i < kChannels; ++i) {
    const double e = (cjEmf0 + volts[i]) * 1e6;
    const double bare = range[i] == kHigh ? Horner(kInvKHigh, e)
                        : range[i] == kLow ? Horner(kInvKLow, e) : Horner(kInvKNeg, e);
    const double lib = ThermocoupleTemperature(ThermocoupleEmf(kColdJunction, kThermocoupleK) + volts[i],
                                               kThermocoupleK);
    if (std::fabs(bare - lib) > 1e-9) {
      state.SkipWithError("bare loop and library disagree");
      return;
    }
  }
  std::array<double, kChannels> out{};
  double cj = kColdJunction;
  const bool oneRange = std::all_of(range.begin(), range.end(), [](Range r) { return r == kLow; });
  for (auto _ : state) {
    benchmark::DoNotOptimize(cj);
    const double cjEmf = BareEmf(cj);
    if (oneRange) {
      for (int i = 0; i < kChannels; ++i) out[i] = Horner(kInvKLow, (cjEmf + volts[i]) * 1e6);
    } else {
      for (int i = 0; i < kChannels; ++i) {
        const double e = (cjEmf + volts[i]) * 1e6;
        switch (range[i]) {
          case kNeg: out[i] = Horner(kInvKNeg, e); break;
          case kLow: out[i] = Horner(kInvKLow, e); break;
          case kHigh: out[i] = Horner(kInvKHigh, e); break;
        }
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kChannels);
}

// A wafer scan: every channel between 20 and 480 degC, all in one inverse range.
void BM_TypeKScan_Library(benchmark::State& state) { ConvertWithLibrary(state, 20.0, 480.0); }
void BM_TypeKScan_BareHorner(benchmark::State& state) { ConvertBare(state, 20.0, 480.0); }
// Channels from -150 to 1300 degC, across all three inverse ranges.
void BM_TypeKScanWide_Library(benchmark::State& state) { ConvertWithLibrary(state, -150.0, 1300.0); }
void BM_TypeKScanWide_BareHorner(benchmark::State& state) { ConvertBare(state, -150.0, 1300.0); }

// On a shared machine the fastest of the repetitions is the steadiest figure; run with
// --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true and compare the "_min" rows.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_TypeKScan_Library)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_TypeKScan_BareHorner)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_TypeKScanWide_Library)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_TypeKScanWide_BareHorner)->ComputeStatistics("min", Fastest);

}  // namespace
