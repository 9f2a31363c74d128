#include "memory_read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "kora_protocol.h"
#include "module_device.h"
#include "platform/sync.h"
#include "platform/time.h"

namespace kora {

namespace {

// Longer than the longest streamed reply takes on the line (35 packets of 255 bytes at 38400 baud).
constexpr uint32_t kQuietLineLimitMs = 3000;

// What differs between the three streamed reads.
struct StreamKind {
  uint8_t command;        // read command; its data packets carry the same type byte
  size_t headerLength;    // exact length of the header reply
  size_t addressBytes;    // width of the addresses in the header and the packets
  uint32_t packetLimit;   // packet counts (header included) from this one up are refused
  uint32_t packetWaitMs;  // longest wait for the next packet
  uint32_t headerCode;
  uint32_t mismatchCode;
  uint32_t shortCode;
};

constexpr StreamKind kMainKind{KORA_CMD_READ_MEMORY, 8, 4, 19, 1000,
                               DAQ_ERR_STREAM_HEADER, DAQ_ERR_STREAM_MISMATCH, DAQ_ERR_STREAM_SHORT};
constexpr StreamKind kUserKind{KORA_CMD_READ_USER_MEMORY, 8, 4, 19, 5000,
                               DAQ_ERR_STREAM_HEADER, DAQ_ERR_STREAM_MISMATCH, DAQ_ERR_STREAM_SHORT};
constexpr StreamKind kChipKind{KORA_CMD_READ_DALLAS_MEMORY, 6, 2, 35, 5000,
                               DAQ_ERR_DALLAS_HEADER, DAQ_ERR_DALLAS_MISMATCH, DAQ_ERR_DALLAS_SHORT};

const StreamKind& KindOf(StreamedMemory memory) {
  switch (memory) {
    case StreamedMemory::Main:
      return kMainKind;
    case StreamedMemory::User:
      return kUserKind;
    case StreamedMemory::IdChip:
    default:
      return kChipKind;
  }
}

uint32_t GetAddress(const uint8_t* p, size_t width) { return width == 4 ? GetU32(p) : GetU16(p); }

// After a failed try the module may still be sending the data packets of its reply. They carry
// the read command's own type byte, so the next try would take the first of them for its header:
// the next try goes out only once the line has fallen quiet (bounded by the longest reply).
void AwaitQuietLine(CModuleDevice& device) {
  device.ForgetQuiet();
  const uint32_t since = platform::GetTickCount();
  while (!device.LineIsQuiet() && platform::TicksSince(since, platform::GetTickCount()) < kQuietLineLimitMs) {
    if (!device.Pause(kStreamPollMs)) return;
  }
}

// Sends the read command with the session switching to streaming at its reply; up to 3 tries,
// leaving streaming mode after each failed one. The reply stays in `reply`.
uint32_t SendHeaderCommand(CModuleDevice& device, const StreamKind& kind, uint32_t chip, uint32_t address,
                           uint32_t length, std::array<uint8_t, CModuleDevice::kCommandBufferSize>& reply,
                           uint8_t& replyLength, uint8_t& replyType) {
  std::array<uint8_t, 6> request{};
  if (kind.addressBytes == 4) {
    PutU32(&request[0], address & 0x0FFFFFFFu);  // 28-bit addresses
    PutU16(&request[4], uint16_t(length));
  } else {
    PutU16(&request[0], uint16_t(chip));
    PutU16(&request[2], uint16_t(address));
    PutU16(&request[4], uint16_t(length));
  }
  const CommandInfo* info = FindCommand(kind.command);
  const uint16_t timeout = info != nullptr ? info->timeoutMs : 1000;
  const int tries = info != nullptr ? std::max(1, int(info->tries)) : 3;
  uint32_t r = 0;
  for (int attempt = 0; attempt < tries; ++attempt) {
    std::copy(request.begin(), request.end(), reply.begin());
    replyLength = uint8_t(request.size());
    replyType = 0;
    r = device.TransactCommand(kind.command, reply.data(), &replyLength, &replyType, timeout, true);
    if (r == 0) return 0;
    // Refused before anything went out: the session streams (a scan) and is not ours to stop.
    if (r == DAQ_ERR_STREAMING) return r;
    device.StopStreaming();
    if (attempt + 1 < tries) AwaitQuietLine(device);
  }
  return r;
}

// Waits for the next record of the stream ring, polling; the wait is counted from the call.
uint32_t AwaitRecord(CModuleDevice& device, uint32_t waitMs, size_t& recordLength) {
  const uint32_t since = platform::GetTickCount();
  for (;;) {
    if (device.TakeStreamPacket(&recordLength) == 0) return 0;
    if (platform::TicksSince(since, platform::GetTickCount()) >= waitMs) return DAQ_ERR_STREAM_TIMEOUT;
    if (!device.Pause(kStreamPollMs)) return DAQ_ERR_ABORTED;
  }
}

// The header reply judged and checked, then the data packets into `out`. The session streams
// throughout; the caller leaves streaming mode.
uint32_t ReceiveStream(CModuleDevice& device, const StreamKind& kind, uint32_t address, uint32_t length,
                       uint8_t* out, std::span<const uint8_t> header, uint8_t headerType) {
  uint32_t r = CheckReplyStatus(0, headerType, kind.command, true);
  if (r != 0) return r;
  if (header.size() != kind.headerLength) return kind.headerCode;

  const size_t w = kind.addressBytes;
  const uint32_t echoedAddress = GetAddress(&header[1], w);
  const uint32_t echoedLength = GetU16(&header[1 + w]);
  const uint32_t packets = header[kind.headerLength - 1];
  // The echo is compared with what was asked, not with what fitted the command's fields.
  if (header[0] != 0 || echoedAddress != address || echoedLength != length || packets >= kind.packetLimit)
    return kind.mismatchCode;

  const size_t fixed = 1 + w;  // sequence number and address
  const uint32_t addressMask = w == 4 ? 0xFFFFFFFFu : 0xFFFFu;
  uint32_t expectedAddress = address;
  uint32_t received = 0;
  for (uint32_t sequence = 1; sequence < packets; ++sequence) {
    size_t recordLength = 0;
    r = AwaitRecord(device, kind.packetWaitMs, recordLength);
    if (r != 0) return r;
    // A record: byte 1 of the frame, type, n, then n data bytes.
    const std::span<const uint8_t> record = device.StreamPacket().first(recordLength);
    if (record.size() < CStreamRing::kRecordOverhead) return DAQ_ERR_UNEXPECTED_REPLY;
    const uint8_t type = record[1];
    const size_t n = record[2];
    if (record.size() < CStreamRing::kRecordOverhead + n) return DAQ_ERR_UNEXPECTED_REPLY;
    const std::span<const uint8_t> data = record.subspan(CStreamRing::kRecordOverhead, n);
    if (type != kind.command) {
      // The module broke off with a status of its own.
      if (type == 0 && n == 1) return KORA_STATUS_ERROR + data[0];
      return DAQ_ERR_UNEXPECTED_REPLY;
    }
    if (n < fixed) return kind.shortCode;
    if (data[0] != sequence || GetAddress(&data[1], w) != expectedAddress) return DAQ_ERR_STREAM_SEQUENCE;
    const size_t payload = n - fixed;
    // Never past the length asked for, whatever the packets claim.
    if (payload > length - received) return kind.mismatchCode;
    std::memcpy(out + received, &data[fixed], payload);
    received += uint32_t(payload);
    expectedAddress = (expectedAddress + uint32_t(payload)) & addressMask;
  }
  if (received != length) return kind.mismatchCode;
  return 0;
}

// Retries a whole streamed read; a read refused because the session streams is not retried.
uint32_t StreamedReadWithTries(CModuleDevice& device, StreamedMemory memory, uint32_t chip, uint32_t address,
                               uint32_t length, uint8_t* out) {
  uint32_t r = 0;
  for (int attempt = 0; attempt < kStreamedReadTries; ++attempt) {
    r = StreamedRead(device, memory, chip, address, length, out);
    if (r == 0 || r == DAQ_ERR_STREAMING) break;
    if (attempt + 1 < kStreamedReadTries) AwaitQuietLine(device);
  }
  return r;
}

}  // namespace

uint32_t StreamedRead(CModuleDevice& device, StreamedMemory memory, uint32_t chip, uint32_t address,
                      uint32_t length, uint8_t* out) {
  const StreamKind& kind = KindOf(memory);
  std::array<uint8_t, CModuleDevice::kCommandBufferSize> reply{};
  uint8_t replyLength = 0;
  uint8_t replyType = 0;
  uint32_t r = SendHeaderCommand(device, kind, chip, address, length, reply, replyLength, replyType);
  if (r == DAQ_ERR_STREAMING) return r;
  if (r == 0) {
    r = ReceiveStream(device, kind, address, length, out, std::span<const uint8_t>(reply.data(), replyLength),
                      replyType);
  }
  device.StopStreaming();
  return r;
}

uint32_t ReadMainMemory(CModuleDevice& device, uint32_t address, uint32_t count, uint8_t* out) {
  std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[kMainMemoryScratch]);
  if (!scratch) return DAQ_ERR_NO_MEMORY;
  uint32_t done = 0;
  while (done < count) {
    const uint32_t current = address + done;
    const uint32_t lead = current & 1;  // the module reads from even addresses
    const uint32_t remaining = count - done;
    const uint64_t wanted = uint64_t(remaining) + lead;
    const uint32_t request = wanted > kMaxMemoryChunk ? kMaxMemoryChunk : uint32_t(wanted + (wanted & 1));
    const uint32_t r = StreamedReadWithTries(device, StreamedMemory::Main, 0, current - lead, request, scratch.get());
    if (r != 0) return r;
    const uint32_t delivered = std::min(request - lead, remaining);
    std::memcpy(out + done, scratch.get() + lead, delivered);
    done += delivered;
  }
  return 0;
}

uint32_t ReadUserMemory(CModuleDevice& device, uint32_t address, uint32_t count, uint8_t* out) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t chunk = std::min(count - done, kMaxMemoryChunk);
    const uint32_t r = StreamedReadWithTries(device, StreamedMemory::User, 0, address + done, chunk, out + done);
    if (r != 0) return r;
    done += chunk;
  }
  return 0;
}

uint32_t ReadIdChipMemory(CModuleDevice& device, uint32_t chip, uint32_t address, uint32_t length, uint8_t* out) {
  if (chip > kMaxDallasChip) return KORA_STATUS_ERROR + 0x1E;
  // The command has 16 bits for each; a wider request could only be answered in part.
  if (address > 0xFFFF || length > 0xFFFF) return DAQ_ERR_DALLAS_MISMATCH;
  return StreamedReadWithTries(device, StreamedMemory::IdChip, chip, address, length, out);
}

uint32_t ReadEeprom(CModuleDevice& device, int32_t selector, uint8_t address, uint32_t count, uint8_t* out) {
  // The count travels in one byte; a larger one could never be answered in full.
  if (count > 255) return DAQ_ERR_EEPROM_LENGTH;
  const uint8_t args[] = {uint8_t(selector != 0 ? 7 : 0), address, uint8_t(count)};
  const uint32_t r = device.Execute(KORA_CMD_READ_EEPROM, args, {.exactLength = uint8_t(count)});
  if (r != 0) return r;
  const std::span<const uint8_t> reply = device.ReplyData();
  std::copy(reply.begin(), reply.end(), out);
  return 0;
}

uint32_t WriteUserMemory(CModuleDevice& device, uint32_t address, uint32_t count, const uint8_t* data) {
  std::array<uint8_t, 5 + kUserMemoryPiece> args{};
  uint32_t done = 0;
  while (done < count) {
    const uint32_t piece = std::min(count - done, kUserMemoryPiece);
    PutU32(&args[0], address + done);
    args[4] = uint8_t(piece);
    std::memcpy(&args[5], data + done, piece);
    const uint32_t r = device.Execute(KORA_CMD_WRITE_USER_MEMORY, std::span<const uint8_t>(args.data(), 5 + piece));
    if (r != 0) return r;
    done += piece;
  }
  return 0;
}

uint32_t EraseUserMemory(CModuleDevice& device, uint8_t bank, uint16_t sector) {
  uint8_t args[3] = {bank};
  PutU16(&args[1], sector);
  return device.Execute(KORA_CMD_ERASE_USER_MEMORY, args);
}

}  // namespace kora
