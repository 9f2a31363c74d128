// Decoding full type K scans from an 'X' packet in memory, as a scan read does it: the counts read
// big-endian from the packet, each scaled through its voltage-table cell, the cold junction's
// temperature and EMF once per scan, then per channel the inverse polynomial of its range. Beside
// it, a bare loop doing the same arithmetic with Horner's rule and every range settled beforehand,
// the floor for this work. The library's decoding should cost at most twice the bare loop.
//
// Run with --benchmark_repetitions=20 --benchmark_enable_random_interleaving=true and compare the
// "_min" rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "channel_list.h"
#include "koracomm/thermocouple.h"
#include "type_k_baseline.h"
#include "scan_decode.h"

namespace {

// A full packet: 61 thermocouples and the cold junction (62 counts, 253 data bytes).
constexpr int kThermocouples = 61;
constexpr uint32_t kColdJunctionChannel = 34;
constexpr double kColdJunction = 23.5;  // degC

using namespace bench_type_k;

inline int32_t BigEndian32(const uint8_t* p) {
  return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]));
}

kora::ScalingCell VoltageCell(uint32_t channel, uint32_t gain) {
  if (channel == kColdJunctionChannel && gain == 2) return {500.0, 1e-6, 0.0};  // 1 mV per degC
  return {1000.0 + channel, 2.5 / double(1u << gain) * 1.1920928955078125e-7, 0.0};
}

// A session's list, tables and one packet of thermocouples spread from `lo` to `hi` degC.
struct Scan {
  kora::CChannelList list;
  kora::ScanConversion conversion;
  std::vector<uint8_t> record;
  std::vector<double> expected;  // the library's values, for the bare loop to match

  Scan(double lo, double hi) {
    for (int i = 0; i < kThermocouples; ++i) {
      // Pins repeat over the 34 channels of a type 3 module; gain codes 0 to 3 in turn.
      list.Insert(kora::CChannelEntry(uint32_t(i % 34), uint32_t(i), kora::ChannelKind::Sensor, kThermocoupleK,
                                      uint8_t(i % 4)));
    }
    list.Insert(kora::CChannelEntry(kColdJunctionChannel, 0, kora::ChannelKind::ColdJunction, -1, 2));
    list.Recompute();
    for (uint32_t c = 0; c < kora::kScalingChannels; ++c)
      for (uint32_t g = 0; g < kora::kGainCodes; ++g) conversion.voltage.Cell(c, g) = VoltageCell(c, g);
    conversion.voltage.loaded = true;

    const double cjEmf = ThermocoupleEmf(kColdJunction, kThermocoupleK);
    std::vector<int32_t> counts;
    for (const kora::CChannelEntry& e : list.Entries()) {
      const kora::ScalingCell cell = VoltageCell(e.physicalChannel, e.gain);
      double quantity = kColdJunction / 1000.0;
      if (e.kind == kora::ChannelKind::Sensor) {
        const double t = lo + (hi - lo) * e.recordIndex / (kThermocouples - 1);
        quantity = ThermocoupleEmf(t, kThermocoupleK) - cjEmf;
      }
      counts.push_back(int32_t(std::lround(quantity / cell.gain + cell.offset)));
    }
    record = {0x00, 'X', uint8_t(5 + 4 * counts.size()), 0, 0, 0x12, 0x34, 0};
    for (int32_t c : counts)
      for (int s = 24; s >= 0; s -= 8) record.push_back(uint8_t(uint32_t(c) >> s));
    expected.assign(kThermocouples, 0.0);
  }
};

double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void DecodeWithLibrary(benchmark::State& state, double lo, double hi) {
  Scan scan(lo, hi);
  std::array<double, kThermocouples> values{};
  double coldJunction = 0.0;
  uint32_t stamp = 0;
  uint8_t flag = 0;
  const kora::ScanOutputs out{&stamp, &flag, values.data(), nullptr, nullptr, nullptr, &coldJunction, nullptr};
  const kora::ScanModel model{2, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan.record.data());
    if (kora::DecodeScanRecord(scan.record, scan.list, scan.conversion, model, nullptr, out) != 0) {
      state.SkipWithError("the packet did not decode");
      return;
    }
    benchmark::DoNotOptimize(values.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kThermocouples);
}

// The bare loop: counts, cells and ranges laid out flat before timing.
void DecodeBare(benchmark::State& state, double lo, double hi) {
  Scan scan(lo, hi);
  enum Range : uint8_t { kNeg, kLow, kHigh };
  struct Channel {
    size_t position;
    double offset, gain, addend;
    Range range;
  };
  std::vector<Channel> channels;
  size_t cjPosition = 0;
  const auto entries = scan.list.Entries();
  const double cjEmf0 = BareEmf(kColdJunction);
  const uint8_t* data = scan.record.data() + 3;
  for (size_t p = 0; p < entries.size(); ++p) {
    if (entries[p].kind == kora::ChannelKind::ColdJunction) {
      cjPosition = p;
      continue;
    }
    const kora::ScalingCell cell = VoltageCell(entries[p].physicalChannel, entries[p].gain);
    const double e = (cjEmf0 + cell.Scale(BigEndian32(data + 5 + 4 * p))) * 1e6;
    channels.push_back({p, cell.offset, cell.gain, cell.addend, e >= 20644.0 ? kHigh : (e < 0.0 ? kNeg : kLow)});
  }
  const kora::ScalingCell cjCell = VoltageCell(kColdJunctionChannel, 2);

  // Both ways must give the same temperatures, or the comparison means nothing.
  std::array<double, kThermocouples> values{};
  double coldJunction = 0.0;
  const kora::ScanOutputs out{nullptr, nullptr, values.data(), nullptr, nullptr, nullptr, &coldJunction, nullptr};
  if (kora::DecodeScanRecord(scan.record, scan.list, scan.conversion, kora::ScanModel{2, 0}, nullptr, out) != 0) {
    state.SkipWithError("the packet did not decode");
    return;
  }

  std::array<double, kThermocouples> bare{};
  auto decode = [&] {
    const double cj = cjCell.Scale(BigEndian32(data + 5 + 4 * cjPosition)) * 1000.0;
    const double cjEmf = BareEmf(cj);
    for (size_t k = 0; k < channels.size(); ++k) {
      const Channel& c = channels[k];
      const double e = (cjEmf + (double(BigEndian32(data + 5 + 4 * c.position)) - c.offset) * c.gain + c.addend) * 1e6;
      switch (c.range) {
        case kNeg: bare[k] = Horner(kInvKNeg, e); break;
        case kLow: bare[k] = Horner(kInvKLow, e); break;
        case kHigh: bare[k] = Horner(kInvKHigh, e); break;
      }
    }
  };
  decode();
  for (size_t k = 0; k < channels.size(); ++k) {
    if (std::fabs(bare[k] - values[entries[channels[k].position].recordIndex]) > 1e-9) {
      state.SkipWithError("bare loop and library disagree");
      return;
    }
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(data);
    decode();
    benchmark::DoNotOptimize(bare.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kThermocouples);
}

// A wafer scan: every channel between 20 and 480 degC, all in one inverse range.
void BM_DecodeTypeKScan_BareHorner(benchmark::State& state) { DecodeBare(state, 20.0, 480.0); }
void BM_DecodeTypeKScan_Library(benchmark::State& state) { DecodeWithLibrary(state, 20.0, 480.0); }
// Channels from -150 to 1300 degC, across all three inverse ranges.
void BM_DecodeTypeKScanWide_BareHorner(benchmark::State& state) { DecodeBare(state, -150.0, 1300.0); }
void BM_DecodeTypeKScanWide_Library(benchmark::State& state) { DecodeWithLibrary(state, -150.0, 1300.0); }

BENCHMARK(BM_DecodeTypeKScan_BareHorner)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeTypeKScan_Library)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeTypeKScanWide_BareHorner)->ComputeStatistics("min", Fastest);
BENCHMARK(BM_DecodeTypeKScanWide_Library)->ComputeStatistics("min", Fastest);

}  // namespace
