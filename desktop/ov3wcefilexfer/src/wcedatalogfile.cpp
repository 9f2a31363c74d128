#include "ov3wcefilexfer/wcedatalogfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"

// The layout reader reports its conditions in this library's family.
static_assert(WCE_DTLG_ERR_NOT_OPEN == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::NotOpen)));
static_assert(WCE_DTLG_ERR_NULL_ARGUMENT == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::NullArgument)));
static_assert(WCE_DTLG_ERR_HEADER_NOT_READ == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::HeaderNotRead)));
static_assert(WCE_DTLG_ERR_ROW_INDEX == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::RowIndex)));
static_assert(WCE_DTLG_ERR_TOO_FEW_ROWS == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::TooFewRows)));
static_assert(WCE_DTLG_ERR_OUTSIDE_DATA == (WCE_DTLG_ERROR | uint32_t(datalog_layout::Condition::OutsideData)));

namespace {

char* CopyString(const char* s) {
  if (s == nullptr) return nullptr;
  size_t n = std::strlen(s);
  char* copy = new char[n + 1];
  std::memcpy(copy, s, n + 1);
  return copy;
}

void FreeString(char*& s) {
  delete[] s;
  s = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header classes

CDataLogColumn::~CDataLogColumn() {
  delete[] name;
  delete[] units;
}

CDataLogColumn::CDataLogColumn(const CDataLogColumn& other) : kind(other.kind) {
  name = CopyString(other.name);
  try {
    units = CopyString(other.units);
  } catch (...) {
    FreeString(name);
    throw;
  }
}

CDataLogColumn& CDataLogColumn::operator=(const CDataLogColumn& other) {
  if (this != &other) {
    CDataLogColumn copy(other);
    std::swap(name, copy.name);
    std::swap(units, copy.units);
    kind = copy.kind;
  }
  return *this;
}

namespace {

// Every member, for the copy-and-swap of the header.
void SwapHeaders(COV3DataLogHeader& a, COV3DataLogHeader& b) {
  using std::swap;
  swap(a.version, b.version);
  swap(a.referenceFlag, b.referenceFlag);
  swap(a.rowCount, b.rowCount);
  swap(a.operatorName, b.operatorName);
  swap(a.startTime, b.startTime);
  swap(a.firstSensor, b.firstSensor);
  swap(a.numberOfSensors, b.numberOfSensors);
  swap(a.firstAnalogAux, b.firstAnalogAux);
  swap(a.numberOfAnalogAux, b.numberOfAnalogAux);
  swap(a.firstDigitalAux, b.firstDigitalAux);
  swap(a.numberOfDigitalAux, b.numberOfDigitalAux);
  swap(a.firstCalc, b.firstCalc);
  swap(a.numberOfCalc, b.numberOfCalc);
  swap(a.sampleInterval, b.sampleInterval);
  swap(a.columnCount, b.columnCount);
  swap(a.columns, b.columns);
  swap(a.sensors, b.sensors);
  swap(a.waferRadiusOrX, b.waferRadiusOrX);
  swap(a.waferFlatCenter, b.waferFlatCenter);
  swap(a.waferWidthOrY, b.waferWidthOrY);
  swap(a.waferStyle, b.waferStyle);
  swap(a.waferFormFactorCode, b.waferFormFactorCode);
  swap(a.waferType, b.waferType);
  swap(a.waferSerialNumber, b.waferSerialNumber);
  swap(a.waferId, b.waferId);
  swap(a.moduleSerialNumber, b.moduleSerialNumber);
  swap(a.moduleFirmware, b.moduleFirmware);
  swap(a.modulePartNumber, b.modulePartNumber);
  swap(a.secondWaferId, b.secondWaferId);
  swap(a.adapterId, b.adapterId);
  swap(a.voltageCalDate, b.voltageCalDate);
  swap(a.resistanceCalDate, b.resistanceCalDate);
  swap(a.adapterCalDate, b.adapterCalDate);
  swap(a.startTimeSeconds, b.startTimeSeconds);
}

}  // namespace

COV3DataLogHeader::~COV3DataLogHeader() { Clear(); }

void COV3DataLogHeader::Clear() {
  delete[] columns;
  columns = nullptr;
  delete[] sensors;
  sensors = nullptr;
  for (char** s : {&operatorName, &waferFormFactorCode, &waferType, &waferSerialNumber, &waferId,
                   &moduleSerialNumber, &moduleFirmware, &modulePartNumber, &secondWaferId, &adapterId})
    FreeString(*s);
  version = 0;
  referenceFlag = 0;
  rowCount = 0;
  startTime = {};
  firstSensor = numberOfSensors = 0;
  firstAnalogAux = numberOfAnalogAux = 0;
  firstDigitalAux = numberOfDigitalAux = 0;
  firstCalc = numberOfCalc = 0;
  sampleInterval = 0;
  columnCount = 0;
  waferRadiusOrX = waferFlatCenter = waferWidthOrY = 0.0f;
  waferStyle = 0;
  voltageCalDate = resistanceCalDate = adapterCalDate = 0;
  startTimeSeconds = 0;
  readResult_ = 0;
}

COV3DataLogHeader::COV3DataLogHeader(const COV3DataLogHeader& other)
    : version(other.version),
      referenceFlag(other.referenceFlag),
      rowCount(other.rowCount),
      startTime(other.startTime),
      firstSensor(other.firstSensor),
      numberOfSensors(other.numberOfSensors),
      firstAnalogAux(other.firstAnalogAux),
      numberOfAnalogAux(other.numberOfAnalogAux),
      firstDigitalAux(other.firstDigitalAux),
      numberOfDigitalAux(other.numberOfDigitalAux),
      firstCalc(other.firstCalc),
      numberOfCalc(other.numberOfCalc),
      sampleInterval(other.sampleInterval),
      columnCount(other.columnCount),
      waferRadiusOrX(other.waferRadiusOrX),
      waferFlatCenter(other.waferFlatCenter),
      waferWidthOrY(other.waferWidthOrY),
      waferStyle(other.waferStyle),
      voltageCalDate(other.voltageCalDate),
      resistanceCalDate(other.resistanceCalDate),
      adapterCalDate(other.adapterCalDate),
      startTimeSeconds(other.startTimeSeconds),
      readResult_(other.readResult_) {
  try {
    operatorName = CopyString(other.operatorName);
    waferFormFactorCode = CopyString(other.waferFormFactorCode);
    waferType = CopyString(other.waferType);
    waferSerialNumber = CopyString(other.waferSerialNumber);
    waferId = CopyString(other.waferId);
    moduleSerialNumber = CopyString(other.moduleSerialNumber);
    moduleFirmware = CopyString(other.moduleFirmware);
    modulePartNumber = CopyString(other.modulePartNumber);
    secondWaferId = CopyString(other.secondWaferId);
    adapterId = CopyString(other.adapterId);
    if (other.columns != nullptr) {
      columns = new CDataLogColumn[other.columnCount];
      for (uint32_t i = 0; i < other.columnCount; ++i) columns[i] = other.columns[i];
    }
    if (other.sensors != nullptr && other.numberOfSensors > 0) {
      sensors = new CDataLogSensor[size_t(other.numberOfSensors)];
      std::copy(other.sensors, other.sensors + other.numberOfSensors, sensors);
    }
  } catch (...) {
    Clear();
    throw;
  }
}

COV3DataLogHeader& COV3DataLogHeader::operator=(const COV3DataLogHeader& other) {
  if (this != &other) {
    COV3DataLogHeader copy(other);
    SwapHeaders(*this, copy);
    std::swap(readResult_, copy.readResult_);
  }
  return *this;
}

// ---------------------------------------------------------------------------------------------
// Header filled from what the layout reader found

namespace {

// A stored string as this build hands it out: a new 8-bit copy, or null when it was not read.
uint32_t NewString(const datalog_layout::StoredText& text, char*& out) {
  if (!text.read) return 0;
  char* s = new (std::nothrow) char[text.bytes.size() + 1];
  if (s == nullptr) return platform::kErrNotEnoughMemory;
  std::memcpy(s, text.bytes.data(), text.bytes.size());
  s[text.bytes.size()] = '\0';
  out = s;
  return 0;
}

}  // namespace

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
  columnCount = f.columnCount;
  waferRadiusOrX = f.waferRadiusOrX;
  waferFlatCenter = f.waferFlatCenter;
  waferWidthOrY = f.waferWidthOrY;
  waferStyle = int32_t(f.waferStyle);
  voltageCalDate = f.voltageCalDate;
  resistanceCalDate = f.resistanceCalDate;
  adapterCalDate = f.adapterCalDate;
  startTimeSeconds = f.startTimeSeconds;

  const struct {
    const datalog_layout::StoredText& from;
    char*& to;
  } texts[] = {{f.operatorName, operatorName},       {f.formFactorCode, waferFormFactorCode},
               {f.waferType, waferType},             {f.waferSerialNumber, waferSerialNumber},
               {f.waferId, waferId},                 {f.moduleSerialNumber, moduleSerialNumber},
               {f.moduleFirmware, moduleFirmware},   {f.modulePartNumber, modulePartNumber},
               {f.secondWaferId, secondWaferId},     {f.adapterId, adapterId}};
  for (const auto& t : texts)
    if (uint32_t r = NewString(t.from, t.to)) return r;
  if (!f.columns.empty()) {
    columns = new (std::nothrow) CDataLogColumn[f.columns.size()];
    if (columns == nullptr) return platform::kErrNotEnoughMemory;
    for (size_t i = 0; i < f.columns.size(); ++i) {
      columns[i].kind = f.columns[i].kind;
      if (uint32_t r = NewString(f.columns[i].name, columns[i].name)) return r;
      if (uint32_t r = NewString(f.columns[i].units, columns[i].units)) return r;
    }
  }
  if (!f.sensors.empty()) {
    sensors = new (std::nothrow) CDataLogSensor[f.sensors.size()];
    if (sensors == nullptr) return platform::kErrNotEnoughMemory;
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
  uint32_t ReadAt(uint64_t position, void* out, size_t count, size_t* got) override {
    *got = 0;
    if (position > uint64_t(INT64_MAX)) return platform::kErrHandleEof;
    return file.ReadAt(position, out, count, got);
  }
};

CWceDatalogFile::CWceDatalogFile() = default;

CWceDatalogFile::~CWceDatalogFile() { CloseFile(); }

uint32_t CWceDatalogFile::OpenFile(const char* path, int32_t forWrite) {
  if (path == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  CloseFile();
  // Offsets and geometry cached for an earlier file would describe the wrong file.
  layout_.Attach(nullptr);
  auto open = std::unique_ptr<OpenDatalog>(new (std::nothrow) OpenDatalog);
  if (!open) return platform::kErrNotEnoughMemory;
  uint32_t r = open->file.Open(path, forWrite != 0 ? platform::kReadWrite : platform::kRead, platform::kShareNone,
                               platform::Disposition::OpenExisting);
  if (r != 0) return r;
  writeFlag_ = forWrite;
  file_ = std::move(open);
  layout_.Attach(file_.get());
  return 0;
}

uint32_t CWceDatalogFile::CloseFile() {
  if (file_) {
    layout_.Detach();
    file_->file.Close();
    file_.reset();
  }
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength) {
  if (nameLength == nullptr && commentLength == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  if (uint32_t r = layout_.GetDataOffsets()) return r;
  if (nameLength != nullptr)
    if (uint32_t r = layout_.ReadStoredLength(layout_.FileNameOffset(), nameLength)) return r;
  if (commentLength != nullptr)
    if (uint32_t r = layout_.ReadStoredLength(layout_.CommentOffset(), commentLength)) return r;
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndComment(char* name, uint32_t nameSize, char* comment, uint32_t commentSize) {
  if (name == nullptr && comment == nullptr) return 0;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  if (uint32_t r = layout_.GetDataOffsets()) return r;
  std::string bytes;
  auto readInto = [&](uint32_t offset, char* buffer, uint32_t size) -> uint32_t {
    if (size > 0) buffer[0] = '\0';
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

uint32_t CWceDatalogFile::ReadHeader(COV3DataLogHeader* header) {
  if (header == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  // A header object may be read into more than once; it holds this file's header only.
  header->Clear();
  uint32_t r = WCE_DTLG_ERR_NOT_OPEN;
  if (file_) {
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

uint32_t DisposeDataLogFile(CWceDatalogFile* file) {
  delete file;
  return 0;
}

uint32_t DisposeDataLogHeader(COV3DataLogHeader* header) {
  delete header;
  return 0;
}

}  // extern "C"
