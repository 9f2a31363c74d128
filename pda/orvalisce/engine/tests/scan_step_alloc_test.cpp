// The scan step runs for every module scan, up to eight a second for hours: it must not allocate.
// Every allocation of this program is counted around a long run of scans through the whole step:
// averaging, statistics (with the restarts of a settling test), the datalog, the ring, the
// snapshot the window reads, and the run averages of a calibration run.
#include <gtest/gtest.h>

#include "allocation_fixture.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "engine/datalog.h"
#include "engine/engine_host.h"
#include "engine/engine_messages.h"
#include "engine/scan_buffer.h"
#include "engine/scan_step.h"
#include "engine/stats_engine.h"
#include "setup_support.h"

namespace scan_step_alloc_test {

namespace {
std::atomic<long>& gAllocations = test_allocations::count;
void* volatile gEscape = nullptr;
}  // namespace


namespace {

using namespace engine;

// A window that reads every snapshot and counts what it is told, without allocating.
class CountingHost : public ScanStepHost {
 public:
  explicit CountingHost(CScanStep& step) : step_(step) {}
  void PostMessage(uint32_t) override { ++posts; }
  void SendMessage(uint32_t m) override {
    ++sends;
    if (m == WM_KORA_NEW_SCAN) {
      uint32_t elapsed = 0;
      float cj = 0;
      if (step_.Snapshot().Read(&elapsed, values_, kMaxChannels, &cj) == 0) ++reads;
    }
  }
  void StopModuleScanning() override {}
  void EndScanning() override {}
  long posts = 0, sends = 0, reads = 0;

 private:
  CScanStep& step_;
  float values_[kMaxChannels];
};

TEST(ScanStepAllocation, WholeStepAllocatesNothing) {
  setuptest::ScratchRoot root;
  struct Case {
    const char* name;
    bool test, calibrationRun, datalog;
  };
  for (const Case& k : {Case{"plain with datalog", false, false, true}, Case{"settling test", true, false, true},
                        Case{"calibration check", false, true, false}}) {
    SCOPED_TRACE(k.name);
    CKoraExecStatsEngine stats;
    CDatalogWriter datalog;
    CAcquireFlags acquire;
    CScanDataBuffer ring(241);
    CScanStep step(stats, datalog, acquire);
    ScanRunSettings s;
    s.periodMs = 500;
    s.channelCount = kMaxChannels;
    s.test = k.test;
    s.settleSeconds = 600;
    s.averageSeconds = 600;
    s.calibrationRun = k.calibrationRun;
    s.calibrationCheck = k.calibrationRun;
    s.calRunLengthMs = 0xFFFFFFFFu;
    s.standardNominal = 100.0f;
    s.standardResistances.assign(34, 100.0f);
    ASSERT_TRUE(stats.Configure(500));
    step.Configure(s, &ring);
    for (int i = 0; i < kMaxChannels; ++i) acquire.Set(i, i % 9 != 4);
    if (k.datalog) {
      DatalogDescription d;
      d.sampleIntervalMs = 500;
      d.sensors.resize(kMaxChannels);
      for (auto& sensor : d.sensors) sensor.method = 3;
      ASSERT_EQ(datalog.OpenDatalog(d, u"A_", u"", u"", u"\\Logs\\"), 0u);
    }
    CountingHost host(step);
    double values[kMaxChannels];

    const long before = gAllocations.load();
    for (uint32_t scan = 1; scan <= 1200; ++scan) {
      for (int c = 0; c < kMaxChannels; ++c) values[c] = 100.0 + c + 0.001 * double(scan % 17);
      ASSERT_EQ(step.Process(scan * 125, values, 23.0, host), 0u);
    }
    const long during = gAllocations.load() - before;
    EXPECT_EQ(during, 0);
    EXPECT_EQ(host.reads, 300);
    EXPECT_EQ(step.OutputScans(), 300u);
    if (k.datalog) {
      EXPECT_EQ(datalog.GetLoggedRowCount(), 300u);
    }
  }
}

// The messages of the scans go through the executive's host channel: once it has its replies, a
// window that answers and lets go of them costs no allocation either.
TEST(ScanStepAllocation, SentMessagesReuseTheirReplies) {
  class AnsweringWindow : public EngineHost {
   public:
    void Post(uint32_t, uint64_t, int64_t) override {}
    void Send(uint32_t message, uint64_t, int64_t, std::shared_ptr<HostReply> reply) override {
      reply->Complete(int64_t(message) + 1);
    }
    void ShowMessageBox(const std::u16string&, const std::u16string&, uint32_t,
                        std::shared_ptr<HostReply> reply) override {
      reply->Complete(kIdOk);
    }
    void SelectFile(const FileSelectorRequest&, std::shared_ptr<HostReply> reply) override { reply->Complete(-1); }
    void PlaySound(const char16_t*, bool) override {}
  } window;
  HostChannel channel(&window);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(channel.Send(WM_KORA_NEW_SCAN).value, int64_t(WM_KORA_NEW_SCAN) + 1);

  const long before = gAllocations.load();
  long answered = 0;
  for (int i = 0; i < 2000; ++i) {
    const HostAnswer a = channel.Send(i % 2 == 0 ? WM_KORA_NEW_SCAN : WM_KORA_START_LOGGING);
    answered += !a.cancelled && a.value != 0;
  }
  EXPECT_EQ(gAllocations.load() - before, 0);
  EXPECT_EQ(answered, 2000);

  // A window that keeps a reply (it has not come to the message yet) gets a fresh one next time,
  // never the one it holds.
  class HoldingWindow : public AnsweringWindow {
   public:
    std::shared_ptr<HostReply> kept;
    void Send(uint32_t message, uint64_t w, int64_t l, std::shared_ptr<HostReply> reply) override {
      if (!kept) kept = reply;
      AnsweringWindow::Send(message, w, l, std::move(reply));
    }
  } holding;
  HostChannel second(&holding);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(second.Send(WM_KORA_NEW_SCAN).value, int64_t(WM_KORA_NEW_SCAN) + 1);
  ASSERT_NE(holding.kept, nullptr);
  EXPECT_FALSE(holding.kept->IsCancelled());
  second.Cancel();
  EXPECT_TRUE(second.Send(WM_KORA_NEW_SCAN).cancelled);
}

// The counter does see allocations, so the zero above means something.
TEST(ScanStepAllocation, CounterSeesAllocations) {
  const long before = gAllocations.load();
  {
    std::vector<float> v(100);
    gEscape = v.data();
  }
  EXPECT_GE(gAllocations.load() - before, 1);
}

}  // namespace

}  // namespace scan_step_alloc_test
