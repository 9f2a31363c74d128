// The handheld's data display under the fastest scans: one WM_KORA_NEW_SCAN's work for the display
// with 80 channels on a 480 x 640 screen (offscreen): the scan and statistics snapshots read under
// their locks, the module texts and the scan handed over, the list, statistics, map or chart view
// drawn into the back buffer and copied onto the window in one block (the chart with a full history
// ring, fitted again at every 5000 ms of elapsed time). Beside them, the block copy of the back
// buffer alone and one pass over the full ring (the chart's automatic scaling). Each iteration's thread CPU time is also kept, for the mean and the 99th percentile (the
// goal is a 99th percentile under 5 ms).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/data_display.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/ui_helpers.h"
#include "engine/scan_buffer.h"
#include "engine/stats_engine.h"
#include "korafile/wafer_config.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 80;

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// One program on a device root of its own, at 480 x 640, measuring a wafer of 80 sensors.
struct Program {
  fs::path root;
  std::unique_ptr<COrvalisCeApp> app;
  AppInstance instance;
  std::unique_ptr<CWaferConfig> config;

  Program() {
    root = fs::temp_directory_path() / ("orvalis-display-bench-" + std::to_string(getpid()));
    fs::create_directories(root);
    setenv("ORVALIS_DEVICE_ROOT", root.c_str(), 1);
    setenv("ORVALIS_SCREEN", "480x640", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallFontSubstitutions();
    static int argc = 1;
    static char name[] = "display_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    app = std::make_unique<COrvalisCeApp>();
    app->postQuit = [](int) {};
    app->InitInstance(&instance);
    config = std::make_unique<CWaferConfig>();
    std::vector<CSensorConfig> sensors(kChannels);
    for (int i = 0; i < kChannels; ++i) {
      const std::u16string label = u"TC" + std::u16string(1, char16_t(u'0' + i / 10)) + char16_t(u'0' + i % 10);
      sensors[size_t(i)].SetName(label.c_str());
      // A 300 mm wafer with its sensors on five rings of sixteen.
      sensors[size_t(i)].SetRadius(25.0 + 25.0 * double(i / 16));
      sensors[size_t(i)].SetTheta(22.5 * double(i % 16) + 11.25 * double(i / 16));
    }
    config->SetSensors(kChannels, sensors.data());
    config->SetStyle(WAFERSTYLE_ROUND);
    config->SetRadiusOrX(150.0);
    config->SetFlatCenter(270.0);
    app->uiState = 3;
    app->DisplaySetWaferConfig(config.get());
    app->DisplayClearArea();
  }
  ~Program() {
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Program& TheProgram() {
  static Program program;
  return program;
}

void ReportPercentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["cpu_mean_ms"] = sum / double(ms.size());
  state.counters["cpu_p99_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
  state.counters["cpu_max_ms"] = ms.back();
}

// What the window does for the display on every scan, the view drawn at each (elapsed a multiple of 50).
void NewScan(benchmark::State& state, uint32_t view) {
  Program& p = TheProgram();
  CDataDisplay& display = *p.app->dataDisplay;
  display.SetViewMode(view);
  // The engine's side of the snapshots: the latest scan under the executive's lock, the statistics
  // under the statistics engine's.
  std::mutex scanLock;
  std::array<float, kChannels> latest{};
  CKoraExecStatsEngine statistics;
  statistics.Configure(125);
  std::array<float, kChannels> values{};
  std::vector<double> ms;
  ms.reserve(100000);
  uint32_t elapsed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < kChannels; ++i) latest[size_t(i)] = 20.0f + float((elapsed / 250 + i) % 40) * 0.37f;
    statistics.AddScan(latest.data(), kChannels);
    // The worker's push into the history, on its own thread in the program.
    p.app->scanHistory->Push(kChannels, latest.data(), nullptr);
    elapsed += 250;
    state.ResumeTiming();
    const double start = ThreadCpuMs();
    {
      std::lock_guard<std::mutex> lock(scanLock);
      values = latest;
    }
    CStatsSnapshot snap;
    statistics.GetSnapshot(snap);
    p.app->DisplaySetStatusInfo(u"SN000123", u"B", u"5.2.1", u"KM-0434-001", 0, 0);
    p.app->DisplaySetScanData(kChannels, values.data(), snap, elapsed);
    p.app->DisplaySetMeasuring(1);
    ms.push_back(ThreadCpuMs() - start);
  }
  ReportPercentiles(state, ms);
}

void BM_NewScanListView(benchmark::State& state) { NewScan(state, kViewList); }
void BM_NewScanStatisticsView(benchmark::State& state) { NewScan(state, kViewStatistics); }
void BM_NewScanMapView(benchmark::State& state) { NewScan(state, kViewMap); }
void BM_NewScanChartView(benchmark::State& state) {
  // A full ring before the first timed scan: every column of the plot holds a record.
  CScanDataBuffer& ring = *TheProgram().app->scanHistory;
  std::array<float, kChannels> v{};
  for (int k = 0; k < ring.GetCapacity(); ++k) {
    for (int i = 0; i < kChannels; ++i) v[size_t(i)] = 20.0f + float((k + i) % 40) * 0.37f;
    ring.Push(kChannels, v.data(), nullptr);
  }
  NewScan(state, kViewChart);
}

// One pass over the full ring: the chart's automatic scaling under the ring's lock.
void BM_RingPass(benchmark::State& state) {
  Program& p = TheProgram();
  CScanDataBuffer& ring = *p.app->scanHistory;
  std::array<float, kChannels> v{};
  for (int k = 0; k < ring.GetCapacity(); ++k) {
    for (int i = 0; i < kChannels; ++i) v[size_t(i)] = 20.0f + float((k + i) % 40) * 0.37f;
    ring.Push(kChannels, v.data(), nullptr);
  }
  std::vector<double> ms;
  ms.reserve(100000);
  for (auto _ : state) {
    const double start = ThreadCpuMs();
    p.app->dataDisplay->SetYLimits(1, 0.0, 0.0);
    ms.push_back(ThreadCpuMs() - start);
  }
  ReportPercentiles(state, ms);
}

// The block copy alone: the back buffer onto the window's surface.
void BM_BackBufferCopy(benchmark::State& state) {
  Program& p = TheProgram();
  const CDataDisplay& display = *p.app->dataDisplay;
  OrvalisMainWindow* window = p.app->mainWindow();
  const GdiRect r = display.rect();
  std::vector<double> ms;
  ms.reserve(100000);
  for (auto _ : state) {
    const double start = ThreadCpuMs();
    {
      QPainter dc(&window->surface());
      dc.drawImage(QPoint(r.left, r.top), display.backBuffer(), QRect(0, 0, r.Width(), r.Height()));
    }
    window->FlushDirect(r.ToQRect());
    ms.push_back(ThreadCpuMs() - start);
  }
  ReportPercentiles(state, ms);
}

}  // namespace

BENCHMARK(BM_NewScanListView)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NewScanStatisticsView)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NewScanMapView)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NewScanChartView)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RingPass)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BackBufferCopy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
