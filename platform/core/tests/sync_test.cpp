#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/time.h"
#include "wait_until.h"

namespace sync_test {

using namespace platform;
using namespace std::chrono_literals;

namespace {
void WaitForWaiters(const Event& e, uint64_t n) {
  WaitUntil([&] { return e.WaiterCount() >= n; }, 20000);
  ASSERT_EQ(e.WaiterCount(), n);
}
}  // namespace

TEST(Event, AutoResetSetReleasedWaiterIsNotUndoneByReset) {
  Event e(false, false);
  std::atomic<int> result{-1};
  std::thread t([&] { result = int(e.Wait(5000)); });
  WaitForWaiters(e, 1);
  e.Set();
  e.Reset();  // must not take back the release the waiter was given
  t.join();
  EXPECT_EQ(result, int(WaitResult::Signaled));
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet) {
  Event e(false, false);
  std::atomic<int> released{0};
  // Joined on every path: a waiter still waiting when a check fails ends with its wait.
  std::vector<std::jthread> ts;
  // Long waits: a loaded machine may start the last waiter late, and every waiter is released.
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (e.Wait(20000) == WaitResult::Signaled) ++released;
    });
  WaitForWaiters(e, 3);
  e.Set();
  e.Set();
  WaitUntil([&] { return released >= 2; }, 20000);
  ASSERT_EQ(released, 2);
  // Two sets released two: the third still waits, and the event is not left set.
  LetTimePass(50);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(e.WaiterCount(), 1u);
  EXPECT_FALSE(e.IsSet());
  e.Set();
  for (auto& t : ts) t.join();
  EXPECT_EQ(released, 3);
  EXPECT_FALSE(e.IsSet());
}

TEST(Event, AutoResetWithoutWaiterStaysSetForOneWait) {
  Event e(false, false);
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
  e.Set();
  e.Reset();
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
}

TEST(Event, ManualResetReleasesAllWaitersEvenIfResetAtOnce) {
  Event e(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      if (e.Wait(5000) == WaitResult::Signaled) ++released;
    });
  WaitForWaiters(e, 4);
  e.Set();
  e.Reset();
  for (auto& t : ts) t.join();
  EXPECT_EQ(released, 4);
  EXPECT_EQ(e.Wait(0), WaitResult::Timeout);
  e.Set();
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(e.Wait(0), WaitResult::Signaled);  // stays set
}

TEST(Event, WaitTimesOutAfterItsTime) {
  Event e(false, false);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(e.Wait(80), WaitResult::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 75ms);
}

TEST(Mutex, RecursiveOwnershipAndRelease) {
  Mutex m;
  EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(m.Wait(0), WaitResult::Signaled);
  std::atomic<int> other{-1};
  std::thread([&] {
    other = int(m.Wait(20));
    EXPECT_FALSE(m.Release());  // not the owner
  }).join();
  EXPECT_EQ(other, int(WaitResult::Timeout));
  EXPECT_TRUE(m.Release());
  EXPECT_TRUE(m.Release());
  EXPECT_FALSE(m.Release());
  std::thread([&] {
    other = int(m.Wait(20));
    m.Release();
  }).join();
  EXPECT_EQ(other, int(WaitResult::Signaled));
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  auto m = CreateNamedMutex("test-abandon");
  std::thread([&] { ASSERT_EQ(m->Wait(0), WaitResult::Signaled); }).join();
  EXPECT_EQ(m->Wait(1000), WaitResult::Abandoned);  // the caller now owns it
  EXPECT_TRUE(m->Release());
  EXPECT_EQ(m->Wait(0), WaitResult::Signaled);
  EXPECT_TRUE(m->Release());
}

TEST(Mutex, WaiterIsWokenWhenOwnerThreadEnds) {
  auto m = std::make_shared<Mutex>();
  Event acquired(true, false), finish(true, false);
  std::thread owner([&] {
    m->Wait();
    acquired.Set();
    finish.Wait();
  });
  acquired.Wait();
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    result = int(m->Wait(5000));
    if (result == int(WaitResult::Abandoned)) m->Release();
  });
  // Time for the waiter to begin its wait; one that had not would find the mutex abandoned all
  // the same.
  LetTimePass(20);
  finish.Set();
  owner.join();
  waiter.join();
  EXPECT_EQ(result, int(WaitResult::Abandoned));
}

TEST(NamedObjects, SameNameSameObjectWhileAlive) {
  bool existed = true;
  auto a = CreateNamedMutex("OV_TEST_MUTEX", false, &existed);
  EXPECT_FALSE(existed);
  auto b = CreateNamedMutex("OV_TEST_MUTEX", false, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(OpenNamedMutex("OV_TEST_MUTEX").get(), a.get());
  a.reset();
  b.reset();
  EXPECT_EQ(OpenNamedMutex("OV_TEST_MUTEX"), nullptr);

  auto s1 = CreateNamedSemaphore("OV_TEST_SEM", 1, 1, &existed);
  auto s2 = CreateNamedSemaphore("OV_TEST_SEM", 5, 5, &existed);
  EXPECT_TRUE(existed);
  EXPECT_EQ(s1->Wait(0), WaitResult::Signaled);
  EXPECT_EQ(s2->Wait(0), WaitResult::Timeout);  // one object, count taken
}

TEST(Semaphore, CountsAndMaximum) {
  Semaphore s(1, 2);
  EXPECT_EQ(s.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(s.Wait(10), WaitResult::Timeout);
  int32_t previous = -1;
  EXPECT_TRUE(s.Release(2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(s.Release(1));  // would pass the maximum
  EXPECT_EQ(s.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(s.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(s.Wait(0), WaitResult::Timeout);
}

TEST(Clock, TickDifferencesSurviveTheWrap) {
  EXPECT_EQ(TicksSince(0xFFFFFFF0u, 0x10u), 0x20u);
  EXPECT_EQ(TicksSince(5u, 5u), 0u);
  uint32_t a = GetTickCount();
  LetTimePass(30);  // the tick count ages by that much
  uint32_t d = TicksSince(a, GetTickCount());
  EXPECT_GE(d, 29u);
  EXPECT_LT(d, 10000u);
}

TEST(Clock, SleepIsCutShortByStop) {
  Event stop(true, false);
  std::thread t([&] {
    WaitUntil([&] { return stop.WaiterCount() >= 1; }, 20000);  // the sleep is under way
    stop.Set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SleepUnlessStopped(20000, &stop));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  t.join();
  EXPECT_FALSE(SleepUnlessStopped(1, nullptr));
}

}  // namespace sync_test
