// What the simulated module measures on a physical channel, scan by scan, as raw 32-bit counts.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace kora_sim {

// The host's scaling of a channel: quantity = (count - offset) x gain + addend (the cell of its
// voltage or resistance table). The simulator inverts it to find the count for a quantity.
struct Scaling {
  double offset = 0.0;
  double gain = 1.0;
  double addend = 0.0;

  // The count nearest to (quantity - addend) / gain + offset, limited to the 32-bit range.
  int32_t CountFor(double quantity) const;
  double QuantityFor(int32_t count) const { return (double(count) - offset) * gain + addend; }

  // The host's resistance table before it is loaded: offset 800000, gain 2.5 / 2^g x 2^-23.
  static Scaling DefaultResistance(int gainCode);
};

// Maps a temperature in degrees Celsius to the quantity the host scales: volts for a
// thermocouple's EMF, ohms for a resistance sensor. Supplied by the caller (the thermocouple
// reference functions belong to the host library, not to the module).
using TemperatureToQuantity = std::function<double(double celsius)>;

class Signal {
 public:
  // The same count in every scan.
  static Signal Constant(int32_t count);
  // start + step x scan index (the first scan after a start has index 0), wrapping in 32 bits.
  static Signal Ramp(int32_t start, int32_t step);
  // Uniform in [center - amplitude, center + amplitude]; the same seed, channel and scan index
  // give the same count, so a run can be repeated.
  static Signal Noise(int32_t center, int32_t amplitude, uint32_t seed = 1);
  // A fixed quantity (volts or ohms) turned into the count that `scaling` maps back to it.
  static Signal Quantity(double quantity, Scaling scaling);
  // A temperature, through `toQuantity`, then as Quantity.
  static Signal Temperature(double celsius, TemperatureToQuantity toQuantity, Scaling scaling);
  // A thermocouple whose hot end is at `hotCelsius` while its cold junction (the module's
  // cold-junction sensor) is at `coldJunctionCelsius`: the channel sees emf(hot) - emf(cold),
  // which the host compensates by adding emf(cold) back.
  static Signal Thermocouple(double hotCelsius, double coldJunctionCelsius, TemperatureToQuantity emfVolts,
                             Scaling scaling);

  Signal();  // Constant(0)
  int32_t CountAt(uint64_t scanIndex, int channel) const;

 private:
  std::function<int32_t(uint64_t scanIndex, int channel)> f_;
};

}  // namespace kora_sim
