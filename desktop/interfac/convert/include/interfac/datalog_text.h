// The tab-separated text (".xls") of a datalog, which spreadsheet programs open directly.
//
// 8-bit text, every line ended by CR LF, fields separated by one tab, numbers in the C locale.
// Two sections: "**ATTRIBUTES**" with labelled items (a "*Label" line and its value lines) and
// "**DATA**" with the column-name line and one line per row. Written from a header that the
// desktop datalog reader filled, or from the records of the older handheld's serial link.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ov3wcefilexfer/wcedatalogfile.h"

namespace platform {
class File;
}

// Collects text and writes it to the file in large blocks. After the first failed write every
// call returns that write's error and writes nothing more.
class DatalogTextOutput {
 public:
  static constexpr size_t kDefaultCapacity = 256 * 1024;
  explicit DatalogTextOutput(platform::File& file, size_t capacity = kDefaultCapacity);
  // Writes what is still buffered; call Flush first to learn whether that worked.
  ~DatalogTextOutput();
  DatalogTextOutput(const DatalogTextOutput&) = delete;
  DatalogTextOutput& operator=(const DatalogTextOutput&) = delete;

  uint32_t Append(std::string_view text);
  // A data line: the time in ms as seconds with three decimals, then "\t" and each value with six
  // decimals, or "\tNaN" for a NaN or a value outside -9999999999 .. 9999999999, then CR LF.
  uint32_t AppendRow(uint32_t timeMs, const float* values, size_t count);
  uint32_t AppendRow(uint32_t timeMs, const double* values, size_t count);
  uint32_t Flush();
  uint32_t error() const { return error_; }

 private:
  char* Reserve(size_t bytes);  // null after an error
  template <typename T>
  uint32_t AppendRowOf(uint32_t timeMs, const T* values, size_t count);

  platform::File& file_;
  std::vector<char> buffer_;
  size_t used_ = 0;
  uint32_t error_ = 0;
};

// ---------------------------------------------------------------------------------------------
// From a datalog read on the PC.

// Writes everything from "**ATTRIBUTES**" up to and including the column-name line. `fileName`
// and `comment` are the datalog's stored name and comment (null counts as empty). Returns 0, the
// error of the failed write, or WCE_DTLG_ERR_HEADER_NOT_READ without writing anything when the
// header's read failed part way (a partial header is never written as if it were whole).
uint32_t WriteDatalogTextHeader(platform::File& file, const char* fileName, const char* comment,
                                const COV3DataLogHeader& header);
uint32_t WriteDatalogTextHeader(DatalogTextOutput& out, const char* fileName, const char* comment,
                                const COV3DataLogHeader& header);

// Writes one data line of `columnCount` values. Returns 0 or the error of the failed write.
uint32_t WriteDatalogTextRow(platform::File& file, uint32_t columnCount, uint32_t timeMs, const float* values);
uint32_t WriteDatalogTextRow(DatalogTextOutput& out, uint32_t columnCount, uint32_t timeMs, const float* values);

// Whole conversion of an open datalog whose header was read into `header`: the text header, then
// every row from row 0 until the reader reports the end of the data (38 or
// WCE_DTLG_ERR_OUTSIDE_DATA). A log without a whole row gives the header and the column line.
enum class DatalogTextStage {
  Complete,  // every row is in the text
  Header,    // the text header could not be written (or the header was read only in part)
  Read,      // the datalog could not be read
  Write,     // the text could not be written
};

struct DatalogTextResult {
  DatalogTextStage stage = DatalogTextStage::Complete;
  uint32_t code = 0;  // 0 when complete, else the failure
  uint32_t rows = 0;  // rows written
};

// Called with the reader's file position: once when the rows start, then at most once per
// progress interval while rows are converted, and once after the last row.
using DatalogTextProgress = std::function<void(uint32_t position)>;
inline constexpr uint32_t kDatalogTextProgressIntervalMs = 40;

DatalogTextResult ConvertDatalogToText(platform::File& text, const char* fileName, const char* comment,
                                       const COV3DataLogHeader& header, CWceDatalogFile& reader,
                                       const DatalogTextProgress& progress = {},
                                       uint32_t progressIntervalMs = kDatalogTextProgressIntervalMs);

// ---------------------------------------------------------------------------------------------
// From the older handheld's serial records (the data description record and the wafer configuration).

struct SerialDatalogSpec {
  uint32_t sampleIntervalMs = 0;
  std::string datafileName;
  std::string operatorName;
  std::string moduleSerialNumber;
  std::string dateText;  // written as received
  std::string timeText;
};

struct SerialDatalogChannel {
  std::string name;
  std::string typeText;  // the units of an aux channel
  int32_t method = -1;   // sensor type code; 0 to 7 are thermocouples
  bool acquire = true;
  double radius = 0.0;
  double theta = 0.0;
  int32_t thetaText = 0;
};

struct SerialDatalogWafer {
  uint32_t configurationType = 0;  // 2: every channel is an analog aux channel
  double radiusOrX = 0.0;
  double flatCenter = 0.0;
  double widthOrY = 0.0;
  uint32_t style = 0;
  std::string formFactorCode;
  std::string partNumber;
  std::string serialNumber;
  std::string waferId;
  std::vector<SerialDatalogChannel> channels;
};

// Values per row of the serial variant: the reference column when any channel is a
// thermocouple, every channel, and the seven calculated columns.
size_t SerialDatalogColumnCount(const SerialDatalogWafer& wafer);

// Writes the serial variant's header up to and including the column-name line. "*File Name"
// gets the name of `outputFile` without its folder. Returns 0 or the error of the failed write.
uint32_t WriteSerialDatalogTextHeader(platform::File& file, const std::filesystem::path& outputFile,
                                      const SerialDatalogSpec& spec, const SerialDatalogWafer& wafer);
// One data line of received values. Returns 0 or the error of the failed write.
uint32_t WriteSerialDatalogTextRow(platform::File& file, uint32_t timeMs, const double* values, size_t count);
