// Module calibration files: the layout written, the identification labels, the table checks,
// the size word of _CalFileData, and every exported reader and writer.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "korafile/config_exports.h"
#include "korafile_fixture.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace cal_file_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::S;

namespace {

// Signed 32-bit like the words in the file, so a test can store -2 or 0x7FFFFFFF as a dimension.
struct Dims {
  int32_t a, b, c;
};

// The parts of one file, free to contradict each other: each table has its own dimensions beside
// its values, and neither is derived from the other. The tests rely on that to describe files that
// must be refused.
struct CalData {
  std::string ident;
  Dims dims1, dims2, dims3;
  std::vector<double> t1, t2, t3;
  double middle;
};

// Labels and values alternate, and a form feed closes each one, the last included; without that
// final one the readers report a format error. The time is unsigned, so the text can go up to
// 4294967295.
std::string Ident(const std::string& id, uint32_t time) {
  return "KORA Base ID\f" + id + "\fCalibration time\f" + std::to_string(time) + "\f";
}

// Subtracting a third gives values with no exact binary form, so the equality checks notice a lost
// low-order bit. Values(24, 1.5) starts -0.333, 1.167, 2.667; element 0 is the same for every
// scale.
std::vector<double> Values(size_t n, double scale) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * double(i) - 1.0 / 3.0;
  return v;
}

// Each table has 2 * 3 * 4 = 24 values and its own scale, so two tables swapped on the way would
// show. The time is above 2147483647 and would not survive a signed 32-bit number.
CalData Sample() {
  CalData d;
  d.ident = Ident("KM-0434-301-7", 3155760000u);
  d.dims1 = d.dims2 = d.dims3 = {2, 3, 4};
  d.t1 = Values(24, 1.5);
  d.t2 = Values(24, -0.25);
  d.t3 = Values(24, 1e-6);
  d.middle = 273.15;
  return d;
}

// The file, written out from the layout: old-style header, identification, tables 1 and 2,
// the middle value, table 3.
Bytes Layout(const CalData& d) {
  Builder b;
  // These four fields take 16 bytes, and the length word that str() puts before the identification
  // follows. The header and truncation tests count on that offset of 16.
  b.text("OMAP").text("KCAL").i32(0x01006003).i32(0).str(d.ident);
  // Writes the dimensions and then whatever values there are, without comparing the two, so a file
  // can promise more values than it holds.
  auto table = [&](Dims dims, const std::vector<double>& v) {
    b.i32(dims.a).i32(dims.b).i32(dims.c);
    for (double x : v) b.f64(x);
  };
  table(d.dims1, d.t1);
  table(d.dims2, d.t2);
  b.f64(d.middle);
  table(d.dims3, d.t3);
  return b.bytes();
}

// Copies a * b * c values out of a bare block, which must hold at least that many. The factors are
// widened before multiplying, so the product is not formed in 32 bits.
std::vector<double> Table(const double* t, int32_t a, int32_t b, int32_t c) {
  return std::vector<double>(t, t + size_t(a) * size_t(b) * size_t(c));
}

// Only for structures filled by ReadCalFile. One made by FromSample points into vectors, which
// must not go to FreeCalTable. Null pointers are accepted, so this may also follow a failed read
// or an earlier call.
void FreeTables(_CalFileData& d) {
  FreeCalTable(d.table1);
  FreeCalTable(d.table2);
  FreeCalTable(d.table3);
  d.table1 = d.table2 = d.table3 = nullptr;
}

class CalFile : public kftest::DeviceRootTest {
 protected:
  // The base class comes first because Host() needs its root folder. The Cal folder must exist
  // before a test starts, since WriteCalFile answers a missing folder with kErrPathNotFound.
  void SetUp() override {
    DeviceRootTest::SetUp();
    std::filesystem::create_directories(Host(u"\\Orvalis\\Cal"));
  }

  // The bytes replace whatever path_ held and stay there afterwards, so a test can go on to try
  // the other readers on the same file.
  uint32_t Read(const Bytes& bytes, _CalFileData* data, uint32_t* time = nullptr) {
    WriteRaw(path_, bytes);
    return ReadCalFile(path_.c_str(), data, time);
  }

  // Shows whether a write left anything beside the target. The order of a directory listing is not
  // defined, so compare the result only with a list of one name.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(u"\\Orvalis\\Cal")))
      names.push_back(e.path().filename().string());
    return names;
  }

  const std::u16string path_ = u"\\Orvalis\\Cal\\module.cal";
};

// The structure borrows the vectors of d: d must outlive it, and its tables must not be resized
// meanwhile. There is one set of dimensions for all three tables, taken from dims1.
_CalFileData FromSample(CalData& d, const char16_t* id, uint32_t time) {
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  data.calTime = time;
  // At most 19 of the 20 characters are copied, and the structure starts out zeroed, so a
  // terminator always remains.
  std::u16string(id).copy(data.baseID, 19);
  data.table1 = d.t1.data();
  data.table2 = d.t2.data();
  data.table3 = d.t3.data();
  data.a = d.dims1.a;
  data.b = d.dims1.b;
  data.c = d.dims1.c;
  data.middleValue = d.middle;
  return data;
}

}  // namespace

TEST_F(CalFile, WrittenFileEqualsTheLayoutAndReadsBack) {
  CalData d = Sample();
  const _CalFileData in = FromSample(d, u"KM-0434-301-7", 3155760000u);
  ASSERT_EQ(WriteCalFile(path_.c_str(), &in), 0u);
  // The expected bytes come from Builder and not from the library, so a mistake shared by its
  // writer and reader would still be caught here.
  EXPECT_EQ(ReadRaw(path_), Layout(d));
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"module.cal"});

  _CalFileData out{};
  // The size word has to be 80 on entry, otherwise ReadCalFile refuses the structure.
  out.dwSize = 80;
  uint32_t time = 0;
  ASSERT_EQ(ReadCalFile(path_.c_str(), &out, &time), 0u);
  EXPECT_EQ(out.dwSize, 80u);
  EXPECT_EQ(time, 3155760000u);
  EXPECT_EQ(out.calTime, 3155760000u);
  EXPECT_EQ(std::u16string(out.baseID), u"KM-0434-301-7");
  EXPECT_EQ(out.a, 2);
  EXPECT_EQ(out.b, 3);
  EXPECT_EQ(out.c, 4);
  EXPECT_EQ(out.middleValue, 273.15);
  ASSERT_NE(out.table1, nullptr);
  EXPECT_NE(out.table1, in.table1);  // the caller's own blocks
  EXPECT_EQ(Table(out.table1, 2, 3, 4), d.t1);
  EXPECT_EQ(Table(out.table2, 2, 3, 4), d.t2);
  EXPECT_EQ(Table(out.table3, 2, 3, 4), d.t3);
  FreeTables(out);

  // The other readers.
  int32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(GetCalFileSize(path_.c_str(), &a, &b, &c), 0u);
  // One number checks all three outputs and their order: 2 * 100 + 3 * 10 + 4 = 234.
  EXPECT_EQ(a * 100 + b * 10 + c, 234);
  EXPECT_EQ(GetCalFileSize(path_.c_str(), nullptr, nullptr, nullptr), 0u);
  // This reader fills arrays that the caller provides, so each needs room for all 24 values
  // beforehand.
  std::vector<double> t1(24), t2(24), t3(24);
  double middle = 0;
  time = 0;
  ASSERT_EQ(ReadCalFile_LV(path_.c_str(), t1.data(), t2.data(), t3.data(), &middle, &time), 0u);
  EXPECT_EQ(t1, d.t1);
  EXPECT_EQ(t2, d.t2);
  EXPECT_EQ(t3, d.t3);
  EXPECT_EQ(middle, 273.15);
  EXPECT_EQ(time, 3155760000u);
  EXPECT_EQ(ReadCalFile_LV(path_.c_str(), t1.data(), t2.data(), t3.data(), &middle, nullptr), 0u);

  // The filler shows how far the function writes: 12 characters and a terminator, with element 13
  // untouched. The ID has 13 characters, so its final 7 is cut off.
  char16_t id[16];
  std::fill(std::begin(id), std::end(id), u'#');
  time = 0;
  ASSERT_EQ(ReadCalFileInfo(path_.c_str(), &time, id), 0u);
  EXPECT_EQ(time, 3155760000u);
  EXPECT_EQ(std::u16string(id), u"KM-0434-301-");  // 12 characters
  EXPECT_EQ(id[12], 0);
  EXPECT_EQ(id[13], u'#');
  EXPECT_EQ(ReadCalFileInfo(path_.c_str(), nullptr, nullptr), 0u);
}

// A long ID is shortened and not refused, at a different length in each reader: 25 characters come
// back as 19 in the structure and as 12 from ReadCalFileInfo.
TEST_F(CalFile, BaseIdLengthsAndTime) {
  CalData d = Sample();
  d.ident = Ident("ABCDEFGHIJKLMNOPQRSTUVWXY", 4294967295u);  // 25 characters, the largest time
  _CalFileData out{};
  out.dwSize = 80;
  ASSERT_EQ(Read(Layout(d), &out), 0u);
  EXPECT_EQ(std::u16string(out.baseID), u"ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(out.calTime, 4294967295u);
  FreeTables(out);
  // Thirteen elements are the least the function needs for a long ID: 12 characters and the
  // terminator.
  char16_t id[13];
  ASSERT_EQ(ReadCalFileInfo(path_.c_str(), nullptr, id), 0u);
  EXPECT_EQ(std::u16string(id), u"ABCDEFGHIJKL");

  // Written: the structure's 20 characters are read only up to the terminator, and never past
  // the array even without one.
  _CalFileData in = FromSample(d, u"", 1);
  // All 20 elements are filled, leaving no terminator. The file must then hold exactly 20 letters,
  // one more than ReadCalFile can give back.
  std::fill(std::begin(in.baseID), std::end(in.baseID), u'Z');
  ASSERT_EQ(WriteCalFile(path_.c_str(), &in), 0u);
  d.ident = Ident(std::string(20, 'Z'), 1);
  EXPECT_EQ(ReadRaw(path_), Layout(d));
}

TEST_F(CalFile, IdentificationLabels) {
  // The id and time columns count only where the result is 0; in the failing rows they are
  // placeholders.
  const struct {
    std::string ident;
    uint32_t result;
    std::u16string id;
    uint32_t time;
  } rows[] = {
      {"KORA Base ID\fK1\fCalibration time\f100\f", 0, u"K1", 100},
      {"ID\fK2\fDate\f200\f", 0, u"K2", 200},  // the short labels
      {"ID\fK3\ftime\f300\f", 0, u"K3", 300},
      {"ID\fK4\fdate\f400\f", 0, u"K4", 400},
      {"Date\f5\fKORA Base ID\fK5\f", 0, u"K5", 5},  // order does not matter
      {"KORA Base ID\fK6\fCalibration time\f 42\f", 0, u"K6", 42},  // leading blanks, as "%lu"
      {"KORA Base ID\f\fCalibration time\f7\f", 0, u"", 7},  // an empty ID
      {"Base\fK7\fCalibration time\f100\f", FILE_ERR_FORMAT, u"", 0},  // no ID label
      {"KORA Base ID\fK8\fCalibration\f100\f", FILE_ERR_FORMAT, u"", 0},  // no time label
      {"KORA Base ID\fK9", FILE_ERR_FORMAT, u"", 0},  // the ID not closed
      {"KORA Base ID\fK9\fCalibration time\f100", FILE_ERR_FORMAT, u"", 0},  // the time not closed
      {"KORA Base ID\fK9\fCalibration time\fsoon\f", FILE_ERR_FORMAT, u"", 0},  // not a number
      {"", FILE_ERR_FORMAT, u"", 0},
  };
  // Only the identification changes from row to row, with valid tables behind it, so a refusal can
  // come from nothing else. ReadCalFileInfo must agree with ReadCalFile on every row.
  for (const auto& row : rows) {
    CalData d = Sample();
    d.ident = row.ident;
    _CalFileData out{};
    out.dwSize = 80;
    uint32_t time = 0;
    ASSERT_EQ(Read(Layout(d), &out, &time), row.result) << row.ident;
    if (row.result == 0) {
      EXPECT_EQ(std::u16string(out.baseID), row.id) << row.ident;
      EXPECT_EQ(time, row.time) << row.ident;
      EXPECT_EQ(Table(out.table3, 2, 3, 4), d.t3);
      FreeTables(out);
    } else {
      // A refused file hands out no tables, so there is nothing to free in this branch.
      EXPECT_EQ(out.table1, nullptr);
    }
    char16_t id[13] = {};
    EXPECT_EQ(ReadCalFileInfo(path_.c_str(), &time, id), row.result) << row.ident;
    if (row.result == 0) {
      EXPECT_EQ(std::u16string(id), row.id);
    }
  }
}

TEST_F(CalFile, TableChecks) {
  // The last three arguments are the numbers of values really written, chosen independently of the
  // dimensions.
  auto withDims = [](Dims d1, Dims d2, Dims d3, size_t n1, size_t n2, size_t n3) {
    CalData d = Sample();
    d.dims1 = d1;
    d.dims2 = d2;
    d.dims3 = d3;
    d.t1 = Values(n1, 1);
    d.t2 = Values(n2, 2);
    d.t3 = Values(n3, 3);
    return d;
  };
  // Several rows defeat a simpler check. 4x3x2 has the same 24 values as 2x3x4, so the dimensions
  // themselves must be compared. -2 * -3 * 4 is also 24, so the sign of each one matters. 200 *
  // 300 * 400 promises 24 million values where 24 are stored. With a zero dimension the product is
  // 0 however large the others are, and the file is valid.
  const struct {
    const char* what;
    CalData data;
    uint32_t result;
  } rows[] = {
      {"table 3 of 2x3x5", withDims({2, 3, 4}, {2, 3, 4}, {2, 3, 5}, 24, 24, 30), FILE_ERR_FORMAT},
      {"table 2 of 4x3x2", withDims({2, 3, 4}, {4, 3, 2}, {2, 3, 4}, 24, 24, 24), FILE_ERR_FORMAT},
      {"negative dimension", withDims({-2, -3, 4}, {-2, -3, 4}, {-2, -3, 4}, 24, 24, 24), FILE_ERR_FORMAT},
      {"more values than the file", withDims({200, 300, 400}, {200, 300, 400}, {200, 300, 400}, 24, 24, 24),
       FILE_ERR_FORMAT},
      {"a product beyond 64 bits",
       withDims({0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
                {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}, 0, 0, 0),
       FILE_ERR_FORMAT},
      {"a zero dimension", withDims({0, 0x7FFFFFFF, 0x7FFFFFFF}, {0, 0x7FFFFFFF, 0x7FFFFFFF},
                                    {0, 0x7FFFFFFF, 0x7FFFFFFF}, 0, 0, 0),
       0},
  };
  for (const auto& row : rows) {
    _CalFileData out{};
    out.dwSize = 80;
    EXPECT_EQ(Read(Layout(row.data), &out), row.result) << row.what;
    if (row.result != 0) {
      EXPECT_EQ(out.table1, nullptr) << row.what;
      // The marker must survive: a failing GetCalFileSize leaves its output alone. It also refuses
      // a file whose first table is fine and whose third is not, so it looks beyond the first
      // dimensions.
      int32_t a = -7;
      EXPECT_EQ(GetCalFileSize(path_.c_str(), &a, nullptr, nullptr), row.result) << row.what;
      EXPECT_EQ(a, -7) << row.what;
    }
    FreeTables(out);
  }

  // Tables of no values: three blocks all the same, and the dimensions as stored.
  CalData empty = withDims({0, 3, 4}, {0, 3, 4}, {0, 3, 4}, 0, 0, 0);
  _CalFileData out{};
  out.dwSize = 80;
  ASSERT_EQ(Read(Layout(empty), &out), 0u);
  // An empty table is still a block of its own, as with AllocateCalTable(0), so null can keep
  // meaning that nothing was read.
  EXPECT_NE(out.table1, nullptr);
  EXPECT_NE(out.table2, nullptr);
  EXPECT_NE(out.table3, nullptr);
  EXPECT_EQ(out.a, 0);
  EXPECT_EQ(out.b, 3);
  EXPECT_EQ(out.c, 4);
  FreeTables(out);
  double t[1] = {42}, middle = 0;
  ASSERT_EQ(ReadCalFile_LV(path_.c_str(), t, t, t, &middle, nullptr), 0u);
  EXPECT_EQ(t[0], 42);  // nothing to copy
  EXPECT_EQ(middle, 273.15);
}

TEST_F(CalFile, HeaderAndArgumentErrors) {
  CalData d = Sample();
  const Bytes good = Layout(d);
  // Swaps the 16-byte old header for six words, 24 bytes, and keeps everything from the
  // identification on, so only the header can be the reason for refusal.
  const Bytes newStyle =
      Builder().i32(-1).f32(3.0f).i32(24).i32(0).i32(24).i32(0).raw(Bytes(good.begin() + 16, good.end())).bytes();
  Bytes wafc = Layout(d);
  // Bytes 4 to 7 are the second tag, which tells a calibration file from other kinds; the first
  // tag stays valid.
  wafc[4] = 'W', wafc[5] = 'A', wafc[6] = 'F', wafc[7] = 'C';
  Bytes junk = Layout(d);
  junk[0] = 'X';
  // The casts give all three pointers one type, which the braced list needs: newStyle is const and
  // the other two are not.
  for (const Bytes* file : {&newStyle, static_cast<const Bytes*>(&wafc), static_cast<const Bytes*>(&junk)}) {
    _CalFileData out{};
    out.dwSize = 80;
    EXPECT_EQ(Read(*file, &out), FILE_ERR_FORMAT);
    EXPECT_EQ(ReadCalFileInfo(path_.c_str(), nullptr, nullptr), FILE_ERR_FORMAT);
  }

  _CalFileData out{};
  out.dwSize = 80;
  const std::u16string missing = u"\\Orvalis\\Cal\\missing.cal";
  EXPECT_EQ(ReadCalFile(missing.c_str(), &out, nullptr), FILE_ERR_NOT_FOUND);
  EXPECT_EQ(ReadCalFileInfo(missing.c_str(), nullptr, nullptr), FILE_ERR_NOT_FOUND);
  EXPECT_EQ(GetCalFileSize(missing.c_str(), nullptr, nullptr, nullptr), FILE_ERR_NOT_FOUND);
  // The file at path_ is still the junk one from the loop, so this result shows that a null
  // structure is reported ahead of a bad header.
  EXPECT_EQ(ReadCalFile(path_.c_str(), nullptr, nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(WriteCalFile(path_.c_str(), nullptr), FILE_ERR_BAD_ARGUMENT);

  // A size word other than 80: nothing is written into the structure (checked once the file
  // has been read, so a missing file still says so).
  WriteRaw(path_, Layout(d));
  for (uint32_t size : {0u, 79u, 81u, uint32_t(sizeof(_CalFileData))}) {
    // sizeof depends on the width of pointers. Where it comes to 80 it is the accepted value and
    // has no place among the refused ones.
    if (size == 80) continue;
    _CalFileData bad{};
    bad.dwSize = size;
    // Marker values: after the refusal these fields and the separate time must be exactly as set
    // here.
    bad.a = 77;
    bad.calTime = 5;
    uint32_t time = 9;
    EXPECT_EQ(ReadCalFile(path_.c_str(), &bad, &time), FILE_ERR_BAD_ARGUMENT) << size;
    EXPECT_EQ(bad.a, 77);
    EXPECT_EQ(bad.calTime, 5u);
    EXPECT_EQ(bad.table1, nullptr);
    EXPECT_EQ(time, 9u);
    EXPECT_EQ(ReadCalFile(missing.c_str(), &bad, nullptr), FILE_ERR_NOT_FOUND);
  }

  // ReadCalFileLV wants all four outputs before it opens anything.
  double t[24], middle;
  // The missing path makes the order visible: a null output gives the argument error, and only the
  // last call, with all four present, gets as far as not finding the file.
  EXPECT_EQ(ReadCalFile_LV(missing.c_str(), t, t, nullptr, &middle, nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadCalFile_LV(missing.c_str(), nullptr, t, t, &middle, nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadCalFile_LV(missing.c_str(), t, t, t, nullptr, nullptr), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(ReadCalFile_LV(missing.c_str(), t, t, t, &middle, nullptr), FILE_ERR_NOT_FOUND);

  // The writer refuses dimensions and tables that do not make a table.
  _CalFileData in = FromSample(d, u"X", 1);
  in.dwSize = 0;  // not looked at
  in.b = -1;
  EXPECT_EQ(WriteCalFile(path_.c_str(), &in), FILE_ERR_BAD_ARGUMENT);
  in.b = 3;
  in.table2 = nullptr;
  EXPECT_EQ(WriteCalFile(path_.c_str(), &in), FILE_ERR_BAD_ARGUMENT);
  in.a = 0;  // no values: no tables needed
  EXPECT_EQ(WriteCalFile(path_.c_str(), &in), 0u);
  // The same structure was accepted just above, so the error can only come from the folder that
  // does not exist.
  EXPECT_EQ(WriteCalFile(u"\\Orvalis\\Nowhere\\m.cal", &in), platform::kErrPathNotFound);
}

TEST_F(CalFile, TruncatedAnywhereIsAFormatError) {
  CalData d = Sample();
  d.dims1 = d.dims2 = d.dims3 = {1, 2, 3};
  d.t1.resize(6);
  d.t2.resize(6);
  d.t3.resize(6);
  const Bytes whole = Layout(d);
  // The identification ends here; the info reader needs no more.
  const size_t identEnd = 16 + 4 + d.ident.size();
  // Tries every proper prefix, from the empty file to the one lacking just its last byte.
  for (size_t n = 0; n < whole.size(); ++n) {
    _CalFileData out{};
    out.dwSize = 80;
    ASSERT_EQ(Read(Bytes(whole.begin(), whole.begin() + n), &out), FILE_ERR_FORMAT) << n;
    ASSERT_EQ(out.table1, nullptr);
    ASSERT_EQ(out.dwSize, 80u);
    ASSERT_EQ(ReadCalFileInfo(path_.c_str(), nullptr, nullptr), n < identEnd ? FILE_ERR_FORMAT : 0u) << n;
  }
}

TEST_F(CalFile, FailedWriteKeepsTheOldFile) {
  CalData d = Sample();
  const _CalFileData small = FromSample(d, u"OLD", 1);
  ASSERT_EQ(WriteCalFile(path_.c_str(), &small), 0u);
  const Bytes before = ReadRaw(path_);

  // 10 * 10 * 30 values of 8 bytes are 24000 bytes a table, far beyond the 4096 allowed below. One
  // block can stand for all three tables because the writer only reads them.
  std::vector<double> big(3000, 1.0);
  _CalFileData large = FromSample(d, u"NEW", 2);
  large.table1 = large.table2 = large.table3 = big.data();
  large.a = 10;
  large.b = 10;
  large.c = 30;
  // The write happens in a child process, but on the same folder, so the checks that follow see
  // what it left on disk.
  const int rc = kftest::RunWithFileSizeLimit(4096, [&] {
    return WriteCalFile(path_.c_str(), &large) == FILE_ERR_WRITE ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadRaw(path_), before);
  EXPECT_EQ(FolderFiles(), std::vector<std::string>{"module.cal"});

  {
    // Opened without sharing, so the writer cannot replace the file. The inner block ends the
    // holder's life before the last write, which has to succeed.
    platform::File holder;
    ASSERT_EQ(holder.Open(Host(path_), platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting), 0u);
    EXPECT_EQ(WriteCalFile(path_.c_str(), &large), platform::kErrSharingViolation);
  }
  EXPECT_EQ(ReadRaw(path_), before);
  // The same data now goes through, which shows that the limit and the open handle caused the
  // failures above.
  ASSERT_EQ(WriteCalFile(path_.c_str(), &large), 0u);
  int32_t c = 0;
  ASSERT_EQ(GetCalFileSize(path_.c_str(), nullptr, nullptr, &c), 0u);
  EXPECT_EQ(c, 30);
}

TEST(CalTables, AllocateAndFree) {
  double* t = AllocateCalTable(0);
  EXPECT_NE(t, nullptr);
  FreeCalTable(t);
  t = AllocateCalTable(1000);
  ASSERT_NE(t, nullptr);
  t[999] = 1.0;
  FreeCalTable(t);
  FreeCalTable(nullptr);
  // That many doubles need about twice SIZE_MAX bytes, more than size_t can express. The answer
  // must be null, not an exception or a block of a wrapped size.
  EXPECT_EQ(AllocateCalTable(SIZE_MAX / 4), nullptr);
}

}  // namespace cal_file_test
