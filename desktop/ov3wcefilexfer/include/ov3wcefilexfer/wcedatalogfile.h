// Desktop reader of handheld datalogs (".log" files copied to the PC).
//
// File layout (all numbers 32-bit little-endian, floats IEEE single; a counted string is a u32
// byte count followed by that many 8-bit characters, no terminator):
//   0  file-name offset   4  comment offset   8  header offset   12  data offset
//   then the file name and the comment (counted strings), the header, and from the data offset
//   one row per scan: a u32 time in ms followed by column-count floats. A rename on the handheld
//   moves the name and comment behind the rows; the data then ends where they begin.
//
// Every method returns 0, a platform error number (38 when the file ends before a field does), or
// one of the WCE_DTLG_ERR codes below. The objects keep no global state and are used by one thread
// at a time.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "datalog_layout.h"
#include "ov3wcefilexfer/owned_members.h"
#include "platform/time.h"

// What libov3wcefilexfer.so exports: the datalog classes and the allocate and dispose functions.
// The rest of the library (the layout reader it holds among them) is hidden inside it.
#if defined(__GNUC__)
#define OV3WCEFILEXFER_API __attribute__((visibility("default")))
// Members of exported classes that only the library itself uses are marked OV3WCEFILEXFER_LOCAL.
#define OV3WCEFILEXFER_LOCAL __attribute__((visibility("hidden")))
#else
#define OV3WCEFILEXFER_API
#define OV3WCEFILEXFER_LOCAL
#endif

inline constexpr uint32_t WCE_DTLG_ERROR = 0x31000000;                 // this library's family
inline constexpr uint32_t WCE_DTLG_ERR_NOT_OPEN = 0x31000001;         // no file is open
inline constexpr uint32_t WCE_DTLG_ERR_NULL_ARGUMENT = 0x31000002;    // a required pointer is null
inline constexpr uint32_t WCE_DTLG_ERR_HEADER_NOT_READ = 0x31000003;  // no whole header has been read
inline constexpr uint32_t WCE_DTLG_ERR_ROW_INDEX = 0x31000004;        // row index at or past the row count
inline constexpr uint32_t WCE_DTLG_ERR_TOO_FEW_ROWS = 0x31000005;     // fewer whole rows left than asked for
inline constexpr uint32_t WCE_DTLG_ERR_OUTSIDE_DATA = 0x31000006;     // position or layout outside the data area

// Word that opens the header's extension block ("Vltr" read big-endian), and the version the
// handheld writes after it.
inline constexpr uint32_t kWceDatalogExtensionMagic = datalog_layout::kExtensionMagic;
inline constexpr int32_t kWceDatalogVersion2 = datalog_layout::kVersion2;

// One data column of a row. The strings are made with new[] and owned: a string assigned to a
// member is the column's from then on.
class OV3WCEFILEXFER_API CDataLogColumn {
 public:
  CDataLogColumn() = default;
  virtual ~CDataLogColumn();
  CDataLogColumn(const CDataLogColumn& other);  // copies are independent
  CDataLogColumn& operator=(const CDataLogColumn& other);

  ov3wcefilexfer::OwnedText name;
  ov3wcefilexfer::OwnedText units;
  uint32_t kind = 0;
};

// Position of one wafer sensor.
class OV3WCEFILEXFER_API CDataLogSensor {
 public:
  CDataLogSensor() = default;
  virtual ~CDataLogSensor() = default;
  CDataLogSensor(const CDataLogSensor&) = default;
  CDataLogSensor& operator=(const CDataLogSensor&) = default;

  float radius = 0.0f;
  float theta = 0.0f;
  int32_t thetaText = 0;
};

// The header of one datalog, as ReadHeader fills it. Strings and arrays are owned: `columns` holds
// `columnCount` elements and `sensors` `numberOfSensors` elements whenever they are not null. Any
// string may be null (not read); printing treats null as empty.
class OV3WCEFILEXFER_API COV3DataLogHeader {
 public:
  COV3DataLogHeader() = default;
  virtual ~COV3DataLogHeader();
  COV3DataLogHeader(const COV3DataLogHeader& other);  // copies are independent
  COV3DataLogHeader& operator=(const COV3DataLogHeader& other);

  // 0 when the last ReadHeader into this object read the whole header (or when none was made);
  // otherwise that read's failure. A header read only in part must not be taken for a whole one.
  uint32_t GetReadResult() const { return readResult_; }

  int32_t version = 0;        // 1 without the extension block, else the stored version word
  int32_t referenceFlag = 0;  // 1 when the first sensor column is not column 1
  uint32_t rowCount = 0;
  ov3wcefilexfer::OwnedText operatorName;
  platform::FileTime startTime;  // local time when the datalog was opened
  int32_t firstSensor = 0;
  int32_t numberOfSensors = 0;
  int32_t firstAnalogAux = 0;
  int32_t numberOfAnalogAux = 0;
  int32_t firstDigitalAux = 0;
  int32_t numberOfDigitalAux = 0;
  int32_t firstCalc = 0;
  int32_t numberOfCalc = 0;
  uint32_t sampleInterval = 0;  // ms
  uint32_t columnCount = 0;     // values per row after the time word
  ov3wcefilexfer::OwnedArray<CDataLogColumn> columns;
  ov3wcefilexfer::OwnedArray<CDataLogSensor> sensors;
  float waferRadiusOrX = 0.0f;
  float waferFlatCenter = 0.0f;
  float waferWidthOrY = 0.0f;
  int32_t waferStyle = 0;
  ov3wcefilexfer::OwnedText waferFormFactorCode;
  ov3wcefilexfer::OwnedText waferType;  // the wafer's part number
  ov3wcefilexfer::OwnedText waferSerialNumber;
  ov3wcefilexfer::OwnedText waferId;
  ov3wcefilexfer::OwnedText moduleSerialNumber;
  // Filled only from a version-2 extension block.
  ov3wcefilexfer::OwnedText moduleFirmware;
  ov3wcefilexfer::OwnedText modulePartNumber;
  ov3wcefilexfer::OwnedText secondWaferId;  // wafer ID of the second connector
  ov3wcefilexfer::OwnedText adapterId;
  uint32_t voltageCalDate = 0;  // seconds since 1904-01-01 00:00; 0 = none
  uint32_t resistanceCalDate = 0;
  uint32_t adapterCalDate = 0;
  uint32_t startTimeSeconds = 0;  // seconds since 1904-01-01 00:00, UTC

 private:
  friend class CWceDatalogFile;
  void Clear();
  OV3WCEFILEXFER_LOCAL uint32_t Fill(const datalog_layout::HeaderFields& fields);
  uint32_t readResult_ = 0;
};

// One open datalog. An object serves one file at a time; opening another file forgets what was
// cached about the previous one. The layout rules (offsets, counts, lengths, the end of the data
// and their checks against the file size) are the handheld reader's own: both builds use one
// datalog_layout::Reader.
class OV3WCEFILEXFER_API CWceDatalogFile {
 public:
  CWceDatalogFile();
  virtual ~CWceDatalogFile();
  // An open file has one owner; copying a reader is not offered.
  CWceDatalogFile(const CWceDatalogFile&) = delete;
  CWceDatalogFile& operator=(const CWceDatalogFile&) = delete;

  // Opens an existing file, read-only or (forWrite != 0) for reading and writing, not shared.
  uint32_t OpenFile(const char* path, int32_t forWrite);
  uint32_t CloseFile();  // always 0

  // Stored byte counts of the file name and the comment; either pointer may be null, not both. A
  // count larger than what follows it in the file gives 38.
  uint32_t GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength);
  // Copies the stored file name and comment, terminated, into the caller's buffers of the given
  // sizes in bytes (a null buffer is skipped). A buffer that cannot hold the stored length + 1
  // gives 122 and receives an empty string.
  uint32_t GetFilenameAndComment(char* name, uint32_t nameSize, char* comment, uint32_t commentSize);

  // Fills `header` and this reader's row geometry. Only a whole, consistent header enables the
  // row operations; after a failure the reader reports WCE_DTLG_ERR_HEADER_NOT_READ for rows.
  uint32_t ReadHeader(COV3DataLogHeader* header);

  uint32_t SeekToDataRow(int32_t row);
  // Reads `count` rows from the current position: times[i] and values[i * column count ...]. A log
  // without columns has rows of just their times; `values` may then be null.
  uint32_t ReadDataRows(float* values, uint32_t* times, int32_t count);
  uint32_t ReadIndexedDataRows(int32_t firstRow, float* values, uint32_t* times, int32_t count);
  // Current position in the file; 0 when no file is open.
  uint32_t GetFilePointer();

  // Geometry of the header read last (0 until a whole header was read). A whole header may have
  // no columns: IsHeaderRead tells.
  bool IsHeaderRead() const { return layout_.HeaderRead(); }
  uint32_t GetColumnCount() const { return layout_.ColumnCount(); }
  uint32_t GetRowCount() const { return layout_.RowCount(); }

 private:
  struct OV3WCEFILEXFER_LOCAL OpenDatalog;  // the open file and its view for the layout reader

  int32_t writeFlag_ = 0;
  std::unique_ptr<OpenDatalog> file_;  // null when closed
  datalog_layout::Reader layout_{WCE_DTLG_ERROR};
};

// A results reader that the library has always exported and never implemented: every operation
// succeeds and does nothing.
class OV3WCEFILEXFER_API CWceTestResultsFile {
 public:
  CWceTestResultsFile() = default;
  virtual ~CWceTestResultsFile() = default;
  CWceTestResultsFile(const CWceTestResultsFile&) = default;
  CWceTestResultsFile& operator=(const CWceTestResultsFile&) = default;

  uint32_t OpenFile(const char* path);
  uint32_t ReadRow();
  uint32_t Closefile();

 private:
  [[maybe_unused]] int32_t unused_ = 0;
};

extern "C" {
// New objects, or null when memory is exhausted.
OV3WCEFILEXFER_API COV3DataLogHeader* AllocateDataLogHeader();
OV3WCEFILEXFER_API CWceDatalogFile* AllocateDataLogFile();
// Delete an object made by this library (null is fine); return 0.
OV3WCEFILEXFER_API uint32_t DisposeDataLogFile(CWceDatalogFile* file);
OV3WCEFILEXFER_API uint32_t DisposeDataLogHeader(COV3DataLogHeader* header);
}
