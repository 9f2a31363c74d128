// The records of the older handhelds' serial link, field by field, and the text files the PC
// writes from the ones it receives.
//
// A handheld payload is: u32 class (0 for data), u32 kind, then the record's body from offset 8.
// A PC reply is: u32 reply kind, then its fields. Fields follow one another without gaps, in the
// codecs of serial_link.h.
//
// Decoders check every field against the payload's length: a record that runs past its end is
// malformed (18) and nothing of it is kept. Encoders build a new payload of exactly the record's
// size; a record that cannot be built (an index outside its array) leaves the payload empty, and
// the transfer answers with SERIAL_CANCEL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "editors/wafer_reader.h"
#include "interfac/datalog_text.h"
#include "interfac/download_records.h"
#include "interfac/serial_link.h"

namespace platform {
class File;
}

namespace v2link {

// Results (transfer results of the connection utility).
inline constexpr int kRecordOk = 0;
inline constexpr int kRecordNoMemory = 1;
inline constexpr int kRecordNoReply = 15;          // no reply payload could be built
inline constexpr int kRecordMalformed = 18;
inline constexpr int kRecordWriteFailed = 25;      // the results, calibration-check or datalog text file
inline constexpr int kRecordBadSensorIndex = 33;

// Kinds of the handheld's data packets.
inline constexpr uint32_t kKindSummaryRequest = 0;          // wafer, calibration, users, systems or test name
inline constexpr uint32_t kKindWaferDetailsRequest = 1;
inline constexpr uint32_t kKindSensorRequest = 2;           // u32 index
inline constexpr uint32_t kKindDataSpec = 11;
inline constexpr uint32_t kKindDataItem = 12;
inline constexpr uint32_t kKindSystemRequest = 13;          // u32 index
inline constexpr uint32_t kKindUserRequest = 14;            // u32 index
inline constexpr uint32_t kKindTestDefinitionRequest = 15;
inline constexpr uint32_t kKindTestResultsHeader = 16;      // u32 number of results
inline constexpr uint32_t kKindTestResult = 17;
inline constexpr uint32_t kKindWaferSpec = 18;
inline constexpr uint32_t kKindSensor = 19;
inline constexpr uint32_t kKindUserListHeader = 20;         // u32 number of users
inline constexpr uint32_t kKindUser = 21;
inline constexpr uint32_t kKindCalCheckHeader = 22;         // u32 number of records
inline constexpr uint32_t kKindCalCheck = 23;
inline constexpr uint32_t kKindCalibrationItemRequest = 24; // u32 index

// Kinds of the PC's replies.
inline constexpr uint32_t kReplyWaferSummary = 0;
inline constexpr uint32_t kReplyWaferDetails = 1;
inline constexpr uint32_t kReplySensor = 2;
inline constexpr uint32_t kReplySystemCount = 13;
inline constexpr uint32_t kReplySystem = 14;
inline constexpr uint32_t kReplyUserCount = 15;
inline constexpr uint32_t kReplyUser = 16;
inline constexpr uint32_t kReplyTestName = 17;
inline constexpr uint32_t kReplyTestDefinition = 18;
inline constexpr uint32_t kReplyCalibrationSummary = 19;
inline constexpr uint32_t kReplyCalibrationItem = 20;

inline constexpr size_t kBodyOffset = 8;  // after the class word and the kind

// Configuration kinds of the wafer-details reply.
inline constexpr uint32_t kConfigurationPlain = 0;       // part number starting with a digit
inline constexpr uint32_t kConfigurationFixture = 1;     // "CALFIXTURE"
inline constexpr uint32_t kConfigurationTrailing = 2;    // any other; the trailing text follows
uint32_t ConfigurationKind(const char* partNumber);

// The most sensors a retrieved wafer may announce: one datalog row of them (the time, the
// reference column, the sensors and the seven calculated columns) must fit one data item.
inline constexpr uint32_t kMaxSerialSensors = (kMaxPayload - 16) / 8 - 8;

// Kind 11: what the handheld says about the datalog that follows.
struct SerialDataSpec {
  uint32_t sampleIntervalMs = 0;
  std::string proposedFileName;
  std::string datafileName;
  std::string unusedText;  // sent by the handheld, not used by the PC
  std::string operatorName;
  std::string moduleSerialNumber;
  std::string dateText;
  std::string timeText;
  uint32_t announcedItems = 0;

  // The fields the datalog text's header shows.
  SerialDatalogSpec DatalogSpec() const;
};

// Kind 23: one calibration check.
struct SerialCalCheck {
  uint32_t index = 0;
  std::string lastCalDate;
  std::string lastCalTime;
  std::string checkDate;
  std::string checkTime;
  std::string moduleSerialNumber;
  std::string calPackSerialNumber;
  std::vector<double> standards;
  std::vector<double> readings;
};

// Kind 17: one judged test.
struct SerialTestResult {
  std::string date;
  std::string time;
  std::string systemSet;
  std::string systemUnit;
  std::string operatorName;
  std::string test;
  std::string process;
  std::string moduleId;
  std::string waferSerialNumber;
  double setpoint = 0.0;
  int32_t settlingTime = 0;
  int32_t averagingPeriod = 0;
  double meanHighLimit = 0.0;
  double mean = 0.0;
  double meanLowLimit = 0.0;
  bool meanPassed = false;
  double range = 0.0;
  double rangeLimit = 0.0;
  bool rangePassed = false;
  int32_t scanPeriod = 0;
};

// ---------------------------------------------------------------------------------------------
// Decoders: 0, 18 (malformed) or 1 (out of memory). The payload is the whole received payload,
// class word and kind included.

// The u32 at offset 8: the count of kinds 16, 20 and 22, the index of requests 2, 13, 14 and 24.
int DecodeBodyWord(const uint8_t* payload, size_t length, uint32_t* value);
int DecodeDataSpec(const uint8_t* payload, size_t length, SerialDataSpec* out);
// Replaces what `wafer` held (it must be a valid record, zeroed or read) with the wafer
// specification and n empty sensor slots. A sensor count above kMaxSerialSensors is malformed.
int DecodeWaferSpec(const uint8_t* payload, size_t length, desktop::WaferRecord* wafer);
// Decodes one sensor into its slot of `wafer` (replacing what the slot held). `index` (may be
// null) receives the index as sent, taken as signed. 33 for an index outside the sensor array.
int DecodeSensor(const uint8_t* payload, size_t length, desktop::WaferRecord* wafer, int32_t* index);
int DecodeCalCheck(const uint8_t* payload, size_t length, SerialCalCheck* out);
// A PIN text shorter than four characters gives 0 for the missing digits; each digit is clamped
// to 0..9 by the user's setters.
int DecodeUser(const uint8_t* payload, size_t length, desktop::CUserItem* out, uint32_t* index);
int DecodeTestResult(const uint8_t* payload, size_t length, SerialTestResult* out);
// Decodes and appends the result's line: also 25 when the line could not be written
// (`writeError`, may be null, gets the platform error).
int DecodeTestResult(const uint8_t* payload, size_t length, platform::File& results, uint32_t* writeError,
                     SerialTestResult* out = nullptr);

// Kind 12, a data item: u32 row count r, then r rows of a u32 time (ms) and v doubles, where
// L - 12 = r × (4 + 8v). Writes each row as a line of the datalog text. An item with r = 0
// writes nothing. 18 when no whole v follows from the length, 25 when the text could not be
// written (`writeError`, may be null, gets the platform error), 1.
int WriteSerialRows(platform::File& file, const uint8_t* payload, size_t length, uint32_t* writeError = nullptr);
// The values per row of a data item of `length` bytes and `rows` rows; false when the length
// holds no whole number of values.
bool SerialRowValueCount(size_t length, uint32_t rows, size_t* values);

// ---------------------------------------------------------------------------------------------
// Encoders: 0 with the new payload, 18 (nothing to send: an index outside its array, a record
// that contradicts itself) or 1, both with `payload` empty.

int EncodeWaferSummary(const desktop::WaferRecord& wafer, std::vector<uint8_t>* payload);
int EncodeWaferDetails(const desktop::WaferRecord& wafer, std::vector<uint8_t>* payload);
int EncodeSensor(const desktop::WaferRecord& wafer, uint32_t index, std::vector<uint8_t>* payload);
int EncodeCalibrationSummary(const desktop::CalibrationFileRecord& cal, std::vector<uint8_t>* payload);
// Item i: for j < n (table 1's third dimension) element (2i + 1) × n + j of each of the tables.
int EncodeCalibrationItem(const desktop::CalibrationFileRecord& cal, uint32_t index, std::vector<uint8_t>* payload);
int EncodeUserCount(const std::vector<desktop::CUserItem>& users, std::vector<uint8_t>* payload);
int EncodeUser(const std::vector<desktop::CUserItem>& users, uint32_t index, std::vector<uint8_t>* payload);
// The labels are "" and "System" for the thermocouple edition, else the system list's own.
int EncodeSystemCount(const std::string& systemLabel, const std::string& moduleLabel,
                      const std::vector<desktop::TrackEntry>& systems, std::vector<uint8_t>* payload);
int EncodeSystem(const std::vector<desktop::TrackEntry>& systems, uint32_t index, std::vector<uint8_t>* payload);
int EncodeTestName(const desktop::CTestDefinition& test, std::vector<uint8_t>* payload);
// Selected module rows name pairs of the definition's own system list; a row outside it is 18.
int EncodeTestDefinition(const desktop::CTestDefinition& test, std::vector<uint8_t>* payload);

// The wafer configuration sent for a resistance-standard file: part number "CALFIXTURE", one
// sensor per value (pin i, acquired, the value as its one coefficient). Replaces what `wafer`
// held. 0 or 1.
int OhmToWaferRecord(const desktop::OhmFileRecord& ohm, desktop::WaferRecord* wafer);

// The wafer as the datalog text's header shows it (configuration type 2 makes every channel an
// analog aux channel). Sensors never received show as empty channels.
SerialDatalogWafer SerialDatalogWaferOf(const desktop::WaferRecord& wafer);

// ---------------------------------------------------------------------------------------------
// Output files. 8-bit text. Each returns 0 or the platform error of its failed write.

// Calibration checks, lines ending in CR LF. The header line goes only into an empty file; either
// way the file is then positioned at its end.
uint32_t WriteCalCheckHeader(platform::File& file);
// One line: the six texts, then "\t%f\t%f\t%f" (standard, reading, reading - standard) for as
// many pairs as both lists hold.
uint32_t WriteCalCheckLine(platform::File& file, const SerialCalCheck& record);

// Test results, lines ending in CR alone. The header line goes only into an empty file; either
// way the file is then positioned at its end.
uint32_t WriteTestResultHeader(platform::File& file);
uint32_t WriteTestResultLine(platform::File& file, const SerialTestResult& record);

}  // namespace v2link
