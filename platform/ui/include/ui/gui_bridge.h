// The one way other threads reach the GUI thread: Post (queued, in order, never blocks) and Send
// (blocks until the GUI thread has run the call and returns its result, or "cancelled").
//
// Every window that other threads talk to owns a GuiBridge, made on the GUI thread; the threads keep
// a shared_ptr to it, never a pointer to the window. Closing the bridge (the window's end) drops
// what is still queued and cancels every send waiting on it; later posts are refused and later sends
// return "cancelled" at once, so a thread that outlives the window never touches it.
//
// Order: calls run on the GUI thread in the order they were queued, whatever thread queued them, so
// a send is never handled before the posts its thread made ahead of it.
//
// Threads: other threads touch no Qt object. The queue is ours (std::mutex); the GUI thread is woken
// through an eventfd watched by a QSocketNotifier. No lock is held while a call runs or while a send
// waits, so a call may itself post, send to another bridge, or open a modal box.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ui {

class BridgeWaker;

// Lets a waiting Send give up, from any thread. One token can serve many sends (a transfer, a
// measurement); once cancelled it stays so, and every send that waits on it, or starts with it,
// returns "cancelled". Copies share the same state.
class CancelToken {
 public:
  CancelToken();
  void Cancel() const;
  bool IsCancelled() const;

 private:
  friend class GuiBridge;
  struct State;
  std::shared_ptr<State> state_;
};

struct SendResult {
  bool cancelled = false;  // the call was not answered (cancel, closed bridge, sent from the GUI thread)
  int64_t value = 0;       // the call's result; 0 when cancelled
};

class GuiBridge : public std::enable_shared_from_this<GuiBridge> {
 public:
  using Call = std::function<int64_t()>;

  // On the GUI thread, with the Qt application running or about to run.
  static std::shared_ptr<GuiBridge> Create();
  ~GuiBridge();
  GuiBridge(const GuiBridge&) = delete;
  GuiBridge& operator=(const GuiBridge&) = delete;

  // Any thread. Queues `fn` for the GUI thread and returns at once; false when the bridge is closed
  // (the call is dropped).
  bool Post(std::function<void()> fn);

  // Any thread but the GUI thread (there it returns "cancelled" at once: nobody could answer).
  // Queues `fn` and waits until the GUI thread has run it, the token is cancelled, or the bridge is
  // closed. A call that has not started when the wait ends is skipped; one that is running finishes,
  // but its result is dropped. `fn` must therefore own what it uses (capture by value).
  SendResult Send(Call fn, const CancelToken& cancel = CancelToken());

  // GUI thread: drops everything queued, cancels every waiting send, refuses everything after.
  void Close();
  bool IsClosed() const;

  // True on the thread that created the bridge.
  bool OnGuiThread() const { return std::this_thread::get_id() == guiThread_; }

  // GUI thread: runs what is queued now (tests and shutdown paths that cannot wait for the loop).
  void RunPending();

 private:
  struct SendState;
  struct Item {
    std::function<void()> run;
    std::shared_ptr<SendState> send;  // null for a post
  };
  friend class BridgeWaker;
  friend class CancelToken;
  GuiBridge();
  bool Enqueue(Item item);
  void ScheduleDrain();
  void RunOne();
  static void Abandon(const std::shared_ptr<SendState>& send);

  const std::thread::id guiThread_;
  BridgeWaker* waker_ = nullptr;  // GUI thread; owns the eventfd that other threads write
  bool drainScheduled_ = false;   // GUI thread
  mutable std::mutex m_;
  int wakeFd_ = -1;               // under m_
  std::deque<Item> queue_;        // under m_
  bool closed_ = false;           // under m_
};

}  // namespace ui
