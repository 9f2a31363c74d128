// Many attaches, starts and stops of a scan, each under one transient fault drawn at random (from
// a fixed seed) from what a flaky line does: garbage, stray start bytes, flipped bits, dropped,
// late and duplicated replies, dropped scans and short silences. Every attach and every start
// succeeds, except a start during which the module said nothing at all through every try (a dead
// line, reported as the time-out); every scan read after a start is a scan or "no data yet"; every
// stop succeeds.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kora_protocol.h"
#include "koracomm/koracomm.h"
#include "koracomm/scanning.h"
#include "scan_fixture.h"
#include "wait_until.h"

namespace start_storm_test {

namespace {

using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

constexpr int32_t kPeriodMs = 125;  // the executive's module period: the start waits 250 ms a try
constexpr int kChannels = 4;

class StartStorm : public scantest::AttachedModule {
 protected:
  void SetUpSession() {
    scantest::Records records;
    const std::vector<int> pins = sim->model().PinMap();
    for (int pin = 1; pin <= kChannels; ++pin) {
      records.Add(pin, -1, 0);
      sim->SetSignal(pins[size_t(pin - 1)], kora_sim::Signal::Constant(500 * pin));
    }
    ASSERT_EQ(KoraSetup(handle, kPeriodMs, records.Count(), records.Data(), records.Coefs()), 0u);
    CalibratedAgo(10000);
  }

  // Whether the module sent nothing from the first start command on (up to now).
  bool SilentSinceTheStart() const {
    bool started = false;
    for (const auto& e : sim->Log()) {
      if (e.direction == kora_sim::Direction::ToModule && e.type() == kora::KORA_CMD_START_SCAN) started = true;
      if (started && e.direction == kora_sim::Direction::FromModule && e.sent) return false;
    }
    return started;
  }
};

Fault RandomFault(std::mt19937& random, bool& silence, uint32_t& silenceMs) {
  const FaultKind kinds[] = {FaultKind::Garbage, FaultKind::GarbageWithStart, FaultKind::FlipBit, FaultKind::Drop,
                             FaultKind::Delay,   FaultKind::Delay,            FaultKind::Duplicate, FaultKind::Duplicate};
  // The commands of an attach and a start, the start most often.
  const int commands[] = {kora::KORA_CMD_START_SCAN, kora::KORA_CMD_START_SCAN, kora::KORA_CMD_START_SCAN,
                          kora::KORA_CMD_STATUS,     kora::KORA_CMD_READ_EEPROM, kora::KORA_CMD_GET_INFO,
                          kora::KORA_CMD_STOP_SCAN};
  Fault f;
  const unsigned pick = random() % 12;
  silence = pick == 11;
  silenceMs = 100 + random() % 1100;
  f.kind = kinds[random() % std::size(kinds)];
  f.target = pick < 8 ? FaultTarget::Reply : (pick < 10 ? FaultTarget::Scan : FaultTarget::Any);
  if (f.target == FaultTarget::Scan) f.kind = FaultKind::Drop;
  f.command = commands[random() % std::size(commands)];
  f.skip = f.target == FaultTarget::Reply ? 0 : int(random() % 4);
  f.times = 1;
  f.bit = int(random() % 8);
  f.delayMs = 100 + random() % 900;
  f.untilNextCommand = random() % 2 == 0;
  return f;
}

TEST_F(StartStorm, StartsAndStopsUnderRandomFaults) {
  std::mt19937 random(20240917);
  constexpr int kRounds = 60;
  int failedAttaches = 0, failedStarts = 0, deadLineStarts = 0, failedReads = 0, failedStops = 0, scansRead = 0;
  ASSERT_TRUE(sim->SetModel(25));
  for (int round = 0; round < kRounds; ++round) {
    bool silence = false;
    uint32_t silenceMs = 0;
    const Fault f = RandomFault(random, silence, silenceMs);
    SCOPED_TRACE("round " + std::to_string(round) + " kind " + std::to_string(int(f.kind)) + " target " +
                 std::to_string(int(f.target)) + " command " + std::to_string(f.command) +
                 (f.untilNextCommand ? " held" : "") + (silence ? " silence " + std::to_string(silenceMs) : ""));
    sim->ClearLog();

    // Every fifth round attaches afresh, under the round's fault.
    if (round % 5 == 0) {
      if (handle != 0) KoraDetach(handle);
      handle = 0;
      if (!silence) sim->InjectFault(f);
      const uint32_t r = KoraAttach(int32_t(kPort), &handle);
      if (r != 0) {
        ++failedAttaches;
        ADD_FAILURE() << "attach " << std::hex << r;
        handle = 0;
        sim->ClearFaults();
        LetTimePass(1000);  // what the fault held back goes by
        ASSERT_EQ(KoraAttach(int32_t(kPort), &handle), 0u);
      }
      SetUpSession();
      if (HasFatalFailure()) return;
      sim->ClearFaults();
      LetTimePass(f.delayMs + 100);  // what the fault held back goes by
      sim->ClearLog();
    }

    std::thread quiet;
    if (silence) {
      sim->SetSilent(true);
      quiet = std::thread([&, silenceMs] {
        LetTimePass(silenceMs);  // the module is silent for the round's time
        sim->SetSilent(false);
      });
    } else {
      sim->InjectFault(f);
    }
    const uint32_t started = KoraStartScanning(handle);
    if (started != 0) {
      if (started == DAQ_ERR_TIMEOUT && SilentSinceTheStart()) {
        ++deadLineStarts;
      } else {
        ++failedStarts;
        ADD_FAILURE() << "start " << std::hex << started;
      }
    } else {
      // A few scans: each read is a scan or no scan yet, never a failure.
      const auto until = Clock::now() + std::chrono::milliseconds(400);
      while (Clock::now() < until) {
        std::array<double, kChannels> values{};
        std::array<int32_t, kChannels> raw{};
        double cj = 0;
        uint16_t word = 0;
        const uint32_t r = KoraReadBufferedScan_TempCurve(handle, nullptr, nullptr, values.data(), nullptr, raw.data(),
                                                          nullptr, &cj, &word);
        if (r == 0) {
          ++scansRead;
          for (int p = 0; p < kChannels; ++p) EXPECT_EQ(raw[size_t(p)], 500 * (p + 1));
        } else if (r != DAQ_ERR_NO_DATA) {
          ++failedReads;
          ADD_FAILURE() << "read " << std::hex << r;
          break;
        }
        LetTimePass(10);  // reads at a pace
      }
    }
    if (quiet.joinable()) quiet.join();
    const uint32_t stopped = KoraStopScanning(handle);
    if (stopped != 0) {
      ++failedStops;
      ADD_FAILURE() << "stop " << std::hex << stopped;
    }
    // The line clean again: what the fault held back has gone by.
    sim->ClearFaults();
    LetTimePass(f.kind == FaultKind::Delay ? f.delayMs + 100 : 100);
    if (stopped != 0) KoraStopScanning(handle);
    EXPECT_FALSE(sim->Setup().scanning);
  }
  EXPECT_EQ(failedAttaches, 0);
  EXPECT_EQ(failedStarts, 0);
  EXPECT_EQ(failedReads, 0);
  EXPECT_EQ(failedStops, 0);
  EXPECT_GT(scansRead, kRounds);
  RecordProperty("dead_line_starts", deadLineStarts);
  std::printf("%d rounds: %d starts failed on a line silent through every try, %d scans read\n", kRounds,
              deadLineStarts, scansRead);
}

}  // namespace

}  // namespace start_storm_test
