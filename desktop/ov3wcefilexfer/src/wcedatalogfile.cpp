/*
 * Opens datalog files for desktop callers and turns what the layout reader finds into header
 * objects, caller buffers and rows. The reader class owns the open file and lends it to `layout_`,
 * which does the parsing and the range checks and pulls bytes through `OpenDatalog`. A file is
 * opened first, then its header read, and only a whole header enables the row calls, which go
 * straight to `layout_`. The header classes keep their own copies of texts and arrays, so a filled
 * header does not depend on the reader or its file.
 */
#include "ov3wcefilexfer/wcedatalogfile.h"

#include <cstring>
#include <new>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"

// The layout reader reports its conditions in this library's family.
static_assert(WCE_DTLG_ERR_NOT_OPEN == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::NotOpen)));
// Callers compare against the published constants while the layout reader ORs a condition into the
// family, so a renumbered condition has to stop the build here.
static_assert(WCE_DTLG_ERR_NULL_ARGUMENT == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::NullArgument)));
static_assert(WCE_DTLG_ERR_HEADER_NOT_READ == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::HeaderNotRead)));
static_assert(WCE_DTLG_ERR_ROW_INDEX == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::RowIndex)));
static_assert(WCE_DTLG_ERR_TOO_FEW_ROWS == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::TooFewRows)));
static_assert(WCE_DTLG_ERR_OUTSIDE_DATA == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::OutsideData)));

// ---------------------------------------------------------------------------------------------
// Header classes

CDataLogColumn::~CDataLogColumn() = default;
// Memberwise copying is enough because `OwnedText` duplicates its text; a plain `char*` member
// added here would be shared by both copies.
CDataLogColumn::CDataLogColumn(const CDataLogColumn& other) = default;
CDataLogColumn& CDataLogColumn::operator=(const CDataLogColumn& other) = default;

COV3DataLogHeader::~COV3DataLogHeader() = default;
// The read result is copied along with the fields, so a copy of a partly read header still reports
// its failure.
COV3DataLogHeader::COV3DataLogHeader(const COV3DataLogHeader& other) = default;
COV3DataLogHeader& COV3DataLogHeader::operator=(const COV3DataLogHeader& other) = default;

// Assigning a fresh object frees the old texts and arrays, so pointers a caller took from an
// earlier read die here. It also resets the read result to 0, which is why `ReadHeader` stores its
// result last.
void COV3DataLogHeader::Clear() { *this = COV3DataLogHeader(); }

// ---------------------------------------------------------------------------------------------
// Header filled from what the layout reader found

namespace {

// A stored string as this build hands it out: a new 8-bit copy, or null when it was not read.
uint32_t NewString(const datalog_layout::StoredText& text, ov3wcefilexfer::OwnedText& out) {
  // Not read and stored empty stay distinct: the first leaves `out` as it was, null after `Clear`,
  // the second yields a one-byte "".
  if (!text.read) return 0;
  char* s = new (std::nothrow) char[text.bytes.size() + 1];
  if (s == nullptr) return platform::kErrNotEnoughMemory;
  std::memcpy(s, text.bytes.data(), text.bytes.size());
  s[text.bytes.size()] = '\0';
  out = s;
  return 0;
}

}  // namespace

// Copies the plain numbers first, since they cannot fail, then the texts, columns and sensors,
// which need memory. The first failed allocation ends it and leaves what was already copied in
// place. It does not clear anything itself, so it relies on `ReadHeader` having called `Clear`.
uint32_t COV3DataLogHeader::Fill(const datalog_layout::HeaderFields& f) {
  version = f.version;
  referenceFlag = f.firstSensor != 1 ? 1 : 0;
  rowCount = f.rowCount;
  startTime.dwLowDateTime = f.startTimeLow;
  startTime.dwHighDateTime = f.startTimeHigh;
  firstSensor = int32_t(f.firstSensor);
  numberOfSensors = int32_t(f.sensorCount);
  firstAnalogAux = int32_t(f.firstAnalogAux);
  numberOfAnalogAux = int32_t(f.analogAuxCount);
  firstDigitalAux = int32_t(f.firstDigitalAux);
  numberOfDigitalAux = int32_t(f.digitalAuxCount);
  firstCalc = int32_t(f.firstCalc);
  numberOfCalc = int32_t(f.calcCount);
  sampleInterval = f.sampleInterval;
  // The count is copied on its own while the array is made only if columns were delivered, so
  // users of a partial header test `columns` for null before indexing by the count.
  columnCount = f.columnCount;
  waferRadiusOrX = f.waferRadiusOrX;
  waferFlatCenter = f.waferFlatCenter;
  waferWidthOrY = f.waferWidthOrY;
  waferStyle = int32_t(f.waferStyle);
  voltageCalDate = f.voltageCalDate;
  resistanceCalDate = f.resistanceCalDate;
  adapterCalDate = f.adapterCalDate;
  startTimeSeconds = f.startTimeSeconds;

  // Pairs each text found with the member that receives it, by reference, so the loop writes
  // straight into this header. A new text field needs a row here or its member stays null.
  const struct {
    const datalog_layout::StoredText& from;
    ov3wcefilexfer::OwnedText& to;
  } texts[] = {{f.operatorName, operatorName},       {f.formFactorCode, waferFormFactorCode},
               {f.waferType, waferType},             {f.waferSerialNumber, waferSerialNumber},
               {f.waferId, waferId},                 {f.moduleSerialNumber, moduleSerialNumber},
               {f.moduleFirmware, moduleFirmware},   {f.modulePartNumber, modulePartNumber},
               {f.secondWaferId, secondWaferId},     {f.adapterId, adapterId}};
  for (const auto& t : texts)
    if (uint32_t r = NewString(t.from, t.to)) return r;
  if (!f.columns.empty()) {
    // `Allocate` default-constructs every column, so if a later string runs out of memory the
    // remaining names and units are null rather than undefined.
    if (!columns.Allocate(f.columns.size())) return platform::kErrNotEnoughMemory;
    for (size_t i = 0; i < f.columns.size(); ++i) {
      columns[i].kind = f.columns[i].kind;
      if (uint32_t r = NewString(f.columns[i].name, columns[i].name)) return r;
      if (uint32_t r = NewString(f.columns[i].units, columns[i].units)) return r;
    }
  }
  if (!f.sensors.empty()) {
    if (!sensors.Allocate(f.sensors.size())) return platform::kErrNotEnoughMemory;
    for (size_t i = 0; i < f.sensors.size(); ++i) {
      sensors[i].radius = f.sensors[i].radius;
      sensors[i].theta = f.sensors[i].theta;
      sensors[i].thetaText = f.sensors[i].thetaText;
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reader

// The open file, read by the layout reader at absolute positions.
struct CWceDatalogFile::OpenDatalog final : datalog_layout::ByteSource {
  platform::File file;

  uint32_t Size(uint64_t* size) override { return file.Size(size); }
  // Positions beyond the signed 64-bit range count as past the end of the file and never reach the
  // platform call; `got` is already 0 by then.
  uint32_t ReadAt(uint64_t position, void* out, size_t count, size_t* got) override {
    *got = 0;
    if (position > uint64_t(INT64_MAX)) return platform::kErrHandleEof;
    return file.ReadAt(position, out, count, got);
  }
};

CWceDatalogFile::CWceDatalogFile() = default;

CWceDatalogFile::~CWceDatalogFile() { CloseFile(); }

// A null path is refused before anything changes, so the current file stays open. Any later
// failure leaves the reader closed, because the old file is given up first.
uint32_t CWceDatalogFile::OpenFile(const char* path, int32_t forWrite) {
  if (path == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  CloseFile();
  // Offsets and geometry cached for an earlier file would describe the wrong file.
  layout_.Attach(nullptr);
  // The new file stays in a local until it has opened; `file_` is therefore non-null only for a
  // file that is really open, which the other methods test.
  auto open = std::unique_ptr<OpenDatalog>(new (std::nothrow) OpenDatalog);
  if (!open) return platform::kErrNotEnoughMemory;
  uint32_t r = open->file.Open(path, forWrite != 0 ? platform::kReadWrite : platform::kRead, platform::kShareNone,
                               platform::Disposition::OpenExisting);
  if (r != 0) return r;
  writeFlag_ = forWrite;
  file_ = std::move(open);
  // `layout_` gets a plain pointer and owns nothing. It stays valid until `CloseFile`, since
  // moving the `unique_ptr` does not move the object.
  layout_.Attach(file_.get());
  return 0;
}

uint32_t CWceDatalogFile::CloseFile() {
  if (file_) {
    // Detached before the object is destroyed, so that `layout_` does not keep a dangling pointer.
    // A second call finds `file_` null and does nothing.
    layout_.Detach();
    file_->file.Close();
    file_.reset();
  }
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength) {
  if (nameLength == nullptr && commentLength == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  // Must come first: the name and comment offsets used below are taken from what this call loads.
  if (uint32_t r = layout_.GetDataOffsets()) return r;
  if (nameLength != nullptr)
    if (uint32_t r = layout_.ReadStoredLength(layout_.FileNameOffset(), nameLength)) return r;
  if (commentLength != nullptr)
    if (uint32_t r = layout_.ReadStoredLength(layout_.CommentOffset(), commentLength)) return r;
  return 0;
}

// With both buffers null there is nothing to copy and the result is 0 even when no file is open.
// The name is handled first, and if it is refused the call ends before the comment buffer is
// touched.
uint32_t CWceDatalogFile::GetFilenameAndComment(char* name, uint32_t nameSize, char* comment, uint32_t commentSize) {
  if (name == nullptr && comment == nullptr) return 0;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  if (uint32_t r = layout_.GetDataOffsets()) return r;
  std::string bytes;
  auto readInto = [&](uint32_t offset, char* buffer, uint32_t size) -> uint32_t {
    // Emptied before reading, so a refusal leaves "" instead of old contents; a size of 0 leaves
    // no byte to write.
    if (size > 0) buffer[0] = '\0';
    // The size passed on is what keeps the copy below in bounds: a text that does not fit with its
    // terminator is refused. A 22-byte name needs a size of 23; with 22 the result is 122.
    if (uint32_t r = layout_.ReadStoredText(offset, size, &bytes)) return r;
    std::memcpy(buffer, bytes.data(), bytes.size());
    buffer[bytes.size()] = '\0';
    return 0;
  };
  if (name != nullptr)
    if (uint32_t r = readInto(layout_.FileNameOffset(), name, nameSize)) return r;
  if (comment != nullptr)
    if (uint32_t r = readInto(layout_.CommentOffset(), comment, commentSize)) return r;
  return 0;
}

// Clears the header, lets `layout_` parse, then copies the fields over even after a failed parse.
// The parse error wins over a memory error from `Fill`, and any failure also drops the row
// geometry.
uint32_t CWceDatalogFile::ReadHeader(COV3DataLogHeader* header) {
  if (header == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  // A header object may be read into more than once; it holds this file's header only.
  header->Clear();
  // Stands as the result when no file is open; the header has been cleared by then too.
  uint32_t r = WCE_DTLG_ERR_NOT_OPEN;
  if (file_) {
    // Running out of memory while the fields are collected becomes a result code here, so callers
    // get a number and not an exception.
    try {
      datalog_layout::HeaderFields fields;
      r = layout_.ReadHeader(&fields, datalog_layout::Extension::Read);
      // Fields read before a failure stay in the header, as far as they came.
      if (uint32_t filled = header->Fill(fields); r == 0) r = filled;
    } catch (const std::bad_alloc&) {
      r = platform::kErrNotEnoughMemory;
    }
    // A header this object could not hold whole does not enable the rows either.
    if (r != 0) layout_.ForgetHeader();
  }
  header->readResult_ = r;
  return r;
}

// The row calls make no check of their own; `layout_` refuses them, for instance with
// WCE_DTLG_ERR_HEADER_NOT_READ after a failed header.
uint32_t CWceDatalogFile::SeekToDataRow(int32_t row) { return layout_.SeekToDataRow(row); }

uint32_t CWceDatalogFile::ReadDataRows(float* values, uint32_t* times, int32_t count) {
  return layout_.ReadDataRows(values, times, count);
}

uint32_t CWceDatalogFile::ReadIndexedDataRows(int32_t firstRow, float* values, uint32_t* times, int32_t count) {
  return layout_.ReadIndexedDataRows(firstRow, values, times, count);
}

uint32_t CWceDatalogFile::GetFilePointer() {
  if (!file_) return 0;
  return uint32_t(layout_.Position());
}

// ---------------------------------------------------------------------------------------------

uint32_t CWceTestResultsFile::OpenFile(const char*) { return 0; }
uint32_t CWceTestResultsFile::ReadRow() { return 0; }
uint32_t CWceTestResultsFile::Closefile() { return 0; }

extern "C" {

COV3DataLogHeader* AllocateDataLogHeader() { return new (std::nothrow) COV3DataLogHeader; }

CWceDatalogFile* AllocateDataLogFile() { return new (std::nothrow) CWceDatalogFile; }

// Deleting a reader that is still open closes its file through the destructor.
uint32_t DisposeDataLogFile(CWceDatalogFile* file) {
  delete file;
  return 0;
}

// The header's texts and arrays go with it, so pointers taken from its members must not be used
// afterwards.
uint32_t DisposeDataLogHeader(COV3DataLogHeader* header) {
  delete header;
  return 0;
}

}  // extern "C"
