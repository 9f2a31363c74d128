// The LabVIEW-style stream: typed values, strings, booleans, opening rules, short reads, bounds
// and encoded sections, checked against bytes built by the tests themselves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "korafile/file_errors.h"
#include "korafile_fixture.h"
#include "platform/errors.h"

namespace stream_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::S;
using kftest::W;

namespace {

class Stream : public kftest::DeviceRootTest {
 protected:
  const std::u16string path_ = u"\\Orvalis\\data.bin";
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(Host(u"\\Orvalis"));
  }
  // A stream opened for reading over the given bytes.
  void OpenOver(TestStream& s, const Bytes& bytes) {
    WriteRaw(path_, bytes);
    ASSERT_EQ(s.OpenFile(path_.c_str(), 0), 0u);
  }
};

}  // namespace

TEST_F(Stream, TypedValuesRoundTripWithExactBytes) {
  {
    TestStream s;
    ASSERT_EQ(s.OpenFile(path_.c_str(), 1), 0u);
    s.WriteLVint16(-2);
    s.WriteLVuInt16(0xABCD);
    s.WriteLVint32(-1);
    s.WriteLVint32(std::numeric_limits<int32_t>::min());
    s.WriteLVuInt32(0x01020304);
    s.WriteLVfloat(1.5f);
    s.WriteLVdouble(-2.5);
    s.WriteLVBoolean(5);
    s.WriteLVBoolean(0);
    s.WriteLVString(u"A\u00E9");
    s.WriteLVString(u"");
    s.WriteLVString(nullptr);
    s.WriteLVString(u"\u0141x");  // above 0xFF: only the low byte is kept
    EXPECT_FALSE(s.WriteFailed());
    EXPECT_EQ(s.CloseFile(), 0u);
  }
  const Bytes expected = {0xFF, 0xFE,                                      // int16 -2
                          0xAB, 0xCD,                                      // uint16
                          0xFF, 0xFF, 0xFF, 0xFF,                          // int32 -1
                          0x80, 0x00, 0x00, 0x00,                          // int32 min
                          0x01, 0x02, 0x03, 0x04,                          // uint32
                          0x3F, 0xC0, 0x00, 0x00,                          // float 1.5
                          0xC0, 0x04, 0, 0, 0, 0, 0, 0,                    // double -2.5
                          0x80, 0x00, 0x00, 0x00,                          // true, false
                          0, 0, 0, 2, 0x41, 0xE9,                          // "Aé"
                          0, 0, 0, 0, 0, 0, 0, 0,                          // "" and null
                          0, 0, 0, 2, 0x41, 0x78};                         // "Łx" -> "Ax"
  ASSERT_EQ(ReadRaw(path_), expected);

  TestStream s;
  ASSERT_EQ(s.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(s.ReadLVint16(), -2);
  EXPECT_EQ(s.ReadLVuInt16(), 0xABCD);
  EXPECT_EQ(s.ReadLVint32(), -1);
  EXPECT_EQ(s.ReadLVint32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(s.ReadLVuInt32(), 0x01020304u);
  EXPECT_EQ(s.ReadLVfloat(), 1.5f);
  EXPECT_EQ(s.ReadLVdouble(), -2.5);
  EXPECT_EQ(s.ReadLVBoolean(), 1);
  EXPECT_EQ(s.ReadLVBoolean(), 0);
  EXPECT_EQ(S(s.ReadLVString().get()), u"A\u00E9");
  auto empty = s.ReadLVString();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty[0], 0);
  EXPECT_EQ(S(s.ReadLVString().get()), u"");
  EXPECT_EQ(S(s.ReadLVString().get()), u"Ax");
  EXPECT_EQ(s.BytesLeft(), 0u);
}

TEST_F(Stream, SpecialDoublesKeepTheirBits) {
  const double values[] = {0.0, -0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min(),
                           123456.789e300};
  Builder b;
  for (double v : values) b.f64(v);
  TestStream s;
  OpenOver(s, b.bytes());
  for (double v : values) {
    const double got = s.ReadLVdouble();
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(v));
  }
}

TEST_F(Stream, BooleansReadBit15Only) {
  const struct {
    uint16_t stored;
    int value;
  } cases[] = {{0x0000, 0}, {0x0001, 0}, {0x7FFF, 0}, {0x8000, 1}, {0x8001, 1}, {0xFFFF, 1}};
  Builder b;
  for (auto c : cases) b.u16(c.stored);
  TestStream s;
  OpenOver(s, b.bytes());
  for (auto c : cases) EXPECT_EQ(s.ReadLVBoolean(), c.value) << std::hex << c.stored;
}

TEST_F(Stream, ShortReadsRaiseTheFaultWithFormatStored) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(TestStream&)> read;
  };
  const Case cases[] = {
      {"int16 from 1 byte", {0x01}, [](TestStream& s) { s.ReadLVint16(); }},
      {"uint16 from nothing", {}, [](TestStream& s) { s.ReadLVuInt16(); }},
      {"int32 from 3 bytes", {1, 2, 3}, [](TestStream& s) { s.ReadLVint32(); }},
      {"uint32 from 2 bytes", {1, 2}, [](TestStream& s) { s.ReadLVuInt32(); }},
      {"float from 3 bytes", {1, 2, 3}, [](TestStream& s) { s.ReadLVfloat(); }},
      {"double from 7 bytes", {1, 2, 3, 4, 5, 6, 7}, [](TestStream& s) { s.ReadLVdouble(); }},
      {"boolean from 1 byte", {0x80}, [](TestStream& s) { s.ReadLVBoolean(); }},
      {"string cut in its count", {0, 0, 0}, [](TestStream& s) { s.ReadLVString(); }},
      {"string longer than the file", {0, 0, 0, 5, 'a', 'b'}, [](TestStream& s) { s.ReadLVString(); }},
      {"string with a negative count", {0xFF, 0xFF, 0xFF, 0xFE, 'a'}, [](TestStream& s) { s.ReadLVString(); }},
      {"string with a huge count", {0x7F, 0xFF, 0xFF, 0xFF, 'a'}, [](TestStream& s) { s.ReadLVString(); }},
      {"bytes past the end", {1, 2, 3}, [](TestStream& s) {
         uint8_t b[4];
         s.ReadLVFile(b, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestStream s;
    OpenOver(s, c.bytes);
    EXPECT_READ_FAULT(s, c.read(s), FILE_ERR_FORMAT);
  }
}

TEST_F(Stream, CountsAreBoundedByTheBytesLeft) {
  {
    TestStream s;
    OpenOver(s, Builder().i32(3).raw(Bytes(12, 0)).i32(4).raw(Bytes(15, 0)).bytes());
    EXPECT_EQ(s.ReadLVCount(4), 3);  // three items of four bytes fit exactly
    uint8_t skip[12];
    s.ReadLVFile(skip, 12);
    EXPECT_EQ(s.BytesLeft(), 19u);
    EXPECT_READ_FAULT(s, s.ReadLVCount(4), FILE_ERR_FORMAT);  // four do not fit in 15
  }
  {
    TestStream s;
    OpenOver(s, Builder().i32(-1).raw(Bytes(64, 0)).bytes());
    EXPECT_READ_FAULT(s, s.ReadLVCount(1), FILE_ERR_FORMAT);  // negative
    // The product of count and size cannot wrap around the check.
    EXPECT_READ_FAULT(s, s.RequireBytes(uint64_t(1) << 62, 8), FILE_ERR_FORMAT);
    EXPECT_NO_THROW(s.RequireBytes(0, 1u << 30));
    EXPECT_NO_THROW(s.RequireBytes(8, 8));
  }
}

TEST_F(Stream, OpeningRules) {
  // A missing file and a missing folder are told apart.
  {
    TestStream s;
    EXPECT_EQ(s.OpenFile(u"\\Orvalis\\missing.bin", 0), FILE_ERR_NOT_FOUND);
    EXPECT_EQ(s.GetLastLVFileError(), platform::kErrFileNotFound);
    EXPECT_FALSE(s.IsFileOpen());
    EXPECT_EQ(s.OpenFile(u"\\NoSuchFolder\\missing.bin", 0), platform::kErrPathNotFound);
    EXPECT_EQ(s.GetLastLVFileError(), platform::kErrPathNotFound);
    EXPECT_EQ(s.OpenFile(u"\\NoSuchFolder\\new.bin", 1), platform::kErrPathNotFound);
    EXPECT_EQ(s.OpenFile(nullptr, 0), FILE_ERR_BAD_ARGUMENT);
    EXPECT_EQ(s.OpenFile(u"\\Orvalis\\..\\..\\escape", 1), platform::kErrInvalidName);
  }
  WriteRaw(path_, {1, 2, 3, 4});
  // Exclusive: a second opener gets the sharing error, for reading and for writing.
  {
    TestStream first;
    ASSERT_EQ(first.OpenFile(path_.c_str(), 0), 0u);
    TestStream second;
    EXPECT_EQ(second.OpenFile(path_.c_str(), 0), platform::kErrSharingViolation);
    EXPECT_EQ(second.OpenFile(path_.c_str(), 1), platform::kErrSharingViolation);
    EXPECT_EQ(second.GetLastLVFileError(), platform::kErrSharingViolation);
    EXPECT_EQ(ReadRaw(path_), (Bytes{1, 2, 3, 4})) << "a refused writer must not truncate";
    // Opening a stream that holds a file closes it.
    EXPECT_EQ(first.OpenFile(path_.c_str(), 0), FILE_ERR_ALREADY_OPEN);
    EXPECT_FALSE(first.IsFileOpen());
    EXPECT_EQ(second.OpenFile(path_.c_str(), 0), 0u) << "the first stream let go of the file";
  }
  // Operations that need a file.
  TestStream s;
  EXPECT_EQ(s.CloseFile(), FILE_ERR_NOT_OPEN);
  EXPECT_EQ(s.SeekFile(0), FILE_ERR_NOT_OPEN);
  EXPECT_EQ(s.RewindFile(), FILE_ERR_NOT_OPEN);
  EXPECT_EQ(s.WriteLVFile("x", 1), FILE_ERR_NOT_OPEN);
  EXPECT_READ_FAULT(s, s.ReadLVint32(), FILE_ERR_NOT_OPEN);
  EXPECT_EQ(s.IsValidDatalog(), 0);
  // Writing creates the file anew.
  ASSERT_EQ(s.OpenFile(path_.c_str(), 1), 0u);
  EXPECT_EQ(s.CloseFile(), 0u);
  EXPECT_TRUE(ReadRaw(path_).empty());
}

TEST_F(Stream, SeekAndIsValidDatalog) {
  const struct {
    Bytes bytes;
    int valid;
  } cases[] = {{{}, 0}, {{'D', 'T', 'L'}, 0}, {{'D', 'T', 'L', 'G'}, 1}, {{'D', 'T', 'L', 'X', 0}, 0},
               {{'D', 'T', 'L', 'G', 9, 9}, 1}, {{'d', 't', 'l', 'g'}, 0}};
  for (const auto& c : cases) {
    TestStream s;
    OpenOver(s, c.bytes);
    EXPECT_EQ(s.IsValidDatalog(), c.valid) << c.bytes.size();
  }
  TestStream s;
  OpenOver(s, Builder().text("DTLG").u32(7).u16(9).bytes());
  EXPECT_EQ(s.SeekFile(4), 0u);
  EXPECT_EQ(s.ReadLVuInt32(), 7u);
  EXPECT_EQ(s.IsValidDatalog(), 1);
  EXPECT_EQ(s.ReadLVuInt32(), 7u) << "IsValidDatalog leaves the file after the magic";
  EXPECT_EQ(s.SeekFile(8), 0u);
  EXPECT_EQ(s.ReadLVuInt16(), 9u);
}

// ---- encoded sections ------------------------------------------------------------------------

namespace {

// The characters a section of n data bytes holds.
size_t SectionChars(size_t n) {
  const size_t r = (n + 2) % 3;
  return 4 * ((n + 2) / 3) + (r == 1 ? 2 : r == 2 ? 3 : 0);
}

Bytes Pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(rng());
  return b;
}

}  // namespace

TEST_F(Stream, SectionSizeCountAndCharacters) {
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 100u, 897u, 898u, 899u, 900u, 901u, 1798u, 1799u, 2700u, 5000u}) {
    SCOPED_TRACE(n);
    const Bytes data = Pattern(n, uint32_t(n));
    {
      TestStream s;
      ASSERT_EQ(s.OpenFile(path_.c_str(), 1), 0u);
      s.WriteLVuInt32(0xCAFEF00D);  // plain bytes before the section stay plain
      s.SetDecodeMode(1);
      EXPECT_EQ(s.GetDecodeMode(), 1);
      // Written in uneven pieces, so block boundaries fall inside writes.
      for (size_t done = 0; done < n;) {
        const size_t take = std::min<size_t>(n - done, 1 + done % 331);
        ASSERT_EQ(s.WriteLVFile(data.data() + done, uint32_t(take)), 0u);
        done += take;
      }
      s.SetDecodeMode(0);
      EXPECT_EQ(s.GetDecodeMode(), 0);
      s.WriteLVuInt16(0xBEEF);  // and so do bytes after it
      EXPECT_EQ(s.CloseFile(), 0u);
    }
    const Bytes file = ReadRaw(path_);
    ASSERT_EQ(file.size(), 4 + SectionChars(n) + 2);
    if (n == 898) {
      EXPECT_EQ(SectionChars(n), 1200u);
    }
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0xCA, 0xFE, 0xF0, 0x0D}));
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0xBE, 0xEF}));
    const std::string chars(file.begin() + 4, file.end() - 2);

    // The count is the number of data bytes after it; everything is the plain encoding.
    Bytes plain = Builder().u16(uint16_t(n)).raw(data).bytes();
    EXPECT_EQ(chars, kftest::TestEncode(plain));
    // Only the first four characters carry the count: the rest is as a zero count left it.
    plain[0] = plain[1] = 0;
    EXPECT_EQ(chars.substr(4), kftest::TestEncode(plain).substr(4));

    // And the stream reads its own section back, followed by the plain bytes after it.
    TestStream r;
    ASSERT_EQ(r.OpenFile(path_.c_str(), 0), 0u);
    EXPECT_EQ(r.ReadLVuInt32(), 0xCAFEF00Du);
    r.SetDecodeMode(1);
    Bytes back(n);
    r.ReadLVFile(back.data(), uint32_t(n));
    EXPECT_EQ(back, data);
    // The two plain bytes after the section are not section characters.
    EXPECT_READ_FAULT(r, r.ReadLVint32(), FILE_ERR_FORMAT);
  }
}

TEST_F(Stream, TypedValuesAcrossBlocksOfASection) {
  // 300 doubles and strings straddle several 900-byte blocks.
  {
    TestStream s;
    ASSERT_EQ(s.OpenFile(path_.c_str(), 1), 0u);
    s.SetDecodeMode(1);
    for (int i = 0; i < 300; ++i) {
      s.WriteLVdouble(i * 1.25 - 7);
      s.WriteLVint16(int16_t(-i));
      s.WriteLVString(W("sensor " + std::to_string(i)).c_str());
      s.WriteLVBoolean(i % 3 == 0);
    }
    EXPECT_EQ(s.CloseFile(), 0u) << "closing ends the section";
  }
  const Bytes file = ReadRaw(path_);
  const Bytes plain = kftest::TestDecode(std::string(file.begin(), file.end()));
  EXPECT_EQ(size_t(plain[0] << 8 | plain[1]), (plain.size() - 2) & 0xFFFF);

  TestStream r;
  ASSERT_EQ(r.OpenFile(path_.c_str(), 0), 0u);
  r.SetDecodeMode(1);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(r.ReadLVdouble(), i * 1.25 - 7);
    ASSERT_EQ(r.ReadLVint16(), -i);
    ASSERT_EQ(S(r.ReadLVString().get()), W("sensor " + std::to_string(i)));
    ASSERT_EQ(r.ReadLVBoolean(), i % 3 == 0 ? 1 : 0);
  }
  EXPECT_EQ(r.BytesLeft(), 0u);
  EXPECT_READ_FAULT(r, r.ReadLVuInt16(), FILE_ERR_FORMAT);
}

TEST_F(Stream, SectionReadingRejectsWhatIsNotASection) {
  const struct {
    const char* what;
    std::string chars;
    uint32_t error;
  } cases[] = {
      {"a character outside the table", "AAAA*AAA", FILE_ERR_FORMAT},
      {"a NUL byte", std::string("AAAAAA\0A", 8), FILE_ERR_FORMAT},
      {"a high byte", "AAAAAA\xC3" "A", FILE_ERR_FORMAT},
      {"too short for the read", "AAAAAA", FILE_ERR_FORMAT},
      {"nothing at all", "", FILE_ERR_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestStream s;
    OpenOver(s, Bytes(c.chars.begin(), c.chars.end()));
    try {
      s.SetDecodeMode(1);  // reads the count
      (void)s.ReadLVint32();
      ADD_FAILURE() << "no fault";
    } catch (const CLVReadFault& f) {
      EXPECT_EQ(f.error(), c.error);
      EXPECT_EQ(s.GetLastLVFileError(), c.error);
    }
  }
  // A section's string count is bounded by what the rest of the section can decode to.
  Bytes plain = Builder().u16(0).i32(40).text("short").bytes();
  const std::string chars = kftest::TestEncode(plain);
  TestStream s;
  OpenOver(s, Bytes(chars.begin(), chars.end()));
  s.SetDecodeMode(1);
  EXPECT_READ_FAULT(s, s.ReadLVString(), FILE_ERR_FORMAT);
}

TEST_F(Stream, ASectionWithoutDataKeepsItsLength) {
  {
    TestStream s;
    ASSERT_EQ(s.OpenFile(path_.c_str(), 1), 0u);
    s.SetDecodeMode(1);
    s.SetDecodeMode(0);
    s.WriteLVuInt16(0x1234);
    EXPECT_EQ(s.CloseFile(), 0u);
  }
  const Bytes file = ReadRaw(path_);
  ASSERT_EQ(file.size(), 3u + 2u);  // the count alone is three characters
  EXPECT_EQ(std::string(file.begin(), file.begin() + 3), kftest::TestEncode({0, 0}));
  EXPECT_EQ(file[3], 0x12);
}

TEST_F(Stream, FailedWritesAreReported) {
  const auto host = Host(path_);
  // Plain writes on a full card: FILE_ERR_WRITE, the system error stored.
  int rc = kftest::RunWithFileSizeLimit(100, [&] {
    TestStream s;
    if (s.OpenFile(path_.c_str(), 1) != 0) return 1;
    uint8_t block[64] = {};
    if (s.WriteLVFile(block, 64) != 0) return 2;
    if (s.WriteLVFile(block, 64) != FILE_ERR_WRITE) return 3;
    if (!s.WriteFailed()) return 4;
    if (s.GetLastLVFileError() != platform::kErrDiskFull) return 5;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // A section block that cannot be written raises the fault and ends the section; closing
  // afterwards does not raise.
  rc = kftest::RunWithFileSizeLimit(1000, [&] {
    TestStream s;
    if (s.OpenFile(path_.c_str(), 1) != 0) return 1;
    s.SetDecodeMode(1);
    uint8_t block[900] = {};
    try {
      s.WriteLVFile(block, 900);
      return 2;
    } catch (const CLVReadFault& f) {
      if (f.error() != platform::kErrDiskFull) return 3;
    }
    if (s.GetDecodeMode() != 0) return 4;
    if (!s.WriteFailed()) return 5;
    s.CloseFile();
    return 0;
  });
  EXPECT_EQ(rc, 0);
  // The end of a section that cannot be flushed is reported by the close, not raised from it.
  rc = kftest::RunWithFileSizeLimit(10, [&] {
    TestStream s;
    if (s.OpenFile(path_.c_str(), 1) != 0) return 1;
    s.SetDecodeMode(1);
    uint8_t block[100] = {};
    s.WriteLVFile(block, 100);  // stays in the buffer
    const uint32_t e = s.CloseFile();
    return e == platform::kErrDiskFull ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  (void)host;
}

}  // namespace stream_test
