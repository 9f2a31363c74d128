// "The same file" on the host: a stamp tells a file from any that takes its place or any write to
// it, and SameFile tells an open file from another under its name.
#include "platform/file_identity.h"
#include "support/scratch_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>

namespace file_identity_test {

namespace fs = std::filesystem;
using namespace platform;

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshScratchFolder("identity");
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  fs::path dir_;
};

TEST_F(FileIdentityTest, AStampChangesWithTheFileAtItsNameOrAnyWriteToIt) {
  const fs::path file = dir_ / "results.xls";
  const struct {
    const char* what;
    std::function<void()> change;
    bool same;        // the stamp taken before still holds
    bool sameFile;    // the file opened before is still the one at the name
  } cases[] = {
      {"left alone", [] {}, true, true},
      {"read", [&] { std::ifstream(file).get(); }, true, true},
      {"renamed away and back", [&] { fs::rename(file, dir_ / "aside"); fs::rename(dir_ / "aside", file); }, true, true},
      {"written to, longer", [&] { std::ofstream(file, std::ios::app) << "more"; }, false, true},
      {"only its last write set back",
       [&] { fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1)); }, false, true},
      {"another saved over it",
       [&] { Put(dir_ / "new", "first line\r\n"); fs::rename(dir_ / "new", file); }, false, false},
      {"removed and written anew", [&] { fs::remove(file); Put(file, "first line\r\n"); }, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    Put(file, "first line\r\n");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::optional<FileStamp> before = StampOfPath(file);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(StampOfFile(fd), before);
    c.change();
    EXPECT_EQ(StampOfPath(file) == before, c.same);
    EXPECT_EQ(SameFile(fd, file), c.sameFile);
    // The open file keeps its own identity whatever its name leads to now.
    EXPECT_EQ(StampOfFile(fd)->inode, before->inode);
    ::close(fd);
  }
}

TEST_F(FileIdentityTest, NothingIsStampedWhereThereIsNoFile) {
  EXPECT_FALSE(StampOfPath(dir_ / "missing").has_value());
  EXPECT_FALSE(StampOfPath(dir_ / "no folder" / "missing").has_value());
  EXPECT_FALSE(StampOfFile(-1).has_value());
  EXPECT_FALSE(SameFile(-1, dir_));
  const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(SameFile(fd, dir_ / "missing"));
  EXPECT_TRUE(SameFile(fd, dir_ / "."));
  // A link leads to its file: the file is asked about, not the link.
  Put(dir_ / "target", "t");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_EQ(StampOfPath(dir_ / "link"), StampOfPath(dir_ / "target"));
  ::close(fd);
}

// A name that is a symbolic link is written where the link leads, through every link of a chain,
// each read from its own folder; a name without a link, or where nothing is, stays as it is. Links
// that go round, or more than the system follows, give no name to write.
TEST_F(FileIdentityTest, WhereLinksLeadFollowsEachLinkFromItsOwnFolder) {
  fs::create_directories(dir_ / "lists" / "old");
  Put(dir_ / "lists" / "crew.usr", "users");
  fs::create_symlink("lists/crew.usr", dir_ / "relative");
  fs::create_symlink(dir_ / "lists" / "crew.usr", dir_ / "absolute");
  // A chain: a relative link in a folder of its own, to a link beside it, to the file.
  fs::create_symlink("../../relative", dir_ / "lists" / "old" / "chained");
  fs::create_symlink("lists/gone.usr", dir_ / "dangling");
  fs::create_symlink("no folder/crew.usr", dir_ / "nowhere");
  fs::create_symlink("round-b", dir_ / "round-a");
  fs::create_symlink("round-a", dir_ / "round-b");
  fs::create_symlink("link-1", dir_ / "link-0");
  for (int i = 1; i <= 40; ++i)
    fs::create_symlink("link-" + std::to_string(i + 1), dir_ / ("link-" + std::to_string(i)));
  Put(dir_ / "link-41", "at the end of 41 links");
  fs::create_symlink("link-2", dir_ / "short-chain");
  const struct {
    const char* what;
    fs::path name;
    uint32_t error;
    fs::path file;  // where it leads, compared as the system finds it
  } cases[] = {
      {"a file", dir_ / "lists" / "crew.usr", 0, dir_ / "lists" / "crew.usr"},
      {"nothing", dir_ / "new.usr", 0, dir_ / "new.usr"},
      {"a folder", dir_ / "lists", 0, dir_ / "lists"},
      {"a relative link", dir_ / "relative", 0, dir_ / "lists" / "crew.usr"},
      {"an absolute link", dir_ / "absolute", 0, dir_ / "lists" / "crew.usr"},
      {"a chain", dir_ / "lists" / "old" / "chained", 0, dir_ / "lists" / "crew.usr"},
      {"a link to nothing", dir_ / "dangling", 0, dir_ / "lists" / "gone.usr"},
      {"a link into no folder", dir_ / "nowhere", 0, dir_ / "no folder" / "crew.usr"},
      {"40 links", dir_ / "short-chain", 0, dir_ / "link-41"},
      {"links that go round", dir_ / "round-a", 31, dir_ / "round-a"},
      {"41 links", dir_ / "link-0", 31, dir_ / "link-0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path file;
    EXPECT_EQ(WhereLinksLead(c.name, &file), c.error);
    EXPECT_EQ(fs::weakly_canonical(file.parent_path()) / file.filename(),
              fs::weakly_canonical(c.file.parent_path()) / c.file.filename());
    struct stat st {};
    if (c.error == 0 && ::lstat(file.c_str(), &st) == 0) {
      EXPECT_FALSE(S_ISLNK(st.st_mode)) << file;
    }
  }
  // The links themselves are as they were.
  EXPECT_EQ(fs::read_symlink(dir_ / "relative"), "lists/crew.usr");
  EXPECT_EQ(fs::read_symlink(dir_ / "lists" / "old" / "chained"), "../../relative");
}

TEST(StillThere, OnlyGoneOrReplacedSayTheFileIsNoLongerThere) {
  EXPECT_FALSE(NoLongerThere(StillThere::Yes));
  EXPECT_TRUE(NoLongerThere(StillThere::Gone));
  EXPECT_TRUE(NoLongerThere(StillThere::Replaced));
  EXPECT_FALSE(NoLongerThere(StillThere::Unknown));
}

}  // namespace file_identity_test
