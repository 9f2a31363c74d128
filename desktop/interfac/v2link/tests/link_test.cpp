// The serial link's port and packet layer against the test peer over a pseudo-terminal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "environment_guard.h"
#include "interfac/serial_link.h"
#include "platform/errors.h"
#include "v2peer/peer.h"
#include "wait_until.h"

namespace link_test {

using namespace v2link;
using Clock = std::chrono::steady_clock;

namespace {

// Truncates to whole milliseconds, so a wait that ended after 299.9 ms reads as 299 and fails a
// lower bound of 300.
long MsSince(Clock::time_point t) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Waits until at least `count` bytes have arrived in the port's input.
bool WaitForInput(SerialLinkPort& port, size_t count, int timeoutMs) {
  return WaitUntil(
      [&] {
        // FIONREAD counts the queued bytes without taking them, so they are still there for the
        // send or receive that follows. A failing ioctl counts as "not arrived yet" and the wait
        // goes on.
        int waiting = 0;
        return ioctl(port.port().fd(), FIONREAD, &waiting) == 0 && size_t(waiting) >= count;
      },
      timeoutMs);
}

// Each test gets a started peer and a port opened on the peer's line. It sends through the port
// and looks at what the peer saw, or has the peer send and looks at what Receive returns. The peer
// gives raw bytes as well as decoded packets, so a test can check either level.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Start gives the path to open, or an empty string on failure. After a failed ASSERT in SetUp
    // gtest skips the test body but still runs TearDown, where closing an empty handle does no
    // harm.
    const std::string slave = peer.Start();
    ASSERT_FALSE(slave.empty()) << peer.LastError();
    uint32_t error = 0;
    ASSERT_EQ(OpenSerialPort(slave, &port, kLinkBaudRate, &error), kLinkOk) << error;
  }
  void TearDown() override { CloseSerialPort(&port, nullptr); }

  // ReceiveSerialPacket refuses a call with null header and payload pointers, so locals stand in
  // for whatever the test leaves out.
  uint32_t Receive(uint32_t timeoutMs, SerialPacketHeader* header = nullptr, std::vector<uint8_t>* payload = nullptr) {
    SerialPacketHeader h;
    std::vector<uint8_t> p;
    return ReceiveSerialPacket(port.get(), timeoutMs, header ? header : &h, payload ? payload : &p, nullptr);
  }

  v2peer::Peer peer;
  SerialHandle port;
};

}  // namespace

// Fixes the wire format of a PC packet: start byte 0xC7, header length 17, version 00 02 02 00,
// type 0, payload length 4, status word 9, then the checksum. The checksum adds up the bytes
// before it, start byte included: 199 + 17 + 2 + 2 + 4 + 9 = 233 = 0xE9.
TEST_F(LinkTest, StatusWordNineGoesOutAsTheDocumentedTwentyFiveBytes) {
  ASSERT_EQ(SendSerialStatus(port.get(), SERIAL_KEEP_ALIVE), kLinkOk);
  ASSERT_TRUE(peer.WaitForBytes(25, 2000));
  const std::vector<uint8_t> expected{0xC7, 0, 0, 0, 0x11, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 4,
                                      0,    0, 0, 9,    0,   0, 0, 0xE9};
  EXPECT_EQ(peer.RawBytes(), expected);
  auto packet = peer.AwaitAny(1000);
  ASSERT_TRUE(packet);
  EXPECT_TRUE(packet->checksumOk);
  EXPECT_EQ(packet->StatusWord(), 9u);
}

TEST_F(LinkTest, ARecordPayloadGoesOutWithItsHeaderAndByteSum) {
  // The 0xFF takes the byte sum past one byte: 199 + 17 + 4 + 9 + 15 + 3 + 255 = 502 = 0x01F6. A
  // checksum kept in eight bits would give 0xF6 and fail here.
  const std::vector<uint8_t> payload{0, 0, 0, 15, 0, 0, 0, 3, 0xFF};
  ASSERT_EQ(SendSerialPacket(port.get(), 0, payload, nullptr), kLinkOk);
  auto packet = peer.Await(2000);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->raw.size(), payload.size() + 21);
  EXPECT_EQ(packet->headerLength, 17u);
  EXPECT_EQ(packet->version, 0x00020200u);
  EXPECT_EQ(packet->type, 0u);
  EXPECT_EQ(packet->payload, payload);
  EXPECT_TRUE(packet->checksumOk);
}

// The two layers judge separately: the packet reader accepts a length of zero, and the class
// parser then refuses the payload because its four-byte class word is missing.
TEST_F(LinkTest, AnEmptyPayloadIsAValidPacketButTooShortForItsClass) {
  v2peer::HandheldPacket p;
  p.sequence = 0x01020304;
  ASSERT_TRUE(peer.Send(p));
  SerialPacketHeader header;
  std::vector<uint8_t> payload{1, 2, 3};
  ASSERT_EQ(Receive(2000, &header, &payload), kLinkOk);
  EXPECT_EQ(header.version, kProtocolVersion);
  EXPECT_EQ(header.sequence, 0x01020304u);
  EXPECT_EQ(header.length, 0u);
  EXPECT_TRUE(payload.empty());
  bool isData = false;
  EXPECT_EQ(ParsePacketClass(payload.size(), payload.data(), &isData), kLinkShortPayload);
}

TEST_F(LinkTest, ClassWordsAsATable) {
  // The first big-endian word is the class: 0 is data, 1 is status, and the other two values tried
  // are refused. Four bytes are enough to read it, three are not; the word after it plays no part
  // in the result.
  const struct {
    std::vector<uint8_t> payload;
    uint32_t result;
    bool isData;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 11}, kLinkOk, true},
      {{0, 0, 0, 1, 0, 0, 0, 0}, kLinkOk, false},
      {{0, 0, 0, 2, 0, 0, 0, 0}, kLinkBadClass, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, kLinkBadClass, false},
      {{0, 0, 0}, kLinkShortPayload, false},
      {{0, 0, 0, 0}, kLinkOk, true},
  };
  for (const auto& c : cases) {
    v2peer::HandheldPacket p;
    p.payload = c.payload;
    ASSERT_TRUE(peer.Send(p));
    std::vector<uint8_t> payload;
    ASSERT_EQ(Receive(2000, nullptr, &payload), kLinkOk);
    ASSERT_EQ(payload, c.payload);
    // Starts as the opposite of the expected value, so a parser that leaves it unwritten on
    // success fails.
    bool isData = !c.isData;
    EXPECT_EQ(ParsePacketClass(payload.size(), payload.data(), &isData), c.result);
    if (c.result == kLinkOk) {
      EXPECT_EQ(isData, c.isData);
    }
  }
}

TEST_F(LinkTest, GarbageBeforeTheStartByteIsSkippedWithinTheTimeOut) {
  auto p = v2peer::HandheldPacket::Status(0);
  // The garbage includes 0xC7, the start byte of PC packets, which does not open a packet coming
  // from the handheld. At 100 ms for a wrong byte, the three cost about 300 of the 1000 ms
  // allowed.
  p.garbageBefore = {0x00, 0xC7, 0x55};
  ASSERT_TRUE(peer.Send(p));
  std::vector<uint8_t> payload;
  ASSERT_EQ(Receive(1000, nullptr, &payload), kLinkOk);
  EXPECT_EQ(payload, p.payload);
}

TEST_F(LinkTest, TheTimeOutCountsFromTheStartOfTheWaitSoWrongBytesUseItUp) {
  // Each wrong byte costs a 100 ms poll: twenty of them outlast a 500 ms wait.
  auto p = v2peer::HandheldPacket::Status(0);
  p.garbageBefore.assign(20, 0x41);
  ASSERT_TRUE(peer.Send(p));
  const auto start = Clock::now();
  EXPECT_EQ(Receive(500), kLinkTimeout);
  EXPECT_GE(MsSince(start), 500);
  // Working through the twenty bytes would take about 2000 ms, so the upper bound shows that
  // arriving bytes do not extend the wait.
  EXPECT_LT(MsSince(start), 1500);
}

TEST_F(LinkTest, SilenceIsATimeOut) {
  const auto start = Clock::now();
  EXPECT_EQ(Receive(300), kLinkTimeout);
  EXPECT_GE(MsSince(start), 300);
}

TEST_F(LinkTest, AnotherVersionIsReportedOnlyWhenTheChecksumIsRight) {
  auto good = v2peer::HandheldPacket::Status(0);
  good.version = 0x00020100;
  ASSERT_TRUE(peer.Send(good));
  std::vector<uint8_t> payload{9};
  EXPECT_EQ(Receive(2000, nullptr, &payload), kLinkBadVersion);
  EXPECT_TRUE(payload.empty());

  // Version and checksum are now both wrong, and the checksum error wins: the version word of a
  // damaged packet says nothing reliable.
  auto bad = good;
  bad.checksumDelta = 1;
  ASSERT_TRUE(peer.Send(bad));
  EXPECT_EQ(Receive(2000), kLinkBadChecksum);
}

TEST_F(LinkTest, ABadChecksumIsRefused) {
  auto p = v2peer::HandheldPacket::Data(11, {1, 2, 3});
  // Leaves the low byte of the sum as it was, so the packet is refused only if more than that byte
  // is compared.
  p.checksumDelta = 0x100;
  ASSERT_TRUE(peer.Send(p));
  std::vector<uint8_t> payload;
  EXPECT_EQ(Receive(2000, nullptr, &payload), kLinkBadChecksum);
  EXPECT_TRUE(payload.empty());
}

TEST_F(LinkTest, ALengthAboveTheLimitIsRefusedWithoutReadingOn) {
  auto p = v2peer::HandheldPacket::Status(0);
  // Only the length word changes; the payload stays short. The reader must decide from the header
  // alone, because waiting for 100001 bytes would end in a time-out instead.
  p.claimedLength = 100001;
  ASSERT_TRUE(peer.Send(p));
  EXPECT_EQ(Receive(2000), kLinkBadChecksum);
  // The payload and the checksum are still waiting in the input.
  const std::vector<uint8_t> wire = v2peer::WireBytes(p);
  // The handheld's header takes 13 bytes: the start byte and three four-byte words for version,
  // sequence and length.
  const std::vector<uint8_t> rest(wire.begin() + 13, wire.end());
  std::vector<uint8_t> left(rest.size() + 8);
  size_t done = 0;
  ASSERT_EQ(port->port().Read(left.data(), left.size(), &done, 200), 0u);
  left.resize(done);
  EXPECT_EQ(left, rest);
}

TEST_F(LinkTest, ALengthAtTheLimitIsRead) {
  v2peer::HandheldPacket p = v2peer::HandheldPacket::Data(12);
  p.payload.resize(kMaxPayload, 0x5A);
  // More than the line buffers: the peer writes while the PC reads.
  bool sent = false;
  std::thread sender([&] { sent = peer.Send(p); });
  std::vector<uint8_t> payload;
  // An EXPECT and not an ASSERT: leaving the test here would destroy a joinable thread, which ends
  // the program. The flag set by the sender is read only after the join.
  EXPECT_EQ(Receive(5000, nullptr, &payload), kLinkOk);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(payload, p.payload);
}

TEST_F(LinkTest, APacketThatStopsPartWayIsATimeOut) {
  const auto full = v2peer::WireBytes(v2peer::HandheldPacket::Data(11, {1, 2, 3, 4}));
  // Cut in the header, in the payload and in the checksum.
  for (size_t cut : {size_t(5), size_t(15), full.size() - 2}) {
    auto p = v2peer::HandheldPacket::Data(11, {1, 2, 3, 4});
    p.cutAfter = cut;
    ASSERT_TRUE(peer.Send(p));
    std::vector<uint8_t> payload{1};
    EXPECT_EQ(Receive(300, nullptr, &payload), kLinkTimeout) << "cut after " << cut;
    EXPECT_TRUE(payload.empty());
    port->port().FlushInput();
  }
}

TEST_F(LinkTest, APeerThatHangsUpGivesAReadFailure) {
  peer.HangUp();
  uint32_t error = 0;
  SerialPacketHeader header;
  std::vector<uint8_t> payload;
  EXPECT_EQ(ReceiveSerialPacket(port.get(), 1000, &header, &payload, &error), kLinkReadFailed);
  EXPECT_NE(error, 0u);
}

TEST_F(LinkTest, ControlBytesPassUnchangedBothWays) {
  // Several of these are bytes a terminal may act on instead of passing on: XON and XOFF, carriage
  // return, line feed, Ctrl-C and delete. 0xC7 checks that a start byte inside a payload does not
  // begin a new packet.
  const std::vector<uint8_t> bytes{0x11, 0x13, 0x0D, 0x0A, 0x00, 0x7C, 0xC7, 0x03, 0x1C, 0x7F};
  ASSERT_EQ(SendSerialPacket(port.get(), 0, bytes, nullptr), kLinkOk);
  auto packet = peer.Await(2000);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->payload, bytes);
  EXPECT_TRUE(packet->checksumOk);

  v2peer::HandheldPacket p;
  p.payload = bytes;
  p.sequence = 0x11130D0A;
  ASSERT_TRUE(peer.Send(p));
  SerialPacketHeader header;
  std::vector<uint8_t> payload;
  ASSERT_EQ(Receive(2000, &header, &payload), kLinkOk);
  EXPECT_EQ(payload, bytes);
  EXPECT_EQ(header.sequence, 0x11130D0Au);
}

TEST_F(LinkTest, ASendDrainsWhatWaitedInTheInput) {
  const std::vector<uint8_t> waiting = v2peer::WireBytes(v2peer::HandheldPacket::Status(0));
  ASSERT_TRUE(peer.SendRaw(waiting));
  // Without this wait the status could still be on its way when the send drains the input; it
  // would arrive afterwards and the Receive below would return it.
  ASSERT_TRUE(WaitForInput(*port, waiting.size(), 5000));
  ASSERT_EQ(SendSerialStatus(port.get(), SERIAL_ACK_RECORD), kLinkOk);
  EXPECT_EQ(Receive(300), kLinkTimeout);
}

TEST_F(LinkTest, AReplyAfterThePeersPauseSurvivesTheDrain) {
  ASSERT_EQ(SendSerialStatus(port.get(), SERIAL_ACK_RECORD), kLinkOk);
  // The reply goes out only once the peer has the PC's packet. With the test above this marks the
  // boundary: input from before a send is dropped, the answer to that send is kept.
  ASSERT_TRUE(peer.Await(2000));
  ASSERT_TRUE(peer.Send(v2peer::HandheldPacket::Status(0)));
  EXPECT_EQ(Receive(2000), kLinkOk);
}

TEST_F(LinkTest, TheKeepAliveGoesOutEveryHalfSecondWhileItsFlagIsSet) {
  KeepAliveFlag flag;
  flag.Set();
  // The thread works on plain pointers to the port and the flag, so it must be joined before
  // either goes away.
  std::thread heartbeat(SerialHeartbeatThread, port.get(), &flag);
  LetTimePass(1700);  // three intervals and a bit of keep-alives
  const auto cleared = Clock::now();
  flag.Clear();
  heartbeat.join();
  EXPECT_LT(MsSince(cleared), 300);  // clearing wakes the thread; it does not sleep its interval out

  // The peer has the keep-alives a moment after they went out; then, past the interval, one that
  // went out after the clear would be there too.
  EXPECT_TRUE(peer.WaitForBytes(3 * (kPcPacketOverhead + 4), 5000));
  LetTimePass(700);
  const auto packets = peer.Packets();
  // In 1700 ms a heartbeat that starts at once sends at 0, 500, 1000 and 1500 ms; one that first
  // waits out an interval sends three. Both counts pass.
  ASSERT_GE(packets.size(), 3u);
  ASSERT_LE(packets.size(), 4u);
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].StatusWord(), SERIAL_KEEP_ALIVE);
    if (i > 0) {
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(packets[i].at - packets[i - 1].at).count();
      EXPECT_GE(gap, 250);  // read times: a late read shortens the gap after it; the span below is firm
      EXPECT_LE(gap, 800);
    }
  }
  // Four packets span three intervals, so first and last must be at least 3 * 500 - 200 = 1300 ms
  // apart.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(packets.back().at - packets.front().at).count(),
            long(packets.size() - 1) * 500 - 200);
  // Nothing after the flag was cleared.
  EXPECT_LE(packets.back().at, cleared + std::chrono::milliseconds(100));
}

TEST_F(LinkTest, TheHeartbeatSendsNothingWhenItsFlagIsClear) {
  KeepAliveFlag flag;
  // Called on the test's own thread: it has to return by itself when the flag is clear, or the
  // test would hang here.
  SerialHeartbeatThread(port.get(), &flag);
  LetTimePass(100);
  EXPECT_TRUE(peer.RawBytes().empty());
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

TEST(LinkPort, PortNumbersAreFoldersOfTheDesktopFolder) {
  const auto root = std::filesystem::temp_directory_path() / ("v2link-root-" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  const EnvironmentGuard desktopRoot("ORVALIS_DESKTOP_ROOT", root.string());
  EXPECT_EQ(SerialPortPath(4), root / "dev" / "COM4");

  v2peer::Peer peer;
  ASSERT_TRUE(peer.Publish(root, 4)) << peer.LastError();
  SerialHandle port;
  uint32_t error = 0;
  ASSERT_EQ(OpenSerialPort(4, &port, kLinkBaudRate, &error), kLinkOk) << error;
  EXPECT_EQ(port->port().BaudRate(), 57600u);

  // Not shared: a second open of the same port fails.
  SerialHandle second;
  // This failure and the one for port 5 share the result kLinkOpenFailed; only the platform error
  // tells a port in use from one that does not exist.
  EXPECT_EQ(OpenSerialPort(4, &second, kLinkBaudRate, &error), kLinkOpenFailed);
  EXPECT_EQ(error, platform::kErrSharingViolation);
  EXPECT_FALSE(second);

  EXPECT_EQ(OpenSerialPort(5, &second, kLinkBaudRate, &error), kLinkOpenFailed);
  EXPECT_EQ(error, platform::kErrFileNotFound);

  EXPECT_EQ(CloseSerialPort(&port, &error), kLinkOk);
  EXPECT_FALSE(port);
  EXPECT_EQ(CloseSerialPort(&port, &error), kLinkOk);  // an empty handle counts as closed
  EXPECT_EQ(OpenSerialPort(4, &second, kLinkBaudRate, &error), kLinkOk);
  CloseSerialPort(&second, nullptr);
  peer.Stop();
  std::filesystem::remove_all(root);
}

TEST(LinkPort, ABaudRateTheLineCannotTakeIsRefusedWhenSettingTheLine) {
  v2peer::Peer peer;
  const std::string slave = peer.Start();
  ASSERT_FALSE(slave.empty());
  SerialHandle port;
  uint32_t error = 0;
  // The path itself opens and the rate is what fails, so the result is the set-state code and not
  // the open code.
  EXPECT_EQ(OpenSerialPort(slave, &port, 12345, &error), kLinkSetStateFailed);
  EXPECT_FALSE(port);
  // The failed open released the port.
  EXPECT_EQ(OpenSerialPort(slave, &port, kLinkBaudRate, &error), kLinkOk);
}

TEST(LinkPort, SendingWithoutAPortFails) {
  uint32_t error = 0;
  EXPECT_EQ(SendSerialStatus(nullptr, SERIAL_CANCEL, &error), kLinkWriteFailed);
  EXPECT_EQ(error, platform::kErrInvalidHandle);
}

// ---------------------------------------------------------------------------------------------
// Field codecs

TEST(LinkFields, NumbersRoundTripBigEndian) {
  uint8_t b[16] = {};
  // A put returns the offset just past its field, here 1 + 4 = 5, ready to be the offset of the
  // next one.
  EXPECT_EQ(PutLong(b, 1, 0x01020304), 5u);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[4], 4);
  // The values reach across the sign bit: read as int32_t, 0x80000000 is the lowest value and
  // 0xFFFFFFFF is -1.
  for (uint32_t v : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x11130D0Au}) {
    PutLong(b, 0, v);
    uint32_t u = 7;
    EXPECT_EQ(GetLong(b, 4, 0, &u), 4u);
    EXPECT_EQ(u, v);
    int32_t i = 7;
    EXPECT_EQ(GetLong(b, 4, 0, &i), 4u);
    EXPECT_EQ(i, int32_t(v));
  }
  EXPECT_EQ(PutDouble(b, 0, 1.0), 8u);
  const uint8_t one[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, one, 8), 0);
  for (double v : {0.0, -0.0, 1.5, -273.15, 1e-310, 6.02214076e23, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::max()}) {
    PutDouble(b, 3, v);
    double d = 7;
    EXPECT_EQ(GetDouble(b, 11, 3, &d), 11u);
    // Compares bits, since -0.0 == 0.0 would hide a lost sign. The offset 3 is unaligned, and 3 +
    // 8 = 11 is exactly the size given.
    EXPECT_EQ(std::memcmp(&d, &v, 8), 0) << v;
  }
  PutDouble(b, 0, std::nan(""));
  double d = 0;
  GetDouble(b, 8, 0, &d);
  EXPECT_TRUE(std::isnan(d));
}

TEST(LinkFields, BooleansWriteOneOrZeroAndReadAnyNonZeroAsTrue) {
  uint8_t b[2] = {7, 7};
  EXPECT_EQ(PutBool(b, 0, true), 1u);
  EXPECT_EQ(PutBool(b, 1, false), 2u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0);
  for (uint8_t raw : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(0x80), uint8_t(0xFF)}) {
    bool v = raw == 0;
    EXPECT_EQ(GetBool(&raw, 1, 0, &v), 1u);
    EXPECT_EQ(v, raw != 0);
  }
}

TEST(LinkFields, StringsCarryTheirLengthAndNul) {
  for (const std::string& text : {std::string(), std::string("A"), std::string("KM-0217-001"), std::string(300, 'x')}) {
    // For "A" the field takes 4 + 1 + 1 = 6 bytes and the buffer 8, so a put at offset 2 must end
    // exactly at its end. The 0xEE filling proves that the closing NUL was written.
    std::vector<uint8_t> b(StringFieldSize(text) + 2, 0xEE);
    EXPECT_EQ(PutString(b.data(), 2, text), b.size());
    uint32_t n = 0;
    GetLong(b.data(), b.size(), 2, &n);
    EXPECT_EQ(n, text.size() + 1);
    EXPECT_EQ(b.back(), 0);
    std::string out = "old";
    EXPECT_EQ(GetString(b.data(), b.size(), 2, &out), b.size());
    EXPECT_EQ(out, text);
  }
}

TEST(LinkFields, AStringNeverReadsPastThePayloadNorLeavesAnUnendedText) {
  // The next offset follows n and not the text: with n = 4 and the text "a" it is still 4 + 4 = 8.
  // For the huge n, 4 + 0xFFFFFFFF would wrap to 3 in 32 bits, so the bound must hold without such
  // a sum. A failed read leaves the caller's string as it was.
  const struct {
    std::vector<uint8_t> bytes;
    size_t next;
    std::string text;
  } cases[] = {
      {{0, 0, 0, 0}, 4, ""},                                // n = 0
      {{0, 0, 0, 3, 'a', 'b', 'c'}, 7, "abc"},              // no NUL of its own
      {{0, 0, 0, 4, 'a', 0, 'c', 0}, 8, "a"},               // the text ends at its first NUL
      {{0, 0, 0, 5, 'a', 'b', 'c', 0}, kFieldPastEnd, ""},  // n beyond the payload
      {{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, kFieldPastEnd, ""},   // a huge n
      {{0, 0, 0}, kFieldPastEnd, ""},                       // no room for n
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(GetString(c.bytes.data(), c.bytes.size(), 0, &out), c.next);
    EXPECT_EQ(out, c.next == kFieldPastEnd ? "untouched" : c.text);
  }
}

TEST(LinkFields, AFieldPastTheEndFailsAndTheFailureCarriesOn) {
  const uint8_t b[6] = {0, 0, 0, 1, 2, 3};
  uint32_t u = 0;
  double d = 0;
  bool v = false;
  EXPECT_EQ(GetLong(b, 6, 3, &u), kFieldPastEnd);
  EXPECT_EQ(GetDouble(b, 6, 0, &d), kFieldPastEnd);
  EXPECT_EQ(GetBool(b, 6, 6, &v), kFieldPastEnd);
  // The failure value is itself a valid thing to pass as an offset and fails again, so a decoder
  // can chain its reads and test only the last result.
  EXPECT_EQ(GetLong(b, 6, kFieldPastEnd, &u), kFieldPastEnd);
  EXPECT_EQ(GetBool(b, 6, kFieldPastEnd, &v), kFieldPastEnd);
  EXPECT_EQ(GetLong(b, 6, 2, &u), 6u);
}

}  // namespace link_test
