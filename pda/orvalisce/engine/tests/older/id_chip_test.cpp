// ID-chip blocks read into the older build's configurations, which have no connectors and no
// calibration ID, due date or appendix: the connector records of formats 2 and 3 are checked as
// in the current build and left out, everything else is read as there.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/id_chip.h"
#include "korafile/config_access.h"
#include "korafile/config_exports.h"
#include "module_images.h"

namespace id_chip_test {

using namespace images;

namespace {

struct ConfigDisposer {
  void operator()(CWaferConfig* c) const { DisposeWaferConfig(c); }
};
using ConfigPtr = std::unique_ptr<CWaferConfig, ConfigDisposer>;

ConfigPtr NewConfig() {
  CWaferConfig* c = nullptr;
  EXPECT_EQ(AllocateBlankWaferConfig(&c, 0), 0u);
  return ConfigPtr(c);
}

uint32_t Parse(const Bytes& block, CWaferConfig* config, size_t length = SIZE_MAX) {
  IdChipHeader h;
  EXPECT_EQ(ParseIdChipHeader(&h, block.data(), block.size()), 0u);
  return ParseIdChipConfigBlock(&h, config, block.data(), std::min(length, block.size()), h.format);
}

ChipSensor Sensor(int i) {
  ChipSensor s;
  s.radius = 10.5f * float(i + 1);
  s.theta = 45.25f * float(i);
  s.thetaText = int16_t(i);
  s.connector = 1;
  s.pin = uint8_t(i + 1);
  s.method = int8_t(i + 3);
  s.gain = 2;
  s.acquire = 1;
  s.coefs = {0.5, 1.5 + i};
  s.name = "S" + std::to_string(i + 1);
  s.type = "TC-K";
  s.attributes = "ATTR";
  return s;
}

ChipConfig Sample(int sensors, int connectors) {
  ChipConfig c;
  c.calDate = 3800000000u;
  c.dueDate = 3830000000u;
  c.calId = 0xCAFE0001;
  c.radius = 150.0f;
  c.flat = 270.5f;
  c.width = 57.5f;
  c.style = 1;
  c.part = "WF-300-17";
  c.serial = "SN0042";
  c.description = "Test wafer";
  c.appendix = "appendix";
  for (int i = 0; i < sensors; ++i) c.sensors.push_back(Sensor(i));
  for (int i = 0; i < connectors; ++i) {
    ChipConnector k;
    k.id = {uint8_t(0x10 + i), 2, 3, 4, 5, 6};
    k.type = 2;
    k.lastPin = 17;
    k.sensor = Sensor(7);
    k.attributes = "CONN";
    c.connectors.push_back(k);
  }
  return c;
}

TEST(OlderIdChip, Format2GivesIdentitySensorsAndNoConnectors) {
  const ChipConfig c = Sample(3, 2);
  auto config = NewConfig();
  ASSERT_EQ(Parse(Format2(c), config.get()), 0u);
  EXPECT_EQ(config->GetCalDate(), c.calDate);
  EXPECT_EQ(std::u16string(config->GetPartNumber()), u"WF-300-17");
  EXPECT_EQ(std::u16string(config->GetSerialNumber()), u"SN0042");
  EXPECT_EQ(std::u16string(config->GetDescription()), u"Test wafer");
  EXPECT_EQ(config->GetRadiusOrX(), 150.0);
  EXPECT_EQ(int(config->GetStyle()), 1);
  ASSERT_EQ(korafile::config::SensorCount(*config), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CSensorConfig& s = *config->GetSensor(i);
    EXPECT_EQ(std::u16string(s.GetName()), std::u16string(u"S") + char16_t(u'1' + i));
    EXPECT_EQ(s.GetR(), double(c.sensors[size_t(i)].radius));
    EXPECT_EQ(s.GetTheta(), double(c.sensors[size_t(i)].theta));
    EXPECT_EQ(s.GetPin(), i + 1);
    EXPECT_EQ(s.GetMethod(), long(i + 3));
    int32_t n = 0;
    const double* coefs = s.GetCoefs(n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(coefs[1], 1.5 + i);
  }
}

// A connector record that runs past the block is refused as in the current build.
TEST(OlderIdChip, AConnectorRecordPastTheBlockIsRefused) {
  const Bytes block = Format2(Sample(1, 1));
  IdChipHeader h;
  ASSERT_EQ(ParseIdChipHeader(&h, block.data(), block.size()), 0u);
  auto config = NewConfig();
  // The connector section: two bytes, the count, then the record's length word and a little of it.
  EXPECT_EQ(Parse(block, config.get(), size_t(h.words[2]) + 3 + 4), engine::ID_ERR_BLOCK_OVERRUN);
  EXPECT_EQ(korafile::config::SensorCount(*config), 0) << "nothing set";
}

// An overlay updates the sensors' acquisition settings whatever connectors it carries (there are
// none to match); its sensor count must still match.
TEST(OlderIdChip, Format3UpdatesTheSensors) {
  for (int connectors : {0, 1, 2}) {
    SCOPED_TRACE(connectors);
    auto config = NewConfig();
    ASSERT_EQ(Parse(Format2(Sample(2, 2)), config.get()), 0u);
    ChipConfig o;
    o.calDate = 3900000000u;
    o.description = "recalibrated";
    for (int i = 0; i < 2; ++i) {
      ChipSensor s;
      s.pin = uint8_t(30 + i);
      s.method = 9;
      s.acquire = 0;
      s.coefs = {0.0, 1000.0 + i};
      o.sensors.push_back(s);
    }
    for (int i = 0; i < connectors; ++i) {
      ChipConnector k;
      k.sensor.coefs = {2.0, 3.0};
      o.connectors.push_back(k);
    }
    ASSERT_EQ(Parse(Format3(o), config.get()), 0u);
    EXPECT_EQ(config->GetCalDate(), o.calDate);
    EXPECT_EQ(std::u16string(config->GetDescription()), u"recalibrated");
    const CSensorConfig& s = *config->GetSensor(1);
    EXPECT_EQ(s.GetPin(), 31);
    EXPECT_EQ(s.GetMethod(), 9L);
    EXPECT_EQ(s.GetAcquire(), 0);
    EXPECT_EQ(std::u16string(s.GetName()), u"S2") << "the main block's name stays";
    EXPECT_EQ(s.GetR(), double(Sensor(1).radius)) << "and its position";
  }
  auto config = NewConfig();
  ASSERT_EQ(Parse(Format2(Sample(2, 0)), config.get()), 0u);
  ChipConfig three;
  for (int i = 0; i < 3; ++i) three.sensors.push_back(Sensor(i));
  EXPECT_EQ(Parse(Format3(three), config.get()), engine::ID_ERR_SENSOR_MISMATCH);
  EXPECT_EQ(config->GetSensor(0)->GetPin(), 1);
}

}  // namespace

}  // namespace id_chip_test
