#include "packet_port.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/errors.h"
#include "platform/serial.h"
#include "platform/time.h"

namespace kora {

CPacketPort::CPacketPort() = default;

CPacketPort::~CPacketPort() { StopReader(); }

// ---- Reader lifetime ------------------------------------------------------------------------

uint32_t CPacketPort::StartReader() {
  if (reader_.joinable()) return DAQ_ERR_THREAD;
  idle_ = true;
  streaming_ = false;
  replyValid_ = false;
  readerResult_ = 0;
  awaiting_ = false;
  streamRequest_ = false;
  run_ = true;
  threadAlive_ = true;
  stopEvent_.Reset();
  ClearWakeUp();
  try {
    reader_ = std::thread([this] { ReaderThreadProc(); });
  } catch (...) {
    threadAlive_ = false;
    StopReader();
    return DAQ_ERR_THREAD;
  }
  // The reader is meant to run above normal priority; an ordinary Linux user may not raise a
  // thread's priority, and the reader's short polling reads keep up without it.
  return 0;
}

uint32_t CPacketPort::OpenWithReader(uint32_t port) {
  const uint32_t r = OpenAndConfigure(port);
  if (r != 0) return r;
  return StartReader();
}

uint32_t CPacketPort::OpenRawWithReader(uint32_t port) {
  const uint32_t r = Open(port);
  if (r != 0) return r;
  return StartReader();
}

uint32_t CPacketPort::StopReader() {
  run_ = false;
  if (!reader_.joinable()) return Close();
  if (threadAlive_) {
    idle_ = true;
    streaming_ = false;
    stopEvent_.Set();
    WakeBlockedRead();  // ends the read the reader may be waiting in, and every later one
    const uint32_t start = platform::GetTickCount();
    while (threadAlive_ && platform::TicksSince(start, platform::GetTickCount()) < kStopBoundMs)
      platform::Sleep(kStopPollMs);
  }
  // Every wait of the reader is bounded and interruptible, so it has ended by now (or ends in
  // a moment); it is never killed.
  reader_.join();
  stopEvent_.Reset();
  return Close();
}

uint32_t CPacketPort::ConfigureWithReader() {
  WakeBlockedRead();  // the reader lets go of the port now rather than at the end of its read
  std::lock_guard<std::mutex> lock(portLock_);
  ClearWakeUp();
  if (!run_) WakeBlockedRead();  // a stop that came meanwhile keeps its wake-up
  return Configure();
}

// ---- Reader thread --------------------------------------------------------------------------

void CPacketPort::ReaderThreadProc() noexcept {
  try {
    while (run_) {
      if (!streaming_ && !DrainIdleInput()) Backoff(kDeadLineBackoffMs);
      {
        std::lock_guard<std::mutex> lock(portLock_);
        uint32_t result = DAQ_ERR_ABORTED;
        if (run_) result = ReadPacket();
        HandOver(result);
      }
      Backoff(kReaderPauseMs);
    }
  } catch (...) {
    // Nothing in the loop throws; a thread entry lets nothing escape all the same.
  }
  threadAlive_ = false;
}

void CPacketPort::Backoff(uint32_t ms) { platform::SleepUnlessStopped(ms, &stopEvent_); }

uint32_t CPacketPort::Now() const { return ticks_ ? ticks_() : platform::GetTickCount(); }

uint32_t CPacketPort::ElapsedSince(uint32_t start) const { return platform::TicksSince(start, Now()); }

void CPacketPort::SetTickSource(TickSource ticks) {
  std::lock_guard<std::mutex> lock(portLock_);
  ticks_ = std::move(ticks);
}

void CPacketPort::AcknowledgeWakeUp() {
  // A stop keeps its wake-up pending, so that every later read ends at once too.
  if (run_) ClearWakeUp();
}

bool CPacketPort::DrainIdleInput() {
  while (idle_ && run_) {
    uint32_t r = 0;
    uint32_t os = 0;
    {
      std::lock_guard<std::mutex> lock(portLock_);
      // Checked again under the lock: a command may have gone out while we waited for it, and
      // its reply must not be drained.
      if (!idle_ || !run_) break;
      // Set for every read: configuring the port (the second half of a two-step attach) resets
      // the time-out while the reader drains.
      SetReadTimeout(kDrainReadTimeoutMs);
      size_t got = 0;
      r = Read(receiveBuffer_.data(), kDrainChunk, &got, &os);
      if (r == 0) {
        if (got != 0) quietDrainReads_ = 0;
        else ++quietDrainReads_;
      }
    }
    if (r != 0) {
      if (os != platform::kErrOperationAborted) {
        // A failing line carries nothing more: it counts as quiet, so no one waits on it.
        quietDrainReads_ = kQuietDrainReads;
        return false;
      }
      AcknowledgeWakeUp();
    }
    Backoff(kReaderPauseMs);
  }
  return true;
}

uint32_t CPacketPort::ReadPacket() {
  // An awaited reply's time-out runs from the command's write, as the waiter's does: a reader that
  // comes round late (a loaded machine) must not judge after the waiter has given up.
  const uint32_t start = awaiting_ ? commandSentAt_.load() : Now();
  const uint32_t timeout = replyTimeoutMs_.load();
  bool strayDiscarded = false;
  uint32_t result = 0;
  for (;;) {
    receiveBuffer_.fill(0);
    result = HuntStartByte(start, timeout, strayDiscarded);
    if (result != 0) break;
    // Only a transaction's reply is cut off when its waiter gives up; a streamed packet gets its
    // floor.
    const bool replyAwaited = awaiting_ && !streaming_;
    size_t have = 1;
    result = ReadPacketBytes(have, kFrameHeaderSize, start, timeout, replyAwaited);
    // A header cut short leaves n at 0 (the cleared buffer) and the time-out spent: no body is
    // waited for, and the check sum judges what came.
    if (result == 0 && run_ && have == kFrameHeaderSize) {
      const size_t want = kFrameHeaderSize + receiveBuffer_[3] + 2;
      result = ReadPacketBytes(have, want, start, timeout, replyAwaited);
    }
    if (result != 0) break;
    if (idle_ || !run_) {
      result = DAQ_ERR_ABORTED;
      break;
    }
    const size_t n = receiveBuffer_[3];
    if (!FrameChecksumOk(std::span<const uint8_t>(receiveBuffer_.data(), n + kFrameOverhead))) {
      ++commErrors_;
      result = DAQ_ERR_CHECKSUM;
      break;
    }
    if (streaming_) {
      StoreStreamPacket();
      break;
    }
    const uint8_t type = receiveBuffer_[2];
    if (!awaiting_ || ReplyBelongsTo(type, commandInFlight_.load())) break;
    // Not the reply to this command: thrown away, and the reply is waited for still.
    ++commErrors_;
    ++strayReplies_;
    if (type == KORA_PKT_SCAN) ++strayScans_;
    strayDiscarded = true;
  }
  readerResult_ = result;
  return result;
}

uint32_t CPacketPort::HuntStartByte(uint32_t start, uint32_t timeout, bool strayDiscarded) {
  uint32_t lastFailure = 0;
  // One byte at a time; other bytes are skipped silently.
  for (;;) {
    if (!run_ || idle_) return DAQ_ERR_ABORTED;
    const uint32_t elapsed = ElapsedSince(start);
    if (elapsed > timeout) {
      // A reader that comes round late (a loaded machine) looks at what has already arrived
      // before it calls the packet missing: a reply that came in time, and the scans behind it,
      // would otherwise be flushed by the retry. Only while the waiter still waits, and without
      // waiting for more.
      if (elapsed < timeout + kReplyMarginMs) {
        SetReadTimeout(0);
        size_t got = 0;
        uint32_t os = 0;
        const uint32_t r = Read(&receiveBuffer_[0], 1, &got, &os);
        if (r == 0 && got == 1) {
          if (receiveBuffer_[0] == KORA_FRAME_START) return 0;
          continue;
        }
        if (r != 0 && os == platform::kErrOperationAborted) {
          AcknowledgeWakeUp();
          continue;
        }
      }
      ++commErrors_;
      if (lastFailure != 0) return lastFailure;
      return strayDiscarded ? DAQ_ERR_UNEXPECTED_REPLY : DAQ_ERR_TIMEOUT;
    }
    // A read never outlasts the reply time-out, so that a silent module costs the waiting
    // transaction its time-out and no more.
    const uint32_t left = timeout - elapsed + 1;
    SetReadTimeout(std::min(kHuntReadTimeoutMs, left));
    size_t got = 0;
    uint32_t os = 0;
    const uint32_t r = Read(&receiveBuffer_[0], 1, &got, &os);
    if (r != 0) {
      if (os == platform::kErrOperationAborted) {
        // Nothing of a packet has come yet: the wake-up is looked at (idle, run) and the hunt
        // goes on.
        AcknowledgeWakeUp();
        continue;
      }
      // A broken line fails at once; pause instead of spinning on it until the time-out.
      lastFailure = r;
      Backoff(std::min(kDeadLineBackoffMs, left));
      continue;
    }
    lastFailure = 0;
    if (got == 1 && receiveBuffer_[0] == KORA_FRAME_START) return 0;
  }
}

uint32_t CPacketPort::ReadPacketBytes(size_t& have, size_t want, uint32_t start, uint32_t timeout,
                                      bool replyAwaited) {
  while (have < want) {
    if (!run_ || idle_) return DAQ_ERR_ABORTED;
    const uint32_t elapsed = ElapsedSince(start);
    uint32_t readMs = 0;
    if (replyAwaited) {
      // The waiting transaction gives up at time-out + margin; what comes later is no one's.
      const uint32_t limit = timeout + kReplyMarginMs;
      if (elapsed >= limit) return 0;
      readMs = limit - elapsed;
    } else {
      // A streamed packet under way gets at least 2000 ms to complete.
      const uint32_t left = elapsed < timeout ? timeout - elapsed : 0;
      readMs = std::max(left, kMinBodyReadTimeoutMs);
    }
    SetReadTimeout(readMs);
    size_t got = 0;
    uint32_t os = 0;
    const uint32_t r = Read(&receiveBuffer_[have], want - have, &got, &os);
    have += got;
    if (r != 0) {
      if (os == platform::kErrOperationAborted) {
        // Only a stop wakes a reader inside a packet (StopStreaming, StopReader): the packet is
        // given up, never started again.
        AcknowledgeWakeUp();
        return DAQ_ERR_ABORTED;
      }
      ++commErrors_;
      return r;
    }
    // The bytes stopped coming and the time-out is spent: the packet is judged over what came.
    if (have < want && ElapsedSince(start) > timeout) return 0;
  }
  return 0;
}

void CPacketPort::HandOver(uint32_t result) {
  if (idle_) return;
  if (awaiting_) {
    const bool valid = result == 0 && run_;
    if (valid) std::memcpy(reply_.data(), receiveBuffer_.data(), size_t(receiveBuffer_[3]) + kFrameOverhead);
    replyValid_ = valid;
    replyResult_ = result;
    // The session enters streaming here, before the reader reads on, so that the packets that
    // follow the reply (a memory read's data, the first scans) land in the ring.
    if (streamRequest_.exchange(false) && valid) {
      std::lock_guard<std::mutex> ring(ringLock_);
      commErrors_ = 0;
      ring_.Reset();
      streaming_ = true;
    }
    awaiting_ = false;
  }
  if (!streaming_) idle_ = true;
  // In streaming mode this is signalled after every packet with nobody waiting; the next
  // transaction resets it before it writes.
  replyEvent_.Set();
}

void CPacketPort::StoreStreamPacket() {
  const size_t n = receiveBuffer_[3];
  std::lock_guard<std::mutex> ring(ringLock_);
  ring_.Store(std::span<const uint8_t>(&receiveBuffer_[1], n + CStreamRing::kRecordOverhead));
}

// ---- Caller side ----------------------------------------------------------------------------

uint32_t CPacketPort::TransactCommand(uint8_t command, uint8_t* data, uint8_t* length, uint8_t* type,
                                      uint16_t timeoutMs, bool stream) {
  if (!idle_ && streaming_) return DAQ_ERR_STREAMING;
  const size_t n = *length;
  if (n + kFrameOverhead > kPortBufferSize) return DAQ_ERR_FRAME_TOO_LONG;
  sendBuffer_.fill(0);
  const size_t frameLength =
      EncodeFrame(command, std::span<const uint8_t>(data, n), std::span<uint8_t>(sendBuffer_.data(), sendBuffer_.size()));

  // Wake the reader out of an idle drain so that it lets go of the port now rather than at the
  // end of its read. Only then: a reader still inside a packet (the reply of an earlier try that
  // stopped part-way) ends it by its own rules, and the port is ours at once after.
  if (idle_) WakeBlockedRead();
  {
    std::lock_guard<std::mutex> lock(portLock_);
    replyValid_ = false;
    replyTimeoutMs_ = timeoutMs;
    replyEvent_.Reset();
    streamRequest_ = stream;
    awaiting_ = true;
    commandInFlight_ = command;
    ClearWakeUp();
    if (!run_) WakeBlockedRead();  // a stop that came meanwhile keeps its wake-up
    // Whatever came while nobody asked is not the reply to this command.
    FlushInput();
    commandSentAt_ = Now();
    idle_ = false;
    const uint32_t r = Write(sendBuffer_.data(), frameLength);
    if (r != 0) {
      idle_ = true;
      awaiting_ = false;
      streamRequest_ = false;
      return r;
    }
  }

  if (replyEvent_.Wait(uint32_t(timeoutMs) + kReplyMarginMs) == platform::WaitResult::Timeout) {
    if (!stream || streamRequest_.exchange(false)) return DAQ_ERR_TIMEOUT;
    // The reader took the stream request at this very moment: the session is switching to
    // streaming and the reply is being handed over; take it rather than leave the session
    // streaming behind a reported time-out.
    if (replyEvent_.Wait(kStopBoundMs) == platform::WaitResult::Timeout) return DAQ_ERR_TIMEOUT;
  }

  if (awaiting_) return DAQ_ERR_NO_REPLY;
  if (!replyValid_) return replyResult_;
  const uint8_t replyType = reply_[2];
  const uint8_t replyLength = reply_[3];
  *type = (replyType == 0 && replyLength == 1) ? reply_[4] : replyType;
  *length = replyLength;
  std::memcpy(data, &reply_[kFrameHeaderSize], replyLength);
  return 0;
}

uint32_t CPacketPort::SendWithoutReply(uint8_t command, std::span<const uint8_t> data) {
  // The reader keeps the port lock while it waits for a packet, and the session's caller is the
  // only writer: the frame is written beside the reader, never through the transaction's buffer.
  std::array<uint8_t, kMaxFrameSize> frame{};
  const size_t frameLength = EncodeFrame(command, data, frame);
  if (frameLength == 0) return DAQ_ERR_FRAME_TOO_LONG;
  return Write(frame.data(), frameLength);
}

void CPacketPort::StopStreaming() {
  streaming_ = false;
  idle_ = true;
  WakeBlockedRead();  // the reader leaves the packet it waits for at once
}

uint32_t CPacketPort::ReadStreamPacket(uint8_t* buffer, size_t* length) {
  std::lock_guard<std::mutex> ring(ringLock_);
  if (!run_ || ring_.Empty()) return DAQ_ERR_NO_DATA;
  const size_t taken = ring_.Take(std::span<uint8_t>(buffer, CStreamRing::kMaxRecordSize));
  if (length != nullptr) *length = taken;
  return 0;
}

void CPacketPort::GetCommStats(uint32_t* writeIndex, uint32_t* readIndex, uint32_t* errorCount) {
  std::lock_guard<std::mutex> ring(ringLock_);
  if (writeIndex != nullptr) *writeIndex = ring_.WriteIndex();
  if (readIndex != nullptr) *readIndex = ring_.ReadIndex();
  if (errorCount != nullptr) *errorCount = commErrors_.load();
}

}  // namespace kora
