// The module's memories against the simulated module: chunked main- and user-memory reads and
// what goes on the wire for them, user-memory writes and erases, EEPROM and ID-chip reads, every
// failure of a streamed read produced by a fault on the line, retries, and reads while the
// module scans.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "attached_fixture.h"
#include "kora_protocol.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "memory_read.h"
#include "module_device.h"
#include "wait_until.h"

namespace memory_test {

namespace {

using koratest::Bytes;
using koratest::Frame;
using koratest::Hex;
using koratest::MakeFault;
using koratest::MsSince;
using kora::StreamedMemory;
using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

// High byte first, as on the wire. The casts keep the low 16 bits and drop the rest: 600 gives 02
// 58.
Bytes Be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Bytes whose value tells their address, so that a byte out of place shows.
Bytes Pattern(uint32_t address, size_t count) {
  Bytes b(count);
  // Neighbours differ by 7 or 8. The high part of the address is added because 7 times the address
  // alone repeats every 256 bytes: with it, a block shifted by 256 is off by 1 and one shifted by
  // a 4096-byte chunk is off by 16. Address 0x100 gives 1792 + 1 = 1793, stored as 0x01. The
  // values repeat after 65536 bytes.
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t((address + i) * 7 + ((address + i) >> 8));
  return b;
}

// Fills buffers before a call. A byte that no longer holds it past the length asked, or after a
// refused call, shows that the library wrote where it must not.
constexpr uint8_t kCanary = 0xC3;

class MemoryTest : public koratest::AttachedTest {
 protected:
  // Requests (address, length) of the streamed reads of one command, in order.
  std::vector<std::pair<uint32_t, uint32_t>> Requests(uint8_t command) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Bytes& d : SentData(command)) {
      // A request of another size fails the test here, and the check below keeps it from being
      // decoded past its end.
      EXPECT_EQ(d.size(), 6u);
      if (d.size() == 6) out.emplace_back(kora::GetU32(&d[0]), kora::GetU16(&d[4]));
    }
    return out;
  }
};

// ---- Main memory ------------------------------------------------------------------------------

TEST_F(MemoryTest, MainMemoryIsReadFromEvenAddressesInEvenLengths) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(0x10000, Pattern(0x10000, 0x4000));

  // Three bytes at an odd address: four bytes from the even address below, three delivered.
  std::array<uint8_t, 8> small;
  small.fill(kCanary);
  // 0x10001 rounds down to 0x10000, and the three bytes end at 0x10004, which is even already:
  // hence four bytes on the wire, of which the first is not delivered.
  ASSERT_EQ(KoraReadMemory(h, 0x10001, 3, small.data()), 0u);
  EXPECT_EQ(Bytes(small.begin(), small.begin() + 3), Pattern(0x10001, 3));
  for (size_t i = 3; i < small.size(); ++i) EXPECT_EQ(small[i], kCanary);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Hex(Sent()[0]), Hex(Frame(0x6C, {0x00, 0x01, 0x00, 0x00, 0x00, 0x04})));
  EXPECT_EQ(Hex(SentData(0x6C).at(0)), "00 01 00 00 00 04");

  struct Case {
    uint32_t address;
    int32_t count;
    // The (address, length) pairs expected on the wire. For 0x10002 and 4097 bytes the first chunk
    // ends at 0x11002 with one byte still to come, which is asked for as two. For 0x10003 and 4095
    // bytes, the one added in front fills the chunk to exactly 4096.
    std::vector<std::pair<uint32_t, uint32_t>> requests;
  };
  const Case cases[] = {
      // Odd start over a chunk boundary: 4096 from the byte before, then the rest made even.
      {0x10001, 5000, {{0x10000, 4096}, {0x11000, 906}}},
      {0x10000, 8192, {{0x10000, 4096}, {0x11000, 4096}}},
      {0x10002, 4097, {{0x10002, 4096}, {0x11002, 2}}},
      {0x10003, 4095, {{0x10002, 4096}}},
      {0x10004, 1, {{0x10004, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    sim->ClearLog();
    std::vector<uint8_t> buffer(size_t(c.count) + 16, kCanary);
    ASSERT_EQ(KoraReadMemory(h, c.address, c.count, buffer.data()), 0u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.count), Pattern(c.address, size_t(c.count)))
        << "no byte repeated or skipped";
    // The bytes read merely to make the length even must not reach the caller's buffer, which has
    // room just for the count asked; the 16 spare bytes here would show them.
    for (size_t i = size_t(c.count); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCanary);
    EXPECT_EQ(Requests(0x6C), c.requests);
    EXPECT_FALSE(Device(h)->IsStreaming());
  }

  // Nothing to read, nothing sent; bad arguments are refused before the line.
  sim->ClearLog();
  EXPECT_EQ(KoraReadMemory(h, 0x10000, 0, small.data()), 0u);
  EXPECT_EQ(KoraReadMemory(h, 0x10000, 4, nullptr), DAQ_ERR_NULL_BUFFER);
  // A negative count gives the same code as a missing pointer, although the buffer is there.
  EXPECT_EQ(KoraReadMemory(h, 0x10000, -1, small.data()), DAQ_ERR_NULL_POINTER);
  EXPECT_EQ(KoraReadMemory(0, 0x10000, 4, small.data()), DAQ_ERR_BAD_HANDLE);
  EXPECT_TRUE(Sent().empty());
}

// Reads on a session that was attached without identifying the module. User memory differs: there
// the same kind of session gets DAQ_ERR_NOT_IDENTIFIED.
TEST_F(MemoryTest, MainMemoryNeedsNoIdentification) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(0x200, Pattern(0x200, 64));
  std::array<uint8_t, 64> buffer{};
  ASSERT_EQ(KoraReadMemory(h, 0x200, 64, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Pattern(0x200, 64));
}

// ---- Streamed-read failures --------------------------------------------------------------------

struct StreamCase {
  const char* name;
  StreamedMemory memory;
  // Injected together before the read; empty for the read that must succeed.
  std::vector<Fault> faults;
  // What StreamedRead returns. 0 also makes the test compare the data delivered.
  uint32_t expected;
};

// Puts other data into a reply or a packet. `skip` lets that many matching frames pass first, so 1
// with StreamData hits the second packet. Stream data is matched with command -1, replies with the
// command they answer.
Fault Replace(FaultTarget target, int command, Bytes data, int skip = 0) {
  Fault f = MakeFault(FaultKind::Replace, target, command);
  f.bytes = std::move(data);
  f.skip = skip;
  return f;
}
// The header does not count as stream data here: skip 0 is the first data packet, and skip 2 is
// the last one of a 600-byte read.
Fault OnData(FaultKind kind, int skip = 0) {
  Fault f = MakeFault(kind, FaultTarget::StreamData);
  f.skip = skip;
  return f;
}
// Sends a whole frame ahead of a data packet. With skip 1 it arrives between the first and the
// second.
Fault InsertBefore(Bytes frame, int skip) {
  Fault f = OnData(FaultKind::Garbage, skip);
  f.bytes = std::move(frame);
  return f;
}
Fault InsertBeforeReply(int command, Bytes frame) {
  Fault f = MakeFault(FaultKind::Garbage, FaultTarget::Reply, command);
  f.bytes = std::move(frame);
  return f;
}

// One streamed read of 600 bytes: a header and packets of 250, 250 and 100 bytes.
constexpr uint32_t kAddress = 0x100;
constexpr uint32_t kLength = 600;
constexpr uint32_t kChip = 1;

// The reply that opens a stream: a first byte of 0 in a good one, the address and length echoed,
// and the number of frames, this header included. ID chips have 16-bit addresses, so their header
// is 6 bytes long, against 8 for the two memories. For 600 bytes the count is 1 + 3 = 4.
Bytes Header(StreamedMemory m, uint8_t first, uint32_t address, uint32_t length, uint8_t count) {
  if (m == StreamedMemory::IdChip) return Cat({{first}, Be16(address), Be16(length), {count}});
  return Cat({{first}, Be32(address), Be16(length), {count}});
}
// A data packet starts with its sequence number, which runs from 1 as the header has 0, and the
// address of its first byte. The payload is mere filler, since the tests use these packets where
// the read must fail.
Bytes Packet(StreamedMemory m, uint8_t sequence, uint32_t address, size_t payload) {
  Bytes fixed = m == StreamedMemory::IdChip ? Cat({{sequence}, Be16(address)}) : Cat({{sequence}, Be32(address)});
  return Cat({fixed, Bytes(payload, 0x77)});
}
int CommandOf(StreamedMemory m) {
  return m == StreamedMemory::Main ? 0x6C : m == StreamedMemory::User ? 0x6E : 0x6D;
}

// Makes the same 18 cases for each of the three memories, 54 in all, with the error codes, field
// sizes and limits of that memory. A new kind of failure goes into the inner list once and is then
// tried on all three.
std::vector<StreamCase> StreamCases() {
  std::vector<StreamCase> cases;
  for (StreamedMemory m : {StreamedMemory::Main, StreamedMemory::User, StreamedMemory::IdChip}) {
    const bool chip = m == StreamedMemory::IdChip;
    const int cmd = CommandOf(m);
    // ID-chip reads have their own codes for a bad header, a mismatch and a short packet. Sequence
    // errors, module statuses and unexpected records share one code across the three memories.
    const uint32_t headerCode = chip ? DAQ_ERR_DALLAS_HEADER : DAQ_ERR_STREAM_HEADER;
    const uint32_t mismatch = chip ? DAQ_ERR_DALLAS_MISMATCH : DAQ_ERR_STREAM_MISMATCH;
    const uint32_t shortCode = chip ? DAQ_ERR_DALLAS_SHORT : DAQ_ERR_STREAM_SHORT;
    // The smallest packet count refused as too many. At 250 bytes a packet, a 4096-byte chunk
    // takes 17 packets and a header, 18 in all, just under 19; an ID-chip block of 8192 bytes
    // takes 33 and a header, 34, just under 35.
    const uint8_t limit = chip ? 35 : 19;
    // Sequence byte plus address: 1 + 2 bytes for a chip, 1 + 4 otherwise. A packet of one byte
    // less cannot hold them.
    const size_t fixed = chip ? 3 : 5;
    Bytes header = Header(m, 0, kAddress, kLength, 4);
    Bytes shortHeader(header.begin(), header.end() - 1);
    Bytes longHeader = Cat({header, {0}});
    // A lost, spoilt or repeated packet shows by the number of the next one: with packet 1
    // dropped, 2 arrives in its place; with 2 spoilt, 3 follows 1; with 1 doubled, 1 comes where 2
    // is due. A wrong address gives the same code even though the number is right. A last packet
    // of 101 or 99 bytes makes 601 or 599 in all, which is a mismatch with the 600 asked for.
    const std::vector<StreamCase> kindCases = {
        {"whole", m, {}, 0},
        {"header one byte short", m, {Replace(FaultTarget::Reply, cmd, shortHeader)}, headerCode},
        {"header one byte long", m, {Replace(FaultTarget::Reply, cmd, longHeader)}, headerCode},
        {"header first byte not 0", m, {Replace(FaultTarget::Reply, cmd, Header(m, 1, kAddress, kLength, 4))}, mismatch},
        {"header echoes another address", m,
         {Replace(FaultTarget::Reply, cmd, Header(m, 0, kAddress + 2, kLength, 4))}, mismatch},
        {"header echoes another length", m,
         {Replace(FaultTarget::Reply, cmd, Header(m, 0, kAddress, kLength - 1, 4))}, mismatch},
        {"header announces too many packets", m,
         {Replace(FaultTarget::Reply, cmd, Header(m, 0, kAddress, kLength, limit))}, mismatch},
        {"header announces one packet too few", m,
         {Replace(FaultTarget::Reply, cmd, Header(m, 0, kAddress, kLength, 3))}, mismatch},
        // The module's status comes first and is taken for the answer.
        {"header answered by a status", m, {InsertBeforeReply(cmd, Frame(0, {2}))}, KORA_STATUS_ERROR + 2},
        {"packet shorter than its fields", m,
         {Replace(FaultTarget::StreamData, -1, Bytes(fixed - 1, 1))}, shortCode},
        {"packet lost", m, {OnData(FaultKind::Drop)}, DAQ_ERR_STREAM_SEQUENCE},
        {"packet spoilt on the line", m, {OnData(FaultKind::FlipBit, 1)}, DAQ_ERR_STREAM_SEQUENCE},
        {"packet twice", m, {OnData(FaultKind::Duplicate)}, DAQ_ERR_STREAM_SEQUENCE},
        {"packet at the wrong address", m,
         {Replace(FaultTarget::StreamData, -1, Packet(m, 2, kAddress + 251, 250), 1)}, DAQ_ERR_STREAM_SEQUENCE},
        {"last packet one byte long", m,
         {Replace(FaultTarget::StreamData, -1, Packet(m, 3, kAddress + 500, 101), 2)}, mismatch},
        {"last packet one byte short", m,
         {Replace(FaultTarget::StreamData, -1, Packet(m, 3, kAddress + 500, 99), 2)}, mismatch},
        {"status record between packets", m, {InsertBefore(Frame(0, {7}), 1)}, KORA_STATUS_ERROR + 7},
        {"scan record between packets", m,
         {InsertBefore(Frame('X', Cat({Be32(10), {0}, Be32(5)})), 2)}, DAQ_ERR_UNEXPECTED_REPLY},
    };
    cases.insert(cases.end(), kindCases.begin(), kindCases.end());
  }
  return cases;
}

// Calls StreamedRead itself rather than the exported functions. Those try again after a failure,
// so a single fault would end in success there; here each fault shows as its own code.
TEST_F(MemoryTest, EveryStreamedReadFailureFromAFaultOnTheLine) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  kora::CModuleDevice& device = *Device(h);
  sim->LoadMainMemory(kAddress, Pattern(kAddress, kLength));
  sim->LoadUserMemory(kAddress, Pattern(kAddress, kLength));
  // The image starts at address 0, so its bytes from kAddress on equal Pattern(kAddress, ...) and
  // one comparison below serves all three memories.
  Bytes chipImage = Pattern(0, 1024);
  sim->SetIdChip(int(kChip), {0x2D, 1, 2, 3, 4, 5}, chipImage);

  for (const StreamCase& c : StreamCases()) {
    const std::string name = std::string(c.name) + (c.memory == StreamedMemory::Main   ? " (main)"
                                                    : c.memory == StreamedMemory::User ? " (user)"
                                                                                       : " (ID chip)");
    SCOPED_TRACE(name);
    for (const Fault& f : c.faults) sim->InjectFault(f);
    std::vector<uint8_t> buffer(kLength + 64, kCanary);
    const auto t0 = Clock::now();
    EXPECT_EQ(kora::StreamedRead(device, c.memory, kChip, kAddress, kLength, buffer.data()), c.expected);
    // Bounded: the longest wait is one packet's time-out.
    EXPECT_LT(MsSince(t0), 6000.0);
    // Checked after failures too: a packet with too much payload, such as the 101-byte last one,
    // must not spill past the 600 bytes.
    for (size_t i = kLength; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCanary) << "written past the length asked";
    if (c.expected == 0) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kLength), Pattern(kAddress, kLength));
    }
    EXPECT_FALSE(device.IsStreaming()) << "a streamed read always ends out of streaming mode";
    // A fault that found no frame to act on would otherwise spoil the read that follows.
    sim->ClearFaults();

    // The session is sound afterwards: a whole read goes through (once the stray packets of the
    // spoilt read are gone).
    // Time for the stray packets of the spoilt read to go by.
    LetTimePass(50);
    std::vector<uint8_t> again(kLength);
    ASSERT_EQ(kora::StreamedRead(device, c.memory, kChip, kAddress, kLength, again.data()), 0u);
    EXPECT_EQ(again, c.memory == StreamedMemory::IdChip ? Bytes(chipImage.begin() + kAddress,
                                                              chipImage.begin() + kAddress + kLength)
                                                        : Pattern(kAddress, kLength));
  }
}

// Only the last packet is dropped, so no later one arrives to reveal the gap as a sequence error,
// and the wait for it has to run out. The bounds put that wait between 1 and 2 seconds.
TEST_F(MemoryTest, PacketsThatStopComingEndTheReadAfterTheirTimeOut) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(kAddress, Pattern(kAddress, kLength));
  sim->InjectFault(OnData(FaultKind::Drop, 2));  // the last packet never comes
  std::vector<uint8_t> buffer(kLength, 0);
  const auto t0 = Clock::now();
  EXPECT_EQ(kora::StreamedRead(*Device(h), StreamedMemory::Main, 0, kAddress, kLength, buffer.data()),
            DAQ_ERR_STREAM_TIMEOUT);
  const double ms = MsSince(t0);
  EXPECT_GE(ms, 1000.0);
  EXPECT_LT(ms, 2000.0);
  EXPECT_FALSE(Device(h)->IsStreaming());

  // A packet that comes late, but within the wait, is taken.
  Fault late = OnData(FaultKind::Delay, 1);
  // Less than the 1000 ms that the read above waited at least, so the second packet still counts.
  late.delayMs = 600;
  sim->InjectFault(late);
  EXPECT_EQ(kora::StreamedRead(*Device(h), StreamedMemory::Main, 0, kAddress, kLength, buffer.data()), 0u);
  EXPECT_EQ(buffer, Pattern(kAddress, kLength));
}

TEST_F(MemoryTest, AHeaderWithTooManyPacketsIsRefusedWithoutWaitingForThem) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> buffer(kLength);
  for (StreamedMemory m : {StreamedMemory::Main, StreamedMemory::User, StreamedMemory::IdChip}) {
    const bool chip = m == StreamedMemory::IdChip;
    // A position without a chip is answered with a status, so a chip is set to get a header that
    // the fault can replace. Its image may be empty, as the read must fail at the header.
    if (chip) sim->SetIdChip(1, {0x2D, 9, 9, 9, 9, 9}, {});
    sim->InjectFault(Replace(FaultTarget::Reply, CommandOf(m), Header(m, 0, kAddress, kLength, chip ? 35 : 19)));
    const auto t0 = Clock::now();
    EXPECT_EQ(kora::StreamedRead(*Device(h), m, 1, kAddress, kLength, buffer.data()),
              chip ? DAQ_ERR_DALLAS_MISMATCH : DAQ_ERR_STREAM_MISMATCH);
    // Waiting for a packet that does not come takes at least a second, as the test before shows.
    // Ending within half a second means that the header alone decided.
    EXPECT_LT(MsSince(t0), 500.0);
    LetTimePass(50);  // the packets of the refused header go by
  }
}

// The exported reads repeat a failed read from its start. The 1000 bytes fit into one request, so
// the number of commands sent equals the number of attempts, whether the repeat comes from the
// read or from the exchange of a single command.
TEST_F(MemoryTest, WholeReadsAreRetriedUpToThreeTimes) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(0x4000, Pattern(0x4000, 1000));
  sim->LoadUserMemory(0x4000, Pattern(0x4000, 1000));
  Bytes chipImage = Pattern(0, 1000);
  sim->SetIdChip(0, {0x01, 2, 3, 4, 5, 6}, chipImage);
  std::vector<uint8_t> buffer(1000);

  struct Case {
    const char* name;
    uint8_t command;
    std::function<uint32_t()> read;
    Bytes expected;
  };
  const Case cases[] = {
      {"main", 0x6C, [&] { return KoraReadMemory(h, 0x4000, 1000, buffer.data()); }, Pattern(0x4000, 1000)},
      {"user", 0x6E, [&] { return KoraUserMemRead(h, 0x4000, 1000, buffer.data()); }, Pattern(0x4000, 1000)},
      {"chip", 0x6D, [&] { return KoraReadDallasMemory(h, 0, 0, 1000, buffer.data()); }, chipImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A packet lost once: the second try reads everything.
    sim->ClearLog();
    sim->InjectFault(OnData(FaultKind::Drop, 1));
    // Without this, data left by an earlier read of the same memory could pass for a good one.
    std::fill(buffer.begin(), buffer.end(), 0);
    ASSERT_EQ(c.read(), 0u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), c.expected);
    EXPECT_EQ(SentData(c.command).size(), 2u);

    // A header spoilt on the line is sent again at once, within the same try.
    sim->ClearLog();
    // The flipped bit spoils the header once. The repeated command then gets a sound one, which
    // makes two commands for one successful read.
    sim->InjectFault(MakeFault(FaultKind::FlipBit, FaultTarget::Reply, c.command));
    ASSERT_EQ(c.read(), 0u);
    EXPECT_EQ(SentData(c.command).size(), 2u);
    LetTimePass(50);  // the spoilt reply's packets go by

    // A header of the wrong length every time: three tries, then the failure.
    sim->ClearLog();
    // The last argument is how often the fault strikes; 1000 is far more than the three tries use
    // up, so ClearFaults has to remove the rest below.
    Fault always = MakeFault(FaultKind::Replace, FaultTarget::Reply, c.command, 1000);
    // Three bytes are too few for either header, 6 bytes for a chip and 8 for the others.
    always.bytes = {0, 0, 0};
    sim->InjectFault(always);
    EXPECT_EQ(c.read(), c.command == 0x6D ? DAQ_ERR_DALLAS_HEADER : DAQ_ERR_STREAM_HEADER);
    EXPECT_EQ(SentData(c.command).size(), 3u);
    sim->ClearFaults();
    LetTimePass(50);
    EXPECT_FALSE(Device(h)->IsStreaming());
  }
}

// On a paced line the data packets of a reply whose header was spoilt keep arriving after the
// retry has gone out; they carry the read's own type byte and must not be taken for the retry's
// header.
TEST_F(MemoryTest, ARetryWaitsForTheDataOfTheSpoiltReplyToPass) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(0x4000, Pattern(0x4000, 1000));
  // Pacing spreads the frames of a reply over time. Without it the leftover packets could all be
  // in before the retry goes out, and the case would not arise.
  sim->SetPacing(true);
  std::vector<uint8_t> buffer(1000);
  sim->ClearLog();
  sim->InjectFault(MakeFault(FaultKind::FlipBit, FaultTarget::Reply, 0x6C));
  ASSERT_EQ(KoraReadMemory(h, 0x4000, 1000, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Pattern(0x4000, 1000));
  // Exactly one repeat. A leftover packet taken for the new header would fail the read and cost a
  // further command.
  EXPECT_EQ(SentData(0x6C).size(), 2u);
  sim->SetPacing(false);
}

// ---- User memory ---------------------------------------------------------------------------

TEST_F(MemoryTest, UserMemoryReadsInChunksWithoutAlignment) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  // Odd on purpose: where main memory would start at the even byte below, the requests here must
  // begin at this very address and add up to exactly 10000 bytes, 4096 + 4096 + 1808.
  const uint32_t address = 0x8003;
  sim->LoadUserMemory(address, Pattern(address, 10000));
  std::vector<uint8_t> buffer(10000 + 8, kCanary);
  ASSERT_EQ(KoraUserMemRead(h, address, 10000, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10000), Pattern(address, 10000));
  for (size_t i = 10000; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCanary);
  EXPECT_EQ(Requests(0x6E), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {address, 4096}, {address + 4096, 4096}, {address + 8192, 1808}}));

  sim->ClearLog();
  EXPECT_EQ(KoraUserMemRead(h, address, 0, buffer.data()), 0u);
  EXPECT_EQ(KoraUserMemRead(h, address, -5, buffer.data()), DAQ_ERR_NULL_POINTER);
  EXPECT_EQ(KoraUserMemRead(h, address, 5, nullptr), DAQ_ERR_NULL_BUFFER);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(MemoryTest, UserMemoryWritesGoOutInPiecesOf32Bytes) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  // Ten bytes into a 32768-byte sector, so the bytes on both sides can be checked as well.
  const uint32_t address = 3 * 32768 + 10;
  const Bytes data = Pattern(1, 70);
  ASSERT_EQ(KoraUserMemWrite(h, address, 70, data.data()), 0u);
  const std::vector<Bytes> pieces = SentData(0x6F);
  ASSERT_EQ(pieces.size(), 3u);
  // Each piece carries its own address, one byte for its length and the data. 70 bytes make pieces
  // of 32, 32 and 6.
  EXPECT_EQ(pieces[0], Cat({Be32(address), {32}, Bytes(data.begin(), data.begin() + 32)}));
  EXPECT_EQ(pieces[1], Cat({Be32(address + 32), {32}, Bytes(data.begin() + 32, data.begin() + 64)}));
  EXPECT_EQ(pieces[2], Cat({Be32(address + 64), {6}, Bytes(data.begin() + 64, data.end())}));
  // Reads one byte more on either side: both must still be 0xFF, the value of memory that holds
  // nothing, so the write touched no neighbour.
  EXPECT_EQ(sim->UserMemory(address - 1, 72), Cat({{0xFF}, data, {0xFF}}));

  // A count of 0 sends nothing; a negative count and missing data are refused.
  sim->ClearLog();
  // The count is looked at before the pointer, so a null buffer is accepted when there is nothing
  // to write.
  EXPECT_EQ(KoraUserMemWrite(h, address, 0, nullptr), 0u);
  EXPECT_EQ(KoraUserMemWrite(h, address, -1, data.data()), DAQ_ERR_NULL_POINTER);
  // INT32_MIN has no positive counterpart in 32 bits, so a check that negated the count would
  // overflow on it.
  EXPECT_EQ(KoraUserMemWrite(h, address, INT32_MIN, data.data()), DAQ_ERR_NULL_POINTER);
  EXPECT_EQ(KoraUserMemWrite(h, address, 4, nullptr), DAQ_ERR_NULL_BUFFER);
  EXPECT_TRUE(Sent().empty());

  // The first piece that fails ends the write.
  sim->InjectFault(Replace(FaultTarget::Reply, 0x6F, {kora_sim::kStatusBadArgument}, 1));
  EXPECT_EQ(KoraUserMemWrite(h, 5 * 32768, 70, data.data()), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
  const std::vector<Bytes> tried = SentData(0x6F);
  ASSERT_EQ(tried.size(), 2u) << "a status is an answer: the piece is not sent again";
  EXPECT_EQ(kora::GetU32(tried[1].data()), 5u * 32768 + 32);

  sim->ClearLog();
  Fault silent = MakeFault(FaultKind::Drop, FaultTarget::Reply, 0x6F, 3);
  // Lets the first piece be answered, then drops three replies: one command for the first piece
  // and three for the second make the four expected. The piece at offset 64 is not tried.
  silent.skip = 1;
  sim->InjectFault(silent);
  EXPECT_EQ(KoraUserMemWrite(h, 6 * 32768, 70, data.data()), DAQ_ERR_TIMEOUT);
  const std::vector<Bytes> retried = SentData(0x6F);
  ASSERT_EQ(retried.size(), 4u) << "a piece without an answer goes three times, and the rest not at all";
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(kora::GetU32(retried[i].data()), 6u * 32768 + 32);
}

// Fixes the order of the checks by breaking two rules in one call and seeing which code comes
// back. For an erase it is handle, then bank, then identification: banks 0 to 2 exist, so bank 2
// gets as far as the missing identification, while bank 3 does not.
TEST_F(MemoryTest, EraseChecksTheBankBeforeTheIdentification) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(KoraUserMemErase(h, 3, 0), DAQ_ERR_BAD_BANK);
  EXPECT_EQ(KoraUserMemErase(h, 0xFFFFFFFFu, 0), DAQ_ERR_BAD_BANK);
  EXPECT_EQ(KoraUserMemErase(h, 2, 0), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraUserMemErase(0, 3, 0), DAQ_ERR_BAD_HANDLE);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(KoraUserMemRead(h, 0, 4, nullptr), DAQ_ERR_NULL_BUFFER) << "the buffer is checked first";
  EXPECT_EQ(KoraUserMemRead(h, 0, 4, buffer.data()), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_EQ(KoraUserMemWrite(h, 0, 4, buffer.data()), DAQ_ERR_NOT_IDENTIFIED);
  // A write looks at the identification before the count, so the negative count does not show
  // here. On an identified session the same count gives DAQ_ERR_NULL_POINTER.
  EXPECT_EQ(KoraUserMemWrite(h, 0, -4, buffer.data()), DAQ_ERR_NOT_IDENTIFIED);
  EXPECT_TRUE(Sent().empty());

  // The session is identified in place, and the log is cleared afterwards so that just the erase
  // commands are left in it.
  ASSERT_EQ(Device(h)->Identify(), 0u);
  sim->LoadUserMemory(2 * 32768, Bytes(16, 0x00));
  sim->LoadUserMemory(3 * 32768, Bytes(16, 0x00));
  sim->ClearLog();
  ASSERT_EQ(KoraUserMemErase(h, 1, 2), 0u);
  // The bank in one byte, then the sector in two, high byte first.
  EXPECT_EQ(SentData(0x70), (std::vector<Bytes>{{1, 0, 2}}));
  EXPECT_EQ(sim->UserMemory(2 * 32768, 16), Bytes(16, 0xFF));
  EXPECT_EQ(sim->UserMemory(3 * 32768, 16), Bytes(16, 0x00)) << "only the sector named";
  // The library checks the bank but leaves the sector to the module: 300 goes out as 01 2C and the
  // refusal comes back as a status.
  EXPECT_EQ(KoraUserMemErase(h, 0, 300), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
  EXPECT_EQ(SentData(0x70).back(), (Bytes{0, 0x01, 0x2C}));
}

// ---- EEPROM and ID chips ----------------------------------------------------------------------

TEST_F(MemoryTest, EepromReads) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  std::array<uint8_t, 16> buffer;
  buffer.fill(kCanary);
  // The part number of the identity EEPROM (selector 7 on the wire for any non-zero selector).
  ASSERT_EQ(KoraReadEeprom(h, 1, 9, 11, buffer.data()), 0u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 11), "KM-0434-301");
  EXPECT_EQ(buffer[11], kCanary);
  ASSERT_EQ(KoraReadEeprom(h, 0, 0, 8, buffer.data()), 0u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 8), "KS000001");
  // Selector, offset and length, a byte each. The selector 1 passed above went out as 7, while 0
  // stays 0.
  EXPECT_EQ(SentData(0x64), (std::vector<Bytes>{{7, 9, 11}, {0, 0, 8}}));

  // A reply of another length is refused and not copied.
  sim->InjectFault(Replace(FaultTarget::Reply, 0x64, Bytes(10, 0x11)));
  buffer.fill(kCanary);
  EXPECT_EQ(KoraReadEeprom(h, 7, 9, 11, buffer.data()), DAQ_ERR_EEPROM_LENGTH);
  EXPECT_EQ(buffer[0], kCanary);
  EXPECT_EQ(KoraReadEeprom(h, 7, 0, 4, nullptr), DAQ_ERR_NULL_BUFFER);
  EXPECT_EQ(KoraReadEeprom(0, 7, 0, 4, buffer.data()), DAQ_ERR_BAD_HANDLE);
}

TEST_F(MemoryTest, IdChipMemoryReads) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  Bytes image = Pattern(0, 1200);
  sim->SetIdChip(1, {0x2D, 1, 2, 3, 4, 5}, image);
  std::vector<uint8_t> buffer(700, kCanary);
  ASSERT_EQ(KoraReadDallasMemory(h, 1, 100, 600, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 600), Bytes(image.begin() + 100, image.begin() + 700));
  EXPECT_EQ(buffer[600], kCanary);
  // Chip position, address and length in two bytes each, high byte first: 600 is 02 58.
  EXPECT_EQ(SentData(0x6D), (std::vector<Bytes>{{0, 1, 0, 100, 0x02, 0x58}}));

  // An 8192-byte block fits the packet limit.
  Bytes big = Pattern(5, 8192);
  // One read, without splitting it as the other memories do at 4096 bytes.
  sim->SetIdChip(0, {0x2D, 7, 7, 7, 7, 7}, big);
  std::vector<uint8_t> block(8192);
  ASSERT_EQ(KoraReadDallasMemory(h, 0, 0, 8192, block.data()), 0u);
  EXPECT_EQ(block, big);

  // Arguments the command cannot carry are refused before the line.
  sim->ClearLog();
  // The position, address and length fields hold 16 bits, so 65536 is the first value that does
  // not fit; cut short it would go out as 0. A bad position gives a code in the module's status
  // range even though the module was not asked.
  EXPECT_EQ(KoraReadDallasMemory(h, 65536, 0, 4, buffer.data()), KORA_STATUS_ERROR + 0x1E);
  EXPECT_EQ(KoraReadDallasMemory(h, 1, 65536, 4, buffer.data()), DAQ_ERR_DALLAS_MISMATCH);
  EXPECT_EQ(KoraReadDallasMemory(h, 1, 0, 65536, buffer.data()), DAQ_ERR_DALLAS_MISMATCH);
  EXPECT_EQ(KoraReadDallasMemory(h, 1, 0, 4, nullptr), DAQ_ERR_NULL_BUFFER);
  EXPECT_TRUE(Sent().empty());
  // Position 3 has no chip: the module says so, three times.
  EXPECT_EQ(KoraReadDallasMemory(h, 3, 0, 4, buffer.data()), KORA_STATUS_ERROR + kora_sim::kStatusNoDevice);
  EXPECT_EQ(SentData(0x6D).size(), 3u);
  EXPECT_FALSE(Device(h)->IsStreaming());
}

// ---- While the module scans ------------------------------------------------------------------

TEST_F(MemoryTest, ReadsWhileScanningAreRefusedAndTheScanGoesOn) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  KoraChannelSetup raw{1, -1, 1, 0.0, 0};
  const double* coefficients[] = {nullptr};
  // Setup, calibration and start each have to succeed before the next, as the refusals below mean
  // nothing unless the module is really scanning.
  ASSERT_EQ(KoraSetup(h, 200, 1, &raw, coefficients), 0u);
  ASSERT_EQ(KoraCalibrate(h), 0u);
  ASSERT_EQ(KoraStartScanning(h), 0u);
  ASSERT_TRUE(Device(h)->IsStreaming());
  sim->ClearLog();

  std::array<uint8_t, 64> buffer;
  buffer.fill(kCanary);
  std::array<char, 13> id;
  // Filled so that the check of id[0] proves something: the refused call must still leave an empty
  // string, not what was there before.
  id.fill('x');
  EXPECT_EQ(KoraReadMemory(h, 0, 64, buffer.data()), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraUserMemRead(h, 0, 64, buffer.data()), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraReadDallasMemory(h, 1, 0, 64, buffer.data()), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraReadEeprom(h, 7, 0, 8, buffer.data()), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraUserMemWrite(h, 0, 8, buffer.data()), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraUserMemErase(h, 0, 0), DAQ_ERR_STREAMING);
  EXPECT_EQ(KoraGetWaferID(h, id.data(), nullptr, nullptr, nullptr), DAQ_ERR_STREAMING);
  EXPECT_EQ(id[0], 0);
  for (uint8_t b : buffer) EXPECT_EQ(b, kCanary);
  EXPECT_TRUE(Sent().empty()) << "nothing reaches the module";

  // The session still streams and scans keep arriving.
  EXPECT_TRUE(Device(h)->IsStreaming());
  // Counted from here, so scans sent before the refused calls do not satisfy the wait. Three more
  // show that the module goes on sending.
  const uint64_t before = sim->ScansSent();
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->ScansSent() >= before + 3; }, 3000));
  size_t length = 0;
  // The library's side of the same question: packets are taken until one of type 'X', a scan,
  // turns up. Byte 1 of a packet is its type.
  EXPECT_TRUE(WaitUntil(
      [&] { return Device(h)->TakeStreamPacket(&length) == 0 && Device(h)->StreamPacket()[1] == 'X'; }, 1000));
  // (A scan on its way may be taken for the stop's answer; the stop's own business.)
  KoraStopScanning(h);
  EXPECT_FALSE(Device(h)->IsStreaming());

  // And after the stop, reads work again.
  sim->LoadMainMemory(0, Pattern(0, 64));
  ASSERT_EQ(KoraReadMemory(h, 0, 64, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Pattern(0, 64));
}

}  // namespace

namespace {

// Each function is called with bad handles while a good session is open. If one fell back on that
// session, its command would show in the log at the end, or its data in the buffer.
TEST_F(MemoryTest, EveryExportRefusesAHandleThatIsNoSession) {
  KoraSessionHandle gone = AttachUnidentified();
  ASSERT_EQ(KoraDetach(gone), 0u);
  // The session was detached by hand, so its handle must not stay among the open ones.
  open_.pop_back();
  KoraSessionHandle live = Attach();
  ASSERT_NE(live, 0u);
  std::array<uint8_t, 64> bytes;
  // Recognisable start values for the register outputs; a refused call must not write to them.
  uint32_t a = 0xA1A1A1A1, b = 0xA1A1A1A1;
  const std::vector<std::pair<const char*, std::function<uint32_t(KoraSessionHandle)>>> exports = {
      {"KoraCalibrate", [&](KoraSessionHandle h) { return KoraCalibrate(h); }},
      {"KoraReadCalRegister", [&](KoraSessionHandle h) { return KoraReadCalRegister(h, 2, &a, &b); }},
      {"KoraWriteCalRegister", [&](KoraSessionHandle h) { return KoraWriteCalRegister(h, 2, 1, 1); }},
      {"KoraReadDallasMemory", [&](KoraSessionHandle h) { return KoraReadDallasMemory(h, 1, 0, 8, bytes.data()); }},
      {"KoraReadMemory", [&](KoraSessionHandle h) { return KoraReadMemory(h, 0, 8, bytes.data()); }},
      {"KoraReadEeprom", [&](KoraSessionHandle h) { return KoraReadEeprom(h, 7, 0, 8, bytes.data()); }},
      {"KoraUserMemRead", [&](KoraSessionHandle h) { return KoraUserMemRead(h, 0, 8, bytes.data()); }},
      {"KoraUserMemWrite", [&](KoraSessionHandle h) { return KoraUserMemWrite(h, 0, 8, bytes.data()); }},
      {"KoraUserMemErase", [&](KoraSessionHandle h) { return KoraUserMemErase(h, 0, 0); }},
  };
  // Zero, a handle that was good until its detach, and a number that was not handed out. The
  // second matters most: it must not reach the session attached after it.
  for (KoraSessionHandle bad : {KoraSessionHandle(0), gone, live + 4096}) {
    for (const auto& [name, call] : exports) {
      bytes.fill(kCanary);
      EXPECT_EQ(call(bad), DAQ_ERR_BAD_HANDLE) << name;
      for (uint8_t v : bytes) ASSERT_EQ(v, kCanary) << name;
      EXPECT_EQ(a, 0xA1A1A1A1u) << name;
    }
  }
  EXPECT_TRUE(Sent().empty());
}

}  // namespace

namespace {

// The line is cut from a second thread while the read waits in this one. The read must fail within
// its bound, keep inside its buffer and leave streaming mode, and the session must still close
// quickly.
TEST_F(MemoryTest, ALineThatGoesAwayMidReadEndsTheRead) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->LoadMainMemory(0, Pattern(0, 4096));
  // The packets are held back; the line goes away while the read waits for them.
  Fault late = OnData(FaultKind::Delay);
  // Long enough for the hang-up to come first, yet shorter than the packet time-out of at least a
  // second, so the cut and not the wait should end the first try.
  late.delayMs = 800;
  sim->InjectFault(late);
  std::thread cut([&] {
    // Once the read has reached the module.
    WaitUntil([&] { return !FramesToModule().empty(); }, 20000);
    sim->HangUp();
  });
  std::vector<uint8_t> buffer(4096 + 8, kCanary);
  const auto t0 = Clock::now();
  const uint32_t r = KoraReadMemory(h, 0, 4096, buffer.data());
  // Joined before the first check: the thread uses the simulator and locals of this test, and
  // destroying a std::thread that was not joined ends the program.
  cut.join();
  // The code depends on where the read stood when the line went, so any failure will do.
  EXPECT_NE(r, 0u);
  EXPECT_LT(MsSince(t0), 15000.0);
  for (size_t i = 4096; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kCanary);
  EXPECT_FALSE(Device(h)->IsStreaming());
  // The session ends without waiting on the dead line; a new one on the reopened line reads.
  const auto t1 = Clock::now();
  KoraDetach(h);
  // Detached just above; the entry goes so that the dead session is not closed a second time.
  open_.clear();
  EXPECT_LT(MsSince(t1), 3000.0);
  ASSERT_FALSE(sim->Reopen().empty());
  KoraSessionHandle again = Attach();
  ASSERT_NE(again, 0u);
  // The memory was loaded before the hang-up and must still be there, which shows that the line
  // was replaced and not the module's contents.
  ASSERT_EQ(KoraReadMemory(again, 0, 4096, buffer.data()), 0u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), Pattern(0, 4096));
}

}  // namespace

}  // namespace memory_test
