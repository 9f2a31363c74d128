// Key/value tables and calibration-data records, read from payloads built by the test's encoder and
// written back.
#include "engine/cal_record.h"

#include <gtest/gtest.h>

#include <string>

#include "module_images.h"

namespace cal_record_test {

using namespace images;
using namespace engine;

namespace {

// Widens byte by byte without decoding, so it suits plain ASCII. Embedded NULs pass through, which
// the form feed cases need.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Passes the length explicitly, so a NUL inside the text does not end it early.
uint32_t ParseText(CKeyValueTable& t, const std::string& text) {
  std::u16string w = W(text);
  return t.ParseText(w.data(), w.size());
}

// Walks the table by index until GetPair reports an error, which keeps the stored order visible to
// the comparisons.
std::vector<std::pair<std::u16string, std::u16string>> Pairs(const CKeyValueTable& t) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  std::u16string k, v;
  for (size_t i = 0; t.GetPair(i, k, v) == 0; ++i) out.emplace_back(k, v);
  return out;
}

// Builds a valid payload of a * b * c values per table, 24 by default. The three tables follow
// different formulas, so a parser that swapped two of them would fail the comparisons.
CalPayload SamplePayload(int a = 2, int b = 3, int c = 4) {
  CalPayload p;
  p.text = std::string("Calibration time\f3800000123\fID\fKS000001\f");
  p.dims = {a, b, c};
  size_t n = size_t(a) * size_t(b) * size_t(c);
  for (size_t i = 0; i < n; ++i) {
    p.t1.push_back(0.5 * double(i));
    p.t2.push_back(1.0 + double(i) / 1024.0);
    p.t3.push_back(-double(i) * 3.25);
  }
  p.middle = 12.375;
  return p;
}

// Owns the tables that ExportCalStruct allocates and frees them even when an assertion leaves the
// test early. The empty initializer makes the pointers null, which is what the destructor passes
// on after a refused export.
struct Tables {
  _CalFileData data{};
  ~Tables() {
    FreeCalTable(data.table1);
    FreeCalTable(data.table2);
    FreeCalTable(data.table3);
  }
};

}  // namespace

// ---- Key/value text ---------------------------------------------------------------------------------

TEST(KeyValueText, SplitsPairsAtFormFeeds) {
  // Both halves of a pair need their closing form feed. In a, b, c, d with three form feeds, c has
  // no finished value and d no terminator, so a single pair remains. The NUL case gives its length
  // of 9 because a string built from the literal alone would stop at the first NUL.
  struct Case {
    std::string text;
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
  } cases[] = {
      {"Calibration time\f3800000000\fID\fKS000001\f", {{u"Calibration time", u"3800000000"}, {u"ID", u"KS000001"}}},
      {"a\fb\fc\f", {{u"a", u"b"}}},                  // a key without its value is not a pair
      {"a\fb\fc\fd", {{u"a", u"b"}}},                 // nor a value without its form feed
      {"\f\f", {{u"", u""}}},
      {"", {}},
      {std::string("K\0Y\fV\0W\f\0", 9), {{u"K2Y", u"V2W"}}},  // inner NULs become '2', the last stays
  };
  for (const auto& c : cases) {
    CKeyValueTable t;
    ASSERT_EQ(ParseText(t, c.text), 0u) << c.text;
    EXPECT_EQ(Pairs(t), c.pairs) << c.text;
  }
}

// Keys match without regard to case but as a whole: "time" does not find "Calibration time".
// GetValue reports a missing key as null, while GetCopy and GetPair return an error code.
TEST(KeyValueText, LookupsCopiesAndSizes) {
  CKeyValueTable t;
  ASSERT_EQ(ParseText(t, "Calibration time\f42\fID\fKS9\f"), 0u);
  EXPECT_EQ(std::u16string(t.GetValue(u"CALIBRATION TIME")), u"42");
  EXPECT_EQ(std::u16string(t.GetValue(u"id")), u"KS9");
  EXPECT_EQ(t.GetValue(u"time"), nullptr);
  std::u16string copy, key;
  EXPECT_EQ(t.GetCopy(u"Id", copy), 0u);
  EXPECT_EQ(copy, u"KS9");
  EXPECT_EQ(t.GetCopy(u"date", copy), CLD_ERR_KEY_MISSING);
  EXPECT_EQ(t.GetPair(2, key, copy), CLD_ERR_KEY_MISSING);
  // The size counts the form feeds: 16 + 2 + 2 + 3 characters and 4 separators make 27.
  EXPECT_EQ(t.TextSize(), std::string("Calibration time\f42\fID\fKS9\f").size());

  EXPECT_EQ(t.Set(u"calibration TIME", u"43"), 0u);  // replaces, keeping the stored key
  EXPECT_EQ(t.Set(u"Extra", u"x"), 0u);               // appends beyond the reserved room
  auto pairs = Pairs(t);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], std::make_pair(std::u16string(u"Calibration time"), std::u16string(u"43")));
  EXPECT_EQ(pairs[2], std::make_pair(std::u16string(u"Extra"), std::u16string(u"x")));
}

// The two numbers passed to Add limit how many characters of key and value are taken, and a form
// feed ends the text sooner. Thus "key", form feed, "junk" with limit 8 gives "key", and "second"
// with limit 3 gives "sec". Unlike Set, Add does not grow the table past what Reserve allowed.
TEST(KeyValueText, AddStaysWithinTheReservedRoomAndStopsAtFormFeeds) {
  CKeyValueTable t;
  EXPECT_EQ(t.Add(u"k", u"v", 1, 1), GEN_ERR_OUT_OF_MEMORY);  // nothing reserved
  ASSERT_EQ(t.Reserve(2), 0u);
  EXPECT_EQ(t.Add(u"key\fjunk", u"value", 8, 3), 0u);
  EXPECT_EQ(t.Add(u"second", u"2", 3, 1), 0u);
  EXPECT_EQ(t.Add(u"third", u"3", 5, 1), GEN_ERR_OUT_OF_MEMORY);
  auto pairs = Pairs(t);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0], std::make_pair(std::u16string(u"key"), std::u16string(u"val")));
  EXPECT_EQ(pairs[1], std::make_pair(std::u16string(u"sec"), std::u16string(u"2")));
  ASSERT_EQ(t.Reserve(1), 0u);  // drops what was there
  EXPECT_EQ(t.Count(), 0u);
}

// ---- Key/value binary block ----------------------------------------------------------------------------

TEST(KeyValueBinary, ReadsUtf16PairsAndKeepsOldContentsOnFailure) {
  // The accented letter does not fit in ASCII, so it shows that the binary form carries real
  // UTF-16 units.
  Bytes good = KeyValueBody({{u"Calibration Time", u"3800000000"}, {u"Serial", u"\u00C9-7"}});
  CKeyValueTable t;
  ASSERT_EQ(t.ParseBinary(good.data(), good.size()), 0u);
  EXPECT_EQ(std::u16string(t.GetValue(u"calibration time")), u"3800000000");
  EXPECT_EQ(std::u16string(t.GetValue(u"Serial")), u"\u00C9-7");

  Writer unequal;
  unequal.u32(1).u32(2);
  Writer huge;
  // The counts agree here, but claim far more pairs than the 12 bytes that follow can describe.
  // Multiplied by four, 0x40000000 is exactly 2^32, which would wrap to 0 in 32-bit arithmetic and
  // slip past a careless size check.
  huge.u32(0x40000000).u32(0x40000000).zeros(12);
  struct Case {
    const char* what;
    Bytes block;
  } cases[] = {{"counts differ", unequal.bytes}, {"count beyond the block", huge.bytes}};
  for (const auto& c : cases) {
    EXPECT_EQ(t.ParseBinary(c.block.data(), c.block.size()), CALTABLE_ERR_FORMAT) << c.what;
    // The two pairs of the good block must survive a failed parse, so the table may be replaced
    // only once the new block has been read completely.
    EXPECT_EQ(t.Count(), 2u) << c.what;
  }
  // Tries each proper prefix of the good block, from no bytes to one byte short.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    // Gives the zero-length prefix a buffer, so the parser meets an empty input rather than a
    // missing pointer.
    cut.reserve(1);
    EXPECT_EQ(t.ParseBinary(cut.data(), cut.size()), CALTABLE_ERR_FORMAT) << n;
    EXPECT_EQ(t.Count(), 2u) << n;
  }
}

// ---- Records ----------------------------------------------------------------------------------------

TEST(CalRecord, ParsesVariant0AndWritesTheSameBytes) {
  // The comparison with the original bytes after Serialize covers the whole layout, including
  // parts that have no getter.
  CalPayload p = SamplePayload();
  Bytes payload = CalRecordPayload(p);
  CCalDataRecord r;
  ASSERT_EQ(r.Parse(payload.data(), payload.size()), 0u);
  EXPECT_EQ(r.GetVariant(), 0);
  EXPECT_EQ(r.GetCalTime(), 3800000123u);
  EXPECT_EQ(r.GetBaseID(), u"KS000001");
  EXPECT_EQ(r.GetA(), 2);
  EXPECT_EQ(r.GetB(), 3);
  EXPECT_EQ(r.GetC(), 4);
  EXPECT_EQ(r.GetMiddleValue(), 12.375);
  EXPECT_EQ(r.GetTable1(), p.t1);
  EXPECT_EQ(r.GetTable2(), p.t2);
  EXPECT_EQ(r.GetTable3(), p.t3);
  Bytes back;
  ASSERT_EQ(r.Serialize(back), 0u);
  EXPECT_EQ(back, payload);
  // The size: text + (a*b*c + 2) * 24 + 16.
  EXPECT_EQ(back.size(), p.text.size() + (24 + 2) * 24 + 16);
}

TEST(CalRecord, Variant1KeepsItsTagBlock) {
  CalPayload p = SamplePayload(1, 2, 1);
  p.variant = 1;
  Bytes payload = CalRecordPayload(p);
  CCalDataRecord r;
  ASSERT_EQ(r.Parse(payload.data(), payload.size()), 0u);
  EXPECT_EQ(r.GetVariant(), 1);
  Bytes back;
  ASSERT_EQ(r.Serialize(back), 0u);
  EXPECT_EQ(back, payload);
  // With 1 * 2 * 1 = 2 values per table this is 96 + 24 bytes after the text. The last term is 8
  // larger than the 16 of variant 0.
  EXPECT_EQ(back.size(), p.text.size() + (2 + 2) * 24 + 24);
}

TEST(CalRecord, AcceptsEachSpellingOfTheKeys) {
  // The rows also fix which key wins: "KORA Base ID" over "ID", and "time" over "date" even when
  // it comes later. A leading space before the number is accepted. 4294967295 is the largest
  // 32-bit time, and one more is refused like a word that is no number. A refused record has no
  // ID, even if the text contained one.
  struct Case {
    std::string text;
    std::u16string id;
    uint32_t time;
    uint32_t result;
  } cases[] = {
      {"KORA Base ID\fKB1\fID\fother\fCalibration time\f100\f", u"KB1", 100, 0},
      {"id\fKB2\fTIME\f 200\f", u"KB2", 200, 0},
      {"ID\fKB3\fdate\f300\ftime\f301\f", u"KB3", 301, 0},
      {"ID\fKB4\fCalibration time\f4294967295\f", u"KB4", 4294967295u, 0},
      {"ID\fKB5\f", u"", 0, CLD_ERR_KEY_MISSING},
      {"Calibration time\f100\f", u"", 0, CLD_ERR_KEY_MISSING},
      {"ID\fKB6\fCalibration time\fsoon\f", u"", 0, CLD_ERR_KEY_MISSING},
      {"ID\fKB7\fCalibration time\f4294967296\f", u"", 0, CLD_ERR_KEY_MISSING},
  };
  for (const auto& c : cases) {
    CalPayload p = SamplePayload(1, 1, 1);
    p.text = c.text;
    Bytes payload = CalRecordPayload(p);
    CCalDataRecord r;
    EXPECT_EQ(r.Parse(payload.data(), payload.size()), c.result) << c.text;
    EXPECT_EQ(r.GetBaseID(), c.id) << c.text;
    EXPECT_EQ(r.GetCalTime(), c.time) << c.text;
  }
}

TEST(CalRecord, RefusesDamagedPayloadsAndIsLeftClear) {
  // Edits a fresh valid sample before it is encoded, so a row differs from a good payload in one
  // respect.
  auto with = [](const std::function<void(CalPayload&)>& edit) {
    CalPayload p = SamplePayload();
    edit(p);
    return CalRecordPayload(p);
  };
  Bytes badTag = CalRecordPayload(SamplePayload());
  badTag[3] = 'X';
  Bytes longText = CalRecordPayload(SamplePayload());
  longText[17] = 0x01;  // the text's character count becomes 65536 and more
  // Several rows aim at shortcuts in the size check. The dimensions -2, -3 and 4 multiply to the
  // correct 24, so the signs must be tested separately, and three times 0x7FFFFFFF multiplies to
  // nearly 2^93, beyond 64 bits.
  struct Case {
    const char* what;
    Bytes payload;
    uint32_t result;
  } cases[] = {
      {"tag", badTag, CLD_ERR_TAG},
      {"text longer than the payload", longText, CLD_ERR_LENGTH_MISMATCH},
      {"dimensions beyond the payload", with([](CalPayload& p) { p.dims = {2, 3, 5}; }), CLD_ERR_LENGTH_MISMATCH},
      {"dimensions whose product overflows",
       with([](CalPayload& p) { p.dims = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}; }), CLD_ERR_LENGTH_MISMATCH},
      {"negative dimension", with([](CalPayload& p) { p.dims = {-2, -3, 4}; }), CLD_ERR_LENGTH_MISMATCH},
      {"table 3 of other dimensions",
       with([](CalPayload& p) {
         // 2 * 4 * 3 is 24 as well, so the byte length still fits and just a comparison with the
         // first table's dimensions reveals the difference.
         p.dims3 = {2, 4, 3};
       }),
       CLD_ERR_LENGTH_MISMATCH},
      {"table 2 of other dimensions",
       with([](CalPayload& p) {
         // Again 24 values in a different shape, this time in the middle table.
         p.dims2 = {1, 1, 24};
       }),
       CLD_ERR_LENGTH_MISMATCH},
  };
  for (const auto& c : cases) {
    CCalDataRecord r;
    // The record is filled first, so the checks below prove that a failed Parse discards the
    // earlier contents. CKeyValueTable behaves the other way and keeps them.
    Bytes good = CalRecordPayload(SamplePayload());
    ASSERT_EQ(r.Parse(good.data(), good.size()), 0u);
    EXPECT_EQ(r.Parse(c.payload.data(), c.payload.size()), c.result) << c.what;
    EXPECT_EQ(r.GetCalTime(), 0u) << c.what;
    EXPECT_EQ(r.GetA(), 0) << c.what;
    EXPECT_TRUE(r.GetTable1().empty()) << c.what;
    EXPECT_EQ(r.GetKeyValues(), nullptr) << c.what;
  }
  Bytes good = CalRecordPayload(SamplePayload());
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    cut.reserve(1);
    CCalDataRecord r;
    // The error code depends on where the cut falls, so the test asks for a failure of whatever
    // kind.
    EXPECT_NE(r.Parse(cut.data(), cut.size()), 0u) << n;
  }
}

TEST(CalRecord, ExportsToTheFileStructure) {
  CalPayload p = SamplePayload();
  p.text = "ID\fKS01234567890123456789012\fCalibration time\f77\f";  // 25 characters of ID
  Bytes payload = CalRecordPayload(p);
  CCalDataRecord r;
  ASSERT_EQ(r.Parse(payload.data(), payload.size()), 0u);

  Tables t;
  t.data.dwSize = 79;
  // A marker value: it must still be 5 after the export was refused because of dwSize, which the
  // caller has to set beforehand.
  t.data.calTime = 5;
  EXPECT_EQ(r.ExportCalStruct(&t.data), GEN_ERR_BAD_ARGUMENTS);
  EXPECT_EQ(t.data.calTime, 5u);
  EXPECT_EQ(r.ExportCalStruct(nullptr), GEN_ERR_BAD_ARGUMENTS);

  t.data.dwSize = CAL_FILE_DATA_SIZE;
  ASSERT_EQ(r.ExportCalStruct(&t.data), 0u);
  EXPECT_EQ(t.data.calTime, 77u);
  // The 25-character ID is cut to 19 characters, and reading it back as a string shows that a
  // terminator follows.
  EXPECT_EQ(std::u16string(t.data.baseID), u"KS01234567890123456");
  EXPECT_EQ(t.data.a, 2);
  EXPECT_EQ(t.data.b, 3);
  EXPECT_EQ(t.data.c, 4);
  EXPECT_EQ(t.data.middleValue, 12.375);
  ASSERT_NE(t.data.table1, nullptr);
  EXPECT_EQ(std::vector<double>(t.data.table1, t.data.table1 + 24), p.t1);
  EXPECT_EQ(std::vector<double>(t.data.table2, t.data.table2 + 24), p.t2);
  EXPECT_EQ(std::vector<double>(t.data.table3, t.data.table3 + 24), p.t3);

  // A zero dimension makes a payload that parses but has nothing to export. The same record held
  // full tables a moment ago, so the error also shows that those are gone.
  CalPayload empty = SamplePayload(0, 3, 4);
  payload = CalRecordPayload(empty);
  ASSERT_EQ(r.Parse(payload.data(), payload.size()), 0u);
  Tables e;
  e.data.dwSize = CAL_FILE_DATA_SIZE;
  EXPECT_EQ(r.ExportCalStruct(&e.data), OBC_ERR_EMPTY_TABLES);
  EXPECT_EQ(e.data.table1, nullptr);
}

TEST(CalRecord, NewRecordFromFileDataRoundTrips) {
  // 640 is 80 * 2 * 4, the dimensions set below.
  std::vector<double> t1(640), t2(640, 1.0), t3(640);
  for (size_t i = 0; i < 640; ++i) {
    t1[i] = double(i) * 0.001;
    t3[i] = -double(i);
  }
  // The structure borrows the vectors' storage, so it is not wrapped in Tables, whose destructor
  // would free memory it does not own. Zeroing it also terminates baseID, since the copy below
  // brings no terminator.
  _CalFileData data{};
  data.dwSize = CAL_FILE_DATA_SIZE;
  data.calTime = 3812345678u;
  std::u16string id = u"KS000777";
  std::copy(id.begin(), id.end(), data.baseID);
  data.table1 = t1.data();
  data.table2 = t2.data();
  data.table3 = t3.data();
  data.a = 80;
  data.b = 2;
  data.c = 4;
  data.middleValue = 0.25;

  CCalDataRecord r;
  ASSERT_EQ(r.InitFromCalStruct(&data), 0u);
  ASSERT_EQ(r.SetCalTables(&data), 0u);
  Bytes payload;
  ASSERT_EQ(r.Serialize(payload), 0u);

  // The text the module carries, and the layout around it.
  std::string text = "Calibration time\f3812345678\fID\fKS000777\f";
  CalPayload expected;
  expected.text = text;
  expected.dims = {80, 2, 4};
  expected.t1 = t1;
  expected.t2 = t2;
  expected.t3 = t3;
  expected.middle = 0.25;
  EXPECT_EQ(payload, CalRecordPayload(expected));

  CCalDataRecord back;
  ASSERT_EQ(back.Parse(payload.data(), payload.size()), 0u);
  EXPECT_EQ(back.GetCalTime(), 3812345678u);
  EXPECT_EQ(back.GetBaseID(), u"KS000777");
  EXPECT_EQ(back.GetTable3(), t3);

  // New tables and a new time go into the same record; the text follows the time.
  data.calTime = 3900000000u;
  // data.table2 already points at this vector, so the change reaches the next SetCalTables without
  // setting the pointer again.
  t2[5] = 1.5;
  // The record was filled by Parse, so InitFromCalStruct is not needed here; SetCalTables alone
  // brings in the new tables and the new time.
  ASSERT_EQ(back.SetCalTables(&data), 0u);
  ASSERT_EQ(back.Serialize(payload), 0u);
  CCalDataRecord again;
  ASSERT_EQ(again.Parse(payload.data(), payload.size()), 0u);
  EXPECT_EQ(again.GetCalTime(), 3900000000u);
  EXPECT_EQ(again.GetTable2()[5], 1.5);
  EXPECT_EQ(std::u16string(again.GetKeyValues()->GetValue(u"Calibration time")), u"3900000000");

  data.table2 = nullptr;
  EXPECT_EQ(back.SetCalTables(&data), GEN_ERR_BAD_ARGUMENTS);
  // The valid pointer is restored first, so the next refusal can come from the negative dimension
  // alone.
  data.table2 = t2.data();
  data.b = -1;
  EXPECT_EQ(back.SetCalTables(&data), GEN_ERR_BAD_ARGUMENTS);
}

TEST(CalRecord, NewRecordHasNothing) {
  CCalDataRecord r;
  EXPECT_EQ(r.GetVariant(), 0);
  EXPECT_EQ(r.GetMiddleValue(), 0.0);
  EXPECT_EQ(r.GetKeyValues(), nullptr);
  EXPECT_TRUE(r.GetTable1().empty());
  Bytes payload;
  // A record that was never filled can still be serialized, and yields a well-formed payload with
  // no key/value text and three empty tables.
  ASSERT_EQ(r.Serialize(payload), 0u);
  // "OMAP" "KCAL" 0x01006003 0, an empty text, three tables of 0 x 0 x 0 and the middle value.
  CalPayload expected;
  expected.dims = {0, 0, 0};
  EXPECT_EQ(payload, CalRecordPayload(expected));
}

}  // namespace cal_record_test
