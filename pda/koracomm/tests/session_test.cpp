// The library's exported interface against the simulated module: attach and detach, the frame
// every export follows (handles, identification, null outputs), reset, and identification of
// every model.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kora_fixture.h"
#include "kora_protocol.h"
#include "koracomm/koracomm.h"
#include "koracomm/temp_curve.h"
#include "module_device.h"
#include "session_list.h"
#include "wait_until.h"

namespace session_test {

namespace {

using koratest::Bytes;
using koratest::Hex;
using koratest::MsSince;
using Clock = std::chrono::steady_clock;

// Reaches the device behind an export handle, for steps such as Identify alone or a streaming
// command. The tests use the result unchecked, so the handle must belong to a live session.
kora::CModuleDevice* Device(KoraSessionHandle h) { return kora::Sessions().Find(h); }

// Builds a fault that flips a bit in the next `times` replies to one command. In the tests below
// three spoilt replies make the command fail with DAQ_ERR_CHECKSUM, while a single one is made
// good by a retry and shows only in the error count.
kora_sim::Fault SpoilReplies(uint8_t command, int times) {
  kora_sim::Fault f;
  f.kind = kora_sim::FaultKind::FlipBit;
  f.target = kora_sim::FaultTarget::Reply;
  f.command = command;
  f.times = times;
  return f;
}

// Keeps the handles a test opens in open_, so that sessions are ended before the simulator fixture
// is torn down, even when an assertion leaves the test early. A test that detaches a listed handle
// itself takes it off the list with Forget.
class SessionTest : public koratest::SimFixture {
 protected:
  void TearDown() override {
    for (KoraSessionHandle h : open_) KoraDetach(h);
    SimFixture::TearDown();
  }
  // An attached, identified session on the simulator.
  KoraSessionHandle Attach() {
    KoraSessionHandle h = 0;
    // An ASSERT cannot be used in a function that returns a value, so a failure is only recorded
    // here and the caller gets 0, which it should test before going on.
    EXPECT_EQ(KoraAttach(int32_t(kPort), &h), 0u);
    if (h != 0) open_.push_back(h);
    return h;
  }
  // Opens the port without identifying the module. The session has device type 0 and nothing has
  // been sent, which suits tests that need an empty frame log or an unidentified module.
  KoraSessionHandle AttachQuick() {
    KoraSessionHandle h = 0;
    EXPECT_EQ(KoraAttachQuick(int32_t(kPort), &h), 0u);
    if (h != 0) open_.push_back(h);
    return h;
  }
  void Forget(KoraSessionHandle h) { std::erase(open_, h); }

  std::vector<KoraSessionHandle> open_;
};

TEST_F(SessionTest, AttachPollsIdentifiesAndDetachEnds) {
  // The session list is shared by the whole process, so counts are compared with the one at the
  // start and not with fixed numbers.
  const size_t before = kora::Sessions().Count();
  const auto start = Clock::now();
  KoraSessionHandle h = 0;
  ASSERT_EQ(KoraAttach(int32_t(kPort), &h), 0u);
  EXPECT_GE(MsSince(start), 1000.0);  // the line settles 500 ms, and every poll is followed by 500 ms
  ASSERT_NE(h, 0u);
  EXPECT_EQ(kora::Sessions().Count(), before + 1);

  ASSERT_TRUE(WaitForFramesToModule(3, 10000));
  const std::vector<Bytes> sent = FramesToModule();
  // One poll, then the two identification requests. An extra frame would mean that a poll or a
  // request had to be repeated.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(Hex(sent[0]), "A5 00 00 00 00 A5");
  // The third byte is the command and the fourth the number of payload bytes, here 3. The last two
  // are the sum of all bytes before them, high byte first: A5 + 64 + 03 + 07 + 00 + FF = 0212.
  EXPECT_EQ(Hex(sent[1]), "A5 00 64 03 07 00 FF 02 12");
  EXPECT_EQ(Hex(sent[2]), "A5 00 47 00 00 EC");

  uint32_t type = 0, generation = 0, acquisition = 0;
  EXPECT_EQ(KoraGetDeviceType(h, &type), 0u);
  EXPECT_EQ(KoraGetGeneration(h, &generation), 0u);
  EXPECT_EQ(KoraGetAcquisitionType(h, &acquisition), 0u);
  EXPECT_EQ(type, 4u);  // row 25
  EXPECT_EQ(generation, 3u);
  EXPECT_EQ(acquisition, 0u);

  EXPECT_EQ(KoraDetach(h), 0u);
  EXPECT_EQ(kora::Sessions().Count(), before);
  // Detaching twice is an error, not a silent success: the handle stops being valid with the first
  // call.
  EXPECT_EQ(KoraDetach(h), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraGetDeviceType(h, &type), DAQ_ERR_BAD_HANDLE);
  // The port is free again.
  ASSERT_EQ(KoraAttachQuick(int32_t(kPort), &h), 0u);
  EXPECT_EQ(KoraDetach(h), 0u);
}

// Puts the three ways of opening a session through the same failures, then tries a port in use and
// an identification that fails. The rule throughout is that a failed call leaves no session behind
// and, where it was given an out handle, sets it to 0.
TEST_F(SessionTest, AttachVariantsAndTheirFailures) {
  const size_t before = kora::Sessions().Count();
  struct NullCase {
    const char* name;
    std::function<uint32_t(int32_t, KoraSessionHandle*)> attach;
  };
  const std::vector<NullCase> attaches = {
      {"KoraAttach", KoraAttach}, {"KoraAttachQuick", KoraAttachQuick}, {"KoraOpenSerialPort", KoraOpenSerialPort}};
  for (const NullCase& c : attaches) {
    // A null out handle creates nothing and leaves the port alone.
    EXPECT_EQ(c.attach(int32_t(kPort), nullptr), DAQ_ERR_NULL_ARGUMENT) << c.name;
    EXPECT_EQ(kora::Sessions().Count(), before) << c.name;
    // A port that does not exist.
    KoraSessionHandle h = 12345;
    EXPECT_EQ(c.attach(int32_t(kPort) + 40, &h), DAQ_ERR_PORT_OPEN) << c.name;
    // The handle started as 12345, so 0 shows that the failed call cleared it; a caller can test
    // the handle as well as the result.
    EXPECT_EQ(h, 0u) << c.name;
    EXPECT_EQ(kora::Sessions().Count(), before) << c.name;
    EXPECT_EQ(c.attach(-1, &h), DAQ_ERR_PORT_OPEN) << c.name;
  }
  // Nine calls were made above, three for each export, and none of them may have reached the
  // module on the valid port.
  EXPECT_TRUE(FramesToModule().empty());

  // A port another session holds.
  KoraSessionHandle first = AttachQuick();
  KoraSessionHandle second = 77;
  // A port belongs to one session at a time. The refused attempt must neither add a session nor
  // end the one that holds the port, hence the count of one more than before and the successful
  // detach.
  EXPECT_EQ(KoraAttachQuick(int32_t(kPort), &second), DAQ_ERR_PORT_OPEN);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(kora::Sessions().Count(), before + 1);
  EXPECT_EQ(KoraDetach(first), 0u);
  Forget(first);

  // Identification that fails ends the session of a full attach.
  sim->InjectFault(SpoilReplies(kora::KORA_CMD_READ_EEPROM, 3));
  KoraSessionHandle h = 5;
  // Polling still succeeds, and the three spoilt EEPROM replies then use up the retries. The
  // attach has to undo the session it had already opened.
  EXPECT_EQ(KoraAttach(int32_t(kPort), &h), DAQ_ERR_CHECKSUM);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(kora::Sessions().Count(), before);
}

// Splits the attach into opening the port and completing the attachment, and checks the state in
// between: a valid handle, device type 0 and nothing sent. Completion then sends the same three
// frames as a full attach.
TEST_F(SessionTest, TwoStepAttach) {
  KoraSessionHandle h = 0;
  ASSERT_EQ(KoraOpenSerialPort(int32_t(kPort), &h), 0u);
  open_.push_back(h);
  // Any value other than 0 will do here, so that the 0 expected below must have been written by
  // the call.
  uint32_t type = 9;
  EXPECT_EQ(KoraGetDeviceType(h, &type), 0u);
  EXPECT_EQ(type, 0u);
  // Gives a frame sent late the time to reach the log; checking at once could pass too early.
  LetTimePass(100);
  EXPECT_TRUE(FramesToModule().empty());  // opening sends nothing
  ASSERT_EQ(KoraCompleteAttachment(h), 0u);
  EXPECT_EQ(KoraGetDeviceType(h, &type), 0u);
  EXPECT_EQ(type, 4u);
  ASSERT_EQ(FramesToModule().size(), 3u);

  // A completion that fails ends the session.
  KoraSessionHandle h2 = 0;
  // The first session has to let go of the port before it can be opened again for h2.
  EXPECT_EQ(KoraDetach(h), 0u);
  Forget(h);
  ASSERT_EQ(KoraOpenSerialPort(int32_t(kPort), &h2), 0u);
  sim->InjectFault(SpoilReplies(kora::KORA_CMD_GET_INFO, 3));
  EXPECT_EQ(KoraCompleteAttachment(h2), DAQ_ERR_CHECKSUM);
  // The failed completion has already ended the session, so the caller has nothing left to detach
  // and h2 is refused like any other dead handle.
  EXPECT_EQ(KoraDetach(h2), DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(KoraCompleteAttachment(h2), DAQ_ERR_BAD_HANDLE);
  // Its port was closed with it.
  ASSERT_EQ(KoraOpenSerialPort(int32_t(kPort), &h2), 0u);
  EXPECT_EQ(KoraDetach(h2), 0u);
}

// Every export that takes a handle, called with a given handle and outputs it must not touch.
struct ExportCall {
  const char* name;
  std::function<uint32_t(KoraSessionHandle)> call;
};

// Lists the calls with their outputs aimed at the caller's arrays. The lambdas hold references to
// those arrays, so they must outlive the list. The caller fills them with a pattern before each
// call and looks for changes after it. An export added to the library is covered only once it is
// entered here.
std::vector<ExportCall> EveryExport(std::array<uint32_t, 4>& u32, std::array<int32_t, 2>& i32,
                                    std::array<uint8_t, 80>& bytes) {
  return {
      {"KoraCompleteAttachment", [](KoraSessionHandle h) { return KoraCompleteAttachment(h); }},
      {"KoraDetach", [](KoraSessionHandle h) { return KoraDetach(h); }},
      {"KoraReset", [](KoraSessionHandle h) { return KoraReset(h, 1); }},
      {"KoraGetCommStats", [&](KoraSessionHandle h) { return KoraGetCommStats(h, &u32[0], &u32[1], &u32[2]); }},
      {"KoraIdentify",
       [&](KoraSessionHandle h) {
         // The four text outputs stay null because a failed call empties them, which the
         // untouched-output check would report. The test below checks those texts separately.
         return KoraIdentify(h, nullptr, nullptr, nullptr, nullptr, &u32[0], &i32[0], &bytes[0], &bytes[1], &bytes[2]);
       }},
      {"KoraIdentify_18",
       [&](KoraSessionHandle h) {
         return KoraIdentify_18(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &u32[0], &i32[0], &bytes[0],
                                &bytes[1], &bytes[2]);
       }},
      {"KoraGetGeneration", [&](KoraSessionHandle h) { return KoraGetGeneration(h, &u32[0]); }},
      {"KoraGetDeviceType", [&](KoraSessionHandle h) { return KoraGetDeviceType(h, &u32[0]); }},
      {"KoraGetAcquisitionType", [&](KoraSessionHandle h) { return KoraGetAcquisitionType(h, &u32[0]); }},
      {"KoraGetNumLogicalChannels", [&](KoraSessionHandle h) { return KoraGetNumLogicalChannels(h, &u32[0]); }},
      {"KoraGetNumPhysicalChannels", [&](KoraSessionHandle h) { return KoraGetNumPhysicalChannels(h, &u32[0]); }},
      {"KoraGetOnboardCalAddress", [&](KoraSessionHandle h) { return KoraGetOnboardCalAddress(h, &u32[0]); }},
      {"KoraGetBattMonOutputIndex", [&](KoraSessionHandle h) { return KoraGetBattMonOutputIndex(h, &i32[0]); }},
      {"KoraGetPinsToChannels", [&](KoraSessionHandle h) { return KoraGetPinsToChannels(h, bytes.data()); }},
      {"KoraGetDallasChipIndex", [&](KoraSessionHandle h) { return KoraGetDallasChipIndex(h, 1, &i32[1]); }},
      {"KoraCheckDualBankADCs", [&](KoraSessionHandle h) { return KoraCheckDualBankADCs(h, &u32[3]); }},
      {"KoraSetTempCurveCal", [](KoraSessionHandle h) { return KoraSetTempCurveCal(h, nullptr); }},
  };
}

// Tries each listed export with handles that name no session while a live session is open, so that
// a call wrongly landing on that session would show in the frame log or the session count.
TEST_F(SessionTest, EveryExportRefusesAHandleThatIsNoSession) {
  KoraSessionHandle detached = AttachQuick();
  ASSERT_EQ(KoraDetach(detached), 0u);
  Forget(detached);
  KoraSessionHandle live = AttachQuick();
  sim->ClearLog();

  std::array<uint32_t, 4> u32{};
  std::array<int32_t, 2> i32{};
  std::array<uint8_t, 80> bytes{};
  const size_t before = kora::Sessions().Count();
  // Covers zero, a handle that was valid until its detach, an arbitrary large value, and a value a
  // little above a live handle.
  for (KoraSessionHandle bad : {KoraSessionHandle(0), detached, KoraSessionHandle(0xDEADBEEF), live + 1000}) {
    for (const ExportCall& e : EveryExport(u32, i32, bytes)) {
      // The patterns are renewed before every call, so that a stray write is reported against the
      // export that made it and not against those that follow.
      u32.fill(0xA1A1A1A1);
      i32.fill(0x5A5A5A5A);
      bytes.fill(0xC3);
      EXPECT_EQ(e.call(bad), DAQ_ERR_BAD_HANDLE) << e.name << " with " << bad;
      // Nothing written, nothing sent, no session touched.
      for (uint32_t v : u32) EXPECT_EQ(v, 0xA1A1A1A1u) << e.name;
      for (int32_t v : i32) EXPECT_EQ(v, 0x5A5A5A5A) << e.name;
      for (uint8_t v : bytes) EXPECT_EQ(v, 0xC3) << e.name;
    }
  }
  EXPECT_EQ(kora::Sessions().Count(), before);
  EXPECT_TRUE(FramesToModule().empty());
  uint32_t type = 0;
  // The live session must still answer after all the refused calls, KoraDetach among them.
  EXPECT_EQ(KoraGetDeviceType(live, &type), 0u);

  // The identification texts are emptied when the call fails.
  std::array<char, 9> serial;
  std::array<char, 11> part;
  std::array<char, 5> revision;
  std::array<char, 21> firmware;
  // Filled with a visible character first, so that the comparisons below prove every byte was set
  // to zero, not just the first one.
  serial.fill('x');
  part.fill('x');
  revision.fill('x');
  firmware.fill('x');
  EXPECT_EQ(KoraIdentify(0, serial.data(), part.data(), revision.data(), firmware.data(), nullptr, nullptr, nullptr,
                         nullptr, nullptr),
            DAQ_ERR_BAD_HANDLE);
  EXPECT_EQ(serial, (std::array<char, 9>{}));
  EXPECT_EQ(part, (std::array<char, 11>{}));
  EXPECT_EQ(revision, (std::array<char, 5>{}));
  EXPECT_EQ(firmware, (std::array<char, 21>{}));
}

// Separates exports that need a known model from those that work on any open session, then pins
// the values reported for an unknown model. At the end the same session goes through an unknown
// part number to a known one.
TEST_F(SessionTest, AnUnidentifiedModuleIsRefusedWhereIdentificationIsNeeded) {
  KoraSessionHandle h = AttachQuick();
  EXPECT_TRUE(FramesToModule().empty());  // a quick attach sends nothing
  CTempCurveSet curves;

  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  uint32_t u = 0;
  int32_t i = 0;
  std::array<uint8_t, 80> pins{};
  // Start at 1 so that the zeros expected further down must come from the KoraGetCommStats call in
  // the table.
  uint32_t w = 1, r = 1, e = 1;
  // The null entries fix the order of the checks: identification comes before the pointer. With an
  // identified module the same null calls give DAQ_ERR_NULL_POINTER for KoraCheckDualBankADCs and
  // success for KoraSetTempCurveCal.
  const std::vector<Case> cases = {
      {"KoraCheckDualBankADCs", [&] { return KoraCheckDualBankADCs(h, &u); }, DAQ_ERR_NOT_IDENTIFIED},
      {"KoraCheckDualBankADCs null", [&] { return KoraCheckDualBankADCs(h, nullptr); }, DAQ_ERR_NOT_IDENTIFIED},
      {"KoraSetTempCurveCal", [&] { return KoraSetTempCurveCal(h, &curves); }, DAQ_ERR_NOT_IDENTIFIED},
      {"KoraSetTempCurveCal null", [&] { return KoraSetTempCurveCal(h, nullptr); }, DAQ_ERR_NOT_IDENTIFIED},
      {"KoraReset", [&] { return KoraReset(h, 0); }, 0},
      {"KoraGetCommStats", [&] { return KoraGetCommStats(h, &w, &r, &e); }, 0},
      {"KoraGetDeviceType", [&] { return KoraGetDeviceType(h, &u); }, 0},
      {"KoraGetNumLogicalChannels", [&] { return KoraGetNumLogicalChannels(h, &u); }, 0},
      {"KoraGetPinsToChannels", [&] { return KoraGetPinsToChannels(h, pins.data()); }, 0},
      {"KoraGetDallasChipIndex", [&] { return KoraGetDallasChipIndex(h, 3, &i); }, 0},
      {"KoraIdentify", [&] { return KoraIdentify(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;

  // What the getters report for a module of unknown type.
  uint32_t logical = 0, physical = 0, type = 7, generation = 7, acquisition = 7;
  KoraGetNumLogicalChannels(h, &logical);
  KoraGetNumPhysicalChannels(h, &physical);
  KoraGetDeviceType(h, &type);
  KoraGetGeneration(h, &generation);
  KoraGetAcquisitionType(h, &acquisition);
  EXPECT_EQ(logical, 9u);
  EXPECT_EQ(physical, 5u);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(generation, 0u);
  EXPECT_EQ(acquisition, 0u);
  pins.fill(0xEE);
  KoraGetPinsToChannels(h, pins.data());
  // An unknown model has nine logical channels, and pin index p maps to 2 * p, from 0 up to 16.
  // The tenth byte keeps its 0xEE, so just nine were written. The refill was needed because the
  // table above had already written to the array.
  EXPECT_EQ(Bytes(pins.begin(), pins.begin() + 10), (Bytes{0, 2, 4, 6, 8, 10, 12, 14, 16, 0xEE}));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(e, 0u);

  // A part number outside the model table attaches but stays unidentified.
  kora_sim::Identity unknown;
  unknown.partNumber = "ZZ-9999-999";
  sim->SetIdentity(unknown);
  // Identify returns 0 because the exchange with the module worked. Whether the part number was
  // recognised is a separate state, which shows only in the exports that need it.
  ASSERT_EQ(Device(h)->Identify(), 0u);
  EXPECT_EQ(KoraCheckDualBankADCs(h, &u), DAQ_ERR_NOT_IDENTIFIED);
  sim->SetModel(25);
  ASSERT_EQ(Device(h)->Identify(), 0u);
  // No new attach is needed: identifying again on the same handle is enough once the module
  // reports a part number from the table.
  EXPECT_EQ(KoraCheckDualBankADCs(h, &u), 0u);
  EXPECT_EQ(u, 0u);  // type 4: one bank
}

// Pins how each export treats null outputs on an identified module. Some take null as "not wanted"
// and succeed, others return DAQ_ERR_NULL_ARGUMENT, and KoraCheckDualBankADCs alone in this table
// returns DAQ_ERR_NULL_POINTER. The difference is part of the interface callers see, so it should
// not be evened out by accident.
TEST_F(SessionTest, NullOutputsByExport) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      {"KoraGetGeneration", [&] { return KoraGetGeneration(h, nullptr); }, 0},
      {"KoraGetDeviceType", [&] { return KoraGetDeviceType(h, nullptr); }, 0},
      {"KoraGetAcquisitionType", [&] { return KoraGetAcquisitionType(h, nullptr); }, 0},
      {"KoraGetNumLogicalChannels", [&] { return KoraGetNumLogicalChannels(h, nullptr); }, DAQ_ERR_NULL_ARGUMENT},
      {"KoraGetNumPhysicalChannels", [&] { return KoraGetNumPhysicalChannels(h, nullptr); }, DAQ_ERR_NULL_ARGUMENT},
      {"KoraGetOnboardCalAddress", [&] { return KoraGetOnboardCalAddress(h, nullptr); }, DAQ_ERR_NULL_ARGUMENT},
      {"KoraGetBattMonOutputIndex", [&] { return KoraGetBattMonOutputIndex(h, nullptr); }, DAQ_ERR_NULL_ARGUMENT},
      {"KoraGetPinsToChannels", [&] { return KoraGetPinsToChannels(h, nullptr); }, DAQ_ERR_NULL_ARGUMENT},
      {"KoraGetDallasChipIndex", [&] { return KoraGetDallasChipIndex(h, 1, nullptr); }, 0},
      {"KoraCheckDualBankADCs", [&] { return KoraCheckDualBankADCs(h, nullptr); }, DAQ_ERR_NULL_POINTER},
      {"KoraGetCommStats", [&] { return KoraGetCommStats(h, nullptr, nullptr, nullptr); }, 0},
      {"KoraIdentify",
       [&] { return KoraIdentify(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
       0},
      {"KoraIdentify_18",
       [&] {
         return KoraIdentify_18(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);
       },
       0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;
  uint32_t address = 0;
  EXPECT_EQ(KoraGetOnboardCalAddress(h, &address), 0u);
  EXPECT_EQ(address, 0xFFFFFFFFu);
}

// Gives the module an identity unlike the default in every field and reads it back through both
// identification exports. The texts are chosen to show cutting (the part number), padding
// (revision and firmware) and exact fit (the 8-character serial).
TEST_F(SessionTest, IdentificationTextsAndFlags) {
  kora_sim::Identity id;
  id.serial = "AB12CD34";
  id.revision = "R2x";
  id.firmware = "9.87Q";
  id.tFlag = false;
  id.gainCorrection = true;
  id.buildLetter = 'M';
  id.buildNumber1 = 42;
  id.buildNumber2 = 255;
  sim->SetModel(23);  // KM-0517-301
  sim->SetIdentity(id);
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);

  std::array<char, 9> serial;
  std::array<char, 11> part;
  std::array<char, 5> revision;
  std::array<char, 21> firmware;
  serial.fill('#');
  part.fill('#');
  revision.fill('#');
  firmware.fill('#');
  uint32_t tFlag = 7;
  int32_t gain = 7;
  uint8_t b1 = 0, b2 = 0, b3 = 0;
  ASSERT_EQ(KoraIdentify(h, serial.data(), part.data(), revision.data(), firmware.data(), &tFlag, &gain, &b1, &b2, &b3),
            0u);
  EXPECT_EQ(std::string(serial.data()), "AB12CD34");
  EXPECT_EQ(std::string(part.data()), "KM-0517-30");  // cut to 10 characters
  EXPECT_EQ(std::string(revision.data()), "R2x");
  EXPECT_EQ(revision[4], 0);
  EXPECT_EQ(std::string(firmware.data()), "9.87Q");
  // The zeros must run to the end of the buffer, not stop after one terminator: "9.87Q" takes
  // indexes 0 to 4, so 5 to 20 have to be 0 although they held '#'.
  for (size_t i = 5; i < firmware.size(); ++i) EXPECT_EQ(firmware[i], 0) << i;
  EXPECT_EQ(tFlag, 0u);
  // A set gain correction flag arrives as -1, not 1, so callers should compare it with 0.
  EXPECT_EQ(gain, -1);
  EXPECT_EQ(b1, 'M');
  EXPECT_EQ(b2, 42);
  EXPECT_EQ(b3, 255);

  // These buffers are one byte longer than those for KoraIdentify. For the part number that makes
  // 12 bytes, enough for the 11 characters of KM-0517-301 and a terminator, where 11 bytes hold
  // only 10 characters.
  std::array<char, 10> serial18, serial2;
  std::array<char, 12> part18, part2;
  std::array<char, 6> revision18;
  std::array<char, 22> firmware18;
  serial18.fill('#');
  serial2.fill('#');
  part18.fill('#');
  part2.fill('#');
  revision18.fill('#');
  firmware18.fill('#');
  // The first 8 bytes come back as the second serial and the next 11 as the second part number.
  // The five FF bytes after them must not show up in either text.
  sim->SetSecondEeprom(Bytes{'S', 'E', 'C', 'O', 'N', 'D', '0', '1', 'K', 'A', '-', '1', '2', '3', '4', '-', 'Z', 'Y',
                             'X', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_EQ(KoraIdentify_18(h, serial18.data(), serial2.data(), part18.data(), part2.data(), revision18.data(),
                            firmware18.data(), &tFlag, &gain, &b1, &b2, &b3),
            0u);
  EXPECT_EQ(std::string(serial18.data()), "AB12CD34");
  EXPECT_EQ(std::string(serial2.data()), "SECOND01");
  EXPECT_EQ(std::string(part18.data()), "KM-0517-301");  // all 11
  EXPECT_EQ(std::string(part2.data()), "KA-1234-ZYX");
  EXPECT_EQ(std::string(revision18.data()), "R2x");
  EXPECT_EQ(std::string(firmware18.data()), "9.87Q");
  EXPECT_EQ(firmware18[21], 0);
  ASSERT_TRUE(WaitForFramesToModule(4, 10000));
  // The last frame is the read of the second EEPROM, made by KoraIdentify_18 on top of the three
  // frames of the attach. Its sum is A5 + 64 + 03 + 17 = 0123.
  EXPECT_EQ(Hex(FramesToModule().back()), "A5 00 64 03 00 00 17 01 23");

  // Without a readable second EEPROM its texts are empty and the call still succeeds.
  sim->InjectFault(SpoilReplies(kora::KORA_CMD_READ_EEPROM, 3));
  // Both texts still hold the values of the successful call, so they are overwritten to make sure
  // the zeros below come from the failed read.
  serial2.fill('#');
  part2.fill('#');
  ASSERT_EQ(KoraIdentify_18(h, serial18.data(), serial2.data(), part18.data(), part2.data(), revision18.data(),
                            firmware18.data(), nullptr, nullptr, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(serial2, (std::array<char, 10>{}));
  EXPECT_EQ(part2, (std::array<char, 12>{}));
  // The module's own texts come from the identification held by the session, so the spoilt EEPROM
  // replies do not affect them.
  EXPECT_EQ(std::string(part18.data()), "KM-0517-301");
}

// Walks one session through all model rows by changing the simulated model and identifying again.
// Type, generation, acquisition and auxiliary channels are compared with the table written out
// here, while counts, banks, pin wiring and part number are compared with the simulator's own
// model.
TEST_F(SessionTest, EveryModelOfTheTable) {
  struct Model {
    int row;
    uint32_t type, generation, acquisition;
    std::vector<uint32_t> aux;
    int32_t battIndex;
  };
  const std::vector<uint32_t> none, battery = {34, 36, 38}, six = {34, 35, 36, 37, 38, 39};
  // The battery index is 0 only for rows 5 to 7, whose auxiliary channels are 34, 36 and 38. Rows
  // 9 to 11 have six auxiliary channels and still report -1, so having such channels does not
  // imply a battery output.
  const std::vector<Model> models = {
      {1, 2, 1, 0, none, -1},     {2, 3, 1, 0, none, -1},     {3, 4, 1, 0, none, -1},    {4, 3, 2, 0, none, -1},
      {5, 5, 2, 0, battery, 0},   {6, 5, 2, 0, battery, 0},   {7, 5, 2, 0, battery, 0},  {8, 4, 2, 0, none, -1},
      {9, 4, 2, 0, six, -1},      {10, 4, 2, 0, six, -1},     {11, 4, 2, 0, six, -1},    {12, 2, 2, 2, none, -1},
      {13, 2, 2, 2, none, -1},    {14, 2, 1, 2, none, -1},    {15, 2, 1, 2, none, -1},   {16, 3, 1, 2, none, -1},
      {17, 3, 2, 2, none, -1},    {18, 4, 1, 2, none, -1},    {19, 4, 2, 2, none, -1},   {20, 2, 3, 0, none, -1},
      {21, 2, 3, 0, none, -1},    {22, 2, 3, 1, none, -1},    {23, 5, 3, 0, none, -1},   {24, 5, 3, 1, none, -1},
      {25, 4, 3, 0, none, -1},    {26, 4, 3, 1, none, -1},
  };
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  // A row added to the library's table fails here until its expected values are entered above.
  ASSERT_EQ(kora::ModelTable().size(), models.size());
  for (const Model& m : models) {
    ASSERT_TRUE(sim->SetModel(m.row));
    ASSERT_EQ(Device(h)->Identify(), 0u) << m.row;
    const kora_sim::Model& simModel = sim->model();
    // Rows count from 1 and the table from 0, so row 25 is element 24.
    EXPECT_EQ(std::string(kora::ModelTable()[size_t(m.row - 1)].partNumber), std::string(simModel.partNumber));

    uint32_t type = 0, generation = 0, acquisition = 0, logical = 0, physical = 0, dual = 9;
    int32_t batt = 9;
    ASSERT_EQ(KoraGetDeviceType(h, &type), 0u);
    ASSERT_EQ(KoraGetGeneration(h, &generation), 0u);
    ASSERT_EQ(KoraGetAcquisitionType(h, &acquisition), 0u);
    ASSERT_EQ(KoraGetNumLogicalChannels(h, &logical), 0u);
    ASSERT_EQ(KoraGetNumPhysicalChannels(h, &physical), 0u);
    ASSERT_EQ(KoraGetBattMonOutputIndex(h, &batt), 0u);
    ASSERT_EQ(KoraCheckDualBankADCs(h, &dual), 0u);
    EXPECT_EQ(type, m.type) << m.row;
    EXPECT_EQ(generation, m.generation) << m.row;
    EXPECT_EQ(acquisition, m.acquisition) << m.row;
    EXPECT_EQ(batt, m.battIndex) << m.row;
    const auto aux = Device(h)->Descriptor().GetAuxChannels();
    EXPECT_EQ(std::vector<uint32_t>(aux.begin(), aux.end()), m.aux) << m.row;
    // Counts, banks and wiring against the simulator's own account of the model.
    EXPECT_EQ(int(logical), simModel.LogicalChannels()) << m.row;
    EXPECT_EQ(int(physical), simModel.PhysicalChannels()) << m.row;
    EXPECT_EQ(dual == 1, simModel.DualBank()) << m.row;
    std::array<uint8_t, 80> pins;
    pins.fill(0xEE);
    ASSERT_EQ(KoraGetPinsToChannels(h, pins.data()), 0u);
    const std::vector<int> simPins = simModel.PinMap();
    // pins is indexed from 0, while the message prints the pin number counted from 1.
    for (uint32_t p = 0; p < logical; ++p) EXPECT_EQ(pins[p], simPins[p]) << "row " << m.row << " pin " << p + 1;
    EXPECT_EQ(pins[logical], 0xEE) << m.row;  // one byte per logical channel, no more
    EXPECT_EQ(Device(h)->Descriptor().GetColdJunctionChannel(), simModel.ColdJunctionChannel()) << m.row;
    int32_t adapter = 9;
    ASSERT_EQ(KoraGetDallasChipIndex(h, 3, &adapter), 0u);
    // Index 3 is asked for each model: type 4 turns it into 2, and the other types give 0.
    EXPECT_EQ(adapter, m.type == 4 ? 2 : 0) << m.row;
    std::array<char, 12> part{};
    // KoraIdentify would cut the part number to 10 characters, so the full text can only be
    // compared through this variant.
    ASSERT_EQ(KoraIdentify_18(h, nullptr, nullptr, part.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              0u);
    EXPECT_EQ(std::string(part.data()), simModel.FullPartNumber()) << m.row;
  }
}

// Covers reset without waiting, reset that polls until the module answers, a module that answers
// with a status, and a session that streams. The frame log is cleared between the stages that
// inspect it, so that each looks at its own frames.
TEST_F(SessionTest, ResetWithAndWithoutWaiting) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  sim->ClearLog();
  auto start = Clock::now();
  EXPECT_EQ(KoraReset(h, 0), 0u);
  // Every poll is followed by 500 ms, so returning in under 400 ms shows that the call did not
  // wait for the module.
  EXPECT_LT(MsSince(start), 400.0);
  ASSERT_TRUE(WaitForFramesToModule(1, 10000));
  EXPECT_EQ(Hex(FramesToModule()[0]), "A5 00 40 00 00 E5");

  // The module stays silent for a while after a reset; the polls wait for it.
  sim->SetRestartMs(1300);
  sim->ClearLog();
  start = Clock::now();
  EXPECT_EQ(KoraReset(h, 1), 0u);
  // The module cannot answer before its 1300 ms of silence are over, so a shorter time would mean
  // that the call returned without a reply.
  EXPECT_GE(MsSince(start), 1300.0);
  const std::vector<Bytes> sent = FramesToModule();
  // The reset, at least one poll lost in the silence and the one that was answered. The exact
  // number depends on timing, so only the lower bound is fixed, and every frame after the reset
  // must be a poll.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0][2], kora::KORA_CMD_RESET);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(Hex(sent[i]), "A5 00 00 00 00 A5");

  // A module that answers every command with a status gets it back.
  sim->SetRestartMs(0);
  sim->SetBusyForever(true);
  // The restart delay was set to 0 first, so the result comes from the module's status reply and
  // not from silence.
  EXPECT_EQ(KoraReset(h, 1), 0x3100000Fu);
  sim->SetBusyForever(false);

  // A session that streams refuses the reset command itself.
  uint8_t data[256] = {};
  uint8_t length = 0, type = 0;
  // The status command serves only to put the session into streaming, which the last argument asks
  // for; the reply itself is not looked at.
  ASSERT_EQ(Device(h)->TransactCommand(kora::KORA_CMD_STATUS, data, &length, &type, 1000, true), 0u);
  sim->ClearLog();
  // The refusal comes before anything is sent, as the empty log shows, so a running stream is not
  // disturbed.
  EXPECT_EQ(KoraReset(h, 1), DAQ_ERR_STREAMING);
  EXPECT_TRUE(FramesToModule().empty());
  Device(h)->StopStreaming();
}

// Runs a second simulator on the next port number and checks that each handle reaches its own
// module, and that ending one session leaves the other working.
TEST_F(SessionTest, SessionsOnSeveralPortsAreIndependent) {
  kora_sim::Options o = Options();
  // Row 1 is device type 2 and the fixture's module is type 4, so a mix-up of the two sessions
  // would show in the type.
  o.modelRow = 1;
  kora_sim::Simulator second(o);
  ASSERT_TRUE(second.Publish(root->path(), kPort + 1));
  KoraSessionHandle a = Attach();
  KoraSessionHandle b = 0;
  ASSERT_EQ(KoraAttach(int32_t(kPort + 1), &b), 0u);
  open_.push_back(b);
  ASSERT_NE(a, b);
  uint32_t typeA = 0, typeB = 0;
  KoraGetDeviceType(a, &typeA);
  KoraGetDeviceType(b, &typeB);
  EXPECT_EQ(typeA, 4u);
  EXPECT_EQ(typeB, 2u);

  EXPECT_EQ(KoraDetach(a), 0u);
  Forget(a);
  EXPECT_EQ(KoraReset(b, 0), 0u);
  EXPECT_EQ(KoraGetDeviceType(b, &typeB), 0u);
  EXPECT_EQ(KoraGetDeviceType(a, &typeA), DAQ_ERR_BAD_HANDLE);
  // A new session never gets the handle of one that ended.
  KoraSessionHandle c = AttachQuick();
  // The new session is on the very port that a had freed, yet must get another handle; otherwise a
  // caller still holding a could act on a session that is not its own.
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
}

// Ends a session while a second thread keeps the line full, once in the normal state and once
// streaming. Detach must finish without waiting for the line to fall quiet, and must leave the
// port free.
TEST_F(SessionTest, DetachWhileTheModuleFloodsTheLine) {
  for (bool streaming : {false, true}) {
    KoraSessionHandle h = AttachQuick();
    ASSERT_NE(h, 0u);
    if (streaming) {
      uint8_t data[256] = {};
      uint8_t length = 0, type = 0;
      ASSERT_EQ(Device(h)->TransactCommand(kora::KORA_CMD_STATUS, data, &length, &type, 1000, true), 0u);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> chunks{0};
    std::thread flood([&] {
      Bytes chunk;
      // Twelve frames of 200 payload bytes each, so one chunk puts more than 2400 bytes on the
      // line.
      for (int k = 0; k < 12; ++k) {
        const Bytes f = koratest::Frame('X', Bytes(200, uint8_t(k)));
        chunk.insert(chunk.end(), f.begin(), f.end());
      }
      // Only as much as the line takes, so that nothing is left queued for the next session.
      while (!stop) {
        // The count is taken before sending; taken afterwards it could already include the new
        // frames, and the wait below would then run to its full second.
        const size_t sentBefore = FramesFromModule().size();
        sim->SendUnsolicited(chunk);
        ++chunks;
        // Testing stop here as well lets the thread end without waiting for the line to take more
        // data, which may not happen once the session is closed.
        sim->WaitUntil([&] { return stop || FramesFromModule().size() > sentBefore; }, 1000);
      }
    });
    // Detaching starts only when more than 20 chunks have gone out, or after 3 seconds at the
    // latest, so that the flood is well under way.
    sim->WaitUntil([&] { return chunks > 20; }, 3000);
    const auto start = Clock::now();
    EXPECT_EQ(KoraDetach(h), 0u) << streaming;
    EXPECT_LT(MsSince(start), 2000.0) << streaming;
    Forget(h);
    // Set only after the detach, so that the line stays busy throughout. The join has to come
    // before the end of this pass, because the thread works on stop and chunks by reference.
    stop = true;
    flood.join();
    EXPECT_EQ(KoraGetCommStats(h, nullptr, nullptr, nullptr), DAQ_ERR_BAD_HANDLE);
    // Closed: the port can be had again.
    kora::CSerialPort other;
    EXPECT_EQ(other.Open(kPort), 0u) << streaming;
  }
}

// Checks that the session keeps a deep copy of the curve set: the caller may change or empty its
// own set afterwards, including the coefficient arrays inside the entries.
TEST_F(SessionTest, TemperatureCurveSetIsTheSessionsOwnCopy) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  CTempCurveSet mine;
  ASSERT_TRUE(mine.SetEntryCount(2));
  mine.SetCalibrationTime(1000);
  mine.GetEntry(1)->SetSecondValue(100.0);
  const double coefs[] = {1.0, 2.0, 3.0};
  ASSERT_TRUE(mine.GetEntry(1)->SetFirstCoefs(3, coefs));

  ASSERT_EQ(KoraSetTempCurveCal(h, &mine), 0u);
  const CTempCurveSet* held = Device(h)->GetTempCurveSet();
  ASSERT_NE(held, nullptr);
  ASSERT_NE(held, &mine);
  // Changing or destroying the caller's set leaves the copy alone.
  mine.GetEntry(1)->SetSecondValue(-5.0);
  // Emptying the caller's set drops its entries, so a session that shared them would no longer
  // have the two entries and three coefficients checked below.
  ASSERT_TRUE(mine.SetEntryCount(0));
  EXPECT_EQ(held->GetEntryCount(), 2);
  EXPECT_EQ(held->GetCalibrationTime(), 1000u);
  EXPECT_EQ(held->GetEntry(1)->GetSecondValue(), 100.0);
  ASSERT_EQ(held->GetEntry(1)->GetFirstCount(), 3);
  EXPECT_EQ(held->GetEntry(1)->GetFirstCoefs()[2], 3.0);

  // Null is a valid argument for an identified module and removes the set the session holds.
  ASSERT_EQ(KoraSetTempCurveCal(h, nullptr), 0u);
  EXPECT_EQ(Device(h)->GetTempCurveSet(), nullptr);
}

TEST_F(SessionTest, CommStatsOfTheSession) {
  KoraSessionHandle h = Attach();
  ASSERT_NE(h, 0u);
  uint32_t w = 9, r = 9, e = 9;
  ASSERT_EQ(KoraGetCommStats(h, &w, &r, &e), 0u);
  // The attach has already exchanged several frames, yet all three counters are 0, so they do not
  // count ordinary traffic.
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(e, 0u);
  sim->InjectFault(SpoilReplies(kora::KORA_CMD_GET_INFO, 1));
  ASSERT_EQ(Device(h)->Identify(), 0u);
  ASSERT_EQ(KoraGetCommStats(h, nullptr, nullptr, &e), 0u);
  // The spoilt reply was made good by a retry, so Identify succeeded, and the third counter is the
  // only trace of it that this test reads.
  EXPECT_EQ(e, 1u);
}

}  // namespace

}  // namespace session_test
