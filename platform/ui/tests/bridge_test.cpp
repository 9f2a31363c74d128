// The GUI-thread bridge under several sending threads: order of posts and sends, cancellation before
// and during a call, a window that ends while sends wait, nested loops, and a long run with cancels
// at random moments. Built and run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ui/gui_bridge.h"
#include "ui_fixture.h"
#include "wait_until.h"

namespace bridge_test {

using namespace std::chrono_literals;
using ui::CancelToken;
using ui::GuiBridge;
using ui::SendResult;

namespace {

// A window that owns its bridge and closes it when it goes, as the programs' windows do.
class BridgedWindow : public QWidget {
 public:
  BridgedWindow() : bridge(GuiBridge::Create()) {}
  ~BridgedWindow() override { bridge->Close(); }
  std::shared_ptr<GuiBridge> bridge;
};

}  // namespace

TEST(GuiBridge, EachThreadsPostsAndSendsAreHandledInTheOrderItMadeThem) {
  EnsureQtApp();
  auto bridge = GuiBridge::Create();
  constexpr int kThreads = 4, kRounds = 150;
  std::map<int, std::vector<int>> seen;  // GUI thread only
  std::atomic<int> wrongAnswers{0}, cancelled{0};
  GuiThreads threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.Start([&, t, bridge] {
      for (int round = 0; round < kRounds; ++round) {
        for (int k = 0; k < 3; ++k) bridge->Post([&, t, n = round * 3 + k] { seen[t].push_back(n); });
        // The send sees every post its thread made before it.
        const SendResult r = bridge->Send([&, t] { return int64_t(seen[t].empty() ? -1 : seen[t].back()); });
        if (r.cancelled) ++cancelled;
        if (r.value != round * 3 + 2) ++wrongAnswers;
      }
    });
  }
  ASSERT_TRUE(threads.JoinWhilePumping());
  EXPECT_EQ(cancelled.load(), 0);
  EXPECT_EQ(wrongAnswers.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kRounds * 3));
    for (int n = 0; n < kRounds * 3; ++n) ASSERT_EQ(seen[t][size_t(n)], n);
  }
  bridge->Close();
}

TEST(GuiBridge, ACancelledSendReturnsAtOnceAndItsCallNeverRuns) {
  EnsureQtApp();
  auto bridge = GuiBridge::Create();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  CancelToken token;
  std::atomic<bool> sending{false};
  SendResult result{.cancelled = false, .value = 99};
  // The GUI thread runs no events here: the send waits until the cancel, and only the cancel ends it.
  std::thread sender([&] {
    sending = true;
    result = bridge->Send([ran] { *ran = true; return int64_t(1); }, token);
  });
  while (!sending) std::this_thread::yield();
  // The GUI thread must run no events meanwhile. A sender that has not queued its call by then
  // finds the token cancelled and returns the same way.
  LetTimePass(50);
  token.Cancel();
  sender.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.value, 0);
  RunEventsFor(50);
  EXPECT_FALSE(*ran);
  // A token cancelled before the send: nothing is queued, nothing waits.
  EXPECT_TRUE(token.IsCancelled());
  std::thread late([&] { result = bridge->Send([ran] { *ran = true; return int64_t(2); }, token); });
  late.join();
  EXPECT_TRUE(result.cancelled);
  RunEventsFor(20);
  EXPECT_FALSE(*ran);
  // The bridge itself goes on serving other sends.
  std::atomic<int64_t> value{0};
  GuiThreads threads;
  threads.Start([&] { value = bridge->Send([] { return int64_t(7); }).value; });
  ASSERT_TRUE(threads.JoinWhilePumping());
  EXPECT_EQ(value.load(), 7);
}

TEST(GuiBridge, ACancelWhileTheCallRunsEndsTheWaitAndDropsTheResult) {
  EnsureQtApp();
  auto bridge = GuiBridge::Create();
  CancelToken token;
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto senderReturned = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> wasCancelled{false};
  GuiThreads threads;
  threads.Start([&, bridge, token] {
    const SendResult r = bridge->Send(
        [started, senderReturned] {
          // A call that waits for its user (a modal box): it ends only after the sender gave up.
          *started = true;
          WaitUntil([&] { return senderReturned->load(); }, 5000);
          return int64_t(42);
        },
        token);
    wasCancelled = r.cancelled;
    *senderReturned = true;
  });
  threads.Start([started, token] {
    WaitUntil([&] { return started->load(); }, 60000);
    token.Cancel();
  });
  ASSERT_TRUE(threads.JoinWhilePumping());
  EXPECT_TRUE(wasCancelled);
  EXPECT_TRUE(*senderReturned);
}

TEST(GuiBridge, AWindowEndingWhileSendsWaitCancelsThemAndRefusesWhatComesAfter) {
  EnsureQtApp();
  auto window = std::make_unique<BridgedWindow>();
  std::shared_ptr<GuiBridge> bridge = window->bridge;
  constexpr int kSenders = 6;
  auto ran = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> waiting{0}, cancelled{0}, refusedPosts{0};
  GuiThreads threads;
  for (int i = 0; i < kSenders; ++i) {
    // Each thread keeps the bridge, never the window.
    threads.Start([&, bridge, ran] {
      ++waiting;
      if (bridge->Send([ran] { ++*ran; return int64_t(1); }).cancelled) ++cancelled;
      if (!bridge->Post([ran] { ++*ran; })) ++refusedPosts;
      if (bridge->Send([ran] { ++*ran; return int64_t(1); }).cancelled) ++cancelled;
    });
  }
  while (waiting.load() < kSenders) std::this_thread::yield();
  // The GUI thread must run no events meanwhile; a sender that has not queued its call by then
  // finds the bridge closed, with the same result.
  LetTimePass(50);
  // The window goes while every sender waits; no event has run, so no call has started.
  window.reset();
  threads.JoinQuietly();
  EXPECT_EQ(cancelled.load(), 2 * kSenders);
  EXPECT_EQ(refusedPosts.load(), kSenders);
  RunEventsFor(50);
  EXPECT_EQ(ran->load(), 0);
  EXPECT_TRUE(bridge->IsClosed());
}

TEST(GuiBridge, ASendFromTheGuiThreadIsRefusedRatherThanDeadlocking) {
  EnsureQtApp();
  auto bridge = GuiBridge::Create();
  bool ran = false;
  const SendResult r = bridge->Send([&] {
    ran = true;
    return int64_t(1);
  });
  EXPECT_TRUE(r.cancelled);
  RunEventsFor(20);
  EXPECT_FALSE(ran);
}

TEST(GuiBridge, ACallThatRunsANestedLoopDoesNotHoldUpTheCallsBehindIt) {
  EnsureQtApp();
  auto bridge = GuiBridge::Create();
  std::vector<std::string> order;
  bool secondRan = false;
  bridge->Post([&] {
    order.push_back("first begins");
    WaitUntil([&] { return secondRan; }, 3000);  // a modal box's loop
    order.push_back("first ends");
  });
  bridge->Post([&] {
    order.push_back("second");
    secondRan = true;
  });
  bridge->Post([&] { order.push_back("third"); });
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first begins", "second", "third", "first ends"}));
}

TEST(GuiBridge, SendersPostersAndCancelsAtRandomMomentsThenTheWindowEnds) {
  EnsureQtApp();
  auto window = std::make_unique<BridgedWindow>();
  std::shared_ptr<GuiBridge> bridge = window->bridge;
  constexpr int kSenders = 4, kCalls = 400;
  std::atomic<int> wrong{0}, answered{0}, cancelledCount{0}, finished{0};
  // Tokens being waited on, for the canceller to pick from.
  std::mutex tokensLock;
  std::vector<CancelToken> live;
  auto posted = std::make_shared<std::atomic<int>>(0);
  GuiThreads threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.Start([&, t, bridge, posted] {
      std::mt19937 rng(unsigned(1234 + t));
      for (int i = 0; i < kCalls; ++i) {
        if (rng() % 3 == 0) bridge->Post([posted] { ++*posted; });
        CancelToken token;
        {
          std::lock_guard lock(tokensLock);
          live.push_back(token);
        }
        const int64_t input = t * 100000 + i;
        const SendResult r = bridge->Send([input] { return input * 2; }, token);
        if (r.cancelled) {
          ++cancelledCount;
        } else {
          ++answered;
          if (r.value != input * 2) ++wrong;
        }
      }
      ++finished;
    });
  }
  threads.Start([&] {
    std::mt19937 rng(99);
    while (finished.load() < kSenders) {
      {
        std::lock_guard lock(tokensLock);
        if (!live.empty()) {
          const size_t pick = rng() % live.size();
          live[pick].Cancel();
          live.erase(live.begin() + long(pick));
        }
        if (live.size() > 64) live.erase(live.begin(), live.begin() + 32);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 300));  // cancels at random moments, on purpose
    }
  });
  // Run the calls for a while, then end the window while the senders are still busy.
  WaitUntil([&] { return answered.load() > kSenders * kCalls / 4; }, 20000);
  window.reset();
  ASSERT_TRUE(threads.JoinWhilePumping());
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(answered.load() + cancelledCount.load(), kSenders * kCalls);
  EXPECT_GT(answered.load(), 0);
  EXPECT_GT(cancelledCount.load(), 0);
}

}  // namespace bridge_test
