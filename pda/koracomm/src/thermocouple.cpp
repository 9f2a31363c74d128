// ITS-90 thermocouple reference functions and their approximate inverses.
//
// The polynomials work in microvolts: the direct coefficients are the published millivolt
// coefficients times 1000, and the inverse coefficients are the published ones for a millivolt
// argument divided by 1000^i for the power i, so each inverse takes E in microvolts. The values
// are the published decimal digits with the decimal point moved, so no rounding was added in
// the conversion. Polynomials are evaluated by Horner's rule from the highest power down.
#include "koracomm/thermocouple.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace {

// Horner's rule written out term by term: straight-line code with no loop branch, whose exit the
// branch predictor would otherwise miss as calls alternate between polynomials of different
// lengths (measured: nearly twice the time per channel on a scan).
template <std::size_t N, std::size_t... I>
inline double HornerUnrolled(const std::array<double, N>& c, double x, std::index_sequence<I...>) noexcept {
  double r = c[N - 1];
  ((r = r * x + c[N - 2 - I]), ...);
  return r;
}

template <std::size_t N>
inline double Horner(const std::array<double, N>& c, double x) noexcept {
  static_assert(N >= 1);
  return HornerUnrolled(c, x, std::make_index_sequence<N - 1>{});
}

// Type B, 0 to 630.615 degC.
constexpr std::array<double, 7> kEmfB0 = {
    0.0,
    -0.246508183460e+00,
    0.590404211710e-02,
    -0.132579316360e-05,
    0.156682919010e-08,
    -0.169445292400e-11,
    0.629903470940e-15};
// Type B, 630.615 to 1820 degC.
constexpr std::array<double, 9> kEmfB1 = {
    -0.389381686210e+04,
    0.285717474700e+02,
    -0.848851047850e-01,
    0.157852801640e-03,
    -0.168353448640e-06,
    0.111097940130e-09,
    -0.445154310330e-13,
    0.989756408210e-17,
    -0.937913302890e-21};
// Type B inverse, 250 to 700 degC (0.291 to 2.431 mV); error -0.02 to 0.03 degC.
constexpr std::array<double, 9> kInvB0 = {
    9.8423321e+01,
    6.9971500e-01,
    -8.4765304e-04,
    1.0052644e-06,
    -8.3345952e-10,
    4.5508542e-13,
    -1.5523037e-16,
    2.9886750e-20,
    -2.4742860e-24};
// Type B inverse, 700 to 1820 degC (2.431 to 13.820 mV); error -0.01 to 0.02 degC.
constexpr std::array<double, 9> kInvB1 = {
    2.1315071e+02,
    2.8510504e-01,
    -5.2742887e-05,
    9.9160804e-09,
    -1.2965303e-12,
    1.1195870e-16,
    -6.0625199e-21,
    1.8661696e-25,
    -2.4878585e-30};

// Type E, -270 to 0 degC.
constexpr std::array<double, 14> kEmfE0 = {
    0.0,
    0.586655087080e+02,
    0.454109771240e-01,
    -0.779980486860e-03,
    -0.258001608430e-04,
    -0.594525830570e-06,
    -0.932140586670e-08,
    -0.102876055340e-09,
    -0.803701236210e-12,
    -0.439794973910e-14,
    -0.164147763550e-16,
    -0.396736195160e-19,
    -0.558273287210e-22,
    -0.346578420130e-25};
// Type E, 0 to 1000 degC.
constexpr std::array<double, 11> kEmfE1 = {
    0.0,
    0.586655087100e+02,
    0.450322755820e-01,
    0.289084072120e-04,
    -0.330568966520e-06,
    0.650244032700e-09,
    -0.191974955040e-12,
    -0.125366004970e-14,
    0.214892175690e-17,
    -0.143880417820e-20,
    0.359608994810e-24};
// Type E inverse, -200 to 0 degC (-8.825 to 0.000 mV); error -0.01 to 0.03 degC.
constexpr std::array<double, 9> kInvE0 = {
    0.0,
    1.6977288e-02,
    -4.3514970e-07,
    -1.5859697e-10,
    -9.2502871e-14,
    -2.6084314e-17,
    -4.1360199e-21,
    -3.4034030e-25,
    -1.1564890e-29};
// Type E inverse, 0 to 1000 degC (0.000 to 76.373 mV); error -0.02 to 0.02 degC.
constexpr std::array<double, 10> kInvE1 = {
    0.0,
    1.7057035e-02,
    -2.3301759e-07,
    6.5435585e-12,
    -7.3562749e-17,
    -1.7896001e-21,
    8.4036165e-26,
    -1.3735879e-30,
    1.0629823e-35,
    -3.2447087e-41};

// Type J, -210 to 760 degC.
constexpr std::array<double, 9> kEmfJ0 = {
    0.0,
    0.503811878150e+02,
    0.304758369300e-01,
    -0.856810657200e-04,
    0.132281952950e-06,
    -0.170529583370e-09,
    0.209480906970e-12,
    -0.125383953360e-15,
    0.156317256970e-19};
// Type J, 760 to 1200 degC.
constexpr std::array<double, 6> kEmfJ1 = {
    0.296456256810e+06,
    -0.149761277860e+04,
    0.317871039240e+01,
    -0.318476867010e-02,
    0.157208190040e-05,
    -0.306913690560e-09};
// Type J inverse, -210 to 0 degC (-8.095 to 0.000 mV); error -0.05 to 0.03 degC.
constexpr std::array<double, 9> kInvJ0 = {
    0.0,
    1.9528268e-02,
    -1.2286185e-06,
    -1.0752178e-09,
    -5.9086933e-13,
    -1.7256713e-16,
    -2.8131513e-20,
    -2.3963370e-24,
    -8.3823321e-29};
// Type J inverse, 0 to 760 degC (0.000 to 42.919 mV); error -0.04 to 0.04 degC.
constexpr std::array<double, 8> kInvJ1 = {
    0.0,
    1.978425e-02,
    -2.001204e-07,
    1.036969e-11,
    -2.549687e-16,
    3.585153e-21,
    -5.344285e-26,
    5.099890e-31};
// Type J inverse, 760 to 1200 degC (42.919 to 69.553 mV); error -0.04 to 0.03 degC.
constexpr std::array<double, 6> kInvJ2 = {
    -3.11358187e+03,
    3.00543684e-01,
    -9.94773230e-06,
    1.70276630e-10,
    -1.43033468e-15,
    4.73886084e-21};

// Type K, -270 to 0 degC.
constexpr std::array<double, 11> kEmfK0 = {
    0.0,
    0.394501280250e+02,
    0.236223735980e-01,
    -0.328589067840e-03,
    -0.499048287770e-05,
    -0.675090591730e-07,
    -0.574103274280e-09,
    -0.310888728940e-11,
    -0.104516093650e-13,
    -0.198892668780e-16,
    -0.163226974860e-19};
// Type K, 0 to 1372 degC.
constexpr std::array<double, 10> kEmfK1 = {
    -0.176004136860e+02,
    0.389212049750e+02,
    0.185587700320e-01,
    -0.994575928740e-04,
    0.318409457190e-06,
    -0.560728448890e-09,
    0.560750590590e-12,
    -0.320207200030e-15,
    0.971511471520e-19,
    -0.121047212750e-22};
// Type K inverse, -200 to 0 degC (-5.891 to 0.000 mV); error -0.02 to 0.04 degC.
constexpr std::array<double, 9> kInvK0 = {
    0.0,
    2.5173462e-02,
    -1.1662878e-06,
    -1.0833638e-09,
    -8.9773540e-13,
    -3.7342377e-16,
    -8.6632643e-20,
    -1.0450598e-23,
    -5.1920577e-28};
// Type K inverse, 0 to 500 degC (0.000 to 20.644 mV); error -0.05 to 0.04 degC.
constexpr std::array<double, 10> kInvK1 = {
    0.0,
    2.508355e-02,
    7.860106e-08,
    -2.503131e-10,
    8.315270e-14,
    -1.228034e-17,
    9.804036e-22,
    -4.413030e-26,
    1.057734e-30,
    -1.052755e-35};
// Type K inverse, 500 to 1372 degC (20.644 to 54.886 mV); error -0.05 to 0.06 degC.
constexpr std::array<double, 7> kInvK2 = {
    -1.318058e+02,
    4.830222e-02,
    -1.646031e-06,
    5.464731e-11,
    -9.650715e-16,
    8.802193e-21,
    -3.110810e-26};

// Type N, -270 to 0 degC.
constexpr std::array<double, 9> kEmfN0 = {
    0.0,
    0.261591059620e+02,
    0.109574842280e-01,
    -0.938411115540e-04,
    -0.464120397590e-07,
    -0.263033577160e-08,
    -0.226534380030e-10,
    -0.760893007910e-13,
    -0.934196678350e-16};
// Type N, 0 to 1300 degC.
constexpr std::array<double, 11> kEmfN1 = {
    0.0,
    0.259293946010e+02,
    0.157101418800e-01,
    0.438256272370e-04,
    -0.252611697940e-06,
    0.643118193390e-09,
    -0.100634715190e-11,
    0.997453389920e-15,
    -0.608632456070e-18,
    0.208492293390e-21,
    -0.306821961510e-25};
// Type N inverse, -200 to 0 degC (-3.990 to 0.000 mV); error -0.02 to 0.03 degC.
constexpr std::array<double, 10> kInvN0 = {
    0.0,
    3.8436847e-02,
    1.1010485e-06,
    5.2229312e-09,
    7.2060525e-12,
    5.8488586e-15,
    2.7754916e-18,
    7.7075166e-22,
    1.1582665e-25,
    7.3138868e-30};
// Type N inverse, 0 to 600 degC (0.000 to 20.613 mV); error -0.02 to 0.03 degC.
constexpr std::array<double, 8> kInvN1 = {
    0.0,
    3.86896e-02,
    -1.08267e-06,
    4.70205e-11,
    -2.12169e-18,
    -1.17272e-19,
    5.39280e-24,
    -7.98156e-29};
// Type N inverse, 600 to 1300 degC (20.613 to 47.513 mV); error -0.04 to 0.02 degC.
constexpr std::array<double, 6> kInvN2 = {
    1.972485e+01,
    3.300943e-02,
    -3.915159e-07,
    9.855391e-12,
    -1.274371e-16,
    7.767022e-22};

// Type R, -50 to 1064.18 degC.
constexpr std::array<double, 10> kEmfR0 = {
    0.0,
    0.528961729765e+01,
    0.139166589782e-01,
    -0.238855693017e-04,
    0.356916001063e-07,
    -0.462347666298e-10,
    0.500777441034e-13,
    -0.373105886191e-16,
    0.157716482367e-19,
    -0.281038625251e-23};
// Type R, 1064.18 to 1664.5 degC.
constexpr std::array<double, 6> kEmfR1 = {
    0.295157925316e+04,
    -0.252061251332e+01,
    0.159564501865e-01,
    -0.764085947576e-05,
    0.205305291024e-08,
    -0.293359668173e-12};
// Type R, 1664.5 to 1768.1 degC.
constexpr std::array<double, 5> kEmfR2 = {
    0.152232118209e+06,
    -0.268819888545e+03,
    0.171280280471e+00,
    -0.345895706453e-04,
    -0.934633971046e-11};
// Type R inverse, -50 to 250 degC (-0.226 to 1.923 mV); error -0.02 to 0.02 degC.
constexpr std::array<double, 11> kInvR0 = {
    0.0,
    1.8891380e-01,
    -9.3835290e-05,
    1.3068619e-07,
    -2.2703580e-10,
    3.5145659e-13,
    -3.8953900e-16,
    2.8239471e-19,
    -1.2607281e-22,
    3.1353611e-26,
    -3.3187769e-30};
// Type R inverse, 250 to 1200 degC (1.923 to 13.228 mV); error -0.005 to 0.005 degC.
constexpr std::array<double, 10> kInvR1 = {
    1.334584505e+01,
    1.472644573e-01,
    -1.844024844e-05,
    4.031129726e-09,
    -6.249428360e-13,
    6.468412046e-17,
    -4.458750426e-21,
    1.994710149e-25,
    -5.313401790e-30,
    6.481976217e-35};
// Type R inverse, 1064 to 1664.5 degC (11.361 to 19.739 mV); error -0.0005 to 0.001 degC.
constexpr std::array<double, 6> kInvR2 = {
    -8.199599416e+01,
    1.553962042e-01,
    -8.342197663e-06,
    4.279433549e-10,
    -1.191577910e-14,
    1.492290091e-19};
// Type R inverse, 1664.5 to 1768.1 degC (19.739 to 21.103 mV); error -0.001 to 0.002 degC.
constexpr std::array<double, 5> kInvR3 = {
    3.406177836e+04,
    -7.023729171e+00,
    5.582903813e-04,
    -1.952394635e-08,
    2.560740231e-13};

// Type S, -50 to 1064.18 degC.
constexpr std::array<double, 9> kEmfS0 = {
    0.0,
    0.540313308631e+01,
    0.125934289740e-01,
    -0.232477968689e-04,
    0.322028823036e-07,
    -0.331465196389e-10,
    0.255744251786e-13,
    -0.125068871393e-16,
    0.271443176145e-20};
// Type S, 1064.18 to 1664.5 degC.
constexpr std::array<double, 5> kEmfS1 = {
    0.132900444085e+04,
    0.334509311344e+01,
    0.654805192818e-02,
    -0.164856259209e-05,
    0.129989605174e-10};
// Type S, 1664.5 to 1768.1 degC.
constexpr std::array<double, 5> kEmfS2 = {
    0.146628232636e+06,
    -0.258430516752e+03,
    0.163693574641e+00,
    -0.330439046987e-04,
    -0.943223690612e-11};
// Type S inverse, -50 to 250 degC (-0.235 to 1.874 mV); error -0.02 to 0.02 degC.
constexpr std::array<double, 10> kInvS0 = {
    0.0,
    1.84949460e-01,
    -8.00504062e-05,
    1.02237430e-07,
    -1.52248592e-10,
    1.88821343e-13,
    -1.59085941e-16,
    8.23027880e-20,
    -2.34181944e-23,
    2.79786260e-27};
// Type S inverse, 250 to 1200 degC (1.874 to 11.950 mV); error -0.01 to 0.01 degC.
constexpr std::array<double, 10> kInvS1 = {
    1.291507177e+01,
    1.466298863e-01,
    -1.534713402e-05,
    3.145945973e-09,
    -4.163257839e-13,
    3.187963771e-17,
    -1.291637500e-21,
    2.183475087e-26,
    -1.447379511e-31,
    8.211272125e-36};
// Type S inverse, 1064 to 1664.5 degC (10.332 to 17.536 mV); error -0.0002 to 0.0002 degC.
constexpr std::array<double, 6> kInvS2 = {
    -8.087801117e+01,
    1.621573104e-01,
    -8.536869453e-06,
    4.719686976e-10,
    -1.441693666e-14,
    2.081618890e-19};
// Type S inverse, 1664.5 to 1768.1 degC (17.536 to 18.693 mV); error -0.002 to 0.002 degC.
constexpr std::array<double, 5> kInvS3 = {
    5.333875126e+04,
    -1.235892298e+01,
    1.092657613e-03,
    -4.265693686e-08,
    6.247205420e-13};

// Type T, -270 to 0 degC.
constexpr std::array<double, 15> kEmfT0 = {
    0.0,
    0.387481063640e+02,
    0.441944343470e-01,
    0.118443231050e-03,
    0.200329735540e-04,
    0.901380195590e-06,
    0.226511565930e-07,
    0.360711542050e-09,
    0.384939398830e-11,
    0.282135219250e-13,
    0.142515947790e-15,
    0.487686622860e-18,
    0.107955392700e-20,
    0.139450270620e-23,
    0.797951539270e-27};
// Type T, 0 to 400 degC.
constexpr std::array<double, 9> kEmfT1 = {
    0.0,
    0.387481063640e+02,
    0.332922278800e-01,
    0.206182434040e-03,
    -0.218822568460e-05,
    0.109968809280e-07,
    -0.308157587720e-10,
    0.454791352900e-13,
    -0.275129016730e-16};
// Type T inverse, -200 to 0 degC (-5.603 to 0.000 mV); error -0.02 to 0.04 degC.
constexpr std::array<double, 8> kInvT0 = {
    0.0,
    2.5949192e-02,
    -2.1316967e-07,
    7.9018692e-10,
    4.2527777e-13,
    1.3304473e-16,
    2.0241446e-20,
    1.2668171e-24};
// Type T inverse, 0 to 400 degC (0.000 to 20.872 mV); error -0.03 to 0.03 degC.
constexpr std::array<double, 7> kInvT1 = {
    0.0,
    2.592800e-02,
    -7.602961e-07,
    4.637791e-11,
    -2.165394e-15,
    6.048144e-20,
    -7.293422e-25};

// Type K's 0 to 1372 degC function carries a Gaussian term near 127 degC: a0 exp(a1 (t - a2)^2),
// a0 in microvolts.
constexpr double kKExpA0 = 118.5976;
constexpr double kKExpA1 = -0.1183432e-03;
constexpr double kKExpA2 = 126.9686;

// Type B between 2.25 and 291 microvolts (about 50 to 250 degC) has no published inverse. A short
// curve fit covers the start of that span: it follows the reference function to within 0.1 degC
// from 52 to about 120 degC (0.22 degC at 50 degC) but departs from it quickly above (by 130 degC
// at 100 microvolts, by five orders of magnitude at 291), so it is used only below
// kTypeBFitLimit, where it meets the reference function to within 0.002 degC; above, the
// reference function itself is inverted.
constexpr std::array<double, 6> kInvBLow = {
    43.5817867358, 3.10337560618, -0.0877375733512, 0.00215687165769, -2.89084162444e-5,
    1.55295204251e-7};
constexpr double kTypeBZeroLimit = 2.25;  // below: the EMF does not tell a temperature (0..50 degC)
constexpr double kTypeBFitLimit = 48.0;

// Temperature at which type B's 0 to 630.615 degC reference function gives `e` microvolts, for
// kTypeBFitLimit <= e < 291. The function rises and bends upwards there, so Newton steps from
// above converge; a bracket keeps every step inside [100, 260] degC (33 to 317 microvolts).
double InvertTypeBLowRange(double e) noexcept {
  double lo = 100.0;
  double hi = 260.0;
  double t = hi;
  for (int i = 0; i < 100; ++i) {
    double f = kEmfB0[kEmfB0.size() - 1];
    double df = 0.0;
    for (std::size_t k = kEmfB0.size() - 1; k-- > 0;) {
      df = df * t + f;
      f = f * t + kEmfB0[k];
    }
    f -= e;
    if (f > 0.0) {
      hi = t;
    } else {
      lo = t;
    }
    double next = df > 0.0 ? t - f / df : 0.5 * (lo + hi);
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - t) < 1e-10) return next;
    t = next;
  }
  return t;
}

double EmfMicrovolts(double t, int type) noexcept {
  switch (type) {
    case kThermocoupleB:
      return t >= 630.615 ? Horner(kEmfB1, t) : Horner(kEmfB0, t);
    case kThermocoupleE:
      return t >= 0.0 ? Horner(kEmfE1, t) : Horner(kEmfE0, t);
    case kThermocoupleJ:
      return t >= 760.0 ? Horner(kEmfJ1, t) : Horner(kEmfJ0, t);
    case kThermocoupleK:
      if (t >= 0.0) {
        const double d = t - kKExpA2;
        return Horner(kEmfK1, t) + kKExpA0 * std::exp(kKExpA1 * d * d);
      }
      return Horner(kEmfK0, t);
    case kThermocoupleR:
      if (t >= 1664.5) return Horner(kEmfR2, t);
      if (t >= 1064.18) return Horner(kEmfR1, t);
      return Horner(kEmfR0, t);
    case kThermocoupleS:
      if (t >= 1664.5) return Horner(kEmfS2, t);
      if (t >= 1064.18) return Horner(kEmfS1, t);
      return Horner(kEmfS0, t);
    case kThermocoupleT:
      return t >= 0.0 ? Horner(kEmfT1, t) : Horner(kEmfT0, t);
    case kThermocoupleN:
      return t >= 0.0 ? Horner(kEmfN1, t) : Horner(kEmfN0, t);
    default:
      return 0.0;
  }
}

}  // namespace

double ThermocoupleEmf(double temperature, int type) noexcept {
  return EmfMicrovolts(temperature, type) * 1e-6;
}

double ThermocoupleTemperature(double emf, int type) noexcept {
  const double e = emf * 1e6;
  switch (type) {
    case kThermocoupleB:
      if (e >= 2431.0) return Horner(kInvB1, e);
      if (e >= 291.0) return Horner(kInvB0, e);
      if (e < kTypeBZeroLimit) return 0.0;
      if (e >= kTypeBFitLimit) return InvertTypeBLowRange(e);
      return Horner(kInvBLow, e);
    case kThermocoupleE:
      return e < 0.0 ? Horner(kInvE0, e) : Horner(kInvE1, e);
    case kThermocoupleJ:
      if (e >= 42919.0) return Horner(kInvJ2, e);
      if (e < 0.0) return Horner(kInvJ0, e);
      return Horner(kInvJ1, e);
    case kThermocoupleK:
      if (e >= 20644.0) return Horner(kInvK2, e);
      if (e < 0.0) return Horner(kInvK0, e);
      return Horner(kInvK1, e);
    case kThermocoupleR:
      if (e >= 19739.0) return Horner(kInvR3, e);
      if (e >= 11361.0) return Horner(kInvR2, e);
      if (e < 1923.0) return Horner(kInvR0, e);
      return Horner(kInvR1, e);
    case kThermocoupleS:
      if (e >= 17536.0) return Horner(kInvS3, e);
      if (e >= 10332.0) return Horner(kInvS2, e);
      if (e < 1874.0) return Horner(kInvS0, e);
      return Horner(kInvS1, e);
    case kThermocoupleT:
      return e < 0.0 ? Horner(kInvT0, e) : Horner(kInvT1, e);
    case kThermocoupleN:
      if (e >= 20613.0) return Horner(kInvN2, e);
      if (e >= 0.0) return Horner(kInvN1, e);
      return Horner(kInvN0, e);
    default:
      return 0.0;
  }
}

double EvaluatePolynomial(double x, const double* coefficients, int count) noexcept {
  if (count < 0) return 0.0;
  if (count == 0 || coefficients == nullptr) return x;
  // Summed from the constant term upward, each power formed from the previous one.
  double sum = coefficients[0];
  double power = 1.0;
  for (int i = 1; i < count; ++i) {
    power *= x;
    sum += coefficients[i] * power;
  }
  return sum;
}
