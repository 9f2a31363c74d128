#include "platform/file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/file_identity.h"
#include "support/scratch_folder.h"
#include "support/wait_until.h"

namespace file_test {

using namespace platform;
namespace fs = std::filesystem;

namespace {
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = FreshScratchFolder("file");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The replacing file's tests run twice: with the new version an unnamed file until it takes the
// target's name, and with it under a name of its own from the start, as on file systems without
// unnamed files.
class ReplacingFileTest : public FileTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ReplacingFile::MakeUnnamedVersions(GetParam());
  }
  void TearDown() override {
    ReplacingFile::MakeUnnamedVersions(true);
    FileTest::TearDown();
  }
};
INSTANTIATE_TEST_SUITE_P(Versions, ReplacingFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Unnamed" : "Named"; });

// Runs `body` in a child process and returns what it returned (its exit status).
template <typename F>
int InChild(F body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST(ErrorMapping, OneTableFromErrno) {
  struct Row {
    int errnum;
    uint32_t expected;
  } rows[] = {
      {0, 0},           {ENOTDIR, 3},   {EACCES, 5},   {EPERM, 5},     {EISDIR, 5},   {EROFS, 5},
      {EWOULDBLOCK, 32}, {EEXIST, 80},  {ENOSPC, 112}, {EFBIG, 112},   {EDQUOT, 112}, {EMFILE, 4},
      {EBADF, 6},        {ENOMEM, 8},   {ENAMETOOLONG, 206}, {EINVAL, 87}, {ENOTEMPTY, 145}, {EIO, 31},
      {ENOLCK, 167},
  };
  for (const auto& r : rows) EXPECT_EQ(ErrorFromErrno(r.errnum), r.expected) << strerror(r.errnum);
  // ENOENT depends on the folder: a missing file in an existing folder is 2, else 3.
  EXPECT_EQ(ErrorFromErrno(ENOENT, "/tmp/surely-missing-file"), 2u);
  EXPECT_EQ(ErrorFromErrno(ENOENT, "/tmp/surely-missing-folder/x"), 3u);
}

TEST_F(FileTest, MissingFileAndMissingFolderAreTold) {
  File f;
  EXPECT_EQ(f.Open(dir_ / "nope.bin", kRead, kShareRead, Disposition::OpenExisting), 2u);
  EXPECT_EQ(f.Open(dir_ / "nofolder" / "nope.bin", kRead, kShareRead, Disposition::OpenExisting), 3u);
  EXPECT_EQ(f.Open(dir_ / "nofolder" / "new.bin", kWrite, kShareNone, Disposition::CreateAlways), 3u);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(FileTest, DispositionsAndRoundTrip) {
  const fs::path p = dir_ / "a.bin";
  File f;
  ASSERT_EQ(f.Open(p, kReadWrite, kShareNone, Disposition::CreateNew), 0u);
  const char data[] = "0123456789";
  size_t done = 0;
  ASSERT_EQ(f.Write(data, 10, &done), 0u);
  EXPECT_EQ(done, 10u);
  uint64_t size = 0, pos = 0;
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 10u);
  ASSERT_EQ(f.Seek(4, SeekFrom::Begin, &pos), 0u);
  EXPECT_EQ(pos, 4u);
  ASSERT_EQ(f.SetEnd(), 0u);
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(f.Seek(-2, SeekFrom::End, &pos), 0u);
  char buf[8] = {};
  ASSERT_EQ(f.Read(buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 2u);  // a short read at the end is not an error
  EXPECT_EQ(std::string(buf, 2), "23");
  EXPECT_EQ(f.Close(), 0u);

  EXPECT_EQ(f.Open(p, kWrite, kShareNone, Disposition::CreateNew), 80u);
  ASSERT_EQ(f.Open(p, kReadWrite, kShareNone, Disposition::OpenAlways), 0u);
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 4u);
  f.Close();
  ASSERT_EQ(f.Open(p, kWrite, kShareNone, Disposition::TruncateExisting), 0u);
  ASSERT_EQ(f.Size(&size), 0u);
  EXPECT_EQ(size, 0u);
  f.Close();
  EXPECT_EQ(f.Open(dir_ / "missing", kWrite, kShareNone, Disposition::TruncateExisting), 2u);
  ASSERT_EQ(f.Open(dir_ / "fresh", kWrite, kShareNone, Disposition::OpenAlways), 0u);
  EXPECT_TRUE(FileExists(dir_ / "fresh"));
}

TEST_F(FileTest, ReadAtReadsWhereAskedAndLeavesThePosition) {
  const fs::path p = dir_ / "r.bin";
  File f;
  ASSERT_EQ(f.Open(p, kReadWrite, kShareNone, Disposition::CreateNew), 0u);
  ASSERT_EQ(f.Write("0123456789", 10), 0u);
  ASSERT_EQ(f.Seek(3, SeekFrom::Begin), 0u);
  char buf[8] = {};
  size_t done = 99;
  ASSERT_EQ(f.ReadAt(5, buf, 4, &done), 0u);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buf, 4), "5678");
  ASSERT_EQ(f.ReadAt(7, buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 3u);  // short at the end of the file, not an error
  EXPECT_EQ(std::string(buf, 3), "789");
  ASSERT_EQ(f.ReadAt(10, buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(f.ReadAt(1000, buf, sizeof buf, &done), 0u);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f.ReadAt(uint64_t(1) << 63, buf, sizeof buf, &done), 87u);
  EXPECT_EQ(done, 0u);
  uint64_t pos = 0;
  ASSERT_EQ(f.Tell(&pos), 0u);
  EXPECT_EQ(pos, 3u);  // where the last Seek left it
  ASSERT_EQ(f.Read(buf, 2, &done), 0u);
  EXPECT_EQ(std::string(buf, 2), "34");
  f.Close();
  EXPECT_EQ(f.ReadAt(0, buf, 1, &done), 6u);
}

TEST_F(FileTest, ExclusiveOpenRefusesSecondOpenerHereAndInAnotherProcess) {
  const fs::path p = dir_ / "locked.bin";
  File owner;
  ASSERT_EQ(owner.Open(p, kReadWrite, kShareNone, Disposition::CreateAlways), 0u);
  ASSERT_EQ(owner.Write("abc", 3), 0u);
  File second;
  EXPECT_EQ(second.Open(p, kRead, kShareRead, Disposition::OpenExisting), 32u);
  EXPECT_EQ(second.Open(p, kWrite, kShareNone, Disposition::CreateAlways), 32u);
  int child = InChild([&] {
    File f;
    return int(f.Open(p, kRead, kShareReadWrite, Disposition::OpenExisting));
  });
  EXPECT_EQ(child, 32);
  // A refused CreateAlways must not have cut the owner's file.
  uint64_t size = 0;
  ASSERT_EQ(owner.Size(&size), 0u);
  EXPECT_EQ(size, 3u);
  owner.Close();
  EXPECT_EQ(second.Open(p, kRead, kShareRead, Disposition::OpenExisting), 0u);
  File third;
  EXPECT_EQ(third.Open(p, kRead, kShareRead, Disposition::OpenExisting), 0u);  // shared readers coexist
}

TEST_F(FileTest, FullDiskIs112AndDoesNotKillTheProcess) {
  const fs::path p = dir_ / "big.bin";
  int child = InChild([&] {
    struct rlimit lim {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 200;
    File f;
    if (f.Open(p, kWrite, kShareNone, Disposition::CreateAlways) != 0) return 201;
    std::string block(3000, 'x');
    if (f.Write(block.data(), block.size()) != 0) return 202;
    size_t done = 0;
    return int(f.Write(block.data(), block.size(), &done));
  });
  EXPECT_EQ(child, 112);
}

TEST_F(FileTest, RenameNeverReplaces) {
  ASSERT_EQ(WriteFileAtomically(dir_ / "a", "A", 1), 0u);
  ASSERT_EQ(WriteFileAtomically(dir_ / "b", "B", 1), 0u);
  EXPECT_EQ(MoveFileNoReplace(dir_ / "a", dir_ / "b"), 80u);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(dir_ / "b", bytes), 0u);
  EXPECT_EQ(bytes, std::vector<uint8_t>{'B'});
  EXPECT_EQ(MoveFileNoReplace(dir_ / "a", dir_ / "c"), 0u);
  EXPECT_FALSE(FileExists(dir_ / "a"));
  EXPECT_TRUE(FileExists(dir_ / "c"));
  EXPECT_EQ(MoveFileNoReplace(dir_ / "missing", dir_ / "d"), 2u);
  EXPECT_EQ(MoveFileNoReplace(dir_ / "c", dir_ / "nofolder" / "d"), 3u);
  EXPECT_EQ(DeleteFile(dir_ / "c"), 0u);
  EXPECT_EQ(DeleteFile(dir_ / "c"), 2u);
  EXPECT_EQ(CreateDirectory(dir_ / "sub"), 0u);
  EXPECT_EQ(CreateDirectory(dir_ / "sub"), 183u);
  EXPECT_TRUE(DirectoryExists(dir_ / "sub"));
  DiskSpace space;
  ASSERT_EQ(GetDiskFreeSpace(dir_, space), 0u);
  EXPECT_GT(space.totalBytes, 0u);
  EXPECT_LE(space.totalFreeBytes, space.totalBytes);
}

TEST_F(FileTest, AtomicWriteKeepsOldFileOnFailure) {
  const fs::path p = dir_ / "list.usr";
  ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  int child = InChild([&] {
    struct rlimit lim {2, 2};
    setrlimit(RLIMIT_FSIZE, &lim);
    return int(WriteFileAtomically(p, "new contents", 12));
  });
  EXPECT_EQ(child, 112);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(p, bytes), 0u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
}

// What another process may do with a file while this one holds it, for each share mode of the
// holder: read, write, rename (MoveFileNoReplace) and delete. Denied uses fail with 32 and leave
// the file where and as it was.
TEST_F(FileTest, ShareModeOfTheHolderDecidesWhatAnotherProcessMayDo) {
  enum : int { kReadOk = 1, kWriteOk = 2, kRenameOk = 4, kDeleteOk = 8, kOtherError = 64 };
  struct Row {
    const char* what;
    uint32_t share;
    int allowed;
  } rows[] = {
      {"share none", kShareNone, 0},
      {"share read", kShareRead, kReadOk},
      {"share write", kShareWrite, kWriteOk | kRenameOk | kDeleteOk},
      {"share read and write", kShareReadWrite, kReadOk | kWriteOk | kRenameOk | kDeleteOk},
  };
  const fs::path p = dir_ / "held.log";
  const fs::path moved = dir_ / "moved.log";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(WriteFileAtomically(p, "rows", 4), 0u);
    File holder;
    ASSERT_EQ(holder.Open(p, kReadWrite, r.share, Disposition::OpenExisting), 0u);
    const int got = InChild([&] {
      int ok = 0;
      auto note = [&](uint32_t e, int bit) {
        if (e == 0) ok |= bit;
        else if (e != kErrSharingViolation) ok |= kOtherError;
      };
      File f;
      note(f.Open(p, kRead, kShareReadWrite, Disposition::OpenExisting), kReadOk);
      f.Close();
      note(f.Open(p, kWrite, kShareReadWrite, Disposition::OpenExisting), kWriteOk);
      f.Close();
      const uint32_t e = MoveFileNoReplace(p, moved);
      note(e, kRenameOk);
      if (e == 0 && MoveFileNoReplace(moved, p) != 0) ok |= kOtherError;
      note(DeleteFile(p), kDeleteOk);
      return ok;
    });
    EXPECT_EQ(got, r.allowed);
    if (!(r.allowed & kDeleteOk)) {
      std::vector<uint8_t> bytes;
      holder.Close();
      ASSERT_EQ(ReadWholeFile(p, bytes), 0u);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "rows");
    }
    EXPECT_FALSE(FileExists(moved));
  }
}

// Both sides count: a second handle must share what the first one does, and the first must share
// what the second one asks for. Two writers that each let others only read cannot both get in.
TEST_F(FileTest, EachOpenMustShareWhatTheOtherDoes) {
  struct Row {
    uint32_t firstAccess, firstShare, secondAccess, secondShare, expected;
  } rows[] = {
      {kWrite, kShareRead, kWrite, kShareRead, 32},
      {kWrite, kShareRead, kRead, kShareReadWrite, 0},
      {kWrite, kShareRead, kRead, kShareRead, 32},  // the second would keep the first from writing
      {kRead, kShareRead, kRead, kShareRead, 0},
      {kRead, kShareRead, kWrite, kShareReadWrite, 32},
      {kRead, kShareReadWrite, kWrite, kShareRead, 0},
      {kWrite, kShareReadWrite, kRead, kShareRead, 32},
      {kWrite, kShareWrite, kWrite, kShareWrite, 0},
      {kWrite, kShareWrite, kRead, kShareReadWrite, 32},
      {kReadWrite, kShareReadWrite, kReadWrite, kShareReadWrite, 0},
      {kRead, kShareNone, kRead, kShareReadWrite, 32},
  };
  const fs::path p = dir_ / "two.bin";
  ASSERT_EQ(WriteFileAtomically(p, "x", 1), 0u);
  for (const auto& r : rows) {
    File first;
    ASSERT_EQ(first.Open(p, r.firstAccess, r.firstShare, Disposition::OpenExisting), 0u);
    const int inChild = InChild([&] {
      File second;
      return int(second.Open(p, r.secondAccess, r.secondShare, Disposition::OpenExisting));
    });
    File second;
    const uint32_t inProcess = second.Open(p, r.secondAccess, r.secondShare, Disposition::OpenExisting);
    EXPECT_EQ(uint32_t(inChild), r.expected) << r.firstAccess << "/" << r.firstShare << " then " << r.secondAccess
                                             << "/" << r.secondShare;
    EXPECT_EQ(inProcess, r.expected);
  }
}

// A log being written cannot be deleted or renamed from under its writer; once closed it can.
TEST_F(FileTest, AnOpenLogCannotBeDeletedOrRenamed) {
  const fs::path p = dir_ / "20240305_090809.log";
  File writer;
  ASSERT_EQ(writer.Open(p, kWrite, kShareNone, Disposition::CreateNew), 0u);
  EXPECT_EQ(DeleteFile(p), 32u);
  EXPECT_EQ(MoveFileNoReplace(p, dir_ / "other.log"), 32u);
  ASSERT_EQ(writer.Write("row", 3), 0u);
  writer.Close();
  EXPECT_EQ(MoveFileNoReplace(p, dir_ / "other.log"), 0u);
  EXPECT_EQ(DeleteFile(dir_ / "other.log"), 0u);
}

namespace {
std::string Contents(const fs::path& p) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(p, bytes) != 0) return "<unreadable>";
  return std::string(bytes.begin(), bytes.end());
}
}  // namespace

// A replacement takes the old file's place only on Commit; every other ending leaves the old file
// whole and no temporary behind.
TEST_P(ReplacingFileTest, ReplacingFileCommitsOnlyWhenAskedAndKeepsTheOldFileOtherwise) {
  enum class Ending { Commit, Destroy, Discard, HeldAtOpen, HeldAtOpenSharingRead, HeldBeforeCommit,
                      SharedWithWritersAtOpen, SecondWriter, ReaderBeforeCommit };
  struct Row {
    const char* what;
    Ending ending;
    uint32_t openResult, commitResult;
    const char* after;
  } rows[] = {
      {"committed", Ending::Commit, 0, 0, "new"},
      {"destroyed without a commit", Ending::Destroy, 0, 0, "old"},
      {"discarded", Ending::Discard, 0, 0, "old"},
      {"target held without sharing", Ending::HeldAtOpen, 32, 0, "old"},
      {"target held sharing reading only", Ending::HeldAtOpenSharingRead, 32, 0, "old"},
      {"target held before the commit", Ending::HeldBeforeCommit, 0, 32, "old"},
      {"target held by a handle that lets others write", Ending::SharedWithWritersAtOpen, 0, 0, "new"},
      {"another writer of the same target", Ending::SecondWriter, 32, 0, "old"},
      {"a reader that lets others replace the file", Ending::ReaderBeforeCommit, 0, 0, "new"},
  };
  const fs::path p = dir_ / "list.usr";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    File holder;
    if (r.ending == Ending::HeldAtOpen) {
      ASSERT_EQ(holder.Open(p, kRead, kShareNone, Disposition::OpenExisting), 0u);
    }
    if (r.ending == Ending::HeldAtOpenSharingRead) {
      ASSERT_EQ(holder.Open(p, kRead, kShareRead, Disposition::OpenExisting), 0u);
    }
    if (r.ending == Ending::SharedWithWritersAtOpen) {
      ASSERT_EQ(holder.Open(p, kRead, kShareReadWrite, Disposition::OpenExisting), 0u);
    }
    ReplacingFile other;
    if (r.ending == Ending::SecondWriter) {
      ASSERT_EQ(other.Open(p), 0u);
    }
    {
      ReplacingFile f;
      ASSERT_EQ(f.Open(p), r.openResult);
      if (r.openResult == 0) {
        ASSERT_EQ(f.file().Write("new", 3), 0u);
        EXPECT_EQ(Contents(p), "old") << "nothing changes before the commit";
        if (r.ending == Ending::HeldBeforeCommit) {
          ASSERT_EQ(holder.Open(p, kRead, kShareNone, Disposition::OpenExisting), 0u);
        }
        if (r.ending == Ending::ReaderBeforeCommit) {
          ASSERT_EQ(holder.Open(p, kRead, kShareReadWrite, Disposition::OpenExisting), 0u);
        }
        if (r.ending == Ending::Discard) f.Discard();
        if (r.ending != Ending::Destroy && r.ending != Ending::Discard) {
          EXPECT_EQ(f.Commit(), r.commitResult);
        }
      }
    }
    other.Discard();
    holder.Close();
    EXPECT_EQ(Contents(p), r.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
  }
}

TEST_P(ReplacingFileTest, ReplacingFileFailuresLeaveTheOldFileWhole) {
  const fs::path p = dir_ / "cal.cal";
  ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  // The disk fills up during the write.
  const int child = InChild([&] {
    struct rlimit lim {4, 4};
    setrlimit(RLIMIT_FSIZE, &lim);
    ReplacingFile f;
    if (f.Open(p) != 0) return 1;
    return int(f.file().Write("a longer new version", 20));
  });
  EXPECT_EQ(child, 112);
  EXPECT_EQ(Contents(p), "old");
  // The new version has the permissions asked for, not the old file's.
  {
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, 0600), 0u);
    ASSERT_EQ(f.file().Write("new", 3), 0u);
    ASSERT_EQ(f.Commit(), 0u);
  }
  EXPECT_EQ(Contents(p), "new");
  EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A missing folder is told at open.
  ReplacingFile f;
  EXPECT_EQ(f.Open(dir_ / "missing" / "x.cal"), 3u);
  EXPECT_EQ(f.Commit(), 6u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// The new version takes the place only of the file its writer agreed to replace: what another
// program did at the name between the agreement and the commit decides. A file saved there
// meanwhile is kept (80) and the new version waits for another agreement; nothing is left behind
// once it is discarded.
TEST_P(ReplacingFileTest, AReplacementTakesOnlyThePlaceOfTheFileItsWriterAgreedToReplace) {
  enum class Meanwhile { Nothing, SavedAnew, WrittenInPlace, Deleted, DeletedAndMadeAgain };
  struct Row {
    const char* what;
    bool fileAtAgreement;  // the name held "old" when the writer agreed
    Meanwhile meanwhile;
    uint32_t commitResult;
    const char* after;  // what the name holds after the commit
  } rows[] = {
      {"no file, none since", false, Meanwhile::Nothing, 0, "new"},
      {"no file, one saved since", false, Meanwhile::SavedAnew, 80, "theirs"},
      {"no file, one made in place since", false, Meanwhile::DeletedAndMadeAgain, 80, "theirs"},
      {"the agreed file unchanged", true, Meanwhile::Nothing, 0, "new"},
      {"the agreed file replaced by a save", true, Meanwhile::SavedAnew, 80, "theirs"},
      {"the agreed file written to", true, Meanwhile::WrittenInPlace, 80, "old and theirs"},
      {"the agreed file deleted", true, Meanwhile::Deleted, 0, "new"},
      {"the agreed file deleted and another made", true, Meanwhile::DeletedAndMadeAgain, 80, "theirs"},
  };
  const fs::path p = dir_ / "results.xls";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(p);
    if (r.fileAtAgreement) {
      ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    }
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, FileAtName::Look(p)), 0u);
    ASSERT_EQ(f.file().Write("new", 3), 0u);
    switch (r.meanwhile) {
      case Meanwhile::Nothing: break;
      case Meanwhile::SavedAnew:  // as another program saves: its own new file renamed over the name
        ASSERT_EQ(WriteFileAtomically(dir_ / "theirs.new", "theirs", 6), 0u);
        fs::rename(dir_ / "theirs.new", p);
        break;
      case Meanwhile::WrittenInPlace: {
        File in;
        ASSERT_EQ(in.Open(p, kWrite, kShareReadWrite, Disposition::OpenExisting), 0u);
        ASSERT_EQ(in.Seek(0, SeekFrom::End), 0u);
        ASSERT_EQ(in.Write(" and theirs", 11), 0u);
        break;
      }
      case Meanwhile::Deleted: ASSERT_EQ(DeleteFile(p), 0u); break;
      case Meanwhile::DeletedAndMadeAgain: {
        fs::remove(p);
        File in;
        ASSERT_EQ(in.Open(p, kWrite, kShareReadWrite, Disposition::CreateNew), 0u);
        ASSERT_EQ(in.Write("theirs", 6), 0u);
        break;
      }
    }
    EXPECT_EQ(f.Commit(), r.commitResult);
    EXPECT_EQ(Contents(p), r.after);
    if (r.commitResult == 80) {
      // The new version waits: agreed to now, it takes the place of the file there.
      EXPECT_TRUE(f.IsOpen());
      f.Agree(FileAtName::Look(p));
      EXPECT_EQ(f.Commit(), 0u);
      EXPECT_EQ(Contents(p), "new");
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
  }
  // A new version given up after the name was taken leaves no temporary either.
  ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  ReplacingFile f;
  ASSERT_EQ(f.Open(p, FileAtName()), 0u);
  EXPECT_EQ(f.Commit(), 80u);
  f.Discard();
  EXPECT_EQ(Contents(p), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

// The moment where a second writer matters most: the first one's new version is on the disk and
// about to take the target's name. A second writer, in this process or another, is refused then (32)
// as it would be at any moment since the first one's open; the first one's commit puts its own
// version in place, whole; once it is done, the second one replaces it in turn.
TEST_P(ReplacingFileTest, ASecondWriterIsRefusedUntilTheFirstOneHasPutItsVersionInPlace) {
  const fs::path p = dir_ / "crew.usr";
  for (const bool fileThere : {true, false}) {
    SCOPED_TRACE(fileThere ? "replacing a file" : "where no file is");
    fs::remove(p);
    if (fileThere) {
      ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    }
    ReplacingFile first;
    ASSERT_EQ(first.Open(p), 0u);
    ASSERT_EQ(first.file().Write("first", 5), 0u);
    uint32_t here = 0;
    int there = 0;
    std::string seenMeanwhile;
    first.At(ReplacingFile::Moment::BeforeTakingName, [&] {
      ReplacingFile second;
      here = second.Open(p);
      there = InChild([&] {
        ReplacingFile other;
        const uint32_t e = other.Open(p);
        if (e == 0 && other.file().Write("other", 5) == 0) other.Commit();
        return int(e);
      });
      seenMeanwhile = fs::exists(p) ? Contents(p) : "none";
    });
    EXPECT_EQ(first.Commit(), 0u);
    EXPECT_EQ(here, 32u);
    EXPECT_EQ(there, 32);
    EXPECT_EQ(seenMeanwhile, fileThere ? "old" : "none");
    EXPECT_EQ(Contents(p), "first") << "the first writer's own version, whole";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
    ASSERT_EQ(WriteFileAtomically(p, "second", 6), 0u);
    EXPECT_EQ(Contents(p), "second");
  }
}

// Two programs replace one file over and over while a third reads it: every read finds one whole
// version, every write is either in place or refused, and nothing is left beside the file.
TEST_F(FileTest, TwoWritersAndAReaderMeetOnlyWholeVersions) {
  constexpr size_t kSize = 8192;
  const fs::path p = dir_ / "results.xls";
  ASSERT_EQ(WriteFileAtomically(p, std::string(kSize, 'o').data(), kSize), 0u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
  std::vector<pid_t> writers;
  for (const char mark : {'a', 'b'}) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Succeeds when every write was done or refused, and some were done.
      const std::string version(kSize, mark);
      int written = 0;
      while (std::chrono::steady_clock::now() < until) {
        const uint32_t e = WriteFileAtomically(p, version.data(), version.size());
        if (e == 0) ++written;
        else if (e != kErrSharingViolation && e != kErrFileExists) _exit(10);
      }
      _exit(written > 0 ? 0 : 11);
    }
    writers.push_back(pid);
  }
  int reads = 0, torn = 0, failed = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(p, bytes) != 0) {
      ++failed;
      continue;
    }
    ++reads;
    const bool whole = bytes.size() == kSize && std::count(bytes.begin(), bytes.end(), bytes[0]) == long(kSize);
    if (!whole) ++torn;
  }
  for (const pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer's status " << status;
  }
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "no temporary left";
}

// A folder at the target's name is never moved aside or written into, whatever the writer agreed
// to or found: 5, the folder with its files where it was, nothing left beside it.
TEST_P(ReplacingFileTest, AFolderAtTheNameIsNeverPutAsideForANewVersion) {
  enum class When { AtOpen, BeforeCommit, AgreedTo };
  struct Row {
    const char* what;
    bool fileAtAgreement;
    When when;
    uint32_t openResult, commitResult;
  } rows[] = {
      {"a folder there at open", false, When::AtOpen, 5, 0},
      {"made where no file was, before the commit", false, When::BeforeCommit, 0, 5},
      {"in the place of the agreed file, before the commit", true, When::BeforeCommit, 0, 5},
      {"agreed to after the commit said 80", true, When::AgreedTo, 0, 5},
  };
  const fs::path p = dir_ / "results.xls";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(p);
    auto makeFolder = [&] {
      fs::remove(p);
      fs::create_directories(p);
      std::ofstream(p / "inside.txt", std::ios::binary) << "theirs";
    };
    if (r.fileAtAgreement) {
      ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    }
    if (r.when == When::AtOpen) makeFolder();
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, FileAtName::Look(p)), r.openResult);
    if (r.openResult == 0) {
      ASSERT_EQ(f.file().Write("new", 3), 0u);
      if (r.when == When::AgreedTo) {
        ASSERT_EQ(WriteFileAtomically(dir_ / "theirs.new", "theirs", 6), 0u);
        fs::rename(dir_ / "theirs.new", p);
        ASSERT_EQ(f.Commit(), 80u);
        makeFolder();
        f.Agree(FileAtName::Look(p));
      } else {
        makeFolder();
      }
      EXPECT_EQ(f.Commit(), r.commitResult);
      EXPECT_FALSE(f.IsOpen());
    }
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(Contents(p / "inside.txt"), "theirs");
    EXPECT_EQ(std::distance(fs::directory_iterator(p), fs::directory_iterator()), 1) << "nothing written into it";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing left beside it";
  }
  ReplacingFile f;
  EXPECT_EQ(f.Open(dir_ / "other.xls", FileAtName::Look(p)), 5u) << "a folder agreed to is no file to replace";
}

// A file of the user's own whose name looks like a writer's temporary is never the writer's: no way
// a replacement ends touches it.
TEST_P(ReplacingFileTest, AFileTheWriterDidNotMakeIsNeverTouched) {
  enum class Ending { Committed, CommittedOverAFile, Discarded, RefusedThenDiscarded, SecondWriterRefused };
  const fs::path p = dir_ / "report.xls";
  const fs::path theirs = dir_ / "report.xls.tmp";
  for (const Ending ending : {Ending::Committed, Ending::CommittedOverAFile, Ending::Discarded,
                              Ending::RefusedThenDiscarded, Ending::SecondWriterRefused}) {
    SCOPED_TRACE(int(ending));
    fs::remove(p);
    ASSERT_EQ(WriteFileAtomically(theirs, "the user's own", 14), 0u);
    if (ending != Ending::Committed) {
      ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    }
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, ending == Ending::RefusedThenDiscarded ? FileAtName() : FileAtName::Look(p)), 0u);
    ASSERT_EQ(f.file().Write("new", 3), 0u);
    EXPECT_EQ(Contents(theirs), "the user's own");
    switch (ending) {
      case Ending::Committed:
      case Ending::CommittedOverAFile: EXPECT_EQ(f.Commit(), 0u); break;
      case Ending::Discarded: f.Discard(); break;
      case Ending::RefusedThenDiscarded:
        EXPECT_EQ(f.Commit(), 80u);
        f.Discard();
        break;
      case Ending::SecondWriterRefused: {
        ReplacingFile second;
        EXPECT_EQ(second.Open(p), 32u);
        second.Discard();
        EXPECT_EQ(f.Commit(), 0u);
        break;
      }
    }
    EXPECT_EQ(Contents(theirs), "the user's own");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2) << "nothing else beside";
  }
}

// The file a name led to is told from one that takes its name later, also where the file system
// would number the newcomer as it: the file looked at is held.
TEST_F(FileTest, AFileLookedAtIsToldFromAnyFileThatTakesItsName) {
  const fs::path p = dir_ / "users.usr";
  EXPECT_TRUE(FileAtName::Look(p).none());
  EXPECT_TRUE(FileAtName::Look(p).IsUnchangedAt(p)) << "no file, still none";
  EXPECT_FALSE(FileAtName::Look(dir_ / "missing" / "users.usr").IsUnchangedAt(dir_)) << "a folder is a file there";
  ASSERT_EQ(WriteFileAtomically(p, "one", 3), 0u);
  EXPECT_FALSE(FileAtName().IsUnchangedAt(p));
  const FileAtName seen = FileAtName::Look(p);
  EXPECT_FALSE(seen.none());
  EXPECT_TRUE(seen.IsUnchangedAt(p));
  EXPECT_FALSE(seen.IsUnchangedAt(dir_ / "other"));
  for (int i = 0; i < 20; ++i) {
    // Removed and made again: ext4 and tmpfs often give the new file the removed one's number.
    fs::remove(p);
    File again;
    ASSERT_EQ(again.Open(p, kWrite, kShareReadWrite, Disposition::CreateNew), 0u);
    again.Close();
    EXPECT_FALSE(seen.IsUnchangedAt(p));
  }
}

// The temporary lives in the folder chosen, whatever becomes of the folder's name: a folder renamed
// before the commit is told (3) and keeps its old file and no temporary, and a folder made anew
// under the old name receives nothing.
TEST_P(ReplacingFileTest, AReplacementReachesTheFolderChosenWhateverItsNameBecomes) {
  for (const bool newFolderAtTheName : {false, true}) {
    SCOPED_TRACE(newFolderAtTheName ? "a new folder under the old name" : "the name left free");
    const fs::path chosen = dir_ / "Data";
    const fs::path renamed = dir_ / "Data renamed";
    fs::remove_all(chosen);
    fs::remove_all(renamed);
    fs::create_directories(chosen);
    ASSERT_EQ(WriteFileAtomically(chosen / "results.xls", "old", 3), 0u);
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(commit ? "committed" : "discarded");
      ReplacingFile f;
      ASSERT_EQ(f.Open(chosen / "results.xls"), 0u);
      ASSERT_EQ(f.file().Write("new", 3), 0u);
      fs::rename(chosen, renamed);
      if (newFolderAtTheName) fs::create_directories(chosen);
      if (commit) {
        EXPECT_EQ(f.Commit(), 3u);
      } else {
        f.Discard();
      }
      EXPECT_EQ(Contents(renamed / "results.xls"), "old");
      EXPECT_EQ(std::distance(fs::directory_iterator(renamed), fs::directory_iterator()), 1) << "no temporary left";
      if (newFolderAtTheName) {
        EXPECT_TRUE(fs::is_empty(chosen));
        fs::remove(chosen);
      }
      fs::rename(renamed, chosen);
    }
  }
}

// A held folder is told from any folder that takes its place under its name: one made anew after
// it was removed (which the file system would otherwise often number as it), or another renamed in.
TEST_F(FileTest, AHeldFolderIsToldFromAnyFolderThatTakesItsPlace) {
  const fs::path card = dir_ / "Storage Card";
  EXPECT_FALSE(HeldFolder(card).holds());
  EXPECT_FALSE(HeldFolder().PathLeadsHere(card));
  fs::create_directories(card);
  HeldFolder held(card);
  ASSERT_TRUE(held.holds());
  EXPECT_TRUE(held.PathLeadsHere(card));
  EXPECT_TRUE(held.PathLeadsHere(dir_ / "Storage Card" / "."));
  EXPECT_FALSE(held.PathLeadsHere(dir_));
  // Out and back in: the same folder.
  fs::rename(card, dir_ / "aside");
  EXPECT_FALSE(held.PathLeadsHere(card));
  EXPECT_TRUE(held.PathLeadsHere(dir_ / "aside"));
  fs::rename(dir_ / "aside", card);
  EXPECT_TRUE(held.PathLeadsHere(card));
  // Removed and made anew, again and again: never the held one.
  for (int i = 0; i < 5; ++i) {
    fs::remove_all(card);
    fs::create_directories(card);
    EXPECT_FALSE(held.PathLeadsHere(card)) << i;
  }
  // Moved: the new owner holds it; the old one holds nothing.
  HeldFolder other(card);
  HeldFolder moved = std::move(other);
  EXPECT_FALSE(other.holds());
  EXPECT_TRUE(moved.PathLeadsHere(card));
}

TEST_F(FileTest, CopyFileReplacesInOneStepOrRefusesAndLeavesTheTargetWhole) {
  const fs::path from = dir_ / "from.bin", to = dir_ / "to.bin";
  const std::string bytes = std::string("\x00\xff\r\n", 4) + std::string(200000, 'x');
  ASSERT_EQ(WriteFileAtomically(from, bytes.data(), bytes.size()), 0u);
  ASSERT_EQ(WriteFileAtomically(to, "old", 3), 0u);
  EXPECT_EQ(CopyFile(from, to, true), kErrFileExists);
  EXPECT_EQ(Contents(to), "old");
  EXPECT_EQ(CopyFile(dir_ / "missing", to, false), kErrFileNotFound);
  EXPECT_EQ(Contents(to), "old");
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(CopyFile(dir_ / "folder", to, false), kErrAccessDenied);
  EXPECT_EQ(CopyFile(from, dir_ / "folder", false), kErrAccessDenied);
  EXPECT_EQ(CopyFile(from, dir_ / "no such folder" / "to.bin", false), kErrPathNotFound);
  EXPECT_EQ(CopyFile(from, to, false), 0u);
  EXPECT_EQ(Contents(to), bytes);
  EXPECT_EQ(CopyFile(from, dir_ / "new.bin", true), 0u);
  EXPECT_EQ(Contents(dir_ / "new.bin"), bytes);
}

namespace {
size_t EntriesIn(const fs::path& dir) {
  return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// What another program does, by the system's own calls: it knows nothing of our share modes.
void SaveByRename(const fs::path& p, const std::string& text) {
  const fs::path theirs = p.parent_path() / "their-save.new";
  std::ofstream(theirs, std::ios::binary) << text;
  fs::rename(theirs, p);
}
void AppendInPlace(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}
}  // namespace

// The moments around the step that takes the name: another program that saves over the name, writes
// the agreed file in place or removes the name there keeps what it did. The commit says 80 where a
// file other than the agreed one has the name, nothing is left beside it, and the version waits for
// the user's answer about that file.
TEST_P(ReplacingFileTest, WhatAnotherProgramDoesAroundTheExchangeIsNeverUndone) {
  enum class Action { SavedAnew, WrittenInPlace, Removed };
  struct Row {
    const char* what;
    ReplacingFile::Moment moment;
    Action action;
    uint32_t commitResult;
    const char* after;
  } rows[] = {
      {"written in place after the last look", ReplacingFile::Moment::AfterLastLook, Action::WrittenInPlace, 80,
       "old and theirs"},
      {"saved anew after the last look", ReplacingFile::Moment::AfterLastLook, Action::SavedAnew, 80, "theirs"},
      {"saved anew just after the exchange", ReplacingFile::Moment::AfterExchange, Action::SavedAnew, 80, "theirs"},
      {"the name removed just after the exchange", ReplacingFile::Moment::AfterExchange, Action::Removed, 0, "new"},
  };
  const fs::path p = dir_ / "results.xls";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, FileAtName::Look(p)), 0u);
    ASSERT_EQ(f.file().Write("new", 3), 0u);
    bool acted = false;
    f.At(r.moment, [&] {
      if (acted) return;  // once: the next commit is the user's answer about what it did
      acted = true;
      switch (r.action) {
        case Action::SavedAnew: SaveByRename(p, "theirs"); break;
        case Action::WrittenInPlace: AppendInPlace(p, " and theirs"); break;
        case Action::Removed: fs::remove(p); break;
      }
    });
    EXPECT_EQ(f.Commit(), r.commitResult);
    EXPECT_TRUE(acted);
    EXPECT_EQ(Contents(p), r.after);
    // Beside the file at most the waiting version; once answered, nothing.
    if (r.commitResult == 0) {
      EXPECT_EQ(EntriesIn(dir_), 1u);
    }
    EXPECT_LE(EntriesIn(dir_), 2u) << "the file and the version waiting";
    if (r.commitResult == 80) {
      // The user, asked about the file there now, agrees: the version this writer wrote takes its place.
      EXPECT_TRUE(f.IsOpen());
      if (!f.IsOpen()) continue;
      f.Agree(FileAtName::Look(p));
      EXPECT_EQ(f.Commit(), 0u);
      EXPECT_EQ(Contents(p), "new");
      EXPECT_EQ(EntriesIn(dir_), 1u);
    }
  }
}

// A writer's look at what it replaces is taken once the target is its own: a writer that opens just
// as the previous one puts its version in place replaces that version, never tells itself "another
// program saved" when it was alone.
TEST_P(ReplacingFileTest, AWriterAloneByItsClaimReplacesWhatThePreviousOnePutInPlace) {
  const fs::path p = dir_ / "orvalis.ini";
  for (const bool fileThere : {false, true}) {
    SCOPED_TRACE(fileThere ? "over a file" : "where no file was");
    fs::remove(p);
    if (fileThere) {
      ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    }
    ReplacingFile first;
    ASSERT_EQ(first.Open(p), 0u);
    ASSERT_EQ(first.file().Write("first", 5), 0u);
    ReplacingFile second;
    uint32_t firstResult = 99;
    second.At(ReplacingFile::Moment::BeforeClaim, [&] { firstResult = first.Commit(); });
    ASSERT_EQ(second.Open(p), 0u);
    EXPECT_EQ(firstResult, 0u);
    ASSERT_EQ(second.file().Write("second", 6), 0u);
    EXPECT_EQ(second.Commit(), 0u);
    EXPECT_EQ(Contents(p), "second");
    EXPECT_EQ(EntriesIn(dir_), 1u);
  }
}

namespace {
int gLockError = 0;
int FailingWholeFileLock(int, int) {
  errno = gLockError;
  return -1;
}
int FailingRecordLock(int, int, struct flock*) {
  errno = gLockError;
  return -1;
}
// Puts the system's lock calls back on every way out of a test.
struct LockCallsGuard {
  explicit LockCallsGuard(const LockCalls& calls) { UseLockCalls(calls); }
  ~LockCallsGuard() { UseLockCalls({}); }
};
}  // namespace

// A lock the file system cannot take is its own error (167): a writer never passes unclaimed, and is
// never told that another writer holds the file. The old file stays whole and nothing is left.
TEST_P(ReplacingFileTest, ALockThatCannotBeTakenIsAnErrorOfItsOwn) {
  struct Row {
    const char* what;
    LockCalls calls;
    int error;
  } rows[] = {
      {"the whole-file lock fails", {FailingWholeFileLock, nullptr}, ENOLCK},
      {"no record locks of open files", {nullptr, FailingRecordLock}, EINVAL},
  };
  const fs::path p = dir_ / "users.usr";
  ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    {
      gLockError = r.error;
      LockCallsGuard failing(r.calls);
      ReplacingFile f;
      EXPECT_EQ(f.Open(p), kErrLockFailed);
      EXPECT_FALSE(f.IsOpen());
      EXPECT_EQ(WriteFileAtomically(p, "new", 3), kErrLockFailed);
      File in;
      EXPECT_EQ(in.Open(p, kReadWrite, kShareNone, Disposition::OpenExisting), kErrLockFailed);
    }
    EXPECT_EQ(Contents(p), "old");
    EXPECT_EQ(EntriesIn(dir_), 1u);
  }
  EXPECT_EQ(WriteFileAtomically(p, "new", 3), 0u) << "the system's locks back";
  EXPECT_EQ(Contents(p), "new");
}

// Another program that locks the user's folder, or the file, for as long as it likes holds up a
// save for a second at most: then the file counts as held (32), and the save goes once it lets go.
TEST_F(FileTest, ALockAnotherProgramHoldsIsWaitedOnForASecondAtMost) {
  const fs::path p = dir_ / "track.trk";
  ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  for (const fs::path& locked : {dir_, p}) {
    SCOPED_TRACE(locked.string());
    const int theirs = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    ASSERT_EQ(::flock(theirs, LOCK_EX), 0);
    EXPECT_EQ(WriteFileAtomically(p, "new", 3), kErrSharingViolation);
    std::string seen;
    std::getline(std::ifstream(p), seen);  // as another program reads it
    EXPECT_EQ(seen, "old");
    ::close(theirs);
    EXPECT_EQ(WriteFileAtomically(p, "new", 3), 0u);
    EXPECT_EQ(Contents(p), "new");
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
  }
  EXPECT_EQ(EntriesIn(dir_), 1u);
}

namespace {
// Runs `body` in a child process, which calls the step it is given where it is to die: the step
// tells the test and waits, and the test kills the child there (SIGKILL: nothing of it runs after,
// as when the user ends a program or the machine loses power). Whether the child got there and was
// killed. Should the test itself end first, the child sees its end of the pair close and goes.
bool KilledWhereItStands(const std::function<void(const std::function<void()>&)>& body) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(pair[0]);
    body([&] {
      char c = 1;
      if (::write(pair[1], &c, 1) == 1)
        while (::read(pair[1], &c, 1) != 0) {
        }
      _exit(3);
    });
    _exit(2);  // it never got there
  }
  ::close(pair[1]);
  char there = 0;
  ssize_t got;
  while ((got = ::read(pair[0], &there, 1)) < 0 && errno == EINTR) {
  }
  if (pid > 0) ::kill(pid, SIGKILL);
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(pair[0]);
  return got == 1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The names beside `p` that have the form of its versions' names.
std::set<std::string> VersionNamesOf(const fs::path& p) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    if (IsTemporaryNameOf(e.path().filename().string(), p.filename().string()))
      names.insert(e.path().filename().string());
  return names;
}

std::set<std::string> Without(std::set<std::string> names, const std::set<std::string>& those) {
  for (const std::string& n : those) names.erase(n);
  return names;
}

// What a writer of `p` killed mid-write leaves: its version under a name of its own, "dying" in it.
fs::path LeftoverOfAKilledWriter(const fs::path& p) {
  const std::set<std::string> before = VersionNamesOf(p);
  const bool killed = KilledWhereItStands([&](const std::function<void()>& standStill) {
    ReplacingFile::MakeUnnamedVersions(false);  // in the child only
    ReplacingFile dying;
    if (dying.Open(p) == 0 && dying.file().Write("dying", 5) == 0) standStill();
  });
  const std::set<std::string> left = Without(VersionNamesOf(p), before);
  return killed && left.size() == 1 ? p.parent_path() / *left.begin() : fs::path();
}

// As another program reads a file, knowing nothing of our share modes.
std::string RawContents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A copy as a copy that keeps extended attributes makes it (cp -a): the contents, the mode and every
// attribute the file system lists.
bool CopyKeepingExtendedAttributes(const fs::path& from, const fs::path& to) {
  std::ofstream(to, std::ios::binary) << RawContents(from);
  fs::permissions(to, fs::status(from).permissions());
  std::vector<char> names(4096);
  const ssize_t listed = ::listxattr(from.c_str(), names.data(), names.size());
  if (listed < 0) return false;
  for (const char* name = names.data(); name < names.data() + listed; name += std::strlen(name) + 1) {
    std::vector<char> value(4096);
    const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (got < 0 || ::setxattr(to.c_str(), name, value.data(), size_t(got), 0) != 0) return false;
  }
  return listed > 0;
}

// When the file system made the file, where it tells (nothing elsewhere).
std::optional<std::pair<int64_t, uint32_t>> BirthTime(const fs::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || (sx.stx_mask & STATX_BTIME) == 0)
    return std::nullopt;
  return std::make_pair(int64_t(sx.stx_btime.tv_sec), sx.stx_btime.tv_nsec);
}

// A copy of `from` at `to` as a restore from a backup made with cp -a puts it back: the contents, the
// mode, the last write and every extended attribute (none may be there). It is a file made after
// `from`: where the file system keeps birth times as coarsely as its clock ticks, it is made again
// until it was made in a later tick than `from`.
bool RestoredCopy(const fs::path& from, const fs::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  auto copy = [&] {
    fs::remove(to);
    std::ofstream(to, std::ios::binary) << RawContents(from);
    fs::permissions(to, fs::status(from).permissions());
    std::vector<char> names(4096);
    const ssize_t listed = ::listxattr(from.c_str(), names.data(), names.size());
    if (listed < 0) return false;
    for (const char* name = names.data(); name < names.data() + listed; name += std::strlen(name) + 1) {
      std::vector<char> value(4096);
      const ssize_t got = ::getxattr(from.c_str(), name, value.data(), value.size());
      if (got < 0 || ::setxattr(to.c_str(), name, value.data(), size_t(got), 0) != 0) return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, to.c_str(), times, 0) == 0;
  };
  bool copied = false;
  const bool later = WaitUntil([&] {
    copied = copy();
    return !copied || !BirthTime(from) || BirthTime(from) != BirthTime(to);
  }, 10000);
  return copied && later;
}

// The version mark of `p` with the file number `from` in it made `to`, as it would read had the file
// it names been given the number `to`: the mark of a copy that took the number of the file it copies.
bool MarkWithNumberMade(const fs::path& p, ino_t from, ino_t to) {
  constexpr const char* kMark = "user.orvalis.version";
  std::vector<char> value(4096);
  const ssize_t got = ::getxattr(p.c_str(), kMark, value.data(), value.size());
  if (got <= 0) return false;
  const std::string mark(value.data(), size_t(got));
  const std::string number = std::to_string(uint64_t(from));
  std::string made;
  bool found = false;
  // The fields of the mark are divided by a character that no number holds.
  for (size_t at = 0; at <= mark.size();) {
    size_t end = at;
    while (end < mark.size() && std::isdigit(uint8_t(mark[end]))) ++end;
    if (end > at && mark.substr(at, end - at) == number && (at == 0 || !std::isalnum(uint8_t(mark[at - 1]))) &&
        (end == mark.size() || !std::isalnum(uint8_t(mark[end])))) {
      made += std::to_string(uint64_t(to));
      found = true;
    } else {
      made += mark.substr(at, end - at);
    }
    if (end < mark.size()) made += mark[end];
    at = end + 1;
  }
  return found && ::setxattr(p.c_str(), kMark, made.data(), made.size(), 0) == 0;
}

ino_t NumberOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}
}  // namespace

// A writer that was killed left its version, or the file it had put aside for it, under a name of
// the versions' own form: the next writer of that name, alone by its claim, removes it. Nothing else
// is removed: a user's file of the very same form, or one that only looks alike, another name's
// version, a live writer's version.
TEST_P(ReplacingFileTest, WhatAKilledWriterLeftIsRemovedByTheNextWriterOfThatName) {
  struct Row {
    const char* where;
    std::optional<ReplacingFile::Moment> moment;  // none: mid-write, before the commit
    size_t leftNamed, leftUnnamed;                 // what it leaves under a name of the versions' form
    const char* leftover;                          // and what that holds
  } rows[] = {
      {"mid-write", std::nullopt, 1, 0, "dying"},
      {"after the last look", ReplacingFile::Moment::AfterLastLook, 1, 0, "dying"},
      {"just after the exchange", ReplacingFile::Moment::AfterExchange, 1, 1, "old"},
  };
  const fs::path p = dir_ / "results.xls";
  const fs::path other = dir_ / "other.xls";
  const fs::path usersOwn[] = {dir_ / "results.xls.0123456789ab.tmp", dir_ / "results.xls.tmp",
                               dir_ / "results.xls.0123456789AB.tmp", dir_ / "results.xls.0123456789ab.tmp.keep"};
  for (const fs::path& u : usersOwn) std::ofstream(u, std::ios::binary) << "user";
  ReplacingFile live;  // another name's writer, alive throughout
  ASSERT_EQ(live.Open(other), 0u);
  ASSERT_EQ(live.file().Write("live", 4), 0u);
  const size_t entries = EntriesIn(dir_);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.where);
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    const std::set<std::string> before = VersionNamesOf(p);
    ASSERT_TRUE(KilledWhereItStands([&](const std::function<void()>& standStill) {
      ReplacingFile dying;
      if (dying.Open(p, FileAtName::Look(p)) != 0 || dying.file().Write("dying", 5) != 0) return;
      if (!r.moment) standStill();
      dying.At(*r.moment, standStill);
      dying.Commit();
    }));
    const std::set<std::string> left = Without(VersionNamesOf(p), before);
    ASSERT_EQ(left.size(), GetParam() ? r.leftUnnamed : r.leftNamed);
    for (const std::string& name : left) EXPECT_EQ(RawContents(dir_ / name), r.leftover);
    ASSERT_EQ(WriteFileAtomically(p, "next", 4), 0u);
    EXPECT_EQ(Contents(p), "next");
    EXPECT_EQ(VersionNamesOf(p), before) << "the killed writer's file removed, nothing else";
    EXPECT_EQ(EntriesIn(dir_), entries + 1);
    for (const fs::path& u : usersOwn) EXPECT_EQ(RawContents(u), "user");
  }
  EXPECT_EQ(live.Commit(), 0u);
  EXPECT_EQ(Contents(other), "live");
}

// A save removes only what it proves a killed writer's leftover that nothing holds; any other file
// under a name of the versions' form stays, byte for byte, and the save succeeds: a file of the
// user's, one that another program renamed over a waiting version's name, a copy of a leftover put
// back under its name (as a restore that keeps extended attributes does), also one that the file
// system gave the leftover's number back, a copy of the file a killed writer put aside restored
// likewise, a leftover moved to other digits, another file's leftover moved under this file's
// version name with its digits kept, a leftover of the name spelled in another case (another file
// on the host), a live version of a writer that holds it by the versions' rule and no share mode,
// and a leftover that a program holds without sharing, as DeleteFile would be refused. The last two
// go with the first save after they are let go.
TEST_P(ReplacingFileTest, ASaveKeepsEveryFileOfTheVersionsFormThatItCannotProveAKilledWritersOwn) {
  enum class Case {
    UsersOwn,
    RenamedOverAWaitingVersion,
    CopyOfALeftover,
    RestoredLeftoverWithItsNumber,
    RestoredFilePutAsideWithItsNumber,
    LeftoverMovedToOtherDigits,
    AnotherFilesLeftoverWithItsDigits,
    LeftoverOfTheNameInAnotherCase,
    LiveVersion,
    LeftoverHeldWithoutSharing
  };
  const struct {
    Case what;
    const char* name;
  } rows[] = {
      {Case::UsersOwn, "a file of the user's"},
      {Case::RenamedOverAWaitingVersion, "another program's file renamed over a waiting version's name"},
      {Case::CopyOfALeftover, "a copy of a leftover under its name"},
      {Case::RestoredLeftoverWithItsNumber, "a restored copy of a leftover that took the leftover's number"},
      {Case::RestoredFilePutAsideWithItsNumber,
       "a restored copy of the file a killed writer put aside, which took that file's number"},
      {Case::LeftoverMovedToOtherDigits, "a leftover moved to other digits"},
      {Case::AnotherFilesLeftoverWithItsDigits, "another file's leftover moved under this file's version name"},
      {Case::LeftoverOfTheNameInAnotherCase, "a leftover of the name spelled in another case"},
      {Case::LiveVersion, "a live version that no share mode holds"},
      {Case::LeftoverHeldWithoutSharing, "a leftover held without sharing"},
  };
  const fs::path p = dir_ / "crew.usr";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    fs::path kept;
    std::string bytes;
    std::function<void()> letGo;
    File holder;
    switch (r.what) {
      case Case::UsersOwn:
        kept = dir_ / "crew.usr.0123456789ab.tmp";
        bytes = "the user's own";
        std::ofstream(kept, std::ios::binary) << bytes;
        break;
      case Case::RenamedOverAWaitingVersion: {
        ReplacingFile::MakeUnnamedVersions(false);  // a version that waits under a name of its own
        ReplacingFile waiting;
        ASSERT_EQ(waiting.Open(p), 0u);
        ReplacingFile::MakeUnnamedVersions(GetParam());
        ASSERT_EQ(waiting.file().Write("waited", 6), 0u);
        const std::set<std::string> names = VersionNamesOf(p);
        ASSERT_EQ(names.size(), 1u);
        kept = dir_ / *names.begin();
        bytes = "theirs";
        std::ofstream(dir_ / "theirs.new", std::ios::binary) << bytes;
        fs::rename(dir_ / "theirs.new", kept);
        ASSERT_EQ(waiting.Commit(), 0u);
        EXPECT_EQ(Contents(p), "waited");
        break;
      }
      case Case::CopyOfALeftover:
        kept = LeftoverOfAKilledWriter(p);
        ASSERT_FALSE(kept.empty());
        bytes = "dying";
        EXPECT_TRUE(CopyKeepingExtendedAttributes(kept, dir_ / "restored")) << "a leftover carries attributes";
        fs::rename(dir_ / "restored", kept);
        break;
      case Case::RestoredLeftoverWithItsNumber: {
        // The file system cannot be made to give a number again: the copy's mark is written as it
        // would read had the copy been given the leftover's number.
        const fs::path leftover = LeftoverOfAKilledWriter(p);
        ASSERT_FALSE(leftover.empty());
        bytes = "dying";
        ASSERT_TRUE(RestoredCopy(leftover, dir_ / "restored"));
        ASSERT_TRUE(MarkWithNumberMade(dir_ / "restored", NumberOf(leftover), NumberOf(dir_ / "restored")));
        fs::remove(leftover);
        fs::rename(dir_ / "restored", leftover);
        kept = leftover;
        break;
      }
      case Case::RestoredFilePutAsideWithItsNumber: {
        // Killed just after the exchange: its version at the name, the old file aside under the
        // version's own name. The old file is restored from a backup under that name, and the
        // version's mark written as it would read had the copy been given the old file's number.
        const std::set<std::string> before = VersionNamesOf(p);
        ASSERT_TRUE(KilledWhereItStands([&](const std::function<void()>& standStill) {
          ReplacingFile dying;
          if (dying.Open(p, FileAtName::Look(p)) != 0 || dying.file().Write("dying", 5) != 0) return;
          dying.At(ReplacingFile::Moment::AfterExchange, standStill);
          dying.Commit();
        }));
        const std::set<std::string> left = Without(VersionNamesOf(p), before);
        ASSERT_EQ(left.size(), 1u);
        kept = dir_ / *left.begin();
        bytes = "old";
        ASSERT_EQ(RawContents(kept), bytes);
        ASSERT_TRUE(RestoredCopy(kept, dir_ / "restored"));
        ASSERT_TRUE(MarkWithNumberMade(p, NumberOf(kept), NumberOf(dir_ / "restored")));
        fs::remove(kept);
        fs::rename(dir_ / "restored", kept);
        break;
      }
      case Case::LeftoverMovedToOtherDigits: {
        const fs::path leftover = LeftoverOfAKilledWriter(p);
        ASSERT_FALSE(leftover.empty());
        bytes = "dying";
        kept = dir_ / (leftover.filename().string() == "crew.usr.0123456789ab.tmp" ? "crew.usr.ba9876543210.tmp"
                                                                                    : "crew.usr.0123456789ab.tmp");
        fs::rename(leftover, kept);
        break;
      }
      case Case::AnotherFilesLeftoverWithItsDigits: {
        const fs::path other = dir_ / "other.usr";
        ASSERT_EQ(WriteFileAtomically(other, "other", 5), 0u);
        const fs::path leftover = LeftoverOfAKilledWriter(other);
        ASSERT_FALSE(leftover.empty());
        bytes = "dying";
        const std::string digits = leftover.filename().string().substr(std::string("other.usr").size());
        kept = dir_ / ("crew.usr" + digits);
        fs::rename(leftover, kept);
        break;
      }
      case Case::LeftoverOfTheNameInAnotherCase: {
        // Two files on the host, whose names differ only in case: one's leftover is not the other's.
        const fs::path upper = dir_ / "CREW.USR";
        ASSERT_EQ(WriteFileAtomically(upper, "upper", 5), 0u);
        kept = LeftoverOfAKilledWriter(upper);
        ASSERT_FALSE(kept.empty());
        bytes = "dying";
        break;
      }
      case Case::LiveVersion: {
        kept = dir_ / "crew.usr.0123456789ab.tmp";
        bytes = "live";
        const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        EXPECT_TRUE(HoldAsVersion(fd, kept.filename().native()));
        letGo = [fd] { ::close(fd); };
        break;
      }
      case Case::LeftoverHeldWithoutSharing:
        kept = LeftoverOfAKilledWriter(p);
        ASSERT_FALSE(kept.empty());
        bytes = "dying";
        ASSERT_EQ(holder.Open(kept, kRead, kShareNone, Disposition::OpenExisting), 0u);
        letGo = [&] { holder.Close(); };
        break;
    }
    ASSERT_EQ(WriteFileAtomically(p, "saved", 5), 0u);
    EXPECT_EQ(Contents(p), "saved");
    EXPECT_EQ(RawContents(kept), bytes);
    const std::set<std::string> keptOfItsForm =
        r.what == Case::LeftoverOfTheNameInAnotherCase ? std::set<std::string>{} : std::set<std::string>{kept.filename().string()};
    EXPECT_EQ(VersionNamesOf(p), keptOfItsForm) << "only a proved leftover goes";
    if (letGo) {
      letGo();
      ASSERT_EQ(WriteFileAtomically(p, "again", 5), 0u);
      EXPECT_EQ(VersionNamesOf(p), std::set<std::string>{}) << "let go, it is a leftover like any other";
    }
  }
}

// Any name that can be made can be replaced: the version's own name stays within the folder's
// longest name, characters whole.
TEST_P(ReplacingFileTest, ANameAsLongAsTheFolderTakesCanBeReplaced) {
  const std::string accented = "\xc3\xa9";  // two bytes, one character
  std::string longAccented;
  while (longAccented.size() + accented.size() <= 254) longAccented += accented;
  longAccented += "x";
  for (const std::string& name : {std::string(200, 'a'), std::string(238, 'b'), std::string(239, 'c'),
                                  std::string(255, 'd'), longAccented}) {
    SCOPED_TRACE(name.size());
    const fs::path p = dir_ / name;
    ASSERT_EQ(WriteFileAtomically(p, "old", 3), 0u);
    ReplacingFile f;
    ASSERT_EQ(f.Open(p, FileAtName::Look(p)), 0u);  // an agreed file: the exchange needs a name
    ASSERT_EQ(f.file().Write("new", 3), 0u);
    EXPECT_EQ(f.Commit(), 0u);
    EXPECT_EQ(Contents(p), "new");
    EXPECT_EQ(EntriesIn(dir_), 1u);
    fs::remove(p);
  }
}

// The file a commit put in place is what the writer agrees to replace at its next save: still that
// file until another program saves over it or writes it.
TEST_P(ReplacingFileTest, TheFilePutInPlaceIsKnownUntilAnotherProgramChangesIt) {
  const fs::path p = dir_ / "crew.usr";
  ReplacingFile f;
  EXPECT_TRUE(f.Placed().none());
  ASSERT_EQ(f.Open(p), 0u);
  ASSERT_EQ(f.file().Write("mine", 4), 0u);
  ASSERT_EQ(f.Commit(), 0u);
  const FileAtName mine = f.Placed();
  EXPECT_FALSE(mine.none());
  EXPECT_TRUE(mine.IsUnchangedAt(p));
  AppendInPlace(p, " and theirs");
  EXPECT_FALSE(mine.IsUnchangedAt(p));
  ASSERT_EQ(f.Open(p), 0u);
  EXPECT_TRUE(f.Placed().none()) << "forgotten at the next open";
  ASSERT_EQ(f.file().Write("mine again", 10), 0u);
  ASSERT_EQ(f.Commit(), 0u);
  const FileAtName again = f.Placed();
  EXPECT_TRUE(again.IsUnchangedAt(p));
  SaveByRename(p, "theirs");
  EXPECT_FALSE(again.IsUnchangedAt(p));
}

namespace {
// Whether the thread `tid` of this process waits in the system call `number` now.
bool WaitsInCall(pid_t tid, long number) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long now = -1;
  return bool(call >> now) && now == number;
}
}  // namespace

// A copy that may not replace never replaces a file that appears at the target while it copies:
// before it opens its source (a pipe here, so that the moments can be told) or once it has begun.
TEST_F(FileTest, ACopyThatMayNotReplaceLeavesAFileThatAppearsMeanwhile) {
  enum class When { BeforeTheSourceOpens, OnceTheCopyHasBegun };
  // Versions under names of their own, so that the moment the copy has begun its new version shows.
  ReplacingFile::MakeUnnamedVersions(false);
  for (const When when : {When::BeforeTheSourceOpens, When::OnceTheCopyHasBegun}) {
    SCOPED_TRACE(when == When::BeforeTheSourceOpens ? "before the source opens" : "once the copy has begun");
    const fs::path from = dir_ / "from.fifo", to = dir_ / "to.bin";
    fs::remove(to);
    fs::remove(from);
    ASSERT_EQ(::mkfifo(from.c_str(), 0600), 0);
    uint32_t result = 99;
    std::atomic<pid_t> copierId{0};
    std::thread copier([&] {
      copierId = ::gettid();
      result = CopyFile(from, to, true);
    });
    if (when == When::BeforeTheSourceOpens) {
      // It looked for the target and waits for the pipe's writer.
      EXPECT_TRUE(WaitUntil([&] { return copierId != 0 && WaitsInCall(copierId, SYS_openat); }, 10000));
      std::ofstream(to, std::ios::binary) << "theirs";
    }
    const int source = ::open(from.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(source, 0);
    if (when == When::OnceTheCopyHasBegun) {
      EXPECT_TRUE(WaitUntil([&] { return EntriesIn(dir_) == 2; }, 10000));
      std::ofstream(to, std::ios::binary) << "theirs";
    }
    EXPECT_EQ(::write(source, "copied", 6), 6);
    ::close(source);
    copier.join();
    EXPECT_EQ(result, kErrFileExists);
    EXPECT_EQ(Contents(to), "theirs");
    EXPECT_EQ(EntriesIn(dir_), 2u) << "the pipe and their file";
  }
  ReplacingFile::MakeUnnamedVersions(true);
}

}  // namespace file_test
