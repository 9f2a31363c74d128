#include "datalog_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>

namespace datalog_layout {

namespace {

// Header fields are read through a read-ahead of this size, rows through a larger one: a row read
// costs a copy out of the read-ahead, and the fewer calls to the system between them the better.
constexpr size_t kFieldReadAhead = 64 * 1024;
constexpr size_t kRowReadAhead = 256 * 1024;
constexpr size_t kMinCacheSize = 512;
// The smallest column record (two empty counted strings and the kind) and the sensor record
// (three words): a count larger than the bytes left divided by these cannot be right.
constexpr uint64_t kMinColumnRecord = 12;
constexpr uint64_t kSensorRecord = 12;
// Offsets are 32-bit: nothing in a datalog lies past this.
constexpr uint64_t kMaxFilePosition = 0xFFFFFFFFull;

uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float LoadF32(const uint8_t* p) {
  const uint32_t bits = LoadU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// `count` little-endian singles into floats: a plain copy where the machine is little-endian.
void LoadF32s(float* out, const uint8_t* in, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, in, count * sizeof(float));
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = LoadF32(in + 4 * i);
  }
}

}  // namespace

// ---- File and position ----------------------------------------------------------------------------

void Reader::ForgetHeader() {
  rowCount_ = lastDataByte_ = rowSize_ = columnCount_ = 0;
  headerRead_ = false;
}

void Reader::Attach(ByteSource* source) {
  source_ = source;
  ForgetHeader();
  headerOffset_ = dataOffset_ = commentOffset_ = fileNameOffset_ = 0;
  position_ = 0;
  cacheStart_ = 0;
  cacheLength_ = 0;
}

void Reader::Detach() {
  source_ = nullptr;
  cacheLength_ = 0;
}

void Reader::FileWritten() { cacheLength_ = 0; }

void Reader::SetTextOffsets(uint32_t fileNameOffset, uint32_t commentOffset) {
  fileNameOffset_ = fileNameOffset;
  commentOffset_ = commentOffset;
}

uint32_t Reader::Refill(size_t readAhead) {
  if (cache_.size() < readAhead) {
    // A small file gets a small cache; the cache grows with the file up to the read-ahead.
    uint64_t size = 0;
    if (uint32_t r = source_->Size(&size)) return r;
    const size_t want = size_t(std::clamp<uint64_t>(size, kMinCacheSize, readAhead));
    if (want > cache_.size()) {
      cacheLength_ = 0;
      try {
        cache_.resize(want);
      } catch (const std::bad_alloc&) {
        return kErrNotEnoughMemory;
      }
    }
  }
  cacheLength_ = 0;
  size_t n = 0;
  if (uint32_t r = source_->ReadAt(position_, cache_.data(), std::min(cache_.size(), readAhead), &n)) return r;
  cacheStart_ = position_;
  cacheLength_ = n;
  return 0;
}

uint32_t Reader::ReadBytes(void* out, size_t count, size_t* got) {
  size_t done = 0;
  auto finish = [&](uint32_t result) {
    if (got != nullptr) *got = done;
    return result;
  };
  if (source_ == nullptr) return finish(Error(Condition::NotOpen));
  auto* dst = static_cast<uint8_t*>(out);
  while (done < count) {
    if (position_ >= cacheStart_ && position_ - cacheStart_ < cacheLength_) {
      const size_t at = size_t(position_ - cacheStart_);
      const size_t n = std::min(count - done, cacheLength_ - at);
      std::memcpy(dst + done, cache_.data() + at, n);
      done += n;
      position_ += n;
      continue;
    }
    if (count - done >= kFieldReadAhead) {
      // A large read goes straight to the caller's memory.
      size_t n = 0;
      const uint32_t r = source_->ReadAt(position_, dst + done, count - done, &n);
      done += n;
      position_ += n;
      if (r != 0) return finish(r);
      return finish(done < count ? kErrHandleEof : 0);
    }
    if (uint32_t r = Refill(kFieldReadAhead)) return finish(r);
    if (cacheLength_ == 0) return finish(kErrHandleEof);
  }
  return finish(0);
}

uint32_t Reader::ReadU32(uint32_t* value) {
  uint8_t b[4];
  if (uint32_t r = ReadBytes(b, sizeof b)) return r;
  *value = LoadU32(b);
  return 0;
}

uint32_t Reader::GetDataOffsets() {
  if (source_ == nullptr) return Error(Condition::NotOpen);
  if (fileNameOffset_ != 0 && commentOffset_ != 0 && headerOffset_ != 0 && dataOffset_ != 0) return 0;
  position_ = 0;
  uint8_t b[16];
  if (uint32_t r = ReadBytes(b, sizeof b)) return r;
  fileNameOffset_ = LoadU32(b);
  commentOffset_ = LoadU32(b + 4);
  headerOffset_ = LoadU32(b + 8);
  dataOffset_ = LoadU32(b + 12);
  return 0;
}

// ---- File name and comment ------------------------------------------------------------------------

uint32_t Reader::ReadStoredLength(uint32_t offset, uint32_t* length) {
  if (source_ == nullptr) return Error(Condition::NotOpen);
  position_ = offset;
  uint32_t n = 0;
  if (uint32_t r = ReadU32(&n)) return r;
  uint64_t size = 0;
  if (uint32_t r = source_->Size(&size)) return r;
  // Callers size buffers by this count: one the file cannot hold is damage, not a length.
  if (n > size - std::min(position_, size)) return kErrHandleEof;
  *length = n;
  return 0;
}

uint32_t Reader::ReadStoredText(uint32_t offset, size_t capacity, std::string* bytes) {
  bytes->clear();
  if (source_ == nullptr) return Error(Condition::NotOpen);
  position_ = offset;
  uint32_t n = 0;
  if (uint32_t r = ReadU32(&n)) return r;
  if (capacity < size_t(n) + 1) return kErrInsufficientBuffer;
  uint64_t size = 0;
  if (uint32_t r = source_->Size(&size)) return r;
  if (n > size - std::min(position_, size)) return kErrHandleEof;
  try {
    bytes->resize(n);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  if (uint32_t r = ReadBytes(bytes->data(), n)) {
    bytes->clear();
    return r;
  }
  return 0;
}

// ---- Header ---------------------------------------------------------------------------------------

// Reads the header's fields in file order. Every field has to lie inside the header: one that runs
// past the end of the file is a truncated file (38), one that runs past the data offset a damaged
// layout (OutsideData). A failed field read leaves its field as it was.
class FieldReader {
 public:
  FieldReader(Reader& reader, uint64_t fileSize) : r_(reader), fileSize_(fileSize) {}

  uint32_t Need(uint64_t bytes) const {
    const uint64_t end = r_.position_ + bytes;
    if (end > fileSize_) return kErrHandleEof;
    if (end > r_.dataOffset_) return r_.Error(Condition::OutsideData);
    return 0;
  }
  uint32_t U32(uint32_t& v) {
    if (uint32_t e = Need(4)) return e;
    return r_.ReadU32(&v);
  }
  uint32_t I32(int32_t& v) {
    uint32_t u = 0;
    if (uint32_t e = U32(u)) return e;
    v = int32_t(u);
    return 0;
  }
  uint32_t F32(float& v) {
    uint8_t b[4];
    if (uint32_t e = Need(4)) return e;
    if (uint32_t e = r_.ReadBytes(b, 4)) return e;
    v = LoadF32(b);
    return 0;
  }
  uint32_t Text(StoredText& t) {
    uint32_t n = 0;
    if (uint32_t e = U32(n)) return e;
    if (uint32_t e = Need(n)) return e;
    std::string bytes(n, '\0');
    if (uint32_t e = r_.ReadBytes(bytes.data(), n)) return e;
    t.bytes = std::move(bytes);
    t.read = true;
    return 0;
  }

 private:
  Reader& r_;
  const uint64_t fileSize_;
};

uint32_t Reader::ParseHeader(HeaderFields& h, uint64_t fileSize, Extension extension) {
  if (uint32_t e = GetDataOffsets()) return e;
  h.version = 1;
  position_ = headerOffset_;
  FieldReader f(*this, fileSize);

  uint32_t e = 0;
  if ((e = f.U32(h.startTimeLow)) || (e = f.U32(h.startTimeHigh)) || (e = f.U32(h.sampleInterval)) ||
      (e = f.Text(h.operatorName)))
    return e;
  uint32_t columns = 0;
  if ((e = f.U32(columns))) return e;
  // Every column has a record in the header: the count is kept only once the header can hold it.
  if ((e = f.Need(kMinColumnRecord * columns))) return e;
  h.columns.resize(columns);
  h.columnCount = columns;
  for (ColumnFields& c : h.columns)
    if ((e = f.Text(c.name)) || (e = f.Text(c.units)) || (e = f.U32(c.kind))) return e;

  if ((e = f.U32(h.firstSensor))) return e;
  uint32_t sensors = 0;
  if ((e = f.U32(sensors))) return e;
  // The desktop's field is signed: a count with the top bit set is negative, never a count.
  if (sensors > uint32_t(std::numeric_limits<int32_t>::max())) return Error(Condition::OutsideData);
  if ((e = f.U32(h.firstAnalogAux)) || (e = f.U32(h.analogAuxCount)) || (e = f.U32(h.firstDigitalAux)) ||
      (e = f.U32(h.digitalAuxCount)) || (e = f.U32(h.firstCalc)) || (e = f.U32(h.calcCount)))
    return e;
  if ((e = f.Need(kSensorRecord * sensors))) return e;
  h.sensors.resize(sensors);
  h.sensorCount = sensors;
  for (SensorFields& s : h.sensors)
    if ((e = f.F32(s.radius)) || (e = f.F32(s.theta)) || (e = f.I32(s.thetaText))) return e;

  if ((e = f.F32(h.waferRadiusOrX)) || (e = f.F32(h.waferFlatCenter)) || (e = f.F32(h.waferWidthOrY)) ||
      (e = f.U32(h.waferStyle)) || (e = f.Text(h.formFactorCode)) || (e = f.Text(h.waferType)) ||
      (e = f.Text(h.waferSerialNumber)) || (e = f.Text(h.waferId)) || (e = f.Text(h.moduleSerialNumber)))
    return e;
  if (extension == Extension::Skip) return 0;

  // The extension block, when the header area still has room for its magic word. A word that is
  // not the magic leaves the file at version 1.
  if (position_ + 4 <= dataOffset_) {
    uint32_t magic = 0;
    if ((e = f.U32(magic))) return e;
    if (magic == kExtensionMagic && (e = f.I32(h.version))) return e;
  }
  if (h.version >= kVersion2) {
    if ((e = f.Text(h.moduleFirmware)) || (e = f.Text(h.modulePartNumber)) || (e = f.U32(h.voltageCalDate)) ||
        (e = f.U32(h.resistanceCalDate)) || (e = f.U32(h.adapterCalDate)) || (e = f.Text(h.secondWaferId)) ||
        (e = f.Text(h.adapterId)) || (e = f.U32(h.startTimeSeconds)))
      return e;
  }
  return 0;
}

uint32_t Reader::ReadHeader(HeaderFields* fields, Extension extension) {
  ForgetHeader();
  *fields = HeaderFields{};
  if (source_ == nullptr) return Error(Condition::NotOpen);
  uint64_t fileSize = 0;
  if (uint32_t e = source_->Size(&fileSize)) return e;
  uint32_t e = 0;
  try {
    e = ParseHeader(*fields, fileSize, extension);
  } catch (const std::bad_alloc&) {
    e = kErrNotEnoughMemory;
  }
  if (e != 0) return e;

  // The data area: from the data offset to the end of the file while the name and comment lie
  // ahead of it, else to the first of them (a rename moved them behind the rows). The end is not
  // cut to the file's size: rows the offsets promise but the file lacks fail when they are read
  // (38), so a damaged log is never passed off as a shorter whole one. Only where the end would
  // lie before the start, so that the row count's arithmetic would underflow, is the layout
  // refused.
  uint64_t end = 0;
  if (fileNameOffset_ < dataOffset_ && commentOffset_ < dataOffset_)
    end = std::min(fileSize, kMaxFilePosition);
  else
    end = std::min(fileNameOffset_, commentOffset_);
  if (end == 0 || end < dataOffset_) return Error(Condition::OutsideData);
  // The column records bound the count well below 2^30, so the row size fits in 32 bits.
  const uint64_t rowSize = (uint64_t(fields->columnCount) + 1) * 4;
  if (rowSize > kMaxFilePosition) return Error(Condition::OutsideData);

  columnCount_ = fields->columnCount;
  rowSize_ = uint32_t(rowSize);
  rowCount_ = uint32_t((end - dataOffset_) / rowSize);
  lastDataByte_ = uint32_t(end - 1);
  headerRead_ = true;
  fields->fileSize = fileSize;
  fields->rowCount = rowCount_;
  return 0;
}

// ---- Rows -----------------------------------------------------------------------------------------

uint32_t Reader::SeekToDataRow(int64_t row) {
  if (!headerRead_) return Error(Condition::HeaderNotRead);
  if (row < 0 || row >= int64_t(rowCount_)) return Error(Condition::RowIndex);
  if (source_ == nullptr) return Error(Condition::NotOpen);
  position_ = uint64_t(dataOffset_) + uint64_t(row) * rowSize_;
  return 0;
}

uint32_t Reader::ReadDataRows(float* values, uint32_t* times, int64_t count) {
  if (!headerRead_) return Error(Condition::HeaderNotRead);
  if (source_ == nullptr) return Error(Condition::NotOpen);
  if (count > 0 && (times == nullptr || (values == nullptr && columnCount_ > 0)))
    return Error(Condition::NullArgument);
  const uint64_t p = position_;
  if (p < dataOffset_ || p > lastDataByte_) return Error(Condition::OutsideData);
  if (count <= 0) return 0;
  if ((uint64_t(lastDataByte_) - p + 1) / rowSize_ < uint64_t(count)) return Error(Condition::TooFewRows);

  // The rows asked for lie inside the data area (checked above, once for the whole call), so from
  // here on only the file itself can fall short: a row it does not hold whole gives 38, after the
  // whole rows before it were handed out.
  uint64_t done = 0;
  while (done < uint64_t(count)) {
    const size_t at = size_t(position_ - cacheStart_);
    if (position_ >= cacheStart_ && at < cacheLength_ && cacheLength_ - at >= rowSize_) {
      // As many rows as the read-ahead holds, straight from it into the caller's arrays.
      const size_t rows = size_t(std::min<uint64_t>((cacheLength_ - at) / rowSize_, uint64_t(count) - done));
      const uint8_t* in = cache_.data() + at;
      uint32_t* t = times + done;
      if (columnCount_ == 0) {
        for (size_t k = 0; k < rows; ++k, in += rowSize_) t[k] = LoadU32(in);
      } else {
        float* out = values + done * columnCount_;
        for (size_t k = 0; k < rows; ++k, in += rowSize_, out += columnCount_) {
          t[k] = LoadU32(in);
          LoadF32s(out, in + 4, columnCount_);
        }
      }
      position_ += uint64_t(rows) * rowSize_;
      done += rows;
      continue;
    }
    if (rowSize_ <= kRowReadAhead) {
      // The read-ahead starts again at this row, so that it holds whole rows.
      if (uint32_t e = Refill(kRowReadAhead)) return e;
      if (cacheLength_ < rowSize_) {
        position_ += cacheLength_;  // what came of the row is passed, as a byte read would
        return kErrHandleEof;
      }
      continue;
    }
    // A row larger than the read-ahead (a log of many thousand columns): read on its own.
    try {
      rowBuffer_.resize(rowSize_);
    } catch (const std::bad_alloc&) {
      return kErrNotEnoughMemory;
    }
    if (uint32_t e = ReadBytes(rowBuffer_.data(), rowSize_)) return e;
    times[done] = LoadU32(rowBuffer_.data());
    LoadF32s(values + done * columnCount_, rowBuffer_.data() + 4, columnCount_);
    ++done;
  }
  return 0;
}

uint32_t Reader::ReadIndexedDataRows(int64_t firstRow, float* values, uint32_t* times, int64_t count) {
  if (!headerRead_) return Error(Condition::HeaderNotRead);
  if (firstRow < 0 || firstRow >= int64_t(rowCount_)) return Error(Condition::RowIndex);
  if (firstRow + count > int64_t(rowCount_)) return Error(Condition::TooFewRows);
  if (uint32_t e = SeekToDataRow(firstRow)) return e;
  return ReadDataRows(values, times, count);
}

}  // namespace datalog_layout
