// The handheld's reader of its own datalogs (layout in datalog.h): the header, rows by index, and
// the rewrite of the stored file name and comment when the user renames a log or edits its comment.
//
// The layout rules are shared with the desktop's reader (datalog_layout.h): everything read from a
// file is checked against the file before it is used. A field, count or string length that would
// run past the end of the file gives 38 (end of file), one that would run past the data offset
// DTLG_ERR_OUTSIDE_DATA, so a damaged log never makes the reader read out of bounds or allocate
// more than the file could hold. Rows the offsets promise but the file lacks fail with 38 when
// they are read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "datalog_layout.h"
#include "engine/datalog.h"
#include "engine/errors.h"
#include "platform/file.h"
#include "platform/time.h"

// One value column of a row (column 0, the time, has no record).
class CDataLogColumn {
 public:
  CDataLogColumn() = default;
  virtual ~CDataLogColumn() = default;

  std::u16string name;
  std::u16string units;
  uint32_t kind = 0;
};

// Where one sensor sits on the wafer.
class CDataLogSensor {
 public:
  CDataLogSensor() = default;
  virtual ~CDataLogSensor() = default;

  float radius = 0.0f;
  float theta = 0.0f;
  int32_t thetaText = 0;
};

// A datalog's header as ReadHeader fills it. After a failed ReadHeader the fields read before the
// failure are filled and the rest keep their defaults.
class COV3DataLogHeader {
 public:
  COV3DataLogHeader() = default;
  virtual ~COV3DataLogHeader() = default;

  int32_t referenceColumn = 0;  // 1 when the first sensor column is not 1
  uint32_t rowCount = 0;
  std::u16string operatorName;
  platform::FileTime startTime;  // local time when the datalog was opened
  uint32_t firstSensorColumn = 0;
  uint32_t nSensors = 0;
  uint32_t firstAnalogAux = 0;
  uint32_t nAnalogAux = 0;
  uint32_t firstDigitalAux = 0;
  uint32_t nDigitalAux = 0;
  uint32_t firstCalculated = 0;
  uint32_t nCalculated = 0;
  uint32_t fileSize = 0;        // bytes, when the header was read
  uint32_t sampleInterval = 0;  // ms
  uint32_t columnCount = 0;     // values per row after the time
  std::vector<CDataLogColumn> columns;  // columnCount elements
  std::vector<CDataLogSensor> sensors;  // nSensors elements
  float waferRadiusOrX = 0.0f;
  float waferFlatCenter = 0.0f;
  float waferWidthOrY = 0.0f;
  uint32_t waferStyle = 0;
  std::u16string formFactorCode;
  std::u16string waferType;  // the wafer's part number
  std::u16string waferSerialNumber;
  std::u16string waferId;
  std::u16string moduleSerialNumber;
};

// One open datalog. Results are 0, a DTLG_ERR_* code or a platform error number.
class CWceDatalogFile {
 public:
  CWceDatalogFile() = default;
  virtual ~CWceDatalogFile() = default;
  // One object owns one open file; it is not copied.
  CWceDatalogFile(const CWceDatalogFile&) = delete;
  CWceDatalogFile& operator=(const CWceDatalogFile&) = delete;

  // Opens an existing datalog by its handheld path (mapped into the device root), read-only or, with
  // forWrite, for reading and writing; not shared. A path that leads outside the device root gives
  // 123. Opening forgets what was known of a previous file.
  uint32_t OpenFile(std::u16string_view path, int forWrite);
  // The same for a path of this machine (tools, tests, the desktop side).
  uint32_t OpenHostFile(const std::filesystem::path& path, int forWrite);
  uint32_t CloseFile();

  // The stored character counts of the file name and comment; either pointer may be null, not both.
  // A count that would run past the end of the file gives 38.
  uint32_t GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength);
  // Reads the stored name and comment, widened and terminated, into the caller's buffers (capacity
  // in characters, terminator included; it must be at least the length + 1, else 122 and an empty
  // text). A null buffer is skipped.
  uint32_t GetFilenameAndComment(char16_t* name, size_t nameCapacity, char16_t* comment, size_t commentCapacity);
  // Writes a new name and comment behind the data (replacing earlier ones there), cuts the file
  // after them and points the offset words at them. Needs the header read first.
  uint32_t RewriteFilenameAndComment(const char16_t* name, const char16_t* comment);

  // Reads the header up to the five wafer strings (the extension block is the desktop's). Only a
  // whole header enables the rows; a log may have no columns, its rows then just their times.
  uint32_t ReadHeader(COV3DataLogHeader* header);
  // Positions at the start of a row.
  uint32_t SeekToDataRow(uint32_t row);
  // Reads count rows from the current position: the time of row i into times[i] and its
  // column-count values into values[i * column count ...] (`values` may be null without columns).
  uint32_t ReadDataRows(float* values, uint32_t* times, uint32_t count);
  uint32_t ReadIndexedDataRows(uint32_t firstRow, float* values, uint32_t* times, uint32_t count);
  // The current file position; 0 without a file.
  uint32_t GetFilePointer() const;

 private:
  // The open file, read by the layout reader at absolute positions.
  class FileSource final : public datalog_layout::ByteSource {
   public:
    explicit FileSource(platform::File& file) : file_(file) {}
    uint32_t Size(uint64_t* size) override;
    uint32_t ReadAt(uint64_t position, void* out, size_t count, size_t* got) override;

   private:
    platform::File& file_;
  };

  int writeFlag_ = 0;
  platform::File file_;
  FileSource source_{file_};
  datalog_layout::Reader layout_{engine::DTLG_ERROR};
};

// Rewrites the stored name and/or comment of the datalog at `path` (a handheld path). A null name or
// comment keeps the stored one. With `file` null, the datalog is opened for writing and its header
// read here, and closed again at the end; with `file` given, that open file (header read) is used.
uint32_t RewriteDatalogNameAndComment(const char16_t* path, const char16_t* name, const char16_t* comment,
                                      CWceDatalogFile* file);
