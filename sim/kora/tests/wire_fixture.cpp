/*
 * Builds the frames that tests send and expect, and reads the module's replies back over the
 * serial port. Frame does all the framing, and Status and the sending side go through it.
 * ReadFrame returns the raw bytes with their sum, so a test checks a reply by comparing it whole
 * with a built frame.
 */
#include "wire_fixture.h"

#include <algorithm>
#include <cstdio>

namespace wire {

// The length is one byte, so data may hold at most 255 bytes. Status(0) gives A5 00 00 01 00,
// which sums to A6, so 00 A6 ends it.
Bytes Frame(uint8_t type, const Bytes& data) {
  Bytes f = {0xA5, 0x00, type, uint8_t(data.size())};
  f.insert(f.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(uint8_t((sum >> 8) & 0xFF));
  f.push_back(uint8_t(sum & 0xFF));
  return f;
}

Bytes Status(uint8_t status) { return Frame(0x00, {status}); }
Bytes Be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::string Hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (uint8_t x : b) {
    std::snprintf(t, sizeof t, "%02X ", x);
    s += t;
  }
  return s;
}

bool Host::Open(const std::filesystem::path& path) {
  return port.Open(path) == 0 && port.Configure() == 0;
}

bool Host::Send(const Bytes& raw) {
  size_t done = 0;
  return port.Write(raw.data(), raw.size(), &done) == 0 && done == raw.size();
}

Bytes Host::ReadFrame(uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  // One deadline covers all reads of the frame; a passed one gives 0, since a negative count would
  // turn into a huge unsigned wait.
  auto left = [&] {
    auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return uint32_t(l > 0 ? l : 0);
  };
  Bytes f;
  uint8_t b = 0;
  size_t done = 0;
  for (;;) {
    if (port.Read(&b, 1, &done, left()) != 0 || done == 0) return {};
    if (b == 0xA5) break;
  }
  f.push_back(b);
  Bytes head(3);
  if (port.Read(head.data(), 3, &done, left()) != 0 || done != 3) return {};
  f.insert(f.end(), head.begin(), head.end());
  Bytes body(size_t(head[2]) + 2);
  if (port.Read(body.data(), body.size(), &done, left()) != 0 || done != body.size()) return {};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

Bytes Host::ReadFor(uint32_t ms, size_t stopAfter) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  Bytes out;
  while (out.size() < stopAfter) {
    auto l = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (l <= 0) break;
    uint8_t buf[512];
    size_t done = 0;
    // Never asks for more than stopAfter allows, so later bytes are left for the next read.
    size_t want = std::min(sizeof buf, stopAfter - out.size());
    if (port.Read(buf, want, &done, uint32_t(std::min<long long>(l, 50))) != 0) break;
    out.insert(out.end(), buf, buf + done);
  }
  return out;
}

}  // namespace wire
