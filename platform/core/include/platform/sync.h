// Synchronisation objects with the waits, time-outs and results the handheld code expects:
// events (manual and auto reset), recursive mutexes that report abandonment, counting
// semaphores, and a process-wide table of named objects.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult : uint32_t {
  Signaled = 0,       // the object was acquired or was set
  Abandoned = 0x80,   // a mutex whose owner thread ended without releasing it; now owned by the caller
  Timeout = 0x102,
};

// An event. Manual reset: stays set until Reset. Auto reset: releases one waiter and clears
// itself. A Set that has released a waiter is not undone by a Reset that follows it.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initialState = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  WaitResult Wait(uint32_t timeoutMs = kInfinite);
  bool IsSet() const;
  // Threads blocked in Wait right now (lets tests line up a hand-off).
  uint64_t WaiterCount() const;

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  const bool manual_;
  bool state_;
  // Counts releases handed to waiters that have not yet woken: an auto-reset Set consumed by a
  // waiter stays consumed even if Reset runs before the waiter is scheduled.
  uint64_t pendingGrants_ = 0;
  uint64_t waiters_ = 0;
  uint64_t generation_ = 0;  // bumped by a manual-reset Set, so waiters it released still leave
};

// A recursive mutex owned by a thread. When the owner thread ends while holding it, the next
// wait acquires it with WaitResult::Abandoned.
class Mutex {
 public:
  explicit Mutex(bool initiallyOwned = false);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  WaitResult Wait(uint32_t timeoutMs = kInfinite);
  // False when the calling thread does not own the mutex.
  bool Release();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

class Semaphore {
 public:
  Semaphore(int32_t initialCount, int32_t maximumCount);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  WaitResult Wait(uint32_t timeoutMs = kInfinite);
  // False when the count would pass the maximum (nothing changes then).
  bool Release(int32_t count = 1, int32_t* previous = nullptr);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int32_t count_;
  const int32_t max_;
};

// Named objects shared within this process: the same name gives the same object while anyone
// holds it. `existed` tells whether the name was already in use.
std::shared_ptr<Mutex> CreateNamedMutex(const std::string& name, bool initiallyOwned = false, bool* existed = nullptr);
std::shared_ptr<Semaphore> CreateNamedSemaphore(const std::string& name, int32_t initial, int32_t maximum,
                                                bool* existed = nullptr);
std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset, bool initialState,
                                        bool* existed = nullptr);
// Existing object only; null when no object of that name and kind is alive.
std::shared_ptr<Mutex> OpenNamedMutex(const std::string& name);

// Sleeps up to `ms`, returning early (true) when `stop` is set. A null stop sleeps plainly.
bool SleepUnlessStopped(uint32_t ms, Event* stop);
void Sleep(uint32_t ms);

}  // namespace platform
