// A datalog retrieval over the older serial link on a pseudo-terminal, the test peer answering as
// soon as the PC's drain after each send lets it: data items of 80 values per second, beside the
// time the same bytes would take on a 57600-baud line (10 bits a byte). The link's polling (100 ms
// while waiting for a start byte, 10 ms while reading) and the drain after each send set a floor
// per packet that a pseudo-terminal does not hide.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "interfac/device_access.h"
#include "interfac/serial_session.h"
#include "v2peer/scripts.h"

namespace {

constexpr size_t kValues = 80;
constexpr uint32_t kPort = 7;

class Host : public v2link::SerialSessionHost {
 public:
  explicit Host(std::string path) : path_(std::move(path)) {}
  void UpdateTransferStatus(int code, std::pair<int, int>) override {
    if (code == v2link::serial_status::kWaiting) waiting = true;
  }
  std::optional<v2link::SerialFileChoice> AskFileName(const v2link::SerialFileDialog&) override {
    return v2link::SerialFileChoice{path_, {}};
  }
  void ShowWarning(const std::string&, const std::string&) override {}
  std::atomic<bool> waiting{false};

 private:
  std::string path_;
};

// Bytes on the wire for one data item and its acknowledgement.
double WireSecondsPerItem() {
  const double item = 13 + (8 + 4 + (4 + 8.0 * kValues)) + 4;  // header, payload, checksum
  const double ack = 21 + 4;
  return (item + ack) * 10.0 / 57600.0;
}

void BM_DatalogRetrieval(benchmark::State& state) {
  const size_t items = size_t(state.range(0));
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("v2link-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "desktop");
  setenv("ORVALIS_DESKTOP_ROOT", (dir / "desktop").c_str(), 1);
  LastDataDir().Set(dir.string());

  v2peer::Peer peer;
  if (!peer.Publish(dir / "desktop", kPort)) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  // The least delay the PC's drain (one 10 ms pause and an empty read) lets through.
  peer.SetAnswerDelayMs(15);
  // A wafer without sensors, so that the three packets before the items weigh little beside them.
  v2peer::Wafer wafer;
  std::vector<std::vector<v2peer::DataRow>> data(items, {{1000, std::vector<double>(kValues, 21.5)}});
  for (size_t i = 0; i < items; ++i) data[i][0].timeMs = uint32_t(1000 * (i + 1));
  v2peer::DataSpec spec;
  spec.announcedItems = uint32_t(items);
  v2peer::ScriptOptions options;
  options.answerTimeoutMs = 5000;

  for (auto _ : state) {
    Host host((dir / "bench.xls").string());
    std::atomic<int> cancel{0};
    v2link::SerialSessionParams params;
    params.operation = v2link::kSerialRetrieveDatalog;
    params.portNumber = kPort;
    params.host = &host;
    params.cancelFlag = &cancel;
    auto session = std::async(std::launch::async, [&] { return v2link::RunSerialSession(params); });
    while (!host.waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = v2peer::RetrieveDatalog(peer, spec, wafer, data, options);
    const int result = session.get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.completed || result != 0) {
      state.SkipWithError(("transfer failed: " + outcome.failure).c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(items));
  state.counters["wire_s_per_item"] = WireSecondsPerItem();
  state.counters["wire_items_per_s"] = 1.0 / WireSecondsPerItem();
  peer.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace

// 10,000 items take about 20 minutes at this floor; 200 give the same per-item figure.
BENCHMARK(BM_DatalogRetrieval)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
