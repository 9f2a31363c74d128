// Cutting a session's waits short from another thread: an executive that gives up on the module
// must not be held for a calibration's or a reset's whole limit.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "attached_fixture.h"
#include "kora_protocol.h"
#include "koracomm/memory.h"
#include "koracomm/scanning.h"
#include "wait_until.h"

namespace interrupt_test {

namespace {
using Clock = std::chrono::steady_clock;

class InterruptTest : public koratest::AttachedTest {};

// Runs `call` on a thread, interrupts the session once the call is under way (`underWay`: it has
// reached the module), and returns the call's result and how long it took.
template <typename Call, typename UnderWay>
std::pair<uint32_t, Clock::duration> InterruptDuring(KoraSessionHandle h, Call call, UnderWay underWay) {
  std::atomic<uint32_t> result{0xFFFFFFFFu};
  const auto start = Clock::now();
  Clock::duration took{};
  std::thread worker([&] {
    result = call();
    took = Clock::now() - start;
  });
  EXPECT_TRUE(WaitUntil(underWay, 20000));
  EXPECT_EQ(KoraInterrupt(h), 0u);
  worker.join();
  return {result.load(), took};
}
}  // namespace

TEST_F(InterruptTest, BusyModuleWaitsEndAtOnceAndTheSessionOnlyDetaches) {
  const KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetCalibrationBusyMs(600000);  // every poll answers busy: a calibration step would wait 60 s

  sim->ClearLog();
  auto [calibrate, calibrateTook] =
      InterruptDuring(h, [&] { return KoraCalibrate(h); }, [&] { return !FramesToModule().empty(); });
  EXPECT_EQ(calibrate, DAQ_ERR_ABORTED);
  EXPECT_LT(calibrateTook, std::chrono::seconds(15));

  // Only the call in progress ends: the session's next call reaches the module as usual (which
  // is still busy with its calibration and says so).
  sim->ClearLog();
  EXPECT_EQ(KoraReset(h, 0), KORA_STATUS_ERROR + 15);
  EXPECT_FALSE(SentData(kora::KORA_CMD_RESET).empty());
  EXPECT_EQ(KoraInterrupt(0), DAQ_ERR_BAD_HANDLE);
}

TEST_F(InterruptTest, ResetWaitingForAModuleThatNeverComesBack) {
  const KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetRestartMs(600000);  // after the reset the module does not answer: 20 rounds of polls
  sim->ClearLog();
  auto [reset, took] = InterruptDuring(h, [&] { return KoraReset(h, 1); }, [&] { return !FramesToModule().empty(); });
  EXPECT_EQ(reset, DAQ_ERR_ABORTED);
  EXPECT_LT(took, std::chrono::seconds(8));
}

// An interrupt that comes between two calls is not lost: the next call that talks to the module
// or pauses ends on it at once; calls that do neither leave it waiting; and once a call has ended
// on it, the session's calls run as usual again.
TEST_F(InterruptTest, AnInterruptBetweenCallsEndsTheNextCallAndOnlyThatOne) {
  const KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->SetCalibrationBusyMs(600000);  // a calibration step would wait its whole 60 s

  struct Case {
    const char* what;
    std::function<uint32_t()> call;
  };
  const std::vector<Case> cases = {
      {"calibration", [&] { return KoraCalibrate(h); }},
      {"reset with its polls", [&] { return KoraReset(h, 1); }},
      {"one command", [&] { return KoraReadDigitals(h, nullptr, nullptr, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearLog();
    ASSERT_EQ(KoraInterrupt(h), 0u);
    uint32_t generation = 0;
    EXPECT_EQ(KoraGetGeneration(h, &generation), 0u);  // sends nothing, waits for nothing
    EXPECT_EQ(generation, 3u);
    const auto start = Clock::now();
    EXPECT_EQ(c.call(), DAQ_ERR_ABORTED);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(Sent().empty()) << "nothing went to the module";
  }
  // Seen and cleared: the next call reaches the module.
  std::array<uint32_t, 4> inputs{};
  EXPECT_EQ(KoraReadDigitals(h, &inputs[0], &inputs[1], &inputs[2], &inputs[3]), 0u);
  EXPECT_FALSE(SentData(kora::KORA_CMD_READ_DIGITALS).empty());
}

}  // namespace interrupt_test
