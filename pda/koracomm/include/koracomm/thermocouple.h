// Thermocouple reference functions (ITS-90, reference junction at 0 degC) and the plain polynomial
// used for resistance and voltage channels, the cold-junction sensor and the temperature curves.
// All functions are pure: no state, no failures, safe from any thread.
#pragma once

// Thermocouple type index, the sensor types 0 to 7 of a channel set-up record.
enum ThermocoupleType : int {
  kThermocoupleB = 0,
  kThermocoupleE = 1,
  kThermocoupleJ = 2,
  kThermocoupleK = 3,
  kThermocoupleR = 4,
  kThermocoupleS = 5,
  kThermocoupleT = 6,
  kThermocoupleN = 7,
};
inline constexpr int kThermocoupleTypeCount = 8;

// EMF in volts of a thermocouple of `type` at `temperature` degC. A temperature outside the
// published range is evaluated with the polynomial of the nearest range. A type index outside
// 0..7 gives 0.0.
double ThermocoupleEmf(double temperature, int type) noexcept;

// Temperature in degC of a thermocouple of `type` showing `emf` volts. An EMF beyond the
// published inverse ranges is evaluated with the nearest range's polynomial. A type index outside
// 0..7 gives 0.0. Type B below 2.25 microvolts (the ambiguous region under about 50 degC) gives 0.0.
double ThermocoupleTemperature(double emf, int type) noexcept;

// c[0] + c[1] x + ... + c[count-1] x^(count-1). With no coefficients (count 0, or a null array)
// the value passes through unchanged; a negative count gives 0.0.
double EvaluatePolynomial(double x, const double* coefficients, int count) noexcept;
