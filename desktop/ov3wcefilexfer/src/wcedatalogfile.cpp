#include "ov3wcefilexfer/wcedatalogfile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/errors.h"
#include "platform/file.h"

namespace {

constexpr uint32_t kErrInsufficientBuffer = 122;
constexpr size_t kCacheSize = 64 * 1024;
// The smallest column and sensor records: two empty counted strings and the kind; three words.
constexpr uint64_t kMinColumnRecord = 12;
constexpr uint64_t kSensorRecord = 12;

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float LoadF32(const uint8_t* p) {
  uint32_t bits = LoadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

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
// Reader

CWceDatalogFile::CWceDatalogFile() = default;

CWceDatalogFile::~CWceDatalogFile() { CloseFile(); }

void CWceDatalogFile::ForgetFile() {
  rowCount_ = lastDataByte_ = rowSize_ = columnCount_ = 0;
  headerOffset_ = dataOffset_ = commentOffset_ = fileNameOffset_ = 0;
  cacheStart_ = 0;
  cacheLength_ = 0;
  position_ = 0;
}

uint32_t CWceDatalogFile::OpenFile(const char* path, int32_t forWrite) {
  if (path == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  CloseFile();
  // Offsets and geometry cached for an earlier file would describe the wrong file.
  ForgetFile();
  auto file = std::unique_ptr<platform::File>(new (std::nothrow) platform::File);
  if (!file) return platform::kErrNotEnoughMemory;
  uint32_t r = file->Open(path, forWrite != 0 ? platform::kReadWrite : platform::kRead, platform::kShareNone,
                          platform::Disposition::OpenExisting);
  if (r != 0) return r;
  writeFlag_ = forWrite;
  file_ = std::move(file);
  return 0;
}

uint32_t CWceDatalogFile::CloseFile() {
  if (file_) {
    file_->Close();
    file_.reset();
  }
  cacheLength_ = 0;
  return 0;
}

uint32_t CWceDatalogFile::Seek(uint64_t position) {
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  position_ = position;
  return 0;
}

uint32_t CWceDatalogFile::ReadBytes(void* out, size_t count) {
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  auto* dst = static_cast<uint8_t*>(out);
  while (count > 0) {
    if (position_ >= cacheStart_ && position_ - cacheStart_ < cacheLength_) {
      size_t at = size_t(position_ - cacheStart_);
      size_t n = std::min(count, cacheLength_ - at);
      std::memcpy(dst, cache_.data() + at, n);
      dst += n;
      count -= n;
      position_ += n;
      continue;
    }
    if (uint32_t r = file_->Seek(int64_t(position_), platform::SeekFrom::Begin)) return r;
    size_t done = 0;
    if (count >= kCacheSize) {
      uint32_t r = file_->Read(dst, count, &done);
      position_ += done;
      if (r != 0) return r;
      return done < count ? platform::kErrHandleEof : 0;
    }
    if (cache_.empty()) {
      try {
        cache_.resize(kCacheSize);
      } catch (const std::bad_alloc&) {
        return platform::kErrNotEnoughMemory;
      }
    }
    cacheLength_ = 0;
    if (uint32_t r = file_->Read(cache_.data(), cache_.size(), &done)) return r;
    cacheStart_ = position_;
    cacheLength_ = done;
    if (done == 0) return platform::kErrHandleEof;
  }
  return 0;
}

uint32_t CWceDatalogFile::ReadU32(uint32_t* value) {
  uint8_t b[4];
  if (uint32_t r = ReadBytes(b, sizeof b)) return r;
  *value = LoadU32(b);
  return 0;
}

uint32_t CWceDatalogFile::GetDataOffsets() {
  if (fileNameOffset_ != 0 && commentOffset_ != 0 && headerOffset_ != 0 && dataOffset_ != 0) return 0;
  if (uint32_t r = Seek(0)) return r;
  uint8_t b[16];
  if (uint32_t r = ReadBytes(b, sizeof b)) return r;
  fileNameOffset_ = LoadU32(b);
  commentOffset_ = LoadU32(b + 4);
  headerOffset_ = LoadU32(b + 8);
  dataOffset_ = LoadU32(b + 12);
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndCommentLengths(uint32_t* nameLength, uint32_t* commentLength) {
  if (nameLength == nullptr && commentLength == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  if (uint32_t r = GetDataOffsets()) return r;
  if (nameLength != nullptr) {
    if (uint32_t r = Seek(fileNameOffset_)) return r;
    if (uint32_t r = ReadU32(nameLength)) return r;
  }
  if (commentLength != nullptr) {
    if (uint32_t r = Seek(commentOffset_)) return r;
    if (uint32_t r = ReadU32(commentLength)) return r;
  }
  return 0;
}

uint32_t CWceDatalogFile::GetFilenameAndComment(char* name, uint32_t nameSize, char* comment, uint32_t commentSize) {
  if (name == nullptr && comment == nullptr) return 0;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  if (uint32_t r = GetDataOffsets()) return r;
  uint64_t fileSize = 0;
  if (uint32_t r = file_->Size(&fileSize)) return r;
  auto readInto = [&](uint32_t offset, char* buffer, uint32_t size) -> uint32_t {
    if (size > 0) buffer[0] = '\0';
    uint32_t length = 0;
    if (uint32_t r = Seek(offset)) return r;
    if (uint32_t r = ReadU32(&length)) return r;
    if (uint64_t(length) + 1 > size) return kErrInsufficientBuffer;
    if (position_ + length > fileSize) return platform::kErrHandleEof;
    if (uint32_t r = ReadBytes(buffer, length)) {
      buffer[0] = '\0';
      return r;
    }
    buffer[length] = '\0';
    return 0;
  };
  if (name != nullptr) {
    if (uint32_t r = readInto(fileNameOffset_, name, nameSize)) return r;
  }
  if (comment != nullptr) {
    if (uint32_t r = readInto(commentOffset_, comment, commentSize)) return r;
  }
  return 0;
}

// Reads the header's fields in file order. Every field has to lie inside the header: one that
// runs past the end of the file is a truncated file (38), one that runs past the data offset a
// damaged layout (WCE_DTLG_ERR_OUTSIDE_DATA). Counts and lengths are checked against the bytes
// that are left before anything is allocated for them.
class HeaderFieldReader {
 public:
  HeaderFieldReader(CWceDatalogFile& file, uint64_t fileSize) : f_(file), fileSize_(fileSize) {}

  uint32_t Run(COV3DataLogHeader& h);

 private:
  uint32_t Need(uint64_t bytes) const {
    uint64_t end = f_.position_ + bytes;
    if (end > fileSize_) return platform::kErrHandleEof;
    if (end > f_.dataOffset_) return WCE_DTLG_ERR_OUTSIDE_DATA;
    return 0;
  }
  uint32_t U32(uint32_t& v) {
    if (uint32_t r = Need(4)) return r;
    return f_.ReadU32(&v);
  }
  uint32_t I32(int32_t& v) {
    uint32_t u = 0;
    if (uint32_t r = U32(u)) return r;
    v = int32_t(u);
    return 0;
  }
  uint32_t F32(float& v) {
    uint8_t b[4];
    if (uint32_t r = Need(4)) return r;
    if (uint32_t r = f_.ReadBytes(b, 4)) return r;
    v = LoadF32(b);
    return 0;
  }
  uint32_t String(char*& out) {
    uint32_t n = 0;
    if (uint32_t r = U32(n)) return r;
    if (uint32_t r = Need(n)) return r;
    char* s = new (std::nothrow) char[size_t(n) + 1];
    if (s == nullptr) return platform::kErrNotEnoughMemory;
    if (uint32_t r = f_.ReadBytes(s, n)) {
      delete[] s;
      return r;
    }
    s[n] = '\0';
    out = s;
    return 0;
  }

  CWceDatalogFile& f_;
  uint64_t fileSize_;
};

uint32_t HeaderFieldReader::Run(COV3DataLogHeader& h) {
  if (uint32_t r = f_.GetDataOffsets()) return r;
  h.version = 1;
  if (uint32_t r = f_.Seek(f_.headerOffset_)) return r;

  uint32_t r = 0;
  if ((r = U32(h.startTime.dwLowDateTime)) || (r = U32(h.startTime.dwHighDateTime)) || (r = U32(h.sampleInterval)) ||
      (r = String(h.operatorName)))
    return r;
  uint32_t columnCount = 0;
  if ((r = U32(columnCount))) return r;
  h.columnCount = columnCount;
  // A row always has at least one value; a zero count is what an unread header looks like.
  if (columnCount == 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  if ((r = Need(kMinColumnRecord * columnCount))) return r;
  h.columns = new (std::nothrow) CDataLogColumn[columnCount];
  if (h.columns == nullptr) return platform::kErrNotEnoughMemory;
  for (uint32_t i = 0; i < columnCount; ++i) {
    CDataLogColumn& c = h.columns[i];
    if ((r = String(c.name)) || (r = String(c.units)) || (r = U32(c.kind))) return r;
  }

  if ((r = I32(h.firstSensor))) return r;
  h.referenceFlag = h.firstSensor != 1 ? 1 : 0;
  int32_t sensorCount = 0;
  if ((r = I32(sensorCount))) return r;
  if (sensorCount < 0) return WCE_DTLG_ERR_OUTSIDE_DATA;
  h.numberOfSensors = sensorCount;
  if ((r = I32(h.firstAnalogAux)) || (r = I32(h.numberOfAnalogAux)) || (r = I32(h.firstDigitalAux)) ||
      (r = I32(h.numberOfDigitalAux)) || (r = I32(h.firstCalc)) || (r = I32(h.numberOfCalc)))
    return r;
  if ((r = Need(kSensorRecord * uint64_t(sensorCount)))) return r;
  if (sensorCount > 0) {
    h.sensors = new (std::nothrow) CDataLogSensor[size_t(sensorCount)];
    if (h.sensors == nullptr) return platform::kErrNotEnoughMemory;
    for (int32_t i = 0; i < sensorCount; ++i) {
      CDataLogSensor& s = h.sensors[i];
      if ((r = F32(s.radius)) || (r = F32(s.theta)) || (r = I32(s.thetaText))) return r;
    }
  }

  if ((r = F32(h.waferRadiusOrX)) || (r = F32(h.waferFlatCenter)) || (r = F32(h.waferWidthOrY)) ||
      (r = I32(h.waferStyle)) || (r = String(h.waferFormFactorCode)) || (r = String(h.waferType)) ||
      (r = String(h.waferSerialNumber)) || (r = String(h.waferId)) || (r = String(h.moduleSerialNumber)))
    return r;

  // The extension block, when the header area still has room for its magic word. A word that is
  // not the magic leaves the file at version 1.
  if (f_.position_ + 4 <= f_.dataOffset_) {
    uint32_t magic = 0;
    if ((r = U32(magic))) return r;
    if (magic == kWceDatalogExtensionMagic && (r = I32(h.version))) return r;
  }
  if (h.version >= kWceDatalogVersion2) {
    if ((r = String(h.moduleFirmware)) || (r = String(h.modulePartNumber)) || (r = U32(h.voltageCalDate)) ||
        (r = U32(h.resistanceCalDate)) || (r = U32(h.adapterCalDate)) || (r = String(h.secondWaferId)) ||
        (r = String(h.adapterId)) || (r = U32(h.startTimeSeconds)))
      return r;
  }

  // The data area: from the data offset to the end of the file, or to the name and comment when
  // a rename moved them behind the rows. It has to start inside the file and must not end
  // before it starts.
  if (f_.dataOffset_ > fileSize_) return WCE_DTLG_ERR_OUTSIDE_DATA;
  uint64_t end = 0;
  if (f_.fileNameOffset_ < f_.dataOffset_ && f_.commentOffset_ < f_.dataOffset_)
    end = std::min<uint64_t>(fileSize_, 0xFFFFFFFFu);
  else
    end = std::min(f_.fileNameOffset_, f_.commentOffset_);
  if (end < f_.dataOffset_) return WCE_DTLG_ERR_OUTSIDE_DATA;

  // The column records bound the count well below 2^30, so the row size fits in 32 bits.
  f_.columnCount_ = columnCount;
  f_.rowSize_ = (columnCount + 1) * 4;
  f_.rowCount_ = uint32_t((end - f_.dataOffset_) / f_.rowSize_);
  f_.lastDataByte_ = uint32_t(end - 1);
  h.rowCount = f_.rowCount_;
  return 0;
}

uint32_t CWceDatalogFile::ReadHeader(COV3DataLogHeader* header) {
  if (header == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  // A header object may be read into more than once; it holds this file's header only.
  header->Clear();
  rowCount_ = lastDataByte_ = rowSize_ = columnCount_ = 0;
  uint32_t r = WCE_DTLG_ERR_NOT_OPEN;
  if (file_) {
    uint64_t fileSize = 0;
    r = file_->Size(&fileSize);
    if (r == 0) r = HeaderFieldReader(*this, fileSize).Run(*header);
  }
  if (r != 0) rowCount_ = lastDataByte_ = rowSize_ = columnCount_ = 0;
  header->readResult_ = r;
  return r;
}

uint32_t CWceDatalogFile::SeekToDataRow(int32_t row) {
  if (columnCount_ == 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  if (row < 0 || uint32_t(row) >= rowCount_) return WCE_DTLG_ERR_ROW_INDEX;
  return Seek(uint64_t(dataOffset_) + uint64_t(uint32_t(row)) * rowSize_);
}

uint32_t CWceDatalogFile::ReadDataRows(float* values, uint32_t* times, int32_t count) {
  if (columnCount_ == 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  if (!file_) return WCE_DTLG_ERR_NOT_OPEN;
  uint64_t p = position_;
  if (p < dataOffset_ || p > lastDataByte_) return WCE_DTLG_ERR_OUTSIDE_DATA;
  if (count <= 0) return 0;
  if (values == nullptr || times == nullptr) return WCE_DTLG_ERR_NULL_ARGUMENT;
  if ((uint64_t(lastDataByte_) - p + 1) / rowSize_ < uint64_t(count)) return WCE_DTLG_ERR_TOO_FEW_ROWS;
  uint8_t word[4];
  uint8_t stack[1024];
  const size_t valueBytes = size_t(columnCount_) * 4;
  for (int32_t i = 0; i < count; ++i) {
    if (uint32_t r = ReadBytes(word, 4)) return r;
    times[i] = LoadU32(word);
    float* out = values + size_t(i) * columnCount_;
    // Values are little-endian on disk; read them in pieces and convert each word.
    size_t done = 0;
    while (done < valueBytes) {
      size_t n = std::min(sizeof stack, valueBytes - done);
      if (uint32_t r = ReadBytes(stack, n)) return r;
      for (size_t k = 0; k < n; k += 4) out[(done + k) / 4] = LoadF32(stack + k);
      done += n;
    }
  }
  return 0;
}

uint32_t CWceDatalogFile::ReadIndexedDataRows(int32_t firstRow, float* values, uint32_t* times, int32_t count) {
  if (columnCount_ == 0) return WCE_DTLG_ERR_HEADER_NOT_READ;
  if (firstRow < 0 || uint32_t(firstRow) >= rowCount_) return WCE_DTLG_ERR_ROW_INDEX;
  if (int64_t(firstRow) + count > int64_t(rowCount_)) return WCE_DTLG_ERR_TOO_FEW_ROWS;
  if (uint32_t r = SeekToDataRow(firstRow)) return r;
  return ReadDataRows(values, times, count);
}

uint32_t CWceDatalogFile::GetFilePointer() {
  if (!file_) return 0;
  return uint32_t(position_);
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
