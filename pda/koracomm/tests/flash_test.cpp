// The boot monitor and flash programming against the simulated module: entering and leaving the
// monitor, sector queries, writing and completing a sector, and the checks that keep a write from
// going out.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "attached_fixture.h"
#include "flash.h"
#include "kora_protocol.h"
#include "koracomm/flash.h"
#include "module_device.h"

namespace flash_test {

namespace {

using koratest::Bytes;
using koratest::Hex;
using koratest::MakeFault;
using koratest::MsSince;
using kora_sim::Fault;
using kora_sim::FaultKind;
using kora_sim::FaultTarget;
using Clock = std::chrono::steady_clock;

// Sectors are of equal size here, so sector n starts at n times this value: sector 3 at 0x30000.
constexpr uint32_t kSectorSize = 0x10000;

// Numbers travel with the high byte first. Be16 keeps just the low 16 bits, so the halves of
// 0x12345678 come from Be16(v >> 16) as 12 34 and from Be16(v) as 56 78.
Bytes Be16(uint32_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Joins fields into one expected payload, in the order in which they go out.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class FlashTest : public koratest::AttachedTest {
 protected:
  // A session on a module that is in its boot monitor.
  KoraSessionHandle InMonitor() {
    // The simulator is switched directly, which avoids the start command and its pauses. The log
    // is cleared last so that a test counts only frames it caused itself. A failed attach shows as
    // handle 0, which each test checks first.
    KoraSessionHandle h = AttachUnidentified();
    sim->SetMonitorMode(true);
    sim->ClearLog();
    return h;
  }
};

TEST_F(FlashTest, MonitorStartAsksForTheVersion) {
  KoraSessionHandle h = AttachUnidentified();
  ASSERT_NE(h, 0u);
  uint16_t version = 0;
  uint32_t value = 0;
  auto t0 = Clock::now();
  ASSERT_EQ(KoraMonitorStart(h, &version, &value), 0u);
  EXPECT_GE(MsSince(t0), 1000.0) << "a pause before and after the version query";
  EXPECT_EQ(version, 0x0105);
  EXPECT_EQ(value, 0x00020000u);
  std::vector<uint8_t> commands;
  // Byte 2 of a frame is its command and byte 3 its length. The start command 0xFF has to come
  // before the version query 0xF8.
  for (const Bytes& f : Sent()) commands.push_back(f[2]);
  EXPECT_EQ(commands, (std::vector<uint8_t>{0xFF, 0xF8}));

  // Already in the monitor: the module says so (status 10), which is no failure.
  sim->ClearLog();
  // Cleared so that the value from the first start cannot satisfy the check below. The null
  // pointer shows that an output that is not wanted may be left out.
  version = 0;
  ASSERT_EQ(KoraMonitorStart(h, &version, nullptr), 0u);
  EXPECT_EQ(version, 0x0105);

  // A version query that goes unanswered is asked again until it is answered.
  sim->InjectFault(MakeFault(FaultKind::Drop, FaultTarget::Reply, 0xF8, 3));
  // The first three answers are lost and the fourth arrives, hence four queries.
  sim->ClearLog();
  ASSERT_EQ(KoraMonitorStart(h, nullptr, nullptr), 0u);
  EXPECT_EQ(SentData(0xF8).size(), 4u);

  // Another refusal of the start ends it at once.
  Fault refuse = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0xFF);
  // The reply is replaced by a single status byte. The caller gets it added to KORA_STATUS_ERROR,
  // and no version query may follow a refused start.
  refuse.bytes = {kora_sim::kStatusWrongMode};
  sim->InjectFault(refuse);
  sim->ClearLog();
  EXPECT_EQ(KoraMonitorStart(h, &version, &value), KORA_STATUS_ERROR + kora_sim::kStatusWrongMode);
  EXPECT_TRUE(SentData(0xF8).empty());
}

TEST_F(FlashTest, MonitorResetCountsASpoiltReplyAsSuccess) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  // The module has already carried out the reset when its reply is damaged. Even a spoilt reply
  // shows that the command was heard, so sending it again would reset the module a second time.
  sim->InjectFault(MakeFault(FaultKind::FlipBit, FaultTarget::Reply, 0xFE));
  EXPECT_EQ(KoraMonitorReset(h, 0), 0u);
  EXPECT_EQ(SentData(0xFE).size(), 1u) << "the reset is not sent again";
  EXPECT_FALSE(sim->Setup().monitor);

  // Without an answer at all it is tried three times and fails.
  sim->ClearLog();
  // The fault count equals the number of tries, so every try goes unanswered and no fault is left
  // over for the next call.
  sim->InjectFault(MakeFault(FaultKind::Drop, FaultTarget::Reply, 0xFE, 3));
  EXPECT_EQ(KoraMonitorReset(h, 0), DAQ_ERR_TIMEOUT);
  EXPECT_EQ(SentData(0xFE).size(), 3u);

  // A refusal is the module's status.
  Fault refuse = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0xFE);
  refuse.bytes = {kora_sim::kStatusBadArgument};
  sim->InjectFault(refuse);
  // The refusal must come back as such even when the call is asked, by the 1, to wait for the
  // restart.
  EXPECT_EQ(KoraMonitorReset(h, 1), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
}

TEST_F(FlashTest, MonitorResetWaitsForTheRestartedModule) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  // The simulated module stays silent for this long after the reset. The call may return only
  // after that, which is why the elapsed time is checked as well as the result.
  sim->SetRestartMs(1500);
  const auto t0 = Clock::now();
  ASSERT_EQ(KoraMonitorReset(h, 1), 0u);
  EXPECT_GE(MsSince(t0), 1500.0);
  // Polls until one is answered: the first ones go unheard while the module restarts.
  const size_t polls = SentData(0x00).size();
  // The number of polls depends on timing, so it is given as a range: at least one unheard and one
  // answered, but no flood of them.
  EXPECT_GE(polls, 2u);
  EXPECT_LE(polls, 4u);
  EXPECT_FALSE(sim->Setup().monitor);
}

TEST_F(FlashTest, RunMainAndFlashReset) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  EXPECT_EQ(KoraFlashReset(h), 0u);
  EXPECT_EQ(KoraMonitorRunMain(h), 0u);
  EXPECT_FALSE(sim->Setup().monitor);
  // The main firmware knows no flash commands.
  EXPECT_EQ(KoraFlashReset(h), KORA_STATUS_ERROR + kora_sim::kStatusWrongMode);
  std::vector<uint8_t> commands;
  for (const Bytes& f : Sent()) commands.push_back(f[2]);
  EXPECT_EQ(commands, (std::vector<uint8_t>{0xEC, 0xEB, 0xEC}));
}

TEST_F(FlashTest, SectorQueries) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  // The starting values differ from the expected answers, so an output that is never written fails
  // the test.
  uint32_t start = 1, size = 1, flag = 7;
  ASSERT_EQ(KoraFlashGetSectorInfo(h, 3, &start, &size, &flag), 0u);
  EXPECT_EQ(start, 0x30000u);
  EXPECT_EQ(size, kSectorSize);
  EXPECT_EQ(flag, 0u);
  // Sector 0 carries the flag, which the write tests below rely on for their refusals. Each output
  // may be null on its own, and all three may be null together.
  ASSERT_EQ(KoraFlashGetSectorInfo(h, 0, &start, nullptr, &flag), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(KoraFlashGetSectorInfo(h, 3, nullptr, nullptr, nullptr), 0u);

  uint16_t status = 0xFFFF;
  ASSERT_EQ(KoraFlashGetStatus(h, 3, &status), 0u);
  EXPECT_EQ(status, 0u);
  uint32_t a = 7, b = 7;
  // The two results tell sector states apart: a blank sector gives 0 and 1, a completed one gives
  // 1 and 0, as the test after this one shows.
  ASSERT_EQ(KoraFlashCheckSector(h, 4, &a, &b), 0u);
  EXPECT_EQ(a, 0u);  // blank: the trailer 0xFFFFFFFF is not the sum of the rest
  EXPECT_EQ(b, 1u);
  // Every sector number goes out as a 16-bit number.
  for (uint8_t command : {0xEE, 0xF0, 0xEF})
    for (const Bytes& d : SentData(command)) EXPECT_EQ(d.size(), 2u) << Hex(d);
  EXPECT_EQ(SentData(0xEF).at(0), Be16(4));

  // Replies shorter than their fields leave the outputs alone.
  struct Case {
    uint8_t command;
    size_t length;
    std::function<uint32_t()> call;
  };
  const Case cases[] = {
      {0xEE, 8, [&] { return KoraFlashGetSectorInfo(h, 3, &start, &size, &flag); }},
      {0xF0, 1, [&] { return KoraFlashGetStatus(h, 3, &status); }},
      {0xEF, 9, [&] { return KoraFlashCheckSector(h, 3, &a, &b); }},
  };
  for (const Case& c : cases) {
    Fault f = MakeFault(FaultKind::Replace, FaultTarget::Reply, c.command);
    // The filler 0x5A differs from the 0xEE bytes preset in the outputs, so even a partly decoded
    // reply would be noticed.
    f.bytes = Bytes(c.length, 0x5A);
    sim->InjectFault(f);
    // Preset again for each case, because the calls hold these variables by reference and share
    // them.
    start = size = flag = a = b = 0xEEEEEEEE;
    status = 0xEEEE;
    EXPECT_EQ(c.call(), DAQ_ERR_SHORT_REPLY) << int(c.command);
    EXPECT_EQ(start, 0xEEEEEEEEu);
    EXPECT_EQ(flag, 0xEEEEEEEEu);
    EXPECT_EQ(status, 0xEEEE);
    EXPECT_EQ(a, 0xEEEEEEEEu);
  }
}

TEST_F(FlashTest, ASectorErasedWrittenAndCompleted) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  const uint16_t sector = 5;
  // Erasing comes first: it leaves every byte at 0xFF, and the sum further down counts on that for
  // the part the image does not cover.
  ASSERT_EQ(KoraFlashEraseSector(h, sector), 0u);
  EXPECT_EQ(SentData(0xF2).at(0), Be16(sector));
  // The image: 1000 bytes in pieces of 248 bytes (the largest even piece), then the rest blank.
  Bytes image(1000);
  // The pattern repeats after 256 bytes and the pieces are 248 long, so each piece starts with a
  // different value and a misplaced one would be found.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
  // 1000 bytes make four pieces of 248 and a last one of 8 at offset 992. Offset and count must
  // both be even, which they stay here because 1000 and 248 are.
  for (uint32_t offset = 0; offset < image.size(); offset += 248) {
    const uint32_t count = std::min<uint32_t>(248, uint32_t(image.size()) - offset);
    ASSERT_EQ(KoraFlashWriteData(h, sector, offset, count, image.data() + offset), 0u) << offset;
  }
  const std::vector<Bytes> pieces = SentData(0xF6);
  ASSERT_EQ(pieces.size(), 5u);
  EXPECT_EQ(pieces[0], Cat({Be16(sector), Be32(0), Bytes(image.begin(), image.begin() + 248)}));
  EXPECT_EQ(pieces[4], Cat({Be16(sector), Be32(992), Bytes(image.begin() + 992, image.end())}));
  const Bytes written = sim->FlashSectorContents(sector);
  ASSERT_EQ(written.size(), kSectorSize);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 1000), image);

  // The trailer is the module's check value: the sum of every byte before it.
  uint32_t sum = 0;
  for (uint8_t v : image) sum += v;
  // The unwritten rest counts as well: 65536 - 4 - 1000 = 64532 bytes of 0xFF add 16455660. The
  // four trailer bytes are left out, since they will hold the sum itself. Even a full sector of
  // 0xFF stays far below 32 bits.
  sum += 0xFFu * (kSectorSize - 4 - uint32_t(image.size()));
  sim->ClearLog();
  ASSERT_EQ(KoraFlashCompleteSectorWrite(h, sector, sum), 0u);
  const std::vector<Bytes> sent = Sent();
  // The sector information comes first because the trailer's place depends on the sector's size.
  // The check comes last because it compares the sum with the trailer, so both halves must be in
  // flash by then.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(Hex(sent[0]), Hex(koratest::Frame(0xEE, Be16(sector))));
  EXPECT_EQ(Hex(sent[1]), Hex(koratest::Frame(0xF5, Cat({Be16(sector), Be32(kSectorSize - 4), Be16(sum >> 16)}))))
      << "high half first, at size - 4";
  EXPECT_EQ(Hex(sent[2]), Hex(koratest::Frame(0xF5, Cat({Be16(sector), Be32(kSectorSize - 2), Be16(sum & 0xFFFF)}))))
      << "then the low half at size - 2";
  EXPECT_EQ(Hex(sent[3]), Hex(koratest::Frame(0xEF, Be16(sector))));
  const Bytes contents = sim->FlashSectorContents(sector);
  EXPECT_EQ(Bytes(contents.end() - 4, contents.end()), Be32(sum));
  uint32_t a = 0, b = 0;
  ASSERT_EQ(KoraFlashCheckSector(h, sector, &a, &b), 0u);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
}

TEST_F(FlashTest, ACompletedSectorThatDoesNotCheckOutFails) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  ASSERT_EQ(KoraFlashEraseSector(h, 6), 0u);
  sim->ClearLog();
  // The real sum of the blank bytes is 65532 times 0xFF, or 0x00FEFC04, so this value cannot
  // match. The mismatch is found only by the check at the end; by then both halves have been
  // written, and they stay in the sector.
  EXPECT_EQ(KoraFlashCompleteSectorWrite(h, 6, 0x12345678u), DAQ_ERR_FLASH_VERIFY);
  EXPECT_EQ(SentData(0xF5), (std::vector<Bytes>{Cat({Be16(6), Be32(kSectorSize - 4), {0x12, 0x34}}),
                                                Cat({Be16(6), Be32(kSectorSize - 2), {0x56, 0x78}})}));

  // A flagged sector is not touched.
  sim->ClearLog();
  EXPECT_EQ(KoraFlashCompleteSectorWrite(h, 0, 1), DAQ_ERR_FLASH_SECTOR);
  EXPECT_TRUE(SentData(0xF5).empty());
  // A failing word write ends it before the check.
  sim->ClearLog();
  Fault refuse = MakeFault(FaultKind::Replace, FaultTarget::Reply, 0xF5);
  refuse.bytes = {kora_sim::kStatusBadArgument};
  // Just the first reply is replaced. The second half must not follow a failed first one, and no
  // check is asked for, so the module's status reaches the caller unchanged.
  sim->InjectFault(refuse);
  EXPECT_EQ(KoraFlashCompleteSectorWrite(h, 6, 1), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument);
  EXPECT_EQ(SentData(0xF5).size(), 1u);
  EXPECT_TRUE(SentData(0xEF).empty());
}

TEST_F(FlashTest, WritesThatCannotGoOutAreRefused) {
  KoraSessionHandle h = InMonitor();
  ASSERT_NE(h, 0u);
  // Longer than the largest piece, so the refusals for length are not about a lack of data.
  Bytes data(300, 0x42);
  struct Case {
    const char* name;
    uint16_t sector;
    uint32_t offset;
    uint32_t count;
    const uint8_t* data;
    uint32_t expected;
    bool asksForInfo;  // the sector information is asked for before the refusal
  };
  // Alignment, length and null pointer are judged without any traffic; flag and range need the
  // sector information first. 250 bytes plus 6 of sector and offset make 256, more than the 254 a
  // frame takes. The wrapping values are even, so they pass the alignment check: 0xFFFFFFFE + 6
  // would be 4 in 32 bits and look short, and offset 0xFFFFFFFE + 4 would be 2 and look inside the
  // sector.
  const Case cases[] = {
      {"odd offset", 3, 3, 2, data.data(), DAQ_ERR_FLASH_ALIGN, false},
      {"odd count", 3, 2, 3, data.data(), DAQ_ERR_FLASH_ALIGN, false},
      {"more than a frame holds", 3, 0, 250, data.data(), DAQ_ERR_FRAME_TOO_LONG, false},
      {"a count that wraps", 3, 0, 0xFFFFFFFEu, data.data(), DAQ_ERR_FRAME_TOO_LONG, false},
      {"no data", 3, 0, 2, nullptr, DAQ_ERR_NULL_BUFFER, false},
      {"flagged sector", 0, 0, 2, data.data(), DAQ_ERR_FLASH_SECTOR, true},
      {"past the sector's end", 3, kSectorSize - 2, 4, data.data(), DAQ_ERR_FLASH_RANGE, true},
      {"offset that wraps past the end", 3, 0xFFFFFFFEu, 4, data.data(), DAQ_ERR_FLASH_RANGE, true},
      {"no such sector", 9, 0, 2, data.data(), KORA_STATUS_ERROR + kora_sim::kStatusBadArgument, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->ClearLog();
    EXPECT_EQ(KoraFlashWriteData(h, c.sector, c.offset, c.count, c.data), c.expected);
    EXPECT_TRUE(SentData(0xF6).empty()) << "no data go out";
    EXPECT_EQ(SentData(0xEE).size(), c.asksForInfo ? 1u : 0u);
  }
  // The largest piece fills the frame: 248 data bytes and 6 of sector and offset.
  sim->ClearLog();
  ASSERT_EQ(KoraFlashEraseSector(h, 3), 0u);
  // The piece ends exactly at the sector's end, 65288 + 248 = 65536, which is still in range. It
  // also covers the last four bytes, so a plain write does not reserve the trailer.
  ASSERT_EQ(KoraFlashWriteData(h, 3, kSectorSize - 248, 248, data.data()), 0u);
  const std::vector<Bytes> sent = Sent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()[3], 254);
  // The null pointer counts as an error only when there is something to send.
  EXPECT_EQ(KoraFlashWriteData(h, 3, 0, 0, nullptr), 0u) << "an empty piece is no error";
}

TEST_F(FlashTest, EveryExportRefusesAHandleThatIsNoSession) {
  KoraSessionHandle live = InMonitor();
  ASSERT_NE(live, 0u);
  // Marks that must survive every call: a refused handle may not touch the outputs. Several
  // outputs can share one variable because none is written.
  uint16_t s16 = 0xAAAA;
  uint32_t u = 0xAAAAAAAA;
  const uint8_t data[4] = {};
  // Other arguments are valid, so the handle is the sole reason to refuse. A new export belongs in
  // this list too, or its handle check goes untested.
  const std::vector<std::pair<const char*, std::function<uint32_t(KoraSessionHandle)>>> exports = {
      {"KoraMonitorReset", [&](KoraSessionHandle h) { return KoraMonitorReset(h, 1); }},
      {"KoraMonitorStart", [&](KoraSessionHandle h) { return KoraMonitorStart(h, &s16, &u); }},
      {"KoraMonitorRunMain", [&](KoraSessionHandle h) { return KoraMonitorRunMain(h); }},
      {"KoraFlashReset", [&](KoraSessionHandle h) { return KoraFlashReset(h); }},
      {"KoraFlashEraseSector", [&](KoraSessionHandle h) { return KoraFlashEraseSector(h, 3); }},
      {"KoraFlashGetSectorInfo", [&](KoraSessionHandle h) { return KoraFlashGetSectorInfo(h, 3, &u, &u, &u); }},
      {"KoraFlashGetStatus", [&](KoraSessionHandle h) { return KoraFlashGetStatus(h, 3, &s16); }},
      {"KoraFlashCheckSector", [&](KoraSessionHandle h) { return KoraFlashCheckSector(h, 3, &u, &u); }},
      {"KoraFlashWriteData", [&](KoraSessionHandle h) { return KoraFlashWriteData(h, 3, 0, 4, data); }},
      {"KoraFlashCompleteSectorWrite", [&](KoraSessionHandle h) { return KoraFlashCompleteSectorWrite(h, 3, 1); }},
  };
  // Zero is what a failed attach returns; the other value lies well away from the one live handle.
  for (KoraSessionHandle bad : {KoraSessionHandle(0), live + 4096}) {
    for (const auto& [name, call] : exports) {
      EXPECT_EQ(call(bad), DAQ_ERR_BAD_HANDLE) << name;
      EXPECT_EQ(s16, 0xAAAA) << name;
      EXPECT_EQ(u, 0xAAAAAAAAu) << name;
    }
  }
  // Resets and the start of the main firmware are among the calls, so a single one getting through
  // would show as a frame or as a module that has left its monitor.
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(sim->Setup().monitor);
}

}  // namespace

}  // namespace flash_test
