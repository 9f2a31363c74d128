// Many streamed reads, each under a fault drawn at random (from a fixed seed) from everything the
// simulator can do to a frame: every read ends in bounded time with either exactly the bytes asked
// for or a failure code, never writes past its length, always leaves streaming mode, and the
// session reads soundly again once the line is clean.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "attached_fixture.h"
#include "memory_read.h"
#include "module_device.h"
#include "wait_until.h"

namespace fault_storm_test {

namespace {

using koratest::Bytes;
using koratest::MsSince;
using kora::StreamedMemory;
using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

Bytes Pattern(uint32_t address, size_t count) {
  Bytes b(count);
  for (size_t i = 0; i < count; ++i) b[i] = uint8_t((address + i) * 11 + ((address + i) >> 8));
  return b;
}

class FaultStormTest : public koratest::AttachedTest {};

TEST_F(FaultStormTest, StreamedReadsUnderRandomFaults) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  kora::CModuleDevice& device = *Device(h);
  constexpr uint32_t kAddress = 0x1234;
  constexpr uint32_t kLength = 1000;  // a header and four packets
  sim->LoadMainMemory(0, Pattern(0, 0x4000));
  sim->LoadUserMemory(0, Pattern(0, 0x4000));
  sim->SetIdChip(1, {0x2D, 4, 4, 4, 4, 4}, Pattern(0, 0x4000));

  std::mt19937 random(20240611);
  const FaultKind kinds[] = {FaultKind::Garbage,  FaultKind::GarbageWithStart, FaultKind::FlipBit,
                             FaultKind::WrongLength, FaultKind::Truncate,   FaultKind::Drop,
                             FaultKind::Delay,    FaultKind::Duplicate,       FaultKind::Replace};
  const FaultTarget targets[] = {FaultTarget::Reply, FaultTarget::StreamData, FaultTarget::Any};
  const StreamedMemory memories[] = {StreamedMemory::Main, StreamedMemory::User, StreamedMemory::IdChip};
  int failures = 0;
  for (int round = 0; round < 60; ++round) {
    const StreamedMemory memory = memories[random() % 3];
    Fault f;
    f.kind = kinds[random() % std::size(kinds)];
    f.target = targets[random() % std::size(targets)];
    f.skip = int(random() % 5);
    f.times = 1 + int(random() % 2);
    f.index = int(random() % 12) - 1;
    f.bit = int(random() % 8);
    f.delta = int(random() % 5) - 2;
    f.keep = random() % 12;
    f.delayMs = 100 + random() % 900;
    if (f.kind == FaultKind::Replace) {
      f.bytes.resize(random() % 12);
      for (uint8_t& b : f.bytes) b = uint8_t(random());
    }
    SCOPED_TRACE("round " + std::to_string(round) + " kind " + std::to_string(int(f.kind)) + " target " +
                 std::to_string(int(f.target)) + " skip " + std::to_string(f.skip));
    sim->InjectFault(f);

    std::vector<uint8_t> buffer(kLength + 32, 0xC3);
    const auto t0 = Clock::now();
    const uint32_t r = kora::StreamedRead(device, memory, 1, kAddress, kLength, buffer.data());
    // The longest a read may take: three unanswered header tries, or one packet's wait behind
    // a delayed frame.
    EXPECT_LT(MsSince(t0), 8000.0);
    for (size_t i = kLength; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xC3);
    EXPECT_FALSE(device.IsStreaming());
    if (r == 0) {
      EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kLength), Pattern(kAddress, kLength)) << "success means whole";
    } else {
      ++failures;
      EXPECT_TRUE((r & 0xFF000000u) == DAQ_ERROR || (r & 0xFF000000u) == KORA_STATUS_ERROR) << std::hex << r;
    }

    // Clean line again: what the fault held back has gone by, and a read is whole.
    sim->ClearFaults();
    LetTimePass(f.kind == FaultKind::Delay ? f.delayMs + 100 : 100);
    std::vector<uint8_t> again(kLength);
    uint32_t clean = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      clean = kora::StreamedRead(device, memory, 1, kAddress, kLength, again.data());
      if (clean == 0) break;
    }
    ASSERT_EQ(clean, 0u);
    EXPECT_EQ(again, Pattern(kAddress, kLength));
  }
  EXPECT_GT(failures, 10) << "the faults did reach the reads";
}

}  // namespace

}  // namespace fault_storm_test
