// The desktop's stream over the LabVIEW-style list files: big-endian numbers, counted 8-bit
// strings and 16-bit booleans after a fixed header.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/file_identity.h"

namespace desktop {

// Result codes of the desktop file readers (the connection utility's transfer result codes).
inline constexpr int kReadOk = 0;
inline constexpr int kReadOutOfMemory = 1;
inline constexpr int kReadNotValid = 18;  // not a file of this kind, or its contents end early or are malformed

// Raised inside the stream when a read runs past the end of the file or a count cannot be right;
// the file classes catch it and report kReadNotValid. It never leaves this library.
struct LVReadFault {};

class CLabVIEWDatalogFile {
 public:
  CLabVIEWDatalogFile() = default;
  // Opens at once, as Open does; IsOpen and LastError tell how that went.
  CLabVIEWDatalogFile(const std::filesystem::path& path, bool forWrite) { Open(path, forWrite); }
  virtual ~CLabVIEWDatalogFile();
  CLabVIEWDatalogFile(const CLabVIEWDatalogFile&) = delete;
  CLabVIEWDatalogFile& operator=(const CLabVIEWDatalogFile&) = delete;

  // Reading: the existing file, read-only, no sharing. Writing: the data goes to a new version
  // beside `path` (platform::ReplacingFile) that Close puts in its place once everything was
  // written and flushed, so a failed or abandoned save leaves the old file whole; 32 while another
  // handle holds the file. A write opened here may replace whatever the name leads to at the open.
  // Returns false (see LastError) on failure.
  bool Open(const std::filesystem::path& path, bool forWrite);
  // Writing, as Open does, where the new version may replace only `agreed`: what the name led to
  // when the user agreed to replace it (none where no file was there to ask about).
  bool OpenToReplace(const std::filesystem::path& path, platform::FileAtName agreed);
  // For a file opened for writing: true when every write succeeded and the file is now in place.
  // Where another file has taken the name since the agreement, false with LastError 80: nothing
  // changed, and the new version stays open (IsOpen), to be put in place by Close after Agree, or
  // abandoned by Abort. Otherwise, an 80 whose new version could not be kept included, the new
  // version is thrown away and the old file is untouched.
  bool Close();
  // The user agreed to replace `agreed` as well: what the name leads to at that answer, after a
  // Close that said 80.
  void Agree(platform::FileAtName agreed) { replacement_.Agree(std::move(agreed)); }
  // Abandons a write: the new version is thrown away and the old file is untouched.
  void Abort();
  // After an Open for reading: the file the name led to just before it was opened, through its
  // symbolic links as the read goes (platform::WhereLinksLead). A change made after that look, even
  // while the file was read, makes it another file.
  const platform::FileAtName& OpenedFile() const { return opened_; }
  // After an Open for writing: the name whose file the new version replaces.
  const std::filesystem::path& Target() const { return replacement_.target(); }
  // After a Close that put the new version in place: that file, as it stood just after.
  const platform::FileAtName& PlacedFile() const { return placed_; }
  // Runs `step` in each Close of a write just before the new version takes the file's name: the
  // moment where another program saving the file matters most, for tests to act in.
  void BeforeTakingName(std::function<void()> step) { beforeTakingName_ = std::move(step); }
  bool IsOpen() const { return Io().IsOpen(); }
  // Platform error number of the last failure (open, write, rename).
  uint32_t LastError() const { return lastError_; }
  // True once a write has failed since Open.
  bool WriteFailed() const { return writeFailed_; }

  bool Seek(uint64_t offset);
  uint64_t Size() const;
  uint64_t BytesLeft() const;

  int ReadLVBoolean();
  int32_t ReadLVint32();
  double ReadLVdouble();
  // The text read, held by the stream: the next call overwrites it, so callers copy it.
  const std::string& ReadLVString();

  void WriteLVBoolean(int flag);
  void WriteLVint32(int32_t value);
  void WriteLVdouble(double value);
  void WriteLVString(std::string_view text);
  void WriteBytes(const void* data, size_t count);

  // "DTLG" at offset 0.
  virtual int IsValidFile();

 protected:
  // Reads exactly `count` bytes or raises LVReadFault.
  void ReadBytes(void* buffer, size_t count);
  // True when the first bytes of the file equal `header` (and the file is at least that long).
  bool HeaderMatches(const uint8_t* header, size_t size, size_t compare);

 public:
  // Checks an element count read from the file against the bytes left, `minBytesEach` being the
  // least any element can take; raises LVReadFault for a negative or impossible count.
  void CheckCount(int32_t count, size_t minBytesEach);

 private:
  // The stream's file: the file read, or the new version being written.
  platform::File& Io() { return writing_ ? replacement_.file() : file_; }
  const platform::File& Io() const { return writing_ ? replacement_.file() : file_; }

  // `agreed` null: whatever the name leads to once the writer has claimed it.
  bool OpenWrite(const std::filesystem::path& path, platform::FileAtName* agreed);

  platform::File file_;
  platform::ReplacingFile replacement_;
  platform::FileAtName opened_;
  platform::FileAtName placed_;
  std::function<void()> beforeTakingName_;
  bool writing_ = false;
  bool writeFailed_ = false;
  uint32_t lastError_ = 0;
  std::string text_;
};

}  // namespace desktop
