// The module's channel list from a sensor configuration: records, coefficient copies, acquire
// flags and what the channels need of the calibrations; the module's scan periods; gain codes; the
// pin map of a calibration point; and the refusals of configurations the executive cannot hold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "engine/channel_setup.h"
#include "engine/errors.h"
#include "setup_support.h"

namespace channel_setup_test {

using namespace engine;
using setuptest::MakeConfig;
using setuptest::Sensor;
using setuptest::SensorSpec;

namespace {

TEST(ChannelSetup, RecordsFollowTheSensorsInOrder) {
  auto config = MakeConfig({
      Sensor(0, DAQ_METHOD_TC_K, 2, 1, {}, 0.25),
      Sensor(16, DAQ_METHOD_OHMS_POLYNOMIAL, 3, 0, {-245.0, 2.5, 0.001}),
      Sensor(33, DAQ_METHOD_MV_POLYNOMIAL, 1, 1, {0.0, 1000.0}),
      Sensor(255, DAQ_METHOD_RAW_COUNTS, 0x1FF, 1),
  });
  CChannelSetup setup;
  ASSERT_EQ(setup.Build(config.get(), 0, 3), 0u);
  ASSERT_EQ(setup.Count(), 4);
  const KoraChannelRecord* r = setup.Records();
  // Pins are 1-based for the module and kept in 8 bits.
  EXPECT_EQ(r[0].pin, 1);
  EXPECT_EQ(r[1].pin, 17);
  EXPECT_EQ(r[2].pin, 34);
  EXPECT_EQ(r[3].pin, 0);
  EXPECT_EQ(r[0].sensorType, DAQ_METHOD_TC_K);
  EXPECT_EQ(r[1].sensorType, DAQ_METHOD_OHMS_POLYNOMIAL);
  EXPECT_EQ(r[3].sensorType, DAQ_METHOD_RAW_COUNTS);
  EXPECT_EQ(r[0].gainCode, 2u);
  EXPECT_EQ(r[3].gainCode, 0xFFu);  // the gain's low byte
  EXPECT_DOUBLE_EQ(r[0].offsetVolts, 0.25);
  EXPECT_EQ(r[0].coefCount, 0);
  EXPECT_EQ(r[1].coefCount, 3);
  EXPECT_EQ(r[2].coefCount, 2);

  // Coefficient pointers: null without coefficients, else copies that outlive changes to the
  // configuration.
  const double* const* c = setup.Coefficients();
  EXPECT_EQ(c[0], nullptr);
  EXPECT_EQ(c[3], nullptr);
  ASSERT_NE(c[1], nullptr);
  EXPECT_NE(c[1], config->GetSensor(1)->GetCoefs());
  const double replaced[] = {9.0};
  config->GetSensor(1)->SetCoefs(1, replaced);
  EXPECT_DOUBLE_EQ(c[1][0], -245.0);
  EXPECT_DOUBLE_EQ(c[1][2], 0.001);
  EXPECT_DOUBLE_EQ(c[2][1], 1000.0);

  EXPECT_EQ(setup.Acquire(0), 1);
  EXPECT_EQ(setup.Acquire(1), 0);
  EXPECT_EQ(setup.Acquire(4), 0);
  EXPECT_EQ(setup.Acquire(-1), 0);
}

// Resistance channels take the module's gain correction; a result below 1 becomes 0. Other
// methods keep their gain.
TEST(ChannelSetup, GainCodesOfResistanceChannels) {
  struct Case {
    int32_t method, gain, correction, expected;
  };
  const Case cases[] = {
      {DAQ_METHOD_OHMS, 3, 0, 3},          {DAQ_METHOD_OHMS, 3, -1, 2},
      {DAQ_METHOD_OHMS, 1, -1, 0},         {DAQ_METHOD_OHMS, 0, -1, 0},
      {DAQ_METHOD_OHMS_POLYNOMIAL, 2, -1, 1}, {DAQ_METHOD_OHMS_POLYNOMIAL, 0, 0, 0},
      {DAQ_METHOD_TC_K, 3, -1, 3},         {DAQ_METHOD_MV_POLYNOMIAL, 1, -1, 1},
      {DAQ_METHOD_RAW_COUNTS, 0, -1, 0},   {DAQ_METHOD_OHMS, 0x103, -1, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "method " << k.method << " gain " << k.gain << " correction " << k.correction);
    EXPECT_EQ(ChannelGainCode(k.gain, k.method, k.correction), k.expected);
    auto config = MakeConfig({Sensor(0, k.method, k.gain)});
    CChannelSetup setup;
    ASSERT_EQ(setup.Build(config.get(), k.correction, 3), 0u);
    EXPECT_EQ(setup.Records()[0].gainCode, uint32_t(k.expected));
  }
  // A standard is measured at gain code 3 up to 500 ohms, else 2, corrected like a resistance.
  EXPECT_EQ(StandardGainCode(100.0f, 0), 3);
  EXPECT_EQ(StandardGainCode(500.0f, 0), 3);
  EXPECT_EQ(StandardGainCode(500.5f, 0), 2);
  EXPECT_EQ(StandardGainCode(1000.0f, -1), 1);
  EXPECT_EQ(StandardGainCode(100.0f, -1), 2);
}

// What a configuration needs of the calibrations, by its methods and the module's generation.
TEST(ChannelSetup, ScalingNeedsByMethodAndGeneration) {
  struct Case {
    std::vector<int32_t> methods;
    uint32_t generation;
    bool voltage, resistance, thermocouple;
  };
  const Case cases[] = {
      {{DAQ_METHOD_RAW_COUNTS}, 3, false, false, false},
      {{DAQ_METHOD_TC_B}, 2, true, false, true},
      {{DAQ_METHOD_TC_N}, 3, true, true, true},  // the cold junction of generation 3 is a resistance
      {{DAQ_METHOD_TC_K, DAQ_METHOD_RAW_COUNTS}, 1, true, false, true},
      {{DAQ_METHOD_OHMS}, 2, false, true, false},
      {{DAQ_METHOD_OHMS_POLYNOMIAL}, 3, false, true, false},
      {{DAQ_METHOD_MV_POLYNOMIAL}, 3, true, false, false},
      {{DAQ_METHOD_OHMS, DAQ_METHOD_MV_POLYNOMIAL}, 2, true, true, false},
      {{}, 3, false, false, false},
  };
  for (const Case& k : cases) {
    std::vector<SensorSpec> sensors;
    for (size_t i = 0; i < k.methods.size(); ++i) sensors.push_back(Sensor(int32_t(i), k.methods[i]));
    auto config = MakeConfig(sensors);
    CChannelSetup setup;
    ASSERT_EQ(setup.Build(config.get(), 0, k.generation), 0u);
    SCOPED_TRACE(testing::Message() << "case with " << k.methods.size() << " sensors, generation " << k.generation);
    EXPECT_EQ(setup.Needs().voltage, k.voltage);
    EXPECT_EQ(setup.Needs().resistance, k.resistance);
    EXPECT_EQ(setup.Needs().thermocouple, k.thermocouple);
  }
}

// The executive holds 80 channels: a configuration with more sensors is refused before any array
// is filled, and a list built before does not survive the refusal.
TEST(ChannelSetup, MoreThanEightySensorsAreRefused) {
  std::vector<SensorSpec> eighty(80, Sensor(1, DAQ_METHOD_OHMS, 3));
  auto accepted = MakeConfig(eighty);
  CChannelSetup setup;
  ASSERT_EQ(setup.Build(accepted.get(), 0, 2), 0u);
  EXPECT_EQ(setup.Count(), 80);
  EXPECT_TRUE(setup.Needs().resistance);

  for (int32_t n : {81, 200}) {
    std::vector<SensorSpec> many(size_t(n), Sensor(1, DAQ_METHOD_OHMS));
    auto refused = MakeConfig(many);
    EXPECT_EQ(setup.Build(refused.get(), 0, 2), kErrTooManyChannels) << n;
    EXPECT_EQ(setup.Count(), 0);
    EXPECT_FALSE(setup.Needs().resistance);
    EXPECT_EQ(setup.Acquire(0), 0);
  }
  // No configuration: an empty list.
  EXPECT_EQ(setup.Build(nullptr, 0, 2), 0u);
  EXPECT_EQ(setup.Count(), 0);
}

TEST(ChannelSetup, ModuleAndCalibrationRunPeriods) {
  struct PeriodCase {
    uint32_t period;
    bool bankSwitch;
    uint32_t module;
  };
  const PeriodCase periods[] = {
      {125, false, 125},  {500, false, 125},  {5000, false, 125}, {300, false, 125},
      {500, true, 500},   {1000, true, 1000}, {1250, true, 1250}, {2000, true, 1250},
      {2500, true, 1250}, {5000, true, 1250}, {125, true, 125},
  };
  for (const PeriodCase& k : periods)
    EXPECT_EQ(ModuleScanPeriod(k.period, k.bankSwitch), k.module) << k.period << " " << k.bankSwitch;

  struct RunCase {
    uint32_t generation;
    bool dualBank;
    uint32_t period;
  };
  const RunCase runs[] = {
      {1, true, 5000}, {2, true, 5000}, {3, true, 2500}, {4, true, 2500},
      {1, false, 500}, {2, false, 500}, {3, false, 500},
  };
  for (const RunCase& k : runs)
    EXPECT_EQ(CalibrationRunPeriod(k.generation, k.dualBank), k.period) << k.generation << " " << k.dualBank;
}

// A calibration point names the physical channel of each configured channel through the module's
// pin map; a pin the map does not cover is refused rather than read past the map.
TEST(ChannelSetup, PinMapOfConfiguredChannels) {
  const uint8_t map[17] = {2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15};
  auto config = MakeConfig({Sensor(0), Sensor(9), Sensor(16), Sensor(3)});
  std::vector<int32_t> physical;
  ASSERT_EQ(MapSensorPins(config.get(), 4, map, 17, &physical), 0u);
  EXPECT_EQ(physical, (std::vector<int32_t>{2, 1, 15, 8}));
  // Only the configured channels count.
  ASSERT_EQ(MapSensorPins(config.get(), 2, map, 17, &physical), 0u);
  EXPECT_EQ(physical, (std::vector<int32_t>{2, 1}));

  struct Case {
    int32_t pin;
    size_t mapSize;
    uint32_t expected;
  };
  const Case cases[] = {{16, 17, 0}, {17, 17, kErrPinOutOfMap}, {33, 17, kErrPinOutOfMap},
                        {-1, 17, kErrPinOutOfMap}, {0, 0, kErrPinOutOfMap}};
  for (const Case& k : cases) {
    auto one = MakeConfig({Sensor(0), Sensor(k.pin)});
    physical = {99};
    EXPECT_EQ(MapSensorPins(one.get(), 2, map, k.mapSize, &physical), k.expected) << k.pin << " " << k.mapSize;
    if (k.expected != 0) {
      EXPECT_TRUE(physical.empty());
    }
  }
  EXPECT_EQ(MapSensorPins(config.get(), 5, map, 17, &physical), GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(MapSensorPins(config.get(), 4, nullptr, 17, &physical), kErrPinOutOfMap);
  EXPECT_EQ(MapSensorPins(nullptr, 1, map, 17, &physical), GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(MapSensorPins(config.get(), 4, map, 17, nullptr), GEN_ERR_BAD_ARGUMENTS);
}

TEST(ChannelSetup, AcquireFlagsStayInRange) {
  CAcquireFlags flags;
  EXPECT_TRUE(flags.Set(0, true));
  EXPECT_TRUE(flags.Set(79, true));
  EXPECT_FALSE(flags.Set(80, true));
  EXPECT_FALSE(flags.Set(-1, true));
  EXPECT_EQ(flags.Get(0), 1);
  EXPECT_EQ(flags.Get(79), 1);
  EXPECT_EQ(flags.Get(80), 0);
  EXPECT_EQ(flags.Get(-1), 0);
  flags.Clear();
  EXPECT_EQ(flags.Get(79), 0);
  EXPECT_TRUE(std::isnan(DisabledChannelValue()));
  EXPECT_EQ(std::bit_cast<uint32_t>(DisabledChannelValue()), kDisabledChannelValue);
}

}  // namespace

}  // namespace channel_setup_test
