// Identification without a line: the parse of the identity block and info reply, the model table
// with its compare lengths, the pin maps and the channel counts.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kora_fixture.h"
#include "module_descriptor.h"

namespace descriptor_test {

namespace {

using kora::CModuleDescriptor;
using kora::PinMap;

// The defaults give a block with T flag 1, gain correction 0 and calibration argument flag 1, so a
// test sets just the fields it varies. The part number has no default: left empty it matches no
// row of the model table, and a test that needs a model must set it.
struct BlockFields {
  std::string serial = "SN123456";
  std::string part;
  std::string revision = "C07";
  uint8_t byte36 = 'T';
  uint8_t byte38 = 0;
  std::array<uint8_t, 3> build{'K', 12, 250};
  uint8_t byte58 = 'Y';
};

// Lays the fields out at the offsets Parse reads from. The text fields have a fixed width and no
// terminator: the serial fills bytes 1 to 8 and the part number starts right behind it at 9, so a
// parse that runs one byte too far picks up its neighbour.
std::array<uint8_t, 255> Block(const BlockFields& f) {
  std::array<uint8_t, 255> b{};
  b.fill(0x20);  // bytes that are not interpreted hold something other than zero
  // A short text is filled up with zeros and a long one is cut at the width. The ten characters of
  // "KM-0217-30" therefore leave a zero at offset 19, not the 0x20 of the fill.
  auto put = [&](size_t at, const std::string& s, size_t width) {
    for (size_t i = 0; i < width; ++i) b[at + i] = i < s.size() ? uint8_t(s[i]) : 0;
  };
  put(1, f.serial, 8);
  put(9, f.part, 11);
  put(21, f.revision, 3);
  b[36] = f.byte36;
  b[38] = f.byte38;
  b[50] = f.build[0];
  b[51] = f.build[1];
  b[52] = f.build[2];
  b[58] = f.byte58;
  return b;
}

// The letters directly behind the five version characters would show up in the firmware text if
// the parse took more than it should.
const std::vector<uint8_t> kInfo = {'4', '.', '0', '2', 'B', 'x', 'y', 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Turns the first n of the 80 entries into a vector that can be compared with a list of that
// length; n must not exceed 80.
std::vector<int> Map(const std::array<uint8_t, 80>& m, size_t n) { return std::vector<int>(m.begin(), m.begin() + long(n)); }

// A fresh descriptor is not all zero. Type 0 stands for no known model, yet both flags are 1, the
// map is C with its channel 34, and the counts 9 and 5 are those of type 0 in the count test
// below.
TEST(DescriptorTest, ConstructionValues) {
  CModuleDescriptor d;
  EXPECT_EQ(d.GetDeviceType(), 0u);
  EXPECT_EQ(d.GetGeneration(), 0u);
  EXPECT_EQ(d.GetAcquisitionType(), 0u);
  EXPECT_EQ(d.GetTFlag(), 1u);
  EXPECT_EQ(d.GetCalArgumentFlag(), 1u);
  EXPECT_EQ(d.GetGainCorrection(), 0);
  EXPECT_EQ(d.GetPinMapId(), PinMap::C);
  EXPECT_EQ(d.GetColdJunctionChannel(), 34);
  EXPECT_TRUE(d.GetAuxChannels().empty());
  EXPECT_EQ(d.GetBattMonChannel(), -1);
  EXPECT_EQ(d.GetBattMonOutputIndex(), -1);
  EXPECT_EQ(d.GetNumLogicalChannels(), 9u);
  EXPECT_EQ(d.GetNumPhysicalChannels(), 5u);
}

TEST(DescriptorTest, PinMapsAsWired) {
  EXPECT_EQ(Map(kora::PinMapTable(PinMap::A), 19),
            (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 0}));
  EXPECT_EQ(Map(kora::PinMapTable(PinMap::B), 18),
            (std::vector<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 1, 3, 5, 7, 9, 11, 13, 15, 0}));
  // Builds the 36 expected entries: 17 even numbers from 0 to 32, 17 odd ones from 1 to 33, then
  // 35 and 0. The number 34 is left out; it is the cold junction channel that goes with this map.
  std::vector<int> c;
  for (int k = 0; k <= 32; k += 2) c.push_back(k);
  for (int k = 1; k <= 33; k += 2) c.push_back(k);
  c.push_back(35);
  c.push_back(0);
  EXPECT_EQ(Map(kora::PinMapTable(PinMap::C), 36), c);
  // Map C is the longest with 36 entries; behind it the tables of 80 must read as zero.
  for (PinMap m : {PinMap::A, PinMap::B, PinMap::C})
    for (size_t i = 36; i < 80; ++i) EXPECT_EQ(kora::PinMapTable(m)[i], 0);
}

TEST(DescriptorTest, ChannelCountsAndBanksByType) {
  struct Row {
    uint32_t type, logical, physical;
    bool dual;
  };
  // The physical count cannot be derived by halving the logical one: type 2 has 17 and 10. In the
  // two types without dual banks, 4 and 5, both counts are equal. Type 0 still gets usable counts
  // instead of zeros.
  for (const Row& r : std::vector<Row>{{0, 9, 5, true}, {1, 9, 5, true}, {2, 17, 10, true}, {3, 34, 17, true},
                                       {4, 34, 34, false}, {5, 17, 17, false}, {6, 9, 5, true}}) {
    EXPECT_EQ(kora::LogicalChannelCount(r.type), r.logical) << r.type;
    EXPECT_EQ(kora::PhysicalChannelCount(r.type), r.physical) << r.type;
    EXPECT_EQ(kora::HasDualBankADCs(r.type), r.dual) << r.type;
  }
}

TEST(DescriptorTest, ParseTakesEveryFieldFromItsOffset) {
  BlockFields f;
  f.part = "KM-0434-A02";
  CModuleDescriptor d;
  d.Parse(Block(f), kInfo);
  EXPECT_EQ(std::string(d.GetSerial().data()), "SN123456");
  EXPECT_EQ(std::string(d.GetPartNumber().data()), "KM-0434-A02");
  // The wide copy has to hold all 11 characters, the last at index 10, and its own terminator at
  // index 11.
  EXPECT_EQ(d.GetPartNumberWide()[10], u'2');
  EXPECT_EQ(d.GetPartNumberWide()[11], 0);
  EXPECT_EQ(std::string(d.GetRevision().data()), "C07");
  EXPECT_EQ(std::string(d.GetFirmware().data()), "4.02B");  // 5 characters of the info reply
  for (size_t i = 5; i < d.GetFirmware().size(); ++i) EXPECT_EQ(d.GetFirmware()[i], 0);
  EXPECT_EQ(d.GetTFlag(), 1u);
  EXPECT_EQ(d.GetCalArgumentFlag(), 1u);
  EXPECT_EQ(d.GetGainCorrection(), 0);
  EXPECT_EQ(d.GetBuildCode(), (std::array<uint8_t, 3>{'K', 12, 250}));
  EXPECT_EQ(d.GetDeviceType(), 4u);
  EXPECT_EQ(d.GetGeneration(), 2u);
  // The auxiliary channels of type 4 continue the numbering after its 34 logical channels, 0 to
  // 33.
  EXPECT_EQ(std::vector<uint32_t>(d.GetAuxChannels().begin(), d.GetAuxChannels().end()),
            (std::vector<uint32_t>{34, 35, 36, 37, 38, 39}));
}

TEST(DescriptorTest, FlagBytes) {
  struct Case {
    uint8_t byte36, byte38, byte58;
    uint32_t tFlag;
    int8_t gain;
    uint32_t calArgument;
  };
  // Just the exact letter or number changes a flag, and the fallbacks differ. Anything but 'T'
  // gives T flag 0, lower case included, while anything but 'F' leaves the calibration argument
  // flag at 1. The gain correction is -1 for the byte 1 alone; 2 and 0xFF give 0.
  const std::vector<Case> cases = {
      {'T', 1, 'F', 1, -1, 0}, {'t', 0, 'f', 0, 0, 1}, {'N', 2, 'Y', 0, 0, 1},
      {0, 0xFF, 0, 0, 0, 1},   {'T', 0, 'F', 1, 0, 0},
  };
  for (const Case& c : cases) {
    BlockFields f;
    f.part = "KM-0217-001";
    f.byte36 = c.byte36;
    f.byte38 = c.byte38;
    f.byte58 = c.byte58;
    CModuleDescriptor d;
    d.Parse(Block(f), kInfo);
    EXPECT_EQ(d.GetTFlag(), c.tFlag) << int(c.byte36);
    EXPECT_EQ(d.GetGainCorrection(), c.gain) << int(c.byte38);
    EXPECT_EQ(d.GetCalArgumentFlag(), c.calArgument) << int(c.byte58);
  }
}

TEST(DescriptorTest, PartNumberCompareLengths) {
  struct Case {
    const char* part;
    uint32_t type, generation, acquisition;
  };
  // The character after the second dash picks the generation: "KV-0217-0" is 1 and "KV-0217-2" is
  // 2. "KM-0217-30" fails although "KM-0217-301" is a model, because the eleventh byte compared is
  // a zero. The compare is case-sensitive.
  const std::vector<Case> cases = {
      {"KV-0217-2AB", 2, 2, 2},  // a 9-character row: the last two characters do not matter
      {"KV-0217-0\x01\xFF", 2, 1, 2},
      {"KV-0434-2  ", 4, 2, 2},
      {"KM-0217-001", 2, 1, 0},
      {"KM-0217-00X", 0, 0, 0},  // an 11-character row needs all 11
      {"KM-0217-30", 0, 0, 0},
      {"km-0217-001", 0, 0, 0},
      {"KV-0217-4ZZ", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    BlockFields f;
    f.part = c.part;
    CModuleDescriptor d;
    d.Parse(Block(f), kInfo);
    EXPECT_EQ(d.GetDeviceType(), c.type) << c.part;
    EXPECT_EQ(d.GetGeneration(), c.generation) << c.part;
    EXPECT_EQ(d.GetAcquisitionType(), c.acquisition) << c.part;
  }
}

TEST(DescriptorTest, MapAndColdJunctionChannelFollowTheModel) {
  struct Case {
    const char* part;
    PinMap map;
    uint8_t coldJunction;
  };
  // The device type alone does not decide the map: "KM-0217-001" and "KV-0217-2xx" are both type
  // 2, but the first is generation 1 with map A and the second generation 2 with map B.
  for (const Case& c : std::vector<Case>{{"KM-0217-001", PinMap::A, 0},
                                         {"KV-0217-2xx", PinMap::B, 18},
                                         {"KM-0217-301", PinMap::B, 18},
                                         {"KM-0334-001", PinMap::C, 34},
                                         {"KM-0434-3V1", PinMap::C, 34},
                                         {"KM-0517-A01", PinMap::C, 34}}) {
    BlockFields f;
    f.part = c.part;
    // A new descriptor for each case, since a part number that matched nothing would otherwise
    // keep the map of the case before and could pass unnoticed.
    CModuleDescriptor d;
    d.Parse(Block(f), kInfo);
    EXPECT_EQ(d.GetPinMapId(), c.map) << c.part;
    EXPECT_EQ(d.GetColdJunctionChannel(), c.coldJunction) << c.part;
  }

  // An unknown model keeps the choice it had; the model itself becomes unknown.
  CModuleDescriptor d;
  BlockFields f;
  f.part = "KM-0217-001";
  // Map A differs from the construction value C, so finding A after the second parse proves that
  // the choice was kept and not reset.
  d.Parse(Block(f), kInfo);
  f.part = "XX-0000-000";
  d.Parse(Block(f), kInfo);
  EXPECT_EQ(d.GetDeviceType(), 0u);
  EXPECT_EQ(d.GetPinMapId(), PinMap::A);
  EXPECT_EQ(d.GetColdJunctionChannel(), 0);
  EXPECT_TRUE(d.GetAuxChannels().empty());
  EXPECT_EQ(d.GetBattMonOutputIndex(), -1);
}

TEST(DescriptorTest, DallasChipIndexByRole) {
  struct Case {
    const char* part;
    std::array<int32_t, 6> byRole;  // roles 0 to 5
  };
  // Role 3 depends on the model: chip 2 on "KM-0434-002", chip 0 on the others. Roles 0 and 5 have
  // no chip and give -1.
  for (const Case& c : std::vector<Case>{{"KM-0434-002", {-1, 1, 0, 2, 3, -1}},
                                         {"KM-0334-002", {-1, 1, 0, 0, 3, -1}},
                                         {"KM-0217-001", {-1, 1, 0, 0, 3, -1}},
                                         {"KM-0517-301", {-1, 1, 0, 0, 3, -1}}}) {
    BlockFields f;
    f.part = c.part;
    CModuleDescriptor d;
    d.Parse(Block(f), kInfo);
    for (int32_t role = 0; role < 6; ++role) EXPECT_EQ(d.GetDallasChipIndex(role), c.byRole[size_t(role)]) << c.part;
    // A negative role must give -1 too and not be used as an index.
    EXPECT_EQ(d.GetDallasChipIndex(-7), -1);
  }
}

TEST(DescriptorTest, TextsStopAtTheirLengthAndShortInfoIsZeroFilled) {
  BlockFields f;
  f.part = "KM-0217-001";
  f.serial = "ABCDEFGH";
  CModuleDescriptor d;
  // Two bytes are fewer than the five of a firmware text; the rest must be zero, so the string
  // ends after "7.".
  const std::vector<uint8_t> shortInfo = {'7', '.'};
  d.Parse(Block(f), shortInfo);
  EXPECT_EQ(std::string(d.GetFirmware().data()), "7.");
  EXPECT_EQ(d.GetSerial()[8], 0);
  EXPECT_EQ(d.GetPartNumber()[11], 0);
  EXPECT_EQ(d.GetRevision()[3], 0);
}

}  // namespace

}  // namespace descriptor_test
