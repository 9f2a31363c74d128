/*
 * Provides events, recursive mutexes and semaphores with millisecond time-outs, plus tables that
 * share them by name inside this process. Each object guards its counters with a std::mutex and
 * blocks on a condition variable through WaitFor. A mutex also enters itself in a list kept per
 * thread, so that a thread ending while it holds one passes it on as abandoned. The name tables
 * hold weak pointers: an object lives only as long as somebody outside holds it.
 */
#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace platform {

namespace {
using Clock = std::chrono::steady_clock;

// Waits on `cv` until `ready()` or the time-out; true when ready.
template <typename Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred ready) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock, ready);
    return true;
  }
  // The deadline is fixed once, so early wake-ups do not lengthen the wait. ready is tested before
  // blocking, which makes a time-out of 0 a plain poll.
  return cv.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeoutMs), ready);
}
}  // namespace

// ---- Event ------------------------------------------------------------------------------------

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), state_(initialState) {}

void Event::Set() {
  std::lock_guard<std::mutex> lock(m_);
  if (manual_) {
    state_ = true;
    // Lets waiters out even if Reset clears state_ before they run: one that started at generation
    // 4 sees 5 and leaves.
    ++generation_;
    cv_.notify_all();
    return;
  }
  // A grant is made only for a waiter that has none yet. With two waiters, two Sets make two
  // grants, and a third Set is kept in state_ for a later Wait.
  if (waiters_ > pendingGrants_) {
    ++pendingGrants_;
    cv_.notify_all();  // the grant is taken by whichever waiter runs first; the rest wait on
  } else {
    state_ = true;
  }
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_);
  state_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(m_);
  // Grants do not show here: an auto-reset Set that released a waiter leaves this false.
  return state_;
}

uint64_t Event::WaiterCount() const {
  std::lock_guard<std::mutex> lock(m_);
  return waiters_;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  if (manual_) {
    const uint64_t gen = generation_;
    ++waiters_;
    bool ok = WaitFor(cv_, lock, timeoutMs, [&] { return state_ || generation_ != gen; });
    --waiters_;
    return ok ? WaitResult::Signaled : WaitResult::Timeout;
  }
  // Auto reset. A Set while threads wait hands its release to one waiter at once (a grant), so a
  // Reset that follows cannot take it back.
  if (state_) {
    state_ = false;
    return WaitResult::Signaled;
  }
  ++waiters_;
  bool ok = WaitFor(cv_, lock, timeoutMs, [&] { return pendingGrants_ > 0 || state_; });
  --waiters_;
  if (!ok) return WaitResult::Timeout;
  // Grants are used up before state_, which keeps pendingGrants_ from exceeding waiters_ once this
  // thread has left.
  if (pendingGrants_ > 0) {
    --pendingGrants_;
  } else {
    state_ = false;
  }
  return WaitResult::Signaled;
}

// ---- Mutex ------------------------------------------------------------------------------------

struct Mutex::State {
  std::mutex m;
  std::condition_variable cv;
  std::thread::id owner;
  uint32_t recursion = 0;
  bool abandoned = false;
};

namespace {
// Mutexes held by this thread; whatever is still held when the thread ends is abandoned.
struct OwnedMutexes {
  std::vector<std::weak_ptr<Mutex::State>> held;
  ~OwnedMutexes() {
    const auto me = std::this_thread::get_id();
    for (auto& w : held) {
      // An expired entry belongs to a mutex that was destroyed, and there is nothing left to
      // release.
      if (auto s = w.lock()) {
        std::lock_guard<std::mutex> lock(s->m);
        if (s->owner == me && s->recursion > 0) {
          s->owner = std::thread::id();
          s->recursion = 0;
          // The next thread to acquire the mutex is told once, through WaitResult::Abandoned.
          s->abandoned = true;
          s->cv.notify_one();
        }
      }
    }
  }
  void Add(const std::shared_ptr<Mutex::State>& s) {
    held.erase(std::remove_if(held.begin(), held.end(), [](auto& w) { return w.expired(); }), held.end());
    held.push_back(s);
  }
  void Remove(const Mutex::State* s) {
    held.erase(std::remove_if(held.begin(), held.end(),
                              [s](auto& w) {
                                auto p = w.lock();
                                return !p || p.get() == s;
                              }),
               held.end());
  }
};
thread_local OwnedMutexes t_owned;
}  // namespace

Mutex::Mutex(bool initiallyOwned) : s_(std::make_shared<State>()) {
  if (initiallyOwned) {
    s_->owner = std::this_thread::get_id();
    s_->recursion = 1;
    t_owned.Add(s_);
  }
}

Mutex::~Mutex() = default;

WaitResult Mutex::Wait(uint32_t timeoutMs) {
  const auto me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(s_->m);
  // The owner only goes one level deeper and never blocks. Each such Wait needs its own Release.
  if (s_->recursion > 0 && s_->owner == me) {
    ++s_->recursion;
    return WaitResult::Signaled;
  }
  bool ok = WaitFor(s_->cv, lock, timeoutMs, [&] { return s_->recursion == 0; });
  if (!ok) return WaitResult::Timeout;
  s_->owner = me;
  s_->recursion = 1;
  bool abandoned = s_->abandoned;
  // Cleared on hand-over, so later owners get Signaled. Abandoned still means that the caller now
  // owns the mutex.
  s_->abandoned = false;
  lock.unlock();
  // Done once per ownership, not per level, to match the Remove on the last Release. The list
  // belongs to this thread and needs no lock.
  t_owned.Add(s_);
  return abandoned ? WaitResult::Abandoned : WaitResult::Signaled;
}

bool Mutex::Release() {
  std::unique_lock<std::mutex> lock(s_->m);
  if (s_->recursion == 0 || s_->owner != std::this_thread::get_id()) return false;
  if (--s_->recursion == 0) {
    s_->owner = std::thread::id();
    lock.unlock();
    s_->cv.notify_one();
    t_owned.Remove(s_.get());
  }
  return true;
}

// ---- Semaphore --------------------------------------------------------------------------------

Semaphore::Semaphore(int32_t initialCount, int32_t maximumCount)
    : count_(std::clamp(initialCount, 0, std::max(maximumCount, 1))), max_(std::max(maximumCount, 1)) {}

WaitResult Semaphore::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_);
  bool ok = WaitFor(cv_, lock, timeoutMs, [&] { return count_ > 0; });
  if (!ok) return WaitResult::Timeout;
  --count_;
  return WaitResult::Signaled;
}

bool Semaphore::Release(int32_t count, int32_t* previous) {
  std::lock_guard<std::mutex> lock(m_);
  // Written as a subtraction so that the sum cannot overflow. With a maximum of 5 and a count of
  // 3, releasing 3 is refused entirely and *previous stays untouched.
  if (count <= 0 || count > max_ - count_) return false;
  if (previous) *previous = count_;
  count_ += count;
  if (count == 1)
    cv_.notify_one();
  else
    cv_.notify_all();
  return true;
}

// ---- Named objects ----------------------------------------------------------------------------

namespace {
std::mutex g_namesLock;
template <typename T>
std::map<std::string, std::weak_ptr<T>>& Table() {
  // There is one table per object type, so an event and a mutex may carry the same name.
  static std::map<std::string, std::weak_ptr<T>> table;
  return table;
}

template <typename T, typename Make>
std::shared_ptr<T> FindOrCreate(const std::string& name, bool* existed, Make make) {
  // Held through make() as well, so two threads cannot create the same name twice. make must not
  // call back into the named functions, as this lock is not recursive.
  std::lock_guard<std::mutex> lock(g_namesLock);
  auto& table = Table<T>();
  if (!name.empty()) {
    auto it = table.find(name);
    if (it != table.end()) {
      if (auto p = it->second.lock()) {
        if (existed) *existed = true;
        return p;
      }
    }
  }
  if (existed) *existed = false;
  // Reached for an unnamed object, a new name, or a name whose object is gone.
  auto p = make();
  if (!name.empty()) {
    table[name] = p;
    // Forget names whose objects are gone, so the table stays small.
    for (auto it = table.begin(); it != table.end();) it = it->second.expired() ? table.erase(it) : std::next(it);
  }
  return p;
}
}  // namespace

std::shared_ptr<Mutex> CreateNamedMutex(const std::string& name, bool initiallyOwned, bool* existed) {
  bool found = false;
  // If the mutex already exists, initiallyOwned has no effect: the caller does not own it and has
  // to Wait.
  auto m = FindOrCreate<Mutex>(name, &found, [&] { return std::make_shared<Mutex>(initiallyOwned); });
  if (existed) *existed = found;
  return m;
}

std::shared_ptr<Semaphore> CreateNamedSemaphore(const std::string& name, int32_t initial, int32_t maximum,
                                                bool* existed) {
  return FindOrCreate<Semaphore>(name, existed, [&] { return std::make_shared<Semaphore>(initial, maximum); });
}

std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset, bool initialState, bool* existed) {
  return FindOrCreate<Event>(name, existed, [&] { return std::make_shared<Event>(manualReset, initialState); });
}

std::shared_ptr<Mutex> OpenNamedMutex(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_namesLock);
  auto& table = Table<Mutex>();
  auto it = table.find(name);
  // lock() gives null as well when the last holder has gone but the name has not been swept out
  // yet.
  return it == table.end() ? nullptr : it->second.lock();
}

bool SleepUnlessStopped(uint32_t ms, Event* stop) {
  if (stop == nullptr) {
    Sleep(ms);
    return false;
  }
  // A manual-reset stop event stays set, so waiting on it does not consume it.
  return stop->Wait(ms) == WaitResult::Signaled;
}

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace platform
