// The datalog viewer's chart page on a 250 MB log of 80 sensors, zoomed to Best Fit: one draw (the
// rows it shows read by index, the Y scale fitted to them, the traces drawn into the back buffer and
// copied) beside reading the same rows by index alone and beside a sequential read of the whole file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/datalog_viewer.h"
#include "app/storage_root.h"
#include "app/ui_helpers.h"
#include "engine/datalog.h"
#include "engine/datalog_reader.h"
#include "platform/device_path.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSensors = 80;
constexpr uint64_t kTargetBytes = 250ull << 20;
const char16_t kPath[] = u"\\Logs\\big.log";

// A device root holding the log: the header from the program's own writer, then rows appended in
// bulk (the writer flushes every row, which would take minutes here).
struct BigLog {
  fs::path root;
  uint32_t rows = 0;
  uint32_t columns = 0;

  BigLog() {
    root = (fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
           ("orvalis-viewer-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "Logs");
    setenv("ORVALIS_DEVICE_ROOT", root.c_str(), 1);
    DatalogDescription d;
    d.sampleIntervalMs = 250;
    for (uint32_t i = 0; i < kSensors; ++i)
      d.sensors.push_back({u"TC" + std::u16string(1, char16_t(u'0' + i / 10)) + char16_t(u'0' + i % 10), 1,
                           double(i), double(i * 4), 0});
    d.waferRadiusOrX = 150.0;
    d.waferStyle = 1;
    columns = d.ColumnCount();
    std::u16string path;
    {
      CDatalogWriter writer;
      writer.OpenDatalog(d, u"big", u"", u"bench", u"\\Logs\\");
      path = writer.GetDatalogPath();
      writer.CloseDatalog();
    }
    const fs::path written = root / "Logs" / fs::path(platform::CutDevicePath(std::u16string_view(path)).name);
    fs::rename(written, root / "Logs" / "big.log");
    const uint64_t rowBytes = 4ull + 4ull * columns;
    rows = uint32_t(kTargetBytes / rowBytes);
    std::ofstream out(root / "Logs" / "big.log", std::ios::binary | std::ios::app);
    std::vector<uint32_t> row(1 + columns);
    for (uint32_t r = 0; r < rows; ++r) {
      row[0] = 250 * (r + 1);
      for (uint32_t c = 0; c < columns; ++c)
        row[1 + c] = std::bit_cast<uint32_t>(20.0f + float((r / 100 + c) % 50) * 0.1f);
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size() * 4));
    }
  }
  ~BigLog() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BigLog& TheLog() {
  static BigLog log;
  return log;
}

QApplication& TheQt() {
  static int argc = 1;
  static char name[] = "datalog_viewer_bench";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    InstallFontSubstitutions();
    return new QApplication(argc, argv);
  }();
  return *app;
}

void BM_ChartBestFitDraw(benchmark::State& state) {
  TheQt();
  BigLog& log = TheLog();
  // The card the viewer's chooser lists: the log lies under the device root itself.
  StorageCard card;
  card.Choose(u"\\");
  CDatalogViewer viewer(nullptr, 240, 320, card);
  viewer.show();
  if (!viewer.OpenPath(kPath)) {
    state.SkipWithError("the log did not open");
    return;
  }
  viewer.SelectPage(viewer::kChartPage);
  // The page painted as the screen would get it (its scroll bar and status bar included).
  QImage target(viewer.pageWidget()->size(), QImage::Format_RGB32);
  for (auto _ : state) viewer.pageWidget()->render(&target);
  state.counters["rows"] = double(log.rows);
  state.counters["rows_drawn"] = double(viewer.chartRowsRead());
  state.counters["rows_per_pixel"] = viewer.rowsPerPixel();
}

void BM_SameRowsByIndex(benchmark::State& state) {
  BigLog& log = TheLog();
  CWceDatalogFile file;
  COV3DataLogHeader header;
  if (file.OpenFile(kPath, 0) != 0 || file.ReadHeader(&header) != 0) {
    state.SkipWithError("the log did not open");
    return;
  }
  const int plotWidth = 240;
  const auto samples = viewer::ChartSamples(0, plotWidth, double(header.rowCount) / plotWidth, header.rowCount);
  std::vector<float> values(header.columnCount);
  uint32_t time = 0;
  for (auto _ : state)
    for (const auto& s : samples) benchmark::DoNotOptimize(file.ReadIndexedDataRows(s.row, values.data(), &time, 1));
  state.counters["rows"] = double(log.rows);
}

void BM_WholeFileSequential(benchmark::State& state) {
  BigLog& log = TheLog();
  CWceDatalogFile file;
  COV3DataLogHeader header;
  if (file.OpenFile(kPath, 0) != 0 || file.ReadHeader(&header) != 0) {
    state.SkipWithError("the log did not open");
    return;
  }
  constexpr uint32_t kChunk = 1024;
  std::vector<float> values(size_t(header.columnCount) * kChunk);
  std::vector<uint32_t> times(kChunk);
  for (auto _ : state) {
    file.SeekToDataRow(0);
    for (uint32_t done = 0; done < header.rowCount;) {
      const uint32_t n = std::min(kChunk, header.rowCount - done);
      if (file.ReadDataRows(values.data(), times.data(), n) != 0) break;
      done += n;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(log.root / "Logs" / "big.log")));
}

}  // namespace

BENCHMARK(BM_ChartBestFitDraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameRowsByIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeFileSequential)->Unit(benchmark::kMillisecond);
