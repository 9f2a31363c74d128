// The engine against a main window built as the host contract (engine_host.h) describes it: one
// queue for posts and sends, handled on the window's own thread, sends answered there later, some
// of them given up by the window, the measurement stopped or the executive deleted by the window at
// a random moment, and Stop called from yet another thread. Under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "engine/engine_host.h"
#include "engine/kora_exec.h"
#include "exec_support.h"
#include "wait_until.h"

namespace exec_host_test {

using namespace exectest;

namespace {

// What the worker handed over, in the order it did.
struct Made {
  bool send = false;
  uint32_t message = 0;
};

// A main window: Post and Send only queue (any thread); the window's thread takes the queue in order.
class QueueHost : public engine::EngineHost {
 public:
  struct Item {
    bool send = false;
    uint32_t message = 0;
    std::shared_ptr<engine::HostReply> reply;
  };

  void Post(uint32_t message, uint64_t, int64_t) override { Queue(Item{false, message, nullptr}); }
  void Send(uint32_t message, uint64_t, int64_t, std::shared_ptr<engine::HostReply> reply) override {
    Queue(Item{true, message, std::move(reply)});
  }
  void ShowMessageBox(const std::u16string&, const std::u16string&, uint32_t,
                      std::shared_ptr<engine::HostReply> reply) override {
    reply->Complete(engine::kIdOk);
  }
  void SelectFile(const engine::FileSelectorRequest&, std::shared_ptr<engine::HostReply> reply) override {
    reply->Complete(-1);
  }
  void PlaySound(const char16_t*, bool) override {}

  // The next item, waiting at most `ms`.
  std::optional<Item> Take(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !queue_.empty(); })) return std::nullopt;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }
  std::vector<Made> MadeSoFar() {
    std::lock_guard<std::mutex> lock(m_);
    return made_;
  }
  // From now on nothing may be handed over (the executive is gone).
  void Close() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
  }
  size_t MadeAfterClose() {
    std::lock_guard<std::mutex> lock(m_);
    return madeAfterClose_;
  }

 private:
  void Queue(Item item) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (closed_) ++madeAfterClose_;
      made_.push_back(Made{item.send, item.message});
      queue_.push_back(std::move(item));
    }
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  std::vector<Made> made_;
  bool closed_ = false;
  size_t madeAfterClose_ = 0;
};

// How the window ends the round.
enum class Ending { Stop, Delete };

struct Round {
  Ending ending;
  size_t handledBeforeEnding;   // messages the window handles before it ends the measurement
  uint32_t otherStopAfterUs;    // when another thread calls Stop (0: never)
  uint32_t seed;
};

struct Outcome {
  std::vector<uint32_t> handled;  // in the window's order
  std::vector<Made> made;
  size_t madeAfterDelete = 0;
  size_t sendsAnswered = 0, sendsCancelledByWindow = 0, sendsSkipped = 0;
  size_t snapshotsRead = 0;
};

Outcome RunRound(const Round& round) {
  DeviceRoot root;
  WriteConfigFile(u"a.WAF", u"AA0000000001", u"PN-A", {Sensor(0), Sensor(1), Sensor(2)});
  FakeModule::Config config;
  config.sensorId = "AA0000000001";
  config.scanEveryMs = 500;
  FakeModule module(config);
  VirtualClock clock;
  QueueHost host;
  Outcome out;

  std::mutex execLock;  // the executive's life, for the other thread's Stop
  std::unique_ptr<CKoraExec> exec;
  std::thread other;
  // The window's thread makes the executive, handles the queue, and ends the measurement.
  std::thread window([&] {
    std::mt19937 random(round.seed);
    {
      std::lock_guard<std::mutex> lock(execLock);
      exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                         engine::kRawModeSensors, nullptr,
                                         engine::ExecDependencies{.module = &module, .clock = &clock, .startThread = {}});
    }
    if (round.otherStopAfterUs != 0) {
      other = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(round.otherStopAfterUs));  // the round's moment, on purpose
        std::lock_guard<std::mutex> lock(execLock);
        if (exec) exec->Stop();
      });
    }
    bool ended = false;
    bool stopped = false;
    for (;;) {
      // (Unless the other thread's Stop has already ended it.)
      if (!ended && exec && out.handled.size() >= round.handledBeforeEnding) {
        ended = true;
        if (round.ending == Ending::Stop) {
          exec->Stop();
        } else {
          std::lock_guard<std::mutex> lock(execLock);
          exec.reset();
          host.Close();
        }
      }
      // The round is over when the window has heard the end and the executive is gone.
      if (stopped && !exec) break;
      std::optional<QueueHost::Item> item = host.Take(5000);
      if (!item) {
        ADD_FAILURE() << "the window waited 5 s for a message";
        break;
      }
      out.handled.push_back(item->message);
      if (item->message == WM_KORA_STOPPED) {
        stopped = true;
        // The window deletes the executive when it hears the end.
        std::lock_guard<std::mutex> lock(execLock);
        exec.reset();
        host.Close();
      }
      if (!item->send) continue;
      // A send: skipped when the engine has given up on it; else answered, now or after a while,
      // or given up by the window itself.
      if (item->reply->IsCancelled()) {
        ++out.sendsSkipped;
        continue;
      }
      if (item->message == WM_KORA_NEW_SCAN && exec) {
        uint32_t elapsed = 0;
        float values[3] = {};
        if (exec->ReadScanSnapshot(&elapsed, values, nullptr) == 0) ++out.snapshotsRead;
      }
      switch (random() % 4) {
        // Now and then a little later, on purpose, to vary the order of the two threads.
        case 0: std::this_thread::sleep_for(std::chrono::microseconds(random() % 300)); [[fallthrough]];
        case 1:
        case 2:
          item->reply->Complete(0);
          ++out.sendsAnswered;
          break;
        case 3:
          item->reply->Cancel();
          ++out.sendsCancelledByWindow;
          break;
      }
    }
  });
  window.join();
  if (other.joinable()) other.join();
  // Late arrivals after the window's last look.
  LetTimePass(5);
  out.made = host.MadeSoFar();
  out.madeAfterDelete = host.MadeAfterClose();
  return out;
}

}  // namespace

// The worker's order (the window handles it in the same order, from one queue): the attach's
// messages first (unless stopped before it began), no scan before the start of the scans, WM_KORA_STOPPED exactly once and last,
// also when the executive is deleted without Stop; nothing after the executive is gone; and the
// worker never stays caught in a send the window answered late, gave up, or never reached.
TEST(ExecHostContract, OrderAndEndWithAWindowOnItsOwnThread) {
  std::mt19937 random(20240531);
  size_t scansSeen = 0, windowCancels = 0, skipped = 0;
  for (int n = 0; n < 60; ++n) {
    Round round;
    round.ending = n % 2 == 0 ? Ending::Stop : Ending::Delete;
    round.handledBeforeEnding = random() % 40;
    round.otherStopAfterUs = n % 3 == 0 ? 1 + random() % 3000 : 0;
    round.seed = random();
    SCOPED_TRACE(::testing::Message() << "round " << n << (round.ending == Ending::Stop ? " stop" : " delete")
                                      << " after " << round.handledBeforeEnding << " other stop "
                                      << round.otherStopAfterUs);
    const Outcome o = RunRound(round);

    ASSERT_FALSE(o.made.empty());
    std::vector<uint32_t> made;
    for (const Made& m : o.made) made.push_back(m.message);
    // Handled in the order made, none lost.
    EXPECT_EQ(o.handled, made);
    // Stopped before it began, the worker ends quietly: WM_KORA_STOPPED alone.
    if (made.size() > 1) {
      EXPECT_EQ(made.front(), WM_KORA_CONNECT_BEGIN);
    }
    EXPECT_EQ(std::count(made.begin(), made.end(), WM_KORA_STOPPED), 1);
    EXPECT_EQ(made.back(), WM_KORA_STOPPED);
    EXPECT_EQ(o.madeAfterDelete, 0u);
    const auto start = std::find(made.begin(), made.end(), WM_KORA_STARTING_SCANS);
    const auto firstScan = std::find(made.begin(), made.end(), WM_KORA_NEW_SCAN);
    if (firstScan != made.end()) {
      EXPECT_LT(start, firstScan);
    }
    for (const Made& m : o.made)
      EXPECT_EQ(m.send, engine::EngineMessageDelivery(m.message) == engine::Delivery::Send)
          << engine::EngineMessageName(m.message);
    scansSeen += o.snapshotsRead;
    windowCancels += o.sendsCancelledByWindow;
    skipped += o.sendsSkipped;
  }
  // The rounds did reach the scans, and both kinds of giving up happened.
  EXPECT_GT(scansSeen, 0u);
  EXPECT_GT(windowCancels, 0u);
  EXPECT_GT(skipped, 0u);
}

}  // namespace exec_host_test
