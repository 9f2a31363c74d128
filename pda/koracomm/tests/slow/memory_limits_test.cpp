// Limits of tens of seconds on the simulated module: a calibration step whose module stays busy
// is given up after 60 s of status polls; user-memory and ID-chip packets are waited for 5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "attached_fixture.h"
#include "koracomm/memory.h"
#include "memory_read.h"
#include "module_device.h"

namespace memory_limits_test {

namespace {

using koratest::MakeFault;
using koratest::MsSince;
using Clock = std::chrono::steady_clock;

class MemoryLimitsTest : public koratest::AttachedTest {};

TEST_F(MemoryLimitsTest, ACalibrationThatNeverEndsIsGivenUpAfterSixtySeconds) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetCalibrationBusyMs(200000);
  const auto t0 = Clock::now();
  EXPECT_EQ(KoraCalibrate(h), KORA_STATUS_ERROR + kora_sim::kStatusBusy);
  const double ms = MsSince(t0);
  // Polls go on while less than 60 s have passed; the last one costs its round trip and the
  // pause after it.
  EXPECT_GE(ms, 60000.0);
  EXPECT_LE(ms, 60000.0 + 1000 + 100 + 100 + 1000);
  EXPECT_FALSE(Device(h)->IsCalibrated());
  // One poll about every 100 ms, each answered "busy".
  const size_t polls = SentData(0x00).size();
  EXPECT_GE(polls, 300u);
  EXPECT_LE(polls, 610u);
}

TEST_F(MemoryLimitsTest, UserMemoryAndIdChipPacketsAreWaitedForFiveSeconds) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetIdChip(1, {0x2D, 1, 1, 1, 1, 1}, std::vector<uint8_t>(600, 0x11));
  for (kora::StreamedMemory m : {kora::StreamedMemory::User, kora::StreamedMemory::IdChip}) {
    // The first of three packets comes, the other two never do.
    kora_sim::Fault f = MakeFault(kora_sim::FaultKind::Drop, kora_sim::FaultTarget::StreamData, -1, 2);
    f.skip = 1;
    sim->InjectFault(f);
    std::vector<uint8_t> buffer(600);
    const auto t0 = Clock::now();
    EXPECT_EQ(kora::StreamedRead(*Device(h), m, 1, 0, 600, buffer.data()), DAQ_ERR_STREAM_TIMEOUT);
    const double ms = MsSince(t0);
    EXPECT_GE(ms, 5000.0);
    EXPECT_LT(ms, 6500.0);
    EXPECT_FALSE(Device(h)->IsStreaming());
  }
}

}  // namespace

}  // namespace memory_limits_test
