// The executive's preparation on an in-memory module with a clock the test controls: which
// calibrations each kind of channel list loads (and from which file), their failure messages, the
// age questions through the window, and the resistance calibration runs the calibrate prompt's
// answers lead to, with their periods.
#include <gtest/gtest.h>

#include <optional>

#include "engine/cal_selection.h"
#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/id_chip.h"
#include "engine/kora_exec.h"
#include "engine/module_cal_errors.h"
#include "exec_support.h"
#include "setup_support.h"
#include "module_images.h"

namespace exec_prepare_test {

using namespace exectest;
using Kind = HostCall::Kind;

namespace {

constexpr uint32_t kDay = 86400;
const std::u16string kSerial = u"KS000042";  // the fake module's
constexpr char kSensor[] = "AB0000000042";
const std::u16string kSensor16 = u"AB0000000042";

// The calibration files, told apart by their gains.
constexpr double kCalGain = 2.0, kAuxGain = 3.0, kRtdGain = 4.0;

void WriteCal(const char16_t* extension, double gain, uint32_t date, double middle = 0.0,
              const std::u16string& baseId = kSerial, const std::u16string& name = kSerial) {
  setuptest::CalSpec spec;
  spec.time = date;
  spec.baseId = baseId;
  spec.gain = gain;
  spec.middle = middle;
  ASSERT_EQ(setuptest::WriteCalibrationFile(u"\\Orvalis\\Calibrations\\" + name + extension, spec), 0u);
}

// A configuration with connectors comes from an ID chip (files carry none): the sensor chip of the
// fake module holds one whose connector 0 carries the cold junction's polynomial (or none).
void PutChipConfigWithConnector(FakeModule::Config& module, const std::vector<SensorSpec>& sensors,
                                const std::vector<double>& cjc, uint32_t calDate = 0) {
  images::ChipConfig c;
  c.part = "PN-CJ";
  c.serial = "SN-CJ";
  c.calDate = calDate;
  for (const SensorSpec& s : sensors) {
    images::ChipSensor cs;
    cs.pin = uint8_t(s.pin);
    cs.method = int8_t(s.method);
    cs.gain = uint8_t(s.gain);
    cs.acquire = 1;
    cs.name = "T";
    c.sensors.push_back(cs);
  }
  images::ChipConnector k;
  k.sensor.coefs = cjc;
  k.sensor.name = "CJ";
  c.connectors.push_back(k);
  module.chips[1] = images::Chip({images::Format2(c)});
}

struct Outcome {
  uint32_t ending = 0;  // the first ending message, or WM_KORA_STARTING_SCANS
  int64_t lParam = 0;
  std::vector<FakeModule::ScalingCall> scaling;
  std::vector<double> cjc;
  std::vector<HostCall> calls;
  std::vector<std::string> moduleCalls;
  uint32_t period = 0;
  int32_t modulePeriod = 0;
  uint32_t dates[3] = {};
  int calibrationRun = 0;
  std::string transcript;
};

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override { SetWaferSelectMethod(0, true); }

  // One measurement up to the start of its scans, or to the message that ends it; then stopped.
  Outcome Run(FakeModule& module, int32_t rawMode = engine::kRawModeSensors, uint32_t periodMs = 500) {
    RecordingHost host;
    host.onSend = [&](uint32_t message, uint64_t) -> std::optional<int64_t> {
      return message == WM_KORA_ASK_CALIBRATE ? askAnswer : 0;
    };
    host.onMessageBox = [&](const std::u16string&, uint32_t flags) -> int64_t {
      return (flags & engine::kMessageBoxYesNo) != 0 ? boxAnswer : engine::kIdOk;
    };
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, periodMs, nullptr, rawMode,
                                            nullptr,
                                            engine::ExecDependencies{.module = &module, .clock = &clock, .startThread = {}});
    const std::vector<uint32_t> endings = {
        WM_KORA_STARTING_SCANS,       WM_KORA_ERROR,           WM_KORA_CONFIG_FILE_MISSING, WM_KORA_CONFIG_INVALID,
        WM_KORA_OHM_CAL_FILE_ERROR,   WM_KORA_VOLT_CAL_FILE_ERROR, WM_KORA_ADAPTER_CAL_FILE_ERROR,
        WM_KORA_VOLT_CAL_EXPIRED,     WM_KORA_OHM_CAL_EXPIRED, WM_KORA_ADAPTER_CAL_EXPIRED};
    Outcome out;
    const bool ended = host.WaitFor(
        [&](const std::vector<HostCall>& calls) {
          for (const HostCall& c : calls)
            if (c.kind == Kind::Post && std::find(endings.begin(), endings.end(), c.message) != endings.end()) {
              out.ending = c.message;
              out.lParam = c.lParam;
              return true;
            }
          return false;
        },
        5000);
    EXPECT_TRUE(ended) << host.Transcript();
    out.scaling = module.Scaling();
    out.cjc = module.ColdJunctionCoefs();
    out.moduleCalls = module.Calls();
    out.period = exec->GetPeriod();
    out.modulePeriod = module.Period();
    for (int i = 0; i < 3; ++i) out.dates[i] = exec->GetCalDate(i);
    out.calibrationRun = exec->IsCalibrationRun();
    exec->Stop();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
    exec.reset();
    out.calls = host.Calls();
    out.transcript = host.Transcript();
    return out;
  }

  static std::vector<uint32_t> Posted(const Outcome& o) {
    std::vector<uint32_t> m;
    for (const HostCall& c : o.calls)
      if (c.kind == Kind::Post) m.push_back(c.message);
    return m;
  }
  static std::vector<std::u16string> Boxes(const Outcome& o) {
    std::vector<std::u16string> b;
    for (const HostCall& c : o.calls)
      if (c.kind == Kind::MessageBox) b.push_back(c.text);
    return b;
  }

  DeviceRoot root;
  VirtualClock clock;
  int64_t askAnswer = 0;
  int64_t boxAnswer = engine::kIdYes;
};

// Which calibrations each channel list loads, and from which file; what a missing one gives.
TEST_F(Prepare, CalibrationsByChannelsAndModule) {
  struct Case {
    const char* name;
    uint32_t generation, acquisitionType;
    int32_t rawMode;
    std::vector<int32_t> methods;
    bool connectorCjc;  // a configuration with connector 0 and its polynomial
    std::vector<const char16_t*> files;
    uint32_t ending;
    int64_t lParam;
    std::vector<std::pair<int32_t, double>> scaling;  // selector, gain of the table loaded
  };
  const uint32_t now = GetCurrentTime1904();
  const Case cases[] = {
      {"raw counts", 3, 0, 0, {-1, -1}, false, {u".cal", u".aux", u".rtd"}, WM_KORA_STARTING_SCANS, 0, {}},
      {"resistance only at generation 3", 3, 0, 0, {10, 8}, false, {u".cal", u".aux", u".rtd"},
       WM_KORA_STARTING_SCANS, 0, {{0, kRtdGain}}},
      {"thermocouples at generation 2", 2, 0, 0, {3, 3}, false, {u".cal", u".aux", u".rtd"},
       WM_KORA_STARTING_SCANS, 0, {{1, kCalGain}}},
      {"thermocouples at generation 3", 3, 0, 0, {3, 5}, true, {u".cal", u".aux", u".rtd"},
       WM_KORA_STARTING_SCANS, 0, {{1, kAuxGain}, {0, kRtdGain}}},
      {"thermocouples at generation 3, acquisition type 1", 3, 1, 0, {3}, true, {u".cal", u".aux", u".rtd"},
       WM_KORA_STARTING_SCANS, 0, {{1, kCalGain}, {0, kRtdGain}}},
      {"millivolt polynomial and resistance", 2, 0, 0, {9, 10}, false, {u".cal", u".rtd"},
       WM_KORA_STARTING_SCANS, 0, {{1, kCalGain}, {0, kRtdGain}}},
      {"raw millivolts", 3, 0, 2, {}, false, {u".cal", u".aux", u".rtd"}, WM_KORA_STARTING_SCANS, 0,
       {{1, kAuxGain}}},
      {"raw ohms", 2, 0, 1, {}, false, {u".cal", u".aux", u".rtd"}, WM_KORA_STARTING_SCANS, 0, {{0, kRtdGain}}},
      {"thermocouple without the cold junction's polynomial", 3, 0, 0, {3}, false, {u".aux", u".rtd"},
       WM_KORA_ERROR, int64_t(engine::CLD_ERR_NO_CJC_CAL), {{1, kAuxGain}}},
      {"resistance without its file", 3, 0, 0, {10}, false, {u".cal", u".aux"}, WM_KORA_OHM_CAL_FILE_ERROR,
       int64_t(FILE_ERR_NOT_FOUND), {}},
      {"raw millivolts without the .aux file", 3, 0, 2, {}, false, {u".cal", u".rtd"}, WM_KORA_VOLT_CAL_FILE_ERROR,
       int64_t(FILE_ERR_NOT_FOUND), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(root.path() / "Orvalis" / "Calibrations");
    std::filesystem::create_directories(root.path() / "Orvalis" / "Calibrations");
    for (const char16_t* ext : k.files) {
      const std::u16string e = ext;
      WriteCal(ext, e == u".cal" ? kCalGain : e == u".aux" ? kAuxGain : kRtdGain, now - kDay);
    }
    std::vector<SensorSpec> sensors;
    for (size_t i = 0; i < k.methods.size(); ++i) sensors.push_back(Sensor(int32_t(i), k.methods[i], 1, 1));
    FakeModule::Config c;
    c.generation = k.generation;
    c.acquisitionType = k.acquisitionType;
    c.sensorId = kSensor;
    if (k.connectorCjc)
      PutChipConfigWithConnector(c, sensors, {-245.0, 2.5});
    else
      WriteConfigFile(u"wafer.WAF", kSensor16, u"PN", sensors);
    FakeModule module(c);
    const Outcome o = Run(module, k.rawMode);
    EXPECT_EQ(o.ending, k.ending) << o.transcript;
    EXPECT_EQ(o.lParam, k.lParam);
    std::vector<std::pair<int32_t, double>> scaling;
    for (const auto& s : o.scaling) {
      scaling.emplace_back(s.selector, s.gain);
      // The tables go as channels, stride, gain codes.
      EXPECT_EQ(s.channelCount, 80);
      EXPECT_EQ(s.rowStride, 2);
      EXPECT_EQ(s.gainCodeCount, 4);
    }
    EXPECT_EQ(scaling, k.scaling);
    EXPECT_EQ(o.cjc, k.connectorCjc && k.ending == WM_KORA_STARTING_SCANS ? std::vector<double>({-245.0, 2.5})
                                                                        : std::vector<double>());
    const bool calibrated = std::find(o.moduleCalls.begin(), o.moduleCalls.end(), "Calibrate") != o.moduleCalls.end();
    EXPECT_EQ(calibrated, k.ending == WM_KORA_STARTING_SCANS);
    // The dates the window keeps: of the calibrations read.
    const bool voltage = !k.scaling.empty() && k.scaling[0].first == 1;
    EXPECT_EQ(o.dates[0], voltage ? now - kDay : 0u);
  }
}

// The module's serial number names its calibration files; one that is not a plain file name never
// becomes a path, even where a file of that path exists (here in a folder below Calibrations).
TEST_F(Prepare, ASerialThatIsNoFileNameNamesNoCalibration) {
  struct Case {
    const char* name;
    uint32_t generation;
    int32_t rawMode;
    uint32_t ending;
  } cases[] = {{"voltage", 3, 2, WM_KORA_VOLT_CAL_FILE_ERROR}, {"resistance", 2, 1, WM_KORA_OHM_CAL_FILE_ERROR}};
  const uint32_t now = GetCurrentTime1904();
  std::filesystem::create_directories(root.path() / "Orvalis" / "Calibrations" / "sub");
  for (const char16_t* ext : {u".cal", u".aux", u".rtd"}) WriteCal(ext, kCalGain, now - kDay, 0.0, u"sub\\KS42", u"sub\\KS42");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FakeModule::Config c;
    c.generation = k.generation;
    c.serial = "sub\\KS42";
    FakeModule module(c);
    const Outcome o = Run(module, k.rawMode);
    EXPECT_EQ(o.ending, k.ending) << o.transcript;
    EXPECT_EQ(o.lParam, int64_t(engine::GEN_ERR_BAD_ARGUMENTS));
    EXPECT_TRUE(o.scaling.empty());
  }
}

// Adapters of modules below generation 3 have calibration files of their own, found by the
// adapter's ID; their junction's offset adds to the module's.
TEST_F(Prepare, AdapterCalibrationBelowGenerationThree) {
  const uint32_t now = GetCurrentTime1904();
  WriteCal(u".cal", kCalGain, now - 2 * kDay, 0.25);
  WriteConfigFile(u"wafer.WAF", kSensor16, u"PN", {Sensor(0, 3, 1, 1)});
  FakeModule::Config c;
  c.generation = 2;
  c.sensorId = kSensor;
  c.adapterId = "AD0000000007";

  {
    SCOPED_TRACE("no adapter file");
    FakeModule module(c);
    const Outcome o = Run(module);
    EXPECT_EQ(o.ending, WM_KORA_ADAPTER_CAL_FILE_ERROR) << o.transcript;
    EXPECT_EQ(o.lParam, int64_t(engine::DAQ_ERR_NO_ADAPTER_CAL));
    EXPECT_TRUE(o.scaling.empty());
  }
  // Another adapter's file does not match; this adapter's does.
  WriteCal(u".adp", 1.0, now - 3 * kDay, 9.0, u"AD0000000099", u"other");
  WriteCal(u".adp", 1.0, now - 3 * kDay, 1.5, u"AD0000000007", u"mine");
  {
    SCOPED_TRACE("adapter file");
    FakeModule module(c);
    const Outcome o = Run(module);
    EXPECT_EQ(o.ending, WM_KORA_STARTING_SCANS) << o.transcript;
    ASSERT_EQ(o.scaling.size(), 1u);
    EXPECT_EQ(o.scaling[0].selector, 1);
    EXPECT_DOUBLE_EQ(o.scaling[0].middle, 1.75);
    EXPECT_EQ(o.dates[0], now - 2 * kDay);
    EXPECT_EQ(o.dates[2], now - 3 * kDay);
  }
  // At generation 3 no adapter file is read: the adapter's date is the configuration's.
  {
    SCOPED_TRACE("generation 3");
    std::filesystem::remove_all(root.path() / "Orvalis" / "Calibrations");
    std::filesystem::create_directories(root.path() / "Orvalis" / "Calibrations");
    WriteCal(u".aux", kAuxGain, now, 0.5);
    WriteCal(u".rtd", kRtdGain, now);
    PutChipConfigWithConnector(c, {Sensor(0, 3, 1, 1)}, {1.0}, now - 5 * kDay);
    c.generation = 3;
    FakeModule module(c);
    const Outcome o = Run(module);
    EXPECT_EQ(o.ending, WM_KORA_STARTING_SCANS) << o.transcript;
    ASSERT_EQ(o.scaling.size(), 2u);
    EXPECT_DOUBLE_EQ(o.scaling[0].middle, 0.5);
    EXPECT_EQ(o.dates[2], now - 5 * kDay);
  }
}

// An expired calibration is asked about through the window once a day; No ends the measurement
// with the calibration's own message, and the window learns the date.
TEST_F(Prepare, ExpiredCalibrationAskedOnceADay) {
  const uint32_t now = GetCurrentTime1904();
  const uint32_t date = now - 91 * kDay;
  WriteCal(u".rtd", kRtdGain, date);
  WriteConfigFile(u"wafer.WAF", kSensor16, u"PN", {Sensor(0, 10, 1, 3)});
  FakeModule::Config c;
  c.sensorId = kSensor;

  boxAnswer = engine::kIdNo;
  FakeModule first(c);
  const Outcome declined = Run(first);
  EXPECT_EQ(declined.ending, WM_KORA_OHM_CAL_EXPIRED) << declined.transcript;
  EXPECT_EQ(declined.lParam, int64_t(engine::DAQ_ERR_CAL_EXPIRED));
  EXPECT_EQ(declined.dates[1], date);
  ASSERT_EQ(Boxes(declined).size(), 1u);
  EXPECT_EQ(Boxes(declined)[0], engine::CalExpiredText(engine::CalKind::Resistance, 1));
  EXPECT_TRUE(declined.scaling.empty());
  const uint32_t noticed = RegReadDword(RegRoot::LocalMachine, kSettingsKey, u"LastNotifyOldOhmCal", 0);
  EXPECT_GE(noticed, now);

  // The same day: not asked, and the measurement goes on.
  FakeModule second(c);
  const Outcome quiet = Run(second);
  EXPECT_EQ(quiet.ending, WM_KORA_STARTING_SCANS) << quiet.transcript;
  EXPECT_TRUE(Boxes(quiet).empty());
  ASSERT_EQ(quiet.scaling.size(), 1u);

  // A life of 0 never asks.
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"LastNotifyOldOhmCal", 0);
  RegWriteDword(RegRoot::LocalMachine, kSettingsKey, u"KoraOhmCalLife", 0);
  FakeModule third(c);
  const Outcome off = Run(third);
  EXPECT_EQ(off.ending, WM_KORA_STARTING_SCANS) << off.transcript;
  EXPECT_TRUE(Boxes(off).empty());
}

// A calibration dated in the future: the clock notice, and the measurement goes on.
TEST_F(Prepare, FutureCalibrationShowsTheClockNotice) {
  const uint32_t now = GetCurrentTime1904();
  WriteCal(u".cal", kCalGain, now + 30 * kDay);
  WriteConfigFile(u"wafer.WAF", kSensor16, u"PN", {Sensor(0, 3, 1, 1)});
  FakeModule::Config c;
  c.generation = 2;
  c.sensorId = kSensor;
  FakeModule module(c);
  const Outcome o = Run(module);
  EXPECT_EQ(o.ending, WM_KORA_STARTING_SCANS) << o.transcript;
  const std::vector<std::u16string> boxes = Boxes(o);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].substr(0, 39), u"The PDA Clock is set to the wrong date:");
  FakeModule again(c);
  EXPECT_TRUE(Boxes(Run(again)).empty());
}

// A resistance standard: the prompt's answer decides the run, the module decides its period.
TEST_F(Prepare, CalibratePromptAnswersAndRunPeriods) {
  struct Case {
    const char* name;
    uint32_t generation;
    bool dualBank, bankSwitch, rtdFile;
    int64_t answer;
    uint64_t askedWith;
    uint32_t started;  // 0: none
    uint32_t ending;
    int64_t lParam;
    uint32_t period;
    int32_t modulePeriod;
    double gain;  // of the resistance table loaded (0: none)
  };
  const Case cases[] = {
      {"check, single bank", 3, false, false, true, 1, 1, WM_KORA_CALCHECK_STARTED, WM_KORA_STARTING_SCANS, 0, 500,
       125, kRtdGain},
      {"calibrate, single bank", 3, false, false, true, 0, 1, WM_KORA_CALIBRATION_STARTED, WM_KORA_STARTING_SCANS, 0,
       500, 125, 1.0},
      {"cancel", 3, false, false, true, 2, 1, 0, WM_KORA_ERROR, int64_t(engine::DAQ_ERR_CAL_CANCELLED), 500, 0, 0.0},
      {"calibrate without a calibration, generation 1", 1, true, false, false, 0, 0, WM_KORA_CALIBRATION_STARTED,
       WM_KORA_STARTING_SCANS, 0, 5000, 125, 1.0},
      {"check, generation 2, dual bank", 2, true, false, true, 1, 1, WM_KORA_CALCHECK_STARTED,
       WM_KORA_STARTING_SCANS, 0, 5000, 125, kRtdGain},
      {"check, generation 3, dual bank, bank switching", 3, true, true, true, 1, 1, WM_KORA_CALCHECK_STARTED,
       WM_KORA_STARTING_SCANS, 0, 2500, 1250, kRtdGain},
      {"any other answer calibrates", 3, false, false, true, 7, 1, WM_KORA_CALIBRATION_STARTED,
       WM_KORA_STARTING_SCANS, 0, 500, 125, 1.0},
      {"check without a calibration", 3, false, false, false, 1, 0, WM_KORA_CALCHECK_STARTED,
       WM_KORA_OHM_CAL_FILE_ERROR, int64_t(FILE_ERR_NOT_FOUND), 500, 125, 0.0},
  };
  WriteOhmFile(root.path(), "std.ohm", kSensor, {100.0f, 110.0f, 120.0f}, 100.0f);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(root.path() / "Orvalis" / "Calibrations");
    std::filesystem::create_directories(root.path() / "Orvalis" / "Calibrations");
    if (k.rtdFile) WriteCal(u".rtd", kRtdGain, GetCurrentTime1904());
    FakeModule::Config c;
    c.generation = k.generation;
    c.dualBank = k.dualBank;
    c.bankSwitch = k.bankSwitch;
    c.sensorId = kSensor;
    FakeModule module(c);
    askAnswer = k.answer;
    const Outcome o = Run(module);
    EXPECT_EQ(o.ending, k.ending) << o.transcript;
    EXPECT_EQ(o.lParam, k.lParam);
    EXPECT_EQ(o.calibrationRun, 1);
    // The question, with whether a calibration exists.
    std::optional<HostCall> ask;
    for (const HostCall& c2 : o.calls)
      if (c2.kind == Kind::Send && c2.message == WM_KORA_ASK_CALIBRATE) ask = c2;
    ASSERT_TRUE(ask.has_value());
    EXPECT_EQ(ask->wParam, k.askedWith);
    const std::vector<uint32_t> posted = Posted(o);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), WM_KORA_CALCHECK_STARTED),
              k.started == WM_KORA_CALCHECK_STARTED ? 1 : 0);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), WM_KORA_CALIBRATION_STARTED),
              k.started == WM_KORA_CALIBRATION_STARTED ? 1 : 0);
    EXPECT_EQ(o.period, k.period);
    EXPECT_EQ(o.modulePeriod, k.modulePeriod);
    if (k.gain == 0.0) {
      EXPECT_TRUE(o.scaling.empty());
    } else {
      ASSERT_EQ(o.scaling.size(), 1u);
      EXPECT_EQ(o.scaling[0].selector, 0);
      EXPECT_DOUBLE_EQ(o.scaling[0].gain, k.gain);
      // A full calibration measures uncorrected: offset 0, gain 1, addend 0.
      if (k.gain == 1.0) {
        EXPECT_EQ(o.scaling[0].offset, 0.0);
        EXPECT_EQ(o.scaling[0].addend, 0.0);
      }
    }
  }
}

}  // namespace

}  // namespace exec_prepare_test
