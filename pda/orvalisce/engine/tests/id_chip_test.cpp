// ID-chip blocks: headers, the four configuration formats, resistance standards and chains, built
// by the test's own encoder and read back through the engine's decoder.
#include "engine/id_chip.h"

#include <gtest/gtest.h>

#include <string>

#include "korafile/config_exports.h"
#include "module_images.h"

namespace id_chip_test {

using namespace images;
using engine::ID_ERR_BLOCK_OVERRUN;
using engine::ID_ERR_CONNECTOR_MISMATCH;
using engine::ID_ERR_MAGIC;
using engine::ID_ERR_SENSOR_MISMATCH;
using engine::ID_ERR_SHORT_HEADER;
using engine::ID_ERR_TYPE;
using engine::ID_ERR_UNKNOWN_FORMAT;
using engine::ID_ERR_VERSION;

namespace {

std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

ChipSensor Sensor(int i) {
  ChipSensor s;
  s.radius = 10.5f * float(i + 1);
  s.theta = 45.25f * float(i);
  s.thetaText = int16_t(-3 + i);
  s.connector = uint8_t(i % 2);
  s.pin = uint8_t(i + 1);
  s.method = int8_t(i == 2 ? -1 : i + 3);
  s.gain = uint8_t(i % 4);
  s.acquire = uint8_t(i % 2 ? 0 : 1);
  s.offset = 0.125f * float(i);
  for (int k = 0; k <= i; ++k) s.coefs.push_back(1.5 * k - 0.0625 * i);
  s.name = "Sensor " + std::to_string(i + 1);
  s.type = i % 2 ? "RTD" : "TC-K";
  s.attributes = i == 1 ? "" : "ATTR=" + std::to_string(i);
  return s;
}

ChipConfig SampleConfig(int sensors, int connectors) {
  ChipConfig c;
  c.waferId = {1, 2, 3, 4, 5, 6};
  c.calDate = 3800000000u;
  c.dueDate = 3830000000u;
  c.calId = 0xCAFE0001;
  c.radius = 150.0f;
  c.flat = 270.5f;
  c.width = 57.5f;
  c.style = 1;
  c.part = "WF-300-17";
  c.serial = "SN0042";
  c.description = "Test wafer, 300 mm";
  c.appendix = "appendix text";
  for (int i = 0; i < sensors; ++i) c.sensors.push_back(Sensor(i));
  for (int i = 0; i < connectors; ++i) {
    ChipConnector k;
    k.id = {uint8_t(0x1F + i), 0xA0, 0x0B, 0xC3, 0x00, uint8_t(0xFE - i)};
    k.type = uint8_t(2 + i);
    k.lastPin = uint8_t(17 + i);
    k.sensor = Sensor(5 + i);
    k.sensor.name = "CJ" + std::to_string(i);
    k.attributes = "CONN" + std::to_string(i);
    c.connectors.push_back(k);
  }
  return c;
}

// The overlay's new acquisition settings for a configuration like SampleConfig.
ChipConfig SampleOverlay(int sensors, int connectors) {
  ChipConfig o;
  o.calDate = 3900000000u;
  o.dueDate = 3930000000u;
  o.calId = 77;
  o.description = "recalibrated";
  for (int i = 0; i < sensors; ++i) {
    ChipSensor s;
    s.connector = 1;
    s.pin = uint8_t(30 + i);
    s.method = 9;
    s.gain = 3;
    s.acquire = 1;
    s.offset = -0.5f;
    s.coefs = {0.0, 1000.0 + i};
    s.attributes = "NEW" + std::to_string(i);
    o.sensors.push_back(s);
  }
  for (int i = 0; i < connectors; ++i) {
    ChipConnector k;
    k.id = {0x98, 0x76, 0x54, 0x32, 0x10, uint8_t(i)};
    k.lastPin = uint8_t(40 + i);
    k.sensor.pin = uint8_t(50 + i);
    k.sensor.method = 5;
    k.sensor.coefs = {2.0, 3.0, 4.0};
    k.sensor.attributes = "CJNEW";
    o.connectors.push_back(k);
  }
  return o;
}

std::u16string ConnectorText(const std::array<uint8_t, 6>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::u16string s;
  for (uint8_t b : id) {
    s.push_back(char16_t(digits[b & 15]));
    s.push_back(char16_t(digits[b >> 4]));
  }
  return s;
}

void ExpectCoefs(const CSensorConfig& s, const std::vector<double>& coefs) {
  ASSERT_EQ(s.GetNCoefs(), int32_t(coefs.size()));
  for (size_t k = 0; k < coefs.size(); ++k) EXPECT_EQ(s.GetCoefs()[k], coefs[k]) << k;
}

// The acquisition settings every format carries.
void ExpectAcquisition(const CSensorConfig& s, const ChipSensor& e, bool withConnector) {
  EXPECT_EQ(s.GetPin(), e.pin);
  EXPECT_EQ(int(s.GetMethod()), int(e.method));
  EXPECT_EQ(s.GetGain(), e.gain);
  EXPECT_EQ(s.GetAcquire(), e.acquire);
  EXPECT_EQ(s.GetOffsetV(), double(e.offset));
  EXPECT_EQ(int(s.GetConnector()), withConnector ? int(e.connector) : 0);
  ExpectCoefs(s, e.coefs);
}
void ExpectFullSensor(const CSensorConfig& s, const ChipSensor& e, bool withConnectorAndAttributes) {
  EXPECT_EQ(s.GetRadius(), double(e.radius));
  EXPECT_EQ(s.GetTheta(), double(e.theta));
  EXPECT_EQ(s.GetThetaText(), e.thetaText);
  EXPECT_EQ(std::u16string(s.GetName()), W(e.name));
  EXPECT_EQ(std::u16string(s.GetType()), W(e.type));
  EXPECT_EQ(std::u16string(s.GetAttributes()), withConnectorAndAttributes ? W(e.attributes) : u"");
  ExpectAcquisition(s, e, withConnectorAndAttributes);
}

struct ConfigDeleter {
  void operator()(CWaferConfig* c) const { DisposeWaferConfig(c); }
};
using ConfigPtr = std::unique_ptr<CWaferConfig, ConfigDeleter>;
ConfigPtr NewConfig() {
  CWaferConfig* c = nullptr;
  EXPECT_EQ(AllocateBlankWaferConfig(&c, 0), 0u);
  return ConfigPtr(c);
}

IdChipHeader HeaderOf(const Bytes& block) {
  IdChipHeader h;
  EXPECT_EQ(ParseIdChipHeader(&h, block.data(), block.size()), 0u);
  return h;
}

uint32_t Parse(const Bytes& block, CWaferConfig* config, size_t length = SIZE_MAX) {
  IdChipHeader h = HeaderOf(block);
  return ParseIdChipConfigBlock(&h, config, block.data(), std::min(length, block.size()), h.format);
}

}  // namespace

// ---- Headers ------------------------------------------------------------------------------------------------

TEST(IdChipHeader, DecodesFieldsAndTakesTheLastWordInUseAsTheBlockLength) {
  struct Case {
    std::array<uint16_t, 10> words;
    uint32_t length;
  } cases[] = {
      {{28, 60, 0, 0xFFFF, 140, 0, 0, 0, 0, 0xFFFF}, 140},
      {{28, 60, 90, 0, 0, 0, 0, 0, 0, 0x0200}, 0x0200},  // the next block's address is the last word
      {{0xFFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFFFF}, 9},
  };
  for (const auto& c : cases) {
    Writer w;
    w.u32(0x566C7472).u8(1).u8(1).u8(2).u8(0x7E);
    for (uint16_t x : c.words) w.u16(x);
    IdChipHeader h;
    ASSERT_EQ(ParseIdChipHeader(&h, w.bytes.data(), w.size()), 0u);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.format, 2);
    EXPECT_EQ(h.reserved, 0x7E);
    EXPECT_EQ(h.words, c.words);
    EXPECT_EQ(h.blockLength, c.length);
    EXPECT_EQ(h.NextAddress(), c.words[9]);
  }
}

TEST(IdChipHeader, RefusesInTheOrderLengthMagicVersionType) {
  auto header = [](uint32_t magic, uint8_t version, uint8_t type) {
    Writer w;
    w.u32(magic).u8(version).u8(type).u8(0).u8(0).zeros(20);
    return w.bytes;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    size_t length;
    uint32_t result;
  } cases[] = {
      {"27 bytes", header(0, 9, 9), 27, ID_ERR_SHORT_HEADER},
      {"magic before version", header(0x566C7473, 2, 0), 28, ID_ERR_MAGIC},
      {"version 2", header(0x566C7472, 2, 1), 28, ID_ERR_VERSION},
      {"version before type", header(0x566C7472, 0, 0), 28, ID_ERR_VERSION},
      {"type 0", header(0x566C7472, 1, 0), 28, ID_ERR_TYPE},
      {"type 3", header(0x566C7472, 1, 3), 28, ID_ERR_TYPE},
      {"type 2", header(0x566C7472, 1, 2), 28, 0},
  };
  for (const auto& c : cases) {
    IdChipHeader h;
    h.type = 99;
    EXPECT_EQ(ParseIdChipHeader(&h, c.bytes.data(), c.length), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(h.type, 99) << c.what << ": header written on failure";
    }
  }
  IdChipHeader h;
  EXPECT_EQ(ParseIdChipHeader(nullptr, cases[0].bytes.data(), 28), engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(ParseIdChipHeader(&h, nullptr, 28), engine::GEN_ERR_BAD_ARGUMENTS);
}

TEST(IdChipPayload, SubstitutionTableIsXorA5AndSparesTheHeader) {
  for (int b = 0; b < 256; ++b) EXPECT_EQ(kIdChipSubstitution[size_t(b)], uint8_t(b ^ 0xA5)) << b;
  Bytes block(40);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  Bytes decoded = block;
  DecodeIdChipPayload(decoded.data(), decoded.size());
  for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(decoded[i], i < 28 ? block[i] : uint8_t(block[i] ^ 0xA5)) << i;
}

TEST(IdChipPayload, ConnectorIdIsLowNibbleFirst) {
  const uint8_t id[6] = {0x1F, 0xA0, 0x0B, 0xC3, 0x00, 0xFE};
  EXPECT_EQ(FormatConnectorId(id), u"F10AB03C00EF");
}

// ---- Formats --------------------------------------------------------------------------------------------------

class IdChipFormat01 : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(IdChipFormat01, DecodesEverySection) {
  auto [format, reversed] = GetParam();
  ChipConfig c = SampleConfig(4, 0);
  Bytes block = Format01(c, uint8_t(format), 0xFFFF, reversed);
  auto config = NewConfig();
  config->SetDescription(u"kept");
  ASSERT_EQ(Parse(block, config.get()), 0u);
  EXPECT_EQ(config->GetRadiusOrX(), 150.0);
  EXPECT_EQ(config->GetFlatCenter(), 270.5);
  EXPECT_EQ(config->GetWidthOrY(), 57.5);
  EXPECT_EQ(int(config->GetStyle()), 1);
  EXPECT_EQ(config->GetCalDate(), c.calDate);
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-300-17");
  EXPECT_EQ(std::u16string(config->GetSerialNumber()), u"SN0042");
  EXPECT_EQ(std::u16string(config->GetDescription()), u"kept");
  EXPECT_EQ(config->GetNConnectors(), 0);
  ASSERT_EQ(config->GetNSensors(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Formats 0 and 1 carry neither the connector number nor the attributes.
    ExpectFullSensor(*config->GetSensor(i), c.sensors[size_t(i)], false);
  }
}

INSTANTIATE_TEST_SUITE_P(FormatsAndLayouts, IdChipFormat01,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(false, true)));

TEST(IdChipFormat, Format2DecodesConnectorsSensorsAndTexts) {
  ChipConfig c = SampleConfig(3, 2);
  Bytes block = Format2(c);
  auto config = NewConfig();
  ASSERT_EQ(Parse(block, config.get()), 0u);
  EXPECT_EQ(config->GetCalDate(), c.calDate);
  EXPECT_EQ(config->GetCalDueDate(), c.dueDate);
  EXPECT_EQ(config->GetCalibrationID(), c.calId);
  EXPECT_EQ(config->GetRadiusOrX(), 150.0);
  EXPECT_EQ(config->GetFlatCenter(), 270.5);
  EXPECT_EQ(config->GetWidthOrY(), 57.5);
  EXPECT_EQ(int(config->GetStyle()), 1);
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-300-17");
  EXPECT_EQ(std::u16string(config->GetSerialNumber()), u"SN0042");
  EXPECT_EQ(std::u16string(config->GetDescription()), u"Test wafer, 300 mm");
  EXPECT_EQ(std::u16string(config->GetAppendix()), u"appendix text");
  ASSERT_EQ(config->GetNSensors(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ExpectFullSensor(*config->GetSensor(i), c.sensors[size_t(i)], true);
  }
  ASSERT_EQ(config->GetNConnectors(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CConnectorConfig& k = *config->GetConnector(i);
    EXPECT_EQ(std::u16string(k.GetConnectorID()), ConnectorText(c.connectors[size_t(i)].id));
    EXPECT_EQ(int(k.GetConnectorType()), c.connectors[size_t(i)].type);
    EXPECT_EQ(k.GetLastUsedPin(), c.connectors[size_t(i)].lastPin);
    EXPECT_EQ(std::u16string(k.GetAttributes()), W(c.connectors[size_t(i)].attributes));
    ExpectFullSensor(*k.GetSensorConfig(), c.connectors[size_t(i)].sensor, true);
  }
}

TEST(IdChipFormat, Format3UpdatesAcquisitionAndKeepsIdentityAndPositions) {
  ChipConfig c = SampleConfig(3, 2);
  auto config = NewConfig();
  ASSERT_EQ(Parse(Format2(c), config.get()), 0u);
  ChipConfig o = SampleOverlay(3, 2);
  ASSERT_EQ(Parse(Format3(o), config.get()), 0u);

  EXPECT_EQ(config->GetCalDate(), o.calDate);
  EXPECT_EQ(config->GetCalDueDate(), o.dueDate);
  EXPECT_EQ(config->GetCalibrationID(), o.calId);
  EXPECT_EQ(std::u16string(config->GetDescription()), u"recalibrated");
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-300-17");
  ASSERT_EQ(config->GetNSensors(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CSensorConfig& s = *config->GetSensor(i);
    const ChipSensor& before = c.sensors[size_t(i)];
    EXPECT_EQ(std::u16string(s.GetName()), W(before.name));
    EXPECT_EQ(std::u16string(s.GetType()), W(before.type));
    EXPECT_EQ(s.GetRadius(), double(before.radius));
    EXPECT_EQ(s.GetTheta(), double(before.theta));
    EXPECT_EQ(s.GetThetaText(), before.thetaText);
    EXPECT_EQ(std::u16string(s.GetAttributes()), W(o.sensors[size_t(i)].attributes));
    ExpectAcquisition(s, o.sensors[size_t(i)], true);
  }
  ASSERT_EQ(config->GetNConnectors(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const CConnectorConfig& k = *config->GetConnector(i);
    EXPECT_EQ(std::u16string(k.GetConnectorID()), ConnectorText(o.connectors[size_t(i)].id));
    EXPECT_EQ(k.GetLastUsedPin(), o.connectors[size_t(i)].lastPin);
    // The overlay carries no connector type or attributes: the main block's stay.
    EXPECT_EQ(int(k.GetConnectorType()), c.connectors[size_t(i)].type);
    EXPECT_EQ(std::u16string(k.GetAttributes()), W(c.connectors[size_t(i)].attributes));
    EXPECT_EQ(std::u16string(k.GetSensorConfig()->GetName()), W(c.connectors[size_t(i)].sensor.name));
    ExpectAcquisition(*k.GetSensorConfig(), o.connectors[size_t(i)].sensor, true);
  }
}

TEST(IdChipFormat, Format3CountsMustMatchAndNothingChangesOtherwise) {
  struct Case {
    int sensors, connectors;
    uint32_t result;
  } cases[] = {{2, 2, ID_ERR_SENSOR_MISMATCH}, {4, 2, ID_ERR_SENSOR_MISMATCH}, {3, 1, ID_ERR_CONNECTOR_MISMATCH},
               {3, 0, ID_ERR_CONNECTOR_MISMATCH}};
  for (const auto& k : cases) {
    auto config = NewConfig();
    ASSERT_EQ(Parse(Format2(SampleConfig(3, 2)), config.get()), 0u);
    EXPECT_EQ(Parse(Format3(SampleOverlay(k.sensors, k.connectors)), config.get()), k.result);
    EXPECT_EQ(config->GetCalDate(), 3800000000u);
    EXPECT_EQ(config->GetSensor(0)->GetPin(), 1);
    EXPECT_EQ(std::u16string(config->GetDescription()), u"Test wafer, 300 mm");
  }
}

TEST(IdChipFormat, ResistanceStandardBlock) {
  for (size_t n : {size_t(3), size_t(0)}) {
    SCOPED_TRACE(n);
    ChipStandard s;
    for (size_t i = 0; i < n; ++i) s.resistances.push_back(99.5 + double(i) * 100.0);
    s.nominal = 100.0;
    s.calDate = 3700000000u;
    s.dueDate = 3731536000u;
    s.serial = "CP-1234";
    s.file = "pack1234.ohm";
    Bytes block = OhmBlock(s, 0xFFFF, 3);  // the format byte of a standard means nothing
    IdChipHeader h = HeaderOf(block);
    COhmCal cal;
    cal.SetCalPackID(u"kept");
    ASSERT_EQ(ParseIdChipOhmBlock(&h, &cal, block.data(), block.size()), 0u);
    ASSERT_EQ(cal.GetNResistors(), int32_t(n));
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(cal.GetResistances()[i], float(s.resistances[i]));
    EXPECT_EQ(cal.GetNominalResistance(), 100.0f);
    EXPECT_EQ(cal.GetCalDateSecs(), s.calDate);
    EXPECT_EQ(cal.GetCalDueDateSecs(), s.dueDate);
    EXPECT_EQ(std::u16string(cal.GetCalPackSerialNumber()), u"CP-1234");
    EXPECT_EQ(std::u16string(cal.GetFileName()), u"pack1234.ohm");
    EXPECT_EQ(std::u16string(cal.GetCalPackID()), u"kept");
  }
}

// A standard's block written out byte by byte from its layout, without the test's encoder: the
// resistances and the nominal value are 8-byte big-endian doubles in the chip.
TEST(IdChipFormat, ResistanceStandardBlockByHand) {
  const Bytes block = {
      'V', 'l', 't', 'r', 1, 2, 0, 0,                           // magic, version, type 2, format, reserved
      0x00, 0x1C, 0x00, 0x57, 0, 0, 0, 0, 0, 0,                 // W0 = 28, W1 = 87 (the block's end), W2..W4
      0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,                       // W5..W8, W9: no next block
      0x00, 0x03, 0x00, 0x00,                                   // 3 resistors, 2 bytes unused
      0x40, 0x59, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,           // 100.0
      0x40, 0x59, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,           // 100.5
      0x40, 0x5E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,           // 120.0
      0x40, 0x59, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00,           // nominal 100.25
      0xDC, 0x8B, 0x5E, 0x80,                                   // calibration date 3700121216
      0xDE, 0x6C, 0x91, 0x80,                                   // due date 3731657088
      0x00, 0x0D,                                               // length of the two strings
      'C', 'P', '-', '7', 0,                                    // cal pack serial number
      's', 't', 'd', '.', 'o', 'h', 'm', 0,                     // file name
  };
  ASSERT_EQ(block.size(), 87u);
  IdChipHeader h;
  ASSERT_EQ(ParseIdChipHeader(&h, block.data(), block.size()), 0u);
  ASSERT_EQ(h.blockLength, block.size());
  COhmCal cal;
  ASSERT_EQ(ParseIdChipOhmBlock(&h, &cal, block.data(), block.size()), 0u);
  ASSERT_EQ(cal.GetNResistors(), 3);
  EXPECT_EQ(cal.GetResistances()[0], 100.0f);
  EXPECT_EQ(cal.GetResistances()[1], 100.5f);
  EXPECT_EQ(cal.GetResistances()[2], 120.0f);
  EXPECT_EQ(cal.GetNominalResistance(), 100.25f);
  EXPECT_EQ(cal.GetCalDateSecs(), 3700121216u);
  EXPECT_EQ(cal.GetCalDueDateSecs(), 3731657088u);
  EXPECT_EQ(std::u16string(cal.GetCalPackSerialNumber()), u"CP-7");
  EXPECT_EQ(std::u16string(cal.GetFileName()), u"std.ohm");

  // A count that the block cannot hold as doubles (it could hold them as floats) is refused before
  // anything is read, and the standard keeps what it had.
  Bytes tooMany = block;
  tooMany[29] = 7;
  COhmCal untouched;
  EXPECT_EQ(ParseIdChipOhmBlock(&h, &untouched, tooMany.data(), tooMany.size()), ID_ERR_BLOCK_OVERRUN);
  EXPECT_EQ(untouched.GetNResistors(), 0);
}

// ---- Refusals -------------------------------------------------------------------------------------------

TEST(IdChipRefusal, ArgumentsTypesAndFormats) {
  Bytes config2 = Format2(SampleConfig(1, 0));
  Bytes ohm = OhmBlock(ChipStandard{});
  IdChipHeader h2 = HeaderOf(config2), hOhm = HeaderOf(ohm);
  auto config = NewConfig();
  COhmCal cal;
  EXPECT_EQ(ParseIdChipConfigBlock(&hOhm, config.get(), ohm.data(), ohm.size(), 0), ID_ERR_TYPE);
  EXPECT_EQ(ParseIdChipOhmBlock(&h2, &cal, config2.data(), config2.size()), ID_ERR_TYPE);
  EXPECT_EQ(ParseIdChipConfigBlock(&h2, config.get(), config2.data(), config2.size(), 4), ID_ERR_UNKNOWN_FORMAT);
  EXPECT_EQ(ParseIdChipConfigBlock(&h2, config.get(), config2.data(), config2.size(), -1), ID_ERR_UNKNOWN_FORMAT);
  EXPECT_EQ(ParseIdChipConfigBlock(&h2, nullptr, config2.data(), config2.size(), 2), engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(ParseIdChipConfigBlock(&h2, config.get(), nullptr, config2.size(), 2), engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(ParseIdChipConfigBlock(nullptr, config.get(), config2.data(), config2.size(), 2), engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(ParseIdChipOhmBlock(&hOhm, nullptr, ohm.data(), ohm.size()), engine::GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(config->GetNSensors(), 0);
}

// Damaged blocks: every one is refused with ID_ERR_BLOCK_OVERRUN and leaves the configuration as it
// was.
TEST(IdChipRefusal, DamagedBlocksAreRefusedWithoutTouchingTheConfiguration) {
  // Offsets inside the plain payload of a format-2 block with one sensor and no connector.
  ChipConfig one = SampleConfig(1, 0);
  Bytes good = Format2(one);
  IdChipHeader h = HeaderOf(good);
  const size_t sensorsAt = h.words[3];  // 2 unused, count, then the record
  const size_t recordAt = sensorsAt + 3;
  auto plainEdit = [&](const std::function<void(Bytes&)>& edit) {
    Bytes b = good;
    for (size_t i = 28; i < b.size(); ++i) b[i] ^= 0xA5;
    edit(b);
    for (size_t i = 28; i < b.size(); ++i) b[i] ^= 0xA5;
    return b;
  };
  auto setWord = [](Bytes& b, int word, uint16_t v) {
    b[8 + 2 * size_t(word)] = uint8_t(v >> 8);
    b[9 + 2 * size_t(word)] = uint8_t(v);
  };
  std::vector<ChipSensor> many(81, Sensor(0));
  ChipConfig tooMany = SampleConfig(0, 0);
  tooMany.sensors = many;
  ChipConfig eighty = tooMany;
  eighty.sensors.resize(80);

  struct Case {
    const char* what;
    Bytes block;
    uint32_t result;
  } cases[] = {
      {"80 sensors are taken", Format01(eighty, 0), 0},
      {"81 sensors, format 0", Format01(tooMany, 0), ID_ERR_BLOCK_OVERRUN},
      {"81 sensors, format 2", Format2(tooMany), ID_ERR_BLOCK_OVERRUN},
      {"fixed records shorter than their fields", Format01(SampleConfig(2, 0), 1, 0xFFFF, false, 17),
       ID_ERR_BLOCK_OVERRUN},
      {"fixed records of exactly their fields", Format01(SampleConfig(2, 0), 1, 0xFFFF, false, 18), 0},
      {"section offset beyond the block", plainEdit([&](Bytes& b) { setWord(b, 3, uint16_t(b.size() + 1)); }),
       ID_ERR_BLOCK_OVERRUN},
      {"sensor record length beyond the block",
       plainEdit([&](Bytes& b) {
         b[recordAt] = 0x7F;
         b[recordAt + 1] = 0xF0;
       }),
       ID_ERR_BLOCK_OVERRUN},
      {"negative sensor record length",
       plainEdit([&](Bytes& b) {
         b[recordAt] = 0xFF;
         b[recordAt + 1] = 0xFE;
       }),
       ID_ERR_BLOCK_OVERRUN},
      {"sensor record too short for its fields",
       plainEdit([&](Bytes& b) {
         b[recordAt] = 0;
         b[recordAt + 1] = 10;
       }),
       ID_ERR_BLOCK_OVERRUN},
      {"string without its end inside the block",
       plainEdit([&](Bytes& b) {
         // The appendix is the last string: remove its terminator.
         b.back() = 'x';
       }),
       ID_ERR_BLOCK_OVERRUN},
      {"counted string longer than the block",
       plainEdit([&](Bytes& b) {
         size_t at = b.size() - one.appendix.size() - 1 - 2;
         b[at] = 0x01;
         b[at + 1] = 0x00;
       }),
       ID_ERR_BLOCK_OVERRUN},
  };
  for (const auto& c : cases) {
    auto config = NewConfig();
    config->SetPartNumber(u"before");
    uint32_t r = Parse(c.block, config.get());
    EXPECT_EQ(r, c.result) << c.what;
    if (r != 0) {
      EXPECT_EQ(std::u16string(config->GetPartNumber()), u"before") << c.what;
      EXPECT_EQ(config->GetNSensors(), 0) << c.what;
    }
  }
}

// A block cut anywhere short of its end is refused: every field is checked before it is read.
TEST(IdChipRefusal, EveryTruncationIsRefused) {
  ChipConfig c = SampleConfig(3, 2);
  ChipStandard s{{100.0, 200.0}, 150.0, 1, 2, "SN", "F.ohm"};
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {{"format 0", Format01(c, 0)}, {"format 1 reversed", Format01(c, 1, 0xFFFF, true)},
               {"format 2", Format2(c)},     {"format 3", Format3(SampleOverlay(3, 2))},
               {"standard", OhmBlock(s)}};
  for (const auto& k : cases) {
    for (size_t length = 1; length <= k.block.size(); ++length) {
      IdChipHeader h = HeaderOf(k.block);
      // The cut block is copied so that a read past `length` would leave its allocation.
      Bytes cut(k.block.begin(), k.block.begin() + long(length));
      uint32_t r;
      if (h.type == 2) {
        COhmCal cal;
        r = ParseIdChipOhmBlock(&h, &cal, cut.data(), cut.size());
      } else {
        auto config = NewConfig();
        if (h.format == 3) {
          ASSERT_EQ(Parse(Format2(c), config.get()), 0u);
        }
        r = ParseIdChipConfigBlock(&h, config.get(), cut.data(), cut.size(), h.format);
      }
      EXPECT_EQ(r, length == k.block.size() ? 0u : ID_ERR_BLOCK_OVERRUN) << k.what << " cut to " << length;
    }
  }
}

// ---- Chains read from a chip -----------------------------------------------------------------------------

TEST(IdChipChain, SingleMainBlockWithoutOverlay) {
  ChipConfig c = SampleConfig(2, 0);
  FakeModule module;
  module.chips[1] = Format01(c, 1);
  IdChipChain chain;
  ASSERT_EQ(ReadIdChipHeaders(module, 1, &chain), 0u);
  EXPECT_TRUE(chain.hasMain);
  EXPECT_FALSE(chain.hasOverlay);
  EXPECT_EQ(chain.mainAddress, 0);
  EXPECT_EQ(chain.main.format, 1);
  EXPECT_EQ(chain.main.blockLength, module.chips[1].size());

  module.log.clear();
  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  int isStandard = -1;
  ASSERT_EQ(LoadIdChipContents(module, 1, &config, &standard, &isStandard), 0u);
  ConfigPtr owned(config);
  EXPECT_EQ(isStandard, 0);
  EXPECT_EQ(standard, nullptr);
  EXPECT_EQ(config->GetNSensors(), 2);
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-300-17");
  std::vector<std::string> expected = {"chip 1 0 28", "chip 1 0 " + std::to_string(module.chips[1].size())};
  EXPECT_EQ(module.log, expected);
}

TEST(IdChipChain, MainBlockThenOverlay) {
  ChipConfig c = SampleConfig(3, 2);
  ChipConfig o = SampleOverlay(3, 2);
  Bytes main = Format2(c);
  uint16_t overlayAt = uint16_t(main.size() + 40);  // not right behind the main block
  main = Format2(c, overlayAt);
  Bytes chip = main;
  chip.resize(overlayAt, 0xFF);
  Bytes overlay = Format3(o);
  chip.insert(chip.end(), overlay.begin(), overlay.end());
  FakeModule module;
  module.chips[0] = chip;

  IdChipChain chain;
  ASSERT_EQ(ReadIdChipHeaders(module, 0, &chain), 0u);
  EXPECT_TRUE(chain.hasMain);
  EXPECT_TRUE(chain.hasOverlay);
  EXPECT_EQ(chain.mainAddress, 0);
  EXPECT_EQ(chain.overlayAddress, overlayAt);
  EXPECT_EQ(chain.overlay.format, 3);

  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  int isStandard = -1;
  ASSERT_EQ(LoadIdChipContents(module, 0, &config, &standard, &isStandard), 0u);
  ConfigPtr owned(config);
  EXPECT_EQ(config->GetCalDate(), o.calDate);
  EXPECT_EQ(config->GetSensor(2)->GetPin(), 32);
  EXPECT_EQ(std::u16string(config->GetSensor(2)->GetName()), u"Sensor 3");
  EXPECT_EQ(std::u16string(config->GetConnector(1)->GetConnectorID()), ConnectorText(o.connectors[1].id));
}

TEST(IdChipChain, OverlayWithOtherCountsDisposesTheConfiguration) {
  Bytes main = Format2(SampleConfig(3, 2));
  main = Format2(SampleConfig(3, 2), uint16_t(main.size()));
  FakeModule module;
  module.chips[1] = Chip({main, Format3(SampleOverlay(2, 2))});
  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  int isStandard = -1;
  EXPECT_EQ(LoadIdChipContents(module, 1, &config, &standard, &isStandard), ID_ERR_SENSOR_MISMATCH);
  EXPECT_EQ(config, nullptr);
  EXPECT_EQ(standard, nullptr);
}

TEST(IdChipChain, ResistanceStandardIsTheMainBlock) {
  ChipStandard s{{10.0, 20.0, 30.0}, 20.0, 100, 200, "CP-9", "nine.ohm"};
  FakeModule module;
  module.chips[1] = OhmBlock(s);
  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  int isStandard = -1;
  ASSERT_EQ(LoadIdChipContents(module, 1, &config, &standard, &isStandard), 0u);
  EXPECT_EQ(isStandard, 1);
  EXPECT_EQ(config, nullptr);
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->GetNResistors(), 3);
  EXPECT_EQ(std::u16string(standard->GetFileName()), u"nine.ohm");
  COhmCal* again = standard;
  IdChipChain chain;
  ASSERT_EQ(ReadIdChipHeaders(module, 1, &chain), 0u);
  EXPECT_EQ(ReadIdChipOhmBlock(module, 1, &again, chain.main, 0), engine::GEN_ERR_BAD_ARGUMENTS);
  DisposeOhmCal(standard);
}

TEST(IdChipChain, BrokenChainsEndWithAnError) {
  ChipConfig c = SampleConfig(1, 0);
  Bytes b0 = Format01(c, 0);
  uint16_t len = uint16_t(b0.size());
  Bytes bigHeader = Format01(c, 0);
  bigHeader[8 + 2 * 5] = 0x23;  // W5, the length word: 9000 bytes
  bigHeader[9 + 2 * 5] = 0x28;
  Bytes version2 = Format01(c, 0);
  version2[4] = 2;
  Bytes noMagic(64, 0xFF);
  struct Case {
    const char* what;
    Bytes chip;
    uint32_t result;
    size_t reads;  // chip reads before the result
  } cases[] = {
      // Address 0 ends a chain, so a loop can only run through later blocks.
      {"a block pointing at itself", Chip({Format01(c, 0, len), Format01(c, 1, len)}), ID_ERR_BLOCK_OVERRUN, 2},
      {"three blocks in a ring", Chip({Format01(c, 0, len), Format01(c, 1, uint16_t(2 * len)), Format01(c, 1, len)}),
       ID_ERR_BLOCK_OVERRUN, 3},
      {"a header that would pass the end of the chip", Format01(c, 0, 0xFFF0), ID_ERR_BLOCK_OVERRUN, 1},
      {"header version 2", version2, ID_ERR_VERSION, 1},
      {"no header at all", noMagic, ID_ERR_MAGIC, 1},
      {"only an overlay", Format3(SampleOverlay(1, 0)), ID_ERR_UNKNOWN_FORMAT, 1},
      {"a block longer than the read buffer", bigHeader, ID_ERR_BLOCK_OVERRUN, 1},
  };
  for (const auto& k : cases) {
    FakeModule module;
    module.chips[1] = k.chip;
    CWaferConfig* config = nullptr;
    COhmCal* standard = nullptr;
    int isStandard = -1;
    EXPECT_EQ(LoadIdChipContents(module, 1, &config, &standard, &isStandard), k.result) << k.what;
    EXPECT_EQ(module.log.size(), k.reads) << k.what;
    EXPECT_EQ(config, nullptr) << k.what;
    EXPECT_EQ(standard, nullptr) << k.what;
  }
  FakeModule module;  // no chip at that position
  IdChipChain chain;
  EXPECT_EQ(ReadIdChipHeaders(module, 2, &chain), 0x31000004u);
}

}  // namespace id_chip_test
