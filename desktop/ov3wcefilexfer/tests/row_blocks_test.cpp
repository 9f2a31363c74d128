// Rows read through the reader's read-ahead: every batch size over a log of several read-ahead
// blocks (rows cut by every block boundary), rows larger than the read-ahead, and a file that
// ends inside a row far into the data. Every value is compared bit for bit with what was written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datalog_builder.h"
#include "ov3wcefilexfer/wcedatalogfile.h"

namespace row_blocks_test {

namespace {

using testlog::Layout;
using testlog::Spec;

uint32_t BitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// A value that differs in every row and column, so that a row copied from the wrong place shows.
float ValueAt(size_t row, size_t column) { return float(row) * 1000.0f + float(column) + 0.25f; }

void FillRows(Spec& s, size_t rows) {
  s.rows.resize(rows);
  for (size_t r = 0; r < rows; ++r) {
    s.rows[r].timeMs = uint32_t(250 * (r + 1));
    s.rows[r].values.resize(s.columns.size());
    for (size_t c = 0; c < s.columns.size(); ++c) s.rows[r].values[c] = ValueAt(r, c);
  }
}

// `count` rows from `first` as the reader gave them, against the spec.
void ExpectRows(const Spec& s, size_t first, size_t count, const std::vector<uint32_t>& times,
                const std::vector<float>& values) {
  const size_t columns = s.columns.size();
  for (size_t k = 0; k < count; ++k) {
    const size_t r = first + k;
    ASSERT_EQ(times[k], s.rows[r].timeMs) << "row " << r;
    for (size_t c = 0; c < columns; ++c)
      ASSERT_EQ(BitsOf(values[k * columns + c]), BitsOf(s.rows[r].values[c])) << "row " << r << ", column " << c;
  }
}

TEST(ReaderRowBlocks, EveryBatchSizeReadsEveryRowWhole) {
  Spec s = testlog::HandheldSpec(80, true, 0);  // rows of 352 bytes
  FillRows(s, 3001);                           // about 1 MB: four read-ahead blocks and more
  Layout l;
  testlog::TempDir dir;
  testlog::WriteFile(dir / "blocks.log", testlog::Build(s, &l));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "blocks.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  ASSERT_EQ(h.rowCount, 3001u);
  const size_t columns = h.columnCount;
  const uint32_t rowSize = uint32_t(columns + 1) * 4;

  for (int32_t batch : {1, 2, 7, 16, 255, 256, 745, 3001}) {
    SCOPED_TRACE("batch of " + std::to_string(batch));
    std::vector<float> values(size_t(batch) * columns);
    std::vector<uint32_t> times(static_cast<size_t>(batch));
    // By index, as the viewer reads.
    for (int32_t first = 0; first < 3001; first += batch) {
      const int32_t n = std::min(batch, 3001 - first);
      ASSERT_EQ(f.ReadIndexedDataRows(first, values.data(), times.data(), n), 0u) << "from row " << first;
      ExpectRows(s, size_t(first), size_t(n), times, values);
      EXPECT_EQ(f.GetFilePointer(), l.dataOffset + uint32_t(first + n) * rowSize);
    }
    // Onwards from a seek, as the conversion reads.
    ASSERT_EQ(f.SeekToDataRow(0), 0u);
    for (int32_t first = 0; first < 3001; first += batch) {
      const int32_t n = std::min(batch, 3001 - first);
      ASSERT_EQ(f.ReadDataRows(values.data(), times.data(), n), 0u) << "from row " << first;
      ExpectRows(s, size_t(first), size_t(n), times, values);
    }
    EXPECT_EQ(f.ReadDataRows(values.data(), times.data(), 1), WCE_DTLG_ERR_OUTSIDE_DATA);
  }

  // Backwards and skipping about, so that the read-ahead is left and found again.
  std::vector<float> values(columns * 3);
  std::vector<uint32_t> times(3);
  for (int32_t first : {2998, 0, 1500, 745, 744, 2000, 1, 2998}) {
    ASSERT_EQ(f.ReadIndexedDataRows(first, values.data(), times.data(), 3), 0u) << "from row " << first;
    ExpectRows(s, size_t(first), 3, times, values);
  }
}

// A log of so many columns that one row does not fit the read-ahead.
TEST(ReaderRowBlocks, RowsLargerThanTheReadAheadReadWhole) {
  Spec s;
  s.columns.assign(70000, testlog::Column{"C", "C", 0});  // rows of 280,004 bytes
  FillRows(s, 3);
  testlog::TempDir dir;
  testlog::WriteFile(dir / "wide.log", testlog::Build(s));
  CWceDatalogFile f;
  ASSERT_EQ(f.OpenFile((dir / "wide.log").c_str(), 0), 0u);
  COV3DataLogHeader h;
  ASSERT_EQ(f.ReadHeader(&h), 0u);
  ASSERT_EQ(h.columnCount, 70000u);
  ASSERT_EQ(h.rowCount, 3u);
  std::vector<float> values(size_t(3) * h.columnCount);
  std::vector<uint32_t> times(3);
  ASSERT_EQ(f.ReadIndexedDataRows(0, values.data(), times.data(), 3), 0u);
  ExpectRows(s, 0, 3, times, values);
  for (int32_t r : {2, 0, 1}) {
    ASSERT_EQ(f.ReadIndexedDataRows(r, values.data(), times.data(), 1), 0u);
    ExpectRows(s, size_t(r), 1, times, values);
  }
}

// The offset words promise rows that the file lacks, and the file ends inside one of them: the
// whole rows before it are handed out, the cut one is not, and the read fails with 38. For rows
// inside the read-ahead and for rows larger than it.
TEST(ReaderRowBlocks, FileEndingInsideARowHandsOutTheWholeRowsBefore) {
  struct Case {
    const char* name;
    size_t columns;
    size_t rows;      // written whole
    size_t promised;  // rows the offset words promise
    size_t cutAfter;  // bytes of the next row left in the file
  } cases[] = {
      {"narrow rows, cut far into the data", 87, 2000, 2010, 100},
      {"narrow rows, cut after the time word", 87, 1200, 1201, 4},
      {"rows larger than the read-ahead", 70000, 2, 4, 150000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Spec s;
    s.columns.assign(c.columns, testlog::Column{"C", "C", 0});
    FillRows(s, c.rows + 1);
    s.relocateNameAndComment = true;
    Layout l;
    auto bytes = testlog::Build(s, &l);
    const uint32_t rowSize = uint32_t(c.columns + 1) * 4;
    const uint32_t dataEnd = l.dataOffset + uint32_t(c.promised) * rowSize;
    testlog::PutU32(bytes, 0, dataEnd);
    testlog::PutU32(bytes, 4, dataEnd + 40);
    bytes.resize(l.dataOffset + c.rows * rowSize + c.cutAfter);
    testlog::TempDir dir;
    testlog::WriteFile(dir / "cut.log", bytes);
    CWceDatalogFile f;
    ASSERT_EQ(f.OpenFile((dir / "cut.log").c_str(), 0), 0u);
    COV3DataLogHeader h;
    ASSERT_EQ(f.ReadHeader(&h), 0u);
    ASSERT_EQ(h.rowCount, c.promised);

    // In one read from the first row: the rows before the cut arrive, the cut row's slots stay.
    const size_t n = c.rows + 1;
    std::vector<float> values(n * c.columns, -1.0f);
    std::vector<uint32_t> times(n, 0xDEADBEEFu);
    EXPECT_EQ(f.ReadIndexedDataRows(0, values.data(), times.data(), int32_t(n)), 38u);
    ExpectRows(s, 0, c.rows, times, values);
    EXPECT_EQ(times[c.rows], 0xDEADBEEFu);
    EXPECT_EQ(values[c.rows * c.columns], -1.0f);
    EXPECT_EQ(values.back(), -1.0f);

    // Row by row: the last whole row reads, the cut one fails, and so does every one after it.
    std::vector<float> one(c.columns);
    uint32_t time = 0;
    ASSERT_EQ(f.ReadIndexedDataRows(int32_t(c.rows - 1), one.data(), &time, 1), 0u);
    EXPECT_EQ(time, s.rows[c.rows - 1].timeMs);
    EXPECT_EQ(BitsOf(one.back()), BitsOf(s.rows[c.rows - 1].values.back()));
    EXPECT_EQ(f.ReadDataRows(one.data(), &time, 1), 38u);
    EXPECT_EQ(f.ReadIndexedDataRows(int32_t(c.promised - 1), one.data(), &time, 1), 38u);
  }
}

}  // namespace

}  // namespace row_blocks_test
