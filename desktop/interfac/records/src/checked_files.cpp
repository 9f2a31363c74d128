// The utility's own readers of the files it checks before sending them to a handheld: resistance
// standards (text) and module calibrations (binary). Every read is bounded by the buffer or by the
// bytes the file still holds, so a damaged file gives its code and never a read past an end.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "editors/wafer_reader.h"
#include "interfac/download_records.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace desktop {

namespace {

void SetError(uint32_t* lastError, uint32_t e) {
  if (lastError) *lastError = e;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number as scanf reads one: leading white space, an optional sign, then the number; the
// position after it, or nothing when no number stands there.
template <typename T>
std::optional<size_t> ScanNumber(std::string_view text, size_t at, T* value) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  size_t start = at;
  if (start < text.size() && text[start] == '+') ++start;  // from_chars takes only '-'
  if (start < text.size() && text[start] == '-' && at != start) return std::nullopt;
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), *value);
  if (ec != std::errc()) return std::nullopt;
  return size_t(end - text.data());
}

// The text after `key` up to the next carriage return; nothing when the key or the return is missing.
std::optional<std::string> KeyedLine(std::string_view text, std::string_view key) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + key.size();
  const size_t end = text.find('\r', from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(from, end - from));
}

}  // namespace

void FreeOhmRecord(OhmFileRecord* record) { delete record; }

int ParseOhmFile(platform::File& file, const char* fileName, uint32_t* lastError, OhmFileRecord** out) {
  if (out == nullptr) return kFileBadFormat;
  *out = nullptr;
  try {
    uint64_t size = 0;
    if (uint32_t e = file.Size(&size)) {
      SetError(lastError, e);
      return kFileReadError;
    }
    if (size > kOhmFileMaxBytes) return kFileTooLarge;
    std::string buffer(size_t(size), '\0');
    size_t got = 0;
    if (uint32_t e = file.Seek(0, platform::SeekFrom::Begin)) {
      SetError(lastError, e);
      return kFileReadError;
    }
    if (uint32_t e = file.Read(buffer.data(), buffer.size(), &got)) {
      SetError(lastError, e);
      return kFileReadError;
    }
    if (got != buffer.size()) {
      SetError(lastError, platform::kErrHandleEof);
      return kFileReadError;
    }
    // The text ends at its first NUL, as a C string would.
    buffer.resize(std::strlen(buffer.c_str()));
    for (char& c : buffer)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const std::string_view text(buffer);

    auto record = std::make_unique<OhmFileRecord>();
    record->fileName = fileName ? fileName : "";
    size_t first = 0;
    while (first < text.size() && IsSpace(text[first])) ++first;
    if (first == text.size()) return kFileBadFormat;  // nothing to read
    int count = 0;
    // A text that does not start with a number has no values.
    if (!ScanNumber(text, 0, &count)) count = 0;
    size_t at = text.find('\r');
    if (at == std::string_view::npos) return kFileBadFormat;
    ++at;
    if (count < 0 || count > kOhmFileMaxValues) return kFileBadFormat;
    record->values.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
      double value = 0.0;
      const std::optional<size_t> end = ScanNumber(text, at, &value);
      if (!end) return kFileBadFormat;
      // Each value line ends with a carriage return, the last one too.
      const size_t cr = text.find('\r', *end);
      if (cr == std::string_view::npos) return kFileBadFormat;
      record->values.push_back(value);
      at = cr + 1;
    }
    std::optional<std::string> id = KeyedLine(text, "ID=");
    if (!id) return kFileBadFormat;
    record->id = std::move(*id);
    const size_t nominal = text.find("NOMINALRESISTANCE=");
    if (nominal == std::string_view::npos ||
        !ScanNumber(text, nominal + std::strlen("NOMINALRESISTANCE="), &record->nominal))
      return kFileBadFormat;
    std::optional<std::string> date = KeyedLine(text, "CALDATE=");
    if (!date) return kFileBadFormat;
    record->calDate = std::move(*date);
    *out = record.release();
    return kFileValid;
  } catch (const std::bad_alloc&) {
    return kFileOutOfMemory;
  }
}

int ReadOhmFile(const char* path, uint32_t* lastError) {
  platform::File file;
  if (uint32_t e = file.Open(path ? path : "", platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting)) {
    SetError(lastError, e);
    return kFileOpenError;
  }
  OhmFileRecord* record = nullptr;
  const int result = ParseOhmFile(file, path, lastError, &record);
  FreeOhmRecord(record);
  return result;
}

namespace {

// Reads a calibration file's fields in order, never past the file's end.
class CalibrationCursor {
 public:
  CalibrationCursor(int fd, uint64_t size, uint32_t* lastError) : fd_(fd), size_(size), lastError_(lastError) {}
  uint64_t Left() const { return size_ - at_; }
  // 0, or 20 for a short or failed read.
  int Read(void* buffer, size_t count) {
    if (count > Left()) {
      SetError(lastError_, platform::kErrHandleEof);
      return kFileReadError;
    }
    auto* p = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
      const ssize_t n = ::pread(fd_, p + done, count - done, off_t(at_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        SetError(lastError_, n < 0 ? platform::ErrorFromErrno(errno) : platform::kErrHandleEof);
        return kFileReadError;
      }
      done += size_t(n);
    }
    at_ += count;
    return 0;
  }
  int ReadBe32(uint32_t* v) {
    uint8_t b[4];
    if (int r = Read(b, 4)) return r;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return 0;
  }
  int ReadBeDouble(double* v) {
    uint8_t b[8];
    if (int r = Read(b, 8)) return r;
    uint64_t u = 0;
    for (uint8_t x : b) u = u << 8 | x;
    std::memcpy(v, &u, 8);
    return 0;
  }
  void Skip(uint64_t n) { at_ += n; }
  // A field longer than what is left: the end of the file, found before anything is read.
  int ShortRead() {
    SetError(lastError_, platform::kErrHandleEof);
    return kFileReadError;
  }

 private:
  int fd_;
  uint64_t size_;
  uint64_t at_ = 0;
  uint32_t* lastError_;
};

int ReadTable(CalibrationCursor& c, CalibrationTable* table) {
  uint32_t d[3];
  for (uint32_t& x : d)
    if (int r = c.ReadBe32(&x)) return r;
  const int64_t d1 = int32_t(d[0]), d2 = int32_t(d[1]), d3 = int32_t(d[2]);
  if (d1 < 0 || d2 < 0 || d3 < 0) return kFileBadFormat;
  // Each dimension is below 2^31, so the product of two fits in 64 bits; the third is checked.
  const int64_t two = d1 * d2;
  if (d3 != 0 && two > std::numeric_limits<int64_t>::max() / 8 / d3) return kFileBadFormat;
  const uint64_t count = uint64_t(two * d3);
  // A table longer than the rest of the file is a short read, found before anything is allocated.
  if (count > c.Left() / 8) return c.ShortRead();
  table->d1 = int32_t(d1);
  table->d2 = int32_t(d2);
  table->d3 = int32_t(d3);
  table->values.assign(size_t(count), 0.0);
  for (double& v : table->values)
    if (int r = c.ReadBeDouble(&v)) {
      *table = CalibrationTable{};
      return r;
    }
  return 0;
}

// The text after `key` + form feed up to the next form feed.
std::optional<std::string_view> FormFeedField(std::string_view text, std::string_view key) {
  const std::string marker = std::string(key) + '\f';
  const size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + marker.size();
  const size_t end = text.find('\f', from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

}  // namespace

int ReadCalibrationFile(const char* path, CalibrationFileRecord* out, uint32_t* lastError) {
  if (out == nullptr) return kFileBadFormat;
  *out = CalibrationFileRecord{};
  const int fd = OpenFileForRead(path ? path : "", lastError);
  if (fd < 0) return kFileOpenError;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  try {
    uint32_t words[4];
    if (int r = ReadMapFileHeader(lastError, words, fd, 0)) return r;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      SetError(lastError, platform::ErrorFromErrno(errno));
      return kFileReadError;
    }
    CalibrationCursor c(fd, uint64_t(st.st_size), lastError);
    c.Skip(16);
    uint32_t length = 0;
    if (int r = c.ReadBe32(&length)) return r;
    std::string text;
    if (length > c.Left()) return c.ShortRead();
    text.resize(length);
    if (int r = c.Read(text.data(), length)) return r;
    const std::optional<std::string_view> id = FormFeedField(text, "ID");
    if (!id) return kFileBadFormat;
    std::optional<std::string_view> time = FormFeedField(text, "Date");
    if (!time) time = FormFeedField(text, "time");
    if (!time) return kFileBadFormat;
    out->id = std::string(*id);
    // The decimal seconds, as far as digits go.
    uint32_t seconds = 0;
    size_t i = 0;
    while (i < time->size() && IsSpace((*time)[i])) ++i;
    std::from_chars(time->data() + i, time->data() + time->size(), seconds);
    out->calibrationTime = seconds;

    if (int r = ReadTable(c, &out->firstTable)) return r;
    if (int r = ReadTable(c, &out->secondTable)) return r;
    if (int r = c.ReadBeDouble(&out->middle)) return r;
    if (int r = ReadTable(c, &out->thirdTable)) return r;
    return kFileValid;
  } catch (const std::bad_alloc&) {
    return kFileOutOfMemory;
  }
}

}  // namespace desktop
