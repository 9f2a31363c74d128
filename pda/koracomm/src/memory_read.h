// The module's memories: main memory (where the onboard calibration image lies), user memory
// (where the executive keeps its calibration records), the ID chips' memories and the EEPROMs.
//
// Reads of more than one reply's worth use the streamed-reply protocol: the read command is
// answered by a header (an echo of the request and the number of packets, header included), and
// the data follow as numbered packets that the session's reader stores in the stream ring:
//
//   header, 0x6C / 0x6E: 0, address (32-bit), length (16-bit), packet count      (8 bytes)
//   header, 0x6D:        0, address (16-bit), length (16-bit), packet count      (6 bytes)
//   packet 'l' / 'n':    sequence number, address of its first byte (32-bit), data
//   packet 'm':          sequence number, address of its first byte (16-bit), data
//
// A streamed read holds the session in streaming mode for its duration and always leaves it
// (except when it was refused because the session was already streaming a scan, which it leaves
// alone). Its data go to the caller's buffer only up to the length asked for; a read whose packets
// bring fewer or more bytes than asked fails with the header-mismatch code of its kind.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kora {

class CModuleDevice;

enum class StreamedMemory : uint8_t {
  Main,    // command 0x6C, packets 'l'
  User,    // command 0x6E, packets 'n'
  IdChip,  // command 0x6D, packets 'm'
};

inline constexpr uint32_t kMaxMemoryChunk = 4096;   // bytes asked for in one streamed read
inline constexpr size_t kMainMemoryScratch = 5000;  // room for one chunk with its alignment bytes
inline constexpr int kStreamedReadTries = 3;
inline constexpr uint32_t kStreamPollMs = 10;
inline constexpr uint32_t kUserMemoryPiece = 32;    // bytes per user-memory write command
inline constexpr uint32_t kUserMemoryBanks = 3;
inline constexpr uint32_t kMaxDallasChip = 0xFFFF;

// One streamed read of `length` bytes at `address` (and, for ID chips, of bus position `chip`)
// into `out`, which must hold `length` bytes. The header command is tried up to 3 times.
// Results: 0; the transport's codes; the reply judged by CheckReplyStatus; a header of the wrong
// length DAQ_ERR_STREAM_HEADER / DAQ_ERR_DALLAS_HEADER; a header that does not echo the request, a
// packet count of 19 or more (35 for ID chips), or packets that bring another total than asked
// DAQ_ERR_STREAM_MISMATCH / DAQ_ERR_DALLAS_MISMATCH; a packet too short for its fields
// DAQ_ERR_STREAM_SHORT / DAQ_ERR_DALLAS_SHORT; a packet out of sequence or at the wrong address
// DAQ_ERR_STREAM_SEQUENCE; no packet within 1000 ms (main memory) or 5000 ms (user memory, ID
// chips) DAQ_ERR_STREAM_TIMEOUT; a status record in the stream KORA_STATUS_ERROR + status; any
// other record DAQ_ERR_UNEXPECTED_REPLY.
uint32_t StreamedRead(CModuleDevice& device, StreamedMemory memory, uint32_t chip, uint32_t address,
                      uint32_t length, uint8_t* out);

// Main memory in chunks of up to 4096 bytes read at even addresses and of even length (an odd
// start is read from the byte before it, an odd tail gets one byte more); each chunk up to 3
// tries; only the bytes asked for reach `out`.
uint32_t ReadMainMemory(CModuleDevice& device, uint32_t address, uint32_t count, uint8_t* out);

// User memory in chunks of up to 4096 bytes straight into `out`, each up to 3 tries.
uint32_t ReadUserMemory(CModuleDevice& device, uint32_t address, uint32_t count, uint8_t* out);

// The memory of the ID chip at bus position `chip`: up to 3 tries of one streamed read.
// A chip over 65535 is KORA_STATUS_ERROR + 0x1E; an address or length that does not fit the
// command's 16-bit fields is DAQ_ERR_DALLAS_MISMATCH (nothing is sent).
uint32_t ReadIdChipMemory(CModuleDevice& device, uint32_t chip, uint32_t address, uint32_t length, uint8_t* out);

// An EEPROM (selector non-zero: the identity EEPROM, 7 on the wire; else 0): `count` bytes (0 to
// 255) at a byte address. A reply of another length, or a count the command cannot carry, is
// DAQ_ERR_EEPROM_LENGTH.
uint32_t ReadEeprom(CModuleDevice& device, int32_t selector, uint8_t address, uint32_t count, uint8_t* out);

// User memory written in pieces of 32 bytes (the last shorter), each with its own address; the
// first failing piece ends the write.
uint32_t WriteUserMemory(CModuleDevice& device, uint32_t address, uint32_t count, const uint8_t* data);

// Erases one sector of user memory.
uint32_t EraseUserMemory(CModuleDevice& device, uint8_t bank, uint16_t sector);

}  // namespace kora
