// Faults injected on demand, each checked on the bytes that reach the host.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "wire_fixture.h"
#include "wait_until.h"

namespace faults_test {

using namespace wire;
using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

namespace {

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

Fault Make(FaultKind kind) {
  Fault f;
  f.kind = kind;
  return f;
}

TEST_F(SimTest, EachReplyFaultSpoilsOneReplyAsAsked) {
  sim->SetDigitalInputs(0x05);
  const Bytes reply = Frame(0x5B, {0x05});
  ASSERT_EQ(reply, (Bytes{0xA5, 0x00, 0x5B, 0x01, 0x05, 0x01, 0x06}));
  struct Case {
    const char* name;
    Fault fault;
    Bytes line;  // what the host must receive
  };
  auto with = [](Fault f, auto change) {
    change(f);
    return f;
  };
  auto spoiled = [&](size_t i, uint8_t x) {
    Bytes b = reply;
    b[i] ^= x;
    return b;
  };
  const Case cases[] = {
      {"garbage", Make(FaultKind::Garbage), Cat({{0x00, 0x13, 0x42, 0xFF, 0x11}, reply})},
      {"given garbage", with(Make(FaultKind::Garbage), [](Fault& f) { f.bytes = {1, 2, 3}; }), Cat({{1, 2, 3}, reply})},
      {"garbage with a start byte", Make(FaultKind::GarbageWithStart), Cat({{0x13, 0xA5, 0x02, 0x7E}, reply})},
      {"flipped data bit", Make(FaultKind::FlipBit), spoiled(4, 0x01)},
      {"flipped check-sum bit", with(Make(FaultKind::FlipBit), [](Fault& f) { f.index = 6; f.bit = 7; }), spoiled(6, 0x80)},
      {"wrong length", Make(FaultKind::WrongLength), spoiled(3, 0x03)},
      {"truncated", Make(FaultKind::Truncate), {0xA5, 0x00, 0x5B}},
      {"dropped", Make(FaultKind::Drop), {}},
      {"duplicated", Make(FaultKind::Duplicate), Cat({reply, reply})},
  };
  for (const auto& c : cases) {
    sim->InjectFault(c.fault);
    host.Command(0x5B);
    EXPECT_EQ(host.ReadFor(300), c.line) << c.name;
    // The fault is used up: the next reply is whole.
    EXPECT_EQ(host.Transact(0x5B), reply) << "after " << c.name;
  }
  auto log = sim->Log();
  bool droppedLogged = std::any_of(log.begin(), log.end(), [&](const kora_sim::LogEntry& e) {
    return e.direction == kora_sim::Direction::FromModule && !e.sent && e.bytes == reply;
  });
  EXPECT_TRUE(droppedLogged) << "a dropped reply is logged as not sent";
}

TEST_F(SimTest, DelayedReplyComesLateAndHoldsBackWhatFollows) {
  Fault f = Make(FaultKind::Delay);
  f.delayMs = 400;
  sim->InjectFault(f);
  auto t0 = Clock::now();
  host.Command(0x5B);
  host.Command(0x00);
  EXPECT_TRUE(host.ReadFor(150).empty());
  EXPECT_EQ(host.ReadFrame(5000), Frame(0x5B, {0}));
  EXPECT_GE(MsSince(t0), 390);
  EXPECT_EQ(host.ReadFrame(5000), Status(0)) << "the later reply does not overtake";
}

TEST_F(SimTest, FaultsCanAimAtOneCommandAndLastSeveralFrames) {
  Fault f = Make(FaultKind::Drop);
  f.command = 0x47;
  f.times = 2;
  sim->InjectFault(f);
  EXPECT_EQ(host.Transact(0x00), Status(0)) << "another command's reply is untouched";
  EXPECT_TRUE(host.Transact(0x47, {}, 200).empty());
  EXPECT_TRUE(host.Transact(0x47, {}, 200).empty());
  EXPECT_EQ(host.Transact(0x47).size(), 26u);
  sim->InjectFault(Make(FaultKind::Drop));
  sim->ClearFaults();
  EXPECT_EQ(host.Transact(0x00), Status(0)) << "cleared faults spoil nothing";
}

TEST_F(SimTest, DroppedScansLeaveAGapInTheTimeStamps) {
  Fault f = Make(FaultKind::Drop);
  f.target = FaultTarget::Scan;
  f.times = 3;
  sim->InjectFault(f);
  ASSERT_EQ(host.Transact(0x55, {0x01, 0, 0, 0, 0}), Status(0));
  ASSERT_EQ(host.Transact(0x54, Cat({Be16(20), {1}})), Status(0));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  EXPECT_EQ(host.ReadFrame(), Frame('X', Cat({Be32(80), {0}, Be32(0)})));
  EXPECT_EQ(host.ReadFrame(), Frame('X', Cat({Be32(100), {0}, Be32(0)})));
  EXPECT_EQ(sim->ScansDropped(), 3u);
  host.Command(0x57);
  for (int i = 0; i < 100; ++i) {
    Bytes r = host.ReadFrame();
    if (r.empty() || r[2] == 0) {
      EXPECT_EQ(r, Status(0));
      break;
    }
  }
}

TEST_F(SimTest, StreamDataFaultsSpoilPacketsNotTheHeader) {
  sim->LoadUserMemory(0, Bytes(300, 0x5A));
  Fault f = Make(FaultKind::FlipBit);
  f.target = FaultTarget::StreamData;
  sim->InjectFault(f);
  host.Command(0x6E, Cat({Be32(0), Be16(300)}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{0}, Be32(0), Be16(300), {3}})));
  Bytes first = host.ReadFrame();
  Bytes good = Frame(0x6E, Cat({{1}, Be32(0), Bytes(250, 0x5A)}));
  ASSERT_EQ(first.size(), good.size());
  EXPECT_NE(first, good);
  EXPECT_EQ(first[4], 0);  // sequence number 1 with its low bit flipped
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{2}, Be32(250), Bytes(50, 0x5A)})));
}

TEST_F(SimTest, ReplacedFramesAreSoundAndSkipAimsPastTheFirstMatches) {
  // A reply replaced by other data: a well-formed frame of the same type.
  Fault r = Make(FaultKind::Replace);
  r.command = 0x5B;
  r.bytes = {9, 8, 7};
  sim->InjectFault(r);
  EXPECT_EQ(host.Transact(0x5B), Frame(0x5B, {9, 8, 7}));
  EXPECT_EQ(host.Transact(0x5B), Frame(0x5B, {0}));

  // The second data packet of a streamed read replaced, the first and third untouched.
  sim->LoadUserMemory(0, Bytes(600, 0x33));
  Fault p = Make(FaultKind::Replace);
  p.target = FaultTarget::StreamData;
  p.skip = 1;
  p.bytes = {2, 0, 0, 0, 250, 0x44};
  sim->InjectFault(p);
  host.Command(0x6E, Cat({Be32(0), Be16(600)}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{0}, Be32(0), Be16(600), {4}})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{1}, Be32(0), Bytes(250, 0x33)})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, {2, 0, 0, 0, 250, 0x44}));
  EXPECT_EQ(host.ReadFrame(), Frame(0x6E, Cat({{3}, Be32(500), Bytes(100, 0x33)})));

  // A dropped frame aimed past the first two matches.
  Fault d = Make(FaultKind::Drop);
  d.command = 0x00;
  d.skip = 2;
  sim->InjectFault(d);
  EXPECT_EQ(host.Transact(0x00), Status(0));
  EXPECT_EQ(host.Transact(0x00), Status(0));
  EXPECT_TRUE(host.Transact(0x00, {}, 200).empty());
  EXPECT_EQ(host.Transact(0x00), Status(0));
}

TEST_F(SimTest, SilenceBusyForeverAndUnsolicitedBytes) {
  sim->SetSilent(true);
  EXPECT_TRUE(host.Transact(0x00, {}, 300).empty());
  sim->SetSilent(false);
  EXPECT_EQ(host.Transact(0x00), Status(0));
  auto log = sim->Log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const kora_sim::LogEntry& e) {
              return e.direction == kora_sim::Direction::ToModule && e.bytes == Frame(0x00);
            }),
            2) << "what the silent module heard is logged";

  sim->SetBusyForever(true);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(host.Transact(0x00), Status(kora_sim::kStatusBusy));
    LetTimePass(50);  // busy polls at a pace
  }
  sim->SetBusyForever(false);
  EXPECT_EQ(host.Transact(0x00), Status(0));

  sim->SendUnsolicited({0x11, 0xA5, 0x13, 0x0D});
  EXPECT_EQ(host.ReadFor(300), (Bytes{0x11, 0xA5, 0x13, 0x0D}));
  ASSERT_TRUE(sim->WaitUntil([&] { return !sim->Log().empty() && sim->Log().back().note == "unsolicited"; }, 5000));
}

TEST_F(SimTest, AHeldUserMemoryWriteIsNeitherDoneNorAnsweredUntilReleased) {
  auto write = [](uint32_t address, const Bytes& data) {
    return Cat({Be32(address), {uint8_t(data.size())}, data});
  };
  sim->HoldUserMemoryWrite(0x100);
  // A write below the address goes through.
  EXPECT_EQ(host.Transact(0x6F, write(0x10, {0x12, 0x34})), Status(0));
  EXPECT_FALSE(sim->HoldingUserMemoryWrite());
  // The first at or above it is taken, not done and not answered; nothing else is heard meanwhile,
  // the host's resend of the write included.
  ASSERT_TRUE(host.Command(0x6F, write(0x100, {0xAB, 0xCD})));
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->HoldingUserMemoryWrite(); }, 5000));
  EXPECT_TRUE(host.ReadFor(300).empty());
  EXPECT_EQ(sim->UserMemory(0x100, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_TRUE(host.Transact(0x00, {}, 300).empty());
  EXPECT_TRUE(host.Transact(0x6F, write(0x100, {0xAB, 0xCD}), 300).empty());
  // Released: the write is done and answered, once.
  sim->ReleaseUserMemoryWrite();
  EXPECT_FALSE(sim->HoldingUserMemoryWrite());
  EXPECT_EQ(host.ReadFrame(), Status(0));
  EXPECT_TRUE(host.ReadFor(300).empty());
  EXPECT_EQ(sim->UserMemory(0x100, 2), (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(sim->UserMemory(0x10, 2), (Bytes{0x12, 0x34}));
  // One write per hold; a hold released before its write came holds nothing.
  EXPECT_EQ(host.Transact(0x6F, write(0x102, {0x56})), Status(0));
  sim->HoldUserMemoryWrite(0);
  sim->ReleaseUserMemoryWrite();
  EXPECT_EQ(host.Transact(0x6F, write(0x103, {0x78})), Status(0));
  EXPECT_EQ(sim->UserMemory(0x102, 2), (Bytes{0x56, 0x78}));
}

TEST_F(SimTest, AFrameThatStopsHalfWayIsDroppedAfterASecond) {
  ASSERT_TRUE(host.Send({0xA5, 0x00, 0x5B}));
  const auto dropped = [&]() -> std::optional<kora_sim::LogEntry> {
    for (const kora_sim::LogEntry& e : sim->Log())
      if (e.note == "incomplete" && e.bytes == Bytes{0xA5, 0x00, 0x5B}) return e;
    return std::nullopt;
  };
  ASSERT_TRUE(sim->WaitUntil([&] { return dropped().has_value(); }, 20000));
  EXPECT_GE(dropped()->endTime - dropped()->time, std::chrono::seconds(1));
  // The next frame is heard whole.
  EXPECT_EQ(host.Transact(0x00), Status(0));
}

TEST(SimHangUp, HostSeesTheLineGoAndReopensThePublishedPortToTheSameModule) {
  char tmpl[] = "/tmp/korasim_test_XXXXXX";
  std::filesystem::path root = mkdtemp(tmpl);
  {
    kora_sim::Simulator sim;
    ASSERT_TRUE(sim.Publish(root, 9)) << sim.LastError();
    std::filesystem::path port = platform::SerialPort::PortPath(root, 9);
    EXPECT_EQ(sim.PublishedPath(), port);
    EXPECT_EQ(std::filesystem::read_symlink(port), std::filesystem::path(sim.SlavePath()));
    Host host;
    ASSERT_TRUE(host.Open(port));
    EXPECT_EQ(host.Transact(0x4B, Cat({{3}, Be32(11), Be32(22)})), Status(0));

    sim.HangUp();
    uint8_t b = 0;
    size_t done = 0;
    auto t0 = Clock::now();
    EXPECT_EQ(host.port.Read(&b, 1, &done, 30000), platform::kErrDeviceNotConnected);
    EXPECT_LT(MsSince(t0), 20000);
    EXPECT_EQ(host.port.Write(&b, 1, &done), platform::kErrDeviceNotConnected);
    host.Close();

    std::string fresh = sim.Reopen();
    ASSERT_FALSE(fresh.empty()) << sim.LastError();
    EXPECT_EQ(std::filesystem::read_symlink(port), std::filesystem::path(fresh));
    ASSERT_TRUE(host.Open(port));
    EXPECT_EQ(host.Transact(0x4C, {3}), Frame(0x4C, Cat({{0}, Be32(11), Be32(22)}))) << "the module kept its state";
    host.Close();
    sim.Stop();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(port))) << "the link goes with the module";
  }
  std::filesystem::remove_all(root);
}

}  // namespace

namespace {

// A late reply at the exact moment: a delayed reply, or the copy of a duplicated one, held until
// the module hears its next command, goes out right ahead of that command's answer; frames in
// between (the module's scans) are not held back.
TEST_F(SimTest, RepliesHeldUntilTheNextCommandGoOutAheadOfItsAnswer) {
  sim->SetDigitalInputs(0x03);
  const Bytes info = Frame(0x47, kora_sim::BuildInfoReply(kora_sim::Identity{}));
  const Bytes digitals = Frame(0x5B, {0x03});
  struct Case {
    const char* name;
    FaultKind kind;
    Bytes first;  // what the first command gets at once
  };
  const std::vector<Case> cases = {
      {"delayed", FaultKind::Delay, {}},
      {"duplicated", FaultKind::Duplicate, info},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fault f = Make(c.kind);
    f.command = 0x47;
    f.untilNextCommand = true;
    f.delayMs = 10;  // not used: the next command decides
    sim->InjectFault(f);
    ASSERT_TRUE(host.Command(0x47));
    EXPECT_EQ(host.ReadFor(300), c.first);
    ASSERT_TRUE(host.Command(0x5B));
    EXPECT_EQ(host.ReadFor(300), Cat({info, digitals}));
    // Held once only.
    EXPECT_EQ(host.Transact(0x5B), digitals);
  }
}

// A line too slow for the scans: 34 channels every 10 ms at 38400 baud. The module keeps only a
// small buffer: scans that do not fit are lost and counted, and the answer to a stop comes behind
// a few scans, not behind seconds of them.
TEST_F(SimTest, ScansTheLineCannotCarryAreLostSoThatAStopIsAnsweredSoon) {
  sim->SetPacing(true);
  ASSERT_EQ(host.Transact(0x55, {0xFF, 0xFF, 0xFF, 0xFF, 0x03}), Status(0));
  ASSERT_EQ(host.Transact(0x54, Cat({Be16(10), {1}})), Status(0));
  ASSERT_EQ(host.Transact(0x56, {2, 0, 0, 0}), Status(0));
  const Bytes scans = host.ReadFor(1500);
  ASSERT_TRUE(host.Command(0x57));
  const auto asked = Clock::now();
  Bytes tail;
  const Bytes stopped = Status(0);
  while (MsSince(asked) < 3000) {
    const Bytes more = host.ReadFor(20);
    tail.insert(tail.end(), more.begin(), more.end());
    if (tail.size() >= stopped.size() && Bytes(tail.end() - long(stopped.size()), tail.end()) == stopped) break;
  }
  // The answer waits behind at most the output buffer (1024 bytes, under 300 ms of line); had the
  // scans queued, it would wait behind the seconds of scans the line could not carry. The bound
  // leaves room for a loaded machine between the two.
  EXPECT_LT(MsSince(asked), 1200) << "the stop's answer waited behind " << tail.size() << " bytes";
  ASSERT_GE(tail.size(), stopped.size());
  EXPECT_EQ(Bytes(tail.end() - long(stopped.size()), tail.end()), stopped);
  EXPECT_FALSE(sim->Setup().scanning);
  // About 3840 bytes a second reach the host; the scans beyond that were overruns.
  EXPECT_GT(scans.size(), 4000u);
  EXPECT_GT(sim->ScansOverrun(), 60u);
  EXPECT_EQ(sim->ScansDropped(), sim->ScansOverrun());
}

}  // namespace

}  // namespace faults_test
