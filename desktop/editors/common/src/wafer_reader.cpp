/*
 * Loads a wafer configuration file into a WaferRecord whose texts and arrays are separate C
 * allocations. ReadWaferFile tries the 24-byte header first, whose body is six-bit encoded text,
 * and falls back to the 16-byte header with a plain binary body. Both bodies end up in
 * ParseWaferRecord, which moves one bounds-checked cursor through big-endian fields. A failed
 * parse leaves what it had allocated in the record, so the caller runs FreeWaferRecord after an
 * error as well as after success.
 */
#include "editors/wafer_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "labview_templates.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace desktop {

namespace {

uint32_t Be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

void SetError(uint32_t* lastError, int errnum, const char* path = nullptr) {
  if (lastError) *lastError = platform::ErrorFromErrno(errnum, path);
}

// Reads exactly count bytes or fails. pread leaves the file position alone, so both header
// attempts can start from offset 0 on the same descriptor. Partial reads go round the loop again,
// and an end of file before count is reported as EIO, which ReadMapFileHeader relies on.
bool ReadAt(int fd, uint64_t offset, void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, p + done, count - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;  // the file shrank under us
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void FreeText(char*& p) {
  std::free(p);
  // Clearing the pointer lets FreeWaferRecord run twice on one record, as free does nothing with
  // null.
  p = nullptr;
}

}  // namespace

// ---- Buffer readers -----------------------------------------------------------------------------

bool ReadBufferInt32(WaferCursor* c, int32_t* v) {
  // Comparing the bytes left, rather than advancing first, keeps the pointer inside the buffer. On
  // failure neither the cursor nor the output changes; the other fixed-size readers follow the
  // same rule.
  if (c->end - c->p < 4) return false;
  *v = int32_t(Be32(c->p));
  c->p += 4;
  return true;
}

bool ReadBufferInt16(WaferCursor* c, int16_t* v) {
  if (c->end - c->p < 2) return false;
  *v = int16_t(uint16_t((c->p[0] << 8) | c->p[1]));
  c->p += 2;
  return true;
}

bool ReadBufferFloat(WaferCursor* c, float* v) {
  if (c->end - c->p < 4) return false;
  uint32_t bits = Be32(c->p);
  // Copying the bits reinterprets them without breaking aliasing rules: 0x3F800000 becomes 1.0f.
  std::memcpy(v, &bits, 4);
  c->p += 4;
  return true;
}

bool ReadBufferDouble(WaferCursor* c, double* v) {
  if (c->end - c->p < 8) return false;
  uint64_t bits = (uint64_t(Be32(c->p)) << 32) | Be32(c->p + 4);
  std::memcpy(v, &bits, 8);
  c->p += 8;
  return true;
}

bool ReadBufferBool16(WaferCursor* c, int* v) {
  // The flag takes two bytes but only the first decides: 01 00 gives 1, 00 01 gives 0.
  if (c->end - c->p < 2) return false;
  *v = c->p[0] != 0 ? 1 : 0;
  c->p += 2;
  return true;
}

int ReadBufferString(WaferCursor* c, char** v) {
  int32_t n;
  // Kept so that a negative or too long length puts the cursor back on the length field.
  WaferCursor save = *c;
  if (!ReadBufferInt32(c, &n)) return kWaferNotValid;
  if (n < 0 || c->end - c->p < n) {
    *c = save;
    return kWaferNotValid;
  }
  // One extra byte holds the terminator, so a length of 0 yields an allocated empty string and not
  // null.
  char* s = static_cast<char*>(std::malloc(size_t(n) + 1));
  if (s == nullptr) return kWaferOutOfMemory;
  std::memcpy(s, c->p, size_t(n));
  s[n] = 0;
  c->p += n;
  *v = s;
  return kWaferOk;
}

// ---- Records ------------------------------------------------------------------------------------

void FreeWaferRecord(WaferRecord* r) {
  // The counts keep their values after the arrays are gone, so code that looks at a freed record
  // has to test the pointers.
  if (r == nullptr) return;
  FreeText(r->description);
  FreeText(r->partNumber);
  FreeText(r->serialNumber);
  FreeText(r->waferId);
  FreeText(r->formFactorCode);
  FreeText(r->buildCode);
  FreeText(r->fileName);
  std::free(r->outlinePoints);
  r->outlinePoints = nullptr;
  if (r->sensors != nullptr) {
    // Covers the full sensorCount even when parsing stopped halfway: the array came from calloc,
    // so sensors not reached hold null pointers.
    for (int i = 0; i < r->sensorCount; ++i) {
      FreeText(r->sensors[i].name);
      FreeText(r->sensors[i].type);
      std::free(r->sensors[i].coefficients);
      r->sensors[i].coefficients = nullptr;
    }
    std::free(r->sensors);
    r->sensors = nullptr;
  }
  FreeText(r->appendix);
}

int ReadSensorRecord(SensorRecord* s, WaferCursor* c) {
  // Fields are stored as they are read, with no cleanup on an error return; what was allocated so
  // far stays reachable from the record for FreeWaferRecord.
  if (int e = ReadBufferString(c, &s->name)) return e;
  if (int e = ReadBufferString(c, &s->type)) return e;
  float f;
  int32_t i32;
  int16_t i16;
  if (!ReadBufferFloat(c, &f)) return kWaferNotValid;
  s->radius = f;
  if (!ReadBufferFloat(c, &f)) return kWaferNotValid;
  s->theta = f;
  if (!ReadBufferInt32(c, &i32)) return kWaferNotValid;
  s->thetaText = i32;
  if (!ReadBufferInt32(c, &i32)) return kWaferNotValid;
  s->pin = i32;
  if (!ReadBufferInt16(c, &i16)) return kWaferNotValid;
  s->method = i16;
  if (!ReadBufferInt32(c, &i32)) return kWaferNotValid;
  // A count below 1 reads no coefficients and the record goes on, as for the outline. A count is
  // bounded by what is left before anything is allocated, and kept only with its array.
  if (i32 > 0) {
    // Dividing the bytes left avoids an overflow that multiplying the count could cause. With 24
    // bytes left, 24 / 8 = 3, so a count of 4 is refused before any allocation.
    if ((c->end - c->p) / 8 < i32) return kWaferNotValid;
    s->coefficients = static_cast<double*>(std::calloc(size_t(i32), sizeof(double)));
    if (s->coefficients == nullptr) return kWaferNotValid;
    s->coefficientCount = i32;
    for (int32_t k = 0; k < i32; ++k)
      if (!ReadBufferDouble(c, &s->coefficients[k])) return kWaferNotValid;
  }
  if (!ReadBufferFloat(c, &f)) return kWaferNotValid;
  s->offsetVolts = f;
  if (!ReadBufferInt32(c, &i32)) return kWaferNotValid;
  s->gain = i32;
  if (!ReadBufferBool16(c, &s->acquire)) return kWaferNotValid;
  return kWaferOk;
}

int ParseWaferRecord(WaferRecord* r, const uint8_t* buffer, size_t length) {
  WaferCursor c{buffer, buffer + length};
  // This array sets the order of the texts in the file, with the description fifth. Reordering it
  // would put texts into the wrong fields without any error.
  char** texts[] = {&r->partNumber, &r->serialNumber, &r->waferId, &r->formFactorCode,
                    &r->description, &r->buildCode, &r->fileName};
  for (char** t : texts)
    if (int e = ReadBufferString(&c, t)) return e;
  float f;
  if (!ReadBufferFloat(&c, &f)) return kWaferNotValid;
  r->radiusOrX = f;
  if (!ReadBufferFloat(&c, &f)) return kWaferNotValid;
  r->flatCentre = f;
  if (!ReadBufferFloat(&c, &f)) return kWaferNotValid;
  r->widthOrY = f;
  int16_t style;
  if (!ReadBufferInt16(&c, &style)) return kWaferNotValid;
  r->style = uint16_t(style);
  int32_t n;
  if (!ReadBufferInt32(&c, &n)) return kWaferNotValid;
  if (n > 0) {
    // A point is two 4-byte floats, hence 8 bytes for each.
    if ((c.end - c.p) / 8 < n) return kWaferNotValid;
    r->outlinePoints = static_cast<WaferPoint*>(std::calloc(size_t(n), sizeof(WaferPoint)));
    if (r->outlinePoints == nullptr) return kWaferNotValid;
    r->outlinePointCount = n;
    for (int32_t i = 0; i < n; ++i) {
      if (!ReadBufferFloat(&c, &f)) return kWaferNotValid;
      r->outlinePoints[i].x = f;
      if (!ReadBufferFloat(&c, &f)) return kWaferNotValid;
      r->outlinePoints[i].y = f;
    }
  }
  if (!ReadBufferInt32(&c, &n)) return kWaferNotValid;
  if (n > 0) {
    // A sensor takes at least 36 bytes: two string counts, the numbers and the flag.
    if ((c.end - c.p) / 36 < n) return kWaferNotValid;
    r->sensors = static_cast<SensorRecord*>(std::calloc(size_t(n), sizeof(SensorRecord)));
    if (r->sensors == nullptr) return kWaferNotValid;
    r->sensorCount = n;
    for (int32_t i = 0; i < n; ++i)
      if (int e = ReadSensorRecord(&r->sensors[i], &c)) return e;
  }
  // The appendix is required: a record that ends before its length field is not valid. Bytes after
  // it are not looked at.
  return ReadBufferString(&c, &r->appendix);
}

uint8_t* DecodeWaferConfigPayload(const uint8_t* bytes, size_t count, size_t* length) {
  if (length) *length = 0;
  if (bytes == nullptr) return nullptr;
  // The capacity is a 16-bit count: longer input cannot be decoded into it.
  size_t capacity = count * 6 / 8 + 1;
  // The longest input is 87379 bytes, as 87379 * 6 / 8 + 1 = 65535. The shortest is 3, which gives
  // a capacity of 3: the two length bytes and one more. Bytes after the section count towards this
  // limit too.
  if (capacity > 0xFFFF || capacity < 3) return nullptr;
  uint8_t* out = static_cast<uint8_t*>(std::calloc(capacity, 1));
  if (out == nullptr) return nullptr;
  const uint8_t* table = labview::SectionDecodeTable();
  size_t bit = 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t v = table[bytes[i]];
    // The section ends at the first byte outside the table, as the handheld reads it: a line
    // break, a space or padding after it is not part of it. The length rule below decides whether
    // what came before holds the whole payload.
    if (v == labview::kSectionNotDecodable) break;
    // Six bits at a time, low bits first.
    size_t byte = bit / 8, shift = bit % 8;
    // Values 1 and 5 show the packing. The first sets byte 0 to 1. The second starts at bit 6, so
    // 5 << 6 adds 64 to byte 0, making 65, and its upper bits, 5 >> 2 = 1, go into byte 1. A shift
    // of 0 or 2 fits in one byte and needs no second store.
    out[byte] = uint8_t(out[byte] | (v << shift));
    if (shift > 2) out[byte + 1] = uint8_t(out[byte + 1] | (v >> (8 - shift)));
    bit += 6;
  }
  size_t n = (bit + 7) / 8;
  // The first two decoded bytes are the payload length, high byte first. Fewer than two bytes give
  // -1, and a length with the top bit set turns negative, so both are refused below.
  int16_t stored = n >= 2 ? int16_t(uint16_t((out[0] << 8) | out[1])) : -1;
  // The sign test has to come first: it also stops n below 2, where n - 2 would wrap round to a
  // huge value. Decoded bytes beyond the stored length are dropped.
  if (stored < 0 || size_t(stored) > n - 2) {
    std::free(out);
    return nullptr;
  }
  // The extra byte keeps an empty payload from looking like a failure, since malloc(0) may return
  // null.
  uint8_t* payload = static_cast<uint8_t*>(std::malloc(size_t(stored) + 1));
  if (payload == nullptr) {
    std::free(out);
    return nullptr;
  }
  std::memcpy(payload, out + 2, size_t(stored));
  std::free(out);
  if (length) *length = size_t(stored);
  return payload;
}

// ---- Files --------------------------------------------------------------------------------------

int OpenFileForRead(const char* path, uint32_t* lastError) {
  platform::File file;  // no sharing, as the other list readers
  if (uint32_t e = file.Open(path, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting)) {
    if (lastError) *lastError = e;
    return -1;
  }
  // Release hands the descriptor over, so it outlives the local file object and the caller has to
  // close it.
  return file.Release();
}

int ReadMapFileHeaderV3(int fd, uint64_t fileSize, uint32_t words[6], uint32_t* lastError) {
  // Too short for six words is reported as not valid, not as a read error, so that ReadWaferFile
  // goes on to try the shorter header.
  if (fileSize <= 23) return kWaferNotValid;
  uint8_t b[24];
  if (!ReadAt(fd, 0, b, 24)) {
    SetError(lastError, errno);
    return kWaferReadError;
  }
  for (int i = 0; i < 6; ++i) words[i] = Be32(b + 4 * i);
  float version;
  std::memcpy(&version, &words[1], 4);
  // The first word must be all ones and the second must hold the bits of 3.0f, 0x40400000.
  return (int32_t(words[0]) == -1 && version == 3.0f) ? kWaferOk : kWaferNotValid;
}

int ReadMapFileHeader(uint32_t* lastError, uint32_t words[4], int fd, int wafer) {
  uint8_t b[16];
  if (!ReadAt(fd, 0, b, 16)) {
    // ReadAt reports an early end of file as EIO, so a file under 16 bytes counts as not valid and
    // lastError stays untouched.
    if (errno == EIO) return kWaferNotValid;  // shorter than a header
    SetError(lastError, errno);
    return kWaferReadError;
  }
  for (int i = 0; i < 4; ++i) words[i] = Be32(b + 4 * i);
  if (std::memcmp(b, "OMAP", 4) != 0) return kWaferNotValid;
  return std::memcmp(b + 4, wafer ? "WAFC" : "KCAL", 4) == 0 ? kWaferOk : kWaferNotValid;
}

int ReadEncodedWaferBody(uint64_t fileSize, const uint32_t words[6], int fd, WaferRecord* out, uint32_t* lastError) {
  // The fifth header word is where the encoded section starts; the section is taken to run to the
  // end of the file. An offset equal to the file size leaves an empty body, which ends as
  // kWaferNotDecodable.
  uint64_t offset = words[4];
  if (offset > fileSize) return kWaferNotValid;
  size_t n = size_t(fileSize - offset);
  uint8_t* body = static_cast<uint8_t*>(std::malloc(n + 1));
  if (body == nullptr) return kWaferOutOfMemory;
  if (!ReadAt(fd, offset, body, n)) {
    SetError(lastError, errno);
    std::free(body);
    return kWaferReadError;
  }
  size_t length = 0;
  uint8_t* payload = DecodeWaferConfigPayload(body, n, &length);
  std::free(body);
  if (payload == nullptr) return kWaferNotDecodable;
  int result = ParseWaferRecord(out, payload, length);
  // The parser copies texts and numbers out of the payload, so nothing in the record points into
  // it.
  std::free(payload);
  return result;
}

int ReadPlainWaferBody(uint64_t fileSize, int fd, WaferRecord* out, uint32_t* lastError) {
  // Guards the unsigned subtraction on the next line from wrapping.
  if (fileSize < 16) return kWaferNotValid;
  size_t n = size_t(fileSize - 16);
  uint8_t* body = static_cast<uint8_t*>(std::malloc(n + 1));
  if (body == nullptr) return kWaferOutOfMemory;
  if (!ReadAt(fd, 16, body, n)) {
    SetError(lastError, errno);
    std::free(body);
    return kWaferReadError;
  }
  int result = ParseWaferRecord(out, body, n);
  std::free(body);
  return result;
}

int ReadWaferFile(const char* path, WaferRecord* out, uint32_t* lastError) {
  if (out == nullptr || path == nullptr) return kWaferOpenError;
  // Zeroing before the first step that can fail means FreeWaferRecord works after any later error.
  // It also overwrites old pointers, so a record already filled must be freed before it is reused.
  std::memset(out, 0, sizeof *out);
  int fd = OpenFileForRead(path, lastError);
  if (fd < 0) return kWaferOpenError;
  struct stat st {};
  int result;
  if (fstat(fd, &st) != 0) {
    SetError(lastError, errno);
    result = kWaferReadError;
  } else if (uint64_t(st.st_size) > kWaferMaxFileSize) {
    // Checked before any header is read, which also bounds the buffer the body readers allocate
    // from the file size.
    result = kWaferTooLarge;
  } else {
    uint64_t size = uint64_t(st.st_size);
    uint32_t words[6] = {};
    result = ReadMapFileHeaderV3(fd, size, words, lastError);
    if (result == kWaferOk) {
      result = ReadEncodedWaferBody(size, words, fd, out, lastError);
    } else if (result == kWaferNotValid) {
      // Only a header that is not valid leads here. A read error ends the attempt, and a
      // recognised 24-byte header with a bad body is not tried again as plain.
      uint32_t plain[4] = {};
      result = ReadMapFileHeader(lastError, plain, fd, 1);
      if (result == kWaferOk) result = ReadPlainWaferBody(size, fd, out, lastError);
    }
  }
  ::close(fd);
  return result;
}

}  // namespace desktop
