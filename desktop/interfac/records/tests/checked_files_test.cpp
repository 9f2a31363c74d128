// The utility's readers of resistance-standard and calibration files, on files written by the
// tests from the layouts, whole and damaged; and the list classes' path-opening constructors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "editors/user_file.h"
#include "interfac/download_records.h"
#include "platform/file.h"

namespace checked_files_test {

namespace fs = std::filesystem;
using namespace desktop;

namespace {

// Each test works in its own directory, named by process id and test name, so tests run side by
// side do not overwrite each other's files.
class CheckedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("interfac-records-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed by the end of this statement, before the path is opened
    // again. Binary mode keeps the carriage returns as given.
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // The caller owns the record and must free it. The open is checked with EXPECT because ASSERT
  // needs a function that returns void.
  int ParseOhm(const std::string& text, OhmFileRecord** record) {
    const std::string path = Write("x.ohm", text);
    platform::File f;
    EXPECT_EQ(f.Open(path, platform::kRead, platform::kShareNone, platform::Disposition::OpenExisting), 0u);
    uint32_t error = 0;
    return ParseOhmFile(f, path.c_str(), &error, record);
  }
  int Ohm(const std::string& text) {
    OhmFileRecord* r = nullptr;
    const int result = ParseOhm(text, &r);
    // A record is handed out exactly when the code is 0; a refused file must leave the pointer
    // null.
    EXPECT_EQ(result == 0, r != nullptr);
    FreeOhmRecord(r);
    return result;
  }
  fs::path dir_;
};

const std::string kKeys = "ID=PACK-7\r\nNOMINALRESISTANCE=100.25\r\nCALDATE=2024-01-31\r\n";

TEST_F(CheckedFilesTest, AnOhmFileReadsItsValuesAndKeys) {
  OhmFileRecord* r = nullptr;
  // The parser raises the whole text to upper case before it looks for keys, so lower-case keys
  // are found and the values come back raised too. The blank before 100.25 is skipped.
  ASSERT_EQ(ParseOhm("3\r\n100.0\r\n100.5\r\n120\r\nid=Pack-7\r\nnominalresistance= 100.25\r\ncaldate=31 Jan\r\n", &r), 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->values, (std::vector<double>{100.0, 100.5, 120.0}));
  EXPECT_EQ(r->id, "PACK-7");
  EXPECT_EQ(r->calDate, "31 JAN");
  EXPECT_DOUBLE_EQ(r->nominal, 100.25);
  EXPECT_EQ(r->fileName, (dir_ / "x.ohm").string());
  FreeOhmRecord(r);
  FreeOhmRecord(nullptr);
}

TEST_F(CheckedFilesTest, OhmFilesAcceptedAndRefused) {
  // Blanks fill the file to the size limit: the body replaces as many as it is long, so the length
  // stays 10000 and one more blank passes the limit.
  std::string exactly(10000, ' ');
  const std::string body = "0\r\n" + kKeys;
  exactly.replace(0, body.size(), body);
  // 17 is a file over the size limit, 18 a text the parser refuses. A text in place of the count
  // reads as count 0, so the keys alone are enough. The NUL case gives its length because a plain
  // literal would end at the NUL; the parser stops there and finds no nominal value.
  struct Case {
    const char* what;
    std::string text;
    int result;
  } cases[] = {
      {"10000 bytes", exactly, 0},
      {"10001 bytes", exactly + " ", 17},
      {"count 0 with the keys", "0\r\n" + kKeys, 0},
      {"count 200", "200\r\n" + [] {
         std::string v;
         for (int i = 0; i < 200; ++i) v += "1.5\r\n";
         return v;
       }() + kKeys, 0},
      {"count 201", "201\r\n" + kKeys, 18},
      {"negative count", "-1\r\n" + kKeys, 18},
      {"no text", "  \r\n", 18},
      {"empty", "", 18},
      {"no carriage return after the count", "0 ID=A NOMINALRESISTANCE=1 CALDATE=B", 18},
      {"a text in place of the count", "none\r\n" + kKeys, 0},
      {"last value without its return", "1\r\nID=A\r\nNOMINALRESISTANCE=1\r\nCALDATE=B\r\n5.0", 18},
      {"a value missing", "2\r\n1.0\r\n" + kKeys, 18},
      {"ID missing", "0\r\nNOMINALRESISTANCE=100\r\nCALDATE=X\r\n", 18},
      {"ID without return", "0\r\nNOMINALRESISTANCE=100\r\nCALDATE=X\r\nID=A", 18},
      {"nominal missing", "0\r\nID=A\r\nCALDATE=X\r\n", 18},
      {"nominal not a number", "0\r\nID=A\r\nNOMINALRESISTANCE=abc\r\nCALDATE=X\r\n", 18},
      {"date missing", "0\r\nID=A\r\nNOMINALRESISTANCE=100\r\n", 18},
      {"date without return", "0\r\nID=A\r\nNOMINALRESISTANCE=100\r\nCALDATE=X", 18},
      {"a NUL ends the text", std::string("0\r\nID=A\r\n\0NOMINALRESISTANCE=1\r\nCALDATE=X\r\n", 41), 18},
  };
  for (const Case& c : cases) EXPECT_EQ(Ohm(c.text), c.result) << c.what;
}

TEST_F(CheckedFilesTest, AMissingOhmFileIsAnOpenError) {
  uint32_t error = 0;
  // 21 says the open failed; the reason, 2 for a missing file, comes back through the last
  // argument.
  EXPECT_EQ(ReadOhmFile((dir_ / "none.ohm").c_str(), &error), 21);
  EXPECT_EQ(error, 2u);
  EXPECT_EQ(ReadOhmFile(Write("ok.ohm", "1\r\n5\r\n" + kKeys).c_str(), &error), 0);
}

// A calibration file from its layout.
struct CalBuilder {
  // Two four-byte tags and eight zero bytes make the 16-byte header that the reader skips before
  // the text length.
  std::string b = std::string("OMAP") + "KCAL" + std::string(8, '\0');
  void U32(uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(char(v >> s));
  }
  void Double(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int s = 56; s >= 0; s -= 8) b.push_back(char(u >> s));
  }
  void Text(const std::string& t) {
    U32(uint32_t(t.size()));
    b += t;
  }
  // Values count up from `first`, so one read out of place shows: Table(1, 2, 3, 10.0) writes 10
  // to 15. The product is widened to 64 bits before multiplying.
  void Table(int32_t d1, int32_t d2, int32_t d3, double first) {
    U32(uint32_t(d1));
    U32(uint32_t(d2));
    U32(uint32_t(d3));
    for (int64_t i = 0; i < int64_t(d1) * d2 * d3; ++i) Double(first + double(i));
  }
};

std::string WholeCalibration(const std::string& text) {
  CalBuilder c;
  c.Text(text);
  c.Table(1, 2, 3, 10.0);
  c.Table(2, 1, 1, 20.0);
  c.Double(0.5);
  c.Table(1, 1, 2, 30.0);
  return c.b;
}

TEST_F(CheckedFilesTest, ACalibrationFileReadsItsTextAndTables) {
  CalibrationFileRecord r;
  uint32_t error = 0;
  ASSERT_EQ(ReadCalibrationFile(Write("a.cal", WholeCalibration("ID\fKM12345\fDate\f3786912000\f")).c_str(), &r, &error), 0);
  EXPECT_EQ(r.id, "KM12345");
  // This number is above 2147483647, so the seconds must be kept unsigned.
  EXPECT_EQ(r.calibrationTime, 3786912000u);
  EXPECT_EQ(r.firstTable.d3, 3);
  EXPECT_EQ(r.firstTable.values, (std::vector<double>{10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(r.secondTable.values, (std::vector<double>{20, 21}));
  EXPECT_EQ(r.middle, 0.5);
  EXPECT_EQ(r.thirdTable.values, (std::vector<double>{30, 31}));

  // Without "Date" the time comes from the "time" key.
  ASSERT_EQ(ReadCalibrationFile(Write("b.cal", WholeCalibration("ID\fK1\fCalibration time\f42\f")).c_str(), &r, &error), 0);
  // The reader searches for the key plus its form feed, so "time" matches at the end of
  // "Calibration time".
  EXPECT_EQ(r.calibrationTime, 42u);
}

TEST_F(CheckedFilesTest, DamagedCalibrationFiles) {
  const std::string whole = WholeCalibration("ID\fK\fDate\f1\f");
  // Only dimensions follow the text, so these cases must end at the checks made before any value
  // is read. 1000 x 1000 x 1000 doubles would need 8,000,000,000 bytes, and none are allocated.
  auto withTable = [](int32_t d1, int32_t d2, int32_t d3) {
    CalBuilder c;
    c.Text("ID\fK\fDate\f1\f");
    c.U32(uint32_t(d1));
    c.U32(uint32_t(d2));
    c.U32(uint32_t(d3));
    return c.b;
  };
  CalBuilder longText;
  longText.Text("ID\fK\fDate\f1\f");
  // Bytes 16 to 19 hold the text length; 0x1000 claims 4096 bytes where 12 follow.
  longText.b.replace(16, 4, std::string("\0\0\x10\0", 4));
  std::string wrongTag = whole;
  wrongTag.replace(4, 4, "WAFC");
  std::string wrongMap = whole;
  wrongMap.replace(0, 4, "PMAO");
  // 20 is a read beyond the file's end, 18 refused content. Cuts count from the end: the last
  // table takes 12 + 16 bytes and the middle value 8, so cutting 36 ends the file right after the
  // second table.
  struct Case {
    const char* what;
    std::string bytes;
    int result;
  } cases[] = {
      {"cut inside the first table", whole.substr(0, whole.size() - 8 * 7), 20},
      {"cut inside the last table", whole.substr(0, whole.size() - 4), 20},
      {"cut before the middle value", whole.substr(0, whole.size() - 8 * 2 - 12 - 8), 20},
      {"wrong kind tag", wrongTag, 18},
      {"wrong map tag", wrongMap, 18},
      {"no ID", WholeCalibration("Date\f1\f"), 18},
      {"ID without closing form feed", WholeCalibration("Date\f1\fID\fK"), 18},
      {"no date or time", WholeCalibration("ID\fK\f"), 18},
      {"negative dimension", withTable(1, -1, 1), 18},
      {"dimensions whose product overflows", withTable(0x7fffffff, 0x7fffffff, 0x7fffffff), 18},
      {"a table longer than the file", withTable(1000, 1000, 1000), 20},
      {"a counted text longer than the file", longText.b, 20},
  };
  for (const Case& c : cases) {
    CalibrationFileRecord r;
    uint32_t error = 0;
    EXPECT_EQ(ReadCalibrationFile(Write("d.cal", c.bytes).c_str(), &r, &error), c.result) << c.what;
  }
  // The later tables are not read after the first fails.
  CalibrationFileRecord r;
  uint32_t error = 0;
  // The first table's dimensions survive the cut, but its six doubles need 48 bytes and far fewer
  // are left. The size check comes before the values are assigned, so the table stays empty.
  ASSERT_EQ(ReadCalibrationFile(Write("e.cal", whole.substr(0, 16 + 4 + 13 + 12 + 8)).c_str(), &r, &error), 20);
  EXPECT_TRUE(r.firstTable.values.empty());
  EXPECT_TRUE(r.secondTable.values.empty());
  EXPECT_EQ(error, 38u);
  EXPECT_EQ(ReadCalibrationFile((dir_ / "none.cal").c_str(), &r, &error), 21);
  EXPECT_EQ(error, 2u);
}

TEST_F(CheckedFilesTest, TheUserListOpensAtConstructionAndWritesItsCountBigEndian) {
  const fs::path path = dir_ / "u.usr";
  {
    CUserFile file(path, true);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.GetUsers().empty());
    EXPECT_EQ(file.WriteUserCount(0x01020304), 1);
    ASSERT_TRUE(file.Close());
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Four different bytes show the order: low byte first would give 04 03 02 01. The file was
  // closed above, before this reading.
  EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04", 4));
  CUserFile missing(dir_ / "none.usr", false);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.LastError(), 2u);
}

}  // namespace

}  // namespace checked_files_test
