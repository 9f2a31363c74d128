/*
 * One thread polls the pseudo-terminal together with an eventfd and hands incoming bytes to the
 * peer's hooks. Start launches it and Stop joins it. CloseLine and ReopenLine change the
 * descriptors while that thread may be inside poll, so the eventfd and a count of ended waits keep
 * both sides in step.
 */
#include "sim_line/peer_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace simline {

PeerLine::PeerLine(speed_t speed) : speed_(speed), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PeerLine::~PeerLine() {
  if (wake_ >= 0) ::close(wake_);
}

std::string PeerLine::Start() {
  std::lock_guard<std::mutex> lk(m);
  if (running_) return line_.slavePath;
  if (wake_ < 0) {
    lastError_ = "eventfd failed";
    return {};
  }
  if (!OpenRawPty(speed_, line_, lastError_)) return {};
  stopping_ = false;
  running_ = true;
  thread_ = std::thread([this] { Serve(); });
  return line_.slavePath;
}

bool PeerLine::Publish(const fs::path& root, uint32_t port) {
  if (Start().empty()) return false;
  std::lock_guard<std::mutex> lk(m);
  const fs::path link = root / "dev" / ("COM" + std::to_string(port));
  if (!PublishLink(link, line_.slavePath, lastError_)) return false;
  published_ = link;
  return true;
}

void PeerLine::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(m);
    if (!running_) return;
    stopping_ = true;
    Wake();
    // Moved out so that the join runs without the lock, which Serve needs to get out of its wait
    // and see stopping_.
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lk(m);
  CloseLine();
  if (!published_.empty()) {
    UnpublishLink(published_, line_.slavePath);
    published_.clear();
  }
  running_ = false;
}

bool PeerLine::Running() const {
  std::lock_guard<std::mutex> lk(m);
  return running_;
}

std::string PeerLine::SlavePath() const {
  std::lock_guard<std::mutex> lk(m);
  return line_.slavePath;
}

fs::path PeerLine::PublishedPath() const {
  std::lock_guard<std::mutex> lk(m);
  return published_;
}

std::string PeerLine::LastError() const {
  std::lock_guard<std::mutex> lk(m);
  return lastError_;
}

void PeerLine::Wake() {
  if (wake_ < 0) return;
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_, &one, sizeof one);
  (void)ignored;
}

void PeerLine::CloseLine() {
  const bool wasOpen = line_.master >= 0;
  ClosePty(line_);
  if (wasOpen && waiting_ && std::this_thread::get_id() != thread_.get_id()) {
    // The count is compared rather than waiting_, because the thread may be in its next poll
    // before this caller has the lock back: 7 turning into 8 still proves that the old wait ended.
    const uint64_t seen = waitsEnded_;
    Wake();
    waitEnded_.wait(m, [&] { return waitsEnded_ != seen; });
  }
  LineClosed();
}

std::string PeerLine::ReopenLine() {
  if (!running_) return {};
  CloseLine();
  if (!OpenRawPty(speed_, line_, lastError_)) return {};
  if (!published_.empty() && !PublishLink(published_, line_.slavePath, lastError_)) return {};
  // While CloseLine waited, the thread may have gone back into poll with the eventfd alone; this
  // makes it take up the new master.
  Wake();
  return line_.slavePath;
}

void PeerLine::Serve() {
  std::unique_lock<std::mutex> lk(m);
  while (!stopping_) {
    bool wantWrite = false;
    const int timeout = BeforeWait(wantWrite);
    pollfd p[2] = {{wake_, POLLIN, 0}, {line_.master, short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    const nfds_t count = line_.master >= 0 ? 2 : 1;
    waiting_ = true;
    lk.unlock();
    const int r = poll(p, count, timeout);
    lk.lock();
    waiting_ = false;
    ++waitsEnded_;
    waitEnded_.notify_all();
    if (r < 0) continue;
    if (p[0].revents & POLLIN) {
      uint64_t v;
      // Resets the counter, so several wakes merge into one; left unread, it would make every
      // later poll return at once.
      ssize_t ignored = ::read(wake_, &v, sizeof v);
      (void)ignored;
    }
    if (count == 2 && (p[1].revents & POLLIN)) {
      uint8_t buf[4096];
      // Everything that is there; a hook may close the line on the way.
      while (line_.master >= 0) {
        // The master is non-blocking, so a drained line gives -1 here and ends the loop instead of
        // stalling with the lock held.
        const ssize_t n = ::read(line_.master, buf, sizeof buf);
        if (n <= 0) break;
        Received(buf, size_t(n));
      }
    }
  }
}

}  // namespace simline
