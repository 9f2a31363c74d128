// The test definition class: wafer checks, scan periods and its owned lists.
#include <gtest/gtest.h>

#include <vector>

#include "korafile/test_spec.h"
#include "korafile_fixture.h"

namespace test_spec_test {

using kftest::S;

// The rows fix the order of the rules. The any-wafer flag accepts everything, even null arguments.
// Next the part must be listed, and this comes before the serial: P7 fails on its part although
// any serial is allowed. Last, unless any serial is allowed, the serial list must hold the serial
// followed by the part, so S17 with P5 needs the entry "S17P5". All comparisons are case
// sensitive.
TEST(TestSpec, WaferValidityTable) {
  const struct Row {
    const char* what;
    int anyWafer;
    int anySerial;
    std::vector<const char16_t*> parts;
    std::vector<const char16_t*> serials;
    const char16_t* part;
    const char16_t* serial;
    _WaferTestValidity expected;
  } rows[] = {
      {"any wafer, unlisted part", 1, 0, {u"P5"}, {}, u"X9", u"S1", WAFER_VALID_FOR_TEST},
      {"any wafer, nothing listed", 1, 0, {}, {}, nullptr, nullptr, WAFER_VALID_FOR_TEST},
      {"listed part, any serial", 0, 1, {u"P5"}, {}, u"P5", u"S1", WAFER_VALID_FOR_TEST},
      {"serial entry of this part", 0, 0, {u"P5", u"P6"}, {u"S17P5"}, u"P5", u"S17", WAFER_VALID_FOR_TEST},
      {"entry without part number", 0, 0, {u"P5"}, {u"S17"}, u"P5", u"S17", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"entry of another part", 0, 0, {u"P5", u"P6"}, {u"S17P5"}, u"P6", u"S17", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"unlisted part, any serial", 0, 1, {u"P5"}, {}, u"P7", u"S17", WAFER_PART_NUM_NOT_ALLOWED},
      {"part case differs", 0, 1, {u"P5"}, {}, u"p5", u"S17", WAFER_PART_NUM_NOT_ALLOWED},
      {"serial case differs", 0, 0, {u"P5"}, {u"S17P5"}, u"P5", u"s17", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"no serials listed", 0, 0, {u"P5"}, {}, u"P5", u"S17", WAFER_SERIAL_NUM_NOT_ALLOWED},
      {"null part against a list", 0, 0, {u"P5"}, {u"S17P5"}, nullptr, u"S17", WAFER_PART_NUM_NOT_ALLOWED},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    CCeTestSpec spec;
    spec.SetAllowAnyWafer(r.anyWafer);
    spec.SetAllowAnySerialNum(r.anySerial);
    // An empty vector's data() may be null, so the setters get a zero count with a pointer they
    // must not read.
    spec.SetWaferPartNums(int32_t(r.parts.size()), r.parts.data());
    spec.SetWaferSerialNums(int32_t(r.serials.size()), r.serials.data());
    EXPECT_EQ(spec.IsWaferValidForTest(r.part, r.serial), r.expected);
  }
}

// Just 2000, 200 and 100 are raised, by a quarter: 200 becomes 250. Every other row comes back
// unchanged, including 500, 1000, zero and a negative value. The result is computed on reading, so
// GetScanPeriod still returns what was set.
TEST(TestSpec, ScanPeriodTable) {
  const struct {
    int32_t stored;
    int expected;
  } rows[] = {{2000, 2500}, {200, 250}, {100, 125}, {500, 500}, {0, 0}, {2500, 2500}, {1000, 1000}, {-100, -100}};
  for (auto r : rows) {
    CCeTestSpec spec;
    spec.SetScanPeriod(r.stored);
    EXPECT_EQ(spec.GetOV5ScanPeriod(), r.expected) << r.stored;
    EXPECT_EQ(spec.GetScanPeriod(), r.stored);
  }
}

TEST(TestSpec, ListsAreCopiedAndReplaced) {
  CCeTestSpec spec;
  // A new spec has null lists and a null name, not empty ones.
  EXPECT_EQ(spec.GetWaferPartNums(), nullptr);
  EXPECT_EQ(spec.GetNWaferPartNums(), 0);
  EXPECT_EQ(spec.GetTrackList(), nullptr);
  EXPECT_EQ(spec.GetName(), nullptr);

  std::u16string p1 = u"P1", p2 = u"P2";
  const char16_t* parts[] = {p1.c_str(), p2.c_str()};
  spec.SetWaferPartNums(2, parts);
  // The caller's string is changed after the call. The spec must still hold "P1", so it copied the
  // characters and not just the pointers.
  p1[1] = u'9';
  ASSERT_EQ(spec.GetNWaferPartNums(), 2);
  EXPECT_EQ(S(spec.GetWaferPartNums()[0]), u"P1") << "a copy";
  EXPECT_EQ(spec.IsPartNumPresent(u"P2"), 1);
  EXPECT_EQ(spec.IsPartNumPresent(u"P9"), 0);
  // A zero count clears the list even when the array pointer is not null.
  spec.SetWaferPartNums(0, parts);
  EXPECT_EQ(spec.GetNWaferPartNums(), 0);
  EXPECT_EQ(spec.GetWaferPartNums(), nullptr);

  const char16_t* serials[] = {u"S1P1"};
  spec.SetWaferSerialNums(1, serials);
  EXPECT_EQ(spec.IsSerialNumPresent(u"S1P1"), 1);
  // The whole entry has to match; the serial without its part number is not found.
  EXPECT_EQ(spec.IsSerialNumPresent(u"S1"), 0);
  spec.SetWaferSerialNums(0, nullptr);
  EXPECT_EQ(spec.GetWaferSerialNums(), nullptr);

  const int32_t chucks[] = {0, 3, 7};
  spec.SetAllowableTracksChucks(3, chucks);
  ASSERT_EQ(spec.GetNAllowableTracksChucks(), 3);
  EXPECT_NE(spec.GetAllowableTracksChucks(), chucks);
  EXPECT_EQ(spec.GetAllowableTracksChucks()[2], 7);
  spec.SetAllowableTracksChucks(0, chucks);
  EXPECT_EQ(spec.GetAllowableTracksChucks(), nullptr);
  EXPECT_EQ(spec.GetNAllowableTracksChucks(), 0);

  CCeTrack tracks[2];
  tracks[0].SetName(u"T0");
  CCeChuck c;
  c.SetName(u"C");
  // The chuck is nested inside a track, so the check below shows that the spec's copy of the track
  // list includes the chucks.
  tracks[1].SetChuckList(&c, 1);
  spec.SetTrackList(tracks, 2);
  ASSERT_EQ(spec.GetNTracks(), 2);
  EXPECT_EQ(S(spec.GetTrackList()[0].GetName()), u"T0");
  EXPECT_EQ(S(spec.GetTrackList()[1].GetChuckList()[0].GetName()), u"C");
  // Source and destination are the same array here. The setter must not free its old list before
  // it has copied from it, or it would read freed memory.
  spec.SetTrackList(spec.GetTrackList(), spec.GetNTracks());  // its own list as the source
  EXPECT_EQ(S(spec.GetTrackList()[0].GetName()), u"T0");
  // As with the other lists, a zero count leaves a null pointer and not an empty array.
  spec.SetTrackList(tracks, 0);
  EXPECT_EQ(spec.GetTrackList(), nullptr);
  EXPECT_EQ(spec.GetNTracks(), 0);
}

// Each text and each limit has its own value, so a setter that stored into a neighbouring field
// would show up.
TEST(TestSpec, ScalarAccessors) {
  CCeTestSpec spec;
  spec.SetName(u"n");
  spec.SetStartComment(u"start");
  spec.SetOkMeanComment(u"okm");
  spec.SetBadMeanComment(u"badm");
  spec.SetOkRangeComment(u"okr");
  spec.SetBadRangeComment(u"badr");
  spec.SetProcess(u"proc");
  // The doubles used here are exactly representable, so they can be compared with EXPECT_EQ.
  spec.SetSetpoint(100.5);
  spec.SetMeanHighLimit(101);
  spec.SetMeanLowLimit(99);
  spec.SetRangeLimit(2);
  spec.SetSettleTime(30);
  spec.SetAverageTime(60);
  spec.SetUseChuckSetpoint(1);
  spec.SetUseChuckProcess(1);
  spec.SetAllowAnyChuck(1);
  EXPECT_EQ(S(spec.GetStartComment()), u"start");
  EXPECT_EQ(S(spec.GetOkMeanComment()), u"okm");
  EXPECT_EQ(S(spec.GetBadMeanComment()), u"badm");
  EXPECT_EQ(S(spec.GetOkRangeComment()), u"okr");
  EXPECT_EQ(S(spec.GetBadRangeComment()), u"badr");
  EXPECT_EQ(S(spec.GetProcess()), u"proc");
  EXPECT_EQ(spec.GetSetpoint(), 100.5);
  EXPECT_EQ(spec.GetMeanHighLimit(), 101);
  EXPECT_EQ(spec.GetMeanLowLimit(), 99);
  EXPECT_EQ(spec.GetRangeLimit(), 2);
  EXPECT_EQ(spec.GetSettleTime(), 30u);
  EXPECT_EQ(spec.GetAverageTime(), 60u);
  EXPECT_EQ(spec.GetUseChuckSetpoint(), 1);
  EXPECT_EQ(spec.GetUseChuckProcess(), 1);
  EXPECT_EQ(spec.GetAllowAnyChuck(), 1);
}

}  // namespace test_spec_test
