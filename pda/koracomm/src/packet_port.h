// The packet layer of one module session: the reader thread, the command/reply transaction
// and the stream ring.
//
// Transport states (flags streaming / idle / run):
//   closed          construction, StopReader                     -> StartReader
//   idle            0 / 1: the reader throws away whatever arrives -> a command is written
//   awaiting reply  0 / 0: the reader reads one packet and hands it to the waiting transaction
//   streaming       1 / 0: the reader stores every good packet in the stream ring
//                   (entered when the reply of a transaction sent with stream = true arrives;
//                   left by StopStreaming or StopReader)
//
// Two threads share a session: the caller (TransactCommand, ReadStreamPacket, StopStreaming,
// StopReader, GetCommStats) and the reader. The port lock covers the writing of a command and
// each whole packet read or idle drain of the reader, so a command never goes out while the
// reader is inside a packet. The ring lock covers the ring; when both are held the port lock is
// taken first. The flags are atomics. Nothing serialises two callers of one session.
//
// The reader's reads are interruptible: StopReader and StopStreaming wake it at once, so it never
// has to be killed and StopReader ends within its 2000 ms bound. A transaction wakes it only
// while it drains idle input: a packet under way is never restarted; the reader finishes it or
// gives it up by its own rules (below).
//
// A packet read while a transaction waits for its reply ends when the transaction stops waiting
// (reply time-out + 100 ms): a reply cut short costs the waiter its time-out, and the retry finds
// the port free. A packet read while streaming gets at least 2000 ms once it is under way (nobody
// waits on it, and a short scan-period time-out must not cut off scans on a slow line). Either
// way, a read that comes back short after the time-out has passed ends the packet, which is then
// judged over the bytes that came. A reader that comes round after the time-out has passed (a
// loaded machine) still takes a packet whose bytes are already waiting, up to the waiter's limit:
// what arrived in time is never judged missing for the reader's own lateness.
//
// A good packet whose type does not belong to the command in flight (a late copy of an earlier
// reply, a scan of a module left scanning) is not that command's reply: the reader counts it as a
// communication error, throws it away and goes on waiting for the reply within the same time-out.
// When the time-out then passes, the transaction fails with DAQ_ERR_UNEXPECTED_REPLY, which the
// command's tries retry like any failed transaction.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "kora_protocol.h"
#include "platform/sync.h"
#include "serial_port.h"
#include "stream_ring.h"

namespace kora {

class CPacketPort : public CSerialPort {
 public:
  static constexpr uint32_t kStopBoundMs = 2000;      // StopReader's wait for the reader
  static constexpr uint32_t kStopPollMs = 50;
  static constexpr uint32_t kReplyMarginMs = 100;     // a transaction waits time-out + this
  static constexpr uint32_t kHuntReadTimeoutMs = 1000;
  static constexpr uint32_t kMinBodyReadTimeoutMs = 2000;
  static constexpr uint32_t kDrainReadTimeoutMs = 120;
  static constexpr size_t kDrainChunk = 1000;
  static constexpr uint32_t kQuietDrainReads = 2;
  static constexpr uint32_t kReaderPauseMs = 5;
  static constexpr uint32_t kDeadLineBackoffMs = 50;  // between reads of a port that keeps failing

  CPacketPort();
  ~CPacketPort() override;  // StopReader

  // Starts the reader thread (state idle). DAQ_ERR_THREAD, with the port closed, when the
  // thread cannot be created or is already running.
  uint32_t StartReader();
  // OpenAndConfigure, then StartReader. A failing first step starts nothing.
  uint32_t OpenWithReader(uint32_t port);
  // Open without configuring or pausing, then StartReader.
  uint32_t OpenRawWithReader(uint32_t port);
  // Stops the reader (waking it out of any read), then closes the port; returns the close result.
  uint32_t StopReader();
  // CSerialPort::Configure for a port whose reader already runs (the second half of a two-step
  // attach): the line settings change while the reader is outside its reads.
  uint32_t ConfigureWithReader();

  // The one way a command is sent and its reply received.
  //  data:    at least 256 bytes; on entry the *length bytes to send; on success the reply's data,
  //           *length their count.
  //  type:    on success the reply type, or the status byte of a status reply (type 0, n = 1).
  //  timeout: the reply time-out; the caller waits timeout + 100 ms.
  //  stream:  switch the session to streaming when the reply arrives; the packets that follow it
  //           go to the stream ring (never lost to the idle drain). A stream transaction that
  //           returns a failure may still have left the session streaming when the reply came
  //           in time but was judged bad; callers end with StopStreaming, as they do after
  //           every streamed read.
  // Results: 0, DAQ_ERR_STREAMING (refused while streaming, nothing sent), DAQ_ERR_PORT_WRITE,
  // DAQ_ERR_TIMEOUT, DAQ_ERR_NO_REPLY, or the reader's failure for the packet (DAQ_ERR_CHECKSUM,
  // DAQ_ERR_TIMEOUT, DAQ_ERR_PORT_READ, DAQ_ERR_ABORTED, and DAQ_ERR_UNEXPECTED_REPLY when only
  // packets of other types came).
  uint32_t TransactCommand(uint8_t command, uint8_t* data, uint8_t* length, uint8_t* type, uint16_t timeoutMs,
                           bool stream);

  // Leaves streaming mode (state idle); wakes the reader out of a packet read.
  void StopStreaming();

  // Writes the frame of a command that no reply is awaited for, also while the session streams
  // (the module answers it in the stream). 0, DAQ_ERR_FRAME_TOO_LONG or DAQ_ERR_PORT_WRITE.
  uint32_t SendWithoutReply(uint8_t command, std::span<const uint8_t> data = {});

  // Takes the oldest stream record (byte 1, type, n, data: n + 3 bytes) into `buffer` (at least
  // 258 bytes). DAQ_ERR_NO_DATA when the ring is empty or the reader is not running.
  uint32_t ReadStreamPacket(uint8_t* buffer, size_t* length = nullptr);

  // The ring's write and read indexes and the communication error count (null outputs skipped).
  void GetCommStats(uint32_t* writeIndex, uint32_t* readIndex, uint32_t* errorCount);

  bool IsStreaming() const { return streaming_.load(); }
  bool IsIdle() const { return idle_.load(); }
  bool IsReaderAlive() const { return threadAlive_.load(); }
  uint32_t CommErrorCount() const { return commErrors_.load(); }
  // Counts a fault of the link found above the transport (a stale record in the stream).
  void CountCommError() { ++commErrors_; }
  // Packets thrown away because their type did not belong to the command in flight, and how many
  // of them were scans: a module still scanning from an earlier session.
  uint32_t StrayReplyCount() const { return strayReplies_.load(); }
  uint32_t StrayScanCount() const { return strayScans_.load(); }

  // Whether the idle drain has lately read nothing for kQuietDrainReads whole reads in a row
  // (about a quarter of a second): what the module was sending has ended. ForgetQuiet starts
  // the count again, so that only silence after the call counts.
  bool LineIsQuiet() const { return quietDrainReads_.load() >= kQuietDrainReads; }
  void ForgetQuiet() { quietDrainReads_ = 0; }

  // The tick count that a transaction's reply time-out and the reader's packet reads are judged
  // by: platform::GetTickCount unless a test gives its own, so that it can have the reader come
  // round at a moment of the test's choosing instead of the scheduler's. Called by the reader under
  // the port lock; an empty function restores the platform's. Set only while no transaction is in
  // flight. The transaction's own wait for its reply, the reads' waits and StopReader's bound stay
  // on the real clock.
  using TickSource = std::function<uint32_t()>;
  void SetTickSource(TickSource ticks);

 private:
  void ReaderThreadProc() noexcept;
  // Throws away what arrives while no command is outstanding. Returns false when it stopped at a
  // failing read of the line (not at a wake-up).
  bool DrainIdleInput();
  // Reads one packet into the receive buffer; under the port lock.
  uint32_t ReadPacket();
  // Reads single bytes until a start byte; 0 when one came.
  uint32_t HuntStartByte(uint32_t start, uint32_t timeout, bool strayDiscarded);
  // Reads until `have` reaches `want` within the rules of a header or body read; 0 also when the
  // bytes stopped coming after the time-out (the packet is then judged over what came).
  uint32_t ReadPacketBytes(size_t& have, size_t want, uint32_t start, uint32_t timeout, bool replyAwaited);
  // Hands the packet's outcome to the waiting transaction (if any); under the port lock.
  void HandOver(uint32_t result);
  void StoreStreamPacket();
  // A read ended by WakeBlockedRead: a wake-up for the reader, not a failure of the line.
  void AcknowledgeWakeUp();
  void Backoff(uint32_t ms);
  // The packet clock (under the port lock), and the ticks passed on it since `start`.
  uint32_t Now() const;
  uint32_t ElapsedSince(uint32_t start) const;

  // Event the caller waits on for its reply: auto-reset, a Set that released a waiter is never
  // undone by a later Reset.
  platform::Event replyEvent_{false, false};
  // Set by StopReader so that the reader's pauses end at once.
  platform::Event stopEvent_{true, false};
  std::mutex portLock_;
  std::mutex ringLock_;
  TickSource ticks_;  // under the port lock; empty: platform::GetTickCount

  std::atomic<bool> run_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> idle_{true};
  std::atomic<bool> replyValid_{false};
  std::atomic<uint32_t> readerResult_{0};
  std::atomic<uint32_t> replyTimeoutMs_{1000};
  std::atomic<uint32_t> commandSentAt_{0};  // tick of the awaited command's write
  std::atomic<bool> threadAlive_{false};
  std::atomic<uint32_t> commErrors_{0};
  // A transaction waits for the reader's next packet (set when its command is written, cleared
  // when the reader hands the outcome over).
  std::atomic<bool> awaiting_{false};
  // The waiting transaction asked for streaming; taken (exchanged to false) by whoever acts on it
  // first: the reader entering streaming, or the transaction giving up at its time-out.
  std::atomic<bool> streamRequest_{false};
  // The command whose reply the waiting transaction expects (written under the port lock).
  std::atomic<uint8_t> commandInFlight_{0};
  std::atomic<uint32_t> strayReplies_{0};
  std::atomic<uint32_t> strayScans_{0};
  std::atomic<uint32_t> quietDrainReads_{0};

  std::thread reader_;

  std::array<uint8_t, kPortBufferSize> sendBuffer_{};
  std::array<uint8_t, kPortBufferSize> receiveBuffer_{};  // the frame last read (reader only)
  // The outcome handed to the waiting transaction: written by the reader before it signals the
  // reply event, read by the transaction after its wait (the event orders the two).
  std::array<uint8_t, kMaxFrameSize> reply_{};
  uint32_t replyResult_ = 0;

  CStreamRing ring_;
};

}  // namespace kora
