/*
 * Moves big-endian LabVIEW datalog values between memory and disk, one value at a time, using a
 * plain file for reading and a replacement file for writing. A session starts with one of the open
 * calls and ends with Close or Abort. Reads report trouble by throwing LVReadFault, so a record's
 * reader can be a straight run of calls inside one try block. Writes set a failure flag instead,
 * which turns later writes into no-ops and makes Close drop the new contents rather than put them
 * in place.
 */
#include "editors/lv_datalog_file.h"

#include <cstring>

#include "platform/errors.h"

namespace desktop {

// A save still in progress when the object goes is not finished: the old file stays.
CLabVIEWDatalogFile::~CLabVIEWDatalogFile() = default;

bool CLabVIEWDatalogFile::Open(const std::filesystem::path& path, bool forWrite) {
  if (forWrite) return OpenWrite(path, nullptr);
  // Opening again abandons the session in progress: an unfinished save is discarded, not
  // committed.
  if (IsOpen()) Abort();
  writing_ = false;
  writeFailed_ = false;
  // Looked at before it is opened: a file that another program changes while it is read is then
  // never taken for the one that was read. A name that is a link is read from the file it leads to,
  // and that file is the one looked at (links that go round fail the open as well).
  std::filesystem::path read;
  platform::WhereLinksLead(path, &read);
  opened_ = platform::FileAtName::Look(read);
  const uint32_t e = file_.Open(path, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting);
  lastError_ = e;
  if (e) opened_ = platform::FileAtName();
  return e == 0;
}

bool CLabVIEWDatalogFile::OpenToReplace(const std::filesystem::path& path, platform::FileAtName agreed) {
  return OpenWrite(path, &agreed);
}

// A null `agreed` opens without an earlier look at the target; otherwise the look is moved from,
// so the caller's copy is used up even when the open fails.
bool CLabVIEWDatalogFile::OpenWrite(const std::filesystem::path& path, platform::FileAtName* agreed) {
  if (IsOpen()) Abort();
  writing_ = true;
  writeFailed_ = false;
  placed_ = platform::FileAtName();
  const uint32_t e = agreed != nullptr ? replacement_.Open(path, std::move(*agreed)) : replacement_.Open(path);
  lastError_ = e;
  if (e) writing_ = false;
  return e == 0;
}

// False can mean that nothing was open, that the save failed, or that the name is taken. Only in
// the last case does the session stay open, so that Close can be called again.
bool CLabVIEWDatalogFile::Close() {
  if (!IsOpen()) return false;
  if (!writing_) {
    file_.Close();
    return true;
  }
  // Contents with a gap are never committed; lastError_ still holds the error of the write that
  // failed.
  if (writeFailed_) {
    writing_ = false;
    replacement_.Discard();
    return false;
  }
  replacement_.At(platform::ReplacingFile::Moment::BeforeTakingName, beforeTakingName_);
  const uint32_t e = replacement_.Commit();
  if (e == platform::kErrFileExists && replacement_.IsOpen()) {
    // Still open and still this writer's: the caller asks the user again, or abandons it.
    lastError_ = e;
    return false;
  }
  writing_ = false;
  if (e) {
    replacement_.Discard();
    lastError_ = e;
    writeFailed_ = true;
    return false;
  }
  placed_ = replacement_.Placed();
  replacement_.Discard();
  return true;
}

void CLabVIEWDatalogFile::Abort() {
  file_.Close();
  replacement_.Discard();
  writing_ = false;
}

bool CLabVIEWDatalogFile::Seek(uint64_t offset) { return Io().Seek(int64_t(offset), platform::SeekFrom::Begin) == 0; }

uint64_t CLabVIEWDatalogFile::Size() const {
  uint64_t size = 0;
  Io().Size(&size);
  return size;
}

uint64_t CLabVIEWDatalogFile::BytesLeft() const {
  uint64_t size = 0, pos = 0;
  // A failed query, or a position past the end, counts as nothing left, so CheckCount then refuses
  // every count above zero.
  if (Io().Size(&size) || Io().Tell(&pos) || pos > size) return 0;
  return size - pos;
}

void CLabVIEWDatalogFile::ReadBytes(void* buffer, size_t count) {
  size_t done = 0;
  // A short read is a fault too, so callers never see a partly filled value.
  if (Io().Read(buffer, count, &done) != 0 || done != count) throw LVReadFault{};
}

int CLabVIEWDatalogFile::ReadLVBoolean() {
  uint8_t b[2];
  ReadBytes(b, 2);
  // Only the top bit of the first byte counts: 80 00 gives 1, while 01 00 gives 0.
  return (b[0] & 0x80) ? 1 : 0;
}

int32_t CLabVIEWDatalogFile::ReadLVint32() {
  uint8_t b[4];
  ReadBytes(b, 4);
  // Each byte is widened to unsigned before its shift, because a first byte of 0x80 or more would
  // not fit a signed int. Bytes 00 00 01 02 give 258.
  return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
}

double CLabVIEWDatalogFile::ReadLVdouble() {
  uint8_t b[8];
  ReadBytes(b, 8);
  uint64_t bits = 0;
  for (uint8_t x : b) bits = (bits << 8) | x;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// The result refers to text_, which the next ReadLVString overwrites; copy it if it must last
// longer.
const std::string& CLabVIEWDatalogFile::ReadLVString() {
  int32_t n = ReadLVint32();
  CheckCount(n, 1);
  text_.assign(size_t(n), '\0');
  if (n > 0) ReadBytes(text_.data(), size_t(n));
  return text_;
}

void CLabVIEWDatalogFile::CheckCount(int32_t count, size_t minBytesEach) {
  if (count < 0) throw LVReadFault{};
  // Dividing avoids an overflowing product: with 10 bytes left and 4 per item, 2 passes and 3
  // throws. Callers check before they allocate, so a corrupt count cannot ask for a huge block.
  if (minBytesEach > 0 && uint64_t(count) > BytesLeft() / minBytesEach) throw LVReadFault{};
}

void CLabVIEWDatalogFile::WriteBytes(const void* data, size_t count) {
  if (writeFailed_ || count == 0) return;
  if (uint32_t e = Io().Write(data, count)) {
    lastError_ = e;
    writeFailed_ = true;
  }
}

void CLabVIEWDatalogFile::WriteLVBoolean(int flag) {
  const uint8_t b[2] = {uint8_t(flag ? 0x80 : 0x00), 0x00};
  WriteBytes(b, 2);
}

void CLabVIEWDatalogFile::WriteLVint32(int32_t value) {
  uint32_t v = uint32_t(value);
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  WriteBytes(b, 4);
}

void CLabVIEWDatalogFile::WriteLVdouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = uint8_t(bits);
    bits >>= 8;
  }
  WriteBytes(b, 8);
}

void CLabVIEWDatalogFile::WriteLVString(std::string_view text) {
  WriteLVint32(int32_t(text.size()));
  WriteBytes(text.data(), text.size());
}

int CLabVIEWDatalogFile::IsValidFile() {
  if (!Seek(0)) return 0;
  uint8_t b[4];
  size_t done = 0;
  if (Io().Read(b, 4, &done) != 0 || done != 4) return 0;
  return std::memcmp(b, "DTLG", 4) == 0 ? 1 : 0;
}

// A `compare` below `size` accepts a match on the leading bytes alone. The position is left after
// the compared bytes, not necessarily at the body, so readers must seek.
bool CLabVIEWDatalogFile::HeaderMatches(const uint8_t* header, size_t size, size_t compare) {
  if (header == nullptr || size == 0 || compare > size) return false;
  if (!Seek(0)) return false;
  std::string buf(compare, '\0');
  size_t done = 0;
  if (Io().Read(buf.data(), compare, &done) != 0 || done != compare) return false;
  return std::memcmp(buf.data(), header, compare) == 0;
}

}  // namespace desktop
