// The attach sequence's 20 s limit: a module that never answers, one that answers only with a
// status, and one that wakes up late.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kora_fixture.h"
#include "koracomm/koracomm.h"
#include "session_list.h"
#include "wait_until.h"

namespace attach_limit_test {

namespace {

using koratest::MsSince;
using Clock = std::chrono::steady_clock;

class AttachLimitTest : public koratest::SimFixture {};

TEST_F(AttachLimitTest, ASilentModuleIsGivenUpAfterTwentySeconds) {
  sim->SetSilent(true);
  const size_t before = kora::Sessions().Count();
  KoraSessionHandle h = 1234;
  const auto start = Clock::now();
  EXPECT_EQ(KoraAttach(int32_t(kPort), &h), DAQ_ERR_TIMEOUT);
  const double ms = MsSince(start);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(kora::Sessions().Count(), before);
  // Polls go on while less than 20 s have passed; the last one may start just before and costs
  // its time-out, the margin and the pause after it.
  EXPECT_GE(ms, 20000.0);
  EXPECT_LE(ms, 20000.0 + 1000 + 100 + 500 + 500 + 1000);
  // Every poll was the status command, one try each.
  const auto sent = FramesToModule();
  ASSERT_GE(sent.size(), 12u);
  for (const auto& f : sent) EXPECT_EQ(koratest::Hex(f), "A5 00 00 00 00 A5");
  // The session's port was closed.
  sim->SetSilent(false);
  ASSERT_EQ(KoraAttachQuick(int32_t(kPort), &h), 0u);
  EXPECT_EQ(KoraDetach(h), 0u);
}

TEST_F(AttachLimitTest, AModuleThatOnlyReportsBusyFailsTheTwoStepAttachWithItsStatus) {
  sim->SetBusyForever(true);
  KoraSessionHandle h = 0;
  ASSERT_EQ(KoraOpenSerialPort(int32_t(kPort), &h), 0u);
  const auto start = Clock::now();
  EXPECT_EQ(KoraCompleteAttachment(h), 0x3100000Fu);
  const double ms = MsSince(start);
  EXPECT_GE(ms, 20000.0);
  EXPECT_LE(ms, 20000.0 + 1000 + 100 + 500 + 1000);
  // Answered polls come every 500 ms or so: about 40 of them.
  EXPECT_GE(FramesToModule().size(), 30u);
  EXPECT_EQ(KoraDetach(h), DAQ_ERR_BAD_HANDLE);
}

TEST_F(AttachLimitTest, AModuleThatWakesUpLateIsAttached) {
  sim->SetSilent(true);
  std::thread wake([&] {
    LetTimePass(3500);  // the module wakes up late
    sim->SetSilent(false);
  });
  KoraSessionHandle h = 0;
  const auto start = Clock::now();
  const uint32_t r = KoraAttach(int32_t(kPort), &h);
  const double ms = MsSince(start);
  wake.join();
  ASSERT_EQ(r, 0u);
  EXPECT_GE(ms, 3500.0);
  EXPECT_LT(ms, 8000.0);
  uint32_t type = 0;
  EXPECT_EQ(KoraGetDeviceType(h, &type), 0u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(KoraDetach(h), 0u);
}

}  // namespace

}  // namespace attach_limit_test
