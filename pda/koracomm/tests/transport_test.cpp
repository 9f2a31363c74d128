// The packet transport of a session against the simulated module over a pseudo-terminal: bytes
// on the wire, retries and time-outs, corrupted replies, input that nobody asked for, streaming
// and its ring, a broken line, and stopping the reader while the line floods.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "attached_fixture.h"
#include "kora_fixture.h"
#include "kora_protocol.h"
#include "koracomm/koracomm.h"
#include "module_device.h"
#include "wait_until.h"

namespace transport_test {

namespace {

using koratest::Bytes;
using koratest::Frame;
using koratest::Hex;
using koratest::MsSince;
using Clock = std::chrono::steady_clock;

class TransportTest : public koratest::OpenSessionTest {
 protected:
  // One transaction with the data given; the reply's data in `reply`.
  uint32_t Transact(uint8_t command, Bytes data, uint8_t* type, Bytes* reply, uint16_t timeout = 1000,
                    bool stream = false) {
    std::array<uint8_t, 256> buffer{};
    std::copy(data.begin(), data.end(), buffer.begin());
    uint8_t length = uint8_t(data.size());
    const uint32_t r = device->TransactCommand(command, buffer.data(), &length, type, timeout, stream);
    if (r == 0 && reply != nullptr) reply->assign(buffer.begin(), buffer.begin() + length);
    return r;
  }

  Bytes Reply() const { return Bytes(device->ReplyData().begin(), device->ReplyData().end()); }
};

TEST_F(TransportTest, FramesOnTheWireByteForByte) {
  ASSERT_EQ(device->PollStatus(), 0u);
  ASSERT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u);
  const Bytes info = Reply();
  const Bytes identityRead = {7, 0, 255};
  ASSERT_EQ(device->Execute(kora::KORA_CMD_READ_EEPROM, identityRead, {.exactLength = 255}), 0u);
  EXPECT_EQ(device->ReplyData().size(), 255u);

  // The largest frame: 255 data bytes whose sum wraps past 65535. The module refuses the flash
  // command outside its monitor, with a status reply.
  const Bytes big(255, 0xFF);
  uint8_t type = 0xEE;
  Bytes reply;
  ASSERT_EQ(Transact(kora::KORA_CMD_FLASH_WRITE_DATA, big, &type, &reply), 0u);
  EXPECT_EQ(type, kora_sim::kStatusWrongMode);
  EXPECT_EQ(reply, Bytes{kora_sim::kStatusWrongMode});

  ASSERT_TRUE(WaitForFramesToModule(4, 10000));
  const std::vector<Bytes> sent = FramesToModule();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(Hex(sent[0]), "A5 00 00 00 00 A5");
  EXPECT_EQ(Hex(sent[1]), "A5 00 47 00 00 EC");
  EXPECT_EQ(Hex(sent[2]), "A5 00 64 03 07 00 FF 02 12");
  ASSERT_EQ(sent[3].size(), 261u);
  EXPECT_EQ(Hex(Bytes(sent[3].begin(), sent[3].begin() + 4)), "A5 00 F6 FF");
  EXPECT_EQ(Hex(Bytes(sent[3].end() - 2, sent[3].end())), "00 9B");
  EXPECT_EQ(sent[3], Frame(0xF6, big));

  // What came back is what the module sent, data for data.
  const std::vector<Bytes> received = FramesFromModule();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[1], Frame(0x47, info));
  EXPECT_EQ(device->CommErrorCount(), 0u);
}

TEST_F(TransportTest, ModuleAnswersMappedToResults) {
  struct Case {
    const char* what;
    uint8_t command;
    Bytes args;
    bool busy;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"monitor command outside the monitor: status 2 where an echo is due", kora::KORA_CMD_FLASH_SECTOR_INFO,
       {0, 1}, false, 0x31000002},
      {"status 2 where a status is due", kora::KORA_CMD_FLASH_RESET, {}, false, 0x31000002},
      {"busy module, echo due", kora::KORA_CMD_GET_INFO, {}, true, 0x3100000F},
      {"busy module, status due", kora::KORA_CMD_RESET, {}, true, 0x3100000F},
      {"busy module polled", kora::KORA_CMD_STATUS, {}, true, 0x3100000F},
      {"bad argument", kora::KORA_CMD_READ_EEPROM, {9, 0, 1}, false, 0x31000003},
  };
  for (const Case& c : cases) {
    sim->SetBusyForever(c.busy);
    EXPECT_EQ(device->Execute(c.command, c.args, {.exactLength = 1}), c.expected) << c.what;
  }
  sim->SetBusyForever(false);

  // Echo length rules.
  sim->SetInfoReply(Bytes(19, '1'));
  EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), DAQ_ERR_SHORT_INFO);
  sim->SetInfoReply(Bytes(20, '1'));
  EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u);
  const Bytes tenBytes = {7, 0, 10};
  EXPECT_EQ(device->Execute(kora::KORA_CMD_READ_EEPROM, tenBytes, {.exactLength = 11}), DAQ_ERR_EEPROM_LENGTH);
  EXPECT_EQ(device->Execute(kora::KORA_CMD_READ_EEPROM, tenBytes, {.exactLength = 10}), 0u);
  // A byte the library never sends is refused before the line.
  sim->ClearLog();
  EXPECT_EQ(device->Execute(0x41), DAQ_ERR_UNEXPECTED_REPLY);
  EXPECT_TRUE(FramesToModule().empty());
}

TEST_F(TransportTest, ASilentModuleCostsTimeOutAndMarginPerTry) {
  sim->SetSilent(true);
  struct Case {
    uint16_t timeout;
    uint8_t tries;
  };
  for (const Case& c : std::vector<Case>{{1000, 3}, {300, 2}, {150, 1}}) {
    sim->ClearLog();
    const uint32_t errorsBefore = device->CommErrorCount();
    const auto start = Clock::now();
    EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO, {}, {.timeoutMs = c.timeout, .tries = c.tries}),
              DAQ_ERR_TIMEOUT);
    const double ms = MsSince(start);
    EXPECT_GE(ms, double(c.timeout) * c.tries) << c.timeout;
    EXPECT_LE(ms, double(c.timeout + 100) * c.tries + 400) << c.timeout;
    ASSERT_TRUE(WaitForFramesToModule(c.tries, 10000));
    const std::vector<Bytes> sent = FramesToModule();
    EXPECT_EQ(sent.size(), c.tries);
    for (const Bytes& f : sent) EXPECT_EQ(Hex(f), "A5 00 47 00 00 EC");
    // One communication error per try whose reply never started. The reader counts a try's error
    // when it comes round to it, which on a loaded machine can be after the waiter has given up: the
    // count is waited for, so that no try's error is counted in the next case instead.
    EXPECT_TRUE(WaitUntil([&] { return device->CommErrorCount() - errorsBefore >= c.tries; }, 10000)) << c.timeout;
    EXPECT_EQ(device->CommErrorCount() - errorsBefore, c.tries);
  }
  sim->SetSilent(false);
  EXPECT_EQ(device->PollStatus(), 0u);
}

TEST_F(TransportTest, CorruptedRepliesAreCountedAndRetried) {
  struct Case {
    const char* what;
    kora_sim::Fault fault;
    uint32_t expected;
    size_t framesSent;
    uint32_t errors;
  };
  auto fault = [](kora_sim::FaultKind kind, int times) {
    kora_sim::Fault f;
    f.kind = kind;
    f.target = kora_sim::FaultTarget::Reply;
    f.command = kora::KORA_CMD_GET_INFO;
    f.times = times;
    return f;
  };
  kora_sim::Fault truncated = fault(kora_sim::FaultKind::Truncate, 1);
  truncated.keep = 10;
  const std::vector<Case> cases = {
      {"one flipped bit", fault(kora_sim::FaultKind::FlipBit, 1), 0, 2, 1},
      {"three flipped bits: every try spoilt", fault(kora_sim::FaultKind::FlipBit, 3), DAQ_ERR_CHECKSUM, 3, 3},
      {"garbage before the reply is skipped silently", fault(kora_sim::FaultKind::Garbage, 1), 0, 1, 0},
      {"a stray start byte in garbage starts a packet that fails", fault(kora_sim::FaultKind::GarbageWithStart, 1),
       0, 2, 1},
      {"a reply that stops part-way", truncated, 0, 2, 1},
  };
  for (const Case& c : cases) {
    sim->ClearLog();
    sim->ClearFaults();
    sim->InjectFault(c.fault);
    const uint32_t errorsBefore = device->CommErrorCount();
    EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), c.expected) << c.what;
    if (c.expected == 0) {
      EXPECT_EQ(device->ReplyData().size(), 20u) << c.what;
    }
    EXPECT_EQ(FramesToModule().size(), c.framesSent) << c.what;
    EXPECT_EQ(device->CommErrorCount() - errorsBefore, c.errors) << c.what;
  }
}

TEST_F(TransportTest, BytesArrivingWhileIdleAreNeverTakenAsAReply) {
  ASSERT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u);
  const Bytes realInfo = Reply();
  const Bytes fakeInfo(20, 'Z');
  // The unsolicited frame lands at different moments of the reader's idle reads.
  for (int delayMs : {0, 20, 60, 110, 150, 300}) {
    sim->ClearLog();
    sim->SendUnsolicited(Frame(kora::KORA_CMD_GET_INFO, fakeInfo));
    sim->SendUnsolicited(Frame(0x00, {0x07}));  // and a status reply nobody asked for
    ASSERT_TRUE(sim->WaitUntil([&] { return FramesFromModule().size() >= 2; }, 2000));
    LetTimePass(delayMs);
    ASSERT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u) << delayMs;
    EXPECT_EQ(Reply(), realInfo) << delayMs;
    EXPECT_EQ(device->PollStatus(), 0u) << delayMs;
  }
}

// A reader that comes round to the reply only after the reply time-out has passed (on a loaded
// machine the scheduler does that; here the packet clock jumps past the time-out the moment the
// reader has read a stray scan whole, with the reply already waiting behind it) takes the reply
// that is waiting as long as the transaction still waits, rather than calling it missing and
// leaving it to be flushed by the retry. Once the transaction has given up, the reply is no one's.
TEST_F(TransportTest, AReplyAlreadyWaitingWhenTheReaderComesRoundLateIsTaken) {
  // The transaction waits on the real clock: long enough that it still waits when the reader comes
  // round, whatever the machine's load. Only the packet clock runs late.
  constexpr uint16_t kTimeoutMs = 5000;
  constexpr uint32_t kMarginMs = kora::CPacketPort::kReplyMarginMs;
  constexpr uint32_t kCommandAt = 1000;  // the packet clock stands here until the scan has been read
  const Bytes info(20, 'L');
  Bytes line = Frame(kora::KORA_PKT_SCAN, Bytes(9, 0x11));  // of a module left scanning
  const Bytes reply = Frame(kora::KORA_CMD_GET_INFO, info);
  line.insert(line.end(), reply.begin(), reply.end());  // one write: the reply is there with the scan
  struct Case {
    const char* what;
    uint32_t lateMs;  // how far past the time-out the reader comes round to the reply
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"just past the time-out", 1, 0},
      {"at the end of the transaction's margin", kMarginMs - 1, 0},
      {"once the transaction has given up", kMarginMs, DAQ_ERR_UNEXPECTED_REPLY},
  };
  struct RealClockAgain {
    kora::CPacketPort& port;
    ~RealClockAgain() { port.SetTickSource({}); }
  } realClockAgain{*device};
  sim->SetSilent(true);  // the test answers for the module
  for (const Case& c : cases) {
    sim->ClearLog();
    const uint32_t straysBefore = device->StrayScanCount();
    const Clock::time_point installed = Clock::now();
    device->SetTickSource([&port = *device, straysBefore, late = c.lateMs, installed] {
      if (port.StrayScanCount() > straysBefore) return kCommandAt + kTimeoutMs + late;
      // Should the line not come as arranged, the clock runs again once the transaction has given
      // up, so that the reader's hunt ends and the next case has the port.
      const uint32_t ran = uint32_t(MsSince(installed));
      return ran < kTimeoutMs ? kCommandAt : kCommandAt + ran;
    });
    uint32_t result = 0xFFFFFFFF;
    uint8_t type = 0;
    Bytes data;
    {
      std::jthread caller([&] { result = Transact(kora::KORA_CMD_GET_INFO, {}, &type, &data, kTimeoutMs); });
      // The transaction ends at its time-out whether or not the command is seen here.
      if (WaitForFramesToModule(1, 10000)) sim->SendUnsolicited(line);
    }
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(device->StrayScanCount() - straysBefore, 1u) << c.what;  // the scan was read whole, and set aside
    if (c.expected == 0) {
      EXPECT_EQ(type, kora::KORA_CMD_GET_INFO) << c.what;
      EXPECT_EQ(data, info) << c.what;
    }
  }
  device->SetTickSource({});
  sim->SetSilent(false);
  EXPECT_EQ(device->PollStatus(), 0u);
}

TEST_F(TransportTest, ACommandWhileStreamingIsRefusedWithoutTouchingTheLine) {
  uint8_t type = 0xFF;
  ASSERT_EQ(Transact(kora::KORA_CMD_STATUS, {}, &type, nullptr, 1000, true), 0u);
  EXPECT_EQ(type, 0);
  EXPECT_TRUE(device->IsStreaming());
  sim->ClearLog();

  for (uint8_t command : {kora::KORA_CMD_GET_INFO, kora::KORA_CMD_STATUS, kora::KORA_CMD_RESET}) {
    const auto start = Clock::now();
    EXPECT_EQ(device->Execute(command), DAQ_ERR_STREAMING);
    EXPECT_LT(MsSince(start), 500.0);  // at once: no wait for an answer, which takes a second or more
  }
  LetTimePass(150);
  EXPECT_TRUE(FramesToModule().empty());

  device->StopStreaming();
  EXPECT_FALSE(device->IsStreaming());
  EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u);
}

TEST_F(TransportTest, PacketsRightBehindAStreamedReplyLandInTheRing) {
  // A memory read's header reply is followed at once by its data packets.
  Bytes memory(1200);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = uint8_t(i * 7 + 3);
  sim->LoadMainMemory(0x2000, memory);
  for (int round = 0; round < 15; ++round) {
    const Bytes request = {0x00, 0x00, 0x20, 0x00, 0x04, 0xB0};
    ASSERT_EQ(device->Execute(kora::KORA_CMD_READ_MEMORY, request, {.stream = true}), 0u) << round;
    ASSERT_TRUE(device->IsStreaming());
    const Bytes header = Reply();
    ASSERT_EQ(header.size(), 8u);
    const int packets = header[7] - 1;
    ASSERT_EQ(packets, 5);
    Bytes data;
    for (int seq = 1; seq <= packets; ++seq) {
      size_t length = 0;
      uint32_t r = DAQ_ERR_NO_DATA;
      WaitUntil([&] { return (r = device->TakeStreamPacket(&length)) != DAQ_ERR_NO_DATA; }, 2000);
      ASSERT_EQ(r, 0u) << "round " << round << " packet " << seq;
      const std::span<const uint8_t> rec = device->StreamPacket();
      ASSERT_EQ(rec[1], 'l');
      ASSERT_EQ(rec[3], seq);
      const size_t n = rec[2];
      ASSERT_EQ(length, n + 3);
      ASSERT_EQ(kora::GetU32(&rec[4]), 0x2000u + data.size());
      data.insert(data.end(), rec.begin() + 8, rec.begin() + 3 + long(n));
    }
    EXPECT_EQ(data, memory) << round;
    EXPECT_EQ(device->TakeStreamPacket(), DAQ_ERR_NO_DATA);
    device->StopStreaming();
  }
}

TEST_F(TransportTest, AFullRingLosesExactlyItsOldestRecords) {
  uint8_t type = 0xFF;
  ASSERT_EQ(Transact(kora::KORA_CMD_STATUS, {}, &type, nullptr, 1000, true), 0u);
  ASSERT_TRUE(device->IsStreaming());

  // 500 records of 258 bytes: 129000 bytes for a ring of 100000.
  constexpr int kPackets = 500;
  Bytes flood;
  for (int k = 0; k < kPackets; ++k) {
    Bytes data(255);
    kora::PutU16(data.data(), uint16_t(k));
    for (size_t i = 2; i < data.size(); ++i) data[i] = uint8_t(k + i);
    const Bytes f = Frame('X', data);
    flood.insert(flood.end(), f.begin(), f.end());
  }
  sim->SendUnsolicited(flood);
  const uint32_t finalWrite = (kPackets * 258) % 100000;
  uint32_t write = 0, read = 0, errors = 0;
  ASSERT_TRUE(sim->WaitUntil(
      [&] {
        device->GetCommStats(&write, &read, &errors);
        return write == finalWrite;
      },
      10000));

  const int kept = 100000 / 258;  // 387
  std::vector<int> seen;
  std::array<uint8_t, 258> rec{};
  size_t length = 0;
  while (device->ReadStreamPacket(rec.data(), &length) == 0) {
    ASSERT_EQ(length, 258u);
    seen.push_back(kora::GetU16(&rec[3]));
  }
  std::vector<int> expected(kept);
  std::iota(expected.begin(), expected.end(), kPackets - kept);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(device->ReadStreamPacket(rec.data()), DAQ_ERR_NO_DATA);
  device->StopStreaming();
}

TEST_F(TransportTest, StreamingResetsTheRingAndTheErrorCount) {
  sim->SetSilent(true);
  EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO, {}, {.timeoutMs = 100, .tries = 2}), DAQ_ERR_TIMEOUT);
  EXPECT_EQ(device->CommErrorCount(), 2u);
  sim->SetSilent(false);
  uint8_t type = 0xFF;
  ASSERT_EQ(Transact(kora::KORA_CMD_STATUS, {}, &type, nullptr, 1000, true), 0u);
  sim->SendUnsolicited(Frame('X', {1, 2, 3}));
  uint32_t write = 0, read = 0, errors = 99;
  ASSERT_TRUE(sim->WaitUntil(
      [&] {
        device->GetCommStats(&write, &read, &errors);
        return write == 6;
      },
      2000));
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(errors, 0u);
  // Null outputs are skipped.
  device->GetCommStats(nullptr, nullptr, nullptr);
  device->StopStreaming();
  // Records are not handed out once the reader has stopped.
  device->StopReader();
  std::array<uint8_t, 258> rec{};
  EXPECT_EQ(device->ReadStreamPacket(rec.data()), DAQ_ERR_NO_DATA);
}

TEST_F(TransportTest, ABrokenLineFailsTheTransactionAndTheReaderBacksOff) {
  // Awaiting a reply when the line goes away.
  kora_sim::Fault late;
  late.kind = kora_sim::FaultKind::Delay;
  late.command = kora::KORA_CMD_GET_INFO;
  late.delayMs = 5000;
  sim->InjectFault(late);
  sim->ClearLog();
  std::thread cut([&] {
    // Once the transaction has reached the module and awaits its reply.
    WaitUntil([&] { return !FramesToModule().empty(); }, 20000);
    sim->HangUp();
  });
  uint8_t type = 0;
  const double cpuBefore = koratest::ProcessCpuMs();
  const auto start = Clock::now();
  const uint32_t r = Transact(kora::KORA_CMD_GET_INFO, {}, &type, nullptr, 1000);
  const double ms = MsSince(start);
  cut.join();
  EXPECT_EQ(r, DAQ_ERR_PORT_READ);
  EXPECT_LE(ms, 1100.0 + 400.0);
  // A reader spinning on the dead line would burn the better part of that second.
  EXPECT_LT(koratest::ProcessCpuMs() - cpuBefore, 0.3 * ms);

  // Idle on a dead line.
  double cpu = koratest::ProcessCpuMs();
  LetTimePass(1000);
  EXPECT_LT(koratest::ProcessCpuMs() - cpu, 300.0);
  EXPECT_NE(device->Execute(kora::KORA_CMD_GET_INFO, {}, {.timeoutMs = 100}), 0u);

  // Streaming on a dead line.
  std::string path = sim->Reopen();
  ASSERT_FALSE(path.empty());
  device = std::make_unique<kora::CModuleDevice>();
  ASSERT_EQ(device->Open(kPort), 0u);
  ASSERT_EQ(device->Configure(), 0u);
  ASSERT_EQ(device->StartReader(), 0u);
  ASSERT_EQ(Transact(kora::KORA_CMD_STATUS, {}, &type, nullptr, 200, true), 0u);
  sim->HangUp();
  cpu = koratest::ProcessCpuMs();
  LetTimePass(1000);
  EXPECT_LT(koratest::ProcessCpuMs() - cpu, 300.0);
  WaitUntil([&] { return device->CommErrorCount() > 0; }, 20000);
  EXPECT_GE(device->CommErrorCount(), 1u);  // each fruitless hunt is one error
  const auto stopStart = Clock::now();
  EXPECT_EQ(device->StopReader(), 0u);
  EXPECT_LT(MsSince(stopStart), 2000.0);
}

TEST_F(TransportTest, StoppingTheReaderWhileTheLineFloodsStaysWithinItsBound) {
  struct Case {
    const char* what;
    bool streaming;
    bool validPackets;
  };
  const std::vector<Case> cases = {{"idle, garbage", false, false},
                                   {"idle, packets", false, true},
                                   {"streaming, garbage", true, false},
                                   {"streaming, packets", true, true}};
  device.reset();
  uint32_t port = kPort + 10;
  for (const Case& c : cases) {
    // A module of its own for each case, so that no flood is left on the line of the next.
    kora_sim::Simulator module(Options());
    ASSERT_TRUE(module.Publish(root->path(), ++port)) << module.LastError();
    kora::CModuleDevice session;
    ASSERT_EQ(session.Open(port), 0u) << c.what;
    ASSERT_EQ(session.Configure(), 0u);
    ASSERT_EQ(session.StartReader(), 0u);
    if (c.streaming) {
      std::array<uint8_t, 256> data{};
      uint8_t length = 0, type = 0;
      ASSERT_EQ(session.TransactCommand(kora::KORA_CMD_STATUS, data.data(), &length, &type, 1000, true), 0u);
      ASSERT_TRUE(session.IsStreaming());
    }
    std::atomic<bool> stop{false};
    std::thread flood([&] {
      Bytes chunk;
      if (c.validPackets) {
        for (int k = 0; k < 16; ++k) {
          const Bytes f = Frame('X', Bytes(250, uint8_t(k)));
          chunk.insert(chunk.end(), f.begin(), f.end());
        }
      } else {
        // Start bytes with lengths that keep the reader inside long packets.
        for (int k = 0; k < 4096; ++k) chunk.push_back(k % 3 == 0 ? 0xA5 : 0xFE);
      }
      while (!stop) {
        module.SendUnsolicited(chunk);
        LetTimePass(2);  // a flood at a pace
      }
    });
    LetTimePass(300);  // the reader in the thick of it
    const auto start = Clock::now();
    const uint32_t r = session.StopReader();
    const double ms = MsSince(start);
    stop = true;
    flood.join();
    EXPECT_EQ(r, 0u) << c.what;
    EXPECT_LT(ms, double(kora::CPacketPort::kStopBoundMs)) << c.what;
    EXPECT_FALSE(session.IsReaderAlive()) << c.what;
    EXPECT_FALSE(session.IsOpen()) << c.what;
    // The port is free again: another session can have it.
    kora::CSerialPort other;
    EXPECT_EQ(other.Open(port), 0u) << c.what;
    other.Close();
  }
}

TEST_F(TransportTest, PortRulesOfTheSerialLayer) {
  // A second session cannot open a port in use; this one cannot open twice.
  kora::CModuleDevice other;
  EXPECT_EQ(other.Open(kPort), DAQ_ERR_PORT_OPEN);
  EXPECT_EQ(device->Open(kPort), DAQ_ERR_PORT_IN_USE);
  EXPECT_EQ(other.Open(kPort + 1), DAQ_ERR_PORT_OPEN);  // nothing there
  EXPECT_EQ(other.Configure(), DAQ_ERR_PORT_NOT_OPEN);
  uint8_t b = 0;
  size_t got = 7;
  EXPECT_EQ(other.Read(&b, 1, &got), DAQ_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(other.Write(&b, 1), DAQ_ERR_PORT_NOT_OPEN);
  EXPECT_EQ(other.Close(), 0u);  // closing a closed port succeeds
  EXPECT_EQ(other.StopReader(), 0u);
  EXPECT_EQ(other.BaudRate(), 38400u);
  // A transaction on a session without a port.
  uint8_t data[256] = {};
  uint8_t length = 0, type = 0;
  EXPECT_EQ(other.TransactCommand(0, data, &length, &type, 100, false), DAQ_ERR_PORT_NOT_OPEN);
  // The reader starts only once.
  EXPECT_EQ(device->StartReader(), DAQ_ERR_THREAD);
  EXPECT_EQ(device->PollStatus(), 0u);
}

}  // namespace

}  // namespace transport_test
