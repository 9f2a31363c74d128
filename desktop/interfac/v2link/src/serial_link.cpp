/*
 * Frames and checks the packets of both directions and converts single fields to and from
 * big-endian bytes. A send builds the whole packet in memory, then writes it and drains the input
 * under the port's send mutex, so senders on different threads take turns. A receive takes no
 * lock: it finds the start byte, reads header, payload and checksum through a SerialByteSource,
 * and hands out the payload only after all tests pass. ParsePacketClass and the Get functions then
 * read that payload, while the Put functions serve both the packet header and the records.
 */
#include "interfac/serial_link.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/desktop_root.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace v2link {

namespace {

// The start wait is coarse because the handheld may be silent for long; once a packet has begun,
// its bytes follow closely.
constexpr uint32_t kStartPollMs = 100;   // between reads while waiting for the start byte
constexpr uint32_t kPacketPollMs = 10;   // between reads while a packet comes in
constexpr int kDrainReads = 10;
constexpr uint32_t kDrainPauseMs = 10;
constexpr size_t kDrainChunk = 256;

// Called only where a platform or parameter error exists. A time-out, a bad checksum or a success
// leaves the caller's value as it was, so the result must be looked at first.
void Report(uint32_t* lastError, uint32_t error) {
  if (lastError != nullptr) *lastError = error;
}

// Sums of adjoining pieces can be added together, which lets the receiver sum header and payload
// separately.
uint32_t ByteSum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i];
  return sum;
}

// Each byte is widened before the shift, since 0x80 << 24 would not fit a signed int. The caller
// has made sure that four bytes are there.
uint32_t ReadLong(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t ElapsedSince(SerialByteSource& source, uint32_t start) { return platform::TicksSince(start, source.Ticks()); }

// Reads exactly `count` bytes, polling; 5 once more than `timeoutMs` passed since it began.
uint32_t ReadExactly(SerialByteSource& source, uint8_t* buffer, size_t count, uint32_t timeoutMs,
                     uint32_t* lastError) {
  // A count of 0 succeeds without touching the source, which is how an empty payload passes.
  const uint32_t start = source.Ticks();
  size_t got = 0;
  while (got < count) {
    size_t done = 0;
    const uint32_t err = source.Read(buffer + got, count - got, &done);
    if (err != 0) {
      Report(lastError, err);
      return kLinkReadFailed;
    }
    got += done;
    // Leaving before the clock is tested lets a read that completes the field count as success
    // even if it came late.
    if (got == count) break;
    // Tested after a read, so even a time-out of 0 gets one try. With 25 ms and exact 10 ms sleeps
    // the tests fall at 0, 10, 20 and 30, and the last one gives up.
    if (ElapsedSince(source, start) > timeoutMs) return kLinkTimeout;
    source.Sleep(kPacketPollMs);
  }
  return kLinkOk;
}

// Takes one byte at a time so that the header behind the start byte stays in the input. Only the
// value is compared: a 0x7C among leftover bytes also starts a packet, and the length and checksum
// tests must then refuse it.
uint32_t WaitForStartByte(SerialByteSource& source, uint32_t timeoutMs, uint32_t* lastError) {
  const uint32_t start = source.Ticks();
  for (;;) {
    uint8_t byte = 0;
    size_t done = 0;
    const uint32_t err = source.Read(&byte, 1, &done);
    if (err != 0) {
      Report(lastError, err);
      return kLinkReadFailed;
    }
    if (done == 1 && byte == kHandheldStartByte) return kLinkOk;
    // The time-out counts from the start of the wait, so a stream of wrong bytes uses it up too.
    if (ElapsedSince(source, start) > timeoutMs) return kLinkTimeout;
    source.Sleep(kStartPollMs);
  }
}

// Borrows the port, which must outlive it.
class PortSource : public SerialByteSource {
 public:
  explicit PortSource(platform::SerialPort& port) : port_(port) {}
  uint32_t Read(uint8_t* buffer, size_t count, size_t* done) override { return port_.Read(buffer, count, done, 0); }
  void Sleep(uint32_t ms) override { platform::Sleep(ms); }
  uint32_t Ticks() override { return platform::GetTickCount(); }

 private:
  platform::SerialPort& port_;
};

}  // namespace

std::filesystem::path SerialPortPath(uint32_t portNumber) {
  return platform::SerialPort::PortPath(platform::DesktopRoot(), portNumber);
}

uint32_t OpenSerialPort(uint32_t portNumber, SerialHandle* handle, uint32_t baudRate, uint32_t* lastError) {
  return OpenSerialPort(SerialPortPath(portNumber), handle, baudRate, lastError);
}

uint32_t OpenSerialPort(const std::filesystem::path& device, SerialHandle* handle, uint32_t baudRate,
                        uint32_t* lastError) {
  if (handle == nullptr) {
    Report(lastError, platform::kErrInvalidParameter);
    return kLinkOpenFailed;
  }
  // Emptying the handle first means that every failure return below leaves it empty.
  handle->reset();
  SerialHandle link(new (std::nothrow) SerialLinkPort);
  if (!link) {
    Report(lastError, platform::kErrNotEnoughMemory);
    return kLinkNoMemory;
  }
  platform::SerialPort& port = link->port();
  uint32_t err = port.Open(device);
  if (err != 0) {
    Report(lastError, err);
    return kLinkOpenFailed;
  }
  platform::SerialConfigStep step = platform::SerialConfigStep::None;
  err = port.Configure(baudRate, &step);
  if (err != 0) {
    Report(lastError, err);
    port.Close();
    // Any failing step other than reading the settings is reported as a refused setting.
    return step == platform::SerialConfigStep::GetSettings ? kLinkGetStateFailed : kLinkSetStateFailed;
  }
  // Reads return at once with whatever has arrived; the packet layer does its own polling.
  err = port.SetReadTimeout(0);
  if (err != 0) {
    Report(lastError, err);
    port.Close();
    return kLinkSetTimeoutsFailed;
  }
  *handle = std::move(link);
  return kLinkOk;
}

// The error is fetched before the reset destroys the port. The handle is emptied even after a
// failed close, so a second call returns 0.
uint32_t CloseSerialPort(SerialHandle* handle, uint32_t* lastError) {
  if (handle == nullptr || !*handle) return kLinkOk;
  const uint32_t err = (*handle)->port().Close();
  handle->reset();
  if (err != 0) {
    Report(lastError, err);
    return kLinkCloseFailed;
  }
  return kLinkOk;
}

uint32_t SendSerialPacket(SerialLinkPort* link, uint32_t type, const uint8_t* payload, size_t length,
                          uint32_t* lastError) {
  if (link == nullptr) {
    Report(lastError, platform::kErrInvalidHandle);
    return kLinkWriteFailed;
  }
  // Keeps length + 21 within 32 bits. This case and a null payload with a length share the result
  // 1; lastError tells them from a real lack of memory.
  if (length > UINT32_MAX - kPcPacketOverhead || (payload == nullptr && length > 0)) {
    Report(lastError, platform::kErrInvalidParameter);
    return kLinkNoMemory;
  }
  std::vector<uint8_t> packet;
  try {
    packet.assign(length + kPcPacketOverhead, 0);
  } catch (const std::bad_alloc&) {
    Report(lastError, platform::kErrNotEnoughMemory);
    return kLinkNoMemory;
  }
  uint8_t* p = packet.data();
  p[0] = kPcStartByte;
  // The four words land at 1, 5, 9 and 13, so the payload starts at 17, the header length sent.
  size_t pos = PutLong(p, 1, kPcHeaderLength);
  pos = PutLong(p, pos, kProtocolVersion);
  pos = PutLong(p, pos, type);
  pos = PutLong(p, pos, uint32_t(length));
  if (length > 0) std::memcpy(p + pos, payload, length);
  pos += length;
  // The sum covers everything before its own field. For status word 3 that is 0xC7 + 17 + (2 + 2)
  // + 4 + 3 = 227, stored at offset 21 of a 25-byte packet.
  PutLong(p, pos, ByteSum(p, pos));

  // Held through the drain as well, so another sender can neither write into this packet nor start
  // before its drain is over.
  std::lock_guard<std::mutex> lock(link->sendMutex());
  platform::SerialPort& port = link->port();
  uint32_t err = port.Write(p, packet.size());
  if (err != 0) {
    Report(lastError, err);
    return kLinkWriteFailed;
  }
  // Whatever the handheld sent while we were writing is stale now: drop it.
  uint8_t scratch[kDrainChunk];
  // At most 2560 bytes are dropped. A read error here returns 3 although the packet has already
  // been written.
  for (int i = 0; i < kDrainReads; ++i) {
    platform::Sleep(kDrainPauseMs);
    size_t done = 0;
    err = port.Read(scratch, sizeof scratch, &done, 0);
    if (err != 0) {
      Report(lastError, err);
      return kLinkReadFailed;
    }
    if (done == 0) break;
  }
  return kLinkOk;
}

uint32_t SendSerialStatus(SerialLinkPort* port, uint32_t word, uint32_t* lastError) {
  uint8_t payload[4];
  PutLong(payload, 0, word);
  return SendSerialPacket(port, 0, payload, sizeof payload, lastError);
}

uint32_t ReceiveSerialPacket(SerialLinkPort* link, uint32_t timeoutMs, SerialPacketHeader* header,
                             std::vector<uint8_t>* payload, uint32_t* lastError) {
  if (link == nullptr) {
    if (payload != nullptr) payload->clear();
    Report(lastError, platform::kErrInvalidHandle);
    return kLinkReadFailed;
  }
  PortSource source(link->port());
  return ReceiveSerialPacket(source, timeoutMs, header, payload, lastError);
}

uint32_t ReceiveSerialPacket(SerialByteSource& port, uint32_t timeoutMs, SerialPacketHeader* header,
                             std::vector<uint8_t>* payload, uint32_t* lastError) {
  // Cleared before any test, so no failure leaves an earlier packet's bytes with the caller.
  if (payload != nullptr) payload->clear();
  if (header == nullptr || payload == nullptr) {
    Report(lastError, platform::kErrInvalidParameter);
    return kLinkReadFailed;
  }
  // Each of the four stages gets the full time-out, so a slow packet can take about four times
  // `timeoutMs`.
  uint32_t result = WaitForStartByte(port, timeoutMs, lastError);
  if (result != kLinkOk) return result;

  uint8_t head[kHandheldHeaderBytes];
  result = ReadExactly(port, head, sizeof head, timeoutMs, lastError);
  if (result != kLinkOk) return result;
  // The header is filled in before the length and the checksum are tested; after result 10 or 38
  // it holds what was received, not proven values.
  header->version = ReadLong(head);
  header->sequence = ReadLong(head + 4);
  header->length = ReadLong(head + 8);
  // A corrupt length never claims more memory than the largest packet.
  if (header->length > kMaxPayload) return kLinkBadChecksum;

  try {
    payload->resize(header->length);
  } catch (const std::bad_alloc&) {
    Report(lastError, platform::kErrNotEnoughMemory);
    return kLinkNoMemory;
  }
  uint8_t sumBytes[4];
  result = ReadExactly(port, payload->data(), payload->size(), timeoutMs, lastError);
  if (result == kLinkOk) result = ReadExactly(port, sumBytes, sizeof sumBytes, timeoutMs, lastError);
  if (result == kLinkOk) {
    // The start byte was consumed by the wait and is not in `head`, so it is added here. An empty
    // packet with sequence 1 sums to 124 + 4 + 1 = 129.
    const uint32_t sum = kHandheldStartByte + ByteSum(head, sizeof head) + ByteSum(payload->data(), payload->size());
    if (sum != ReadLong(sumBytes)) {
      result = kLinkBadChecksum;
    } else if (header->version != kProtocolVersion) {
      // Only a packet that arrived whole can tell us its version.
      result = kLinkBadVersion;
    }
  }
  if (result != kLinkOk) {
    payload->clear();
    payload->shrink_to_fit();
  }
  return result;
}

// `isData` is written only when 0 is returned. The class word stays in the payload, so later
// offsets still count from its start.
uint32_t ParsePacketClass(size_t length, const uint8_t* payload, bool* isData) {
  if (length < 4 || payload == nullptr) return kLinkShortPayload;
  switch (ReadLong(payload)) {
    case kClassData:
      if (isData != nullptr) *isData = true;
      return kLinkOk;
    case kClassStatus:
      if (isData != nullptr) *isData = false;
      return kLinkOk;
    default:
      return kLinkBadClass;
  }
}

// ---------------------------------------------------------------------------------------------

void KeepAliveFlag::Set() {
  std::lock_guard<std::mutex> lock(m_);
  set_ = true;
}

void KeepAliveFlag::Clear() {
  {
    // Changing the flag under the mutex keeps the change from falling between the sleeper's test
    // and its wait, where the notification would be lost.
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
  }
  cv_.notify_all();
}

bool KeepAliveFlag::SleepWhileSet(uint32_t ms) {
  std::unique_lock<std::mutex> lock(m_);
  // The condition is tested before waiting, so a flag already clear returns at once, and a
  // spurious wake-up goes on sleeping.
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !set_.load(); });
  return set_.load();
}

KeepAliveFlag& SerialKeepAlive() {
  static KeepAliveFlag flag;
  return flag;
}

// The flag must be set before the thread starts, or it returns without sending. The first
// keep-alive goes out at once, and a failed send is simply tried again next round. Clearing the
// flag does not cut short a send under way, so the port must live until the thread has ended.
void SerialHeartbeatThread(SerialLinkPort* port, KeepAliveFlag* flag) noexcept {
  if (port == nullptr || flag == nullptr) return;
  try {
    while (flag->IsSet()) {
      SendSerialStatus(port, SERIAL_KEEP_ALIVE);
      if (!flag->SleepWhileSet(kKeepAliveIntervalMs)) break;
    }
  } catch (...) {
    // A thread's entry lets nothing escape; the transfer goes on without keep-alives.
  }
}

// ---------------------------------------------------------------------------------------------

size_t PutBool(uint8_t* buffer, size_t pos, bool value) {
  buffer[pos] = value ? 1 : 0;
  return pos + 1;
}

size_t PutLong(uint8_t* buffer, size_t pos, uint32_t value) {
  buffer[pos] = uint8_t(value >> 24);
  buffer[pos + 1] = uint8_t(value >> 16);
  buffer[pos + 2] = uint8_t(value >> 8);
  buffer[pos + 3] = uint8_t(value);
  return pos + 4;
}

// Shifting the bit pattern gives the same bytes on any host order: 1.0 becomes 3F F0 and six zero
// bytes.
size_t PutDouble(uint8_t* buffer, size_t pos, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) buffer[pos + size_t(i)] = uint8_t(bits >> (56 - 8 * i));
  return pos + 8;
}

// "AB" becomes 00 00 00 03 41 42 00, the 7 bytes StringFieldSize counts; an empty text still takes
// 5.
size_t PutString(uint8_t* buffer, size_t pos, const std::string& text) {
  pos = PutLong(buffer, pos, uint32_t(text.size() + 1));
  if (!text.empty()) std::memcpy(buffer + pos, text.data(), text.size());
  buffer[pos + text.size()] = 0;
  return pos + text.size() + 1;
}

namespace {
// Subtracting instead of adding `bytes` to `pos` avoids an overflow, and the first test keeps the
// subtraction from wrapping. It also turns away kFieldPastEnd, which lies beyond any real length.
bool Fits(size_t length, size_t pos, size_t bytes) { return pos <= length && length - pos >= bytes; }
}  // namespace

size_t GetBool(const uint8_t* payload, size_t length, size_t pos, bool* value) {
  if (!Fits(length, pos, 1)) return kFieldPastEnd;
  *value = payload[pos] != 0;
  return pos + 1;
}

size_t GetLong(const uint8_t* payload, size_t length, size_t pos, uint32_t* value) {
  if (!Fits(length, pos, 4)) return kFieldPastEnd;
  *value = ReadLong(payload + pos);
  return pos + 4;
}

// The bits are kept, so FF FF FF FF reads as -1.
size_t GetLong(const uint8_t* payload, size_t length, size_t pos, int32_t* value) {
  uint32_t u = 0;
  pos = GetLong(payload, length, pos, &u);
  if (pos != kFieldPastEnd) *value = int32_t(u);
  return pos;
}

size_t GetDouble(const uint8_t* payload, size_t length, size_t pos, double* value) {
  if (!Fits(length, pos, 8)) return kFieldPastEnd;
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; ++i) bits = bits << 8 | payload[pos + i];
  std::memcpy(value, &bits, sizeof bits);
  return pos + 8;
}

size_t GetString(const uint8_t* payload, size_t length, size_t pos, std::string* value) {
  uint32_t n = 0;
  const size_t at = GetLong(payload, length, pos, &n);
  // Testing n before the copy means a huge claimed length is refused without allocating for it.
  if (at == kFieldPastEnd || !Fits(length, at, n)) return kFieldPastEnd;
  // As if copied into a zeroed buffer of n + 1 bytes: the text ends at its first NUL, or after n.
  const char* text = reinterpret_cast<const char*>(payload + at);
  value->assign(text, ::strnlen(text, n));
  // Moves past all n bytes, not just the text: with n = 5 and "AB", NUL, "xy" the value is "AB"
  // and the next field starts 9 bytes after `pos`.
  return at + n;
}

}  // namespace v2link
