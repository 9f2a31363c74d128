// Datalog speed: rows per second with a flush to the disk after every row, beside a bare loop of
// the same writes and flushes (the disk's own limit); and reading a 250 MB log by row index in
// batches, beside a plain sequential read of the same file.
//
// The files go to ORVALIS_BENCH_DIR, else the system's temporary folder: point it at the disk that
// matters. Reads run on a warm cache (the file was just written), so they measure the reader, not
// the disk. At the end it prints each batch size's speed as a share of the sequential read's: at
// least 60 % at batches of 16 and more, 40 % one row at a time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/datalog.h"
#include "engine/datalog_reader.h"
#include "platform/device_path.h"
#include "platform/file.h"
#include "time_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSensors = 80;  // the most a module measures

fs::path BenchRoot() {
  const char* env = std::getenv("ORVALIS_BENCH_DIR");
  fs::path base = env && *env ? fs::path(env) : fs::temp_directory_path();
  fs::path root = base / ("orvalis-datalog-bench-" + std::to_string(getpid()));
  fs::create_directories(root / "Logs");
  setenv("ORVALIS_DEVICE_ROOT", root.c_str(), 1);
  return root;
}

struct Cleanup {
  fs::path root;
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const fs::path& Root() {
  static Cleanup cleanup{BenchRoot()};
  return cleanup.root;
}

// The file name of a handheld path, in the host's Logs folder.
fs::path HostLog(const std::u16string& handheld) {
  return Root() / "Logs" / fs::path(platform::CutDevicePath(std::u16string_view(handheld)).name);
}

DatalogDescription Description() {
  DatalogDescription d;
  d.sampleIntervalMs = 125;
  for (int i = 0; i < kSensors; ++i) d.sensors.push_back({u"S" + std::u16string(1, char16_t(u'0' + i % 10)), 1, 0, 0, 0});
  return d;
}

void BM_WriterRowsFlushedEach(benchmark::State& state) {
  Root();
  CDatalogWriter writer;
  if (writer.OpenDatalog(Description(), u"write_", u"", u"bench", u"\\Logs\\") != 0) {
    state.SkipWithError("cannot open the datalog");
    return;
  }
  std::vector<float> values(kSensors, 21.5f);
  DatalogRowStats stats{20.0f, 23.0f, 21.5f, 3.0f, 21.4f, 2.9f, 120.0f};
  uint32_t elapsed = 0;
  for (auto _ : state) {
    elapsed += 125;
    if (writer.WriteDatalogRow(elapsed, values, 24.0f, stats) != 0) {
      state.SkipWithError("row write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(Description().ColumnCount() + 1) * 4);
  const std::u16string path = writer.GetDatalogPath();
  writer.CloseDatalog();
  fs::remove(HostLog(path));
}
BENCHMARK(BM_WriterRowsFlushedEach)->UseRealTime()->MinTime(2.0);

// The same number of bytes per row, written and flushed through the bare file: the floor.
void BM_BareWriteAndFlush(benchmark::State& state) {
  const fs::path path = Root() / "bare.bin";
  platform::File file;
  if (file.Open(path, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways) != 0) {
    state.SkipWithError("cannot create the file");
    return;
  }
  std::vector<uint8_t> row(size_t(Description().ColumnCount() + 1) * 4, 0x41);
  for (auto _ : state) {
    if (file.Write(row.data(), row.size()) != 0 || file.Flush() != 0) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * int64_t(row.size()));
  file.Close();
  fs::remove(path);
}
BENCHMARK(BM_BareWriteAndFlush)->UseRealTime()->MinTime(2.0);

// A 250 MB log: the header through the writer, the rows appended in bulk.
struct BigLog {
  fs::path path;
  uint32_t rows = 0;
  uint32_t columns = 0;
};

const BigLog& Big() {
  static const BigLog log = [] {
    BigLog b;
    Root();
    CDatalogWriter writer;
    if (writer.OpenDatalog(Description(), u"big_", u"", u"bench", u"\\Logs\\") != 0) return b;
    b.path = HostLog(writer.GetDatalogPath());
    writer.CloseDatalog();
    b.columns = Description().ColumnCount();
    const size_t rowSize = size_t(b.columns + 1) * 4;
    const size_t target = 250u * 1000 * 1000;
    b.rows = uint32_t(target / rowSize);
    platform::File f;
    if (f.Open(b.path, platform::kWrite, platform::kShareNone, platform::Disposition::OpenExisting) != 0 ||
        f.Seek(0, platform::SeekFrom::End) != 0)
      return BigLog{};
    std::vector<uint8_t> chunk;
    chunk.reserve(4096 * rowSize);
    for (uint32_t r = 0; r < b.rows;) {
      chunk.clear();
      for (uint32_t k = 0; k < 4096 && r < b.rows; ++k, ++r) {
        const uint32_t time = (r + 1) * 125;
        for (int i = 0; i < 4; ++i) chunk.push_back(uint8_t(time >> (8 * i)));
        for (uint32_t c = 0; c < b.columns; ++c)
          for (uint8_t byte : {0x00, 0x00, 0xAC, 0x41}) chunk.push_back(byte);  // 21.5f
      }
      if (f.Write(chunk.data(), chunk.size()) != 0) return BigLog{};
    }
    return b;
  }();
  return log;
}

void BM_ReadByIndexInBatches(benchmark::State& state) {
  const BigLog& big = Big();
  if (big.rows == 0) {
    state.SkipWithError("cannot build the 250 MB log");
    return;
  }
  const uint32_t batch = uint32_t(state.range(0));
  CWceDatalogFile f;
  COV3DataLogHeader h;
  if (f.OpenHostFile(big.path, 0) != 0 || f.ReadHeader(&h) != 0 || h.rowCount != big.rows) {
    state.SkipWithError("cannot read the log");
    return;
  }
  std::vector<float> values(size_t(batch) * h.columnCount);
  std::vector<uint32_t> times(batch);
  for (auto _ : state) {
    for (uint32_t first = 0; first < h.rowCount; first += batch) {
      const uint32_t n = std::min(batch, h.rowCount - first);
      if (f.ReadIndexedDataRows(first, values.data(), times.data(), n) != 0) {
        state.SkipWithError("row read failed");
        return;
      }
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(h.rowCount));
  state.SetBytesProcessed(state.iterations() * int64_t(h.rowCount) * int64_t(h.columnCount + 1) * 4);
}
BENCHMARK(BM_ReadByIndexInBatches)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequentialRead(benchmark::State& state) {
  const BigLog& big = Big();
  if (big.rows == 0) {
    state.SkipWithError("cannot build the 250 MB log");
    return;
  }
  platform::File f;
  if (f.Open(big.path, platform::kRead, platform::kShareRead, platform::Disposition::OpenExisting) != 0) {
    state.SkipWithError("cannot open the log");
    return;
  }
  std::vector<uint8_t> buffer(1 << 20);
  int64_t total = 0;
  for (auto _ : state) {
    f.Seek(0, platform::SeekFrom::Begin);
    size_t got = 0;
    do {
      if (f.Read(buffer.data(), buffer.size(), &got) != 0) {
        state.SkipWithError("read failed");
        return;
      }
      total += int64_t(got);
    } while (got == buffer.size());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(total);
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& s = reporter.seconds;
  if (s.count("BM_SequentialRead")) {
    for (const char* batch : {"1", "16", "256"}) {
      const std::string name = std::string("BM_ReadByIndexInBatches/") + batch;
      if (s.count(name))
        std::printf("reading by index in batches of %s: %.1f ms, %.0f %% of the sequential read's speed (%.1f ms)\n",
                    batch, s[name] * 1e3, 100.0 * s["BM_SequentialRead"] / s[name], s["BM_SequentialRead"] * 1e3);
    }
  }
  return 0;
}
