// The older handheld's side of each transfer: its records, encoded and decoded with the peer's own
// codecs, and one script per operation. A script sends the handheld's packets in the order of the
// transfer, waits for the PC's answer to each (keep-alives skipped), and ends with a status
// packet. Faults come in through ScriptOptions: every packet passes `shape` before it goes out, and
// a script can fall silent or hang up after a number of packets.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "v2peer/peer.h"

namespace v2peer {

// Status words of the PC.
inline constexpr uint32_t kAckStatus = 3;
inline constexpr uint32_t kCancel = 4;
inline constexpr uint32_t kAckRecord = 8;
inline constexpr uint32_t kKeepAlive = 9;
inline constexpr uint32_t kAckData = 11;

// ---------------------------------------------------------------------------------- records

struct DataSpec {
  uint32_t sampleIntervalMs = 1000;
  std::string proposedFileName, datafileName, unusedText, operatorName, moduleSerialNumber, dateText, timeText;
  uint32_t announcedItems = 0;
};

struct Sensor {
  std::string name, type;
  double radius = 0, theta = 0;
  int32_t thetaText = 0, pin = 0, method = 0;
  double offsetVolts = 0;
  int32_t gain = 0;
  bool acquire = true;
  std::vector<double> coefficients;
  bool operator==(const Sensor&) const = default;
};

struct Wafer {
  std::string description, partNumber, serialNumber, waferId, formFactorCode, buildCode, fileName;
  double radiusOrX = 0, flatCentre = 0, widthOrY = 0;
  uint32_t configurationType = 0, style = 0;
  std::vector<std::pair<double, double>> outline;
  std::vector<Sensor> sensors;
};

struct DataRow {
  uint32_t timeMs = 0;
  std::vector<double> values;
};

struct CalCheck {
  std::string lastCalDate, lastCalTime, checkDate, checkTime, moduleSerialNumber, calPackSerialNumber;
  std::vector<double> standards, readings;
};

struct User {
  std::string name, pin;
  bool admin = false;
  bool operator==(const User&) const = default;
};

struct TestResult {
  std::string date, time, systemSet, systemUnit, operatorName, test, process, moduleId, waferSerialNumber;
  double setpoint = 0;
  int32_t settlingTime = 0, averagingPeriod = 0;
  double meanHighLimit = 0, mean = 0, meanLowLimit = 0;
  bool meanPassed = false;
  double range = 0, rangeLimit = 0;
  bool rangePassed = false;
  int32_t scanPeriod = 0;
};

// The handheld's payloads (class 0, the kind, the record).
PayloadBuilder EncodeRequest(uint32_t kind);
PayloadBuilder EncodeRequest(uint32_t kind, uint32_t index);
PayloadBuilder EncodeCount(uint32_t kind, uint32_t count);  // kinds 16, 20, 22
PayloadBuilder EncodeDataSpec(const DataSpec& d);
PayloadBuilder EncodeWaferSpec(const Wafer& w);
PayloadBuilder EncodeSensor(uint32_t index, const Sensor& s);
PayloadBuilder EncodeDataItem(const std::vector<DataRow>& rows);
PayloadBuilder EncodeCalCheck(uint32_t index, const CalCheck& c);
PayloadBuilder EncodeUser(uint32_t index, const User& u);
PayloadBuilder EncodeTestResult(const TestResult& t);

// ---------------------------------------------------------------------------- PC's replies

struct WaferSummary {
  std::string waferId, fileName;
  uint32_t sensorCount = 0;
};
struct WaferDetails {
  std::string waferId;
  Wafer wafer;  // without sensors and configuration type
  uint32_t configurationKind = 0;
  std::string trailingText;
};
struct SensorReply {
  std::string waferId;
  uint32_t index = 0;
  Sensor sensor;
};
struct CalibrationSummary {
  uint32_t itemCount = 0;
  std::string id;
  double middle = 0;
  uint32_t minutes = 0;
};
struct CalibrationItem {
  uint32_t index = 0;
  std::vector<std::array<double, 3>> triples;
};
struct SystemCount {
  std::string systemLabel, moduleLabel;
  uint32_t count = 0;
};
struct Module {
  std::string name, process;
  double setpoint = 0, offset = 0;
  std::string otherData;
  bool operator==(const Module&) const = default;
};
struct System {
  std::string name, manufacturer, otherData, model;
  std::vector<Module> modules;
  bool operator==(const System&) const = default;
};
struct TestDefinition {
  std::string name;
  bool useModuleSetpoint = false;
  double setpoint = 0;
  bool useModuleProcess = false;
  std::string process;
  uint32_t settlingTime = 0, averagingPeriod = 0;
  double meanHighLimit = 0, meanLowLimit = 0, rangeLimit = 0;
  std::array<std::string, 5> comments;  // start, OK mean, bad mean, OK range, bad range
  std::optional<std::vector<std::string>> partNumbers;  // nullopt: any wafer
  std::optional<std::vector<std::string>> serials;      // nullopt: any serial number
  std::vector<std::pair<std::string, std::string>> modules;  // (system, module); empty: any
  uint32_t scanPeriod = 0;
};

// Each gives nullopt for a payload of another reply kind, one cut short, or one with bytes left.
std::optional<WaferSummary> DecodeWaferSummary(const std::vector<uint8_t>& p);
std::optional<WaferDetails> DecodeWaferDetails(const std::vector<uint8_t>& p);
std::optional<SensorReply> DecodeSensorReply(const std::vector<uint8_t>& p);
std::optional<CalibrationSummary> DecodeCalibrationSummary(const std::vector<uint8_t>& p);
std::optional<CalibrationItem> DecodeCalibrationItem(const std::vector<uint8_t>& p);
std::optional<uint32_t> DecodeUserCount(const std::vector<uint8_t>& p);
std::optional<User> DecodeUserReply(const std::vector<uint8_t>& p);
std::optional<SystemCount> DecodeSystemCount(const std::vector<uint8_t>& p);
std::optional<System> DecodeSystem(const std::vector<uint8_t>& p);
std::optional<std::string> DecodeTestName(const std::vector<uint8_t>& p);
std::optional<TestDefinition> DecodeTestDefinition(const std::vector<uint8_t>& p);

// ---------------------------------------------------------------------------------- scripts

struct ScriptOptions {
  uint32_t answerTimeoutMs = 10000;  // per packet; the first data item waits for a file dialog
  uint32_t finalStatus = 0;          // the status code that ends the transfer
  // Called with every packet before it goes out and its number in the script (0 = first).
  std::function<void(HandheldPacket&, size_t)> shape;
  // After this many packets the handheld says nothing more (or hangs up).
  size_t stopAfter = SIZE_MAX;
  bool hangUpAtStop = false;
};

struct ScriptOutcome {
  bool completed = false;      // every packet answered as expected, the final status acknowledged
  std::string failure;         // otherwise what happened
  std::vector<PcPacket> answers;  // the PC's answer to each packet sent, in order
};

ScriptOutcome RetrieveDatalog(Peer& peer, const DataSpec& spec, const Wafer& wafer,
                              const std::vector<std::vector<DataRow>>& items, const ScriptOptions& options = {});
ScriptOutcome RetrieveCalChecks(Peer& peer, const std::vector<CalCheck>& checks, const ScriptOptions& options = {});
ScriptOutcome RetrieveUsers(Peer& peer, const std::vector<User>& users, const ScriptOptions& options = {});
ScriptOutcome RetrieveTestResults(Peer& peer, const std::vector<TestResult>& results,
                                  const ScriptOptions& options = {});

struct WaferDownload : ScriptOutcome {
  WaferSummary summary;
  WaferDetails details;
  std::vector<SensorReply> sensors;
};
struct CalibrationDownload : ScriptOutcome {
  CalibrationSummary summary;
  std::vector<CalibrationItem> items;
};
struct UserDownload : ScriptOutcome {
  uint32_t count = 0;
  std::vector<User> users;
};
struct SystemDownload : ScriptOutcome {
  SystemCount count;
  std::vector<System> systems;
};
struct TestDownload : ScriptOutcome {
  std::string name;
  TestDefinition definition;
};

// Operations 5 and 6 (a wafer configuration or an ohm file), 7, 8, 9, 10.
WaferDownload DownloadWafer(Peer& peer, const ScriptOptions& options = {});
CalibrationDownload DownloadCalibration(Peer& peer, const ScriptOptions& options = {});
UserDownload DownloadUsers(Peer& peer, const ScriptOptions& options = {});
SystemDownload DownloadSystems(Peer& peer, const ScriptOptions& options = {});
TestDownload DownloadTestDefinition(Peer& peer, const ScriptOptions& options = {});

}  // namespace v2peer
