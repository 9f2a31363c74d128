// A session against a module in odd states and a line with transient faults, on the simulated
// module over a pseudo-terminal: replies cut short, late copies of replies, packets of the wrong
// type, and a module left scanning by a session that ended without stopping it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "attached_fixture.h"
#include "kora_protocol.h"
#include "koracomm/koracomm.h"
#include "koracomm/scanning.h"
#include "module_device.h"
#include "platform/time.h"
#include "scan_fixture.h"
#include "session_list.h"
#include "wait_until.h"

namespace recovery_test {

namespace {

using koratest::Bytes;
using koratest::Frame;
using koratest::Hex;
using koratest::MsSince;
using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

const char* const kStatusPoll = "A5 00 00 00 00 A5";
const char* const kIdentityRead = "A5 00 64 03 07 00 FF 02 12";
const char* const kInfoRead = "A5 00 47 00 00 EC";
const char* const kStopScan = "A5 00 57 00 00 FC";

std::vector<std::string> HexAll(const std::vector<Bytes>& frames) {
  std::vector<std::string> out;
  for (const Bytes& f : frames) out.push_back(Hex(f));
  return out;
}

using LinkFaults = koratest::OpenSessionTest;

// A reply that stops part-way costs the transaction its time-out and the retry, never the
// reader's longer in-packet waits, restarted by the retry: with the time-out spent, the packet is
// judged at once, and the retry finds the port free.
TEST_F(LinkFaults, AReplyCutShortCostsOneTimeOutAndTheRetry) {
  struct Case {
    const char* what;
    FaultKind kind;
    size_t keep;
  };
  const std::vector<Case> cases = {
      {"only the start byte", FaultKind::Truncate, 1},
      {"three bytes of the header", FaultKind::Truncate, 3},
      {"the header, no data", FaultKind::Truncate, 4},
      {"ten bytes", FaultKind::Truncate, 10},
      {"dropped entirely", FaultKind::Drop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearLog();
    Fault f;
    f.kind = c.kind;
    f.command = kora::KORA_CMD_GET_INFO;
    f.keep = c.keep;
    sim->InjectFault(f);
    const uint32_t errorsBefore = device->CommErrorCount();
    const auto start = Clock::now();
    EXPECT_EQ(device->Execute(kora::KORA_CMD_GET_INFO), 0u);
    const double ms = MsSince(start);
    EXPECT_GE(ms, 1000.0);
    // Waiting out the reader's in-packet floor (2000 ms from the cut) would put it past 2000 ms;
    // the room between that and the time-out, margin and retry is for a loaded machine.
    EXPECT_LT(ms, 1900.0);
    EXPECT_EQ(device->ReplyData().size(), 20u);
    EXPECT_EQ(device->CommErrorCount() - errorsBefore, 1u);
    EXPECT_EQ(HexAll(FramesToModule()), (std::vector<std::string>{kInfoRead, kInfoRead}));
  }
}

// A packet of a type that does not belong to the command in flight (a late copy of an earlier
// reply) is thrown away, counted, and the command's own reply that follows it is taken.
TEST_F(LinkFaults, ALateCopyOfAnEarlierReplyIsNotTheReplyToTheNextCommand) {
  struct Case {
    const char* what;
    uint8_t first;
    Bytes firstArgs;
    uint8_t second;
    uint8_t exactLength;  // of the first command's echo
  };
  const std::vector<Case> cases = {
      {"identity block, then the info command", kora::KORA_CMD_READ_EEPROM, {7, 0, 255}, kora::KORA_CMD_GET_INFO, 255},
      {"info reply, then a status poll", kora::KORA_CMD_GET_INFO, {}, kora::KORA_CMD_STATUS, 0},
      {"info reply, then the identity read", kora::KORA_CMD_GET_INFO, {}, kora::KORA_CMD_READ_EEPROM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearLog();
    Fault f;
    f.kind = FaultKind::Duplicate;
    f.command = c.first;
    f.untilNextCommand = true;
    sim->InjectFault(f);
    ASSERT_EQ(device->Execute(c.first, c.firstArgs, {.exactLength = c.exactLength}), 0u);
    const uint32_t errorsBefore = device->CommErrorCount();
    const uint32_t straysBefore = device->StrayReplyCount();
    const Bytes secondArgs = c.second == kora::KORA_CMD_READ_EEPROM ? Bytes{7, 0, 255} : Bytes{};
    EXPECT_EQ(device->Execute(c.second, secondArgs, {.exactLength = 255}), 0u);
    EXPECT_EQ(device->ReplyType(), c.second == kora::KORA_CMD_STATUS ? 0 : c.second);
    EXPECT_EQ(device->StrayReplyCount() - straysBefore, 1u);
    EXPECT_EQ(device->CommErrorCount() - errorsBefore, 1u);
    // One command each on the wire: nothing was retried. The module sent the copy between them.
    ASSERT_TRUE(WaitForFramesToModule(2, 10000));
    const std::vector<Bytes> sent = FramesToModule();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Frame(c.first, c.firstArgs));
    EXPECT_EQ(sent[1], Frame(c.second, secondArgs));
    const std::vector<Bytes> received = FramesFromModule();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1], received[0]) << "the late copy";
  }
}

// Only packets of other types for every try: the type error stands once the tries are spent.
TEST_F(LinkFaults, PacketsOfOtherTypesOnlyGiveTheTypeErrorAfterEveryTry) {
  sim->SetSilent(true);
  std::atomic<bool> stop{false};
  std::thread scans([&] {
    while (!stop) {
      sim->SendUnsolicited(Frame('X', Bytes(9, 0x11)));
      LetTimePass(40);  // a scan at a pace
    }
  });
  const auto start = Clock::now();
  const uint32_t r = device->Execute(kora::KORA_CMD_GET_INFO, {}, {.timeoutMs = 200});
  const double ms = MsSince(start);
  stop = true;
  scans.join();
  EXPECT_EQ(r, DAQ_ERR_UNEXPECTED_REPLY);
  EXPECT_GE(ms, 3 * 200.0);
  // Each try gives up after its time-out (and the waiter's margin): the packets that keep coming
  // do not prolong it, or the call would not end while they flow. The room above that is for a
  // loaded machine.
  EXPECT_LE(ms, 3 * 300.0 + 1500.0);
  EXPECT_GE(device->StrayScanCount(), 3u);
  std::vector<Bytes> sent;
  for (const Bytes& f : FramesToModule())
    if (f.size() > 2 && f[2] == kora::KORA_CMD_GET_INFO) sent.push_back(f);
  EXPECT_EQ(sent.size(), 3u);
}

// ---- A module left scanning ---------------------------------------------------------------------

class LeftScanning : public scantest::AttachedModule {
 protected:
  // Attaches model `row`, starts four raw channels scanning every `periodMs` and ends the session
  // without stopping the scan, as a crash or a cut cable would.
  void LeaveScanning(int row, int32_t periodMs) {
    Attach(row);
    scantest::Records records;
    for (int32_t pin = 1; pin <= 4; ++pin) records.Add(pin, -1, 0);
    ASSERT_EQ(KoraSetup(handle, periodMs, records.Count(), records.Data(), records.Coefs()), 0u);
    CalibratedAgo(10000);
    ASSERT_EQ(KoraStartScanning(handle), 0u);
    std::array<double, 4> values{};
    double cj = 0;
    ASSERT_EQ(ReadScanWithin(2000, nullptr, nullptr, values.data(), nullptr, nullptr, nullptr, &cj), 0u);
    ASSERT_EQ(KoraDetach(handle), 0u);
    handle = 0;
    ASSERT_TRUE(sim->Setup().scanning);
    LetTimePass(3 * periodMs);  // scans pile up unread, as after a crash
    sim->ClearLog();
  }
};

TEST_F(LeftScanning, AModuleLeftScanningIsStoppedOnceAndAttachedAgain) {
  struct Case {
    const char* what;
    bool twoStep;
    int32_t periodMs;
  };
  const std::vector<Case> cases = {
      {"attach", false, 50},
      {"attach, scans every 10 ms", false, 10},
      {"the two-step attach of the executive", true, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LeaveScanning(25, c.periodMs);
    if (HasFatalFailure()) return;
    KoraSessionHandle h = 0;
    if (c.twoStep) {
      ASSERT_EQ(KoraOpenSerialPort(int32_t(kPort), &h), 0u);
      ASSERT_EQ(KoraCompleteAttachment(h), 0u);
    } else {
      ASSERT_EQ(KoraAttach(int32_t(kPort), &h), 0u);
    }
    handle = h;
    EXPECT_FALSE(sim->Setup().scanning);
    char serial[9] = {}, part[11] = {};
    EXPECT_EQ(KoraIdentify(h, serial, part, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_STREQ(serial, "KS000001");
    EXPECT_STREQ(part, "KM-0434-30");
    // The poll, the identity read the scanning module refuses, one stop, identification again.
    EXPECT_EQ(SentHex(), (std::vector<std::string>{kStatusPoll, kIdentityRead, kStopScan, kIdentityRead, kInfoRead}));
    ASSERT_EQ(KoraDetach(handle), 0u);
    handle = 0;
  }
}

}  // namespace

}  // namespace recovery_test
