// The list-file headers and the section character table shared by both halves.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "korafile_fixture.h"
#include "labview_templates.h"

namespace templates_test {

using kftest::Builder;
using kftest::Bytes;
using labview::HeaderTemplate;
using labview::ListHeader;

namespace {

Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }
// Each byte is widened before the shift, because a promoted int shifted by 24 could run into the
// sign bit. There is no bounds check, so the caller asserts the size first.
uint32_t BE32(const Bytes& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The numbers depend on each other. The descriptor starts at 16, so its size is D - 16, and the
// header ends 512 bytes after D. For the user list, 88 - 16 = 72 and 88 + 512 = 600.
struct HeaderCase {
  ListHeader which;
  const char* fixture;
  size_t size;
  uint32_t dataOffsetAt;  // D
  uint16_t descriptorSize;
  uint8_t lastDescriptorByte;  // the filler of the outer descriptor, or the last name character
};

}  // namespace

TEST(HeaderTemplates, LayoutAndDescriptorsMatchTheListFiles) {
  const HeaderCase cases[] = {
      {ListHeader::SystemList, "system", 760, 248, 232, 0x63},
      {ListHeader::TestSpecV2, "testv2", 1292, 780, 764, 'd'},  // ends "...Test Record"
      {ListHeader::TestSpecV1, "testv1", 1278, 766, 750, 'd'},
      {ListHeader::UserList, "user", 600, 88, 72, 0x00},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.fixture);
    const Bytes h = ToBytes(HeaderTemplate(c.which));
    // An assertion that stops the test, because the lines below index into the header.
    ASSERT_EQ(h.size(), c.size);
    EXPECT_EQ(std::string(h.begin(), h.begin() + 4), "DTLG");
    EXPECT_EQ(BE32(h, 4), 2u);
    EXPECT_EQ(BE32(h, 8), 1u);
    EXPECT_EQ(BE32(h, 12), c.dataOffsetAt);
    EXPECT_EQ(uint16_t(h[16] << 8 | h[17]), c.descriptorSize);
    // The descriptor's size word counts itself, so the last byte is at 16 + size - 1, which is 87
    // for the user list.
    EXPECT_EQ(h[16 + c.descriptorSize - 1], c.lastDescriptorByte);
    EXPECT_EQ(BE32(h, c.dataOffsetAt), c.size);  // the data offset is the header's size
    for (size_t i = c.dataOffsetAt + 4; i < h.size(); ++i) ASSERT_EQ(h[i], 0) << "at " << i;
    // The whole header equals one built by the tests' own descriptor writer.
    EXPECT_EQ(h, kftest::FixtureHeader(c.fixture));
  }
}

// Each size word counts its whole element, itself included, and a filler byte makes odd lengths
// even. "User Name" takes 2 + 2 + 1 + 9 = 14 bytes and needs none; "User PIN" takes 13 and gets
// one. The cluster is 6 + 14 + 14 + 10 = 44, and the array 10 + 44 + 18 = 72. Fillers are compared
// too, and they are not all zero.
TEST(HeaderTemplates, UserListDescriptorBytes) {
  Builder d;
  d.u16(72).u8(0x40).u8(0x40).u16(1).u32(0xFFFFFFFF);                  // named array, 1 dim, -1
  d.u16(44).u8(0x00).u8(0x50).u16(3);                                  // unnamed cluster of three
  d.u16(14).u8(0x40).u8(0x30).u8(9).text("User Name");                 // string
  d.u16(14).u8(0x40).u8(0x30).u8(8).text("User PIN").u8(0x67);         // string + filler
  d.u16(10).u8(0x40).u8(0x20).u8(5).text("Admin");                     // boolean
  d.u8(16).text("User List Record").u8(0x00);                          // the array's name + filler
  const Bytes h = ToBytes(HeaderTemplate(ListHeader::UserList));
  ASSERT_EQ(d.size(), 72u);
  EXPECT_EQ(Bytes(h.begin() + 16, h.begin() + 88), d.bytes());
}

TEST(HeaderTemplates, SystemListFirstElementsAndTestSpecVersionsDiffer) {
  const Bytes s = ToBytes(HeaderTemplate(ListHeader::SystemList));
  Builder d;
  d.u16(232).u8(0x40).u8(0x50).u16(3);
  d.u16(16).u8(0x40).u8(0x30).u8(11).text("Track Label");
  d.u16(180).u8(0x40).u8(0x40).u16(1).u32(0xFFFFFFFF);
  d.u16(162).u8(0x00).u8(0x50).u16(5);
  d.u16(16).u8(0x40).u8(0x30).u8(10).text("Track Name").u8(0x6C);
  // Only the first 54 bytes are compared. The outer sizes 232, 180 and 162 count elements that are
  // not written out here.
  EXPECT_EQ(Bytes(s.begin() + 16, s.begin() + 16 + long(d.size())), d.bytes());

  // Version 2 adds one element: its cluster counts 22 elements, version 1 counts 21.
  const Bytes v1 = ToBytes(HeaderTemplate(ListHeader::TestSpecV1));
  const Bytes v2 = ToBytes(HeaderTemplate(ListHeader::TestSpecV2));
  // The outer cluster starts at 16 with its size and type words, so its element count is the word
  // at 20.
  EXPECT_EQ(v1[20] << 8 | v1[21], 21);
  EXPECT_EQ(v2[20] << 8 | v2[21], 22);
  // Equal pointers show that the template is stored once and not rebuilt for each call.
  EXPECT_EQ(HeaderTemplate(ListHeader::TestSpecV1).data(), HeaderTemplate(ListHeader::TestSpecV1).data())
      << "built once";
}

// Each decodable character must map to an index that maps back to it, so no two share an index.
// Together with the count of 64 this proves that the table covers the alphabet exactly.
TEST(SectionTable, AlphabetAndInverseAgree) {
  ASSERT_EQ(std::string(labview::kSectionAlphabet), std::string(kftest::kAlphabet));
  const uint8_t* inverse = labview::SectionDecodeTable();
  int decodable = 0;
  // The counter is an int because a uint8_t would wrap at 255 and the loop would never end.
  for (int c = 0; c < 256; ++c) {
    if (inverse[c] == labview::kSectionNotDecodable) continue;
    ++decodable;
    ASSERT_LT(inverse[c], 64);
    EXPECT_EQ(uint8_t(labview::kSectionAlphabet[inverse[c]]), c);
  }
  EXPECT_EQ(decodable, 64);
  // '=' is among the rejected characters: the encoding has no padding sign.
  for (int c : {0, int('='), int('*'), int('-'), int(' '), 0x80, 0xC1, 0xFF}) EXPECT_EQ(inverse[c], labview::kSectionNotDecodable) << c;
}

// Lengths 0 to 40 cover empty input and every remainder of a division by 3, so short last groups
// are tested as well. The fixed seed gives the same bytes on every run.
TEST(SectionTable, EncodeAndDecodeAgreeWithTheGroupRule) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    Bytes plain(n);
    for (auto& b : plain) b = uint8_t(rng());
    std::string chars(labview::EncodedLength(n), '?');
    ASSERT_EQ(labview::EncodeSection(plain.data(), n, chars.data()), chars.size());
    EXPECT_EQ(chars, kftest::TestEncode(plain));
    Bytes back(labview::DecodedLength(chars.size()));
    size_t got = 0;
    ASSERT_TRUE(labview::DecodeSection(chars.data(), chars.size(), back.data(), &got));
    EXPECT_EQ(got, n);
    EXPECT_EQ(back, plain);
  }
  // Group values: b0 + 256 b1 + 65536 b2, lowest six bits first.
  const uint8_t group[3] = {0x01, 0x00, 0x00};
  char out[4];
  labview::EncodeSection(group, 3, out);
  EXPECT_EQ(std::string(out, 4), "BAAA");

  // The bad character opens the second group, after a good first one. The length output must stay
  // at 99 even though decoding had begun.
  const std::string bad = "AAAA*AAA";
  uint8_t sink[6];
  size_t got = 99;
  EXPECT_FALSE(labview::DecodeSection(bad.data(), bad.size(), sink, &got));
  EXPECT_EQ(got, 99u);
}

}  // namespace templates_test
