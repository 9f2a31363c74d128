/*
 * Turns physical quantities into raw 32-bit counts and describes what a channel delivers. A Signal
 * wraps a function of scan index and channel without changing state, so the same arguments give
 * the same count in whatever order they are asked for.
 */
#include "kora_sim/signal.h"

#include <cmath>
#include <limits>

namespace kora_sim {

// Inverts quantity = (count - offset) * gain + addend. With gain 0.5, addend 1 and offset 10, a
// quantity of 3 gives 14. A gain of 0 counts as 1, NaN becomes 0, and results beyond 32 bits stick
// at the limit.
int32_t Scaling::CountFor(double quantity) const {
  double g = gain == 0.0 ? 1.0 : gain;
  double c = std::nearbyint((quantity - addend) / g + offset);
  if (!(c == c)) return 0;
  if (c < double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (c > double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return int32_t(c);
}

Scaling Scaling::DefaultResistance(int gainCode) {
  // The small factor is 2^-23, and each gain code halves the step: code 3 divides 2.5 by 8.
  return Scaling{800000.0, 2.5 / double(1 << gainCode) * 1.1920928955078125e-7, 0.0};
}

Signal::Signal() : f_([](uint64_t, int) { return 0; }) {}

Signal Signal::Constant(int32_t count) {
  Signal s;
  s.f_ = [count](uint64_t, int) { return count; };
  return s;
}

Signal Signal::Ramp(int32_t start, int32_t step) {
  Signal s;
  // Unsigned arithmetic lets the ramp wrap without undefined behaviour.
  s.f_ = [start, step](uint64_t k, int) { return int32_t(uint32_t(start) + uint32_t(step) * uint32_t(k)); };
  return s;
}

Signal Signal::Noise(int32_t center, int32_t amplitude, uint32_t seed) {
  Signal s;
  s.f_ = [center, amplitude, seed](uint64_t k, int channel) {
    // splitmix64 of (seed, channel, scan): reproducible and independent of call order.
    uint64_t z = (uint64_t(seed) << 40) ^ (uint64_t(uint32_t(channel)) << 32) ^ k;
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // An amplitude of 2 gives a span of 5, hence offsets from -2 to +2. Widening to 64 bits first
    // keeps the negation of the lowest int32_t valid.
    uint64_t span = 2 * uint64_t(int64_t(amplitude) < 0 ? -int64_t(amplitude) : int64_t(amplitude)) + 1;
    int64_t v = int64_t(center) - int64_t(span / 2) + int64_t(z % span);
    if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    return int32_t(v);
  };
  return s;
}

Signal Signal::Quantity(double quantity, Scaling scaling) { return Constant(scaling.CountFor(quantity)); }

Signal Signal::Temperature(double celsius, TemperatureToQuantity toQuantity, Scaling scaling) {
  if (!toQuantity) return Constant(0);
  return Quantity(toQuantity(celsius), scaling);
}

Signal Signal::Thermocouple(double hotCelsius, double coldJunctionCelsius, TemperatureToQuantity emfVolts,
                            Scaling scaling) {
  if (!emfVolts) return Constant(0);
  // Subtracts the voltages and not the temperatures, because the curve isn't linear.
  return Quantity(emfVolts(hotCelsius) - emfVolts(coldJunctionCelsius), scaling);
}

int32_t Signal::CountAt(uint64_t scanIndex, int channel) const { return f_(scanIndex, channel); }

}  // namespace kora_sim
