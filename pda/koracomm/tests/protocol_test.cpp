// The wire protocol without a line: frame layout and check sum, the command table, and the
// judging of replies.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kora_fixture.h"
#include "kora_protocol.h"

namespace protocol_test {

namespace {

using koratest::Bytes;
using koratest::Hex;

Bytes Encode(uint8_t command, const Bytes& data) {
  Bytes out(data.size() + 6, 0xEE);
  const size_t n = kora::EncodeFrame(command, data, out);
  out.resize(n);
  return out;
}

TEST(FrameTest, FramesAsTheyGoOnTheLine) {
  struct Case {
    const char* what;
    uint8_t command;
    Bytes data;
    const char* expected;
  };
  const Bytes all255(255, 0xFF);
  const std::vector<Case> cases = {
      {"status poll", 0x00, {}, "A5 00 00 00 00 A5"},
      {"no data", 0x47, {}, "A5 00 47 00 00 EC"},
      {"identity read", 0x64, {7, 0, 255}, "A5 00 64 03 07 00 FF 02 12"},
      {"user memory erase", 0x70, {2, 0x01, 0x02}, "A5 00 70 03 02 01 02 01 1D"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Encode(c.command, c.data)), c.expected) << c.what;

  // 255 data bytes of 0xFF: the sum passes 65535 and only its low 16 bits are sent.
  const Bytes big = Encode(0xF6, all255);
  ASSERT_EQ(big.size(), 261u);
  EXPECT_EQ(Hex(Bytes(big.begin(), big.begin() + 4)), "A5 00 F6 FF");
  EXPECT_EQ(big[259], 0x00);
  EXPECT_EQ(big[260], 0x9B);  // (0xA5 + 0xF6 + 0xFF + 255 * 0xFF) mod 65536 = 0x009B
  EXPECT_EQ(big, koratest::Frame(0xF6, all255));
}

TEST(FrameTest, RefusesWhatDoesNotFit) {
  std::array<uint8_t, 300> out{};
  const Bytes tooMuch(256, 1);
  EXPECT_EQ(kora::EncodeFrame(0x6F, tooMuch, out), 0u);
  const Bytes ten(10, 1);
  EXPECT_EQ(kora::EncodeFrame(0x6F, ten, std::span<uint8_t>(out.data(), 15)), 0u);
  EXPECT_EQ(kora::EncodeFrame(0x6F, ten, std::span<uint8_t>(out.data(), 16)), 16u);
}

TEST(FrameTest, ChecksumJudgesTheWholeFrame) {
  const Bytes good = koratest::Frame(0x58, {1, 2, 3, 4, 5});
  EXPECT_TRUE(kora::FrameChecksumOk(good));
  for (size_t i = 0; i < good.size(); ++i) {
    if (i == 3) continue;  // the length byte changes where the sum is read, covered below
    Bytes bad = good;
    bad[i] ^= 0x10;
    EXPECT_FALSE(kora::FrameChecksumOk(bad)) << "byte " << i;
  }
  Bytes shortened = good;
  shortened[3] = 4;
  EXPECT_FALSE(kora::FrameChecksumOk(shortened));
  Bytes truncated(good.begin(), good.end() - 1);
  EXPECT_FALSE(kora::FrameChecksumOk(truncated));
  EXPECT_FALSE(kora::FrameChecksumOk(Bytes{0xA5, 0x00, 0x00}));
}

TEST(CommandTableTest, EveryCommandWithItsReplyRuleTimeOutAndTries) {
  using R = kora::ReplyKind;
  struct Row {
    uint8_t command;
    R reply;
    uint8_t length;
    uint32_t shortCode;
    uint16_t timeout;
    uint8_t tries;
  };
  const std::vector<Row> expected = {
      {0x00, R::Status, 0, 0, 1000, 1},
      {0x40, R::Status, 0, 0, 1000, 3},
      {0x47, R::Echo, 20, 0x3000002D, 1000, 3},
      {0x4A, R::Status, 0, 0, 1000, 3},
      {0x4B, R::Status, 0, 0, 1000, 3},
      {0x4C, R::Echo, 9, 0x3000001F, 1000, 3},
      {0x4D, R::Status, 0, 0, 1000, 3},
      {0x4F, R::Status, 0, 0, 1000, 3},
      {0x54, R::Status, 0, 0, 1000, 3},
      {0x55, R::Status, 0, 0, 1000, 3},
      {0x56, R::Status, 0, 0, 0, 3},
      {0x57, R::Status, 0, 0, 1000, 6},
      {0x5B, R::Echo, 1, 0x3000002F, 1000, 3},
      {0x60, R::Echo, 13, 0x3000002E, 1000, 3},
      {0x64, R::EchoExact, 0, 0x3000004E, 1000, 3},
      {0x6C, R::EchoExact, 8, 0x30000041, 1000, 3},
      {0x6D, R::EchoExact, 6, 0x3000004A, 1000, 3},
      {0x6E, R::EchoExact, 8, 0x30000041, 3000, 3},
      {0x6F, R::Status, 0, 0, 2000, 3},
      {0x70, R::Status, 0, 0, 1000, 3},
      {0x71, R::Status, 0, 0, 1000, 3},
      {0xEB, R::Status, 0, 0, 1000, 3},
      {0xEC, R::Status, 0, 0, 1000, 3},
      {0xEE, R::Echo, 9, 0x3000001F, 1000, 3},
      {0xEF, R::Echo, 10, 0x3000001F, 1000, 3},
      {0xF0, R::Echo, 2, 0x3000001F, 1000, 3},
      {0xF2, R::Status, 0, 0, 1000, 3},
      {0xF5, R::Status, 0, 0, 1000, 3},
      {0xF6, R::Status, 0, 0, 1000, 3},
      {0xF8, R::Echo, 6, 0x3000001F, 1000, 3},
      {0xFE, R::Status, 0, 0, 1000, 3},
      {0xFF, R::Status, 0, 0, 1000, 3},
  };
  ASSERT_EQ(kora::CommandTable().size(), expected.size());
  for (const Row& row : expected) {
    const kora::CommandInfo* info = kora::FindCommand(row.command);
    ASSERT_NE(info, nullptr) << std::hex << int(row.command);
    EXPECT_EQ(info->reply, row.reply) << info->name;
    EXPECT_EQ(info->minLength, row.length) << info->name;
    EXPECT_EQ(info->shortCode, row.shortCode) << info->name;
    EXPECT_EQ(info->timeoutMs, row.timeout) << info->name;
    EXPECT_EQ(info->tries, row.tries) << info->name;
  }
  for (uint8_t notSent : {0x01, 0x41, 0x5F, 0x72, 0xFD}) EXPECT_EQ(kora::FindCommand(notSent), nullptr);
}

TEST(ReplyStatusTest, OneTableForEchoAndStatusReplies) {
  // `type` is what the transaction reports: the reply type, or the status byte of a status reply.
  struct Case {
    uint32_t result;
    uint8_t type;
    uint8_t command;
    bool echo;
    uint32_t expected;
  };
  const std::vector<Case> cases = {
      // A failed transaction passes through whatever the reply says.
      {0x3000000D, 0x47, 0x47, true, 0x3000000D},
      {0x3000000E, 0, 0x40, false, 0x3000000E},
      // Echo expected.
      {0, 0x47, 0x47, true, 0},
      {0, 0x00, 0x00, true, 0},            // the status command echoes with its own byte, 0
      {0, 0, 0x47, true, 0x30000015},      // a status reply of status 0 is not the answer
      {0, 1, 0x47, true, 0x31000001},
      {0, 10, 0x47, true, 0x3100000A},     // status 10
      {0, 30, 0x47, true, 0x3100001E},
      {0, 31, 0x47, true, 0x30000015},     // 31 to 249: unexpected, not a module status
      {0, 0x58, 0x47, true, 0x30000015},   // a scan packet
      {0, 249, 0x47, true, 0x30000015},
      {0, 250, 0x47, true, 0x310000FA},
      {0, 255, 0x47, true, 0x310000FF},
      {0, 0xEE, 0xEE, true, 0},
      // Status expected: anything but 0 is the module's status.
      {0, 0, 0x40, false, 0},
      {0, 1, 0x40, false, 0x31000001},
      {0, 15, 0x00, false, 0x3100000F},
      {0, 0x40, 0x40, false, 0x31000040},  // an echo where a status was due
      {0, 255, 0x57, false, 0x310000FF},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kora::CheckReplyStatus(c.result, c.type, c.command, c.echo), c.expected)
        << "type " << int(c.type) << " command " << int(c.command) << (c.echo ? " echo" : " status");
}

TEST(ReplyStatusTest, EchoRangesCoverEveryType) {
  // Every type byte lands in exactly one class: the command itself, a module status, unexpected.
  int status = 0, unexpected = 0, own = 0;
  for (int t = 0; t < 256; ++t) {
    const uint32_t r = kora::CheckReplyStatus(0, uint8_t(t), 0x47, true);
    if (r == 0) ++own;
    else if (r == 0x31000000u + uint32_t(t)) ++status;
    else if (r == 0x30000015u) ++unexpected;
  }
  EXPECT_EQ(own, 1);
  EXPECT_EQ(status, 30 + 6);
  EXPECT_EQ(unexpected, 256 - 1 - 36);
}

TEST(ByteOrderTest, FieldsAreBigEndian) {
  uint8_t b[4] = {};
  kora::PutU32(b, 0x12345678);
  EXPECT_EQ(Hex(Bytes(b, b + 4)), "12 34 56 78");
  EXPECT_EQ(kora::GetU32(b), 0x12345678u);
  kora::PutU16(b, 0xABCD);
  EXPECT_EQ(b[0], 0xAB);
  EXPECT_EQ(b[1], 0xCD);
  EXPECT_EQ(kora::GetU16(b), 0xABCD);
}

}  // namespace

}  // namespace protocol_test
