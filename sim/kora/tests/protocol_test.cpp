// Commands and their replies, byte for byte, for each command family.
#include <cstring>

#include "wire_fixture.h"

namespace protocol_test {

using namespace wire;
using kora_sim::Simulator;

namespace {

TEST_F(SimTest, StatusPollIsAnsweredWithTheSixByteStatusFrame) {
  // The poll as it stands on the line, and the status reply whose sum is A5 + 01 = A6.
  ASSERT_TRUE(host.Send({0xA5, 0x00, 0x00, 0x00, 0x00, 0xA5}));
  // The fields are start byte A5, a zero, the type 00, the data length 01, the status 00 and a
  // two-byte sum, high byte first. Both frames are spelled out here, so this test holds the layout
  // fixed without relying on the Frame helper.
  EXPECT_EQ(host.ReadFrame(), (Bytes{0xA5, 0x00, 0x00, 0x01, 0x00, 0x00, 0xA6}));
}

TEST_F(SimTest, AFrameWithABadCheckSumGetsNoReplyAndIsLogged) {
  // The bytes add up to A5, so the A6 at the end is one too high.
  ASSERT_TRUE(host.Send({0xA5, 0x00, 0x00, 0x00, 0x00, 0xA6}));
  EXPECT_TRUE(host.ReadFor(300).empty());
  // The next sound frame is answered: the bad one did not upset the framing.
  EXPECT_EQ(host.Transact(0x00), Status(0));
  auto log = sim->Log();
  // The three entries are the bad frame, the poll after it and that poll's reply. A refused frame
  // is thus kept in the log, with its bytes as received and checksumOk false.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].direction, kora_sim::Direction::ToModule);
  EXPECT_FALSE(log[0].checksumOk);
  EXPECT_EQ(log[0].bytes, (Bytes{0xA5, 0x00, 0x00, 0x00, 0x00, 0xA6}));
}

TEST_F(SimTest, BytesBeforeAStartByteAreSkipped) {
  // None of the four leading bytes is the start byte A5, so the reader has to drop them one after
  // another until the frame begins.
  ASSERT_TRUE(host.Send(Cat({{0x11, 0x13, 0x0D, 0x00}, Frame(0x5B)})));
  EXPECT_EQ(host.ReadFrame(), Frame(0x5B, {0x00}));
}

TEST_F(SimTest, CommandsOutsideTheCommandSetOrTheModeGetErrorStatuses) {
  struct Case {
    uint8_t cmd;
    Bytes data;
    uint8_t status;
  };
  // Row 25 is a generation-3 module in its main firmware.
  const Case cases[] = {
      {0x99, {}, kora_sim::kStatusUnknownCommand},
      {0x4D, {0, 1, 1, 0, 0, 0, 0, 160}, kora_sim::kStatusUnknownCommand},  // generation 1 and 2 only
      {0xF2, Be16(1), kora_sim::kStatusWrongMode},                          // flash: boot monitor only
      {0xF8, {}, kora_sim::kStatusWrongMode},
      {0xEB, {}, kora_sim::kStatusWrongMode},
      {0x55, {1, 2, 3}, kora_sim::kStatusBadArgument},                      // mask of five bytes
      {0x54, Cat({Be16(5), {1}}), kora_sim::kStatusBadArgument},            // period under 10 ms
      {0x56, {2, 0, 0, 0}, kora_sim::kStatusBadArgument},                   // start without channels
      {0x64, {3, 0, 10}, kora_sim::kStatusBadArgument},                     // no such EEPROM
      {0x64, {7, 200, 100}, kora_sim::kStatusBadArgument},                  // beyond the EEPROM
      {0x4A, {101 + 50, 3}, kora_sim::kStatusBadArgument},                  // no such calibration
      {0x6D, Cat({Be16(2), Be16(0), Be16(8)}), kora_sim::kStatusNoDevice},  // no ID chip there
  };
  // The cases share one module and their order matters little only because no request here is
  // accepted. The start command 0x56 is refused since the three-byte mask before it was not
  // stored; a valid mask added earlier in the table would change that result.
  for (const auto& c : cases) {
    EXPECT_EQ(host.Transact(c.cmd, c.data), Status(c.status)) << "command " << int(c.cmd);
  }
  // On an older module the generation-3 commands are the unknown ones.
  ASSERT_TRUE(sim->SetModel(4));
  // Row 4 is generation 2, so the two channel commands change places: 0x71 is now unknown and
  // 0x4D, with the same eight-byte layout, is accepted.
  EXPECT_EQ(host.Transact(0x71, {0, 1, 1, 0, 0, 0, 0, 160}), Status(kora_sim::kStatusUnknownCommand));
  EXPECT_EQ(host.Transact(0x4F, {34, 1, 2, 1, 0}), Status(kora_sim::kStatusUnknownCommand));
  EXPECT_EQ(host.Transact(0x4D, {0, 1, 1, 0, 0, 0, 0x03, 0xE8}), Status(0));
}

// The 26 part numbers, in table order, as the identity EEPROM must carry them.
const char* const kPartNumbers[26] = {
    "KM-0217-001", "KM-0334-001", "KM-0434-001", "KM-0334-002", "KM-0517-A01", "KM-0517-A02", "KM-0517-A03",
    "KM-0434-002", "KM-0434-A01", "KM-0434-A02", "KM-0434-A03", "KV-0217-2",   "KV-0217-3",   "KV-0217-0",
    "KV-0217-1",   "KV-0334-1",   "KV-0334-2",   "KV-0434-1",   "KV-0434-2",   "KM-0217-301", "KM-0217-302",
    "KM-0217-3V1", "KM-0517-301", "KM-0517-3V1", "KM-0434-301", "KM-0434-3V1"};

TEST_F(SimTest, EveryModelPresentsItsPartNumberInTheIdentityBlock) {
  for (int row = 1; row <= 26; ++row) {
    ASSERT_TRUE(sim->SetModel(row));
    // The request names EEPROM 7, address 0 and 255 bytes, the largest count its one-byte length
    // field can hold. With four header bytes and two sum bytes the reply is 261 bytes long.
    Bytes reply = host.Transact(0x64, {7, 0, 255});
    ASSERT_EQ(reply.size(), 255u + 6) << "row " << row;
    EXPECT_EQ(reply[2], 0x64);
    EXPECT_EQ(reply[3], 255);
    // The part number takes 11 characters from offset 9 of the data, and the data starts after the
    // four header bytes.
    std::string part(reply.begin() + 4 + 9, reply.begin() + 4 + 20);
    std::string expected = kPartNumbers[row - 1];
    // A nine-character entry is a prefix, for which the module fills in 01: KV-0217-2 is presented
    // as KV-0217-201.
    if (expected.size() == 9) expected += "01";  // a prefix row: the prefix decides
    EXPECT_EQ(part, expected) << "row " << row;
    // Building the frame again from its own data checks the header and the sum as well as the part
    // number.
    EXPECT_EQ(reply, Frame(0x64, Bytes(reply.begin() + 4, reply.end() - 2))) << "sound frame, row " << row;
  }
}

TEST_F(SimTest, IdentityFieldsInfoReplyAndSecondEepromSitWhereTheHostReadsThem) {
  kora_sim::Identity id;
  id.serial = "SN123456";
  id.partNumber = "KM-0434-301";
  id.revision = "C07";
  id.tFlag = true;
  id.gainCorrection = true;
  id.buildLetter = 'Q';
  id.buildNumber1 = 12;
  id.buildNumber2 = 250;
  id.calibrationArgument = false;
  id.firmware = "4.02b";
  sim->SetIdentity(id);

  Bytes block = host.Transact(0x64, {7, 0, 255});
  // This has to be an ASSERT: the reads through d below reach offset 58 and would run past the end
  // of a short reply.
  ASSERT_EQ(block.size(), 261u);
  const uint8_t* d = block.data() + 4;
  EXPECT_EQ(std::string(d + 1, d + 9), "SN123456");
  EXPECT_EQ(std::string(d + 9, d + 20), "KM-0434-301");
  EXPECT_EQ(std::string(d + 21, d + 24), "C07");
  // The flags are not stored alike: tFlag appears as the letter T and gainCorrection as the number
  // 1, while a false calibrationArgument appears as the letter F.
  EXPECT_EQ(d[36], 'T');
  EXPECT_EQ(d[38], 1);
  EXPECT_EQ(d[50], 'Q');
  EXPECT_EQ(d[51], 12);
  EXPECT_EQ(d[52], 250);
  EXPECT_EQ(d[58], 'F');

  // A piece of the block at an address, as the library's EEPROM export reads it.
  EXPECT_EQ(host.Transact(0x64, {7, 9, 11}), Frame(0x64, Bytes{'K', 'M', '-', '0', '4', '3', '4', '-', '3', '0', '1'}));

  Bytes info = host.Transact(0x47);
  // The firmware text is padded with zeros to 20 bytes, here 5 characters and 15 zeros; the frame
  // adds 6.
  ASSERT_EQ(info.size(), 26u);
  EXPECT_EQ(info, Frame(0x47, Cat({{'4', '.', '0', '2', 'b'}, Bytes(15, 0)})));

  // EEPROM 0 has its own layout: the serial number starts at address 0, not 1, and the part number
  // follows directly at 8. The four bytes after them read FF, so the 23 bytes are 8 + 11 + 4.
  Bytes second = host.Transact(0x64, {0, 0, 23});
  EXPECT_EQ(second, Frame(0x64, Cat({{'S', 'N', '1', '2', '3', '4', '5', '6'},
                                       {'K', 'M', '-', '0', '4', '3', '4', '-', '3', '0', '1'},
                                       {0xFF, 0xFF, 0xFF, 0xFF}})));
}

TEST_F(SimTest, CalibrationRegistersDigitalInputsAndWaferIds) {
  // The data is a register number followed by two 32-bit values. Reading the register back gives a
  // zero byte and then the same two values; register 8, not written here, reads as zeros.
  EXPECT_EQ(host.Transact(0x4B, Cat({{7}, Be32(0x01234567), Be32(0x0FEDCBA9)})), Status(0));
  EXPECT_EQ(host.Transact(0x4C, {7}), Frame(0x4C, Cat({{0}, Be32(0x01234567), Be32(0x0FEDCBA9)})));
  EXPECT_EQ(sim->CalRegister(7), std::make_pair(0x01234567u, 0x0FEDCBA9u));
  EXPECT_EQ(host.Transact(0x4C, {8}), Frame(0x4C, Cat({{0}, Be32(0), Be32(0)})));
  // Two bytes are too few for a register number and two values, so the write is refused.
  EXPECT_EQ(host.Transact(0x4B, {7, 1}), Status(kora_sim::kStatusBadArgument));

  // The patterns 5 and A set alternate bits, which shows up swapped or joined inputs that 0 and F
  // would not.
  for (uint8_t bits : {0x0, 0x5, 0xA, 0xF}) {
    sim->SetDigitalInputs(bits);
    EXPECT_EQ(host.Transact(0x5B), Frame(0x5B, {bits}));
  }

  // Chips at bus positions 1 and 3; 0 and 2 absent (mask bits 0 and 2).
  sim->SetIdChip(1, {0x28, 0x11, 0x22, 0x33, 0x44, 0x55});
  sim->SetIdChip(3, {0x2D, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  // Positions 0 to 2 take six bytes apiece, so the absence mask is at offset 18 and position 3
  // follows at 19. An absent chip reads as six zeros and sets the mask bit of its position: 1 + 4
  // = 05.
  Bytes expected = Cat({Bytes(6, 0), {0x28, 0x11, 0x22, 0x33, 0x44, 0x55}, Bytes(6, 0), {0x05},
                        {0x2D, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}});
  EXPECT_EQ(host.Transact(0x60), Frame(0x60, expected));
  sim->RemoveIdChip(3);
  // With position 3 empty too, its bit adds 8 and the mask becomes 0D.
  expected = Cat({Bytes(6, 0), {0x28, 0x11, 0x22, 0x33, 0x44, 0x55}, Bytes(6, 0), {0x0D}, Bytes(6, 0)});
  EXPECT_EQ(host.Transact(0x60), Frame(0x60, expected));
}

// The reply length is an option given at construction, so this test builds its own simulator. The
// 13 bytes cover positions 0 and 1 and one further zero. That last byte is not an absence mask:
// position 1 is empty, which would have set bit 1.
TEST(SimOptions, ShortWaferIdReplyOfAnOlderModule) {
  kora_sim::Options o;
  o.waferIdReplyLength = 13;
  Simulator sim(o);
  Host host;
  ASSERT_TRUE(host.Open(sim.Start()));
  sim.SetIdChip(0, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(host.Transact(0x60), Frame(0x60, {1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SimTest, ChannelSetUpIsRecordedAndAResetClearsIt) {
  // A generation-3 set-up: mask with channels 0, 2 and 34, the default channel command, one
  // per entry, a sensor through the aux command, then the period.
  Bytes mask = {0x05, 0x00, 0x00, 0x00, 0x04};
  // Bit b of byte n stands for channel 8n + b. The 05 in byte 0 gives channels 0 and 2, and the 04
  // in byte 4 gives 8 * 4 + 2 = 34.
  EXPECT_EQ(host.Transact(0x55, mask), Status(0));
  EXPECT_EQ(host.Transact(0x71, {0, 1, 1, 0, 0, 0, 0, 160}), Status(0));
  EXPECT_EQ(host.Transact(0x71, {100, 0, 1, 1, 0, 0, 0, 160}), Status(0));
  EXPECT_EQ(host.Transact(0x71, {34, 2, 1, 0, 0, 0, 0, 160}), Status(0));
  EXPECT_EQ(host.Transact(0x4F, {6, 1, 2, 1, 1}), Status(0));
  EXPECT_EQ(host.Transact(0x54, Cat({Be16(125), {1}})), Status(0));
  // The two refused requests leave no trace: the recorded list below still has three entries.
  EXPECT_EQ(host.Transact(0x71, {40, 0, 1, 0, 0, 0, 0, 0}), Status(kora_sim::kStatusBadArgument));
  EXPECT_EQ(host.Transact(0x71, {3, 4, 1, 0, 0, 0, 0, 0}), Status(kora_sim::kStatusBadArgument));

  kora_sim::SetupState s = sim->Setup();
  EXPECT_EQ(s.mask, (std::array<uint8_t, 5>{0x05, 0, 0, 0, 0x04}));
  EXPECT_EQ(s.MaskChannels(), (std::vector<int>{0, 2, 34}));
  // Entries are kept in the order they were sent, so index 1 is the one for 100 and index 2 the
  // one for channel 34.
  ASSERT_EQ(s.channels.size(), 3u);
  EXPECT_EQ(s.channels[1].channel(), 100);
  EXPECT_EQ(s.channels[1].excitation(), 1);
  EXPECT_EQ(s.channels[2].gain(), 2);
  EXPECT_EQ(s.channels[2].settle(), 160);
  ASSERT_EQ(s.aux.size(), 1u);
  EXPECT_TRUE(s.aux[0].IsSensor());
  EXPECT_EQ(s.periodMs, 125);
  EXPECT_EQ(s.periodFlag, 1);
  EXPECT_TRUE(s.periodSet);
  // Channel 6 comes last although its number is lower than 34, because sensors are placed after
  // the mask channels and not sorted among them.
  EXPECT_EQ(s.scanLayout, (std::vector<int>{0, 2, 34, 6})) << "mask channels, then aux sensors";

  EXPECT_EQ(host.Transact(0x40), Status(0));
  // The set-up is held as a value, so it has to be fetched again to see what the reset did.
  s = sim->Setup();
  EXPECT_TRUE(s.MaskChannels().empty());
  EXPECT_TRUE(s.channels.empty());
  EXPECT_FALSE(s.periodSet);
  EXPECT_TRUE(s.scanLayout.empty());
}

TEST_F(SimTest, CalibrationKeepsTheModuleBusyThenStatusPollsSucceed) {
  ASSERT_TRUE(sim->SetModel(20));  // two banks, cold junction on channel 18
  // The status 0 only says that the step was accepted; the work goes on after the reply. The busy
  // time must therefore outlast the next few exchanges, or the checks below find the module idle.
  EXPECT_EQ(host.Transact(0x4A, {101, 3}), Status(0));
  EXPECT_TRUE(sim->Busy());
  // While busy every command gets the busy status; the host polls until a poll succeeds.
  EXPECT_EQ(host.Transact(0x00), Status(kora_sim::kStatusBusy));
  EXPECT_EQ(host.Transact(0x5B), Status(kora_sim::kStatusBusy));
  int busyPolls = 0;
  Bytes reply;
  // The result of the wait is not needed: on a timeout, reply still holds the busy status and the
  // comparison after the loop fails.
  WaitUntil(
      [&] {
        reply = host.Transact(0x00);
        if (reply != Status(kora_sim::kStatusBusy)) return true;
        ++busyPolls;
        return false;
      },
      10000);
  EXPECT_EQ(reply, Status(0)) << "the first answer that is not busy is the success";
  EXPECT_GE(busyPolls, 1);
  EXPECT_EQ(host.Transact(0x4A, {102, 3}), Status(0));
  // This wait asks the simulator directly and not over the line. The next step would get the busy
  // status if it were sent too early.
  EXPECT_TRUE(sim->WaitUntil([&] { return !sim->Busy(); }, 10000));
  EXPECT_EQ(host.Transact(0x4A, {18, 0}), Status(0)) << "the cold-junction channel of this model";
  auto steps = sim->Calibrations();
  // Only the three accepted steps are recorded, in order; commands answered with busy add nothing.
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].mode, 101);
  EXPECT_EQ(steps[0].argument, 3);
  EXPECT_EQ(steps[1].mode, 102);
  EXPECT_EQ(steps[2].mode, 18);
  EXPECT_EQ(steps[2].argument, 0);
}

TEST_F(SimTest, CalibrationModesFollowTheModel) {
  // Without a busy time, an accepted mode cannot make the next case fail with the busy status.
  sim->SetCalibrationBusyMs(0);
  struct Case {
    int row;
    uint8_t mode;
    uint8_t status;
  };
  // A mode is either a channel number, for the cold junction, or a value from 100 up. Row 20 has
  // two banks and takes 101 and 102 but not 100; its cold junction is 18, so 34 is refused. Row 1
  // has its cold junction on 0 and refuses 18.
  const Case cases[] = {
      {25, 100, 0}, {25, 101, 3}, {25, 34, 0},  // device type 4: one step for the whole module
      {20, 100, 3}, {20, 101, 0}, {20, 102, 0}, {20, 18, 0}, {20, 34, 3},
      {1, 0, 0},    {1, 18, 3},                 // generation 1 of type 2: cold junction on channel 0
      {23, 101, 0}, {23, 34, 0},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(sim->SetModel(c.row));
    EXPECT_EQ(host.Transact(0x4A, {c.mode, 3}), Status(c.status)) << "row " << c.row << " mode " << int(c.mode);
  }
}

TEST_F(SimTest, FrameLogHoldsBothDirectionsWithTimeStamps) {
  // Clearing first makes the indexes below start at this test's own frames.
  sim->ClearLog();
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(host.Transact(0x5B), Frame(0x5B, {0}));
  EXPECT_EQ(host.Transact(0x00), Status(0));
  // The log is waited for, since having read the last reply does not by itself mean that its entry
  // is already there.
  ASSERT_TRUE(sim->WaitUntil([&] { return sim->Log().size() >= 4; }, 5000));
  auto log = sim->Log();
  ASSERT_EQ(log.size(), 4u);
  const Bytes expected[4] = {Frame(0x5B), Frame(0x5B, {0}), Frame(0x00), Status(0)};
  // Requests and replies alternate, so even entries go to the module and odd ones come from it.
  // Start times must not run backwards from one entry to the next, and an entry may end at the
  // moment it starts.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(log[i].direction, i % 2 == 0 ? kora_sim::Direction::ToModule : kora_sim::Direction::FromModule);
    EXPECT_EQ(log[i].bytes, expected[i]) << i;
    EXPECT_TRUE(log[i].checksumOk);
    EXPECT_TRUE(log[i].sent);
    EXPECT_GE(log[i].time, before);
    EXPECT_GE(log[i].endTime, log[i].time);
    if (i > 0) {
      EXPECT_GE(log[i].time, log[i - 1].time);
    }
  }
  EXPECT_EQ(log[1].type(), 0x5B);
}

}  // namespace

}  // namespace protocol_test
