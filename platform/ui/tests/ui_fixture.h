// The Qt application of a test program (offscreen) and waiting while events run.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "wait_until.h"

// Creates the test program's one QApplication on first use: offscreen, "Tahoma" substituted, the
// Fusion style whatever the machine's settings. From then on WaitUntil runs the waiting thread's
// events between its looks.
void EnsureQtApp();
// Runs events for a while: the time a check that something does not happen gives it to happen.
void RunEventsFor(int ms);
// A test's threads that may wait on the GUI thread (a send, a box): joined while the GUI thread
// keeps running events, and joined on every path, a failing check included, when they go.
class GuiThreads {
 public:
  GuiThreads() = default;
  GuiThreads(const GuiThreads&) = delete;
  GuiThreads& operator=(const GuiThreads&) = delete;
  ~GuiThreads() { JoinWhilePumping(); }
  template <typename F>
  void Start(F&& f) {
    ++running_;
    threads_.emplace_back([this, f = std::forward<F>(f)]() mutable {
      f();
      --running_;
    });
  }
  // Runs events until every thread has ended or the time is up, then joins; whether they ended in time.
  bool JoinWhilePumping(int timeoutMs = 60000) {
    const bool ended = WaitUntil([&] { return running_.load() == 0; }, timeoutMs);
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    return ended;
  }
  // Joins without running events: for threads that must end without the GUI thread's help.
  void JoinQuietly() {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  std::atomic<int> running_{0};
  std::vector<std::thread> threads_;
};

// Where tests leave files for people to look at (screenshots): test-artefacts in the build folder.
std::filesystem::path ArtefactDir();
