#include "ui/gui_bridge.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>

namespace ui {

// ---- Cancellation -----------------------------------------------------------------------------------

struct GuiBridge::SendState {
  enum class Phase { Queued, Running, Done, Abandoned };
  std::mutex m;
  std::condition_variable cv;
  Phase phase = Phase::Queued;
  int64_t value = 0;
};

struct CancelToken::State {
  std::mutex m;
  bool cancelled = false;
  // The sends waiting on this token now; each is woken by Cancel.
  std::vector<std::weak_ptr<GuiBridge::SendState>> waiting;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::Cancel() const {
  std::vector<std::weak_ptr<GuiBridge::SendState>> waiting;
  {
    std::lock_guard lock(state_->m);
    state_->cancelled = true;
    waiting.swap(state_->waiting);
  }
  for (auto& w : waiting)
    if (auto s = w.lock()) GuiBridge::Abandon(s);
}

bool CancelToken::IsCancelled() const {
  std::lock_guard lock(state_->m);
  return state_->cancelled;
}

void GuiBridge::Abandon(const std::shared_ptr<SendState>& send) {
  {
    std::lock_guard lock(send->m);
    if (send->phase == SendState::Phase::Done || send->phase == SendState::Phase::Abandoned) return;
    send->phase = SendState::Phase::Abandoned;
  }
  send->cv.notify_all();
}

// ---- The GUI thread's end -----------------------------------------------------------------------------

// Lives on the GUI thread: watches the eventfd that other threads write and hands each wake-up to
// the bridge. Owns the descriptor, so the descriptor lives exactly as long as the watch.
class BridgeWaker : public QObject {
 public:
  BridgeWaker(int fd, std::weak_ptr<GuiBridge> bridge) : fd_(fd), bridge_(std::move(bridge)) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
      uint64_t count = 0;
      while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
      }
      if (auto b = bridge_.lock()) b->ScheduleDrain();
    });
  }
  ~BridgeWaker() override {
    delete notifier_;
    close(fd_);
  }

 private:
  int fd_;
  std::weak_ptr<GuiBridge> bridge_;
  QSocketNotifier* notifier_ = nullptr;
};

GuiBridge::GuiBridge() : guiThread_(std::this_thread::get_id()) {}

std::shared_ptr<GuiBridge> GuiBridge::Create() {
  std::shared_ptr<GuiBridge> bridge(new GuiBridge());
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    bridge->closed_ = true;  // no way to wake the GUI thread: refuse everything rather than hang
    return bridge;
  }
  bridge->wakeFd_ = fd;
  bridge->waker_ = new BridgeWaker(fd, bridge);
  return bridge;
}

GuiBridge::~GuiBridge() {
  if (OnGuiThread()) {
    Close();
    return;
  }
  // The last holder was another thread (the window closed the bridge long ago in the normal case).
  std::deque<Item> dropped;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    wakeFd_ = -1;
    dropped.swap(queue_);
  }
  for (auto& item : dropped)
    if (item.send) Abandon(item.send);
  if (waker_ != nullptr) waker_->deleteLater();
}

void GuiBridge::Close() {
  std::deque<Item> dropped;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    wakeFd_ = -1;  // the waker closes it
    dropped.swap(queue_);
  }
  for (auto& item : dropped)
    if (item.send) Abandon(item.send);
  delete waker_;
  waker_ = nullptr;
}

bool GuiBridge::IsClosed() const {
  std::lock_guard lock(m_);
  return closed_;
}

bool GuiBridge::Enqueue(Item item) {
  std::lock_guard lock(m_);
  if (closed_) return false;
  const bool wasEmpty = queue_.empty();
  queue_.push_back(std::move(item));
  // One wake-up per empty-to-busy change is enough: the GUI thread empties the queue before it
  // waits again. Written under the lock so that Close never closes the descriptor under our feet.
  if (wasEmpty) {
    const uint64_t one = 1;
    while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  return true;
}

bool GuiBridge::Post(std::function<void()> fn) {
  if (!fn) return false;
  return Enqueue(Item{std::move(fn), nullptr});
}

SendResult GuiBridge::Send(Call fn, const CancelToken& cancel) {
  if (!fn || OnGuiThread()) return SendResult{.cancelled = true, .value = 0};
  auto send = std::make_shared<SendState>();
  {
    std::lock_guard lock(cancel.state_->m);
    if (cancel.state_->cancelled) return SendResult{.cancelled = true, .value = 0};
    auto& waiting = cancel.state_->waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(), [](const auto& w) { return w.expired(); }),
                  waiting.end());
    waiting.push_back(send);
  }
  auto run = [send, call = std::move(fn)] {
    {
      std::lock_guard lock(send->m);
      if (send->phase != SendState::Phase::Queued) return;  // given up on before it started
      send->phase = SendState::Phase::Running;
    }
    const int64_t value = call();
    {
      std::lock_guard lock(send->m);
      if (send->phase != SendState::Phase::Running) return;  // given up on while it ran
      send->phase = SendState::Phase::Done;
      send->value = value;
    }
    send->cv.notify_all();
  };
  SendResult result{.cancelled = true, .value = 0};
  if (Enqueue(Item{std::move(run), send})) {
    std::unique_lock lock(send->m);
    send->cv.wait(lock, [&] {
      return send->phase == SendState::Phase::Done || send->phase == SendState::Phase::Abandoned;
    });
    if (send->phase == SendState::Phase::Done) result = SendResult{.cancelled = false, .value = send->value};
  }
  {
    std::lock_guard lock(cancel.state_->m);
    auto& waiting = cancel.state_->waiting;
    waiting.erase(std::remove_if(waiting.begin(), waiting.end(),
                                 [&](const auto& w) { return w.expired() || w.lock() == send; }),
                  waiting.end());
  }
  return result;
}

void GuiBridge::ScheduleDrain() {
  // Each call runs from its own posted event, so that a call which opens a modal box or a nested
  // loop does not hold up the ones behind it (the nested loop runs them, still in order).
  if (drainScheduled_ || waker_ == nullptr) return;
  drainScheduled_ = true;
  QMetaObject::invokeMethod(
      waker_,
      [w = weak_from_this()] {
        if (auto b = w.lock()) b->RunOne();
      },
      Qt::QueuedConnection);
}

void GuiBridge::RunOne() {
  drainScheduled_ = false;
  Item item;
  bool more = false;
  {
    std::lock_guard lock(m_);
    if (closed_ || queue_.empty()) return;
    item = std::move(queue_.front());
    queue_.pop_front();
    more = !queue_.empty();
  }
  if (more) ScheduleDrain();
  item.run();
}

void GuiBridge::RunPending() {
  if (!OnGuiThread()) return;
  for (;;) {
    Item item;
    {
      std::lock_guard lock(m_);
      if (closed_ || queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    item.run();
  }
}

}  // namespace ui

#if defined(__SANITIZE_THREAD__)
// Builds with ThreadSanitizer: Debian's Qt is not built with it, so the hand-offs inside Qt (its
// thread pool, which smooth image scaling uses; its event queues) are invisible to the checker, and
// memory that Qt allocates on one of its threads and frees on another looks like a race. Ignoring
// the allocation calls made from Qt's own libraries removes those; every access of our code is still
// checked. Every windowed program and test links this file through the bridge.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Gui.so.6\n"
         "called_from_lib:libQt6Widgets.so.6\n";
}
#endif
