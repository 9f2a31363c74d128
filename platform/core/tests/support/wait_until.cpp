#include "wait_until.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// Short enough that a test is not held up by its waits, long enough that a thread polling a costly
// condition (a folder listing, a look at the processes) leaves the processor to the threads it waits
// for, under a sanitizer and with two tests a core. A wait that has lasted a while is for something
// slow (a module's time-out, a program's start, a calibration in real time): it looks less often, as
// each look wakes a sleeping thread, and the slow tests' thousands of wake-ups a second cost the
// processor more than their own work does.
std::chrono::milliseconds BetweenLooks(std::chrono::steady_clock::duration waited) {
  if (waited < std::chrono::milliseconds(250)) return std::chrono::milliseconds(2);
  if (waited < std::chrono::seconds(2)) return std::chrono::milliseconds(5);
  return std::chrono::milliseconds(10);
}

std::atomic<void (*)()> betweenLooks{nullptr};
}  // namespace

void RunBetweenLooks(void (*work)()) { betweenLooks = work; }

void LetTimePass(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now > deadline) return done();
    if (void (*work)() = betweenLooks.load()) work();
    std::this_thread::sleep_for(BetweenLooks(now - start));
  }
  return true;
}
