// The handheld's datalog reader. Every number taken from the file is checked against the file's
// size before it is used as a position, a count or a length.
#include "engine/datalog_reader.h"

#include <algorithm>
#include <bit>
#include <memory>

#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/text.h"

using engine::DTLG_ERR_HEADER_NOT_READ;
using engine::DTLG_ERR_NOT_OPEN;
using engine::DTLG_ERR_NULL_ARGUMENT;
using engine::DTLG_ERR_OUTSIDE_DATA;
using engine::DTLG_ERR_ROW_INDEX;
using engine::DTLG_ERR_TOO_FEW_ROWS;

namespace {

// The smallest column record (two empty strings and the kind) and sensor record (three words):
// a count larger than the rest of the file divided by these cannot be right.
constexpr uint64_t kMinColumnRecord = 12;
constexpr uint64_t kMinSensorRecord = 12;
// Offsets are 32-bit: nothing in a datalog lies past this.
constexpr uint64_t kMaxFilePosition = 0xFFFFFFFFull;
// Rows are read through a bounded buffer, whatever the count asked for.
constexpr size_t kRowChunkBytes = 64 * 1024;

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

void AppendCounted(std::vector<uint8_t>& out, const char16_t* text, size_t length) {
  size_t at = out.size();
  out.resize(at + 4 + length);
  PutU32(&out[at], uint32_t(length));
  for (size_t i = 0; i < length; ++i) out[at + 4 + i] = uint8_t(text[i] & 0xFF);
}

}  // namespace

// ---- Opening and closing ----------------------------------------------------------------------

void CWceDatalogFile::Forget() {
  rowCount_ = 0;
  lastDataByte_ = 0;
  rowSize_ = 0;
  columnCount_ = 0;
  headerOffset_ = 0;
  dataOffset_ = 0;
  commentOffset_ = 0;
  fileNameOffset_ = 0;
}

uint32_t CWceDatalogFile::OpenFile(std::u16string_view path, int forWrite) {
  auto host = platform::MapDevicePath(path);
  if (!host) {
    file_.Close();
    Forget();
    return platform::kErrInvalidName;
  }
  return OpenHostFile(*host, forWrite);
}

uint32_t CWceDatalogFile::OpenHostFile(const std::filesystem::path& path, int forWrite) {
  // Cached offsets and geometry belong to one file: a new open starts from nothing.
  Forget();
  writeFlag_ = forWrite;
  return file_.Open(path, forWrite ? platform::kReadWrite : platform::kRead, platform::kShareNone,
                    platform::Disposition::OpenExisting);
}

uint32_t CWceDatalogFile::CloseFile() {
  file_.Close();
  return 0;
}

uint32_t CWceDatalogFile::GetFilePointer() const {
  uint64_t pos = 0;
  if (!file_.IsOpen() || file_.Tell(&pos) != 0) return 0;
  return uint32_t(std::min(pos, kMaxFilePosition));
}

// ---- Reading primitives -------------------------------------------------------------------------

uint32_t CWceDatalogFile::SeekTo(uint64_t position) {
  if (position > kMaxFilePosition) return platform::kErrHandleEof;
  return file_.Seek(int64_t(position), platform::SeekFrom::Begin);
}

uint32_t CWceDatalogFile::Remaining(uint64_t* bytes) const {
  uint64_t size = 0, pos = 0;
  if (uint32_t e = file_.Size(&size)) return e;
  if (uint32_t e = file_.Tell(&pos)) return e;
  *bytes = pos < size ? size - pos : 0;
  return 0;
}

uint32_t CWceDatalogFile::ReadU32(uint32_t* value) {
  if (value == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  uint8_t b[4];
  size_t got = 0;
  if (uint32_t e = file_.Read(b, 4, &got)) return e;
  if (got != 4) return platform::kErrHandleEof;
  *value = GetU32(b);
  return 0;
}

uint32_t CWceDatalogFile::ReadFloat(float* value) {
  if (value == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  uint32_t bits = 0;
  if (uint32_t e = ReadU32(&bits)) return e;
  *value = std::bit_cast<float>(bits);
  return 0;
}

uint32_t CWceDatalogFile::ReadCountedString(std::u16string* text) {
  if (text == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  uint32_t count = 0;
  if (uint32_t e = ReadU32(&count)) return e;
  uint64_t left = 0;
  if (uint32_t e = Remaining(&left)) return e;
  if (count > left) return platform::kErrHandleEof;  // the string would run past the end of the file
  buffer_.resize(count);
  size_t got = 0;
  if (count > 0) {
    if (uint32_t e = file_.Read(buffer_.data(), count, &got)) return e;
    if (got != count) return platform::kErrHandleEof;
  }
  text->assign(buffer_.begin(), buffer_.begin() + count);  // each byte widened (Latin-1)
  return 0;
}

uint32_t CWceDatalogFile::ReadCountAt(uint64_t offset, uint32_t* count) {
  if (uint32_t e = SeekTo(offset)) return e;
  uint32_t n = 0;
  if (uint32_t e = ReadU32(&n)) return e;
  uint64_t left = 0;
  if (uint32_t e = Remaining(&left)) return e;
  if (n > left) return platform::kErrHandleEof;
  *count = n;
  return 0;
}

uint32_t CWceDatalogFile::ReadCountedStringInto(uint64_t offset, char16_t* buffer, size_t capacity) {
  uint32_t count = 0;
  if (uint32_t e = ReadCountAt(offset, &count)) return e;
  if (capacity < size_t(count) + 1) {
    if (capacity > 0) buffer[0] = 0;
    return DTLG_ERR_NULL_ARGUMENT;
  }
  buffer_.resize(count);
  size_t got = 0;
  if (count > 0) {
    if (uint32_t e = file_.Read(buffer_.data(), count, &got)) return e;
    if (got != count) return platform::kErrHandleEof;
  }
  for (uint32_t i = 0; i < count; ++i) buffer[i] = char16_t(buffer_[i]);
  buffer[count] = 0;
  return 0;
}

uint32_t CWceDatalogFile::GetDataOffsets() {
  if (fileNameOffset_ && commentOffset_ && headerOffset_ && dataOffset_) return 0;
  if (uint32_t e = SeekTo(0)) return e;
  uint32_t words[4];
  for (uint32_t& w : words)
    if (uint32_t e = ReadU32(&w)) return e;
  fileNameOffset_ = words[0];
  commentOffset_ = words[1];
  headerOffset_ = words[2];
  dataOffset_ = words[3];
  return 0;
}

// ---- Name and comment -----------------------------------------------------------------------------

uint32_t CWceDatalogFile::GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength) {
  if (nameLength == nullptr && commentLength == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  if (uint32_t e = GetDataOffsets()) return e;
  if (nameLength)
    if (uint32_t e = ReadCountAt(fileNameOffset_, nameLength)) return e;
  if (commentLength)
    if (uint32_t e = ReadCountAt(commentOffset_, commentLength)) return e;
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndComment(char16_t* name, size_t nameCapacity, char16_t* comment,
                                                size_t commentCapacity) {
  if (name == nullptr && comment == nullptr) return 0;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  if (uint32_t e = GetDataOffsets()) return e;
  if (name)
    if (uint32_t e = ReadCountedStringInto(fileNameOffset_, name, nameCapacity)) return e;
  if (comment)
    if (uint32_t e = ReadCountedStringInto(commentOffset_, comment, commentCapacity)) return e;
  return 0;
}

uint32_t CWceDatalogFile::RewriteFilenameAndComment(const char16_t* name, const char16_t* comment) {
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  if (name == nullptr || comment == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (columnCount_ == 0) return DTLG_ERR_HEADER_NOT_READ;
  const size_t nameLength = platform::WideLength(name);
  const size_t commentLength = platform::WideLength(comment);
  const uint64_t nameOffset = uint64_t(lastDataByte_) + 1;
  const uint64_t commentOffset = nameOffset + 4 + nameLength;
  const uint64_t end = commentOffset + 4 + commentLength;
  if (end > kMaxFilePosition) return platform::kErrDiskFull;  // the offsets could not address it

  std::vector<uint8_t> tail;
  tail.reserve(size_t(end - nameOffset));
  AppendCounted(tail, name, nameLength);
  AppendCounted(tail, comment, commentLength);
  if (uint32_t e = SeekTo(nameOffset)) return e;
  if (uint32_t e = file_.Write(tail.data(), tail.size())) return e;
  if (uint32_t e = file_.SetEnd()) return e;
  // The offset words go last: until they are written the file still points at the old texts.
  uint8_t words[8];
  PutU32(words, uint32_t(nameOffset));
  PutU32(words + 4, uint32_t(commentOffset));
  if (uint32_t e = SeekTo(0)) return e;
  if (uint32_t e = file_.Write(words, sizeof words)) return e;
  fileNameOffset_ = uint32_t(nameOffset);
  commentOffset_ = uint32_t(commentOffset);
  return 0;
}

// ---- Header -------------------------------------------------------------------------------------

uint32_t CWceDatalogFile::ReadHeader(COV3DataLogHeader* header) {
  if (header == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  COV3DataLogHeader& h = *header;
  if (uint32_t e = GetDataOffsets()) return e;
  if (uint32_t e = SeekTo(headerOffset_)) return e;

  uint32_t e = 0;
  auto u32 = [&](uint32_t* v) {
    if (!e) e = ReadU32(v);
  };
  auto f32 = [&](float* v) {
    if (!e) e = ReadFloat(v);
  };
  auto str = [&](std::u16string* s) {
    if (!e) e = ReadCountedString(s);
  };

  u32(&h.startTime.dwLowDateTime);
  u32(&h.startTime.dwHighDateTime);
  u32(&h.sampleInterval);
  str(&h.operatorName);
  uint32_t columns = 0;
  u32(&columns);
  if (e) return e;

  // Where the rows lie. The name and comment sit ahead of the data in a new log; after a rewrite
  // they sit behind it and the data ends where the first of them starts.
  uint64_t size = 0, pos = 0;
  if ((e = file_.Size(&size))) return e;
  if ((e = file_.Tell(&pos))) return e;
  uint64_t dataEnd = size;
  if (fileNameOffset_ >= dataOffset_) dataEnd = std::min<uint64_t>(dataEnd, fileNameOffset_);
  if (commentOffset_ >= dataOffset_) dataEnd = std::min<uint64_t>(dataEnd, commentOffset_);
  if (dataOffset_ < pos || dataOffset_ > dataEnd || dataEnd > kMaxFilePosition + 1) return DTLG_ERR_OUTSIDE_DATA;
  const uint64_t rowSize = (uint64_t(columns) + 1) * 4;
  if (rowSize > kMaxFilePosition) return DTLG_ERR_OUTSIDE_DATA;
  // Every column has a record in the header: a count the rest of the file cannot hold is damage.
  // Checked before the count is kept anywhere, so callers that size buffers by it stay bounded.
  if (columns > (size - pos) / kMinColumnRecord) return platform::kErrHandleEof;
  h.columnCount = columns;
  h.fileSize = uint32_t(std::min(size, kMaxFilePosition));
  h.rowCount = uint32_t((dataEnd - dataOffset_) / rowSize);
  columnCount_ = columns;
  rowSize_ = uint32_t(rowSize);
  rowCount_ = h.rowCount;
  lastDataByte_ = uint32_t(dataEnd - 1);

  h.columns.assign(columns, CDataLogColumn());
  for (CDataLogColumn& c : h.columns) {
    str(&c.name);
    str(&c.units);
    u32(&c.kind);
    if (e) return e;
  }

  uint32_t firstSensor = 0;
  u32(&firstSensor);
  if (e) return e;
  h.firstSensorColumn = firstSensor;
  h.referenceColumn = firstSensor != 1 ? 1 : 0;
  uint32_t sensors = 0;
  u32(&sensors);
  u32(&h.firstAnalogAux);
  u32(&h.nAnalogAux);
  u32(&h.firstDigitalAux);
  u32(&h.nDigitalAux);
  u32(&h.firstCalculated);
  u32(&h.nCalculated);
  if (e) return e;

  uint64_t left = 0;
  if ((e = Remaining(&left))) return e;
  if (sensors > left / kMinSensorRecord) return platform::kErrHandleEof;
  h.nSensors = sensors;
  h.sensors.assign(sensors, CDataLogSensor());
  for (CDataLogSensor& s : h.sensors) {
    f32(&s.radius);
    f32(&s.theta);
    uint32_t thetaText = 0;
    u32(&thetaText);
    if (e) return e;
    s.thetaText = int32_t(thetaText);
  }

  f32(&h.waferRadiusOrX);
  f32(&h.waferFlatCenter);
  f32(&h.waferWidthOrY);
  u32(&h.waferStyle);
  str(&h.formFactorCode);
  str(&h.waferType);
  str(&h.waferSerialNumber);
  str(&h.waferId);
  str(&h.moduleSerialNumber);
  // The extension block is not needed on the handheld.
  return e;
}

// ---- Rows ---------------------------------------------------------------------------------------

uint32_t CWceDatalogFile::SeekToDataRow(uint32_t row) {
  if (columnCount_ == 0) return DTLG_ERR_HEADER_NOT_READ;
  if (row >= rowCount_) return DTLG_ERR_ROW_INDEX;
  return SeekTo(uint64_t(dataOffset_) + uint64_t(row) * rowSize_);
}

uint32_t CWceDatalogFile::ReadDataRows(float* values, uint32_t* times, uint32_t count) {
  if (columnCount_ == 0) return DTLG_ERR_HEADER_NOT_READ;
  if (values == nullptr || times == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  uint64_t pos = 0;
  if (uint32_t e = file_.Tell(&pos)) return e;
  if (pos < dataOffset_ || pos > lastDataByte_) return DTLG_ERR_OUTSIDE_DATA;
  if ((uint64_t(lastDataByte_) - pos + 1) / rowSize_ < count) return DTLG_ERR_TOO_FEW_ROWS;

  const size_t chunkRows = std::max<size_t>(1, kRowChunkBytes / rowSize_);
  uint32_t done = 0;
  while (done < count) {
    const size_t rows = std::min<size_t>(chunkRows, count - done);
    const size_t bytes = rows * rowSize_;
    buffer_.resize(bytes);
    size_t got = 0;
    if (uint32_t e = file_.Read(buffer_.data(), bytes, &got)) return e;
    const size_t whole = got / rowSize_;
    for (size_t r = 0; r < whole; ++r) {
      const uint8_t* p = buffer_.data() + r * rowSize_;
      const size_t row = done + r;
      times[row] = GetU32(p);
      float* out = values + row * columnCount_;
      for (uint32_t c = 0; c < columnCount_; ++c) out[c] = std::bit_cast<float>(GetU32(p + 4 + 4 * size_t(c)));
    }
    if (got != bytes) return platform::kErrHandleEof;
    done += uint32_t(rows);
  }
  return 0;
}

uint32_t CWceDatalogFile::ReadIndexedDataRows(uint32_t firstRow, float* values, uint32_t* times, uint32_t count) {
  if (columnCount_ == 0) return DTLG_ERR_HEADER_NOT_READ;
  if (firstRow >= rowCount_) return DTLG_ERR_ROW_INDEX;
  if (uint64_t(firstRow) + count > rowCount_) return DTLG_ERR_TOO_FEW_ROWS;
  if (uint32_t e = SeekToDataRow(firstRow)) return e;
  return ReadDataRows(values, times, count);
}

// ---- Rewrite by path ------------------------------------------------------------------------------

uint32_t RewriteDatalogNameAndComment(const char16_t* path, const char16_t* name, const char16_t* comment,
                                      CWceDatalogFile* file) {
  std::unique_ptr<CWceDatalogFile> own;
  if (file == nullptr) {
    if (path == nullptr) return DTLG_ERR_NULL_ARGUMENT;
    own = std::make_unique<CWceDatalogFile>();
    if (uint32_t e = own->OpenFile(path, 1)) return e;
    COV3DataLogHeader header;  // read only so that the end of the data is known
    if (uint32_t e = own->ReadHeader(&header)) return e;
    file = own.get();
  }
  if (name && comment) return file->RewriteFilenameAndComment(name, comment);

  uint32_t nameLength = 0, commentLength = 0;
  if (uint32_t e = file->GetFilenameAndCommentLengths(&nameLength, &commentLength)) return e;
  std::u16string storedName(size_t(nameLength) + 1, u'\0');
  std::u16string storedComment(size_t(commentLength) + 1, u'\0');
  if (uint32_t e = file->GetFilenameAndComment(storedName.data(), storedName.size(), storedComment.data(),
                                               storedComment.size()))
    return e;
  return file->RewriteFilenameAndComment(name ? name : storedName.c_str(), comment ? comment : storedComment.c_str());
}
