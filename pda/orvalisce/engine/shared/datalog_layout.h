// The layout rules of a datalog (".log") file, shared by both builds of the datalog reader: the
// handheld program's (engine/datalog_reader.h, wide strings, the 0x33 error family) and the
// desktop's ov3wcefilexfer (8-bit strings, the 0x31 family). Each build keeps its own public
// classes and string types and turns what this reader finds into them; the offsets, counts,
// lengths, the end of the data and every check against the file size live here once, so the
// two builds cannot drift apart.
//
// Layout (all numbers 32-bit little-endian, floats IEEE single; a counted string is a u32 byte
// count followed by that many 8-bit characters, no terminator):
//   0 file-name offset   4 comment offset   8 header offset   12 data offset
//   then the file name and the comment, the header (with the desktop's extension block at its
//   end), and from the data offset one row per scan: a u32 time in ms and column-count floats.
//   A rename on the handheld moves the name and comment behind the rows; the data then ends where
//   the first of them begins.
//
// Standard library only, so both halves can compile it into their own libraries.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace datalog_layout {

// The platform's error numbers this reader gives itself (the same numbers as platform/errors.h).
inline constexpr uint32_t kErrNotEnoughMemory = 8;
inline constexpr uint32_t kErrHandleEof = 38;  // the file ends before the field does
inline constexpr uint32_t kErrInsufficientBuffer = 122;

// The conditions of the readers' own families; a build's code is its family | the condition.
enum class Condition : uint32_t {
  NotOpen = 1,        // no file is open
  NullArgument = 2,   // a required pointer is null
  HeaderNotRead = 3,  // no whole header has been read, so the end of the data is unknown
  RowIndex = 4,       // row index at or past the row count
  TooFewRows = 5,     // fewer whole rows left than asked for
  OutsideData = 6,    // position, field or data area outside the data area
};

inline constexpr uint32_t kExtensionMagic = 0x566C7472;  // "Vltr" read big-endian
inline constexpr int32_t kVersion2 = 0x02000000;

// The open file, read at absolute positions. Implemented by each build over its own file class.
class ByteSource {
 public:
  virtual uint32_t Size(uint64_t* size) = 0;
  // Reads up to `count` bytes at `position`; fewer (`*got`) only at the end of the file.
  virtual uint32_t ReadAt(uint64_t position, void* out, size_t count, size_t* got) = 0;

 protected:
  ~ByteSource() = default;
};

// A counted string as stored: its bytes, and whether it was read at all (a header read only in
// part leaves the strings after the failure unread, which some callers tell apart from empty).
struct StoredText {
  std::string bytes;
  bool read = false;
};

struct ColumnFields {
  StoredText name;
  StoredText units;
  uint32_t kind = 0;
};

struct SensorFields {
  float radius = 0.0f;
  float theta = 0.0f;
  int32_t thetaText = 0;
};

// Every header field in file order. After a failure the fields read before it are filled; a count
// is kept only once it has passed its checks, and then its array has that many elements.
struct HeaderFields {
  int32_t version = 0;  // 1 once the offsets were read; the stored version word after the magic
  uint32_t startTimeLow = 0;
  uint32_t startTimeHigh = 0;
  uint32_t sampleInterval = 0;
  StoredText operatorName;
  uint32_t columnCount = 0;
  std::vector<ColumnFields> columns;
  uint32_t firstSensor = 0;
  uint32_t sensorCount = 0;
  uint32_t firstAnalogAux = 0;
  uint32_t analogAuxCount = 0;
  uint32_t firstDigitalAux = 0;
  uint32_t digitalAuxCount = 0;
  uint32_t firstCalc = 0;
  uint32_t calcCount = 0;
  std::vector<SensorFields> sensors;
  float waferRadiusOrX = 0.0f;
  float waferFlatCenter = 0.0f;
  float waferWidthOrY = 0.0f;
  uint32_t waferStyle = 0;
  StoredText formFactorCode;
  StoredText waferType;  // the wafer's part number
  StoredText waferSerialNumber;
  StoredText waferId;
  StoredText moduleSerialNumber;
  // The extension block's version-2 tail (read only when asked for).
  StoredText moduleFirmware;
  StoredText modulePartNumber;
  uint32_t voltageCalDate = 0;
  uint32_t resistanceCalDate = 0;
  uint32_t adapterCalDate = 0;
  StoredText secondWaferId;
  StoredText adapterId;
  uint32_t startTimeSeconds = 0;
  // Known once the whole header was read.
  uint64_t fileSize = 0;  // when the header was read
  uint32_t rowCount = 0;
};

// What the header reader takes from the file besides the fields every build reads.
enum class Extension {
  Skip,  // the handheld build stops after the five wafer strings
  Read,  // the desktop build reads the magic, the version and the version-2 tail
};

// One open datalog: the cached offset words, the row geometry and the read position. Results are
// 0, a platform error number (38 where the file ends first) or the build's family | Condition.
class Reader {
 public:
  explicit Reader(uint32_t errorFamily) : family_(errorFamily) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  uint32_t Error(Condition c) const { return family_ | uint32_t(c); }

  // A newly opened file: everything known of an earlier one is forgotten.
  void Attach(ByteSource* source);
  // The file was closed. Offsets and geometry stay (they describe the file last read); reads
  // report NotOpen.
  void Detach();
  bool IsOpen() const { return source_ != nullptr; }

  // The four offset words, read once (again only while one of them is 0).
  uint32_t GetDataOffsets();
  uint32_t FileNameOffset() const { return fileNameOffset_; }
  uint32_t CommentOffset() const { return commentOffset_; }

  // The stored byte count of the file name or comment at `offset`; 38 when that many bytes do
  // not follow it in the file.
  uint32_t ReadStoredLength(uint32_t offset, uint32_t* length);
  // The counted string at `offset`, for a caller's buffer of `capacity` characters (terminator
  // included): kErrInsufficientBuffer when it cannot hold the stored count + 1, 38 when the
  // string runs past the end of the file.
  uint32_t ReadStoredText(uint32_t offset, size_t capacity, std::string* bytes);

  // Reads every header field into `fields` (reset first) and, only when the whole header was read
  // and its data area makes sense, the row geometry. Each field must lie inside the header: one
  // running past the end of the file gives 38, one running past the data offset OutsideData.
  // Counts and lengths are checked against the bytes left before anything is allocated for them.
  uint32_t ReadHeader(HeaderFields* fields, Extension extension);

  bool HeaderRead() const { return headerRead_; }
  // The build could not take the header whole: the rows stay refused as if it had not been read.
  void ForgetHeader();
  uint32_t ColumnCount() const { return columnCount_; }
  uint32_t RowCount() const { return rowCount_; }
  uint32_t LastDataByte() const { return lastDataByte_; }

  uint32_t SeekToDataRow(int64_t row);
  // Reads `count` rows from the current position: times[i] and values[i * column count ...]. With
  // zero columns `values` is not used and may be null.
  uint32_t ReadDataRows(float* values, uint32_t* times, int64_t count);
  uint32_t ReadIndexedDataRows(int64_t firstRow, float* values, uint32_t* times, int64_t count);

  uint64_t Position() const { return position_; }
  void SetPosition(uint64_t position) { position_ = position; }
  // After the build wrote to the file itself: drop what was read ahead, and note where the name
  // and comment now lie.
  void FileWritten();
  void SetTextOffsets(uint32_t fileNameOffset, uint32_t commentOffset);

 private:
  friend class FieldReader;
  // Reads exactly `count` bytes at the position (38 when the file ends first; `*got`, when given,
  // says how many came, and the position moves past them).
  uint32_t ReadBytes(void* out, size_t count, size_t* got = nullptr);
  // Fills the read-ahead from the position with up to `readAhead` bytes (fewer where the file
  // ends).
  uint32_t Refill(size_t readAhead);
  uint32_t ReadU32(uint32_t* value);
  uint32_t ParseHeader(HeaderFields& h, uint64_t fileSize, Extension extension);

  const uint32_t family_;
  ByteSource* source_ = nullptr;
  uint32_t rowCount_ = 0;
  uint32_t lastDataByte_ = 0;
  uint32_t rowSize_ = 0;  // (column count + 1) * 4
  uint32_t columnCount_ = 0;
  bool headerRead_ = false;  // a log may have no columns, so the count cannot say this
  uint32_t headerOffset_ = 0;
  uint32_t dataOffset_ = 0;
  uint32_t commentOffset_ = 0;
  uint32_t fileNameOffset_ = 0;
  uint64_t position_ = 0;  // logical position of the next read

  // Read-ahead: fields and rows are read a few bytes at a time, the file in large blocks. Rows
  // are copied from it straight into the caller's arrays.
  std::vector<uint8_t> cache_;
  uint64_t cacheStart_ = 0;
  size_t cacheLength_ = 0;
  std::vector<uint8_t> rowBuffer_;  // a row too large for the read-ahead
};

}  // namespace datalog_layout
