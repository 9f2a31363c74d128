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

TEST(StillThere, OnlyGoneOrReplacedSayTheFileIsNoLongerThere) {
  EXPECT_FALSE(NoLongerThere(StillThere::Yes));
  EXPECT_TRUE(NoLongerThere(StillThere::Gone));
  EXPECT_TRUE(NoLongerThere(StillThere::Replaced));
  EXPECT_FALSE(NoLongerThere(StillThere::Unknown));
}

}  // namespace file_identity_test
