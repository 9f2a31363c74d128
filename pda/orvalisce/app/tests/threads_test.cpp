// Other threads reach the main window only through its bridge: their posts arrive in the order each
// thread made them, a send waits for the window's answer, and when the window ends while they are
// still posting and sending, their posts are refused and their sends cancelled without touching it.
// Runs under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "ui/gui_bridge.h"

namespace threads_test {

TEST(MainWindowThreads, PostsAndSendsFromWorkersWhileTheWindowEnds) {
  EnsureQtApp();
  TestDevice device;
  AppInstance instance;
  instance.executable = ProgramPath();
  auto app = std::make_unique<COrvalisCeApp>();
  app->SetHandheldSystem(std::make_unique<FakeSystem>());
  int quits = 0;
  app->postQuit = [&](int) { ++quits; };
  // The program's own message numbers, as a worker would post them: thread in wParam, count in lParam.
  constexpr uint32_t kWorkerMessage = winmsg::kUser + 200;
  std::map<uint64_t, std::vector<int64_t>> seen;  // GUI thread only
  app->messageObserver = [&](uint32_t m, uint64_t w, int64_t l) {
    if (m == kWorkerMessage) seen[w].push_back(l);
  };
  ASSERT_EQ(app->InitInstance(&instance), 1);

  constexpr int kWorkers = 4;
  std::atomic<bool> windowEnded{false}, stop{false};
  std::atomic<int> postedBeforeEnd{0}, refusedAfterEnd{0}, acceptedAfterEnd{0}, sendsAnswered{0}, sendsCancelled{0};
  std::atomic<int> running{kWorkers};
  std::vector<std::thread> workers;
  COrvalisCeApp* target = app.get();
  for (int t = 0; t < kWorkers; ++t) {
    workers.emplace_back([&, t] {
      // A worker keeps the bridge, never the window.
      std::shared_ptr<ui::GuiBridge> bridge = target->bridge();
      for (int64_t n = 0; !stop.load(); ++n) {
        const bool ended = windowEnded.load();
        const bool accepted = target->PostMessage(kWorkerMessage, uint64_t(t), n);
        if (ended) (accepted ? acceptedAfterEnd : refusedAfterEnd)++;
        if (!ended && accepted) ++postedBeforeEnd;
        if (n % 16 == 0) {
          const ui::SendResult r = bridge->Send([] { return int64_t(1); });
          (r.cancelled ? sendsCancelled : sendsAnswered)++;
        }
        if (n % 64 == 0) std::this_thread::yield();
      }
      --running;
    });
  }
  // Not an ASSERT: the workers end only through the window's end and the stop below, whatever this found.
  EXPECT_TRUE(WaitUntil([&] { return sendsAnswered.load() >= 20 && seen.size() == size_t(kWorkers); }, 20000));
  app->DestroyMainWindow();
  windowEnded = true;
  const size_t handledAtEnd = [&] {
    size_t n = 0;
    for (const auto& s : seen) n += s.second.size();
    return n;
  }();
  WaitUntil([&] { return refusedAfterEnd.load() >= kWorkers * 10; }, 10000);
  stop = true;
  WaitUntil([&] { return running.load() == 0; }, 10000);
  for (auto& w : workers) w.join();

  EXPECT_EQ(quits, 1);
  EXPECT_EQ(acceptedAfterEnd.load(), 0);
  EXPECT_GT(refusedAfterEnd.load(), 0);
  EXPECT_GT(sendsAnswered.load(), 0);
  // Nothing reached the window after its end.
  size_t handled = 0;
  for (const auto& s : seen) handled += s.second.size();
  EXPECT_EQ(handled, handledAtEnd);
  EXPECT_LE(handled, size_t(postedBeforeEnd.load()));
  // Each worker's posts arrived in the order it made them, none twice.
  for (const auto& [thread, counts] : seen)
    for (size_t i = 1; i < counts.size(); ++i) ASSERT_LT(counts[i - 1], counts[i]) << "worker " << thread;
  app.reset();
}

}  // namespace threads_test
