// CLabVIEWFile: the binary stream under the handheld's data files. Big-endian numbers, counted
// 8-bit strings, 16-bit booleans, and encoded sections (runs of 7-bit characters carrying data).
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "korafile/file_errors.h"
#include "korafile/korafile_api.h"
#include "platform/file.h"

class KORAFILE_API CLabVIEWFile {
 public:
  CLabVIEWFile();
  virtual ~CLabVIEWFile();  // closes the file (never raises)
  CLabVIEWFile(const CLabVIEWFile&) = delete;
  CLabVIEWFile& operator=(const CLabVIEWFile&) = delete;

  // True while an encoded section is open.
  int GetDecodeMode() const { return m_decodeMode; }

  // Bytes of the plain buffer and characters of the encoded buffer: one block.
  static constexpr uint32_t kPlainBlock = 900;
  static constexpr uint32_t kEncodedBlock = 1200;

 protected:
  // `path` is a handheld path ("\Storage Card\Orvalis\userfile.usr"; '\' or '/'), mapped into
  // the device root. The file is opened exclusively: a second opener gets 32. For writing the
  // file is created anew (an existing one truncated). Returns 0; FILE_ERR_ALREADY_OPEN (and the
  // stream is then closed) when a file was held; FILE_ERR_NOT_FOUND for a missing file (2 is
  // stored as the last error); any other platform error as it is (3 for a missing folder).
  virtual uint32_t CloseFile();
  virtual uint32_t OpenFile(const char16_t* path, int write);

  // Opens a host path directly, with the rules of OpenFile; `mode` is the permission of a file
  // created for writing.
  uint32_t OpenHostFile(const std::filesystem::path& hostPath, int write, unsigned mode = 0644);
  // Writes a whole file anew without touching the old one until the writer commits: the stream
  // writes a new version beside the file at `hostPath` (platform::ReplacingFile), which takes the
  // file's place only in CommitReplacement. Errors as ReplacingFile::Open gives them (32 while
  // another handle holds the file, 3 for a missing folder); they are stored as the last error.
  // Closing or destroying the stream before the commit throws the new version away.
  uint32_t OpenReplacement(const std::filesystem::path& hostPath, unsigned mode = 0644);
  // Ends an encoded section still open, flushes the new version to the disk and puts it in place;
  // the stream is closed. 0 or the error (also stored); after any error the old file is whole.
  uint32_t CommitReplacement();
  bool IsReplacing() const { return m_replacement.IsOpen(); }
  // The host path of a handheld path, or an error (FILE_ERR_BAD_ARGUMENT for null, 123 for a
  // path that would lead outside the device root).
  static uint32_t MapPath(const char16_t* path, std::filesystem::path* out);

  uint32_t SeekFile(uint32_t offset);  // 0, FILE_ERR_SEEK or FILE_ERR_NOT_OPEN
  uint32_t RewindFile();
  int IsFileOpen() const { return Io().IsOpen() ? 1 : 0; }
  uint32_t GetLastLVFileError() const { return m_lastError; }
  // A write of this stream failed since it was opened (the last error holds the system error).
  bool WriteFailed() const { return m_writeFailed; }
  int GetWriteFlag() const { return m_write; }

  // Rewinds and reads four bytes: true when they are "DTLG". Never raises.
  int IsValidDatalog();
  // True when the file's first bytes equal `header` (a failed seek or read gives false).
  int MatchesHeader(const uint8_t* header, size_t size);

  // Begins (1) or ends (0) an encoded section at the current position; a call that does not
  // change the mode does nothing. Beginning a section for reading, and ending one that was
  // written, may raise the read fault.
  void SetDecodeMode(int on);

  // Reads: a short read stores FILE_ERR_FORMAT and raises CLVReadFault; a failed system read
  // stores the system error and raises. Through the decoder while decode mode is on.
  uint32_t ReadLVFile(void* buffer, uint32_t count);
  int16_t ReadLVint16();
  uint16_t ReadLVuInt16();
  int32_t ReadLVint32();
  uint32_t ReadLVuInt32();
  float ReadLVfloat();
  double ReadLVdouble();
  int ReadLVBoolean();  // 1 when bit 15 is set
  // A new terminated string (each byte widened); a count of 0 gives an empty string. A negative
  // count or one larger than the bytes left stores FILE_ERR_FORMAT and raises.
  std::unique_ptr<char16_t[]> ReadLVString();

  // Bounds for counts read from the file, checked before anything is allocated: the bytes that
  // can still be read (plain: to the end of the file; in a section: what the rest of the file
  // can decode to), and a check that `count` items of at least `bytesEach` bytes fit in them
  // (FILE_ERR_FORMAT stored and raised when not).
  uint64_t BytesLeft();
  void RequireBytes(uint64_t count, uint64_t bytesEach);
  // Reads an int32 count: negative or too large for the bytes left gives FILE_ERR_FORMAT.
  int32_t ReadLVCount(uint32_t bytesEach);

  // Writes: 0, FILE_ERR_WRITE (the system error stored) or FILE_ERR_NOT_OPEN. In decode mode the
  // bytes go through the encoder; a block that cannot be written stores the system error, ends
  // the section (pending bytes dropped) and raises CLVReadFault.
  uint32_t WriteLVFile(const void* buffer, uint32_t count);
  void WriteLVint16(int16_t v);
  void WriteLVuInt16(uint16_t v);
  void WriteLVint32(int32_t v);
  void WriteLVuInt32(uint32_t v);
  void WriteLVfloat(float v);
  void WriteLVdouble(double v);
  void WriteLVBoolean(int v);  // 0x8000 or 0
  // The int32 length and the low byte of each character; null writes an empty string.
  void WriteLVString(const char16_t* s);

  // Stores `error` as the last error and raises the read fault.
  [[noreturn]] void Fault(uint32_t error);
  void SetLastLVFileError(uint32_t error) { m_lastError = error; }
  void MarkWriteFailed() { m_writeFailed = true; }
  // Flushes what was written to the card (not only to the system's cache): 0 or the system
  // error, which is also stored.
  uint32_t FlushFile();

 private:
  // The track list is shared by the system list and the test definitions.
  friend class KoraTrackListReader;

  void WriteLVEndian(const void* p, uint32_t count);
  uint32_t EncodeBuffer(uint32_t n);
  uint32_t DecodeBuffer(uint32_t n);
  uint32_t FillDecodeBuffer();
  void ReadAndDecodeFile(uint8_t* buffer, uint32_t count);
  void EncodeAndWriteFile(const uint8_t* buffer, uint32_t count);
  void FlushEncodeBuffer();
  void EndSection();

  std::array<uint8_t, kPlainBlock> m_plain{};
  std::array<char, kEncodedBlock> m_encoded{};
  uint32_t m_plainPos = 0;      // bytes used from, or collected in, the plain buffer
  uint32_t m_plainDecoded = 0;  // bytes decoded into the plain buffer
  int m_decodeMode = 0;
  // The stream's file: the file itself, or the new version of a replacement.
  platform::File& Io() { return m_replacement.IsOpen() ? m_replacement.file() : m_file; }
  const platform::File& Io() const { return m_replacement.IsOpen() ? m_replacement.file() : m_file; }
  void ResetStream(int write);
  uint32_t EndOpenSection();

  platform::File m_file;
  platform::ReplacingFile m_replacement;
  uint32_t m_lastError = 0;
  uint8_t m_checkByte = 0;
  int m_write = 0;
  uint64_t m_sectionChars = 0;   // characters written in the current section
  uint64_t m_sectionStart = 0;   // file offset of the current section
  uint64_t m_sectionBytes = 0;   // plain bytes put into the current section, its count included
  bool m_writeFailed = false;
  bool m_sectionEnded = false;   // a character outside the table ended the section being read
};
