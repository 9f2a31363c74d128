// The system list: fixtures written from the file layout by the test, read with ReadSystemList.
#include <gtest/gtest.h>

#include "korafile/korafile.h"
#include "korafile_fixture.h"
#include "platform/errors.h"

namespace system_list_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::S;

namespace {

// Fields stand in the order AddTrackList writes them. The strings are raw file bytes, not UTF-8,
// so one char here is one byte in the file.
struct ChuckRow {
  std::string name, process;
  double setpoint, offset;
  std::string other;
};
// The chucks come between the name and the maker in the file, so a wrong chuck count shifts every
// later field of the track.
struct TrackRow {
  std::string name;
  std::vector<ChuckRow> chucks;
  std::string mfg, other, model;
};

// Both counts come from the vector sizes, so a list built here is always consistent.
// CountsTheFileCannotHoldAreFormatErrors builds its bytes by hand for that reason. The chuck label
// is written after the last track, which means a reader cannot have both labels before it has got
// through all the tracks.
void AddTrackList(Builder& b, const std::string& trackLabel, const std::vector<TrackRow>& tracks,
                  const std::string& chuckLabel) {
  b.str(trackLabel).i32(int32_t(tracks.size()));
  for (const TrackRow& t : tracks) {
    b.str(t.name).i32(int32_t(t.chucks.size()));
    for (const ChuckRow& c : t.chucks) b.str(c.name).str(c.process).f64(c.setpoint).f64(c.offset).str(c.other);
    b.str(t.mfg).str(t.other).str(t.model);
  }
  b.str(chuckLabel);
}

// The header is a parameter so that a test can pass a damaged one in front of an intact list.
Bytes SystemList(const std::vector<TrackRow>& tracks, const Bytes& header = kftest::FixtureHeader("system")) {
  Builder b;
  b.raw(header);
  AddTrackList(b, "Tool", tracks, "Module");
  return b.bytes();
}

// The first track has no chucks, to cover the null array. The second has a byte above 0x7F,
// negative numbers and empty strings.
const std::vector<TrackRow> kTwoTracks = {
    {"Litho 1", {}, "Maker A", "", "L-100"},
    {"Etch \xC9", {{"Ch 1", "Bake", 150.5, -0.25, "x"}, {"Ch 2", "", -40, 0, ""}}, "Maker B", "od", "E-2"},
};

class SystemListTest : public kftest::DeviceRootTest {
 protected:
  // The directory must not exist when a test starts: OpenErrorsComeBackAsTheyAre expects the path
  // error before it creates it.
  const std::u16string path_ = u"\\Storage Card\\Orvalis\\systemlist.stm";
};

}  // namespace

TEST_F(SystemListTest, ReadsTracksChucksAndLabels) {
  WriteRaw(path_, SystemList(kTwoTracks));
  CCeTrack* tracks = nullptr;
  int32_t count = -1;
  char16_t* trackLabel = nullptr;
  char16_t* chuckLabel = nullptr;
  ASSERT_EQ(ReadSystemList(path_.c_str(), &tracks, &count, &trackLabel, &chuckLabel), 0u);
  ASSERT_EQ(count, 2);
  ASSERT_NE(tracks, nullptr);
  EXPECT_EQ(S(trackLabel), u"Tool");
  EXPECT_EQ(S(chuckLabel), u"Module");

  EXPECT_EQ(S(tracks[0].GetName()), u"Litho 1");
  EXPECT_EQ(tracks[0].GetNChucks(), 0);
  EXPECT_EQ(tracks[0].GetChuckList(), nullptr) << "a track without chucks has no array";
  EXPECT_EQ(S(tracks[0].GetMfg()), u"Maker A");
  EXPECT_EQ(S(tracks[0].GetOtherData()), u"");
  EXPECT_EQ(S(tracks[0].GetModel()), u"L-100");

  // The single file byte 0xC9 becomes the single character U+00C9.
  EXPECT_EQ(S(tracks[1].GetName()), u"Etch \u00C9");
  ASSERT_EQ(tracks[1].GetNChucks(), 2);
  const CCeChuck* c = tracks[1].GetChuckList();
  EXPECT_EQ(S(c[0].GetName()), u"Ch 1");
  EXPECT_EQ(S(c[0].GetProcess()), u"Bake");
  // Exact comparison is fine, since 150.5 and -0.25 have exact binary forms and the file stores
  // whole doubles.
  EXPECT_EQ(c[0].GetSetpoint(), 150.5);
  EXPECT_EQ(c[0].GetOffset(), -0.25);
  EXPECT_EQ(S(c[0].GetOtherData()), u"x");
  EXPECT_EQ(c[0].GetTestList(), nullptr);
  EXPECT_EQ(S(c[1].GetName()), u"Ch 2");
  EXPECT_EQ(c[1].GetSetpoint(), -40);
  EXPECT_EQ(S(tracks[1].GetMfg()), u"Maker B");
  EXPECT_EQ(S(tracks[1].GetOtherData()), u"od");
  EXPECT_EQ(S(tracks[1].GetModel()), u"E-2");

  // Tests attached by the executive go with the tracks.
  CCeTestInfo* info = nullptr;
  // One info is attached to two chucks, so its link count is 2. The test neither disposes it nor
  // touches it after DisposeSystemList, as the chucks' links are what keep it.
  ASSERT_EQ(AllocateTestInfo(&info), 0u);
  info->SetName(u"T");
  info->SetPath(u"t.tst");
  tracks[1].GetChuckList()[0].AddTest(info);
  tracks[1].GetChuckList()[1].AddTest(info);
  EXPECT_EQ(info->GetLinkCount(), 2);
  EXPECT_EQ(DisposeSystemList(tracks, trackLabel, chuckLabel), 0u);
}

TEST_F(SystemListTest, NoTracksAndUnwantedOutputs) {
  WriteRaw(path_, SystemList({}));
  // A non-null marker that is never dereferenced. It shows that an empty list writes null to the
  // output instead of leaving it alone.
  CCeTrack* tracks = reinterpret_cast<CCeTrack*>(0x1);
  int32_t count = -1;
  char16_t* trackLabel = nullptr;
  char16_t* chuckLabel = nullptr;
  ASSERT_EQ(ReadSystemList(path_.c_str(), &tracks, &count, &trackLabel, &chuckLabel), 0u);
  EXPECT_EQ(tracks, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(S(trackLabel), u"Tool");
  EXPECT_EQ(S(chuckLabel), u"Module");
  // The labels are allocated even when there are no tracks, so they still have to be handed back.
  DisposeSystemList(tracks, trackLabel, chuckLabel);

  // Every output may be left out: the list is read and freed.
  WriteRaw(path_, SystemList(kTwoTracks));
  EXPECT_EQ(ReadSystemList(path_.c_str(), nullptr, nullptr, nullptr, nullptr), 0u);
  count = 0;
  // The count can be asked for alone, without taking ownership of anything.
  ASSERT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DisposeSystemList(nullptr, nullptr, nullptr), 0u);
}

TEST_F(SystemListTest, AWrongHeaderStillReadsButIsNotValid) {
  Bytes header = kftest::FixtureHeader("system");
  // The descriptor of this header covers bytes 16 to 247, so byte 40 is inside it. The header
  // keeps its length, and the list still starts at 760.
  header[40] ^= 0xFF;  // inside the descriptor
  WriteRaw(path_, SystemList(kTwoTracks, header));
  int32_t count = 0;
  ASSERT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), 0u);
  EXPECT_EQ(count, 2);

  // ReadSystemList does not reject the damaged header; only IsValidDatalog reports it. A caller
  // that cares about the file type has to ask.
  CSystemListFile f;
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(f.IsValidDatalog(), 0);
  f.CloseFile();
  // The same object is closed and opened again on the rewritten file, so the validity answer must
  // come from the new contents.
  WriteRaw(path_, SystemList(kTwoTracks));
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(f.IsValidDatalog(), 1);
  // The stream API: read at the current position (after the check, the end of the header), or
  // from 760.
  EXPECT_EQ(f.FlushTracks(0), 0u);
  // FlushTracks has moved past the whole list, so a read from the current position finds the end
  // of the file. With 1 as the last argument the read goes back to 760 and succeeds.
  EXPECT_EQ(f.GetTracks(nullptr, &count, nullptr, nullptr, 0), FILE_ERR_FORMAT) << "nothing left to read";
  count = 0;
  EXPECT_EQ(f.GetTracks(nullptr, &count, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(count, 2);
}

TEST_F(SystemListTest, OpenErrorsComeBackAsTheyAre) {
  int32_t count = 77;
  // A missing directory and a missing file give different codes. The marker 77 has to survive
  // every failed call.
  EXPECT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), platform::kErrPathNotFound);
  std::filesystem::create_directories(Host(u"\\Storage Card\\Orvalis"));
  EXPECT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), FILE_ERR_NOT_FOUND);
  EXPECT_EQ(count, 77) << "outputs are not written";
  WriteRaw(path_, SystemList(kTwoTracks));
  // The holder stays open to the end of the test. The file itself is good, so the second open can
  // fail only because of the sharing.
  CSystemListFile holder;
  ASSERT_EQ(holder.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), platform::kErrSharingViolation);
}

// Failure is all or nothing: whichever byte the file ends at, no output is touched. The last
// prefix lacks just the final letter of "Module", when everything else has already been read.
// Prefixes shorter than 760 cut the header, and that is an error even though a damaged header of
// full length is not.
TEST_F(SystemListTest, EveryTruncatedPrefixIsAFormatError) {
  const Bytes full = SystemList(kTwoTracks);
  for (size_t n = 0; n < full.size(); ++n) {
    WriteRaw(path_, Bytes(full.begin(), full.begin() + long(n)));
    CCeTrack* tracks = reinterpret_cast<CCeTrack*>(0x1);
    int32_t count = 77;
    char16_t* trackLabel = nullptr;
    char16_t* chuckLabel = nullptr;
    ASSERT_EQ(ReadSystemList(path_.c_str(), &tracks, &count, &trackLabel, &chuckLabel), FILE_ERR_FORMAT) << n;
    ASSERT_EQ(tracks, reinterpret_cast<CCeTrack*>(0x1)) << n;
    ASSERT_EQ(count, 77) << n;
    ASSERT_EQ(trackLabel, nullptr) << n;
    ASSERT_EQ(chuckLabel, nullptr) << n;
  }
}

// An empty track takes 20 bytes (five 4-byte words) and an empty chuck 28, so the huge counts
// cannot fit in the file. For 0x10000000 chucks the byte total also exceeds 32 bits. With the
// track count one too many, "Module" is taken as the name of a second track and the file ends
// before its chuck count.
TEST_F(SystemListTest, CountsTheFileCannotHoldAreFormatErrors) {
  const struct {
    const char* what;
    int32_t tracks;
    int32_t chucks;
  } cases[] = {
      {"negative track count", -1, 0},
      {"huge track count", 0x7FFFFFFF, 0},
      {"track count one too many", 2, 0},
      {"negative chuck count", 1, -5},
      {"huge chuck count", 1, 0x10000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Builder b;
    b.raw(kftest::FixtureHeader("system")).str("Tool").i32(c.tracks);
    b.str("T").i32(c.chucks).str("m").str("o").str("md");  // one track without chucks
    b.str("Module");
    WriteRaw(path_, b.bytes());
    int32_t count = 77;
    EXPECT_EQ(ReadSystemList(path_.c_str(), nullptr, &count, nullptr, nullptr), FILE_ERR_FORMAT);
    EXPECT_EQ(count, 77);
  }
}

}  // namespace system_list_test
