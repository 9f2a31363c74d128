// Damaged and truncated files: every damaged count, length and offset is refused with a result
// code, nothing is allocated for it, and a header read only in part never enables the rows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "ov3wcefilexfer/wcedatalogfile.h"

namespace damage_test {

namespace {

using testlog::Build;
using testlog::Layout;
using testlog::PutU32;
using testlog::Spec;

// The reader's state after a failed header: rows are refused as "header not read".
void ExpectRowsRefused(CWceDatalogFile& f) {
  float values[64];
  uint32_t times[2];
  EXPECT_EQ(f.GetColumnCount(), 0u);
  EXPECT_EQ(f.GetRowCount(), 0u);
  EXPECT_EQ(f.SeekToDataRow(0), WCE_DTLG_ERR_HEADER_NOT_READ);
  EXPECT_EQ(f.ReadDataRows(values, times, 1), WCE_DTLG_ERR_HEADER_NOT_READ);
  EXPECT_EQ(f.ReadIndexedDataRows(0, values, times, 1), WCE_DTLG_ERR_HEADER_NOT_READ);
}

struct DamageCase {
  const char* what;
  std::function<void(std::vector<uint8_t>&, const Layout&)> damage;
  uint32_t expected;
};

TEST(DamagedHeader, EachDamageIsRefusedWithItsCode) {
  const DamageCase cases[] = {
      // Far more columns than the file could hold: the records would run past the file's end.
      {"huge column count", [](auto& b, const Layout& l) { PutU32(b, l.columnCountAt, 0xFFFFFFFF); }, 38},
      {"column count that would overflow the row size",
       [](auto& b, const Layout& l) { PutU32(b, l.columnCountAt, 0x40000000); }, 38},
      // More columns than the header holds, though the file goes on: they would reach into the rows.
      {"column count reaching into the rows",
       [](auto& b, const Layout& l) { PutU32(b, l.columnCountAt, (l.dataEnd - l.columnCountAt) / 12 - 1); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"huge operator length", [](auto& b, const Layout& l) { PutU32(b, l.operatorLengthAt, 0xFFFFFFF0); }, 38},
      {"operator length reaching into the rows",
       [](auto& b, const Layout& l) { PutU32(b, l.operatorLengthAt, l.dataOffset - l.operatorLengthAt); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"huge column name length",
       [](auto& b, const Layout& l) { PutU32(b, l.firstColumnNameLengthAt, 0x7FFFFFFF); }, 38},
      {"negative sensor count", [](auto& b, const Layout& l) { PutU32(b, l.sensorCountAt, 0xFFFFFFFF); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"huge sensor count", [](auto& b, const Layout& l) { PutU32(b, l.sensorCountAt, 0x7FFFFFFF); }, 38},
      {"huge wafer serial length", [](auto& b, const Layout& l) { PutU32(b, l.serialLengthAt, 0xFFFFFFFF); }, 38},
      {"huge adapter ID length", [](auto& b, const Layout& l) { PutU32(b, l.adapterIdLengthAt, 0xFFFFFFFF); }, 38},
      {"data offset before the header's end", [](auto& b, const Layout& l) { PutU32(b, 12, l.headerEnd - 6); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"data offset at the header offset", [](auto& b, const Layout& l) { PutU32(b, 12, l.headerOffset); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"data offset of 0", [](auto& b, const Layout&) { PutU32(b, 12, 0); }, WCE_DTLG_ERR_OUTSIDE_DATA},
      {"data offset past the file's end",
       [](auto& b, const Layout& l) { PutU32(b, 12, l.dataEnd + 1000); }, WCE_DTLG_ERR_OUTSIDE_DATA},
      {"data offset of 0xFFFFFFFF", [](auto& b, const Layout&) { PutU32(b, 12, 0xFFFFFFFF); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"header offset past the file's end", [](auto& b, const Layout& l) { PutU32(b, 8, l.dataEnd + 50); }, 38},
      // Name before the data, comment behind it: the data would end before it starts.
      {"comment offset behind the data, name ahead", [](auto& b, const Layout& l) { PutU32(b, 4, l.dataEnd); },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"name offset of 0 with comment behind the data",
       [](auto& b, const Layout& l) {
         PutU32(b, 0, 0);
         PutU32(b, 4, l.dataEnd);
       },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"extension magic whose version lies in the rows",
       [](auto& b, const Layout& l) {
         // Rebuild nothing: make the data start right after the magic word.
         PutU32(b, 12, l.extensionAt + 4);
       },
       WCE_DTLG_ERR_OUTSIDE_DATA},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    Spec s = testlog::HandheldSpec(3, true, 4);
    Layout l;
    auto bytes = Build(s, &l);
    c.damage(bytes, l);
    testlog::TempDir dir;
    testlog::WriteFile(dir / "d.log", bytes);
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenFile((dir / "d.log").c_str(), 0), 0u);
    COV3DataLogHeader h;
    EXPECT_EQ(f.ReadHeader(&h), c.expected);
    EXPECT_EQ(h.GetReadResult(), c.expected);
    ExpectRowsRefused(f);
  }
}

// Cut the file at every length short of the data offset: each cut is refused, 38 while the cut
// lies inside the header's fields, and the rows stay refused.
TEST(DamagedHeader, EveryTruncationOfTheHeaderIsRefused) {
  Spec s = testlog::HandheldSpec(2, true, 2);
  Layout l;
  const auto full = Build(s, &l);
  testlog::TempDir dir;
  auto path = dir / "t.log";
  for (uint32_t cut = 0; cut < l.dataOffset; ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    testlog::WriteFile(path, std::vector<uint8_t>(full.begin(), full.begin() + cut));
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenFile(path.c_str(), 0), 0u);
    COV3DataLogHeader h;
    uint32_t r = f.ReadHeader(&h);
    if (cut < l.headerEnd)
      EXPECT_EQ(r, 38u);
    else
      EXPECT_EQ(r, WCE_DTLG_ERR_OUTSIDE_DATA);
    EXPECT_EQ(h.GetReadResult(), r);
    ExpectRowsRefused(f);
  }
  // The whole header with no rows at all is a valid, empty log.
  testlog::WriteFile(path, std::vector<uint8_t>(full.begin(), full.begin() + l.dataOffset));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile(path.c_str(), 0), 0u);
  COV3DataLogHeader h;
  EXPECT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.rowCount, 0u);
  float values[16];
  uint32_t time;
  EXPECT_EQ(f.SeekToDataRow(0), WCE_DTLG_ERR_ROW_INDEX);
  EXPECT_EQ(f.ReadDataRows(values, &time, 1), WCE_DTLG_ERR_OUTSIDE_DATA);
}

// Fields already read stay in a failed header, and the header frees them (checked under ASan).
TEST(DamagedHeader, PartialHeaderKeepsWhatWasReadAndIsMarked) {
  Spec s = testlog::HandheldSpec(2, true, 2);
  Layout l;
  auto bytes = Build(s, &l);
  PutU32(bytes, l.serialLengthAt, 0xFFFFFFFF);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "p.log", bytes);
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "p.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  EXPECT_EQ(f.ReadHeader(&h), 38u);
  EXPECT_STREQ(h.operatorName, s.operatorName.c_str());
  EXPECT_STREQ(h.waferType, s.partNumber.c_str());
  EXPECT_EQ(h.waferSerialNumber, nullptr);
  EXPECT_EQ(h.rowCount, 0u);
  EXPECT_NE(h.GetReadResult(), 0u);
  // A copy of a partial header is just as partial.
  COV3DataLogHeader copy(h);
  EXPECT_EQ(copy.GetReadResult(), h.GetReadResult());

  // Reading a good file into the same objects afterwards gives a whole header.
  testlog::WriteFile(dir / "good.log", Build(s));
  ASSERT_EQ(f.OpenFile((dir / "good.log").c_str(), 0), 0u);
  EXPECT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.GetReadResult(), 0u);
  EXPECT_STREQ(h.waferSerialNumber, s.serialNumber.c_str());
  EXPECT_EQ(h.rowCount, 2u);
}

// A wrongly sized buffer of the caller is never written past its end.
TEST(DamagedHeader, CallerBuffersAreNeverOverrun) {
  Spec s = testlog::HandheldSpec(1, false, 1);
  s.fileName = "LOG20240101_000000.log";  // 22 bytes
  s.comment = "abc";
  Layout l;
  auto bytes = Build(s, &l);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "b.log", bytes);
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "b.log").c_str(), 0), 0u);

  struct Case {
    uint32_t nameSize;
    uint32_t commentSize;
    uint32_t expected;
  } cases[] = {{23, 4, 0}, {22, 4, 122}, {0, 4, 122}, {23, 3, 122}, {100, 100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nameSize) + "/" + std::to_string(c.commentSize));
    std::vector<char> name(size_t(c.nameSize) + 8, '#'), comment(size_t(c.commentSize) + 8, '#');
    EXPECT_EQ(f.GetFilenameAndComment(name.data(), c.nameSize, comment.data(), c.commentSize), c.expected);
    for (size_t i = c.nameSize; i < name.size(); ++i) EXPECT_EQ(name[i], '#') << "name guard " << i;
    for (size_t i = c.commentSize; i < comment.size(); ++i) EXPECT_EQ(comment[i], '#') << "comment guard " << i;
    if (c.expected == 0) {
      EXPECT_EQ(std::string(name.data()), s.fileName);
      EXPECT_EQ(std::string(comment.data()), s.comment);
    } else if (c.nameSize > 0) {
      // A refused copy leaves an empty string, never a stale or cut-off one.
      EXPECT_TRUE(name[0] == '\0' || std::string(name.data()) == s.fileName);
    }
  }

  // A damaged stored length: huge (past the file) and merely too long for the buffer.
  PutU32(bytes, l.fileNameOffset, 0xFFFFFFFF);
  PutU32(bytes, l.commentOffset, 0x10000);
  testlog::WriteFile(dir / "c.log", bytes);
  CWceDatalogFile g;
  ASSERT_EQ(g.OpenFile((dir / "c.log").c_str(), 0), 0u);
  uint32_t nameLength = 0, commentLength = 0;
  // Callers size buffers by these counts: one the file cannot hold is refused, as on the handheld.
  EXPECT_EQ(g.GetFilenameAndCommentLengths(&nameLength, nullptr), 38u);
  EXPECT_EQ(g.GetFilenameAndCommentLengths(nullptr, &commentLength), 38u);
  char small[64];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(g.GetFilenameAndComment(small, 32, nullptr, 0), 122u);
  EXPECT_EQ(small[32], '#');
  std::vector<char> big(0x10001, '#');
  EXPECT_EQ(g.GetFilenameAndComment(nullptr, 0, big.data(), uint32_t(big.size())), 38u);
  EXPECT_EQ(big[0], '\0');
}

}  // namespace

}  // namespace damage_test
