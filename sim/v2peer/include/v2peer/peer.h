// A test peer playing an older handheld on the far end of the serial link, over a pseudo-terminal.
//
// It builds the handheld's packets and checksums with codecs of its own (written from the wire
// layouts, not shared with the utility's), records every packet the PC sends with the time it
// arrived, and waits at least 30 ms after the PC's last packet before it sends (the PC drains its
// input right after each send, so a quicker answer would be thrown away). Faults are injected by
// shaping the packets (HandheldPacket) and by the line itself (silence, hang-up).
//
// Typical use in a test:
//   v2peer::Peer peer;
//   peer.Publish(desktopRoot, 3);                 // <desktopRoot>/dev/COM3 -> the pseudo-terminal
//   ... open COM3 on the PC side ...
//   peer.Send(v2peer::HandheldPacket::Status(0));
//   auto answer = peer.Await(2000);              // keep-alives are skipped
//
// Every member function is safe to call from any thread while the peer runs.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace v2peer {

inline constexpr uint32_t kVersion = 0x00020200;
// After each packet the PC throws away what arrives while it drains its input (ten 10 ms looks at
// most, longer on a loaded machine): an answer sooner than this would be lost in the drain, and the
// transfer would wait for it until cancelled. A sanitizer's build runs several times slower, and on a
// loaded machine its drain was seen to outlast 100 ms.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr uint32_t kAnswerDelayMs = 300;
#else
inline constexpr uint32_t kAnswerDelayMs = 100;
#endif

// The handheld's payloads, field by field (big-endian numbers, doubles included; strings as a
// u32 count of the text and its NUL, then those bytes). Every field's end offset is kept, so a
// test can cut a record at each field.
class PayloadBuilder {
 public:
  PayloadBuilder& U32(uint32_t v);
  PayloadBuilder& I32(int32_t v) { return U32(uint32_t(v)); }
  PayloadBuilder& F64(double v);
  PayloadBuilder& Bool(bool v);
  PayloadBuilder& Str(const std::string& text);
  PayloadBuilder& Raw(const std::vector<uint8_t>& bytes);  // one field of raw bytes

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Offset after each field, in order.
  const std::vector<size_t>& fieldEnds() const { return ends_; }
  // The first `n` bytes.
  std::vector<uint8_t> Prefix(size_t n) const;

 private:
  void End() { ends_.push_back(bytes_.size()); }
  std::vector<uint8_t> bytes_;
  std::vector<size_t> ends_;
};

// Reads a PC payload; once a field does not fit, every later read fails too (ok() turns false).
class PayloadReader {
 public:
  explicit PayloadReader(const std::vector<uint8_t>& payload) : p_(payload) {}
  uint32_t U32();
  int32_t I32() { return int32_t(U32()); }
  double F64();
  bool Bool();
  std::string Str();
  bool ok() const { return ok_; }
  bool AtEnd() const { return ok_ && pos_ == p_.size(); }
  size_t pos() const { return pos_; }

 private:
  bool Need(size_t n);
  const std::vector<uint8_t>& p_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// One packet of the handheld, and how to spoil it.
struct HandheldPacket {
  uint32_t version = kVersion;
  uint32_t sequence = 0;
  std::vector<uint8_t> payload;

  std::vector<uint8_t> garbageBefore;      // bytes sent before the start byte
  uint32_t checksumDelta = 0;              // added to the right checksum
  std::optional<uint32_t> claimedLength;   // the length word, instead of the payload's size
  std::optional<size_t> cutAfter;          // only the first n bytes of the packet go out

  // A data packet: class 0, the kind, then `body`.
  static HandheldPacket Data(uint32_t kind, const std::vector<uint8_t>& body = {}, uint32_t sequence = 0);
  // A status packet: class 1 and the status code.
  static HandheldPacket Status(uint32_t code);
};

// The bytes of a packet on the wire: 7C, version, sequence, length, payload, checksum (0x7C plus
// the header and payload bytes, modulo 2^32), with its faults applied.
std::vector<uint8_t> WireBytes(const HandheldPacket& packet);

// A packet of the PC as it arrived.
struct PcPacket {
  std::chrono::steady_clock::time_point at;  // when its last byte arrived
  uint32_t headerLength = 0;  // 17
  uint32_t version = 0;
  uint32_t type = 0;
  std::vector<uint8_t> payload;
  bool checksumOk = false;
  std::vector<uint8_t> raw;   // every byte of it, start byte to checksum

  // The status word of a one-word packet.
  std::optional<uint32_t> StatusWord() const;
  bool IsKeepAlive() const { return StatusWord() == 9u; }
  // The first u32 of a record reply.
  std::optional<uint32_t> ReplyKind() const;
};

class Peer {
 public:
  Peer();
  ~Peer();  // Stop
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // A fresh pseudo-terminal; returns the path of the PC's side ("/dev/pts/N"), empty on failure
  // (see LastError). Starting a running peer returns its path.
  std::string Start();
  // Starts and publishes the PC's side as <root>/dev/COM<port>, a link replaced in one step.
  bool Publish(const std::filesystem::path& root, uint32_t port);
  std::filesystem::path PublishedPath() const;
  // Closes the line and removes the published link.
  void Stop();
  std::string LastError() const;

  // Sends the packet once at least `AnswerDelayMs` passed since the PC's last packet. False when
  // the line is gone.
  bool Send(const HandheldPacket& packet);
  bool SendRaw(const std::vector<uint8_t>& bytes);
  void SetAnswerDelayMs(uint32_t ms);

  // The next packet of the PC not yet taken, keep-alives skipped; nullopt after `timeoutMs`.
  std::optional<PcPacket> Await(uint32_t timeoutMs);
  // The same with keep-alives.
  std::optional<PcPacket> AwaitAny(uint32_t timeoutMs);
  // Every packet of the PC so far (keep-alives included), and every byte.
  std::vector<PcPacket> Packets() const;
  std::vector<uint8_t> RawBytes() const;
  // Forgets the recorded packets and bytes (packets not yet taken too).
  void ClearRecord();
  // Waits until at least `count` bytes of the PC have arrived.
  bool WaitForBytes(size_t count, uint32_t timeoutMs) const;

  // The handheld goes away: the PC's reads and writes fail from now on.
  void HangUp();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace v2peer
