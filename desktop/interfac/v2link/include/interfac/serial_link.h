// The older handhelds' serial link (protocol version 2.2.0): the port, the packets in both
// directions and the big-endian field codecs that the records are built from.
//
// The handheld drives every exchange: it sends a packet, the PC answers with one. Every
// multi-byte number on the line is big-endian, doubles included; texts are 8-bit.
//
//   PC -> handheld   C7 | u32 17 | u32 0x00020200 | u32 type (0) | u32 L | L bytes | u32 sum
//                    sum = the 17 + L bytes before it, each unsigned, modulo 2^32
//   handheld -> PC   7C | u32 version | u32 sequence | u32 L (<= 100000) | L bytes | u32 sum
//                    sum = 0x7C + the 12 header bytes + the L bytes, modulo 2^32
//
// A received payload starts with its class word (0 data, 1 status) and its kind or status code;
// the PC answers with one-word status packets or with a record (serial_records.h).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace v2link {

// Link results. They are also transfer results of the connection utility, which shows their
// messages; every operation of this layer returns one of them.
inline constexpr uint32_t kLinkOk = 0;
inline constexpr uint32_t kLinkNoMemory = 1;
inline constexpr uint32_t kLinkOpenFailed = 2;         // opening the port failed
inline constexpr uint32_t kLinkReadFailed = 3;
inline constexpr uint32_t kLinkWriteFailed = 4;
inline constexpr uint32_t kLinkTimeout = 5;
inline constexpr uint32_t kLinkGetStateFailed = 6;     // the line settings could not be read
inline constexpr uint32_t kLinkSetStateFailed = 7;     // the line settings were refused
inline constexpr uint32_t kLinkSetTimeoutsFailed = 8;
inline constexpr uint32_t kLinkCloseFailed = 9;
inline constexpr uint32_t kLinkBadChecksum = 10;       // also a payload longer than kMaxPayload
inline constexpr uint32_t kLinkBadClass = 11;          // class word neither 0 nor 1
inline constexpr uint32_t kLinkShortPayload = 12;      // too short for the class word
inline constexpr uint32_t kLinkBadVersion = 38;        // another protocol version

// Status words the PC sends (one u32 payload).
inline constexpr uint32_t SERIAL_ACK_STATUS = 3;   // a status packet of the handheld was received
inline constexpr uint32_t SERIAL_CANCEL = 4;       // the transfer is cancelled, or no reply could be built
inline constexpr uint32_t SERIAL_ACK_RECORD = 8;   // a record was received and stored
inline constexpr uint32_t SERIAL_KEEP_ALIVE = 9;   // every 500 ms while the user names a datalog's file
inline constexpr uint32_t SERIAL_ACK_DATA = 11;    // a data item was received and written

inline constexpr uint32_t kProtocolVersion = 0x00020200;
inline constexpr uint8_t kPcStartByte = 0xC7;
inline constexpr uint32_t kPcHeaderLength = 17;        // sent in the header, and its size
inline constexpr size_t kPcPacketOverhead = 21;        // header and checksum
inline constexpr uint8_t kHandheldStartByte = 0x7C;    // '|'
inline constexpr size_t kHandheldHeaderBytes = 12;     // version, sequence word, length
inline constexpr uint32_t kMaxPayload = 100000;        // a longer claimed length is refused unread
inline constexpr uint32_t kLinkBaudRate = 57600;
inline constexpr uint32_t kKeepAliveIntervalMs = 500;

// Payload classes.
inline constexpr uint32_t kClassData = 0;
inline constexpr uint32_t kClassStatus = 1;

// An open port. Sends are serialised: while a datalog's output file is chosen the keep-alive
// thread sends from its own thread.
class SerialLinkPort {
 public:
  platform::SerialPort& port() { return port_; }
  std::mutex& sendMutex() { return sendMutex_; }

 private:
  platform::SerialPort port_;
  std::mutex sendMutex_;
};
using SerialHandle = std::unique_ptr<SerialLinkPort>;

// dev/COM<n> under the desktop folder (ORVALIS_DESKTOP_ROOT, else ~/.local/share/orvalis/desktop):
// a link to a real tty or to a test peer's pseudo-terminal.
std::filesystem::path SerialPortPath(uint32_t portNumber);

// Opens COM<n> (or a device path) exclusively: `baudRate` (the transfers use 57600), 8 data bits,
// no parity, one stop bit, raw, no flow control, reads that return at once with what has
// arrived. Returns 0 with the port in `handle`, else 2 (open), 6 (reading the settings), 7
// (setting them) or 8 (the read time-out) with `handle` empty. `lastError` (may be null) gets the
// platform error of the failing step.
uint32_t OpenSerialPort(uint32_t portNumber, SerialHandle* handle, uint32_t baudRate, uint32_t* lastError);
uint32_t OpenSerialPort(const std::filesystem::path& device, SerialHandle* handle, uint32_t baudRate,
                        uint32_t* lastError);
// 0, or 9 when closing failed. An empty handle counts as closed. The handle is empty afterwards.
uint32_t CloseSerialPort(SerialHandle* handle, uint32_t* lastError);

// Sends one PC packet (L + 21 bytes in one write), then drains the input: up to 10 times it
// sleeps 10 ms and reads up to 256 bytes, stopping after the first read that brings nothing, and
// throws the bytes away (a reply that comes quicker than that is lost: that is the protocol).
// Returns 0, 1, 4 (the write failed) or 3 (a drain read failed).
uint32_t SendSerialPacket(SerialLinkPort* port, uint32_t type, const uint8_t* payload, size_t length,
                          uint32_t* lastError);
inline uint32_t SendSerialPacket(SerialLinkPort* port, uint32_t type, const std::vector<uint8_t>& payload,
                                 uint32_t* lastError) {
  return SendSerialPacket(port, type, payload.data(), payload.size(), lastError);
}
// A type-0 packet whose payload is the one status word.
uint32_t SendSerialStatus(SerialLinkPort* port, uint32_t word, uint32_t* lastError = nullptr);

struct SerialPacketHeader {
  uint32_t version = 0;
  uint32_t sequence = 0;
  uint32_t length = 0;
};

// Waits up to `timeoutMs` (counted from the start of the wait, so wrong bytes use it up too) for
// the start byte, polling every 100 ms, then reads the header, the payload and the checksum, each
// within `timeoutMs` of its own start with 10 ms between reads. Returns 0 with the packet, or 3,
// 5 (time-out, also for a packet that stops part way), 10 (bad checksum, or a length above
// kMaxPayload, refused before reading on), 38 (another version, tested only after a good
// checksum), 1. On failure `payload` is empty; a refused packet's unread rest stays in the input.
uint32_t ReceiveSerialPacket(SerialLinkPort* port, uint32_t timeoutMs, SerialPacketHeader* header,
                             std::vector<uint8_t>* payload, uint32_t* lastError);

// Where ReceiveSerialPacket takes its bytes from: the port, or (for tests and fuzzing) a stream in
// memory with a clock of its own.
class SerialByteSource {
 public:
  virtual ~SerialByteSource() = default;
  // Up to `count` bytes that have arrived, returning at once; 0 or the platform error.
  virtual uint32_t Read(uint8_t* buffer, size_t count, size_t* done) = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual uint32_t Ticks() = 0;  // milliseconds, wrapping
};
uint32_t ReceiveSerialPacket(SerialByteSource& source, uint32_t timeoutMs, SerialPacketHeader* header,
                             std::vector<uint8_t>* payload, uint32_t* lastError);

// 12 for fewer than 4 bytes; else the class word: 0 data (isData true), 1 status (false), any
// other 11.
uint32_t ParsePacketClass(size_t length, const uint8_t* payload, bool* isData);

// The keep-alive: while the flag is set the heartbeat thread sends SERIAL_KEEP_ALIVE every 500 ms.
// Clearing the flag wakes the thread at once, so the transfer does not wait out a sleep.
class KeepAliveFlag {
 public:
  void Set();
  void Clear();
  bool IsSet() const { return set_.load(); }
  // Sleeps up to `ms`; returns early (false) once the flag is cleared.
  bool SleepWhileSet(uint32_t ms);

 private:
  std::atomic<bool> set_{false};
  std::mutex m_;
  std::condition_variable cv_;
};
// The process-wide flag the transfer engine sets while a datalog's output file is chosen.
KeepAliveFlag& SerialKeepAlive();

// The keep-alive thread's body; returns once the flag is clear. Nothing escapes it.
void SerialHeartbeatThread(SerialLinkPort* port, KeepAliveFlag* flag = &SerialKeepAlive()) noexcept;

// ---------------------------------------------------------------------------------------------
// Field codecs. Positions are byte offsets into a payload.
//
// Encoders write at `pos` into a buffer the caller sized for the record, and return the position
// after the field. Strings go out as u32 n = length + 1 and the n bytes of the text with its NUL.
size_t PutBool(uint8_t* buffer, size_t pos, bool value);
size_t PutLong(uint8_t* buffer, size_t pos, uint32_t value);
size_t PutDouble(uint8_t* buffer, size_t pos, double value);
size_t PutString(uint8_t* buffer, size_t pos, const std::string& text);
inline constexpr size_t StringFieldSize(const std::string& text) { return text.size() + 5; }

// Decoders read the field at `pos` of a payload of `length` bytes and return the position after
// it, or kFieldPastEnd when the field does not fit in what is left (then `value` is untouched).
// kFieldPastEnd is never a valid position, so a decoder handed it fails again: a record's fields
// can be read one after another and checked once. Any non-zero byte reads as true. A string's n
// is checked against the bytes left; the text is what comes before its first NUL, so n = 0 or a
// text without its NUL never reads past the payload.
inline constexpr size_t kFieldPastEnd = SIZE_MAX;
size_t GetBool(const uint8_t* payload, size_t length, size_t pos, bool* value);
size_t GetLong(const uint8_t* payload, size_t length, size_t pos, uint32_t* value);
size_t GetLong(const uint8_t* payload, size_t length, size_t pos, int32_t* value);
size_t GetDouble(const uint8_t* payload, size_t length, size_t pos, double* value);
size_t GetString(const uint8_t* payload, size_t length, size_t pos, std::string* value);

}  // namespace v2link
