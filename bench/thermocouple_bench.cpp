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

namespace {

constexpr int kChannels = 80;
constexpr double kColdJunction = 23.5;  // degC

// The same type K polynomials as the library's, in microvolts.
constexpr std::array<double, 10> kEmfK = {
    -0.176004136860e+02, 0.389212049750e+02, 0.185587700320e-01, -0.994575928740e-04,
    0.318409457190e-06,  -0.560728448890e-09, 0.560750590590e-12, -0.320207200030e-15,
    0.971511471520e-19,  -0.121047212750e-22};
constexpr std::array<double, 9> kInvKNeg = {
    0.0, 2.5173462e-02, -1.1662878e-06, -1.0833638e-09, -8.9773540e-13,
    -3.7342377e-16, -8.6632643e-20, -1.0450598e-23, -5.1920577e-28};
constexpr std::array<double, 10> kInvKLow = {
    0.0, 2.508355e-02, 7.860106e-08, -2.503131e-10, 8.315270e-14,
    -1.228034e-17, 9.804036e-22, -4.413030e-26, 1.057734e-30, -1.052755e-35};
constexpr std::array<double, 7> kInvKHigh = {
    -1.318058e+02, 4.830222e-02, -1.646031e-06, 5.464731e-11,
    -9.650715e-16, 8.802193e-21, -3.110810e-26};

// Horner's rule, written out term by term so the floor has no loop overhead either.
template <std::size_t N, std::size_t... I>
inline double HornerUnrolled(const std::array<double, N>& c, double x, std::index_sequence<I...>) {
  double r = c[N - 1];
  ((r = r * x + c[N - 2 - I]), ...);
  return r;
}

template <std::size_t N>
inline double Horner(const std::array<double, N>& c, double x) {
  return HornerUnrolled(c, x, std::make_index_sequence<N - 1>{});
}

inline double BareColdJunctionEmf(double t) {
  const double d = t - 126.9686;
  return (Horner(kEmfK, t) + 118.5976 * std::exp(-0.1183432e-03 * d * d)) * 1e-6;
}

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
  const double cjEmf0 = BareColdJunctionEmf(kColdJunction);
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
    const double cjEmf = BareColdJunctionEmf(cj);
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
