// prepare_device_root: makes a device root what a site's handheld would hold for the simulated
// module, written with the system's own writers, so that every kind of measurement works at once:
// a user list, a system list and a test (the desktop's list writers, as a download leaves them), a
// wafer configuration for the simulated wafer, and the calibration files of the simulated module's
// serial (the handheld's file library). It also writes what korasim needs to present that wafer: the
// sensor's ID chip, whose configuration block carries the cold-junction sensor a generation-3
// module needs, and the signals of every channel (each thermocouple's EMF, and its loop resistance
// for a resistance measurement), as korasim arguments one a line.
//
// With --standard, korasim presents a resistance standard on the sensor connector in place of the
// wafer, and a second one of another nominal value that SIGUSR1 puts on the running module: the two
// standards of a two-point resistance calibration.
//
// With --programs, the device root also becomes an installed handheld: the program file
// \Orvalis\orvalisce.exe in place and the device description mapping the device's programs to the
// built ones, so that the desktop utility can start and stop the handheld program.
//
// Files the device root already has are kept (a site's own lists and calibrations win); the
// simulator's files and the program mapping are written every time.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "engine/helpers.h"
#include "engine/id_chip.h"
#include "kora_sim/chip_image.h"
#include "kora_sim/models.h"
#include "koracomm/thermocouple.h"
#include "korafile/cal_file.h"
#include "korafile/config_exports.h"
#include "korafile/ohm_cal.h"
#include "korafile/wafer_config.h"
#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/file.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

const char kHelp[] =
    "Usage: prepare_device_root --root DIR --sim-dir DIR [--model ROW|PART] [--serial TEXT]\n"
    "                           [--standard] [--programs BINDIR [--older]]\n"
    "Prepares the device root DIR as a site's handheld would have it for the simulated module, and\n"
    "writes into --sim-dir the wafer's ID-chip image and korasim.args, the korasim arguments (one a\n"
    "line) that present that wafer on the chosen model (default KM-0434-301).\n"
    "  --serial    the module's serial, which names its calibration files (default KS000001)\n"
    "  --standard  korasim presents resistance standard A (100 ohms) on the sensor connector in\n"
    "              place of the wafer, and puts standard B (200 ohms) in its place at SIGUSR1\n"
    "              (and A back at the next); both ID-chip images are written into --sim-dir\n"
    "  --programs  also install the handheld: \\Orvalis\\orvalisce.exe in place and the device's\n"
    "              programs mapped to those built in BINDIR (orvalisce, autorun; with --older\n"
    "              orvalisce-v4 and autorun-mips)\n";

// The simulated wafer's sensor ID chip: its ROM code, and the wafer ID the handheld reads from it.
constexpr uint8_t kSensorRom[6] = {0x2D, 0x53, 0x49, 0x4D, 0x30, 0x31};
constexpr const char* kWaferId = "2D53494D3031";
constexpr const char* kPartNumber = "SIM-WAFER-300";
constexpr const char* kSerialNumber = "SIM0001";

// The scaling korasim's signals go through, and that the calibration files give back: the zero
// point at 800000 counts and 2.5 V (or the resistance table's full scale) over 2^23 counts.
constexpr double kZeroCount = 800000.0;
constexpr double kVoltsPerCount = 2.5 / 8388608.0;
// Calibration tables: 4 gain codes, row stride 2, 80 channels; gain code g lies in row 2g + 1.
constexpr int kGainCodes = 4, kRowStride = 2, kChannels = 80;
constexpr size_t kTableValues = size_t(kGainCodes) * kRowStride * kChannels;

// The wafer: a thermocouple (type K) on every sensor pin, warmest in the middle; the cold junction
// at room temperature, a platinum sensor (100 ohms at 0 C, 0.385 ohm per degree) on modules that
// read it as a resistance.
constexpr int kMethodTypeK = 3;
constexpr double kCentreCelsius = 180.5;
constexpr double kEdgeDrop = 2.0;
constexpr double kColdJunctionCelsius = 23.0;
constexpr double kPt100Ohms = 100.0, kPt100OhmsPerDegree = 0.385;
constexpr double kWaferRadius = 150.0;
constexpr double kFlatDegrees = 270.0;
// Each thermocouple's loop measured as a resistance (Measure > Ohms): its fine wires run from the
// connector at the wafer's flat to the junction, 0.1 ohm per millimetre of the pair, behind 20 ohms
// of cable. Read at gain code 3, as a synthesised resistance measurement reads every channel.
constexpr double kCableOhms = 20.0, kLoopOhmsPerMm = 0.1;
constexpr int kLoopGainCode = 3;
// The module's resistance ranges, which the resistance calibration file gives back: the scaling a
// session starts with (2.5 over 2^23 counts at gain code 0, halved with each gain code), but for
// gain code 3, at which the handheld measures every resistance up to 500 ohms (a loop, a resistance
// standard), 1000 ohms over 2^23 counts: the session's 0.3125 there would put 100 ohms beyond what a
// count of 32 bits can say (some 80 ohms).
constexpr int kWideGainCode = 3;
constexpr double kWideOhmsPerCount = 1000.0 / 8388608.0;

// The resistance standards of a two-point calibration, on the sensor connector with --standard:
// A at first, B after SIGUSR1. Each has its resistors on the first sensor pins; the handheld reads
// a standard of up to 500 ohms at gain code 3.
struct Standard {
  const char* name;
  std::array<uint8_t, 6> rom;  // its ID chip's
  double nominal;
  std::vector<double> resistances;
  const char* serial;
};
const Standard kStandards[2] = {
    {"resistance standard A (100 ohms)", {0x2D, 0x53, 0x54, 0x44, 0x30, 0x41}, 100.0, {100.0, 110.0, 120.0}, "SIM-STD-A"},
    {"resistance standard B (200 ohms)", {0x2D, 0x53, 0x54, 0x44, 0x30, 0x42}, 200.0, {200.0, 210.0, 220.0}, "SIM-STD-B"},
};
constexpr int kStandardGainCode = 3;

int Fail(const std::string& what) {
  std::fprintf(stderr, "prepare_device_root: %s\n", what.c_str());
  return 1;
}

std::u16string U16(const std::string& s) { return platform::FromUtf8(s); }

// Makes a folder and those above it: empty when it is there as a folder, else what went wrong. Each
// folder is checked on its own: a folder that could not be made is no success of the next one.
std::string MakeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec && !fs::is_directory(folder, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return "cannot make the folder " + folder.string() + ": " + ec.message();
  return std::string();
}

// The sensor's place on the wafer: one in the middle, then rings of 6 and 12 (the second turned by
// half a step against the first), the rest on a ring at the edge; with fewer sensors the last ring
// that has any takes those left. Each ring keeps its sensors apart by more than the map's widest
// text (a value such as "179.6") at the map's size on either screen scale, the texts of neighbouring
// rings apart as well.
struct Place {
  double radius;
  double theta;
};
struct Ring {
  double radius;  // as a part of the wafer's
  int size;       // 0: every sensor left
  double turn;    // the first sensor's angle
};
constexpr Ring kRings[] = {{0.3, 6, 0.0}, {0.6, 12, 15.0}, {0.93, 0, 0.0}};
Place PlaceOf(int index, int count) {
  if (index == 0) return {0.0, 0.0};
  int first = 1;
  for (const Ring& ring : kRings) {
    const bool last = ring.size == 0 || first + ring.size >= count;
    const int size = last ? count - first : ring.size;
    if (last || index < first + size)
      return {kWaferRadius * ring.radius, ring.turn + 360.0 * (index - first) / std::max(size, 1)};
    first += size;
  }
  return {0.0, 0.0};
}

// The loop resistance of the thermocouple at `p`, the connector lying on the wafer's edge at its flat.
double LoopOhmsAt(const Place& p) {
  constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
  const double theta = p.theta * kRadiansPerDegree, flat = kFlatDegrees * kRadiansPerDegree;
  const double x = p.radius * std::cos(theta) - kWaferRadius * std::cos(flat);
  const double y = p.radius * std::sin(theta) - kWaferRadius * std::sin(flat);
  return kCableOhms + kLoopOhmsPerMm * std::hypot(x, y);
}

double CelsiusAt(double radius) {
  const double r = radius / kWaferRadius;
  return kCentreCelsius - kEdgeDrop * r * r;
}

// ---- ID-chip block (format 2, a whole configuration with its connector) -------------------------

using chip_image::ChipSensor;

// The sensor's chip: the wafer's configuration, its one connector carrying the cold-junction sensor.
std::vector<uint8_t> ConfigBlock(const std::vector<ChipSensor>& sensors, const ChipSensor& coldJunction,
                                 uint32_t calDate) {
  chip_image::ChipConfig config;
  config.calDate = calDate;
  config.dueDate = calDate + 365u * 86400u;
  config.calId = 1;
  config.radius = float(kWaferRadius);
  config.flat = float(kFlatDegrees);
  config.width = float(2 * kWaferRadius);
  config.style = uint8_t(WAFERSTYLE_ROUND);
  config.part = kPartNumber;
  config.serial = kSerialNumber;
  config.description = "Simulated round wafer";
  config.sensors = sensors;
  chip_image::ChipConnector connector;
  std::copy(std::begin(kSensorRom), std::end(kSensorRom), connector.id.begin());
  connector.lastPin = uint8_t(sensors.size());
  connector.sensor = coldJunction;
  config.connectors = {connector};
  return chip_image::Format2(config);
}

// ---- Files of the device root -------------------------------------------------------------------

bool Missing(const fs::path& p) {
  std::error_code ec;
  return !fs::exists(p, ec);
}

bool WriteUserList(const fs::path& path) {
  desktop::CUserFile file;
  if (!file.Open(path, true)) return false;
  file.WriteHeader();
  desktop::CUserItem user;
  user.SetName("Operator");
  user.SetPIN(1, 2, 3, 4);
  user.SetAdmin(1);
  const int written = file.WriteUserList({user});
  return file.Close() && written == 1;
}

std::vector<desktop::TrackEntry> Systems() {
  desktop::TrackEntry track;
  track.system = desktop::CTrackItem("Track 1", "Simulated", "Coater", "");
  track.modules = {desktop::CChuckItem("Hot plate 1", "Bake", 180.0, 0.0, ""),
                   desktop::CChuckItem("Chill plate 1", "Cool", 23.0, 0.0, "")};
  return {track};
}

bool WriteSystemList(const fs::path& path) {
  desktop::CTrackFile file;
  file.SetTrackLabel("System");
  file.SetChuckLabel("Module");
  if (!file.Open(path, true)) return false;
  file.WriteHeader();
  const int written = file.WriteTrackList(Systems());
  return file.Close() && written == 1;
}

bool WriteTest(const fs::path& path) {
  desktop::CTestDefinition test;
  test.SetName("Hot plate 180");
  test.SetStartComment("Place the wafer on the hot plate.");
  test.SetOkMeanComment("Mean within limits.");
  test.SetBadMeanComment("Mean out of limits.");
  test.SetOkRangeComment("Range within limit.");
  test.SetBadRangeComment("Range out of limit.");
  test.SetUseChuckSetpoint(1);
  test.SetSetpoint(180.0);
  test.SetUseChuckProcess(1);
  test.SetSettlingTime(5);
  test.SetAveragingPeriod(10);
  test.SetMeanHighLimit(2.0);
  test.SetMeanLowLimit(2.0);
  test.SetRangeLimit(3.0);
  test.SetTrackList(Systems());
  test.SetAllowableTracksChucks({0});
  desktop::CTestDefFile file;
  if (!file.Open(path, true)) return false;
  file.WriteHeader();
  const int written = file.WriteTestDefinition(test);
  return file.Close() && written == 1;
}

// The wafer as a configuration file: the same sensors, found by the wafer ID of the sensor's chip
// (a configuration file holds no connectors).
uint32_t WriteWaferFile(const std::u16string& devicePath, const std::vector<ChipSensor>& sensors, uint32_t calDate) {
  CWaferConfig* config = nullptr;
  uint32_t r = AllocateBlankWaferConfig(&config, int32_t(sensors.size()));
  if (r != 0) return r;
  config->SetPartNumber(U16(kPartNumber).c_str());
  config->SetSerialNumber(U16(kSerialNumber).c_str());
  config->SetWaferID(U16(kWaferId).c_str());
  config->SetDescription(u"Simulated round wafer");
  config->SetRadiusOrX(kWaferRadius);
  config->SetFlatCenter(kFlatDegrees);
  config->SetWidthOrY(2 * kWaferRadius);
  config->SetStyle(WAFERSTYLE_ROUND);
  config->SetCalDate(calDate);
  for (size_t i = 0; i < sensors.size(); ++i) {
    CSensorConfig* s = config->GetSensor(int32_t(i));
    const ChipSensor& c = sensors[i];
    s->SetName(U16(c.name).c_str());
    s->SetType(U16(c.type).c_str());
    s->SetRadius(c.radius);
    s->SetTheta(c.theta);
    s->SetThetaText(c.thetaText);
    s->SetPin(c.pin);
    s->SetMethod(_tagDaqMethod(c.method));
    s->SetGain(c.gain);
    s->SetAcquire(c.acquire);
  }
  r = WriteWaferConfigFile(devicePath.c_str(), config);
  DisposeWaferConfig(config);
  return r;
}

double OhmsPerCount(int gainCode) {
  return gainCode == kWideGainCode ? kWideOhmsPerCount : kVoltsPerCount / double(1 << gainCode);
}

// A calibration file whose every channel has the same scaling: the voltage tables korasim's signals
// assume, or the module's resistance ranges.
uint32_t WriteCalibration(const std::u16string& devicePath, bool resistance, uint32_t calTime, const std::string& serial) {
  std::vector<double> offsets(kTableValues, kZeroCount), gains(kTableValues, kVoltsPerCount),
      addends(kTableValues, 0.0);
  if (resistance) {
    for (int g = 0; g < kGainCodes; ++g)
      for (int row = 0; row < kRowStride; ++row)
        for (int c = 0; c < kChannels; ++c)
          gains[(size_t(g) * kRowStride + size_t(row)) * kChannels + size_t(c)] = OhmsPerCount(g);
  }
  _CalFileData cal{};
  cal.dwSize = CAL_FILE_DATA_SIZE;
  cal.calTime = calTime;
  const std::u16string id = U16(serial).substr(0, CAL_BASE_ID_CHARS);
  std::copy(id.begin(), id.end(), cal.baseID);
  cal.table1 = offsets.data();
  cal.table2 = gains.data();
  cal.table3 = addends.data();
  cal.a = kGainCodes;
  cal.b = kRowStride;
  cal.c = kChannels;
  cal.middleValue = 0.0;
  return WriteCalFile(devicePath.c_str(), &cal);
}

std::string Signal(int channel, const std::string& source) { return "--signal\n" + std::to_string(channel) + "=" + source; }

std::string Number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.12g", v);
  return buffer;
}

// A korasim source of `ohms` read at `gainCode` through the module's resistance range.
std::string OhmsSource(double ohms, int gainCode) {
  return "ohms:" + Number(ohms) + ":" + Number(kZeroCount) + ":" + Number(OhmsPerCount(gainCode)) + ":0";
}

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string hex;
  for (size_t i = 0; i < count; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    hex += digits;
  }
  return hex;
}

// The ID chip of a resistance standard, checked with the handheld's own reader; empty when it does
// not read back whole.
std::vector<uint8_t> StandardChip(const Standard& standard, uint32_t calDate) {
  chip_image::ChipStandard chip;
  chip.resistances = standard.resistances;
  chip.nominal = standard.nominal;
  chip.calDate = calDate;
  chip.dueDate = calDate + 365u * 86400u;
  chip.serial = standard.serial;
  chip.file = std::string(standard.serial) + ".ohm";
  std::vector<uint8_t> block = chip_image::OhmBlock(chip);
  IdChipHeader header;
  COhmCal* check = nullptr;
  uint32_t r = ParseIdChipHeader(&header, block.data(), block.size());
  if (r == 0) r = AllocateBlankOhmCal(&check);
  if (r == 0) r = ParseIdChipOhmBlock(&header, check, block.data(), header.blockLength);
  const bool whole = r == 0 && check->GetNResistors() == int32_t(standard.resistances.size()) &&
                     check->GetNominalResistance() == float(standard.nominal);
  DisposeOhmCal(check);
  if (!whole) block.clear();
  return block;
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return bool(out.flush());
}

bool WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out.flush());
}

// The korasim arguments of both standards: A on the sensor connector, B the alternative that
// SIGUSR1 puts in its place. Each resistor is read as a resistance, at the gain code the handheld
// measures the standard at; the chip images go into `simDir`. Empty when a chip cannot be written.
std::string StandardArgs(const std::vector<int>& pinMap, const fs::path& simDir, uint32_t calDate, std::string& error) {
  std::string args;
  for (size_t k = 0; k < std::size(kStandards); ++k) {
    const Standard& standard = kStandards[k];
    const std::string prefix = k == 0 ? "--" : "--swap-";
    args += "\n" + prefix + "connector\n" + standard.name;
    for (size_t i = 0; i < standard.resistances.size() && i < pinMap.size(); ++i)
      args += "\n" + prefix + "resistance\n" + std::to_string(pinMap[i]) + "=" +
              OhmsSource(standard.resistances[i], kStandardGainCode);
    const std::vector<uint8_t> chip = StandardChip(standard, calDate);
    if (chip.empty()) {
      error = "the ID-chip block of " + std::string(standard.name) + " does not read back";
      return {};
    }
    const fs::path image = simDir / (std::string("standard-") + char('a' + k) + "-chip.bin");
    if (!WriteBytes(image, chip)) {
      error = "cannot write " + image.string();
      return {};
    }
    args += "\n" + prefix + "id-chip\n1=" + Hex(standard.rom.data(), standard.rom.size()) + ":" + image.string();
  }
  return args;
}

// ---- The steps of a preparation -----------------------------------------------------------------

struct Options {
  std::string root, simDir, model = "KM-0434-301", serial = "KS000001", programs;
  bool older = false, standard = false;
  std::string korasim = "korasim";  // as typed beside this program, for the model list
};

// The command line: -1 to go on, else the exit code (help shown, or a usage error).
int ReadOptions(int argc, char** argv, Options& o) {
  const fs::path self(argv[0]);
  if (self.has_parent_path()) o.korasim = (self.parent_path() / "korasim").string();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if (a == "--root" && value(o.root)) continue;
    if (a == "--sim-dir" && value(o.simDir)) continue;
    if (a == "--model" && value(o.model)) continue;
    if (a == "--serial" && value(o.serial)) continue;
    if (a == "--programs" && value(o.programs)) continue;
    if (a == "--older") {
      o.older = true;
      continue;
    }
    if (a == "--standard") {
      o.standard = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    std::fputs(kHelp, stderr);
    return 2;
  }
  if (o.root.empty() || o.simDir.empty()) {
    std::fputs(kHelp, stderr);
    return 2;
  }
  return -1;
}

// A row number, else a part number.
const kora_sim::Model* FindModel(const std::string& model) {
  char* end = nullptr;
  const long row = std::strtol(model.c_str(), &end, 10);
  return end != model.c_str() && *end == 0 ? kora_sim::FindModelByRow(int(row)) : kora_sim::FindModelByPartNumber(model);
}

// The simulated wafer on a model: one thermocouple per sensor pin, pin i on physical channel
// PinMap()[i], and the korasim arguments of what each gives (its EMF against a cold junction at
// room temperature, and its loop resistance).
struct Wafer {
  std::vector<ChipSensor> sensors;
  std::string signalArgs;
};
Wafer LayWafer(const kora_sim::Model& m) {
  Wafer wafer;
  const std::vector<int> pinMap = m.PinMap();
  const int count = std::min<int>(m.LogicalChannels(), int(pinMap.size()));
  std::vector<bool> signalled(64, false);
  const double coldEmf = ThermocoupleEmf(kColdJunctionCelsius, kMethodTypeK);
  for (int i = 0; i < count; ++i) {
    const Place p = PlaceOf(i, count);
    ChipSensor s;
    s.radius = float(p.radius);
    s.theta = float(p.theta);
    s.thetaText = int16_t(std::lround(p.theta));
    s.pin = uint8_t(i);
    s.method = kMethodTypeK;
    s.gain = 1;
    s.acquire = 1;
    s.name = "TC" + std::to_string(i + 1);
    s.type = "K";
    wafer.sensors.push_back(s);
    const int channel = pinMap[size_t(i)];
    if (channel < 0 || size_t(channel) >= signalled.size() || signalled[size_t(channel)]) continue;
    signalled[size_t(channel)] = true;
    const double volts = ThermocoupleEmf(CelsiusAt(p.radius), kMethodTypeK) - coldEmf;
    wafer.signalArgs += "\n" + Signal(channel, "volts:" + Number(volts) + ":" + Number(kZeroCount) + ":" +
                                                  Number(kVoltsPerCount) + ":0");
    wafer.signalArgs += "\n--resistance\n" + std::to_string(channel) + "=" + OhmsSource(LoopOhmsAt(p), kLoopGainCode);
  }
  return wafer;
}

// The cold-junction sensor the connector carries, and the korasim argument of its signal: on
// generation 3 a platinum resistance read at gain code 2, whose polynomial the sensor carries;
// before it a sensor of one millivolt per degree.
ChipSensor ColdJunction(const kora_sim::Model& m, std::string& signalArg) {
  ChipSensor coldJunction;
  coldJunction.name = "CJC";
  coldJunction.type = "PT100";
  coldJunction.method = 10;
  coldJunction.gain = 2;
  coldJunction.acquire = 1;
  coldJunction.pin = uint8_t(m.ColdJunctionChannel());
  coldJunction.coefs = {-kPt100Ohms / kPt100OhmsPerDegree, 1.0 / kPt100OhmsPerDegree};
  const int cj = m.ColdJunctionChannel();
  if (m.generation >= 3) {
    const double ohms = kPt100Ohms + kPt100OhmsPerDegree * kColdJunctionCelsius;
    signalArg = "\n" + Signal(cj, OhmsSource(ohms, coldJunction.gain));
  } else {
    signalArg = "\n" + Signal(cj, "volts:" + Number(kColdJunctionCelsius / 1000.0) + ":" + Number(kZeroCount) + ":" +
                                       Number(kVoltsPerCount) + ":0");
  }
  return coldJunction;
}

// The sensor's ID chip, checked with the handheld's own reader before it is written into `simDir`;
// its korasim argument, or empty with `error` set.
std::string WriteSensorChip(const Wafer& wafer, const ChipSensor& coldJunction, uint32_t calTime,
                            const fs::path& simDir, std::string& error) {
  const std::vector<uint8_t> block = ConfigBlock(wafer.sensors, coldJunction, calTime);
  IdChipHeader header;
  uint32_t r = ParseIdChipHeader(&header, block.data(), block.size());
  CWaferConfig* check = nullptr;
  if (r == 0) r = AllocateBlankWaferConfig(&check, 0);
  if (r == 0) r = ParseIdChipConfigBlock(&header, check, block.data(), header.blockLength, header.format);
  const bool whole = r == 0 && check->GetNSensors() == int32_t(wafer.sensors.size()) && check->GetNConnectors() == 1;
  if (check != nullptr) DisposeWaferConfig(check);
  if (!whole) {
    error = "the wafer's ID-chip block does not read back (error " + Number(r) + ")";
    return {};
  }
  const fs::path chip = simDir / "sensor-chip.bin";
  if (!WriteBytes(chip, block)) {
    error = "cannot write " + chip.string();
    return {};
  }
  return "\n--id-chip\n1=" + Hex(kSensorRom, std::size(kSensorRom)) + ":" + chip.string();
}

// The site's files, where the device root has none yet: what was written, or the error.
std::string WriteSiteFiles(const fs::path& data, const std::u16string& card, const Wafer& wafer, uint32_t calTime,
                           const std::string& serial, bool& wroteAny) {
  struct Made {
    std::string what;
    bool ok;
  };
  std::vector<Made> made;
  if (Missing(data / "userfile.usr")) made.push_back({"user list", WriteUserList(data / "userfile.usr")});
  if (Missing(data / "systemlist.stm")) made.push_back({"system list", WriteSystemList(data / "systemlist.stm")});
  if (Missing(data / "Test Definitions" / "Hot plate 180.tst"))
    made.push_back({"test", WriteTest(data / "Test Definitions" / "Hot plate 180.tst")});
  if (Missing(data / "Wafer Configs" / "SIM-WAFER.WAF"))
    made.push_back({"wafer configuration",
                    WriteWaferFile(card + u"Wafer Configs\\SIM-WAFER.WAF", wafer.sensors, calTime) == 0});
  for (const char* extension : {".cal", ".aux", ".rtd"}) {
    const std::string name = serial + extension;
    if (!Missing(data / "Calibrations" / name)) continue;
    made.push_back({"calibration " + name, WriteCalibration(card + u"Calibrations\\" + U16(name),
                                                            std::string(extension) == ".rtd", calTime, serial) == 0});
  }
  wroteAny = !made.empty();
  for (const Made& x : made)
    if (!x.ok) return "cannot write the " + x.what + " under " + data.string();
  return {};
}

// The device root as an installed handheld: the device's programs mapped to those built in
// `programs`, and the program file in place. Empty, or the error.
std::string InstallPrograms(const fs::path& root, const std::string& programs, bool older) {
  const fs::path bin = fs::absolute(programs);
  const fs::path handheld = bin / (older ? "orvalisce-v4" : "orvalisce");
  const fs::path installer = bin / (older ? "autorun-mips" : "autorun");
  if (Missing(handheld)) return "no built handheld program " + handheld.string();
  platform::IniFile description(root / platform::kDeviceDescriptionName);
  description.Load();
  description.SetString("programs", "orvalisce.exe", handheld.string());
  description.SetString("programs", "autorun.exe", installer.string());
  if (description.Save() != 0) return "cannot write the device description under " + root.string();
  // The program file, as an installation leaves it.
  if (const std::string e = MakeFolder(root / "Orvalis"); !e.empty()) return e;
  std::error_code ec;
  fs::copy_file(handheld, root / "Orvalis" / "orvalisce.exe", fs::copy_options::overwrite_existing, ec);
  if (ec) return "cannot put the program file in " + (root / "Orvalis").string() + ": " + ec.message();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const int exit = ReadOptions(argc, argv, o); exit >= 0) return exit;
  const kora_sim::Model* m = FindModel(o.model);
  if (m == nullptr) return Fail("no module model " + o.model + " (" + o.korasim + " --list-models lists them)");
  if (!platform::IsSafeFileName(std::u16string_view(U16(o.serial))))
    return Fail("the serial " + o.serial + " cannot name a file");

  if (const std::string e = MakeFolder(o.root); !e.empty()) return Fail(e);
  if (const std::string e = MakeFolder(o.simDir); !e.empty()) return Fail(e);
  const fs::path root = fs::absolute(o.root);
  const fs::path simDir = fs::absolute(o.simDir);
  // The handheld's file library finds its files under this device root.
  ::setenv("ORVALIS_DEVICE_ROOT", root.c_str(), 1);
  const fs::path data = root / platform::kDefaultStorageCard / "Orvalis";
  for (const char* folder : {"Wafer Configs", "Calibrations", "Test Definitions", "Logs", "Ohm Files"})
    if (const std::string e = MakeFolder(data / folder); !e.empty()) return Fail(e);
  const std::u16string card = u"\\" + U16(platform::kDefaultStorageCard) + u"\\Orvalis\\";
  // Dated a day ago: current for the handheld, and never after its clock.
  const uint32_t calTime = GetCurrentTime1904() - 86400u;

  // What korasim presents: the module, then the wafer with its cold junction and ID chip, or the
  // resistance standards in its place.
  const std::string moduleArgs = "--model\n" + std::to_string(m->row) + "\n--serial\n" + o.serial;
  const Wafer wafer = LayWafer(*m);
  std::string coldJunctionArg, error;
  const ChipSensor coldJunction = ColdJunction(*m, coldJunctionArg);
  const std::string chipArg = WriteSensorChip(wafer, coldJunction, calTime, simDir, error);
  if (chipArg.empty()) return Fail(error);
  std::string args = moduleArgs + wafer.signalArgs + coldJunctionArg + chipArg;
  if (o.standard) {
    const std::string standards = StandardArgs(m->PinMap(), simDir, calTime, error);
    if (standards.empty()) return Fail(error);
    args = moduleArgs + standards;
  }
  const fs::path argsFile = simDir / "korasim.args";
  if (!WriteText(argsFile, args + "\n")) return Fail("cannot write " + argsFile.string());

  bool wroteSiteFiles = false;
  if (const std::string e = WriteSiteFiles(data, card, wafer, calTime, o.serial, wroteSiteFiles); !e.empty())
    return Fail(e);
  if (!o.programs.empty())
    if (const std::string e = InstallPrograms(root, o.programs, o.older); !e.empty()) return Fail(e);

  std::printf("prepare_device_root: %s ready for %s (%s, generation %d, serial %s)%s\n", root.c_str(),
              std::string(m->partNumber).c_str(), m->generation >= 3 ? "cold junction by resistance" : "cold junction by voltage",
              m->generation, o.serial.c_str(), wroteSiteFiles ? "; wrote the site's files it lacked" : "");
  if (o.standard)
    std::printf("prepare_device_root: korasim presents %s on the sensor connector in place of the wafer, and puts %s "
                "in its place at SIGUSR1\n",
                kStandards[0].name, kStandards[1].name);
  return 0;
}
