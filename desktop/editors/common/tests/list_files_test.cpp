/*
 * Checks the list files (system lists, test definitions, user lists) in both directions: records
 * go through the writers and are compared with bytes built by hand, then those or damaged bytes go
 * through the readers. The flow is Open, WriteHeader, one body write and Close for a save, and
 * Open, usually IsValidFile, and a body read for a load. The last tests are about saving over an
 * existing file: the path must keep its old or foreign content whenever Close fails or is never
 * reached, with no extra file left in the folder.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "editors/lv_datalog_file.h"
#include "editors/test_def.h"
#include "editors/track_file.h"
#include "editors/user_file.h"
#include "labview_templates.h"
#include "list_files_fixture.h"
#include "platform/file_identity.h"

namespace list_files_test {

namespace fs = std::filesystem;
using namespace desktop;
using desktop::CUserFile;

namespace {
// Gives the header template as a vector, so that a test can append a hand-built body to it. The
// header bytes themselves are therefore taken from the library, and only the body is independent
// of it.
std::vector<uint8_t> Header(labview::ListHeader which) {
  auto h = labview::HeaderTemplate(which);
  return std::vector<uint8_t>(h.begin(), h.end());
}

// The first system has two modules and the second has none, so a list with an empty module count
// is covered too. Module rows count from 0: row 1 is "Chill 2".
std::vector<TrackEntry> SampleSystems() {
  TrackEntry a;
  a.system = CTrackItem("Track 1", "Maker", "M-200", "");
  a.modules = {CChuckItem("Hot plate 1", "", 150.0, -0.5, "left"), CChuckItem("Chill 2", "PEB", 23.0, 0.25, "")};
  TrackEntry b;
  b.system = CTrackItem("Track 2", "Other", "X", "spare");
  return {a, b};
}

// The system-list body of SampleSystems(), from the layout.
Bytes& SystemsBody(Bytes& out) {
  // The modules stand between a system's name and its other texts. The fourth constructor argument
  // is stored before the third: Track 2 is made from "Other", "X", "spare" and stored as "Other",
  // "spare", "X".
  out.i32(2)
      .str("Track 1").i32(2)
      .str("Hot plate 1").str("").f64(150.0).f64(-0.5).str("left")
      .str("Chill 2").str("PEB").f64(23.0).f64(0.25).str("")
      .str("Maker").str("").str("M-200")
      .str("Track 2").i32(0).str("Other").str("spare").str("X");
  return out;
}
}  // namespace

TEST(ListStream, ValueEncodings) {
  auto dir = ScratchDir();
  CLabVIEWDatalogFile f;
  ASSERT_TRUE(f.Open(dir / "v.bin", true));
  f.WriteLVBoolean(1);
  f.WriteLVBoolean(0);
  f.WriteLVint32(-1);
  f.WriteLVint32(int32_t(0x80000000u));
  f.WriteLVString("");
  f.WriteLVString("ab");
  f.WriteLVdouble(-2.5);
  ASSERT_TRUE(f.Close());
  Bytes expected;
  // Booleans take two bytes and integers four, high byte first. The empty string is nothing but
  // its zero length, and "ab" is the length 2 followed by two characters without a terminator.
  expected.raw("\x80\x00\x00\x00", 4).i32(-1).raw("\x80\x00\x00\x00", 4).i32(0).str("ab").f64(-2.5);
  EXPECT_EQ(ReadBytes(dir / "v.bin"), expected.b);

  // The first boolean is 0x01 and must read as 0 although it is not zero, because bit 7 is clear;
  // 0xFF has it set and reads as 1.
  WriteBytes(dir / "r.bin", {0x01, 0x00, 0xFF, 0x00, 0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 1, 'q'});
  ASSERT_TRUE(f.Open(dir / "r.bin", false));
  EXPECT_EQ(f.ReadLVBoolean(), 0);  // bit 7 of the first byte decides
  EXPECT_EQ(f.ReadLVBoolean(), 1);
  // Held as a reference on purpose: a copy would still say "xyz" after the next read. Code that
  // needs a text beyond the next ReadLVString must copy it.
  const std::string& first = f.ReadLVString();
  EXPECT_EQ(first, "xyz");
  f.ReadLVString();
  EXPECT_EQ(first, "q");  // the stream's one text was overwritten by the next read
  // The two booleans, "xyz" and "q" use up the 16 bytes, so the integer read finds nothing and
  // throws.
  EXPECT_THROW(f.ReadLVint32(), LVReadFault);
  f.Close();

  WriteBytes(dir / "dtlx.bin", {'D', 'T', 'L', 'X', 0, 0, 0, 2});
  ASSERT_TRUE(f.Open(dir / "dtlx.bin", false));
  EXPECT_EQ(f.IsValidFile(), 0);
  f.Close();
  fs::remove_all(dir);
}

TEST(ListStream, ImpossibleCountsAreRefusedBeforeAllocating) {
  auto dir = ScratchDir();
  // Covers a negative count, the largest positive one, and 5, which is just one more than the four
  // bytes that follow.
  for (int32_t count : {-1, int32_t(0x7FFFFFFF), 5}) {
    Bytes b;
    b.i32(count).raw("abcd", 4);  // only four bytes follow
    WriteBytes(dir / "s.bin", b.b);
    CLabVIEWDatalogFile f;
    ASSERT_TRUE(f.Open(dir / "s.bin", false));
    EXPECT_THROW(f.ReadLVString(), LVReadFault) << count;
  }
  fs::remove_all(dir);
}

TEST(SystemListFile, GoldenWriteAndReadBack) {
  auto dir = ScratchDir();
  CTrackFile w;
  w.SetTrackLabel("System");
  w.SetChuckLabel("Module");
  ASSERT_TRUE(w.Open(dir / "systemlist.stm", true));
  w.WriteHeader();
  EXPECT_EQ(w.WriteTrackList(SampleSystems()), 1);
  ASSERT_TRUE(w.Close());

  Bytes golden;
  golden.b = Header(labview::ListHeader::SystemList);
  // Fixes the header length at 760 bytes, the number from which the truncation test starts
  // cutting.
  ASSERT_EQ(golden.b.size(), 760u);
  golden.str("System");
  // The system label comes before the list and the module label after it, so a reader has both
  // labels only once the whole list is read.
  SystemsBody(golden).str("Module");
  EXPECT_EQ(ByteDifference(ReadBytes(dir / "systemlist.stm"), golden.b), "");

  CTrackFile r;
  ASSERT_TRUE(r.Open(dir / "systemlist.stm", false));
  ASSERT_EQ(r.IsValidFile(), 1);
  std::vector<TrackEntry> list;
  ASSERT_EQ(r.ReadTrackList(list), kReadOk);
  EXPECT_EQ(list, SampleSystems());
  EXPECT_EQ(r.GetTrackLabel(), "System");
  EXPECT_EQ(r.GetChuckLabel(), "Module");

  CTrackFile fresh;  // labels of an object that has read nothing
  EXPECT_EQ(fresh.GetTrackLabel(), "Track");
  EXPECT_EQ(fresh.GetChuckLabel(), "Chuck");
  fs::remove_all(dir);
}

TEST(SystemListFile, RecordsCompareExactly) {
  // The two records differ only in the sign of a zero offset, which pins that the comparison works
  // on the numbers and not on their bytes.
  CChuckItem a("m", "p", 1.0, 0.0, ""), b("m", "p", 1.0, -0.0, "");
  EXPECT_EQ(a, b);  // 0.0 and -0.0 are equal doubles
  b.SetOffset(0.1);
  EXPECT_FALSE(a == b);
  CTrackItem t("n", "mfg", "model", ""), u("n", "mfg", "Model", "");
  EXPECT_FALSE(t == u);  // case matters
}

TEST(SystemListFile, EveryTruncationAndBadHeaderIsRefused) {
  auto dir = ScratchDir();
  Bytes full;
  full.b = Header(labview::ListHeader::SystemList);
  full.str("Track");
  SystemsBody(full).str("Chuck");
  // The first cut leaves the bare header and the last one lacks a single byte of "Chuck". The
  // header is whole in these files, so IsValidFile still says 1 and the refusal has to come from
  // ReadTrackList, which must leave the list empty even when the systems themselves were complete.
  for (size_t cut = 760; cut < full.b.size(); ++cut) {
    WriteBytes(dir / "cut.stm", std::vector<uint8_t>(full.b.begin(), full.b.begin() + long(cut)));
    CTrackFile r;
    ASSERT_TRUE(r.Open(dir / "cut.stm", false));
    ASSERT_EQ(r.IsValidFile(), 1);
    std::vector<TrackEntry> list;
    EXPECT_EQ(r.ReadTrackList(list), kReadNotValid) << cut;
    EXPECT_TRUE(list.empty());
  }
  auto bad = full.b;
  // Flips one bit inside the 760 header bytes, which is enough for IsValidFile to say 0.
  bad[100] ^= 1;
  WriteBytes(dir / "bad.stm", bad);
  CTrackFile r;
  ASSERT_TRUE(r.Open(dir / "bad.stm", false));
  EXPECT_EQ(r.IsValidFile(), 0);
  r.Close();
  // A negative system count.
  Bytes neg;
  neg.b = Header(labview::ListHeader::SystemList);
  neg.str("Track").i32(-3).str("Chuck");
  WriteBytes(dir / "neg.stm", neg.b);
  ASSERT_TRUE(r.Open(dir / "neg.stm", false));
  std::vector<TrackEntry> list;
  EXPECT_EQ(r.ReadTrackList(list), kReadNotValid);
  fs::remove_all(dir);
}

// One word stores both the number of allowed modules and the "any" flag. With rows, the sign
// carries the flag: two rows give -2 when any module is allowed and 2 when not. Zero has no sign,
// so an empty list is 0 for "any" and the top bit alone for "not any".
TEST(TestDefinitionFile, CountWordOfTheAllowedModules) {
  struct Row {
    int allowAny;
    std::vector<int32_t> rows;
    std::vector<int32_t> words;
  } rows[] = {
      {1, {}, {0}},
      {0, {}, {int32_t(0x80000000u)}},
      {1, {3, 5}, {-2, 3, 5}},
      {0, {3, 5}, {2, 3, 5}},
  };
  auto dir = ScratchDir();
  for (const auto& row : rows) {
    CTestDefinition d;
    d.SetName("T");
    d.SetAllowAnyChuck(row.allowAny);
    d.SetAllowableTracksChucks(row.rows);
    CTestDefFile w;
    ASSERT_TRUE(w.Open(dir / "t.tst", true));
    w.WriteHeader();
    ASSERT_EQ(w.WriteTestDefinition(d), 1);
    ASSERT_TRUE(w.Close());
    auto bytes = ReadBytes(dir / "t.tst");
    // Only the end of the file is compared: the count word, the rows, and then 2500, the scan
    // period of a definition on which none was set.
    Bytes tail;
    for (int32_t word : row.words) tail.i32(word);
    tail.i32(2500);
    ASSERT_GE(bytes.size(), tail.b.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - long(tail.b.size()), bytes.end()), tail.b);

    CTestDefFile r;
    ASSERT_TRUE(r.Open(dir / "t.tst", false));
    ASSERT_EQ(r.IsValidFile(), 1);
    // The writer produces version 2, the form that ends with the scan period.
    EXPECT_EQ(r.GetVersion(), 2);
    CTestDefinition back;
    ASSERT_EQ(r.ReadTestDefinition(back), kReadOk);
    EXPECT_EQ(back, d);
  }
  fs::remove_all(dir);
}

// Compares a definition with its fields set against hand-built bytes, then reads the same body
// under both headers. Both versions share the body; version 2 adds the scan period behind it.
TEST(TestDefinitionFile, GoldenVersionOneAndTwo) {
  auto dir = ScratchDir();
  CTestDefinition d;
  d.SetName("Bake 150");
  d.AddWaferPartNum("P-9");
  d.AddWaferSerialNum("S123P-9");
  d.SetUseChuckSetpoint(0);
  d.SetSetpoint(150.0);
  d.SetUseChuckProcess(0);
  d.SetProcess("PEB");
  d.SetSettlingTime(30);
  d.SetAveragingPeriod(60);
  d.SetMeanHighLimit(0.5);
  d.SetMeanLowLimit(0.25);
  d.SetRangeLimit(1.0);
  d.SetStartComment("Place wafer");
  d.SetOkMeanComment("ok mean");
  d.SetBadMeanComment("bad mean");
  d.SetOkRangeComment("ok range");
  d.SetBadRangeComment("bad range");
  d.SetAllowAnyWafer(0);
  d.SetAllowAnySerialNum(0);
  d.SetTrackList(SampleSystems());
  d.SetAllowAnyChuck(0);
  d.SetAllowableTracksChucks({1});
  d.SetScanPeriod(500);

  Bytes body;
  body.str("Bake 150").i32(1).str("P-9").i32(1).str("S123P-9");
  body.boolean(false).f64(150.0).boolean(false).str("PEB").i32(30).i32(60).f64(0.5).f64(0.25).f64(1.0);
  body.str("Place wafer").str("ok mean").str("bad mean").str("ok range").str("bad range");
  // The two flags are "any wafer" and "any serial number". The labels around the system list are
  // in lower case here, unlike the default labels of a CTrackFile.
  body.boolean(false).boolean(false).str("track");
  // The first 1 is the count word, positive because "any module" is off; the second is the one
  // allowed row.
  SystemsBody(body).str("chuck").i32(1).i32(1);

  CTestDefFile w;
  ASSERT_TRUE(w.Open(dir / "v2.tst", true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteTestDefinition(d), 1);
  ASSERT_TRUE(w.Close());
  Bytes v2;
  v2.b = Header(labview::ListHeader::TestSpecV2);
  v2.raw(body.b.data(), body.b.size()).i32(500);
  EXPECT_EQ(ByteDifference(ReadBytes(dir / "v2.tst"), v2.b), "");

  // A version-1 file has no scan rate and reads as 2000 ms.
  Bytes v1;
  v1.b = Header(labview::ListHeader::TestSpecV1);
  v1.raw(body.b.data(), body.b.size());
  WriteBytes(dir / "v1.tst", v1.b);
  CTestDefFile r;
  ASSERT_TRUE(r.Open(dir / "v1.tst", false));
  ASSERT_EQ(r.IsValidFile(), 1);
  EXPECT_EQ(r.GetVersion(), 1);
  CTestDefinition back;
  ASSERT_EQ(r.ReadTestDefinition(back), kReadOk);
  // Only the scan period may differ from what was written: 500 was never stored in the version-1
  // bytes, so the reader has to supply 2000.
  CTestDefinition expected = d;
  expected.SetScanPeriod(2000);
  EXPECT_EQ(back, expected);
  r.Close();

  // Any 14 bytes after the first 1278 of the version-2 header still make a version-2 file.
  auto odd = v2.b;
  for (size_t i = 1278; i < 1292; ++i) odd[i] = 0xEE;
  WriteBytes(dir / "odd.tst", odd);
  ASSERT_TRUE(r.Open(dir / "odd.tst", false));
  EXPECT_EQ(r.IsValidFile(), 1);
  EXPECT_EQ(r.GetVersion(), 2);
  r.Close();

  // Every cut of the body is refused and hands out nothing.
  for (size_t cut = 1292; cut < v2.b.size(); ++cut) {
    WriteBytes(dir / "cut.tst", std::vector<uint8_t>(v2.b.begin(), v2.b.begin() + long(cut)));
    CTestDefFile c;
    ASSERT_TRUE(c.Open(dir / "cut.tst", false));
    ASSERT_EQ(c.IsValidFile(), 1);
    CTestDefinition partial;
    EXPECT_EQ(c.ReadTestDefinition(partial), kReadNotValid) << cut;
    EXPECT_EQ(partial, CTestDefinition());
  }
  fs::remove_all(dir);
}

// A definition that was never given a name comes back as "Not Named", while its other fields
// return as they were. Code that compares a saved record with its source must allow for this.
TEST(TestDefinitionFile, NewRecordReadsBackNamedAndEqualityIsExact) {
  auto dir = ScratchDir();
  CTestDefFile w;
  ASSERT_TRUE(w.Open(dir / "new.tst", true));
  w.WriteHeader();
  w.WriteTestDefinition(CTestDefinition());
  ASSERT_TRUE(w.Close());
  CTestDefFile r;
  ASSERT_TRUE(r.Open(dir / "new.tst", false));
  ASSERT_EQ(r.IsValidFile(), 1);
  CTestDefinition back;
  ASSERT_EQ(r.ReadTestDefinition(back), kReadOk);
  CTestDefinition expected;
  expected.SetName("Not Named");
  EXPECT_EQ(back, expected);

  CTestDefinition a, b;
  a.SetOkMeanComment("fine");
  // The trailing space is the only difference, so comments are compared without trimming.
  b.SetOkMeanComment("fine ");
  EXPECT_NE(a, b);
  a = b;
  a.SetTrackList(SampleSystems());
  b.SetTrackList(SampleSystems());
  EXPECT_EQ(a, b);
  auto changed = SampleSystems();
  // Changes one offset from 0.25 to 0.5 in the second module of the first system, to show that
  // equality reaches down into the nested lists.
  changed[0].modules[1].SetOffset(0.5);
  b.SetTrackList(changed);
  EXPECT_NE(a, b);
  fs::remove_all(dir);
}

TEST(UserListFile, PinTextsDigitsAndGoldenBytes) {
  CUserItem u;
  // A digit outside 0 to 9 is pulled to the nearer end, and the setter returns the digit it
  // stored: 12 gives 9 and -3 gives 0.
  EXPECT_EQ(u.SetPINA(12), 9);
  EXPECT_EQ(u.SetPINB(-3), 0);
  u.SetPIN(0, 4, 0, 7);
  EXPECT_EQ(u.GetPIN(), "0407");

  auto dir = ScratchDir();
  // Missing digits become 0 and characters after the fourth are dropped. A character that is no
  // digit still yields one: "1A34" gives 9 for the letter, and a leading space gives 0, so such
  // PIN texts are read rather than refused.
  struct Row {
    std::string text;
    int digits[4];
  } rows[] = {
      {"12", {1, 2, 0, 0}}, {"1A34", {1, 9, 3, 4}}, {" 9", {0, 9, 0, 0}}, {"123456", {1, 2, 3, 4}}, {"", {0, 0, 0, 0}},
  };
  Bytes file;
  file.b = Header(labview::ListHeader::UserList);
  file.i32(int32_t(std::size(rows)));
  for (const auto& r : rows) file.str("user").str(r.text).boolean(true);
  WriteBytes(dir / "pins.usr", file.b);
  CUserFile f;
  ASSERT_TRUE(f.Open(dir / "pins.usr", false));
  ASSERT_EQ(f.IsValidFile(), 1);
  ASSERT_EQ(f.ReadUserList(), kReadOk);
  ASSERT_EQ(f.GetUsers().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.GetUsers()[i].GetPINDigit(k), rows[i].digits[k]) << rows[i].text;
    EXPECT_EQ(f.GetUsers()[i].GetAdmin(), 1);
  }
  f.Close();

  // Two users with the same name and PIN, written and read back unchanged, byte for byte.
  CUserItem a;
  a.SetName("Ann");
  a.SetPIN(0, 1, 2, 3);
  // The copy differs from the first user only in the admin flag. Both must survive the round trip,
  // since neither writing nor reading merges users with equal names.
  CUserItem b = a;
  b.SetAdmin(1);
  CUserFile w;
  ASSERT_TRUE(w.Open(dir / "userfile.usr", true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteUserList({a, b}), 1);
  ASSERT_TRUE(w.Close());
  Bytes golden;
  golden.b = Header(labview::ListHeader::UserList);
  golden.i32(2).str("Ann").str("0123").boolean(false).str("Ann").str("0123").boolean(true);
  EXPECT_EQ(ByteDifference(ReadBytes(dir / "userfile.usr"), golden.b), "");
  ASSERT_TRUE(f.Open(dir / "userfile.usr", false));
  // Reading works straight after Open here; no IsValidFile call comes first.
  ASSERT_EQ(f.ReadUserList(), kReadOk);
  EXPECT_EQ(f.GetUsers(), (std::vector<CUserItem>{a, b}));
  f.Close();

  // The same reader object is used for each cut, and it still holds the two users of the read
  // above when the loop starts. A refused read therefore has to empty the user list and not just
  // leave it alone.
  for (size_t cut = 600; cut < golden.b.size(); ++cut) {
    WriteBytes(dir / "cut.usr", std::vector<uint8_t>(golden.b.begin(), golden.b.begin() + long(cut)));
    ASSERT_TRUE(f.Open(dir / "cut.usr", false));
    EXPECT_EQ(f.ReadUserList(), kReadNotValid) << cut;
    EXPECT_TRUE(f.GetUsers().empty());
    f.Close();
  }
  fs::remove_all(dir);
}

// Makes a save run out of room in the middle and checks three things: the failure is reported, the
// old bytes stay, and no unfinished file is left behind.
TEST(ListFileSave, AFailedSaveKeepsTheOldFileAndSaysSo) {
  auto dir = ScratchDir();
  const fs::path path = dir / "userfile.usr";
  WriteBytes(path, {'o', 'l', 'd'});
  // The file-size limit holds for a whole process, so it is set in a child; in the parent it would
  // also hit the tests that run afterwards.
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit lim {700, 700};  // room for the header, not for the users
    setrlimit(RLIMIT_FSIZE, &lim);
    CUserFile w;
    if (!w.Open(path, true)) _exit(10);
    w.WriteHeader();
    // Fifty names of 40 characters take at least 50 * 44 = 2200 bytes with their lengths, far over
    // the limit of 700.
    std::vector<CUserItem> many(50);
    for (auto& u : many) u.SetName(std::string(40, 'n'));
    int wrote = w.WriteUserList(many);
    bool closed = w.Close();
    // The failure must show in the write result, in Close and in LastError together. The child
    // reports through its exit status: 10 means Open failed, 11 that one of the three was wrong.
    // _exit skips the exit handlers and stream buffers inherited from the parent.
    _exit(wrote == 0 && !closed && w.LastError() == 112 ? 0 : 11);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // One entry in the folder means the list itself and nothing beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

// A save over a list that another handle holds is refused with 32; a save abandoned by destroying
// the writer without Close keeps the old list. Neither leaves anything beside it.
TEST(ListFileSave, AHeldOrAbandonedSaveKeepsTheOldFile) {
  auto dir = ScratchDir();
  const fs::path path = dir / "systemlist.stm";
  struct Row {
    const char* what;
    bool held;
  } rows[] = {{"held by a reader", true}, {"abandoned", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    WriteBytes(path, {'o', 'l', 'd'});
    CTrackFile reader;
    if (r.held) {
      // The reader stays open until after the writer's scope, so the writer meets a file that is
      // in use.
      ASSERT_TRUE(reader.Open(path, false));
    }
    {
      // Declared in an inner scope so that its destructor runs before the checks below; that
      // destructor is the only end the abandoned save gets.
      CTrackFile w;
      EXPECT_EQ(w.Open(path, true), !r.held);
      if (r.held) {
        EXPECT_EQ(w.LastError(), 32u);
      } else {
        // Puts something into the new version, so that there is unfinished data to discard.
        w.WriteLVint32(1);
      }
    }
    reader.Close();
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  fs::remove_all(dir);
}

// A list saved under the same name by another program (a second editor, a transfer) while this
// save was being written is never replaced: the save fails with 80, and only that list is left.
TEST(ListFileSave, AListSavedByAnotherProgramMeanwhileIsKept) {
  auto dir = ScratchDir();
  const fs::path path = dir / "userfile.usr";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "over the list there at the start" : "under a new name");
    // Clears what the pass before left; on the first pass there is nothing to remove, which
    // fs::remove accepts.
    fs::remove(path);
    if (existed) WriteBytes(path, {'o', 'l', 'd'});
    CUserFile w;
    ASSERT_TRUE(w.Open(path, true));
    w.WriteHeader();
    WriteBytes(dir / "theirs.new", {'t', 'h', 'e', 'i', 'r', 's'});
    // The rename puts a different file under the name instead of rewriting the old one, while the
    // writer is still open. In the first pass the name was free when the save began, and the
    // newcomer must be kept there as well.
    fs::rename(dir / "theirs.new", path);
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.LastError(), 80u);
    EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  fs::remove_all(dir);
}

// A save that may replace only the list the user agreed to lose. A list that another program saves
// under the name after that agreement (or where no file was there to agree to) is kept: Close says
// 80 and the new version waits, whole, for the user's next answer. Agreed anew, it takes the name,
// and the file it put there is the one the writer knows; abandoned, it leaves only their list.
TEST(ListFileSave, ASaveReplacesOnlyTheAgreedListAndWaitsForTheNextAnswer) {
  auto dir = ScratchDir();
  const fs::path path = dir / "userfile.usr";
  const std::vector<uint8_t> theirs{'t', 'h', 'e', 'i', 'r', 's'};
  CUserItem user;
  user.SetName("Ann");
  user.SetPIN(1, 2, 3, 4);
  const struct {
    const char* what;
    bool fileAtTheStart;
    bool agreedAnew;
  } rows[] = {{"over the agreed list, agreed anew", true, true},
              {"over the agreed list, abandoned", true, false},
              {"where no file was, agreed anew", false, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(path);
    if (r.fileAtTheStart) WriteBytes(path, {'o', 'l', 'd'});
    CUserFile w;
    // The look is taken before the other program acts, so it stands for what the user agreed to
    // lose: the old list, or no file in the third row.
    ASSERT_TRUE(w.OpenToReplace(path, platform::FileAtName::Look(path)));
    w.WriteHeader();
    ASSERT_EQ(w.WriteUserList({user}), 1);
    WriteBytes(dir / "theirs.new", theirs);
    fs::rename(dir / "theirs.new", path);
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.LastError(), 80u);
    // After this refusal the writer stays open with its content, so either Agree and a second
    // Close or Abort must follow.
    EXPECT_TRUE(w.IsOpen());
    EXPECT_EQ(ReadBytes(path), theirs);
    if (r.agreedAnew) {
      // A fresh look at the path now describes their list, which makes that list the one that may
      // be replaced. Nothing is written again before the second Close, yet the file read back
      // below holds the user in full.
      w.Agree(platform::FileAtName::Look(path));
      EXPECT_TRUE(w.Close());
      CUserFile read;
      ASSERT_TRUE(read.Open(path, false));
      ASSERT_EQ(read.IsValidFile(), 1);
      ASSERT_EQ(read.ReadUserList(), kReadOk);
      ASSERT_EQ(read.GetUsers().size(), 1u);
      EXPECT_EQ(read.GetUsers()[0].GetName(), "Ann");
      read.Close();
      // Compares with the file now at the path, so the writer must have recorded the identity of
      // what it placed.
      EXPECT_TRUE(w.PlacedFile().IsUnchangedAt(path));
    } else {
      w.Abort();
      EXPECT_EQ(ReadBytes(path), theirs);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  fs::remove_all(dir);
}

// The file a list was read from is the one its name led to just before the read: a list that another
// program puts in its place afterwards, or writes into, is another file. A list that could not be
// opened was read from no file.
TEST(ListFileOpen, TheFileReadIsTheOneTheNameLedToBeforeTheRead) {
  auto dir = ScratchDir();
  const fs::path path = dir / "systemlist.stm";
  const struct {
    const char* what;
    // A plain function pointer is enough, as the lambdas in the rows capture nothing.
    void (*meanwhile)(const fs::path&);
    bool same;
  } rows[] = {
      {"left alone", [](const fs::path&) {}, true},
      {"replaced",
       [](const fs::path& p) {
         // The replacement has the same three bytes as the original, so comparing contents would
         // not notice it; only the file's identity tells the two apart.
         WriteBytes(p.string() + ".new", {'o', 'l', 'd'});
         fs::rename(p.string() + ".new", p);
       },
       false},
      {"written into", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(path);
    WriteBytes(path, {'o', 'l', 'd'});
    CTrackFile read;
    ASSERT_TRUE(read.Open(path, false));
    // Closed before the other program acts: OpenedFile must still answer for the file that was
    // read once the handle is gone.
    read.Close();
    r.meanwhile(path);
    EXPECT_EQ(read.OpenedFile().IsUnchangedAt(path), r.same);
  }
  CTrackFile missing;
  EXPECT_FALSE(missing.Open(dir / "missing.stm", false));
  EXPECT_TRUE(missing.OpenedFile().none());
  fs::remove_all(dir);
}

}  // namespace list_files_test
