// The floor that the type K benchmarks compare the library with: the same polynomials, in
// microvolts, through Horner's rule written out term by term, with no range tests of its own.
#pragma once
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace bench_type_k {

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

// Type K EMF in volts of a temperature at or above 0 degC.
inline double BareEmf(double t) {
  const double d = t - 126.9686;
  return (Horner(kEmfK, t) + 118.5976 * std::exp(-0.1183432e-03 * d * d)) * 1e-6;
}

}  // namespace bench_type_k
