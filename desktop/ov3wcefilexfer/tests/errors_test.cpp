// The result codes of every operation, opening and closing, the exported allocation functions and
// the copies of the header classes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "ov3wcefilexfer/wcedatalogfile.h"

namespace errors_test {

namespace {

using testlog::Build;
using testlog::Spec;

// Each test gets its own directory with a fresh e.log of two sensors, a reference column and three
// rows. Row 2 is therefore the last valid index and row 3 the first refused one, which the row
// cases below depend on.
class ErrorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_ = testlog::HandheldSpec(2, true, 3);
    path_ = (dir_ / "e.log").string();
    testlog::WriteFile(path_, Build(spec_));
  }
  testlog::TempDir dir_;
  Spec spec_;
  std::string path_;
};

// Runs every case on a new object and compares only the returned code. The lambdas share the
// buffers and the header declared here, so no case may rely on what they hold.
TEST_F(ErrorTable, EachCodeForItsCondition) {
  struct Case {
    const char* what;
    std::function<uint32_t(CWceDatalogFile&)> call;
    uint32_t expected;
  };
  // One row needs ten floats here: REF, two sensors, six statistics and Window. The cases that ask
  // for two or three rows expect a refusal and not data, so the buffer is sized for single rows.
  float values[16];
  uint32_t times[4];
  uint32_t length = 0;
  char buffer[64];
  COV3DataLogHeader header;
  auto opened = [&](CWceDatalogFile& f) { return f.OpenFile(path_.c_str(), 0); };
  // Brings an object to the state in which rows can be read, and passes on the first code that is
  // not 0. Cases that test this result return 1 when the preparation fails, in place of the code
  // under test.
  auto withHeader = [&](CWceDatalogFile& f) {
    uint32_t r = opened(f);
    return r != 0 ? r : f.ReadHeader(&header);
  };
  const Case cases[] = {
      {"lengths without a file", [&](auto& f) { return f.GetFilenameAndCommentLengths(&length, nullptr); },
       WCE_DTLG_ERR_NOT_OPEN},
      {"comment length without a file", [&](auto& f) { return f.GetFilenameAndCommentLengths(nullptr, &length); },
       WCE_DTLG_ERR_NOT_OPEN},
      {"name and comment without a file", [&](auto& f) { return f.GetFilenameAndComment(buffer, 64, nullptr, 0); },
       WCE_DTLG_ERR_NOT_OPEN},
      {"header without a file", [&](auto& f) { return f.ReadHeader(&header); }, WCE_DTLG_ERR_NOT_OPEN},
      {"rows after the file was closed",
       [&](auto& f) {
         // The header is read first so that closing has something to undo. Afterwards a row read
         // reports the missing file, whereas a seek on a closed object reports the unread header,
         // as the next test shows.
         withHeader(f);
         f.CloseFile();
         return f.ReadDataRows(values, times, 1);
       },
       WCE_DTLG_ERR_NOT_OPEN},
      {"both length pointers null without a file",
       [&](auto& f) { return f.GetFilenameAndCommentLengths(nullptr, nullptr); }, WCE_DTLG_ERR_NULL_ARGUMENT},
      {"both length pointers null with a file",
       [&](auto& f) {
         // The same call gives the same code with and without a file, so the check for null
         // arguments comes before the check for an open file.
         opened(f);
         return f.GetFilenameAndCommentLengths(nullptr, nullptr);
       },
       WCE_DTLG_ERR_NULL_ARGUMENT},
      {"null header", [&](auto& f) { return withHeader(f) ? 1u : f.ReadHeader(nullptr); },
       WCE_DTLG_ERR_NULL_ARGUMENT},
      {"null path", [&](auto& f) { return f.OpenFile(nullptr, 0); }, WCE_DTLG_ERR_NULL_ARGUMENT},
      {"null row buffers",
       [&](auto& f) {
         // Header and position are made valid first, which leaves the null value buffer as the
         // only reason to refuse.
         withHeader(f);
         f.SeekToDataRow(0);
         return f.ReadDataRows(nullptr, times, 1);
       },
       WCE_DTLG_ERR_NULL_ARGUMENT},
      {"both name buffers null", [&](auto& f) { return f.GetFilenameAndComment(nullptr, 0, nullptr, 0); }, 0},
      {"seek before the header", [&](auto& f) { return opened(f) ? 1u : f.SeekToDataRow(0); },
       WCE_DTLG_ERR_HEADER_NOT_READ},
      {"rows before the header", [&](auto& f) { return opened(f) ? 1u : f.ReadDataRows(values, times, 1); },
       WCE_DTLG_ERR_HEADER_NOT_READ},
      {"indexed rows before the header",
       [&](auto& f) { return opened(f) ? 1u : f.ReadIndexedDataRows(0, values, times, 1); },
       WCE_DTLG_ERR_HEADER_NOT_READ},
      {"seek to the row count", [&](auto& f) { return withHeader(f) ? 1u : f.SeekToDataRow(3); },
       WCE_DTLG_ERR_ROW_INDEX},
      {"indexed first row past the end",
       [&](auto& f) { return withHeader(f) ? 1u : f.ReadIndexedDataRows(3, values, times, 1); },
       WCE_DTLG_ERR_ROW_INDEX},
      {"negative first row", [&](auto& f) { return withHeader(f) ? 1u : f.ReadIndexedDataRows(-1, values, times, 1); },
       WCE_DTLG_ERR_ROW_INDEX},
      {"indexed rows beyond the end",
       [&](auto& f) { return withHeader(f) ? 1u : f.ReadIndexedDataRows(1, values, times, 3); },
       WCE_DTLG_ERR_TOO_FEW_ROWS},
      {"more rows than are left",
       [&](auto& f) {
         if (withHeader(f)) return 1u;
         // Row 2 is the last of three, so one row is left and a request for two must fail as a
         // whole.
         f.SeekToDataRow(2);
         return f.ReadDataRows(values, times, 2);
       },
       WCE_DTLG_ERR_TOO_FEW_ROWS},
      {"position in the header after reading it",
       [&](auto& f) {
         if (withHeader(f)) return 1u;
         // Asking for the lengths moves the file position back in front of the data. A caller that
         // mixes these calls with row reads has to seek again before the next row.
         f.GetFilenameAndCommentLengths(&length, nullptr);
         return f.ReadDataRows(values, times, 1);
       },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"position after the last row",
       [&](auto& f) {
         if (withHeader(f)) return 1u;
         // Reading row 2 puts the position exactly at the end of the data. With no byte left the
         // code is the one for a position outside the data, not the one for too few rows.
         f.SeekToDataRow(2);
         f.ReadDataRows(values, times, 1);
         return f.ReadDataRows(values, times, 1);
       },
       WCE_DTLG_ERR_OUTSIDE_DATA},
      {"missing file", [&](auto& f) { return f.OpenFile((dir_ / "none.log").c_str(), 0); }, 2},
      {"missing folder", [&](auto& f) { return f.OpenFile((dir_ / "none" / "x.log").c_str(), 0); }, 3},
      {"a folder", [&](auto& f) { return f.OpenFile(dir_.path().c_str(), 0); }, 5},
      {"file held by another reader",
       [&](auto& f) {
         // The other object lives until the lambda returns, so it still holds the file when the
         // second open is tried. Even two opens with mode 0 exclude each other.
         CWceDatalogFile other;
         other.OpenFile(path_.c_str(), 0);
         return f.OpenFile(path_.c_str(), 0);
       },
       32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The object goes out of scope at the end of each turn and has to give up the file by then, or
    // the next case that opens e.log would get 32.
    CWceDatalogFile f;
    EXPECT_EQ(c.call(f), c.expected);
  }
}

TEST_F(ErrorTable, OpenAndCloseKeepTheObjectUsable) {
  CWceDatalogFile f;
  EXPECT_EQ(f.GetFilePointer(), 0u);
  // Closing without an open file counts as success, both before the first open and when repeated
  // after a close.
  EXPECT_EQ(f.CloseFile(), 0u);
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(f.GetFilePointer(), 0u);
  EXPECT_EQ(f.CloseFile(), 0u);
  EXPECT_EQ(f.CloseFile(), 0u);
  EXPECT_EQ(f.GetFilePointer(), 0u);
  // Closed: the file is free for others again, also for writing.
  CWceDatalogFile g;
  // The first object still exists here, so this open succeeds only because CloseFile itself
  // released the file, not a destructor.
  EXPECT_EQ(g.OpenFile(path_.c_str(), 1), 0u);
  COV3DataLogHeader h;
  EXPECT_EQ(g.ReadHeader(&h), 0u);
  // A failed open leaves the object closed.
  EXPECT_EQ(g.OpenFile((dir_ / "none.log").c_str(), 0), 2u);
  EXPECT_EQ(g.GetFilePointer(), 0u);
  // Row 0 exists in the log whose header was read before, so a header state that survived the
  // failed open would let this seek succeed.
  EXPECT_EQ(g.SeekToDataRow(0), WCE_DTLG_ERR_HEADER_NOT_READ);
}

// An object opened on a second file describes that file, not what it cached about the first.
TEST_F(ErrorTable, SecondFileOnOneObjectIsReadAfresh) {
  // Differs from e.log in every value checked below: 12 columns instead of 10, two rows instead of
  // three, and another name length. Anything left over from the first file would show.
  Spec other = testlog::HandheldSpec(5, false, 2);
  other.fileName = "OTHER_NAME_LONGER.log";
  other.comment = "";
  auto otherPath = dir_ / "o.log";
  testlog::WriteFile(otherPath, Build(other));
  CWceDatalogFile f;
  COV3DataLogHeader h;
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  // There is no CloseFile in between: opening again has to replace the first file and forget its
  // header.
  ASSERT_EQ(f.OpenFile(otherPath.c_str(), 0), 0u);
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  EXPECT_EQ(h.columnCount, other.columns.size());
  EXPECT_EQ(h.rowCount, 2u);
  uint32_t nameLength = 0;
  ASSERT_EQ(f.GetFilenameAndCommentLengths(&nameLength, nullptr), 0u);
  EXPECT_EQ(nameLength, other.fileName.size());
}

TEST(Exports, AllocateAndDispose) {
  COV3DataLogHeader* h = AllocateDataLogHeader();
  CWceDatalogFile* f = AllocateDataLogFile();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(f, nullptr);
  // A new header carries version 0, which differs from the 1 that a read reports for a log without
  // a version block.
  EXPECT_EQ(h->version, 0);
  EXPECT_EQ(h->columns, nullptr);
  EXPECT_EQ(h->operatorName, nullptr);
  EXPECT_EQ(f->GetFilePointer(), 0u);
  EXPECT_EQ(f->SeekToDataRow(0), WCE_DTLG_ERR_HEADER_NOT_READ);

  // A header filled by a read is freed by the library's disposal (leaks show under ASan).
  testlog::TempDir dir;
  testlog::WriteFile(dir / "x.log", Build(testlog::HandheldSpec(3, true, 1)));
  ASSERT_EQ(f->OpenFile((dir / "x.log").c_str(), 0), 0u);
  ASSERT_EQ(f->ReadHeader(h), 0u);
  EXPECT_EQ(DisposeDataLogHeader(h), 0u);
  EXPECT_EQ(DisposeDataLogFile(f), 0u);  // closes the open file
  // Opening the same log again would give 32 if disposal had left the file held.
  CWceDatalogFile again;
  EXPECT_EQ(again.OpenFile((dir / "x.log").c_str(), 0), 0u);
  EXPECT_EQ(DisposeDataLogFile(nullptr), 0u);
  EXPECT_EQ(DisposeDataLogHeader(nullptr), 0u);

  // The test creates no file of this name, yet each call returns 0.
  CWceTestResultsFile results;
  EXPECT_EQ(results.OpenFile("anything"), 0u);
  EXPECT_EQ(results.ReadRow(), 0u);
  EXPECT_EQ(results.Closefile(), 0u);
}

TEST(Copies, HeaderCopiesAreIndependent) {
  testlog::TempDir dir;
  Spec s = testlog::HandheldSpec(3, true, 1);
  testlog::WriteFile(dir / "c.log", Build(s));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "c.log").c_str(), 0), 0u);
  // Held on the heap so that it can be destroyed before the copies are looked at. A copy that had
  // taken over pointers only would then read freed memory.
  auto original = std::make_unique<COV3DataLogHeader>();
  ASSERT_EQ(f.ReadHeader(original.get()), 0u);

  COV3DataLogHeader copy(*original);
  COV3DataLogHeader assigned;
  assigned = *original;
  // A second name for the same object makes the next line a self-assignment. An operator that
  // freed its own strings before copying would lose them there.
  COV3DataLogHeader& alias = assigned;
  assigned = alias;  // self-assignment keeps everything
  original.reset();     // the copies must not share anything with the original
  for (const COV3DataLogHeader* h : {&copy, &assigned}) {
    EXPECT_EQ(h->columnCount, s.columns.size());
    EXPECT_STREQ(h->columns[0].name, "REF");
    EXPECT_STREQ(h->columns[s.columns.size() - 1].name, "Window");
    EXPECT_EQ(h->numberOfSensors, 3);
    EXPECT_EQ(h->sensors[2].radius, s.sensors[2].radius);
    EXPECT_STREQ(h->operatorName, s.operatorName.c_str());
    EXPECT_STREQ(h->adapterId, s.adapterId.c_str());
    EXPECT_EQ(h->secondWaferId != nullptr, true);
    EXPECT_EQ(h->version, 0x02000000);
    EXPECT_EQ(h->rowCount, 1u);
  }
  // Changing one copy leaves the other alone.
  copy.columns[0].name[0] = 'X';
  EXPECT_STREQ(assigned.columns[0].name, "REF");

  // The same check for a single column: the name is an array from new, and units stays null, so
  // copying has to cope with a null string and keep it null.
  CDataLogColumn c;
  c.name = new char[4]{'a', 'b', 'c', '\0'};
  c.kind = 10;
  CDataLogColumn d(c);
  CDataLogColumn e;
  e = c;
  // Changes the source after both copies were made. They keep the old text only if each has its
  // own array.
  c.name[0] = 'z';
  EXPECT_STREQ(d.name, "abc");
  EXPECT_STREQ(e.name, "abc");
  EXPECT_EQ(d.units, nullptr);
  EXPECT_EQ(e.kind, 10u);
}

}  // namespace

}  // namespace errors_test
