// Transfer threads report to the window while it runs: status lines and progress records posted
// from workers arrive on the GUI thread in the order they were made, a result box asked for by a
// worker is shown on the GUI thread while the worker waits, and posts that race the window's end
// are dropped with their records freed. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressBar>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "interfac/interface_dlg.h"
#include "interfac/transfer_window.h"
#include "ui/dialog_service.h"
#include "window_fixture.h"

namespace threads_test {

namespace {
std::unique_ptr<TransferProgress> Record(int i, int n) {
  return std::make_unique<TransferProgress>(TransferProgress{"f" + std::to_string(i), i, n, 1, 1, i, n});
}
}  // namespace

TEST(Threads, WorkersPostStatusAndProgressInOrder) {
  EnsureQtApp();
  TestDesktop desktop;
  RecordingOperations ops;
  CInterfaceDlg w(0, ops);
  w.show();
  constexpr int kSteps = 400;
  std::atomic<bool> done{false};
  GuiThreads worker;
  worker.Start([&] {
    w.SetTransferIdle(false);
    w.PostTransferProgress(2, 1);
    for (int i = 1; i <= kSteps; ++i) {
      w.PostTransferProgress(3, 0, Record(i, kSteps));
      UpdateTransferStatus(13, {i, kSteps});
    }
    w.PostTransferProgress(5, 100);
    UpdateTransferStatus(16);
    done = true;
  });
  // The GUI thread samples what it shows while the worker runs: the file bar never goes back.
  int last = 0;
  bool monotonic = true;
  ASSERT_TRUE(WaitUntil([&] {
    const int v = w.fileProgress()->isVisible() ? w.fileProgress()->value() : last;
    if (v < last) monotonic = false;
    last = v;
    return done.load() && w.statusText() == "Transfer complete.";
  }, 20000));
  EXPECT_TRUE(worker.JoinWhilePumping());
  EXPECT_TRUE(monotonic);
  EXPECT_FALSE(w.busy());
  EXPECT_FALSE(w.fileProgress()->isVisible());
}

TEST(Threads, AWorkersResultBoxIsShownOnTheGuiThreadWhileItWaits) {
  EnsureQtApp();
  TestDesktop desktop;
  RecordingOperations ops;
  CInterfaceDlg w(0, ops);
  ui::ScriptedAnswerer answers;
  std::thread::id boxThread;
  answers.onBox = [&](const ui::MessageBoxRequest&) { boxThread = std::this_thread::get_id(); };
  std::atomic<bool> returned{false};
  GuiThreads worker;
  worker.Start([&] {
    w.ReportTransferResult(5);
    returned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return returned.load(); }, 10000));
  worker.JoinQuietly();
  EXPECT_EQ(boxThread, std::this_thread::get_id());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(w.statusText(), "Communications timed out.\r\nTransfer cancelled.\r\nReady for next action...");
}

TEST(Threads, PostsRacingTheWindowsEndAreDroppedSafely) {
  EnsureQtApp();
  TestDesktop desktop;
  RecordingOperations ops;
  for (int round = 0; round < 5; ++round) {
    auto w = std::make_unique<CInterfaceDlg>(0, ops);
    CInterfaceDlg* raw = w.get();
    std::atomic<bool> stop{false};
    std::atomic<int> statusCalls{0};
    // The status worker outlives the window: it reaches the window only through the status
    // channel, which ends with the window.
    std::thread statusWorker([&] {
      while (!stop) {
        UpdateTransferStatus(11, {statusCalls.load(), 9});
        ++statusCalls;
      }
    });
    std::thread progressWorker([raw] {
      for (int i = 0; i < 200; ++i) raw->PostTransferProgress(4, 0, Record(i, 200));
    });
    WaitUntil([&] { return statusCalls.load() > 50; }, 2000);
    progressWorker.join();
    w.reset();
    WaitUntil([&] { return false; }, 20);
    stop = true;
    statusWorker.join();
  }
}

}  // namespace threads_test
