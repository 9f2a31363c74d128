#include "v2peer/peer.h"

#include "sim_line/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace v2peer {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ------------------------------------------------------------------------------------ codecs

namespace {
void AppendBig(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t Big(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}
}  // namespace

PayloadBuilder& PayloadBuilder::U32(uint32_t v) {
  AppendBig(bytes_, v, 4);
  End();
  return *this;
}

PayloadBuilder& PayloadBuilder::F64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  AppendBig(bytes_, bits, 8);
  End();
  return *this;
}

PayloadBuilder& PayloadBuilder::Bool(bool v) {
  bytes_.push_back(v ? 1 : 0);
  End();
  return *this;
}

PayloadBuilder& PayloadBuilder::Str(const std::string& text) {
  AppendBig(bytes_, text.size() + 1, 4);
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  bytes_.push_back(0);
  End();
  return *this;
}

PayloadBuilder& PayloadBuilder::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  End();
  return *this;
}

std::vector<uint8_t> PayloadBuilder::Prefix(size_t n) const {
  return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + long(std::min(n, bytes_.size())));
}

bool PayloadReader::Need(size_t n) {
  if (!ok_ || p_.size() - pos_ < n) ok_ = false;
  return ok_;
}

uint32_t PayloadReader::U32() {
  if (!Need(4)) return 0;
  pos_ += 4;
  return uint32_t(Big(p_.data() + pos_ - 4, 4));
}

double PayloadReader::F64() {
  if (!Need(8)) return 0.0;
  uint64_t bits = Big(p_.data() + pos_, 8);
  pos_ += 8;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

bool PayloadReader::Bool() {
  if (!Need(1)) return false;
  return p_[pos_++] != 0;
}

std::string PayloadReader::Str() {
  uint32_t n = U32();
  if (!Need(n)) return {};
  // The PC always sends the terminating NUL; a text without one is a fault of the PC.
  if (n == 0 || p_[pos_ + n - 1] != 0) {
    ok_ = false;
    return {};
  }
  std::string s(reinterpret_cast<const char*>(p_.data() + pos_), n - 1);
  pos_ += n;
  return s;
}

HandheldPacket HandheldPacket::Data(uint32_t kind, const std::vector<uint8_t>& body, uint32_t sequence) {
  HandheldPacket p;
  p.sequence = sequence;
  AppendBig(p.payload, 0, 4);
  AppendBig(p.payload, kind, 4);
  p.payload.insert(p.payload.end(), body.begin(), body.end());
  return p;
}

HandheldPacket HandheldPacket::Status(uint32_t code) {
  HandheldPacket p;
  AppendBig(p.payload, 1, 4);
  AppendBig(p.payload, code, 4);
  return p;
}

std::vector<uint8_t> WireBytes(const HandheldPacket& packet) {
  std::vector<uint8_t> out = packet.garbageBefore;
  const size_t start = out.size();
  out.push_back(0x7C);
  AppendBig(out, packet.version, 4);
  AppendBig(out, packet.sequence, 4);
  AppendBig(out, packet.claimedLength ? *packet.claimedLength : packet.payload.size(), 4);
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  uint32_t sum = 0;
  for (size_t i = start; i < out.size(); ++i) sum += out[i];  // the start byte 0x7C included
  AppendBig(out, sum + packet.checksumDelta, 4);
  if (packet.cutAfter && *packet.cutAfter < out.size() - start) out.resize(start + *packet.cutAfter);
  return out;
}

std::optional<uint32_t> PcPacket::StatusWord() const {
  if (payload.size() != 4) return std::nullopt;
  return uint32_t(Big(payload.data(), 4));
}

std::optional<uint32_t> PcPacket::ReplyKind() const {
  if (payload.size() < 4) return std::nullopt;
  return uint32_t(Big(payload.data(), 4));
}

// -------------------------------------------------------------------------------------- line

struct Peer::Impl {
  mutable std::mutex m;
  mutable std::condition_variable cv;
  int master = -1;
  int slaveHold = -1;
  int wake = -1;
  std::string slavePath;
  fs::path published;
  std::string lastError;
  std::thread reader;
  bool running = false;
  bool stopping = false;
  bool hangUpRequested = false;
  bool hungUp = false;
  uint32_t answerDelayMs = kAnswerDelayMs;

  std::vector<uint8_t> raw;        // every byte of the PC
  std::vector<uint8_t> pending;    // bytes not yet parsed into a packet
  std::vector<PcPacket> packets;   // every packet of the PC
  size_t taken = 0;                // packets handed out by Await
  Clock::time_point lastPcPacket{};

  Impl() { wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  ~Impl() {
    if (wake >= 0) ::close(wake);
  }

  void Wake() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake, &one, sizeof one);
    (void)ignored;
  }

  bool OpenPty() {
    simline::PtyLine line;
    if (!simline::OpenRawPty(B57600, line, lastError)) return false;
    master = line.master;
    slaveHold = line.slaveHold;
    slavePath = line.slavePath;
    return true;
  }

  void CloseLine() {
    if (master >= 0) ::close(master);
    if (slaveHold >= 0) ::close(slaveHold);
    master = slaveHold = -1;
  }

  // Splits what arrived into the PC's packets: C7, u32 17, version, type, length, payload, sum.
  void Parse(Clock::time_point now) {
    for (;;) {
      size_t s = 0;
      while (s < pending.size() && pending[s] != 0xC7) ++s;
      pending.erase(pending.begin(), pending.begin() + long(s));
      if (pending.size() < 17) return;
      const uint32_t length = uint32_t(Big(pending.data() + 13, 4));
      if (Big(pending.data() + 1, 4) != 17 || length > 10'000'000) {
        pending.erase(pending.begin());  // not a header: look for the next start byte
        continue;
      }
      const size_t total = 17 + size_t(length) + 4;
      if (pending.size() < total) return;
      PcPacket p;
      p.at = now;
      p.headerLength = 17;
      p.version = uint32_t(Big(pending.data() + 5, 4));
      p.type = uint32_t(Big(pending.data() + 9, 4));
      p.payload.assign(pending.begin() + 17, pending.begin() + 17 + long(length));
      uint32_t sum = 0;
      for (size_t i = 0; i < 17 + length; ++i) sum += pending[i];
      p.checksumOk = sum == uint32_t(Big(pending.data() + 17 + length, 4));
      p.raw.assign(pending.begin(), pending.begin() + long(total));
      pending.erase(pending.begin(), pending.begin() + long(total));
      packets.push_back(std::move(p));
      lastPcPacket = now;
      cv.notify_all();
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> lk(m);
    while (!stopping) {
      if (hangUpRequested && !hungUp) {
        CloseLine();
        hungUp = true;
        cv.notify_all();
      }
      pollfd p[2] = {{wake, POLLIN, 0}, {master, POLLIN, 0}};
      const nfds_t count = master >= 0 ? 2 : 1;
      lk.unlock();
      int r = poll(p, count, 200);
      lk.lock();
      if (r <= 0) continue;
      if (p[0].revents & POLLIN) {
        uint64_t v;
        ssize_t ignored = ::read(wake, &v, sizeof v);
        (void)ignored;
      }
      if (count == 2 && master >= 0 && (p[1].revents & POLLIN)) {
        uint8_t buf[4096];
        for (;;) {
          ssize_t n = ::read(master, buf, sizeof buf);
          if (n <= 0) break;
          raw.insert(raw.end(), buf, buf + n);
          pending.insert(pending.end(), buf, buf + n);
          cv.notify_all();
        }
        Parse(Clock::now());
      }
    }
  }

  // Writes everything to the line (the master is non-blocking); false when the line is gone.
  bool WriteAll(const std::vector<uint8_t>& bytes) {
    int fd;
    {
      std::lock_guard<std::mutex> lk(m);
      fd = master;
    }
    if (fd < 0) return false;
    size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() > deadline) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 20);
    }
    return true;
  }

  std::optional<PcPacket> Next(uint32_t timeoutMs, bool skipKeepAlives) {
    std::unique_lock<std::mutex> lk(m);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (taken < packets.size()) {
        const PcPacket& p = packets[taken++];
        if (skipKeepAlives && p.IsKeepAlive()) continue;
        return p;
      }
      if (cv.wait_until(lk, deadline) == std::cv_status::timeout && taken >= packets.size()) return std::nullopt;
    }
  }
};

Peer::Peer() : impl_(std::make_unique<Impl>()) {}

Peer::~Peer() { Stop(); }

std::string Peer::Start() {
  std::lock_guard<std::mutex> lk(impl_->m);
  if (impl_->running) return impl_->slavePath;
  if (impl_->wake < 0) {
    impl_->lastError = "eventfd failed";
    return {};
  }
  if (!impl_->OpenPty()) return {};
  impl_->stopping = false;
  impl_->running = true;
  impl_->reader = std::thread([this] { impl_->Loop(); });
  return impl_->slavePath;
}

bool Peer::Publish(const fs::path& root, uint32_t port) {
  const std::string slave = Start();
  if (slave.empty()) return false;
  std::lock_guard<std::mutex> lk(impl_->m);
  const fs::path link = root / "dev" / ("COM" + std::to_string(port));
  if (!simline::PublishLink(link, slave, impl_->lastError)) return false;
  impl_->published = link;
  return true;
}

fs::path Peer::PublishedPath() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->published;
}

void Peer::Stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    if (!impl_->running) return;
    impl_->stopping = true;
    impl_->Wake();
    t = std::move(impl_->reader);
  }
  if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->CloseLine();
  if (!impl_->published.empty()) {
    simline::UnpublishLink(impl_->published, impl_->slavePath);
    impl_->published.clear();
  }
  impl_->running = false;
  impl_->cv.notify_all();
}

std::string Peer::LastError() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->lastError;
}

bool Peer::Send(const HandheldPacket& packet) {
  Clock::time_point earliest;
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    earliest = impl_->lastPcPacket + std::chrono::milliseconds(impl_->answerDelayMs);
  }
  std::this_thread::sleep_until(earliest);
  return impl_->WriteAll(WireBytes(packet));
}

bool Peer::SendRaw(const std::vector<uint8_t>& bytes) { return impl_->WriteAll(bytes); }

void Peer::SetAnswerDelayMs(uint32_t ms) {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->answerDelayMs = ms;
}

std::optional<PcPacket> Peer::Await(uint32_t timeoutMs) { return impl_->Next(timeoutMs, true); }
std::optional<PcPacket> Peer::AwaitAny(uint32_t timeoutMs) { return impl_->Next(timeoutMs, false); }

std::vector<PcPacket> Peer::Packets() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->packets;
}

std::vector<uint8_t> Peer::RawBytes() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->raw;
}

void Peer::ClearRecord() {
  std::lock_guard<std::mutex> lk(impl_->m);
  impl_->raw.clear();
  impl_->pending.clear();
  impl_->packets.clear();
  impl_->taken = 0;
}

bool Peer::WaitForBytes(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lk(impl_->m);
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return impl_->raw.size() >= count; });
}

void Peer::HangUp() {
  std::unique_lock<std::mutex> lk(impl_->m);
  if (!impl_->running) return;
  impl_->hangUpRequested = true;
  impl_->Wake();
  impl_->cv.wait(lk, [&] { return impl_->hungUp; });
}

}  // namespace v2peer
