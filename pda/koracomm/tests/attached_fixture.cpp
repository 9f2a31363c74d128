/*
 * Puts tests on the simulated module, either with a bare device or through the exports, and
 * extracts command data from the frames it received. Sessions attached here collect in open_ until
 * TearDown detaches them.
 */
#include "attached_fixture.h"

#include <algorithm>

#include "module_device.h"
#include "session_list.h"

namespace koratest {

std::vector<Bytes> DataOf(const std::vector<Bytes>& frames, uint8_t command) {
  std::vector<Bytes> out;
  // Four bytes precede the data and two follow: A5 00 55 05 15 00 00 00 04 01 18 yields 15 00 00
  // 00 04. A six-byte frame yields an empty entry.
  for (const Bytes& f : frames)
    if (f.size() >= 6 && f[2] == command) out.emplace_back(f.begin() + 4, f.end() - 2);
  return out;
}

kora_sim::Fault MakeFault(kora_sim::FaultKind kind, kora_sim::FaultTarget target, int command, int times) {
  kora_sim::Fault f;
  f.kind = kind;
  f.target = target;
  f.command = command;
  f.times = times;
  return f;
}

void OpenSessionTest::SetUp() {
  SimFixture::SetUp();
  // A fatal assertion in the base SetUp returns only from that call.
  if (HasFatalFailure()) return;
  device = std::make_unique<kora::CModuleDevice>();
  ASSERT_EQ(device->Open(kPort), 0u);
  ASSERT_EQ(device->Configure(), 0u);
  ASSERT_EQ(device->StartReader(), 0u);
}

void OpenSessionTest::TearDown() {
  device.reset();
  SimFixture::TearDown();
}

void AttachedTest::TearDown() {
  for (KoraSessionHandle h : open_) KoraDetach(h);
  open_.clear();
  SimFixture::TearDown();
}

KoraSessionHandle AttachedTest::AttachUnidentified() {
  KoraSessionHandle h = 0;
  EXPECT_EQ(KoraAttachQuick(int32_t(kPort), &h), 0u);
  // Recorded even if the expectation above failed, so TearDown still detaches it.
  if (h != 0) open_.push_back(h);
  return h;
}

KoraSessionHandle AttachedTest::Attach() {
  KoraSessionHandle h = AttachUnidentified();
  if (h == 0) return 0;
  EXPECT_EQ(Device(h)->Identify(), 0u);
  // Drops the attach and identify traffic, so Sent() starts with the test's own commands.
  sim->ClearLog();
  return h;
}

kora::CModuleDevice* AttachedTest::Device(KoraSessionHandle h) { return kora::Sessions().Find(h); }

std::vector<Bytes> AttachedTest::Sent() { return FramesToModule(); }

std::vector<Bytes> AttachedTest::SentData(uint8_t command) { return DataOf(Sent(), command); }

}  // namespace koratest
