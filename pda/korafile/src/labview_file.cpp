/*
 * Reads and writes LabVIEW-style binary data: big-endian numbers, length-prefixed 8-bit strings
 * and sections encoded as text characters. Typed calls go through ReadLVFile and WriteLVFile,
 * which use the file directly or, in decode mode, pass through a block buffer that encodes or
 * decodes. Read errors are thrown by Fault; plain write errors are latched in m_writeFailed for a
 * check at the end. Output goes either straight to a file or to a replacement that takes effect
 * only through CommitReplacement. An open section must be ended before a commit, because its count
 * is filled in then.
 */
#include "korafile/labview_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "labview_templates.h"
#include "platform/device_root.h"
#include "platform/errors.h"

namespace {

template <typename U>
U FromBigEndian(const uint8_t* b) {
  U v = 0;
  // Bytes 01 02 give 258. The cast brings the promoted result back to the width of U.
  for (size_t i = 0; i < sizeof(U); ++i) v = U((v << 8) | b[i]);
  return v;
}

}  // namespace

CLabVIEWFile::CLabVIEWFile() = default;

CLabVIEWFile::~CLabVIEWFile() { CLabVIEWFile::CloseFile(); }

uint32_t CLabVIEWFile::MapPath(const char16_t* path, std::filesystem::path* out) {
  if (path == nullptr || out == nullptr) return FILE_ERR_BAD_ARGUMENT;
  auto mapped = platform::MapDevicePath(std::u16string_view(path));
  if (!mapped) return platform::kErrInvalidName;
  *out = std::move(*mapped);
  return 0;
}

uint32_t CLabVIEWFile::OpenFile(const char16_t* path, int write) {
  // Opening twice closes the first file and still fails, so neither file is open afterwards.
  if (IsFileOpen()) {
    CloseFile();
    return FILE_ERR_ALREADY_OPEN;
  }
  std::filesystem::path host;
  if (uint32_t e = MapPath(path, &host)) {
    m_write = write ? 1 : 0;
    m_lastError = e;
    return e;
  }
  return OpenHostFile(host, write);
}

void CLabVIEWFile::ResetStream(int write) {
  // Clears what a previous file may have left in the section buffers, so that its bytes cannot
  // show up in the new stream.
  m_write = write ? 1 : 0;
  m_decodeMode = 0;
  m_plainPos = 0;
  m_plainDecoded = 0;
  m_sectionChars = 0;
  m_sectionBytes = 0;
  m_sectionEnded = false;
}

uint32_t CLabVIEWFile::OpenHostFile(const std::filesystem::path& hostPath, int write, unsigned mode) {
  if (IsFileOpen()) {
    CloseFile();
    return FILE_ERR_ALREADY_OPEN;
  }
  ResetStream(write);
  // Writing creates or truncates the file at once; OpenReplacement is the way to keep the old
  // contents until the new ones are complete.
  const uint32_t e = m_write ? m_file.Open(hostPath, platform::kWrite, platform::kShareNone,
                                           platform::Disposition::CreateAlways, mode)
                             : m_file.Open(hostPath, platform::kRead, platform::kShareNone,
                                           platform::Disposition::OpenExisting);
  if (e != 0) {
    m_lastError = e;
    // A missing file gets the library's own code, while m_lastError keeps the platform's.
    return e == platform::kErrFileNotFound ? FILE_ERR_NOT_FOUND : e;
  }
  m_lastError = 0;
  m_writeFailed = false;
  return 0;
}

uint32_t CLabVIEWFile::OpenReplacement(const std::filesystem::path& hostPath, unsigned mode) {
  if (IsFileOpen()) {
    CloseFile();
    return FILE_ERR_ALREADY_OPEN;
  }
  ResetStream(1);
  // Output collects in the replacement, and the target changes only if CommitReplacement succeeds.
  if (uint32_t e = m_replacement.Open(hostPath, mode)) {
    m_lastError = e;
    return e;
  }
  m_lastError = 0;
  m_writeFailed = false;
  return 0;
}

uint32_t CLabVIEWFile::EndOpenSection() {
  if (!m_decodeMode) return 0;
  // A section that cannot be finished is reported; the fault never leaves a close, which also
  // runs from the destructor.
  uint32_t result = 0;
  try {
    SetDecodeMode(0);
  } catch (const CLVReadFault& fault) {
    result = fault.error();
  }
  // Needed after a fault as well, or a later close would try to end the same section again.
  m_decodeMode = 0;
  return result;
}

uint32_t CLabVIEWFile::CommitReplacement() {
  if (!m_replacement.IsOpen()) return FILE_ERR_NOT_OPEN;
  // Ending the section first writes its last characters and its count. If that fails, the commit
  // is skipped and the replacement is discarded.
  uint32_t e = EndOpenSection();
  if (e == 0) e = m_replacement.Commit();
  m_replacement.Discard();
  if (e != 0) m_lastError = e;
  return e;
}

uint32_t CLabVIEWFile::CloseFile() {
  if (!IsFileOpen()) return FILE_ERR_NOT_OPEN;
  uint32_t result = EndOpenSection();
  if (m_replacement.IsOpen()) {
    // Closed without a commit: the new version was not finished, so it is not used.
    m_replacement.Discard();
    return result;
  }
  if (uint32_t e = m_file.Close()) {
    m_lastError = e;
    // The section's error came first and is the one returned; the close error is still kept in
    // m_lastError.
    if (result == 0) result = e;
  }
  return result;
}

uint32_t CLabVIEWFile::SeekFile(uint32_t offset) {
  if (!IsFileOpen()) return FILE_ERR_NOT_OPEN;
  // Moves the raw file position and leaves decoded bytes of an open section in their buffer.
  if (uint32_t e = Io().Seek(offset, platform::SeekFrom::Begin)) {
    m_lastError = e;
    return FILE_ERR_SEEK;
  }
  return 0;
}

uint32_t CLabVIEWFile::RewindFile() { return SeekFile(0); }

int CLabVIEWFile::IsValidDatalog() {
  static constexpr uint8_t kMagic[4] = {'D', 'T', 'L', 'G'};
  return MatchesHeader(kMagic, sizeof kMagic);
}

int CLabVIEWFile::MatchesHeader(const uint8_t* header, size_t size) {
  // A size of 0 does not match, so an empty template cannot accept a file.
  if (header == nullptr || size == 0 || RewindFile() != 0) return 0;
  try {
    uint8_t buffer[512];
    size_t done = 0;
    while (done < size) {
      // Compared in blocks: a 760-byte header takes one of 512 and one of 248. On a match the file
      // is left just after the header.
      const uint32_t take = uint32_t(std::min(size - done, sizeof buffer));
      ReadLVFile(buffer, take);
      if (std::memcmp(buffer, header + done, take) != 0) return 0;
      done += take;
    }
    return 1;
  } catch (const CLVReadFault&) {
    // A file shorter than the header ends up here and counts as no match.
    return 0;
  }
}

uint32_t CLabVIEWFile::FlushFile() {
  if (!IsFileOpen()) return FILE_ERR_NOT_OPEN;
  // Plain bytes still waiting in m_plain for an open section are not included.
  if (uint32_t e = Io().Flush()) {
    m_lastError = e;
    return e;
  }
  return 0;
}

void CLabVIEWFile::Fault(uint32_t error) {
  // Does not return. The readers rely on that and carry on without checking a result after calling
  // it.
  m_lastError = error;
  throw CLVReadFault(error);
}

// ---- encoded sections ------------------------------------------------------------------------

void CLabVIEWFile::SetDecodeMode(int on) {
  on = on ? 1 : 0;
  // Asking for the current mode does nothing, so sections do not nest.
  if (on == m_decodeMode) return;
  if (on) {
    if (!IsFileOpen()) Fault(FILE_ERR_NOT_OPEN);
    m_plainPos = 0;
    m_plainDecoded = 0;
    m_sectionChars = 0;
    m_sectionBytes = 0;
    m_checkByte = 0;
    m_sectionEnded = false;
    if (m_write) {
      uint64_t pos = 0;
      if (uint32_t e = Io().Tell(&pos)) Fault(e);
      // Remembered before anything is written, since EndSection comes back here to fill in the
      // count.
      m_sectionStart = pos;
      // Must be set before the count is written: the count is encoded too, as the first two plain
      // bytes of the section.
      m_decodeMode = 1;
      WriteLVint16(0);  // the count, rewritten when the section ends
    } else {
      m_decodeMode = 1;
      (void)ReadLVint16();  // the section count; reading does not need it
    }
    return;
  }
  if (m_write) {
    EndSection();
  } else {
    // Ending a read section only clears the mode; the file stays where block reading left it.
    m_plainPos = 0;
    m_plainDecoded = 0;
    m_sectionEnded = false;
  }
  m_decodeMode = 0;
}

void CLabVIEWFile::EndSection() {
  FlushEncodeBuffer();
  uint64_t end = 0;
  if (uint32_t e = Io().Tell(&end)) {
    m_decodeMode = 0;
    Fault(e);
  }
  if (uint32_t e = Io().Seek(int64_t(m_sectionStart), platform::SeekFrom::Begin)) {
    m_decodeMode = 0;
    Fault(e);
  }
  // The first group is the count and the first data byte; encoded again it is exactly the first
  // four characters, so the rest of the section stays as written. The count is the number of
  // data bytes after it (low 16 bits), which is what the desktop reader checks.
  const uint16_t count = uint16_t((m_sectionBytes - 2) & 0xFFFF);
  // With five data bytes, m_sectionBytes is 7 because it includes the count itself, so count is 5
  // and the group is 00 05 and the first data byte. Without data, two bytes give three characters.
  const uint8_t first[3] = {uint8_t(count >> 8), uint8_t(count), m_checkByte};
  // A section without data bytes has only the count: three characters, and no more may be written.
  const size_t n = m_sectionBytes >= 3 ? 3 : 2;
  char chars[4];
  const size_t nChars = labview::EncodeSection(first, n, chars);
  uint32_t e = Io().Write(chars, nChars);
  // Returns to the end of the section so that later output follows it.
  if (e == 0) e = Io().Seek(int64_t(end), platform::SeekFrom::Begin);
  m_decodeMode = 0;
  if (e != 0) {
    m_writeFailed = true;
    Fault(e);
  }
}

uint32_t CLabVIEWFile::EncodeBuffer(uint32_t n) {
  return uint32_t(labview::EncodeSection(m_plain.data(), n, m_encoded.data()));
}

uint32_t CLabVIEWFile::DecodeBuffer(uint32_t n) {
  // A block read may run past the section into whatever follows it. The section ends at the
  // first character outside the table: what comes before it is data, and a read that needs more
  // than that fails with FILE_ERR_FORMAT.
  const uint8_t* table = labview::SectionDecodeTable();
  // If "BIwA" is followed by a zero byte, n becomes 4 and three bytes are decoded. The flag tells
  // later reads not to fetch another block.
  for (uint32_t i = 0; i < n; ++i) {
    if (table[uint8_t(m_encoded[i])] == labview::kSectionNotDecodable) {
      m_sectionEnded = true;
      n = i;
      break;
    }
  }
  size_t bytes = 0;
  if (!labview::DecodeSection(m_encoded.data(), n, m_plain.data(), &bytes)) Fault(FILE_ERR_FORMAT);
  return uint32_t(bytes);
}

void CLabVIEWFile::FlushEncodeBuffer() {
  if (m_plainPos == 0) return;
  // Index 2 is the first data byte, after the two count bytes. It is saved at the first flush
  // because later blocks overwrite m_plain, and EndSection needs it to repeat the first group.
  if (m_sectionChars == 0 && m_plainPos > 2) m_checkByte = m_plain[2];
  // A group of one or two bytes may occur only at the end of a section, so kPlainBlock has to be a
  // multiple of three.
  const uint32_t n = EncodeBuffer(m_plainPos);
  if (uint32_t e = Io().Write(m_encoded.data(), n)) {
    // The section ends here; what was pending is dropped.
    m_writeFailed = true;
    m_decodeMode = 0;
    m_plainPos = 0;
    Fault(e);
  }
  m_sectionChars += n;
  m_plainPos = 0;
}

void CLabVIEWFile::EncodeAndWriteFile(const uint8_t* buffer, uint32_t count) {
  while (count > 0) {
    // m_plainPos is below kPlainBlock here, because a full buffer is flushed at once; take is
    // therefore at least 1.
    const uint32_t take = std::min(count, kPlainBlock - m_plainPos);
    std::memcpy(m_plain.data() + m_plainPos, buffer, take);
    m_plainPos += take;
    m_sectionBytes += take;
    buffer += take;
    count -= take;
    if (m_plainPos == kPlainBlock) FlushEncodeBuffer();
  }
}

uint32_t CLabVIEWFile::FillDecodeBuffer() {
  size_t done = 0;
  // Reads a whole block, possibly past the end of the section, so the file position says nothing
  // about where the section stops. Groups are decoded from the start of the block, which requires
  // kEncodedBlock to be a multiple of four.
  if (uint32_t e = Io().Read(m_encoded.data(), kEncodedBlock, &done)) {
    m_decodeMode = 0;
    Fault(e);
  }
  return uint32_t(done);
}

void CLabVIEWFile::ReadAndDecodeFile(uint8_t* buffer, uint32_t count) {
  while (count > 0) {
    if (m_plainPos >= m_plainDecoded) {
      if (m_sectionEnded) Fault(FILE_ERR_FORMAT);
      const uint32_t chars = FillDecodeBuffer();
      if (chars == 0) Fault(FILE_ERR_FORMAT);
      m_plainDecoded = DecodeBuffer(chars);
      m_plainPos = 0;
      // The new block may have decoded to no bytes at all, so the test is repeated; if the section
      // has ended, the next round faults.
      continue;
    }
    const uint32_t take = std::min(count, m_plainDecoded - m_plainPos);
    std::memcpy(buffer, m_plain.data() + m_plainPos, take);
    m_plainPos += take;
    buffer += take;
    count -= take;
  }
}

// ---- reads -----------------------------------------------------------------------------------

uint32_t CLabVIEWFile::ReadLVFile(void* buffer, uint32_t count) {
  // Delivers the full count or throws, so callers need not look at the result.
  if (!IsFileOpen()) Fault(FILE_ERR_NOT_OPEN);
  if (count == 0) return 0;
  if (buffer == nullptr) Fault(FILE_ERR_BAD_ARGUMENT);
  if (m_decodeMode) {
    ReadAndDecodeFile(static_cast<uint8_t*>(buffer), count);
    return 0;
  }
  size_t done = 0;
  if (uint32_t e = Io().Read(buffer, count, &done)) Fault(e);
  if (done < count) Fault(FILE_ERR_FORMAT);
  return 0;
}

int16_t CLabVIEWFile::ReadLVint16() { return int16_t(ReadLVuInt16()); }

uint16_t CLabVIEWFile::ReadLVuInt16() {
  uint8_t b[2];
  ReadLVFile(b, 2);
  return FromBigEndian<uint16_t>(b);
}

int32_t CLabVIEWFile::ReadLVint32() { return int32_t(ReadLVuInt32()); }

uint32_t CLabVIEWFile::ReadLVuInt32() {
  uint8_t b[4];
  ReadLVFile(b, 4);
  return FromBigEndian<uint32_t>(b);
}

float CLabVIEWFile::ReadLVfloat() { return std::bit_cast<float>(ReadLVuInt32()); }

double CLabVIEWFile::ReadLVdouble() {
  uint8_t b[8];
  ReadLVFile(b, 8);
  return std::bit_cast<double>(FromBigEndian<uint64_t>(b));
}

// Bit 15 alone decides: 0x8000 is true, 0x0001 is false. WriteLVBoolean writes the matching form.
int CLabVIEWFile::ReadLVBoolean() { return (ReadLVuInt16() & 0x8000) ? 1 : 0; }

std::unique_ptr<char16_t[]> CLabVIEWFile::ReadLVString() {
  // The length is checked against what is left in the file before memory is taken for it, so a
  // damaged length cannot cause a huge allocation.
  const int32_t n = ReadLVCount(1);
  std::unique_ptr<char16_t[]> text;
  try {
    text.reset(new char16_t[size_t(n) + 1]);
  } catch (const std::bad_alloc&) {
    Fault(FILE_ERR_NO_MEMORY);
  }
  uint8_t chunk[256];
  int32_t done = 0;
  while (done < n) {
    const uint32_t take = uint32_t(std::min<int32_t>(n - done, int32_t(sizeof chunk)));
    ReadLVFile(chunk, take);
    for (uint32_t i = 0; i < take; ++i) text[size_t(done) + i] = char16_t(chunk[i]);
    done += int32_t(take);
  }
  text[size_t(n)] = 0;
  return text;
}

uint64_t CLabVIEWFile::BytesLeft() {
  if (!IsFileOpen()) return 0;
  uint64_t size = 0;
  uint64_t pos = 0;
  // Failing to learn the size or position counts as nothing left, which makes RequireBytes refuse
  // the data.
  if (Io().Size(&size) != 0 || Io().Tell(&pos) != 0) return 0;
  const uint64_t left = size > pos ? size - pos : 0;
  if (m_decodeMode && !m_write) {
    const uint64_t buffered = m_plainDecoded - std::min(m_plainPos, m_plainDecoded);
    // An upper limit, since the remaining characters may not all belong to the section. With 3
    // bytes buffered and 8 characters left it is 3 + 6 = 9.
    return m_sectionEnded ? buffered : buffered + labview::DecodedLength(left);
  }
  return left;
}

void CLabVIEWFile::RequireBytes(uint64_t count, uint64_t bytesEach) {
  if (bytesEach == 0 || count == 0) return;
  // Division avoids overflow in count times bytesEach: 100 bytes left at 8 each allow a count of
  // 12.
  if (count > BytesLeft() / bytesEach) Fault(FILE_ERR_FORMAT);
}

int32_t CLabVIEWFile::ReadLVCount(uint32_t bytesEach) {
  const int32_t n = ReadLVint32();
  if (n < 0) Fault(FILE_ERR_FORMAT);
  RequireBytes(uint64_t(n), bytesEach);
  return n;
}

// ---- writes ----------------------------------------------------------------------------------

uint32_t CLabVIEWFile::WriteLVFile(const void* buffer, uint32_t count) {
  if (!IsFileOpen()) {
    m_lastError = FILE_ERR_NOT_OPEN;
    // Stays set after the failure, so the typed writers can ignore the result and WriteFailed
    // still shows it at the end.
    m_writeFailed = true;
    return FILE_ERR_NOT_OPEN;
  }
  if (count == 0) return 0;
  if (m_decodeMode) {
    // Failures inside a section are thrown by Fault, unlike the plain write below, which returns a
    // code.
    EncodeAndWriteFile(static_cast<const uint8_t*>(buffer), count);
    return 0;
  }
  if (uint32_t e = Io().Write(buffer, count)) {
    m_lastError = e;
    m_writeFailed = true;
    return FILE_ERR_WRITE;
  }
  return 0;
}

void CLabVIEWFile::WriteLVEndian(const void* p, uint32_t count) {
  uint8_t b[8];
  count = std::min<uint32_t>(count, 8);
  std::memcpy(b, p, count);
  // On a little-endian host 258 lies in memory as 02 01 and is turned into 01 02; a big-endian
  // host already has the file's order.
  if constexpr (std::endian::native == std::endian::little) std::reverse(b, b + count);
  WriteLVFile(b, count);
}

void CLabVIEWFile::WriteLVint16(int16_t v) { WriteLVEndian(&v, 2); }
void CLabVIEWFile::WriteLVuInt16(uint16_t v) { WriteLVEndian(&v, 2); }
void CLabVIEWFile::WriteLVint32(int32_t v) { WriteLVEndian(&v, 4); }
void CLabVIEWFile::WriteLVuInt32(uint32_t v) { WriteLVEndian(&v, 4); }
void CLabVIEWFile::WriteLVfloat(float v) { WriteLVEndian(&v, 4); }
void CLabVIEWFile::WriteLVdouble(double v) { WriteLVEndian(&v, 8); }
void CLabVIEWFile::WriteLVBoolean(int v) { WriteLVuInt16(v ? 0x8000 : 0x0000); }

void CLabVIEWFile::WriteLVString(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  // A null pointer is written like an empty string, as a length of 0. The length counts UTF-16
  // units, one byte being written for each.
  WriteLVint32(int32_t(n));
  uint8_t chunk[256];
  size_t done = 0;
  while (done < n) {
    const size_t take = std::min(n - done, sizeof chunk);
    // Keeps the low byte, so characters up to 0xFF come back unchanged from ReadLVString.
    for (size_t i = 0; i < take; ++i) chunk[i] = uint8_t(s[done + i] & 0xFF);
    WriteLVFile(chunk, uint32_t(take));
    done += take;
  }
}
