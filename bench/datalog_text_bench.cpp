// Converting an 80-channel, 100,000-row datalog to its ".xls" text, beside what the conversion
// cannot beat: formatting the same numbers into memory (with snprintf, and with the fastest
// correct standard formatting, std::to_chars), and writing the same number of bytes to the same
// disk. At the end it prints the ratios; the one that counts is the conversion against to_chars
// plus the write, which it should stay within 1.3 times of.
//
// The files go to $ORVALIS_BENCH_DIR, or the current folder when it is not set, so that the
// comparison with plain writing is made on the disk the conversion writes to.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "interfac/datalog_text.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"
#include "time_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannels = 80;
constexpr int kRows = 100000;

struct Fixture {
  fs::path folder;
  fs::path log;
  fs::path text;
  std::vector<uint32_t> times;
  std::vector<float> values;  // kRows x columns
  uint32_t columns = 0;
  uint64_t textBytes = 0;  // size of the converted text, measured by the conversion benchmark

  Fixture() {
    const char* dir = std::getenv("ORVALIS_BENCH_DIR");
    folder = fs::path(dir != nullptr && *dir != '\0' ? dir : ".") / ("datalog-text-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    log = folder / "bench.log";
    text = folder / "bench.xls";
    testlog::Spec s = testlog::HandheldSpec(kChannels, true, 0);
    columns = uint32_t(s.columns.size());
    // Temperatures as a wafer gives them: a few hundred degrees with all their decimals, and a
    // switched-off channel.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> temperature(18.0f, 420.0f);
    s.rows.resize(kRows);
    for (int r = 0; r < kRows; ++r) {
      testlog::Row& row = s.rows[size_t(r)];
      row.timeMs = uint32_t(500 * (r + 1));
      row.values.resize(columns);
      for (uint32_t c = 0; c < columns; ++c) row.values[c] = temperature(random);
      row.values[5] = std::nanf("");
      times.push_back(row.timeMs);
      values.insert(values.end(), row.values.begin(), row.values.end());
    }
    testlog::WriteFile(log, testlog::Build(s));
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_ConvertDatalog(benchmark::State& state) {
  Fixture& f = F();
  uint64_t updates = 0;
  for (auto _ : state) {
    CWceDatalogFile reader;
    COV3DataLogHeader header;
    platform::File text;
    if (reader.OpenFile(f.log.c_str(), 0) != 0 || reader.ReadHeader(&header) != 0 ||
        text.Open(f.text, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways) != 0) {
      state.SkipWithError("cannot open the files");
      return;
    }
    DatalogTextResult r =
        ConvertDatalogToText(text, "bench.log", "", header, reader, [&](uint32_t) { ++updates; });
    text.Close();
    if (r.stage != DatalogTextStage::Complete || r.rows != uint32_t(kRows)) {
      state.SkipWithError("conversion failed");
      return;
    }
  }
  f.textBytes = fs::file_size(f.text);
  state.SetBytesProcessed(int64_t(f.textBytes) * state.iterations());
  state.counters["progress_updates_per_s"] = benchmark::Counter(double(updates), benchmark::Counter::kIsRate);
}

// The same numbers in the same formats, by snprintf into memory: no reading, no file.
void BM_SnprintfOnly(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> line(64 + 24 * size_t(f.columns));
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    const float* v = f.values.data();
    for (int r = 0; r < kRows; ++r) {
      char* p = line.data();
      p += std::snprintf(p, 32, "%.3lf", f.times[size_t(r)] / 1000.0);
      for (uint32_t c = 0; c < f.columns; ++c, ++v) {
        double d = *v;
        if (d > -9999999999.0 && d < 9999999999.0)
          p += std::snprintf(p, 24, "\t%f", d);
        else
          p += std::snprintf(p, 24, "\tNaN");
      }
      *p++ = '\r';
      *p++ = '\n';
      bytes += uint64_t(p - line.data());
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

// The same numbers by std::to_chars in fixed notation ("%.3lf" and "%f" byte for byte, as the
// converter's tests prove over awkward values), into memory: no reading, no file.
void BM_ToCharsOnly(benchmark::State& state) {
  Fixture& f = F();
  std::vector<char> line(64 + 24 * size_t(f.columns));
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    const float* v = f.values.data();
    for (int r = 0; r < kRows; ++r) {
      char* p = line.data();
      char* const end = line.data() + line.size();
      p = std::to_chars(p, end, f.times[size_t(r)] / 1000.0, std::chars_format::fixed, 3).ptr;
      for (uint32_t c = 0; c < f.columns; ++c, ++v) {
        double d = *v;
        *p++ = '\t';
        if (d > -9999999999.0 && d < 9999999999.0) {
          p = std::to_chars(p, end, d, std::chars_format::fixed, 6).ptr;
        } else {
          std::memcpy(p, "NaN", 3);
          p += 3;
        }
      }
      *p++ = '\r';
      *p++ = '\n';
      bytes += uint64_t(p - line.data());
      benchmark::DoNotOptimize(line.data());
    }
  }
  state.SetBytesProcessed(int64_t(bytes) * state.iterations());
}

// As many bytes as the text has, written to the same folder in large blocks.
void BM_WriteOnly(benchmark::State& state) {
  Fixture& f = F();
  if (f.textBytes == 0) {
    state.SkipWithError("run the conversion benchmark first");
    return;
  }
  std::vector<char> block(DatalogTextOutput::kDefaultCapacity, '7');
  for (auto _ : state) {
    platform::File out;
    if (out.Open(f.folder / "plain.bin", platform::kWrite, platform::kShareNone,
                 platform::Disposition::CreateAlways) != 0) {
      state.SkipWithError("cannot open the file");
      return;
    }
    for (uint64_t left = f.textBytes; left > 0;) {
      size_t n = size_t(std::min<uint64_t>(left, block.size()));
      if (out.Write(block.data(), n) != 0) {
        state.SkipWithError("write failed");
        return;
      }
      left -= n;
    }
    out.Close();
  }
  state.SetBytesProcessed(int64_t(f.textBytes) * state.iterations());
}

BENCHMARK(BM_ConvertDatalog)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SnprintfOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ToCharsOnly)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteOnly)->Unit(benchmark::kMillisecond)->Iterations(5);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& s = reporter.seconds;
  if (s.count("BM_ConvertDatalog") && s.count("BM_SnprintfOnly") && s.count("BM_WriteOnly")) {
    std::printf("text of %" PRIu64 " bytes from %d rows of %u values\n", F().textBytes, kRows, F().columns);
    std::printf("conversion / snprintf alone: %.2f\n", s["BM_ConvertDatalog"] / s["BM_SnprintfOnly"]);
    std::printf("conversion / writing the bytes alone: %.2f\n", s["BM_ConvertDatalog"] / s["BM_WriteOnly"]);
  }
  if (s.count("BM_ConvertDatalog") && s.count("BM_ToCharsOnly") && s.count("BM_WriteOnly")) {
    const double floor = s["BM_ToCharsOnly"] + s["BM_WriteOnly"];
    std::printf("conversion %.1f ms / (to_chars %.1f ms + writing %.1f ms): %.2f (at most 1.30)\n",
                s["BM_ConvertDatalog"] * 1e3, s["BM_ToCharsOnly"] * 1e3, s["BM_WriteOnly"] * 1e3,
                s["BM_ConvertDatalog"] / floor);
  }
  return 0;
}
