/*
 * Frames the handheld's packets for the line and cuts the PC's byte stream back into packets.
 * Outgoing data goes from a payload through WireBytes to WriteAll, on the thread of the caller.
 * Incoming bytes reach Impl::Received, are kept in raw and pending, and Parse turns them into the
 * packets that Next hands out in order of arrival. The waiting calls sleep on cv with the mutex m,
 * and the time of the PC's last packet links the two directions, because Send counts its delay
 * from it.
 */
#include "v2peer/peer.h"

#include "sim_line/peer_line.h"

#include <poll.h>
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
// Most significant byte first: 0x00020200 in 4 bytes becomes 00 02 02 00. Bits above the requested
// width are dropped.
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

// The double travels as its 64-bit pattern, so 1.0 goes out as 3F F0 and six zero bytes. memcpy
// takes the bits without breaking the aliasing rules.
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

// Count, text and NUL end as a single field, so fieldEnds has no cut between them. "AB" becomes 00
// 00 00 03 41 42 00, and an empty text still takes five bytes: a count of 1 and the NUL.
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

// pos_ never passes the end of the payload, so the subtraction cannot wrap, while pos_ + n could
// on a narrow size_t. The failure sticks, which lets decoders read a whole record and check once
// at the end.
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
  // When the count itself could not be read, n is 0 and this still fails, because ok_ is already
  // false.
  if (!Need(n)) return {};
  // The PC always sends the terminating NUL; a text without one is a fault of the PC.
  if (n == 0 || p_[pos_ + n - 1] != 0) {
    ok_ = false;
    return {};
  }
  // The NUL is counted in n but left out of the result; pos_ then moves past it.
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

// The checksum covers the length word as it is sent, so a claimedLength alone still gives a
// matching sum. Status(0) with the default version sums to 0x7C + 2 + 2 + 8 + 1 = 0x89.
std::vector<uint8_t> WireBytes(const HandheldPacket& packet) {
  std::vector<uint8_t> out = packet.garbageBefore;
  const size_t start = out.size();
  out.push_back(0x7C);
  AppendBig(out, packet.version, 4);
  AppendBig(out, packet.sequence, 4);
  AppendBig(out, packet.claimedLength ? *packet.claimedLength : packet.payload.size(), 4);
  out.insert(out.end(), packet.payload.begin(), packet.payload.end());
  uint32_t sum = 0;
  // Starting here keeps garbageBefore out of the sum.
  for (size_t i = start; i < out.size(); ++i) sum += out[i];  // the start byte 0x7C included
  AppendBig(out, sum + packet.checksumDelta, 4);
  // The cut is made last and counted from the start byte: 0 leaves just the garbage, and a value
  // beyond the packet's size changes nothing.
  if (packet.cutAfter && *packet.cutAfter < out.size() - start) out.resize(start + *packet.cutAfter);
  return out;
}

// The size must be exactly four bytes; a longer record reply that begins with 9 is therefore not
// mistaken for a keep-alive.
std::optional<uint32_t> PcPacket::StatusWord() const {
  if (payload.size() != 4) return std::nullopt;
  return uint32_t(Big(payload.data(), 4));
}

std::optional<uint32_t> PcPacket::ReplyKind() const {
  if (payload.size() < 4) return std::nullopt;
  return uint32_t(Big(payload.data(), 4));
}

// -------------------------------------------------------------------------------------- line

struct Peer::Impl final : simline::PeerLine {
  mutable std::condition_variable cv;
  bool hangUpRequested = false;
  bool hungUp = false;
  uint32_t answerDelayMs = kAnswerDelayMs;

  std::vector<uint8_t> raw;        // every byte of the PC
  // Holds the start of an unfinished packet from one Received call to the next.
  std::vector<uint8_t> pending;    // bytes not yet parsed into a packet
  std::vector<PcPacket> packets;   // every packet of the PC
  // Index into packets: those below it were returned or skipped by Next. It has to be reset
  // whenever packets is cleared.
  size_t taken = 0;                // packets handed out by Await
  // Until a first packet arrives this is the clock's epoch, which normally lies far enough back
  // for Send not to wait.
  Clock::time_point lastPcPacket{};

  Impl() : PeerLine(B57600) {}

  // Splits what arrived into the PC's packets: C7, u32 17, version, type, length, payload, sum.
  void Parse(Clock::time_point now) {
    for (;;) {
      size_t s = 0;
      while (s < pending.size() && pending[s] != 0xC7) ++s;
      // With no start byte in sight s equals the size and everything is dropped.
      pending.erase(pending.begin(), pending.begin() + long(s));
      if (pending.size() < 17) return;
      const uint32_t length = uint32_t(Big(pending.data() + 13, 4));
      // The limit keeps a chance C7 in line noise from claiming a huge length and holding up the
      // packets behind it.
      if (Big(pending.data() + 1, 4) != 17 || length > 10'000'000) {
        // Just one byte goes, since the real start byte may be among the sixteen that follow.
        pending.erase(pending.begin());  // not a header: look for the next start byte
        continue;
      }
      // A one-word status packet is 17 + 4 + 4 = 25 bytes.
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
      // A wrong sum is recorded in the packet, not rejected, so tests can see it.
      p.checksumOk = sum == uint32_t(Big(pending.data() + 17 + length, 4));
      p.raw.assign(pending.begin(), pending.begin() + long(total));
      pending.erase(pending.begin(), pending.begin() + long(total));
      packets.push_back(std::move(p));
      lastPcPacket = now;
      cv.notify_all();
    }
  }

  // The hang-up is done here, on the line's own thread.
  int BeforeWait(bool&) override {
    if (hangUpRequested && !hungUp) {
      CloseLine();
      // Set after the line is closed, because HangUp waits for this flag before it returns.
      hungUp = true;
    }
    return 200;
  }

  void Received(const uint8_t* bytes, size_t count) override {
    raw.insert(raw.end(), bytes, bytes + count);
    pending.insert(pending.end(), bytes, bytes + count);
    // WaitForBytes counts raw bytes, so it must be woken even when they complete no packet.
    cv.notify_all();
    Parse(Clock::now());
  }

  // Whoever waits for the PC hears that the line has gone.
  void LineClosed() override { cv.notify_all(); }

  // Writes everything to the line (the master is non-blocking); false when the line is gone.
  bool WriteAll(const std::vector<uint8_t>& bytes) {
    int fd;
    {
      std::lock_guard<std::mutex> lk(m);
      fd = Master();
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
      // The five seconds cover the whole buffer, but are checked only after a write that made no
      // progress.
      if (Clock::now() > deadline) return false;
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 20);
    }
    return true;
  }

  std::optional<PcPacket> Next(uint32_t timeoutMs, bool skipKeepAlives) {
    std::unique_lock<std::mutex> lk(m);
    // Fixed once, so a stream of keep-alives cannot stretch the wait beyond timeoutMs.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (taken < packets.size()) {
        // taken moves on before the keep-alive test, so a skipped keep-alive is consumed and a
        // later AwaitAny does not return it.
        const PcPacket& p = packets[taken++];
        if (skipKeepAlives && p.IsKeepAlive()) continue;
        return p;
      }
      // A packet that arrives just as the wait times out is still picked up by another pass of the
      // loop.
      if (cv.wait_until(lk, deadline) == std::cv_status::timeout && taken >= packets.size()) return std::nullopt;
    }
  }
};

Peer::Peer() : impl_(std::make_unique<Impl>()) {}

Peer::~Peer() { Stop(); }

std::string Peer::Start() { return impl_->Start(); }
bool Peer::Publish(const fs::path& root, uint32_t port) { return impl_->Publish(root, port); }
fs::path Peer::PublishedPath() const { return impl_->PublishedPath(); }
void Peer::Stop() { impl_->Stop(); }
std::string Peer::LastError() const { return impl_->LastError(); }

bool Peer::Send(const HandheldPacket& packet) {
  Clock::time_point earliest;
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    earliest = impl_->lastPcPacket + std::chrono::milliseconds(impl_->answerDelayMs);
  }
  // Sleeps without the lock, so incoming packets can still be recorded meanwhile.
  std::this_thread::sleep_until(earliest);
  return impl_->WriteAll(WireBytes(packet));
}

// Goes out at once, with neither framing nor Send's delay.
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
  // Left at its old value, it would make Next pass over the first new packets.
  impl_->taken = 0;
}

bool Peer::WaitForBytes(size_t count, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> lk(impl_->m);
  // Gives the state of the condition at the end of the wait, so bytes that come in at the last
  // moment count. The total starts again after ClearRecord.
  return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return impl_->raw.size() >= count; });
}

void Peer::HangUp() {
  std::unique_lock<std::mutex> lk(impl_->m);
  // Without a running line nothing would ever set hungUp, and the wait below would not end.
  if (!impl_->started()) return;
  impl_->hangUpRequested = true;
  impl_->Wake();
  impl_->cv.wait(lk, [&] { return impl_->hungUp; });
}

}  // namespace v2peer
