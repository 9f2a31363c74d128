#include "wait_until.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Short enough that a test is not held up by its waits, long enough that a thread polling a costly
// condition (a folder listing, a look at the processes) leaves the processor to the threads it waits
// for, under a sanitizer and with two tests a core.
constexpr std::chrono::milliseconds kBetweenLooks{2};

std::atomic<void (*)()> betweenLooks{nullptr};
}  // namespace

void RunBetweenLooks(void (*work)()) { betweenLooks = work; }

void LetTimePass(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    if (void (*work)() = betweenLooks.load()) work();
    std::this_thread::sleep_for(kBetweenLooks);
  }
  return true;
}
