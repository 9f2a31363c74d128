// The handheld's datalog reader: the layout rules are datalog_layout's, shared with the desktop;
// this build adds its wide strings, its error family and the rewrite of name and comment.
#include "engine/datalog_reader.h"

#include <algorithm>
#include <memory>

#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "little_endian.h"

using engine::DTLG_ERR_HEADER_NOT_READ;
using engine::DTLG_ERR_NOT_OPEN;
using engine::DTLG_ERR_NULL_ARGUMENT;

// The layout reader reports its conditions in this build's family.
static_assert(engine::DTLG_ERR_NOT_OPEN == (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::NotOpen)));
static_assert(engine::DTLG_ERR_NULL_ARGUMENT ==
              (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::NullArgument)));
static_assert(engine::DTLG_ERR_HEADER_NOT_READ ==
              (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::HeaderNotRead)));
static_assert(engine::DTLG_ERR_ROW_INDEX == (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::RowIndex)));
static_assert(engine::DTLG_ERR_TOO_FEW_ROWS == (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::TooFewRows)));
static_assert(engine::DTLG_ERR_OUTSIDE_DATA ==
              (engine::DTLG_ERROR | uint32_t(datalog_layout::Condition::OutsideData)));

namespace {

using engine::PutU32;

// Offsets are 32-bit: nothing in a datalog lies past this.
constexpr uint64_t kMaxFilePosition = 0xFFFFFFFFull;

// Writes a four-byte count and then one byte per character, which is the form ReadStoredText and
// Widened expect back. "AB" adds six bytes: the count 2, then 0x41 and 0x42. A character above
// 0xFF keeps only its low byte, so such text does not survive a rewrite. The resize comes first,
// so &out[at] is valid even for an empty text.
void AppendCounted(std::vector<uint8_t>& out, const char16_t* text, size_t length) {
  size_t at = out.size();
  out.resize(at + 4 + length);
  PutU32(&out[at], uint32_t(length));
  for (size_t i = 0; i < length; ++i) out[at + 4 + i] = uint8_t(text[i] & 0xFF);
}

// Stored 8-bit text, each byte widened (Latin-1).
std::u16string Widened(const datalog_layout::StoredText& text) {
  std::u16string wide(text.bytes.size(), u'\0');
  // The step through uint8_t prevents sign extension where char is signed: byte 0xB0 becomes
  // U+00B0, not U+FFB0.
  for (size_t i = 0; i < text.bytes.size(); ++i) wide[i] = char16_t(uint8_t(text.bytes[i]));
  return wide;
}

// Copies the layout's 8-bit fields into the wide-string header handed to callers. It may throw
// std::bad_alloc part way, which ReadHeader catches.
void Fill(COV3DataLogHeader& h, const datalog_layout::HeaderFields& f) {
  // The writer puts the sensors at column 2 when a REF column precedes them and at column 1
  // otherwise, so the first sensor's position reveals the reference column.
  h.referenceColumn = f.firstSensor != 1 ? 1 : 0;
  h.rowCount = f.rowCount;
  h.operatorName = Widened(f.operatorName);
  h.startTime.dwLowDateTime = f.startTimeLow;
  h.startTime.dwHighDateTime = f.startTimeHigh;
  h.firstSensorColumn = f.firstSensor;
  h.nSensors = f.sensorCount;
  h.firstAnalogAux = f.firstAnalogAux;
  h.nAnalogAux = f.analogAuxCount;
  h.firstDigitalAux = f.firstDigitalAux;
  h.nDigitalAux = f.digitalAuxCount;
  h.firstCalculated = f.firstCalc;
  h.nCalculated = f.calcCount;
  // Clamped rather than cut to 32 bits: a 5 GiB file reports 4294967295, where a plain cast would
  // give 1073741824.
  h.fileSize = uint32_t(std::min(f.fileSize, kMaxFilePosition));
  h.sampleInterval = f.sampleInterval;
  h.columnCount = f.columnCount;
  // assign replaces the old entries, so a header object used for a second file keeps no columns
  // from the first.
  h.columns.assign(f.columns.size(), CDataLogColumn());
  for (size_t i = 0; i < f.columns.size(); ++i) {
    h.columns[i].name = Widened(f.columns[i].name);
    h.columns[i].units = Widened(f.columns[i].units);
    h.columns[i].kind = f.columns[i].kind;
  }
  h.sensors.assign(f.sensors.size(), CDataLogSensor());
  for (size_t i = 0; i < f.sensors.size(); ++i) {
    h.sensors[i].radius = f.sensors[i].radius;
    h.sensors[i].theta = f.sensors[i].theta;
    h.sensors[i].thetaText = f.sensors[i].thetaText;
  }
  h.waferRadiusOrX = f.waferRadiusOrX;
  h.waferFlatCenter = f.waferFlatCenter;
  h.waferWidthOrY = f.waferWidthOrY;
  h.waferStyle = f.waferStyle;
  h.formFactorCode = Widened(f.formFactorCode);
  h.waferType = Widened(f.waferType);
  h.waferSerialNumber = Widened(f.waferSerialNumber);
  h.waferId = Widened(f.waferId);
  h.moduleSerialNumber = Widened(f.moduleSerialNumber);
}

}  // namespace

// ---- Opening and closing ----------------------------------------------------------------------

uint32_t CWceDatalogFile::FileSource::Size(uint64_t* size) { return file_.Size(size); }

// The count is cleared before the range check, so a refused read still leaves a defined value of
// zero in it. A position beyond 32 bits is answered as end of file, without asking the file.
uint32_t CWceDatalogFile::FileSource::ReadAt(uint64_t position, void* out, size_t count, size_t* got) {
  *got = 0;
  if (position > kMaxFilePosition) return platform::kErrHandleEof;
  return file_.ReadAt(position, out, count, got);
}

// A path that cannot be mapped also drops the file that was open before, so later calls cannot go
// on working on the previous log by mistake.
uint32_t CWceDatalogFile::OpenFile(std::u16string_view path, int forWrite) {
  auto host = platform::MapDevicePath(path);
  if (!host) {
    file_.Close();
    layout_.Attach(nullptr);
    return platform::kErrInvalidName;
  }
  return OpenHostFile(*host, forWrite);
}

uint32_t CWceDatalogFile::OpenHostFile(const std::filesystem::path& path, int forWrite) {
  // Cached offsets and geometry belong to one file: a new open starts from nothing.
  layout_.Attach(nullptr);
  writeFlag_ = forWrite;
  // kShareNone keeps the log exclusive while it is open here, and OpenExisting means a wrong path
  // fails instead of creating an empty file.
  const uint32_t e = file_.Open(path, forWrite ? platform::kReadWrite : platform::kRead, platform::kShareNone,
                                platform::Disposition::OpenExisting);
  // Attached only on success; after a failed open the layout has no source to read from.
  if (e == 0) layout_.Attach(&source_);
  return e;
}

uint32_t CWceDatalogFile::CloseFile() {
  layout_.Detach();
  file_.Close();
  return 0;
}

// Reports the layout reader's logical position, not that of the file handle, since reads go
// through ReadAt with explicit positions. A closed file gives 0, the same as the start of an open
// one.
uint32_t CWceDatalogFile::GetFilePointer() const {
  if (!file_.IsOpen()) return 0;
  return uint32_t(std::min(layout_.Position(), kMaxFilePosition));
}

// ---- Name and comment -----------------------------------------------------------------------------

uint32_t CWceDatalogFile::GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength) {
  // Either pointer may be null to skip that length, but not both. This check precedes the open
  // check, so two nulls on a closed file report the null argument.
  if (nameLength == nullptr && commentLength == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  // The offsets must be loaded before FileNameOffset and CommentOffset are used below.
  if (uint32_t e = layout_.GetDataOffsets()) return e;
  if (nameLength)
    if (uint32_t e = layout_.ReadStoredLength(layout_.FileNameOffset(), nameLength)) return e;
  if (commentLength)
    if (uint32_t e = layout_.ReadStoredLength(layout_.CommentOffset(), commentLength)) return e;
  return 0;
}

// Capacities count char16_t elements including the terminator, so a caller passes the stored
// length plus one. Two null buffers count as success here, unlike in GetFilenameAndCommentLengths.
uint32_t CWceDatalogFile::GetFilenameAndComment(char16_t* name, size_t nameCapacity, char16_t* comment,
                                                size_t commentCapacity) {
  if (name == nullptr && comment == nullptr) return 0;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  if (uint32_t e = layout_.GetDataOffsets()) return e;
  std::string bytes;
  auto readInto = [&](uint32_t offset, char16_t* buffer, size_t capacity) -> uint32_t {
    // Terminated before the read, so a failure leaves an empty string instead of the buffer's old
    // content.
    if (capacity > 0) buffer[0] = 0;
    // The capacity goes along because the terminator written below needs one element beyond the
    // text: the returned bytes must number fewer than capacity.
    if (uint32_t e = layout_.ReadStoredText(offset, capacity, &bytes)) return e;
    for (size_t i = 0; i < bytes.size(); ++i) buffer[i] = char16_t(uint8_t(bytes[i]));
    buffer[bytes.size()] = 0;
    return 0;
  };
  if (name)
    if (uint32_t e = readInto(layout_.FileNameOffset(), name, nameCapacity)) return e;
  if (comment)
    if (uint32_t e = readInto(layout_.CommentOffset(), comment, commentCapacity)) return e;
  return 0;
}

// Puts both texts behind the last data row and then repoints the first two header words at them,
// so no row has to move. The file must be open for writing and its header read, because the end of
// the data comes from there. With the last data byte at 999, name "A.log" and comment "ok", the
// name starts at 1000, the comment at 1000 + 4 + 5 = 1009, and the file ends at 1015.
uint32_t CWceDatalogFile::RewriteFilenameAndComment(const char16_t* name, const char16_t* comment) {
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  if (name == nullptr || comment == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!layout_.HeaderRead()) return DTLG_ERR_HEADER_NOT_READ;
  const size_t nameLength = platform::WideLength(name);
  const size_t commentLength = platform::WideLength(comment);
  // The sums are 64-bit so that they cannot wrap before the range check, which runs while the file
  // is still untouched.
  const uint64_t nameOffset = uint64_t(layout_.LastDataByte()) + 1;
  const uint64_t commentOffset = nameOffset + 4 + nameLength;
  const uint64_t end = commentOffset + 4 + commentLength;
  if (end > kMaxFilePosition) return platform::kErrDiskFull;  // the offsets could not address it

  // Both texts are assembled in memory first, so running out of memory here happens before the
  // file changes.
  std::vector<uint8_t> tail;
  tail.reserve(size_t(end - nameOffset));
  AppendCounted(tail, name, nameLength);
  AppendCounted(tail, comment, commentLength);
  // What the layout reader read ahead is stale from the first write on.
  layout_.FileWritten();
  if (uint32_t e = file_.Seek(int64_t(nameOffset), platform::SeekFrom::Begin)) return e;
  if (uint32_t e = file_.Write(tail.data(), tail.size())) return e;
  // Cuts the file right behind the new comment; otherwise a longer earlier tail would leave its
  // last bytes there.
  if (uint32_t e = file_.SetEnd()) return e;
  // The offset words go last: until they are written the file still points at the old texts.
  uint8_t words[8];
  PutU32(words, uint32_t(nameOffset));
  PutU32(words + 4, uint32_t(commentOffset));
  if (uint32_t e = file_.Seek(0, platform::SeekFrom::Begin)) return e;
  if (uint32_t e = file_.Write(words, sizeof words)) return e;
  // The cached offsets and position follow what was just written, so the next
  // GetFilenameAndComment finds the new texts without a fresh open.
  layout_.SetTextOffsets(uint32_t(nameOffset), uint32_t(commentOffset));
  layout_.SetPosition(sizeof words);
  return 0;
}

// ---- Header and rows ------------------------------------------------------------------------------

uint32_t CWceDatalogFile::ReadHeader(COV3DataLogHeader* header) {
  if (header == nullptr) return DTLG_ERR_NULL_ARGUMENT;
  if (!file_.IsOpen()) return DTLG_ERR_NOT_OPEN;
  datalog_layout::HeaderFields fields;
  // The error is held back until Fill has run. Skip leaves out the extension block that the writer
  // puts behind the module serial number; Fill has no fields for it.
  const uint32_t e = layout_.ReadHeader(&fields, datalog_layout::Extension::Skip);
  try {
    // Fields read before a failure are kept, as far as they came.
    Fill(*header, fields);
  } catch (const std::bad_alloc&) {
    // The caller's header is incomplete, so the layout must not go on counting it as read.
    layout_.ForgetHeader();
    return platform::kErrNotEnoughMemory;
  }
  return e;
}

uint32_t CWceDatalogFile::SeekToDataRow(uint32_t row) { return layout_.SeekToDataRow(row); }

// The layout's codes are returned untranslated here; the static_asserts at the top keep them equal
// to this build's DTLG_ERR values.
uint32_t CWceDatalogFile::ReadDataRows(float* values, uint32_t* times, uint32_t count) {
  return layout_.ReadDataRows(values, times, count);
}

uint32_t CWceDatalogFile::ReadIndexedDataRows(uint32_t firstRow, float* values, uint32_t* times, uint32_t count) {
  return layout_.ReadIndexedDataRows(firstRow, values, times, count);
}

// ---- Rewrite by path ------------------------------------------------------------------------------

uint32_t RewriteDatalogNameAndComment(const char16_t* path, const char16_t* name, const char16_t* comment,
                                      CWceDatalogFile* file) {
  // Owns the temporary reader when the caller passes none. With a caller's file the path is
  // ignored, and that file must already meet the conditions of RewriteFilenameAndComment.
  std::unique_ptr<CWceDatalogFile> own;
  if (file == nullptr) {
    if (path == nullptr) return DTLG_ERR_NULL_ARGUMENT;
    own = std::make_unique<CWceDatalogFile>();
    if (uint32_t e = own->OpenFile(path, 1)) return e;
    COV3DataLogHeader header;  // read only so that the end of the data is known
    if (uint32_t e = own->ReadHeader(&header)) return e;
    file = own.get();
  }
  // With both texts given, nothing stored needs to be read back.
  if (name && comment) return file->RewriteFilenameAndComment(name, comment);

  // A null name or comment means keep the stored one. The lengths are fetched first to size the
  // buffers: a stored name of 19 characters gets 20 elements, the last for the terminator.
  uint32_t nameLength = 0, commentLength = 0;
  if (uint32_t e = file->GetFilenameAndCommentLengths(&nameLength, &commentLength)) return e;
  std::u16string storedName(size_t(nameLength) + 1, u'\0');
  std::u16string storedComment(size_t(commentLength) + 1, u'\0');
  if (uint32_t e = file->GetFilenameAndComment(storedName.data(), storedName.size(), storedComment.data(),
                                               storedComment.size()))
    return e;
  // The kept text was copied to memory above, so the rewrite does not depend on its old place in
  // the file.
  return file->RewriteFilenameAndComment(name ? name : storedName.c_str(), comment ? comment : storedComment.c_str());
}
