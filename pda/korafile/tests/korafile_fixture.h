// Shared helpers of the file library's tests: a private device root per test, raw file access,
// a big-endian byte builder for fixtures, and a stream with its protected operations opened up.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "korafile/labview_file.h"

namespace kftest {

using Bytes = std::vector<uint8_t>;

// Each test gets its own device root (ORVALIS_DEVICE_ROOT), removed afterwards.
class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Host path of a handheld path below the root ("\Orvalis\x" -> <root>/Orvalis/x).
  std::filesystem::path Host(const std::u16string& handheld) const;
  void WriteRaw(const std::u16string& handheld, const Bytes& bytes) const;
  Bytes ReadRaw(const std::u16string& handheld) const;

  std::filesystem::path root_;
  std::optional<EnvironmentGuard> deviceRoot_;
};

// Big-endian fixture builder, written from the file layouts independently of the library.
class Builder {
 public:
  Builder& u8(uint8_t v);
  Builder& i16(int16_t v);
  Builder& u16(uint16_t v);
  Builder& i32(int32_t v);
  Builder& u32(uint32_t v);
  Builder& f32(float v);
  Builder& f64(double v);
  Builder& boolean(bool v);
  Builder& str(const std::string& latin1);  // int32 count + bytes
  Builder& raw(const Bytes& b);
  Builder& text(const std::string& s);  // bytes, no count
  const Bytes& bytes() const { return b_; }
  size_t size() const { return b_.size(); }

 private:
  Bytes b_;
};

// The section characters as the design fixes them, kept here apart from the library's table.
extern const char kAlphabet[65];
std::string TestEncode(const Bytes& plain);
Bytes TestDecode(const std::string& chars);  // throws std::runtime_error on a bad character

// Runs `body` in a forked child whose file-size limit is `fileSizeLimit` bytes and returns its
// exit code (or 255 + signal). Lets tests make writes fail as on a full card.
int RunWithFileSizeLimit(uint64_t fileSizeLimit, const std::function<int()>& body);

// Widened copy of an 8-bit literal, for comparisons.
std::u16string W(const std::string& s);
inline std::u16string S(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

// Independent header builder for list-file fixtures: the type descriptor grammar written out
// again from the layouts, so a fixture does not borrow the library's own header bytes.
Bytes FixtureHeader(const std::string& which);  // "system", "testv1", "testv2", "user"

}  // namespace kftest

// The stream with its subclass operations made public for the tests.
class TestStream : public CLabVIEWFile {
 public:
  using CLabVIEWFile::BytesLeft;
  using CLabVIEWFile::CloseFile;
  using CLabVIEWFile::GetLastLVFileError;
  using CLabVIEWFile::IsFileOpen;
  using CLabVIEWFile::IsValidDatalog;
  using CLabVIEWFile::OpenFile;
  using CLabVIEWFile::ReadLVBoolean;
  using CLabVIEWFile::ReadLVCount;
  using CLabVIEWFile::ReadLVdouble;
  using CLabVIEWFile::ReadLVFile;
  using CLabVIEWFile::ReadLVfloat;
  using CLabVIEWFile::ReadLVint16;
  using CLabVIEWFile::ReadLVint32;
  using CLabVIEWFile::ReadLVString;
  using CLabVIEWFile::ReadLVuInt16;
  using CLabVIEWFile::ReadLVuInt32;
  using CLabVIEWFile::RequireBytes;
  using CLabVIEWFile::RewindFile;
  using CLabVIEWFile::SeekFile;
  using CLabVIEWFile::SetDecodeMode;
  using CLabVIEWFile::WriteFailed;
  using CLabVIEWFile::WriteLVBoolean;
  using CLabVIEWFile::WriteLVdouble;
  using CLabVIEWFile::WriteLVFile;
  using CLabVIEWFile::WriteLVfloat;
  using CLabVIEWFile::WriteLVint16;
  using CLabVIEWFile::WriteLVint32;
  using CLabVIEWFile::WriteLVString;
  using CLabVIEWFile::WriteLVuInt16;
  using CLabVIEWFile::WriteLVuInt32;
};

// Runs `expr` and expects the read fault with `code` stored as the stream's last error.
#define EXPECT_READ_FAULT(stream, expr, expected_error)                                       \
  do {                                                                              \
    bool faulted_ = false;                                                          \
    try {                                                                           \
      (void)(expr);                                                                 \
    } catch (const CLVReadFault& f_) {                                              \
      faulted_ = true;                                                              \
      EXPECT_EQ(f_.error(), uint32_t(expected_error));                                        \
      EXPECT_EQ(f_.code(), LV_READ_EXCEPTION);                                      \
    }                                                                               \
    EXPECT_TRUE(faulted_) << #expr " did not raise the read fault";                 \
    EXPECT_EQ((stream).GetLastLVFileError(), uint32_t(expected_error));                       \
  } while (0)
