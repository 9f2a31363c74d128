// What the executive measures with: the sensor configuration found for the sensor's ID (ID chip
// first, then the configuration files), the user's selection policy with and without a sensor ID,
// the preselected configurations, resistance standards, the synthesised raw configurations, and the
// test's allowed wafers. The worker runs on an in-memory module with a clock the test controls; the
// main window is scripted.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/kora_exec.h"
#include "engine/strings.h"
#include "exec_support.h"
#include "korafile/ohm_cal.h"
#include "korafile/test_spec.h"
#include "module_images.h"

namespace config_selection_test {

using namespace exectest;
using Kind = HostCall::Kind;

namespace {

const std::string kSensorId = "AA0000000001";
const std::u16string kSensorId16 = u"AA0000000001";
const std::string kAdapterId = "BB0000000002";
const std::u16string kFolder = u"\\Orvalis\\Wafer Configs\\";

// An ID chip holding a whole sensor configuration.
Bytes ChipWithConfig(const std::string& part, int sensors) {
  images::ChipConfig c;
  c.part = part;
  c.serial = "CHIP-SN";
  c.radius = 150;
  c.calDate = 3'700'000'000u;
  for (int i = 0; i < sensors; ++i) {
    images::ChipSensor s;
    s.pin = uint8_t(i);
    s.method = -1;
    s.acquire = 1;
    s.name = "C" + std::to_string(i + 1);
    c.sensors.push_back(s);
  }
  return images::Chip({images::Format2(c)});
}

// An ID chip holding a resistance standard.
Bytes ChipWithStandard(std::vector<double> values, double nominal) {
  images::ChipStandard s;
  s.resistances = std::move(values);
  s.nominal = nominal;
  s.serial = "STD-1";
  s.file = "std.ohm";
  return images::Chip({images::OhmBlock(s)});
}

// How a run ended, as the window saw it.
struct Outcome {
  uint32_t message = 0;  // WM_KORA_CALIBRATING when the measurement went on to calibrate
  int64_t lParam = 0;
  uint64_t wParam = 0;
  std::vector<std::u16string> boxes;  // message box texts
  int selectors = 0;
  std::u16string part;  // the current configuration's part number
  std::u16string path;  // its file
  int32_t channels = 0;
  bool calibrationRun = false;
};

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteConfigFile(u"byid.WAF", kSensorId16, u"PN-BYID", {Sensor(0), Sensor(1), Sensor(2)});
    WriteConfigFile(u"chosen.WAF", u"CC0000000009", u"PN-CHOSEN", {Sensor(0), Sensor(1)});
    WriteConfigFile(u"preset.WAF", u"DD0000000007", u"PN-PRESET", {Sensor(5)});
    WriteConfigFile(u"preset2.WAF", u"DD0000000008", u"PN-PRESET2", {Sensor(6), Sensor(7)});
    // Raw and resistance channels need the fake module's calibrations before it calibrates.
    WriteCurrentCalibrations(u"KS000042");
  }

  // Runs one measurement up to the calibration or its first ending message and stops it.
  Outcome Run(FakeModule& module, int32_t rawMode = engine::kRawModeSensors, const CCeTestSpec* test = nullptr) {
    RecordingHost host;
    host.onSelectFile = [&](const engine::FileSelectorRequest& r) -> std::optional<std::u16string> {
      EXPECT_EQ(r.category, 2u);
      EXPECT_EQ(r.title, u"Select Sensor File:");
      EXPECT_EQ(r.storageRoot, u"\\");
      return choose;
    };
    std::unique_ptr<CKoraExec> exec;
    engine::ExecDependencies deps;
    deps.module = &module;
    deps.clock = &clock;
    if (test == nullptr)
      exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr, rawMode, nullptr,
                                         deps);
    else
      exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, test, 3, &host, 500u, nullptr, rawMode,
                                         nullptr, deps);
    const std::vector<uint32_t> endings = {WM_KORA_CALIBRATING, WM_KORA_ERROR, WM_KORA_CONFIG_FILE_MISSING,
                                           WM_KORA_CONFIG_INVALID};
    Outcome out;
    const bool ended = host.WaitFor(
        [&](const std::vector<HostCall>& calls) {
          for (const HostCall& c : calls)
            if (c.kind == Kind::Post && std::find(endings.begin(), endings.end(), c.message) != endings.end()) {
              out.message = c.message;
              out.lParam = c.lParam;
              out.wParam = c.wParam;
              return true;
            }
          return false;
        },
        5000);
    EXPECT_TRUE(ended) << host.Transcript();
    for (const HostCall& c : host.Calls()) {
      if (c.kind == Kind::MessageBox) {
        out.boxes.push_back(c.text);
        EXPECT_EQ(c.flags, engine::kMessageBoxOk);
      }
      out.selectors += c.kind == Kind::SelectFile;
    }
    for (const std::u16string& caption : host.Captions()) EXPECT_EQ(caption, u"Orvalis");
    out.part = PartNumberOf(*exec);
    out.path = exec->GetConfigPath();
    out.channels = exec->GetChannelCount();
    out.calibrationRun = exec->IsCalibrationRun() != 0;
    transcript = host.Transcript();
    exec->Stop();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000)) << host.Transcript();
    exec.reset();
    EXPECT_EQ(module.OpenSessions(), 0u);
    return out;
  }

  DeviceRoot root;
  VirtualClock clock;
  std::optional<std::u16string> choose = kFolder + u"chosen.WAF";
  std::string transcript;
};

size_t Polls(const FakeModule& module) {
  const std::vector<std::string> calls = module.Calls();
  return size_t(std::count(calls.begin(), calls.end(), "GetWaferID"));
}

}  // namespace

// The selection policy, seen from the user: per method, with and without a sensor ID, which
// configuration is measured with, which messages are shown first, and how a failure ends.
TEST_F(Selection, PolicyTable) {
  const std::u16string box215 = engine::FindResString(215);
  const std::u16string box293 = engine::FindResString(293);
  struct Case {
    const char* name;
    bool sensorId;
    bool chipConfig;     // the sensor's chip holds a configuration
    bool fileForId;      // a configuration file carries the sensor's ID
    uint32_t method;     // for this case (with or without ID)
    std::u16string preselected;
    bool cancelSelector;
    // Expected:
    uint32_t message;
    int64_t code;
    std::vector<std::u16string> boxes;
    int selectors;
    std::u16string part;
    std::u16string path;
  };
  const std::u16string missing = u"(none)";
  const std::vector<Case> cases = {
      {"id, method 0, file", true, false, true, 0, u"", false, WM_KORA_CALIBRATING, 0, {}, 0, u"PN-BYID",
       kFolder + u"byid.WAF"},
      {"id, method 0, chip", true, true, true, 0, u"", false, WM_KORA_CALIBRATING, 0, {}, 0, u"PN-CHIP", u""},
      {"id, method 0, none", true, false, false, 0, u"", false, WM_KORA_CONFIG_FILE_MISSING, 0, {}, 0, missing, u""},
      {"id, method 1, file", true, false, true, 1, u"", false, WM_KORA_CALIBRATING, 0, {}, 0, u"PN-BYID",
       kFolder + u"byid.WAF"},
      {"id, method 1, none", true, false, false, 1, u"", false, WM_KORA_CONFIG_FILE_MISSING, 0, {}, 0, missing, u""},
      {"id, method 2, found", true, false, true, 2, u"", false, WM_KORA_CALIBRATING, 0, {box293}, 1, u"PN-CHOSEN",
       kFolder + u"chosen.WAF"},
      {"id, method 2, none", true, false, false, 2, u"", false, WM_KORA_CALIBRATING, 0, {box293}, 1, u"PN-CHOSEN",
       kFolder + u"chosen.WAF"},
      // A cancelled chooser leaves the chip's configuration, but no file, and ends the measurement.
      {"id, method 2, cancelled", true, true, false, 2, u"", true, WM_KORA_ERROR,
       engine::DAQ_ERR_SELECTION_CANCELLED, {box293}, 1, u"PN-CHIP", u""},
      {"id, method 3", true, true, true, 3, u"preset.WAF", false, WM_KORA_CALIBRATING, 0, {}, 0, u"PN-PRESET",
       kFolder + u"preset.WAF"},
      {"id, method 3, missing", true, false, true, 3, u"gone.WAF", false, WM_KORA_ERROR,
       engine::GEN_ERR_PRESELECTED_CONFIG, {}, 0, missing, u""},
      {"id, method 3, unset", true, false, true, 3, u"", false, WM_KORA_ERROR, engine::GEN_ERR_PRESELECTED_CONFIG,
       {}, 0, missing, u""},
      {"no id, method 0", false, false, false, 0, u"", false, WM_KORA_CALIBRATING, 0, {box215}, 1, u"PN-CHOSEN",
       kFolder + u"chosen.WAF"},
      {"no id, method 0, cancelled", false, false, false, 0, u"", true, WM_KORA_ERROR,
       engine::DAQ_ERR_SELECTION_CANCELLED, {box215}, 1, missing, u""},
      {"no id, method 1", false, false, false, 1, u"", false, WM_KORA_ERROR, engine::DAQ_ERR_NO_SENSOR, {}, 0,
       missing, u""},
      {"no id, method 2", false, false, false, 2, u"", false, WM_KORA_CALIBRATING, 0, {box215}, 1, u"PN-CHOSEN",
       kFolder + u"chosen.WAF"},
      {"no id, method 3", false, false, false, 3, u"preset2.WAF", false, WM_KORA_CALIBRATING, 0, {}, 0,
       u"PN-PRESET2", kFolder + u"preset2.WAF"},
      {"no id, unknown method", false, false, false, 9, u"", false, WM_KORA_CALIBRATING, 0, {box215}, 1,
       u"PN-CHOSEN", kFolder + u"chosen.WAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModule::Config config;
    if (c.sensorId) config.sensorId = kSensorId;
    if (c.chipConfig) config.chips[1] = ChipWithConfig("PN-CHIP", 2);
    FakeModule module(config);
    std::filesystem::path byId = root.path() / "Orvalis" / "Wafer Configs" / "byid.WAF";
    std::filesystem::path hidden = root.path() / "byid.hidden";
    if (!c.fileForId) std::filesystem::rename(byId, hidden);
    // The other case's setting stays at a method that would show itself if it were used.
    SetWaferSelectMethod(c.method, c.sensorId);
    SetWaferSelectMethod(1, !c.sensorId);
    SetPreselectedWaferConfig(c.preselected.c_str(), c.sensorId);
    SetPreselectedWaferConfig(u"chosen.WAF", !c.sensorId);
    choose = c.cancelSelector ? std::nullopt : std::optional<std::u16string>(kFolder + u"chosen.WAF");

    const Outcome out = Run(module);
    if (!c.fileForId) std::filesystem::rename(hidden, byId);
    EXPECT_EQ(out.message, c.message) << transcript;
    EXPECT_EQ(out.lParam, c.code) << transcript;
    EXPECT_EQ(out.boxes, c.boxes);
    EXPECT_EQ(out.selectors, c.selectors);
    EXPECT_EQ(Narrow(out.part), Narrow(c.part));
    EXPECT_EQ(Narrow(out.path), Narrow(c.path));
    // Without a sensor ID the poll goes on for 3 s, a poll every 500 ms.
    EXPECT_EQ(Polls(module), c.sensorId ? 1u : 7u);
  }
}

// A configuration whose file name is not plain ASCII, in a folder whose name on disk differs in
// case from the one the program asks for, is found by its wafer ID and opened by its listed name.
TEST_F(Selection, ConfigurationWithAnAccentedNameIsFoundAndOpened) {
  const std::filesystem::path folder = root.path() / "Orvalis" / "Wafer Configs";
  std::filesystem::rename(folder / "byid.WAF", folder / "Wafer\xc3\xa9.waf");
  std::filesystem::rename(folder, root.path() / "Orvalis" / "WAFER CONFIGS");
  FakeModule::Config config;
  config.sensorId = kSensorId;
  FakeModule module(config);
  SetWaferSelectMethod(1, true);
  const Outcome out = Run(module);
  EXPECT_EQ(out.message, uint32_t(WM_KORA_CALIBRATING)) << transcript;
  EXPECT_EQ(Narrow(out.part), "PN-BYID");
  EXPECT_EQ(out.path, kFolder + u"Wafer\u00e9.waf");
}

// A missing configuration is reported with the search's last error: 3 when the configuration
// folder itself is missing, 2 when no file of the kind is there.
TEST_F(Selection, MissingConfigurationCarriesTheLastError) {
  FakeModule::Config config;
  config.sensorId = "EE0000000005";
  SetWaferSelectMethod(0, true);
  {
    FakeModule module(config);
    const Outcome out = Run(module);
    EXPECT_EQ(out.message, WM_KORA_CONFIG_FILE_MISSING) << transcript;
    EXPECT_EQ(out.wParam, 2u);  // the ohm-file folder is empty
  }
  std::filesystem::remove_all(root.path() / "Orvalis" / "Ohm Files");
  {
    FakeModule module(config);
    const Outcome out = Run(module);
    EXPECT_EQ(out.message, WM_KORA_CONFIG_FILE_MISSING) << transcript;
    EXPECT_EQ(out.wParam, 3u);
  }
}

// Names that would lead out of the configuration folder are refused, whether they come from the
// settings or from the file chooser; nothing outside is read.
TEST_F(Selection, ConfigurationNamesStayInTheirFolder) {
  // Configuration files outside the folder that an escape would reach.
  WriteConfigFile(u"outside.WAF", u"FF0000000001", u"PN-OUTSIDE", {Sensor(0)}, u"SN-1", u"\\");
  WriteConfigFile(u"outside.WAF", u"FF0000000001", u"PN-OUTSIDE", {Sensor(0)}, u"SN-1", u"\\Orvalis\\");
  ASSERT_TRUE(std::filesystem::exists(root.path() / "outside.WAF"));
  ASSERT_TRUE(std::filesystem::exists(root.path() / "Orvalis" / "outside.WAF"));
  for (const std::u16string name : {u"..\\outside.WAF", u"../../outside.WAF", u"sub\\..\\..\\outside.WAF",
                                    u"\\outside.WAF"}) {
    SCOPED_TRACE(Narrow(name));
    FakeModule::Config config;
    config.sensorId = kSensorId;
    FakeModule module(config);
    SetWaferSelectMethod(3, true);
    SetPreselectedWaferConfig(name.c_str(), true);
    const Outcome out = Run(module);
    EXPECT_EQ(out.message, WM_KORA_ERROR) << transcript;
    EXPECT_EQ(out.lParam, engine::GEN_ERR_PRESELECTED_CONFIG);
    EXPECT_EQ(Narrow(out.part), "(none)");
  }
  for (const std::u16string& chosen :
       {kFolder + u"..\\outside.WAF", kFolder + u"..\\..\\outside.WAF", std::u16string(u"\\outside.WAF"),
        std::u16string(u"\\Orvalis\\outside.WAF"), std::u16string(u"\\Orvalis\\Ohm Files\\x.WAF")}) {
    SCOPED_TRACE(Narrow(chosen));
    FakeModule module;  // no sensor ID: the chooser is shown
    SetWaferSelectMethod(0, false);
    choose = chosen;
    const Outcome out = Run(module);
    EXPECT_EQ(out.message, WM_KORA_ERROR) << transcript;
    EXPECT_EQ(out.lParam, int64_t(FILE_ERR_BAD_ARGUMENT));
    EXPECT_EQ(Narrow(out.part), "(none)");
  }
}

// Raw measurements: one poll, no sensor needed, and a configuration made for the module's channels.
TEST_F(Selection, RawConfigurations) {
  struct Case {
    int32_t rawMode;
    uint32_t generation;
    uint32_t logical;
    int32_t channels;
  };
  for (const Case& c : std::vector<Case>{{engine::kRawModeOhms, 3, 34, 34},
                                         {engine::kRawModeOhms, 1, 34, 31},
                                         {engine::kRawModeMillivolts, 1, 34, 34},
                                         {engine::kRawModeOhms, 2, 17, 17},
                                         {engine::kRawModeMillivolts, 3, 17, 17}}) {
    SCOPED_TRACE(testing::Message() << "raw " << c.rawMode << " gen " << c.generation << " " << c.logical);
    FakeModule::Config config;
    config.generation = c.generation;
    config.logicalChannels = c.logical;
    config.deviceType = c.logical > 17 ? 4 : 2;
    FakeModule module(config);
    const Outcome out = Run(module, c.rawMode);
    EXPECT_EQ(out.message, WM_KORA_CALIBRATING) << transcript;
    EXPECT_EQ(Polls(module), 1u);
    EXPECT_TRUE(out.boxes.empty());
    EXPECT_EQ(out.channels, c.channels);
    EXPECT_EQ(Narrow(out.part), c.rawMode == engine::kRawModeOhms ? "MEASURE_OHMS" : "MEASURE_mV");
    EXPECT_EQ(out.path, u"");
    // What the module was told: pins 1 to n, the method, gain code 3, and for millivolts the
    // polynomial 0 + 1000 x.
    const std::vector<engine::KoraChannelRecord> records = module.Channels();
    const std::vector<std::vector<double>> coefs = module.Coefficients();
    ASSERT_EQ(records.size(), size_t(c.channels));
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].pin, int32_t(i + 1));
      EXPECT_EQ(records[i].sensorType, c.rawMode == engine::kRawModeOhms ? 8 : 9);
      EXPECT_EQ(records[i].gainCode, 3u);
      const std::vector<double> expected =
          c.rawMode == engine::kRawModeOhms ? std::vector<double>() : std::vector<double>({0.0, 1000.0});
      EXPECT_EQ(coefs[i], expected);
    }
  }
}

// The synthesised configuration itself: names, positions along a diameter, and the wafer outline.
TEST_F(Selection, RawConfigurationLayout) {
  FakeModule::Config config;
  config.generation = 1;
  config.logicalChannels = 34;
  FakeModule module(config);
  RecordingHost host;
  engine::ExecDependencies deps;
  deps.module = &module;
  deps.clock = &clock;
  auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                          engine::kRawModeOhms, nullptr, deps);
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_CALIBRATING, 5000)) << host.Transcript();
  const CWaferConfig* c = exec->GetWaferConfig();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->GetNSensors(), 31);
  const double radius[] = {160, 140, 120, 100, 80, 60, 40, 20, 0, 20, 40, 60, 80, 100, 120, 140, 160, 0};
  const double theta[] = {90, 90, 90, 90, 90, 90, 90, 90, 270, 270, 270, 270, 270, 270, 270, 270, 270, 0};
  for (int32_t i = 0; i < 31; ++i) {
    const CSensorConfig* s = c->GetSensor(i);
    EXPECT_EQ(Narrow(s->GetName()), "Chl " + std::to_string(i + 1));
    EXPECT_EQ(s->GetPin(), i);
    EXPECT_EQ(s->GetAcquire(), 1);
    EXPECT_EQ(s->GetRadius(), radius[std::min(i, 17)]) << i;
    EXPECT_EQ(s->GetTheta(), theta[std::min(i, 17)]) << i;
  }
  EXPECT_EQ(c->GetStyle(), WAFERSTYLE_RECTANGLE);
  EXPECT_EQ(c->GetWidthOrY(), 175.0);
  EXPECT_EQ(c->GetRadiusOrX(), 100.0);
  EXPECT_EQ(c->GetFlatCenter(), 270.0);
  exec->Stop();
  EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000));
}

// A resistance standard instead of a wafer, from an ohm file or from the chip: the session becomes
// a calibration run on a configuration made for the standard's resistors.
TEST_F(Selection, ResistanceStandards) {
  WriteOhmFile(root.path(), "std.ohm", kSensorId, {100.1f, 100.2f, 100.3f, 100.4f}, 100.0f);
  struct Case {
    const char* name;
    bool chip;
    float nominal;
    int32_t resistors;
    uint32_t gain;
  };
  for (const Case& c : std::vector<Case>{{"ohm file", false, 100.0f, 4, 3}, {"chip", true, 1000.0f, 6, 2}}) {
    SCOPED_TRACE(c.name);
    FakeModule::Config config;
    config.sensorId = kSensorId;
    std::filesystem::rename(root.path() / "Orvalis" / "Wafer Configs" / "byid.WAF", root.path() / "byid.hidden");
    if (c.chip) config.chips[1] = ChipWithStandard({1000, 1001, 1002, 1003, 1004, 1005}, 1000.0f);
    FakeModule module(config);
    RecordingHost host;
    engine::ExecDependencies deps;
    deps.module = &module;
    deps.clock = &clock;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr, deps);
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_CALIBRATING, 5000)) << host.Transcript();
    std::filesystem::rename(root.path() / "byid.hidden", root.path() / "Orvalis" / "Wafer Configs" / "byid.WAF");
    EXPECT_EQ(exec->IsCalibrationRun(), 1);
    const COhmCal* standard = exec->GetResistanceStandard();
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(std::u16string(standard->GetCalPackID()), kSensorId16);
    EXPECT_EQ(standard->GetNResistors(), c.resistors);
    EXPECT_EQ(standard->GetNominalResistance(), c.nominal);
    EXPECT_EQ(Narrow(PartNumberOf(*exec)), "MEASURE_OHMS");
    EXPECT_EQ(std::u16string(exec->GetWaferConfig()->GetWaferID()), kSensorId16);
    EXPECT_EQ(exec->GetChannelCount(), c.resistors);
    ASSERT_EQ(module.Channels().size(), size_t(c.resistors));
    EXPECT_EQ(module.Channels()[0].gainCode, c.gain);
    exec->Stop();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000));
  }
}

// A module with two connectors: a two-part standard is joined (the second part's resistors after
// the first's, at most as many as the channels past 17 allow), and connectors that disagree about
// being a standard end the measurement.
TEST_F(Selection, TwoConnectorStandards) {
  {
    FakeModule::Config config;
    config.deviceType = 4;
    config.logicalChannels = 34;
    config.sensorId = kSensorId;
    config.adapterId = kAdapterId;
    config.chips[1] = ChipWithStandard({100, 101, 102}, 100.0f);
    std::vector<double> second;
    for (int i = 0; i < 20; ++i) second.push_back(200.0 + double(i));
    config.chips[0] = ChipWithStandard(second, 100.0f);
    FakeModule module(config);
    RecordingHost host;
    engine::ExecDependencies deps;
    deps.module = &module;
    deps.clock = &clock;
    auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                            engine::kRawModeSensors, nullptr, deps);
    ASSERT_TRUE(host.WaitForMessage(WM_KORA_CALIBRATING, 5000)) << host.Transcript();
    const COhmCal* standard = exec->GetResistanceStandard();
    ASSERT_NE(standard, nullptr);
    ASSERT_EQ(standard->GetNResistors(), 3 + 17);
    EXPECT_EQ(standard->GetResistances()[2], 102.0f);
    EXPECT_EQ(standard->GetResistances()[3], 200.0f);
    EXPECT_EQ(standard->GetResistances()[19], 216.0f);
    EXPECT_EQ(exec->GetChannelCount(), 20);
    exec->Stop();
    EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000));
  }
  {
    FakeModule::Config config;
    config.deviceType = 4;
    config.sensorId = kSensorId;
    config.adapterId = kAdapterId;
    config.chips[1] = ChipWithStandard({100, 101, 102}, 100.0f);
    config.chips[0] = ChipWithConfig("PN-ADAPTER", 1);
    FakeModule module(config);
    const Outcome out = Run(module);
    EXPECT_EQ(out.message, WM_KORA_ERROR) << transcript;
    EXPECT_EQ(out.lParam, engine::DAQ_ERR_SENSOR_ID);
    EXPECT_TRUE(out.boxes.empty());
  }
}

// A test allows only some wafers: a sensor whose part or serial number is not among them ends the
// measurement before the module is set up.
TEST_F(Selection, TestAllowsOnlyItsWafers) {
  CCeTestSpec test;
  test.SetAllowAnyWafer(0);
  test.SetAllowAnySerialNum(0);
  const char16_t* parts[] = {u"PN-BYID"};
  test.SetWaferPartNums(1, parts);
  struct Case {
    const char16_t* serialEntry;
    uint32_t message;
    int64_t code;
  };
  for (const Case& c : std::vector<Case>{{u"SN-1PN-BYID", WM_KORA_CALIBRATING, 0},
                                         {u"SN-2PN-BYID", WM_KORA_ERROR, engine::DAQ_ERR_TEST_SERIAL_NUMBER}}) {
    test.SetWaferSerialNums(1, &c.serialEntry);
    FakeModule::Config config;
    config.sensorId = kSensorId;
    FakeModule module(config);
    SetWaferSelectMethod(0, true);
    const Outcome out = Run(module, engine::kRawModeSensors, &test);
    EXPECT_EQ(out.message, c.message) << transcript;
    EXPECT_EQ(out.lParam, c.code);
    const std::vector<std::string> calls = module.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConfigureChannels"), c.code == 0 ? 1 : 0);
  }
  const char16_t* otherParts[] = {u"PN-OTHER"};
  test.SetWaferPartNums(1, otherParts);
  FakeModule::Config config;
  config.sensorId = kSensorId;
  FakeModule module(config);
  const Outcome out = Run(module, engine::kRawModeSensors, &test);
  EXPECT_EQ(out.message, WM_KORA_ERROR) << transcript;
  EXPECT_EQ(out.lParam, engine::DAQ_ERR_TEST_PART_NUMBER);
}

// The window's changes to a configuration from a file are kept in the file; a configuration from a
// chip has no file to change.
TEST_F(Selection, ChannelAcquireAndRotationAreSaved) {
  FakeModule::Config config;
  config.sensorId = kSensorId;
  config.gainCorrection = -1;
  FakeModule module(config);
  SetWaferSelectMethod(0, true);
  RecordingHost host;
  engine::ExecDependencies deps;
  deps.module = &module;
  deps.clock = &clock;
  auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 500u, nullptr,
                                          engine::kRawModeSensors, nullptr, deps);
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_CALIBRATING, 5000)) << host.Transcript();
  EXPECT_EQ(exec->GetChannelCount(), 3);
  EXPECT_EQ(exec->SetChannelAcquire(3, 0), 2u);
  EXPECT_EQ(exec->SetChannelAcquire(-1, 0), 2u);
  EXPECT_EQ(exec->SetChannelAcquire(1, 0), 0u);
  EXPECT_EQ(exec->GetChannelAcquire(1), 0);
  EXPECT_EQ(exec->SetRotation(45.0f), 0u);
  CWaferConfig* saved = nullptr;
  ASSERT_EQ(ReadWaferConfigFile((kFolder + u"byid.WAF").c_str(), &saved), 0u);
  EXPECT_EQ(saved->GetSensor(1)->GetAcquire(), 0);
  EXPECT_EQ(saved->GetSensor(0)->GetAcquire(), 1);
  EXPECT_EQ(saved->GetRotation(), 45.0f);
  DisposeWaferConfig(saved);
  exec->Stop();
  EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000));
}

// Channel records from a configuration: pins from 1, the gain correction on resistance channels
// only (never below 0), coefficients copied, and the module period of a bank-switching list.
TEST_F(Selection, ChannelRecordsFromTheConfiguration) {
  WriteConfigFile(u"mixed.WAF", u"AB0000000003", u"PN-MIX",
                  {Sensor(4, 3, 1, 2), Sensor(5, 8, 1, 3, {1.0, 2.0, 3.0}), Sensor(6, 10, 0, 1), Sensor(7, 9, 1, 3)});
  FakeModule::Config config;
  config.sensorId = "AB0000000003";
  config.gainCorrection = -1;
  config.bankSwitch = true;
  config.generation = 2;  // its thermocouple's cold junction needs no polynomial of the configuration
  FakeModule module(config);
  SetWaferSelectMethod(0, true);
  RecordingHost host;
  engine::ExecDependencies deps;
  deps.module = &module;
  deps.clock = &clock;
  auto exec = std::make_unique<CKoraExec>(nullptr, u"\\", nullptr, 0, 0, 3, &host, 2000u, nullptr,
                                          engine::kRawModeSensors, nullptr, deps);
  ASSERT_TRUE(host.WaitForMessage(WM_KORA_CALIBRATING, 5000)) << host.Transcript();
  const std::vector<engine::KoraChannelRecord> r = module.Channels();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].pin, 5);
  EXPECT_EQ(r[0].sensorType, 3);
  EXPECT_EQ(r[0].gainCode, 2u);  // thermocouple: no correction
  EXPECT_EQ(r[1].gainCode, 2u);  // resistance: 3 - 1
  EXPECT_EQ(r[2].gainCode, 0u);  // resistance: 1 - 1 is below 1
  EXPECT_EQ(r[3].gainCode, 3u);
  EXPECT_EQ(module.Coefficients()[1], (std::vector<double>{1.0, 2.0, 3.0}));
  EXPECT_EQ(exec->GetChannelAcquire(2), 0);
  EXPECT_EQ(module.Period(), 1250);  // bank switching: min(2000, 1250)
  exec->Stop();
  EXPECT_TRUE(host.WaitForMessage(WM_KORA_STOPPED, 3000));
}

// A standard's file may list more resistors than there are channels: the measurement ends with the
// channel list's refusal, and the module is not set up.
TEST_F(Selection, StandardWithMoreResistorsThanChannels) {
  std::vector<float> values(120, 100.0f);
  WriteOhmFile(root.path(), "big.ohm", "AA0000000077", values, 100.0f);
  FakeModule::Config config;
  config.sensorId = "AA0000000077";
  FakeModule module(config);
  const Outcome out = Run(module);
  EXPECT_EQ(out.message, WM_KORA_ERROR) << transcript;
  EXPECT_EQ(out.lParam, int64_t(engine::kErrTooManyChannels));
  EXPECT_EQ(out.channels, 0);
  const std::vector<std::string> calls = module.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConfigureChannels"), 0);
}

}  // namespace config_selection_test
