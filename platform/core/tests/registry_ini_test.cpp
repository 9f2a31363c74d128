/*
 * Exercises the platform's registry store and its settings file against real files in a scratch
 * folder. Values go in through the platform's calls or as text written by hand, and come back
 * through a second reader, a second process or the raw bytes, so that what is checked is the file
 * and not only the memory of the object that wrote it. Much of it is about damage and
 * interference: broken lines, a left-over temporary file, a writer at work during reads, and a
 * file held by another handle. Results are compared with the platform's error numbers, where 0 is
 * success.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "support/scratch_folder.h"

namespace registry_ini_test {

using namespace platform;
namespace fs = std::filesystem;

namespace {
// Each test gets a fixture of its own, so the folder made in SetUp and removed in TearDown is the
// only thing the helpers and the tests share.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshScratchFolder("reg");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reads in binary, so CR LF comes back as it is on disk. A file that cannot be opened gives an
  // empty string, not a failure.
  std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};
// Tests that write the store's text by hand must spell this same key in its file form: in brackets
// and quotes, with each backslash doubled.
const std::u16string kKey = u"HKEY_LOCAL_MACHINE\\Software\\Test";
}  // namespace

TEST_F(StoreTest, TypedValuesRoundTripAndKeysIgnoreCase) {
  Registry reg(dir_ / "registry.txt");
  EXPECT_FALSE(reg.Query(kKey, u"sleep").has_value());
  ASSERT_EQ(reg.SetDword(kKey, u"sleep", 300), 0u);
  // The quote, the backslash and the line end would each break a line of the store if written raw,
  // and the two other letters lie outside ASCII.
  ASSERT_EQ(reg.SetString(kKey, u"name", u"Quote \" back\\slash \u00e9\u20ac\r\n"), 0u);
  // Key and value name both differ in case from what was written, so one lookup checks both.
  auto v = reg.Query(u"hkey_local_machine\\SOFTWARE\\test", u"SLEEP");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, RegType::Dword);
  EXPECT_EQ(v->dword, 300u);
  // A fresh reader of the same file sees the same values.
  Registry other(dir_ / "registry.txt");
  auto s = other.Query(kKey, u"name");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->type, RegType::String);
  EXPECT_EQ(s->text, u"Quote \" back\\slash \u00e9\u20ac\r\n");
  // Replacing a value with another type.
  ASSERT_EQ(reg.SetString(kKey, u"sleep", u"text"), 0u);
  EXPECT_EQ(reg.Query(kKey, u"sleep")->type, RegType::String);
  ASSERT_EQ(reg.DeleteValue(kKey, u"sleep"), 0u);
  EXPECT_FALSE(reg.Query(kKey, u"sleep"));
  // Deleting a value that is already gone is told with 2, file not found, rather than passed over
  // as success.
  EXPECT_EQ(reg.DeleteValue(kKey, u"sleep"), 2u);
}

TEST_F(StoreTest, BinaryValuesRoundTripByteForByte) {
  Registry reg(dir_ / "registry.txt");
  // Covers no bytes at all, zero bytes at the start and end, and high bytes. The last case stays
  // in the store, and the text search and the damage below rely on it.
  const std::vector<std::vector<uint8_t>> cases = {{}, {0x00}, {0x01, 0xa0, 0xff, 0x00}, std::vector<uint8_t>(28, 0x5a)};
  for (const auto& bytes : cases) {
    ASSERT_EQ(reg.SetBinary(kKey, u"AlarmHandle", bytes), 0u);
    const auto v = Registry(dir_ / "registry.txt").Query(kKey, u"alarmhandle");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegType::Binary);
    EXPECT_EQ(v->bytes, bytes);
  }
  EXPECT_NE(Slurp(dir_ / "registry.txt").find("\"AlarmHandle\"=hex:5a,5a,"), std::string::npos);
  // A damaged line reads as a missing value; the other values stay.
  ASSERT_EQ(reg.SetDword(kKey, u"kept", 7), 0u);
  std::string text = Slurp(dir_ / "registry.txt");
  // In turn: half a byte, a digit that is not hexadecimal, a wrong separator, and a comma with no
  // byte after it.
  for (const char* damaged : {"hex:5", "hex:5g", "hex:01;02", "hex:01,"}) {
    std::string broken = text;
    // Swaps everything from "hex:" to the end of that line. This hits AlarmHandle because it is
    // the only binary value, and each turn starts from the intact text, so damage does not add up.
    broken.replace(broken.find("hex:"), broken.find('\n', broken.find("hex:")) - broken.find("hex:"), damaged);
    std::ofstream(dir_ / "registry.txt", std::ios::binary) << broken;
    // The object was made before the file was changed behind its back, so a query has to notice
    // the new content.
    EXPECT_FALSE(reg.Query(kKey, u"AlarmHandle")) << damaged;
    EXPECT_EQ(reg.Query(kKey, u"kept")->dword, 7u) << damaged;
  }
}

TEST_F(StoreTest, SeveralValuesAreWrittenInOneRewrite) {
  const fs::path file = dir_ / "registry.txt";
  Registry reg(file);
  ASSERT_EQ(reg.SetDword(kKey, u"Kept", 7), 0u);
  ASSERT_EQ(reg.SetString(kKey, u"Name", u"old"), 0u);
  // Every rewrite puts a new file in the store's place: count them.
  const int watch = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The folder is watched, not the file, because a rename puts another file under the name.
  // Starting here leaves the two writes above out of the count.
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  std::vector<std::pair<std::u16string, RegValue>> values;
  for (int i = 0; i < 3; ++i) {
    RegValue v;
    v.type = RegType::Dword;
    v.dword = uint32_t(100 + i);
    values.emplace_back(u"Date" + std::u16string(1, char16_t(u'0' + i)), v);
  }
  RegValue name;
  name.type = RegType::String;
  name.text = u"new";
  values.emplace_back(u"NAME", name);  // names without case: replaces "Name"
  ASSERT_EQ(reg.SetValues(kKey, values), 0u);
  int rewrites = 0;
  // The bytes are read as inotify_event below, so the buffer needs that type's alignment.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      // Only a rename onto the store's own name counts. Events for other names, and the close
      // after writing, are passed over.
      if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == "registry.txt") ++rewrites;
      // Events vary in length: a fixed header, then len bytes of name with its padding. Stepping
      // by the header alone would land inside a name.
      p += sizeof(inotify_event) + e->len;
    }
  close(watch);
  EXPECT_EQ(rewrites, 1);
  for (int i = 0; i < 3; ++i) {
    const auto v = reg.Query(kKey, u"Date" + std::u16string(1, char16_t(u'0' + i)));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->dword, uint32_t(100 + i));
  }
  EXPECT_EQ(reg.Query(kKey, u"Name")->text, u"new");
  EXPECT_EQ(reg.Query(kKey, u"Kept")->dword, 7u);
  // A new key is made by it.
  ASSERT_EQ(reg.SetValues(kKey + u"\\Fresh", values), 0u);
  EXPECT_EQ(reg.Query(kKey + u"\\Fresh", u"Date2")->dword, 102u);
}

TEST_F(StoreTest, SubKeysAreListedOneLevelDown) {
  Registry reg(dir_ / "registry.txt");
  const std::u16string apps = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Apps";
  EXPECT_TRUE(reg.SubKeys(apps).empty());
  reg.SetString(apps + u"\\0001", u"Name", u"Generic Serial");
  reg.SetDword(apps + u"\\0002", u"Port", 3);
  reg.SetDword(apps + u"\\0002\\Deeper", u"x", 1);
  // Shares its first letters with Apps but is a sibling, so a plain prefix match would wrongly
  // list something for it.
  reg.SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\AppsOther", u"x", 1);
  EXPECT_EQ(reg.SubKeys(apps), (std::vector<std::u16string>{u"0001", u"0002"}));
  // A backslash at the end of the key changes nothing, nor does its case.
  EXPECT_EQ(reg.SubKeys(u"hkey_local_machine\\software\\apps\\"), (std::vector<std::u16string>{u"0001", u"0002"}));
  EXPECT_EQ(reg.SubKeys(apps + u"\\0002"), (std::vector<std::u16string>{u"Deeper"}));
}

TEST_F(StoreTest, DamagedFileReadsAsMissingValuesAndCanBeWrittenAgain) {
  const fs::path file = dir_ / "registry.txt";
  {
    // The inner block closes the stream, so the text is on disk before the store reads it.
    std::ofstream out(file, std::ios::binary);
    // One good value (0x2a is 42), one with bad digits, one with no closing quote, then raw bytes.
    // The length 10 is given because the garbage starts with a zero byte, which would end a plain
    // C string.
    out << "[\"HKEY_LOCAL_MACHINE\\\\Software\\\\Test\"]\n\"good\"=dword:0000002a\n\"bad\"=dword:zz\n\"cut\"=\"no end\n"
        << std::string("\0\xff\x01garbage", 10) << "\n";
  }
  Registry reg(file);
  ASSERT_TRUE(reg.Query(kKey, u"good"));
  EXPECT_EQ(reg.Query(kKey, u"good")->dword, 42u);
  EXPECT_FALSE(reg.Query(kKey, u"bad"));
  EXPECT_FALSE(reg.Query(kKey, u"cut"));
  // Writing over a damaged value succeeds and makes it readable again.
  ASSERT_EQ(reg.SetDword(kKey, u"bad", 7), 0u);
  EXPECT_EQ(reg.Query(kKey, u"bad")->dword, 7u);

  std::ofstream(file, std::ios::binary) << "\x01\x02\x03 not a store at all";
  EXPECT_FALSE(reg.Query(kKey, u"good"));
}

// The store and the settings file read alike with either line end, with blank lines, and without a
// line feed after their last line (a copy edited on the PC may have any of them).
TEST_F(StoreTest, StoreAndIniLinesReadAlikeWhateverTheirLineEnds) {
  // Each blank text mixes both line ends, so a file need not keep to one kind.
  const struct {
    const char* what;
    const char* eol;
    const char* blank;
    const char* last;
  } ends[] = {
      {"line feeds", "\n", "", "\n"},
      {"CR LF", "\r\n", "", "\r\n"},
      {"CR LF, blank lines, no last line feed", "\r\n", "\r\n\n", ""},
      {"line feeds, blank lines, no last line feed", "\n", "\n\r\n", ""},
  };
  const fs::path regFile = dir_ / "registry.txt";
  const fs::path iniFile = dir_ / "Orvalis5.ini";
  for (const auto& e : ends) {
    SCOPED_TRACE(e.what);
    const std::string eol = e.eol, blank = e.blank;
    std::ofstream(regFile, std::ios::binary) << blank << "[\"HKEY_LOCAL_MACHINE\\\\Software\\\\Test\"]" << eol
                                             << blank << "\"count\"=dword:0000002a" << eol << blank
                                             << "\"name\"=\"last\"" << e.last;
    Registry reg(regFile);
    ASSERT_TRUE(reg.Query(kKey, u"count"));
    EXPECT_EQ(reg.Query(kKey, u"count")->dword, 42u);
    ASSERT_TRUE(reg.Query(kKey, u"name"));
    EXPECT_EQ(reg.Query(kKey, u"name")->text, u"last");

    std::ofstream(iniFile, std::ios::binary) << blank << "[Port]" << eol << blank << "Number=3" << eol << blank
                                             << "Name=last" << e.last;
    EXPECT_EQ(IniReadInt(iniFile, "Port", "Number", 0), 3);
    EXPECT_EQ(IniReadString(iniFile, "Port", "Name", ""), "last");
  }
}

TEST_F(StoreTest, CrashBetweenWriteAndRenameKeepsTheOldStore) {
  const fs::path file = dir_ / "registry.txt";
  Registry reg(file);
  ASSERT_EQ(reg.SetDword(kKey, u"a", 1), 0u);
  // A writer that died after writing part of its temporary file and before the rename.
  std::ofstream(file.string() + ".tmp99999", std::ios::binary) << "[\"HKEY_LOCAL_MACHINE\\\\Soft";
  // The left-over file is neither read in place of the store nor in the way of the next write.
  EXPECT_EQ(reg.Query(kKey, u"a")->dword, 1u);
  ASSERT_EQ(reg.SetDword(kKey, u"b", 2), 0u);
  EXPECT_EQ(reg.Query(kKey, u"a")->dword, 1u);
  EXPECT_EQ(reg.Query(kKey, u"b")->dword, 2u);
}

TEST_F(StoreTest, AnotherProcessAlwaysReadsAWholeStore) {
  const fs::path file = dir_ / "registry.txt";
  Registry reg(file);
  // Present in every state the writer produces, so a read that finds it missing or short has seen
  // an incomplete store.
  std::u16string big(2000, u'x');
  ASSERT_EQ(reg.SetString(kKey, u"big", big), 0u);
  ASSERT_EQ(reg.SetDword(kKey, u"counter", 0), 0u);
  pid_t pid = fork();
  if (pid == 0) {
    Registry w(file);
    for (uint32_t i = 1; i <= 300; ++i)
      if (w.SetDword(kKey, u"counter", i) != 0) _exit(1);
    // _exit ends the child at once. Returning would run the rest of the test and TearDown there,
    // deleting the folder under the parent.
    _exit(0);
  }
  int torn = 0;
  uint32_t last = 0;
  for (int i = 0; i < 300; ++i) {
    auto c = reg.Query(kKey, u"counter");
    auto b = reg.Query(kKey, u"big");
    if (!c || !b || b->text != big) ++torn;
    if (c) {
      // The writer only counts up, so a smaller number would mean an older store had come back.
      EXPECT_GE(c->dword, last);
      last = c->dword;
    }
  }
  int status = 0;
  // Waiting first guarantees the last write is done before 300 is expected.
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(reg.Query(kKey, u"counter")->dword, 300u);
}

TEST_F(StoreTest, IniSectionsKeysAndDefaults) {
  // The folder "sub" does not exist yet: reads give their defaults, and the first write has to
  // create it.
  const fs::path file = dir_ / "sub" / "Orvalis5.ini";
  EXPECT_EQ(IniReadString(file, "Settings", "LastDir", "none"), "none");
  EXPECT_EQ(IniReadInt(file, "Settings", "Edition", 3), 3);
  ASSERT_TRUE(IniWriteString(file, "Settings", "LastDir", "C:\\Data Files"));
  ASSERT_TRUE(IniWriteString(file, "Settings", "Edition", "1"));
  ASSERT_TRUE(IniWriteString(file, "Other", "Edition", "2"));
  EXPECT_EQ(Slurp(file), "[Settings]\r\nLastDir=C:\\Data Files\r\nEdition=1\r\n[Other]\r\nEdition=2\r\n");
  EXPECT_EQ(IniReadString(file, "settings", "lastdir", ""), "C:\\Data Files");
  EXPECT_EQ(IniReadInt(file, "OTHER", "edition", 0), 2);

  IniFile ini;
  // The first of two k lines wins, spaces around name and value are dropped, a line without "=" is
  // skipped, "[B" opens no section B, and the second [A] adds to the first.
  ini.Parse("; comment\n[A]\nk = v \nk=second\nbroken line\n[B\nx=1\n[A]\nj=2\n");
  EXPECT_EQ(ini.GetString("A", "k"), "v");
  EXPECT_EQ(ini.GetString("A", "j"), "2");
  EXPECT_EQ(ini.GetInt("A", "k", 9), 0);  // present but not a number
  EXPECT_FALSE(ini.HasKey("B", "x"));
  ini.RemoveKey("A", "k");
  // The second k line must not come to light once the first is removed.
  EXPECT_FALSE(ini.HasKey("A", "k"));
}

// A store or settings file that exists but cannot be read at the moment keeps every value: the
// write fails with the read's error and leaves the file as it was. Only a missing file starts empty.
TEST_F(StoreTest, AFailedReadNeverEmptiesTheStoreOrTheIniFile) {
  const std::string iniText = "[Port]\r\nNumber=3\r\n[Access]\r\nLevel=2\r\n";
  struct Row {
    const char* what;
    bool hold;            // another handle holds the file without sharing
    bool missingFolder;   // neither the file nor its folder exist
    uint32_t expected;
  } rows[] = {
      {"held by another handle", true, false, 32},
      {"missing file", false, false, 0},
      {"missing folder", false, true, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const fs::path folder = dir_ / (r.missingFolder ? "new-folder" : "existing");
    // Rows can share a folder name, so what an earlier row left is cleared first.
    fs::remove_all(folder);
    const fs::path regFile = folder / "registry.txt";
    const fs::path iniFile = folder / "Orvalis5.ini";
    std::string regBefore, iniBefore;
    if (!r.missingFolder) {
      fs::create_directories(folder);
      Registry seed(regFile);
      ASSERT_EQ(seed.SetDword(kKey, u"keep", 11), 0u);
      ASSERT_EQ(seed.SetString(kKey, u"text", u"kept"), 0u);
      std::ofstream(iniFile, std::ios::binary) << iniText;
      regBefore = Slurp(regFile);
      iniBefore = Slurp(iniFile);
    }
    File regHolder, iniHolder;
    if (r.hold) {
      // Sharing nothing makes the opens below fail with 32, a sharing violation.
      ASSERT_EQ(regHolder.Open(regFile, kReadWrite, kShareNone, Disposition::OpenExisting), 0u);
      ASSERT_EQ(iniHolder.Open(iniFile, kReadWrite, kShareNone, Disposition::OpenExisting), 0u);
    }
    Registry reg(regFile);
    EXPECT_EQ(reg.SetDword(kKey, u"new", 5), r.expected);
    IniFile ini(iniFile);
    EXPECT_EQ(ini.Load(), r.expected);
    EXPECT_EQ(IniWriteString(iniFile, "Port", "Number", "4"), r.expected == 0);
    // The holds must go before the checks, since the store and the settings file could not be read
    // through them.
    regHolder.Close();
    iniHolder.Close();
    if (r.expected != 0) {
      EXPECT_EQ(Slurp(regFile), regBefore);
      EXPECT_EQ(Slurp(iniFile), iniBefore);
      EXPECT_EQ(reg.Query(kKey, u"keep")->dword, 11u);
      EXPECT_EQ(IniReadString(iniFile, "Access", "Level", ""), "2");
    } else {
      EXPECT_EQ(reg.Query(kKey, u"new")->dword, 5u);
      EXPECT_EQ(IniReadString(iniFile, "Port", "Number", ""), "4");
    }
  }
}

// A settings object keeps what it loaded when a later load fails.
TEST_F(StoreTest, IniLoadThatFailsKeepsWhatWasLoaded) {
  const fs::path file = dir_ / "Orvalis5.ini";
  std::ofstream(file, std::ios::binary) << "[Port]\r\nNumber=3\r\n";
  IniFile ini(file);
  ASSERT_EQ(ini.Load(), 0u);
  File holder;
  ASSERT_EQ(holder.Open(file, kReadWrite, kShareNone, Disposition::OpenExisting), 0u);
  EXPECT_EQ(ini.Load(), 32u);
  // The default 0 differs from the stored 3, so an object emptied by the failed load would show
  // here.
  EXPECT_EQ(ini.GetInt("Port", "Number", 0), 3);
}

}  // namespace registry_ini_test
