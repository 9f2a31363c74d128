// The handheld's whole per-scan path in CPU time per scan, to set beside the shortest scan period
// (125 ms): the module library decodes and converts an 'X' packet, then the executive's scan step
// averages it into the period, feeds the statistics, writes the datalog row (flushed to the disk),
// pushes the ring and offers the snapshot, which a window reads. Every module scan is an output
// scan here (period = module period), the heaviest case.
//
// - ScanPath/Decoded: the largest scan a packet carries, 61 type K thermocouples and the cold
//   junction, decoded by the library, then the step.
// - ScanPath/Step80: the step alone for the executive's largest channel count, 80 channels.
// The argument is 1 with a datalog open, 0 without.
//
// Run with --benchmark_repetitions=10 and read the cpu_time column; the ratio to 125 ms is
// reported as the counter "share_of_125ms" (CPU time per scan / 125 ms; the benchmark library
// prints it with an SI prefix and an "s": "640us" is a share of 640e-6).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/channel_setup.h"
#include "engine/datalog.h"
#include "engine/engine_messages.h"
#include "engine/scan_buffer.h"
#include "engine/scan_step.h"
#include "engine/stats_engine.h"
// After the engine's headers: the library's defines its result codes as macros.
#include "channel_list.h"
#include "koracomm/thermocouple.h"
#include "scan_decode.h"

namespace {

constexpr double kShortestPeriodSeconds = 0.125;
constexpr int kThermocouples = 61;
constexpr uint32_t kColdJunctionChannel = 34;
constexpr double kColdJunction = 23.5;

// A device root of its own for the datalog.
class ScratchRoot {
 public:
  ScratchRoot() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("scan-step-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(root_ / "Logs");
    setenv("ORVALIS_DEVICE_ROOT", root_.c_str(), 1);
  }
  ~ScratchRoot() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

// The window: reads every snapshot it is offered.
class ReadingWindow : public engine::ScanStepHost {
 public:
  explicit ReadingWindow(engine::CScanStep& step) : step_(step) {}
  void PostMessage(uint32_t) override {}
  void SendMessage(uint32_t m) override {
    if (m != WM_KORA_NEW_SCAN) return;
    uint32_t elapsed = 0;
    float cj = 0.0f;
    step_.Snapshot().Read(&elapsed, values_, step_.Settings().channelCount, &cj);
    benchmark::DoNotOptimize(values_);
  }
  void StopModuleScanning() override {}
  void EndScanning() override {}

 private:
  engine::CScanStep& step_;
  float values_[engine::kMaxChannels];
};

// Statistics, datalog, ring and step set up for `channels` channels at 125 ms.
struct StepRig {
  CKoraExecStatsEngine stats;
  CDatalogWriter datalog;
  engine::CAcquireFlags acquire;
  CScanDataBuffer ring{241};
  engine::CScanStep step{stats, datalog, acquire};
  ReadingWindow window{step};

  bool Start(int32_t channels, bool withDatalog) {
    stats.Configure(125);
    engine::ScanRunSettings s;
    s.periodMs = 125;
    s.channelCount = channels;
    step.Configure(s, &ring);
    for (int32_t i = 0; i < channels; ++i) acquire.Set(i, true);
    if (!withDatalog) return true;
    DatalogDescription d;
    d.sampleIntervalMs = 125;
    d.sensors.resize(size_t(channels));
    for (auto& sensor : d.sensors) sensor.method = 3;  // type K: the log has a reference column
    return datalog.OpenDatalog(d, u"B_", u"", u"", u"\\Logs\\") == 0;
  }
};

void Report(benchmark::State& state) {
  state.counters["share_of_125ms"] = benchmark::Counter(
      double(state.iterations()) * kShortestPeriodSeconds,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

kora::ScalingCell VoltageCell(uint32_t channel, uint32_t gain) {
  if (channel == kColdJunctionChannel && gain == 2) return {500.0, 1e-6, 0.0};  // 1 mV per degC
  return {1000.0 + channel, 2.5 / double(1u << gain) * 1.1920928955078125e-7, 0.0};
}

void BM_ScanPath_Decoded(benchmark::State& state) {
  ScratchRoot root;
  // The library's channel list and tables, and one packet of thermocouples from 20 to 480 degC.
  kora::CChannelList list;
  for (int i = 0; i < kThermocouples; ++i)
    list.Insert(kora::CChannelEntry(uint32_t(i % 34), uint32_t(i), kora::ChannelKind::Sensor, kThermocoupleK,
                                    uint8_t(i % 4)));
  list.Insert(kora::CChannelEntry(kColdJunctionChannel, 0, kora::ChannelKind::ColdJunction, -1, 2));
  list.Recompute();
  kora::ScanConversion conversion;
  for (uint32_t c = 0; c < kora::kScalingChannels; ++c)
    for (uint32_t g = 0; g < kora::kGainCodes; ++g) conversion.voltage.Cell(c, g) = VoltageCell(c, g);
  conversion.voltage.loaded = true;
  const double cjEmf = ThermocoupleEmf(kColdJunction, kThermocoupleK);
  std::vector<int32_t> counts;
  for (const kora::CChannelEntry& e : list.Entries()) {
    const kora::ScalingCell cell = VoltageCell(e.physicalChannel, e.gain);
    double quantity = kColdJunction / 1000.0;
    if (e.kind == kora::ChannelKind::Sensor)
      quantity = ThermocoupleEmf(20.0 + 460.0 * e.recordIndex / (kThermocouples - 1), kThermocoupleK) - cjEmf;
    counts.push_back(int32_t(std::lround(quantity / cell.gain + cell.offset)));
  }
  std::vector<uint8_t> record = {0x00, 'X', uint8_t(5 + 4 * counts.size()), 0, 0, 0, 0, 0};
  for (int32_t c : counts)
    for (int s = 24; s >= 0; s -= 8) record.push_back(uint8_t(uint32_t(c) >> s));

  StepRig rig;
  if (!rig.Start(kThermocouples, state.range(0) != 0)) {
    state.SkipWithError("the datalog did not open");
    return;
  }
  double values[engine::kMaxChannels] = {};
  double coldJunction = 0.0;
  uint32_t stamp = 0;
  const kora::ScanOutputs out{&stamp, nullptr, values, nullptr, nullptr, nullptr, &coldJunction, nullptr};
  const kora::ScanModel model{2, 0};
  uint32_t elapsed = 0;
  for (auto _ : state) {
    // The module's time stamp advances one period per scan.
    elapsed += 125;
    record[3] = uint8_t(elapsed >> 24);
    record[4] = uint8_t(elapsed >> 16);
    record[5] = uint8_t(elapsed >> 8);
    record[6] = uint8_t(elapsed);
    if (kora::DecodeScanRecord(record, list, conversion, model, nullptr, out) != 0) {
      state.SkipWithError("the packet did not decode");
      return;
    }
    if (rig.step.Process(stamp, values, coldJunction, rig.window) != 0) {
      state.SkipWithError("the step failed");
      return;
    }
  }
  if (std::fabs(values[kThermocouples - 1] - 480.0) > 0.01) state.SkipWithError("wrong temperature decoded");
  Report(state);
}

void BM_ScanPath_Step80(benchmark::State& state) {
  ScratchRoot root;
  StepRig rig;
  if (!rig.Start(engine::kMaxChannels, state.range(0) != 0)) {
    state.SkipWithError("the datalog did not open");
    return;
  }
  double values[engine::kMaxChannels];
  for (int c = 0; c < engine::kMaxChannels; ++c) values[c] = 100.0 + 3.0 * c;
  uint32_t elapsed = 0;
  for (auto _ : state) {
    elapsed += 125;
    values[elapsed / 125 % engine::kMaxChannels] += 0.01;
    if (rig.step.Process(elapsed, values, kColdJunction, rig.window) != 0) {
      state.SkipWithError("the step failed");
      return;
    }
  }
  Report(state);
}

BENCHMARK(BM_ScanPath_Decoded)->Arg(1)->Arg(0);
BENCHMARK(BM_ScanPath_Step80)->Arg(1)->Arg(0);

}  // namespace
