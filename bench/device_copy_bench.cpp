// Downloading to the device: a 100 MB file copied through the device stand-in by the download
// worker, in 20000-byte pieces with one progress record per piece (each handed to a window that
// takes and frees it), beside a plain copy of the same file on the same disk in the same pieces.
//
// The files go to ORVALIS_BENCH_DIR, else the system's temporary folder. Both copies run on a warm
// cache (the source was just written), so they compare the paths, not the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "counting_window.h"
#include "device/remote_device.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileBytes = 100u * 1000u * 1000u;

struct Setup {
  fs::path base, device, host, source;
  Setup() {
    const char* env = std::getenv("ORVALIS_BENCH_DIR");
    base = (env && *env ? fs::path(env) : fs::temp_directory_path()) / ("orvalis-device-bench-" + std::to_string(getpid()));
    device = base / "device";
    host = base / "host";
    fs::create_directories(device / "Storage Card");
    fs::create_directories(host);
    setenv("ORVALIS_DEVICE_ROOT", device.c_str(), 1);
    source = host / "big.bin";
    std::vector<uint8_t> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 131 + i / 7);
    platform::File f;
    f.Open(source, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways);
    for (size_t done = 0; done < kFileBytes; done += block.size())
      f.Write(block.data(), std::min(block.size(), kFileBytes - done));
    f.Close();
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

const Setup& Files() {
  static Setup setup;
  return setup;
}

void BM_DownloadThroughDevice(benchmark::State& state) {
  const Setup& s = Files();
  CountingWindow window;
  for (auto _ : state) {
    if (ConnectToDevice() != 0) {
      state.SkipWithError("no connection");
      return;
    }
    auto job = std::make_unique<TransferJob>();
    job->owner = &window;
    TransferFileEntry e;
    e.sourceDir = s.host.string() + "/";
    e.sourceFile = e.targetFile = "big.bin";
    e.targetDir = "\\Orvalis\\Bench\\";
    e.overwrite = e.storeOnFlash = true;
    job->files.push_back(e);
    DownloadJob worker;
    worker.Start(std::move(job));
    worker.Wait();
    if (worker.ResultCode() != kProgressComplete) {
      state.SkipWithError("download failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
  state.counters["records_per_copy"] = double(window.records.load()) / double(state.iterations());
}

void BM_PlainCopySamePieces(benchmark::State& state) {
  const Setup& s = Files();
  std::vector<uint8_t> piece(kTransferPieceBytes);
  const fs::path target = s.device / "Storage Card" / "plain.bin";
  for (auto _ : state) {
    platform::File in, out;
    in.Open(s.source, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting);
    out.Open(target, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways);
    for (;;) {
      size_t got = 0;
      in.Read(piece.data(), piece.size(), &got);
      out.Write(piece.data(), got);
      if (got != piece.size()) break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

}  // namespace

BENCHMARK(BM_DownloadThroughDevice)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_PlainCopySamePieces)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
