// Retrieving an 80-channel, 100,000-row datalog through the device stand-in (the copy to a
// temporary file, the conversion to text, the progress records), once keeping the log and once
// deleting it, beside its parts alone: the copy through the device in the same pieces, the
// conversion of a local copy, the pause every device command makes before it connects, and the
// durable write of the text (its flush to the disk, which a retrieval that deletes the log waits
// for first). At the end it prints how each retrieval compares with the sum of its parts; the last
// line is the retrieval that deletes the log.
//
// The files go to $ORVALIS_BENCH_DIR, else the system's temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "counting_window.h"
#include "datalog_builder.h"
#include "device/remote_device.h"
#include "interfac/datalog_text.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/file_list.h"
#include "ov3wcefilexfer/wcedatalogfile.h"
#include "platform/file.h"
#include "time_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kChannels = 80;
constexpr int kRows = 100000;

struct Setup {
  fs::path base, device, logs, out, local;
  Setup() {
    const char* env = std::getenv("ORVALIS_BENCH_DIR");
    base = (env && *env ? fs::path(env) : fs::temp_directory_path()) /
           ("orvalis-retrieval-bench-" + std::to_string(getpid()));
    device = base / "device";
    logs = device / "Storage Card" / "Orvalis" / "Logs";
    out = base / "out";
    fs::create_directories(logs);
    fs::create_directories(out);
    fs::create_directories(base / "tmp");
    setenv("ORVALIS_DEVICE_ROOT", device.c_str(), 1);
    setenv("ORVALIS_DESKTOP_ROOT", (base / "desktop").c_str(), 1);
    setenv("TMPDIR", (base / "tmp").c_str(), 1);
    testlog::Spec s = testlog::HandheldSpec(kChannels, true, 0);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> temperature(18.0f, 420.0f);
    s.rows.resize(kRows);
    for (int r = 0; r < kRows; ++r) {
      s.rows[size_t(r)].timeMs = uint32_t(500 * (r + 1));
      s.rows[size_t(r)].values.resize(s.columns.size());
      for (float& v : s.rows[size_t(r)].values) v = temperature(random);
    }
    const std::vector<uint8_t> bytes = testlog::Build(s);
    local = base / "local.log";
    testlog::WriteFile(local, bytes);
    PutLogBack();
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  void ClearOut() const {
    for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
  }
  // The log on the device, as a second name of the local copy: a retrieval that deleted it gets it
  // back at once, with nothing new to write to the disk.
  void PutLogBack() const {
    std::error_code ec;
    if (!fs::exists(logs / "bench.log", ec)) fs::create_hard_link(local, logs / "bench.log");
  }
};

const Setup& Files() {
  static Setup setup;
  return setup;
}

class AllLogs : public FileListBox {
 public:
  void ResetContent() override { items_.clear(); }
  int AddString(const std::string&) override {
    items_.push_back(nullptr);
    return int(items_.size()) - 1;
  }
  void SetItemData(int index, const CFileItem* item) override { items_[size_t(index)] = item; }
  const CFileItem* GetItemData(int index) const override { return items_[size_t(index)]; }
  int GetCount() const override { return int(items_.size()); }
  std::vector<int> GetSelectedItems() const override {
    std::vector<int> all;
    for (int i = 0; i < GetCount(); ++i) all.push_back(i);
    return all;
  }

 private:
  std::vector<const CFileItem*> items_;
};

// Chooses every log (to be deleted afterwards or not) and the output folder, and takes each
// progress record as the window would.
class BenchWindow : public CountingWindow {
 public:
  explicit BenchWindow(bool deleteLogs) : deleteLogs_(deleteLogs) {}
  int SelectDeviceLogs(CFileList& chosen, bool& deleteAfter) override {
    PdaLogSelection selection;
    AllLogs box;
    selection.Open(box);
    CFileList::AddSelection(box, chosen);
    deleteAfter = deleteLogs_;
    return kAnswerOk;
  }
  std::optional<std::string> ChooseFolder(const std::string&) override { return Files().out.string() + "/"; }

 private:
  bool deleteLogs_;
};

void Retrieve(benchmark::State& state, bool deleteLogs) {
  const Setup& s = Files();
  BenchWindow window(deleteLogs);
  for (auto _ : state) {
    state.PauseTiming();
    s.ClearOut();
    s.PutLogBack();
    state.ResumeTiming();
    DeviceTransfers transfers(window);
    transfers.StartDatalogRetrieval();
    if (TransferThread* t = transfers.CurrentThread()) t->Wait();
    if (window.lastCode != 6 || !fs::exists(s.out / "bench.xls") || fs::exists(s.logs / "bench.log") != !deleteLogs) {
      state.SkipWithError("retrieval failed");
      return;
    }
  }
  state.counters["records_per_log"] = double(window.records.load()) / double(state.iterations());
}

void BM_RetrieveDatalog(benchmark::State& state) { Retrieve(state, false); }
void BM_RetrieveAndDeleteDatalog(benchmark::State& state) { Retrieve(state, true); }

void BM_CopyThroughDeviceOnly(benchmark::State& state) {
  const Setup& s = Files();
  std::vector<uint8_t> piece(kTransferPieceBytes);
  s.PutLogBack();
  for (auto _ : state) {
    if (ConnectToDevice() != 0) {
      state.SkipWithError("no connection");
      return;
    }
    auto device = device::ProcessDevice();
    const uint32_t in = device->CreateFile(u"\\Storage Card\\Orvalis\\Logs\\bench.log", device::kGenericRead, 0,
                                           device::kOpenExisting, 0x80);
    if (in == device::kInvalidHandle) {
      state.SkipWithError("cannot open the log on the device");
      return;
    }
    platform::File out;
    out.Open(s.base / "tmp" / "copy.bin", platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways);
    for (;;) {
      uint32_t got = 0;
      if (!device->ReadFile(in, piece.data(), uint32_t(piece.size()), &got)) break;
      out.Write(piece.data(), got);
      if (got != piece.size()) break;
    }
    device->CloseHandle(in);
    out.Close();
    CloseDeviceConnection();
  }
}

// Converts the local copy to `textPath`; the error, or null.
const char* ConvertLocalCopy(const fs::path& textPath) {
  CWceDatalogFile reader;
  COV3DataLogHeader header;
  platform::File text;
  if (reader.OpenFile(Files().local.c_str(), 0) != 0 || reader.ReadHeader(&header) != 0 ||
      text.Open(textPath, platform::kWrite, platform::kShareNone, platform::Disposition::CreateAlways) != 0)
    return "cannot open the files";
  DatalogTextResult r = ConvertDatalogToText(text, "bench.log", "", header, reader, [](uint32_t) {});
  text.Close();
  return r.stage == DatalogTextStage::Complete ? nullptr : "conversion failed";
}

void BM_ConvertOnly(benchmark::State& state) {
  const Setup& s = Files();
  for (auto _ : state) {
    if (const char* e = ConvertLocalCopy(s.out / "local.xls")) {
      state.SkipWithError(e);
      return;
    }
  }
}

// The text as the conversion wrote it, written again without the clock and then flushed to the
// disk with it: what a retrieval that deletes the log waits for before it does.
void BM_DurableWriteOnly(benchmark::State& state) {
  const Setup& s = Files();
  std::vector<uint8_t> text;
  if (const char* e = ConvertLocalCopy(s.out / "local.xls")) {
    state.SkipWithError(e);
    return;
  }
  if (platform::ReadWholeFile(s.out / "local.xls", text) != 0 || text.empty()) {
    state.SkipWithError("cannot read the converted text");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.ClearOut();
    platform::File out;
    if (out.Open(s.out / "bench.xls", platform::kWrite, platform::kShareNone, platform::Disposition::CreateNew) != 0 ||
        out.Write(text.data(), text.size()) != 0) {
      state.SkipWithError("cannot write the text");
      return;
    }
    state.ResumeTiming();
    if (out.Flush() != 0) {
      state.SkipWithError("flush failed");
      return;
    }
    state.PauseTiming();
    out.Close();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_RetrieveDatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RetrieveAndDeleteDatalog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CopyThroughDeviceOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ConvertOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DurableWriteOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);


}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto& s = reporter.seconds;
  if (!s.count("BM_CopyThroughDeviceOnly") || !s.count("BM_ConvertOnly")) return 0;
  const uintmax_t size = fs::file_size(Files().local);
  const double copy = s["BM_CopyThroughDeviceOnly"], conversion = s["BM_ConvertOnly"];
  const double pause = kPauseBeforeConnectMs / 1e3;
  if (s.count("BM_RetrieveDatalog")) {
    const double retrieval = s["BM_RetrieveDatalog"], sum = copy + conversion + pause;
    std::printf("log of %ju bytes, kept: retrieval %.0f ms, copy %.0f ms + conversion %.0f ms + pause before "
                "connecting %.0f ms = %.0f ms; ratio %.2f\n",
                size, retrieval * 1e3, copy * 1e3, conversion * 1e3, pause * 1e3, sum * 1e3, retrieval / sum);
  }
  if (s.count("BM_RetrieveAndDeleteDatalog") && s.count("BM_DurableWriteOnly")) {
    const double retrieval = s["BM_RetrieveAndDeleteDatalog"], durable = s["BM_DurableWriteOnly"];
    const double sum = copy + conversion + pause + durable;
    std::printf("log of %ju bytes, deleted: retrieval %.0f ms, copy %.0f ms + conversion %.0f ms + pause before "
                "connecting %.0f ms + durable write %.0f ms = %.0f ms; ratio %.2f\n",
                size, retrieval * 1e3, copy * 1e3, conversion * 1e3, pause * 1e3, durable * 1e3, sum * 1e3,
                retrieval / sum);
  }
  return 0;
}
