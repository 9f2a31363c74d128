// Users and the user list: PIN rules, equality, reading fixtures written from the layout,
// writing byte for byte, and a failed rewrite that keeps the old list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cstdint>
#include <string>
#include <vector>

#include "korafile/korafile.h"
#include "korafile_fixture.h"
#include "platform/errors.h"

namespace user_file_test {

using kftest::Builder;
using kftest::Bytes;
using kftest::S;

namespace {

// A user as the bytes in the file give it. The PIN is free text here, so a test can store letters,
// too few or too many characters, which a CUser cannot hold.
struct UserRow {
  std::string name;
  std::string pin;  // as stored
  bool admin;
};

// Builds the file image the tests read from or compare with: header, user count, then name, PIN
// and admin flag per user. The count starts at byte 600, high byte first, and the tests that
// damage it rely on that offset.
Bytes UserList(const std::vector<UserRow>& users) {
  Builder b;
  b.raw(kftest::FixtureHeader("user")).i32(int32_t(users.size()));
  for (const UserRow& u : users) b.str(u.name).str(u.pin).boolean(u.admin);
  return b.bytes();
}

class UserFileTest : public kftest::DeviceRootTest {
 protected:
  const std::u16string path_ = u"\\Storage Card\\Orvalis\\userfile.usr";

  // Reads the list the way the executive does.
  std::vector<std::tuple<std::u16string, std::string, int>> ReadAll(int* valid = nullptr) {
    CUserFile f;
    EXPECT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
    if (valid) *valid = f.IsValidDatalog();
    // The start value is not null, so the null check below passes only if GetUsers itself stores
    // null for an empty list.
    CUser* users = reinterpret_cast<CUser*>(0x1);
    int32_t count = -1;
    EXPECT_EQ(f.GetUsers(&users, &count), 0u);
    std::vector<std::tuple<std::u16string, std::string, int>> out;
    for (int32_t i = 0; i < count; ++i) {
      // Room for four digit characters and the terminating zero.
      char16_t pin[5];
      users[i].GetPIN(pin);
      std::string p;
      for (int k = 0; k < 4; ++k) p.push_back(char(pin[k]));
      out.emplace_back(S(users[i].GetName()), p, users[i].GetAdminStatus());
    }
    if (count == 0) {
      EXPECT_EQ(users, nullptr);
    }
    // The caller owns the array that GetUsers hands out. For an empty list this deletes null,
    // which does nothing.
    delete[] users;
    EXPECT_EQ(f.CloseFile(), 0u);
    return out;
  }

  // The names in the list's folder: the list's alone once a write has ended, whatever its end.
  std::vector<std::string> NamesBesideTheList() const {
    std::vector<std::string> names;
    // The iterator leaves out the entries for the folder itself and its parent, so a list alone in
    // its folder gives exactly one name.
    for (const auto& e : std::filesystem::directory_iterator(Host(path_).parent_path()))
      names.push_back(e.path().filename().string());
    return names;
  }
};

}  // namespace

// A digit below 0 becomes 0 and one above 9 becomes 9. The number holds one digit per byte with
// the first digit highest: 12, -3, 5, 9 is stored as 9, 0, 5, 9, which gives the text 9059 and the
// number 0x09000509.
TEST(User, PinDigitsAreClampedAndPacked) {
  CUser u;
  EXPECT_EQ(u.GetName(), nullptr);
  EXPECT_EQ(u.GetPINnumber(), 0);
  EXPECT_EQ(u.GetAdminStatus(), 0);
  const struct {
    int a, b, c, d;
    const char16_t* text;
    int32_t number;
  } rows[] = {
      {1, 2, 3, 4, u"1234", 0x01020304},
      {12, -3, 5, 9, u"9059", 0x09000509},
      {10, 100, -1, -100, u"9900", 0x09090000},
      {0, 0, 0, 0, u"0000", 0},
  };
  // The same user takes all rows in turn, so the last row also shows that zeros clear the digits
  // set before.
  for (auto r : rows) {
    u.SetPIN(r.a, r.b, r.c, r.d);
    char16_t pin[5];
    EXPECT_EQ(u.GetPIN(pin), 0u);
    EXPECT_EQ(std::u16string(pin), r.text);
    EXPECT_EQ(u.GetPINnumber(), r.number);
  }
  // The setters for single digits clamp in the same way, and their getters return numbers, not
  // characters.
  u.SetPINA(42);
  u.SetPINB(-1);
  u.SetPINC(7);
  u.SetPIND(10);
  EXPECT_EQ(u.GetPINA(), 9u);
  EXPECT_EQ(u.GetPINB(), 0u);
  EXPECT_EQ(u.GetPINC(), 7u);
  EXPECT_EQ(u.GetPIND(), 9u);
  EXPECT_EQ(u.SetName(u"Ann"), 0u);
  EXPECT_EQ(S(u.GetName()), u"Ann");
  // A null name is kept as null here, while the texts of a sensor turn null into an empty text.
  EXPECT_EQ(u.SetName(nullptr), 0u);
  EXPECT_EQ(u.GetName(), nullptr);
}

// Names are compared without case beyond ASCII too, as the row with U+00EB and U+00CB shows. PIN
// and admin status must match exactly, and two users without names can be equal.
TEST(User, EqualityIgnoresTheCaseOfNamesOnly) {
  auto make = [](const char16_t* name, int a, int admin) {
    auto u = std::make_unique<CUser>();
    u->SetName(name);
    u->SetPIN(a, 2, 3, 4);
    u->SetAdminStatus(admin);
    return u;
  };
  const struct {
    const char16_t* n1;
    int a1, admin1;
    const char16_t* n2;
    int a2, admin2;
    bool equal;
  } rows[] = {
      {u"Alice", 1, 0, u"aLICE", 1, 0, true},
      {u"Zo\u00EB", 1, 1, u"ZO\u00CB", 1, 1, true},
      {u"Alice", 1, 0, u"Alice", 2, 0, false},
      {u"Alice", 1, 0, u"Alice", 1, 1, false},
      {u"Alice", 1, 0, u"Alicia", 1, 0, false},
      {nullptr, 1, 0, nullptr, 1, 0, true},
  };
  for (auto r : rows) {
    auto x = make(r.n1, r.a1, r.admin1);
    auto y = make(r.n2, r.a2, r.admin2);
    EXPECT_EQ(*x == *y, r.equal) << S(r.n1) .size();
  }
}

// The results are those of subtracting '0' from each character and clamping: 'A' is 65 - 48 = 17,
// so 9, and a space is 32 - 48 = -16, so 0. Missing characters count as 0 at the end, and those
// after the fourth are dropped.
TEST_F(UserFileTest, PinTextTable) {
  const struct {
    std::string stored;
    std::string digits;
  } rows[] = {{"A1B2", "9192"}, {"12", "1200"}, {"123456", "1234"}, {" 9", "0900"}, {"", "0000"}, {"0427", "0427"}};
  std::vector<UserRow> users;
  // Only the second user is an admin, so a flag that lands on a neighbour is noticed.
  for (size_t i = 0; i < std::size(rows); ++i) users.push_back({"User " + std::to_string(i), rows[i].stored, i == 1});
  WriteRaw(path_, UserList(users));
  int valid = 0;
  const auto read = ReadAll(&valid);
  EXPECT_EQ(valid, 1);
  ASSERT_EQ(read.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(std::get<0>(read[i]), kftest::W("User " + std::to_string(i)));
    EXPECT_EQ(std::get<1>(read[i]), rows[i].digits) << rows[i].stored;
    EXPECT_EQ(std::get<2>(read[i]), i == 1 ? 1 : 0);
  }
}

TEST_F(UserFileTest, EmptyDamagedAndInvalidLists) {
  WriteRaw(path_, UserList({}));
  EXPECT_TRUE(ReadAll().empty());
  // A negative count reads as no users.
  Bytes negative = UserList({});
  // With both outer bytes set, the count of 0 becomes 0xFF0000FF, which is negative as a signed
  // 32-bit number.
  negative[603] = 0xFF;
  negative[600] = 0xFF;
  WriteRaw(path_, negative);
  EXPECT_TRUE(ReadAll().empty());
  // A count the file cannot hold.
  Bytes huge = UserList({{"A", "1234", false}});
  // The count of 1 becomes 0x10000001, over 268 million users in a file that holds one.
  huge[600] = 0x10;
  WriteRaw(path_, huge);
  EXPECT_TRUE(ReadAll().empty());
  // Header not the user list's: not valid, though GetUsers reads after offset 600 anyway.
  Bytes wrong = UserList({{"A", "1234", false}});
  wrong[30] ^= 1;
  WriteRaw(path_, wrong);
  int valid = 1;
  EXPECT_EQ(ReadAll(&valid).size(), 1u);
  EXPECT_EQ(valid, 0);
  // This file ends long before the count at byte 600. Opening it still succeeds, so the caller
  // learns of the damage from IsValidDatalog.
  WriteRaw(path_, {'D', 'T', 'L'});
  EXPECT_TRUE(ReadAll(&valid).empty());
  EXPECT_EQ(valid, 0);
}

TEST_F(UserFileTest, EveryTruncatedPrefixReadsAsAnEmptyList) {
  const Bytes full = UserList({{"Ann", "1234", true}, {"Bob", "9", false}, {"", "", false}});
  // The cuts fall in the header, the count, the texts and the flags. Even when two users are
  // complete and only the third is cut, none are returned: a list is read whole or not at all.
  for (size_t n = 0; n < full.size(); ++n) {
    WriteRaw(path_, Bytes(full.begin(), full.begin() + long(n)));
    ASSERT_TRUE(ReadAll().empty()) << n;
  }
  WriteRaw(path_, full);
  EXPECT_EQ(ReadAll().size(), 3u);
}

TEST_F(UserFileTest, WrittenListEqualsItsFixtureByteForByte) {
  std::filesystem::create_directories(Host(u"\\Storage Card\\Orvalis"));
  WriteRaw(path_, UserList({{"Old", "0000", false}}));  // replaced
  CUser users[3];
  users[0].SetName(u"Ann");
  users[0].SetPIN(1, 2, 3, 4);
  users[0].SetAdminStatus(1);
  users[1].SetName(u"B\u00F6b\u0141");  // wider than 8 bits: the low byte is written
  users[1].SetPIN(9, 0, 0, 7);
  users[2].SetName(nullptr);  // no name: an empty string
  {
    CUserFile f;
    ASSERT_EQ(f.OpenFile(path_.c_str(), 1), 0u);
    // Success is 1 here, while the other write calls return 0 for success.
    EXPECT_EQ(f.WriteUserHeader(), 1);
    EXPECT_EQ(f.WriteUsers(users, 3), 0u);
    EXPECT_EQ(f.CloseFile(), 0u);
  }
  // U+0141 is written as its low byte 0x41, the letter A. The literal is split because the b and A
  // after \xF6 would otherwise be read as further hex digits.
  EXPECT_EQ(ReadRaw(path_), UserList({{"Ann", "1234", true}, {"B\xF6" "bA", "9007", false}, {"", "0000", false}}));
  struct stat st {};
  ASSERT_EQ(stat(Host(path_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the owner's only";
  EXPECT_EQ(NamesBesideTheList(), std::vector<std::string>{"userfile.usr"});

  // Read back: equal users.
  CUserFile f;
  ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
  EXPECT_EQ(f.IsValidDatalog(), 1);
  CUser* back = nullptr;
  int32_t count = 0;
  ASSERT_EQ(f.GetUsers(&back, &count), 0u);
  ASSERT_EQ(count, 3);
  EXPECT_TRUE(back[0] == users[0]);
  // The second user is compared by PIN only, since the name lost its wide character in the file.
  EXPECT_EQ(back[1].GetPINnumber(), 0x09000007);
  EXPECT_EQ(S(back[2].GetName()), u"");
  delete[] back;
  EXPECT_EQ(f.GetUsers(nullptr, &count), FILE_ERR_BAD_ARGUMENT);
}

TEST_F(UserFileTest, AFailedRewriteKeepsTheOldList) {
  const Bytes old = UserList({{"Ann", "1234", true}, {"Bob", "5678", false}});
  WriteRaw(path_, old);
  // The card fills up after 700 bytes: the header goes out, the users do not.
  const int rc = kftest::RunWithFileSizeLimit(700, [&] {
    CUser users[40];
    // The name has 40 characters, so 40 users need 1600 bytes for names alone, while the 600 bytes
    // of the header still fit under the limit.
    for (auto& u : users) u.SetName(u"A rather long user name to fill the card");
    CUserFile f;
    if (f.OpenFile(path_.c_str(), 1) != 0) return 1;
    f.WriteUserHeader();
    if (f.WriteUsers(users, 40) != FILE_ERR_WRITE) return 2;
    // Closing reports the earlier write error again and must not put the partial list in place.
    if (f.CloseFile() != FILE_ERR_WRITE) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(ReadRaw(path_), old);
  EXPECT_EQ(NamesBesideTheList(), std::vector<std::string>{"userfile.usr"}) << "the partial list is removed";

  // Destroyed without an explicit close after a failure: still the old list.
  const int rc2 = kftest::RunWithFileSizeLimit(100, [&] {
    CUserFile f;
    if (f.OpenFile(path_.c_str(), 1) != 0) return 1;
    // The limit of 100 bytes is below the header's 600, yet 1 is expected: this result does not
    // show that the header has reached the card.
    return f.WriteUserHeader() == 1 ? 0 : 2;
  });
  EXPECT_EQ(rc2, 0);
  EXPECT_EQ(ReadRaw(path_), old);

  // A missing folder is reported at open, and nothing is created.
  CUserFile f;
  EXPECT_EQ(f.OpenFile(u"\\No Card\\Orvalis\\userfile.usr", 1), platform::kErrPathNotFound);
  // A failed open leaves the object closed, so there is nothing to close.
  EXPECT_EQ(f.CloseFile(), FILE_ERR_NOT_OPEN);
}

TEST_F(UserFileTest, WriteArgumentsAndExclusiveWriters) {
  // Opening for writing does not create the folder, so it must exist first.
  std::filesystem::create_directories(Host(u"\\Storage Card\\Orvalis"));
  CUserFile first;
  ASSERT_EQ(first.OpenFile(path_.c_str(), 1), 0u);
  CUserFile second;
  EXPECT_EQ(second.OpenFile(path_.c_str(), 1), platform::kErrSharingViolation);
  EXPECT_EQ(first.WriteUsers(nullptr, 2), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(first.WriteUsers(nullptr, -1), FILE_ERR_BAD_ARGUMENT);
  EXPECT_EQ(first.WriteUser(nullptr), FILE_ERR_BAD_ARGUMENT);
  first.WriteUserHeader();
  // A null array is accepted only with a count of 0. The call is still needed, because it writes
  // the count after the header.
  EXPECT_EQ(first.WriteUsers(nullptr, 0), 0u);
  EXPECT_EQ(first.CloseFile(), 0u);
  EXPECT_EQ(ReadRaw(path_), UserList({}));
}

// A stored count of 0 or less reads no users: a null array and the count as stored. Only a damaged
// list (a count the file cannot hold) reads as count 0.
TEST_F(UserFileTest, CountOfZeroOrLessIsHandedBackAsStored) {
  // Both outputs start with values that GetUsers must overwrite. A failed ASSERT leaves only this
  // lambda, so the remaining counts are still tried.
  auto read = [&](const Bytes& list, int32_t expectedCount) {
    WriteRaw(path_, list);
    CUserFile f;
    ASSERT_EQ(f.OpenFile(path_.c_str(), 0), 0u);
    CUser* users = reinterpret_cast<CUser*>(0x1);
    int32_t count = 12345;
    ASSERT_EQ(f.GetUsers(&users, &count), 0u);
    EXPECT_EQ(users, nullptr);
    EXPECT_EQ(count, expectedCount);
  };
  for (int32_t stored : {0, -1, -7, INT32_MIN}) {
    SCOPED_TRACE(stored);
    Bytes list = UserList({{"A", "1234", false}});
    // Writes the count high byte first: -7 is 0xFFFFFFF9, so bytes 600 to 603 become FF, FF, FF,
    // F9. The user behind it stays in the file and must be ignored.
    for (int i = 0; i < 4; ++i) list[600 + size_t(i)] = uint8_t(uint32_t(stored) >> (24 - 8 * i));
    read(list, stored);
  }
  Bytes huge = UserList({{"A", "1234", false}});
  huge[600] = 0x10;
  read(huge, 0);
}

// A rewrite of a list that another handle holds is refused with 32 and changes nothing; a list
// whose writer goes without CloseFile is not put in place.
TEST_F(UserFileTest, ARewriteNeverReplacesAHeldListNorAnUnfinishedOne) {
  const Bytes old = UserList({{"Ann", "1234", true}, {"Bob", "5678", false}});
  CUser users[1];
  users[0].SetName(u"Eve");
  enum class Case { HeldByAReader, HeldByAnotherProcess, DestroyedWhileWriting, DestroyedAfterAllWrites };
  struct Row {
    const char* what;
    Case c;
    uint32_t openResult;
  } rows[] = {
      {"held by a reader", Case::HeldByAReader, platform::kErrSharingViolation},
      {"held by another process", Case::HeldByAnotherProcess, platform::kErrSharingViolation},
      {"destroyed while writing", Case::DestroyedWhileWriting, 0},
      {"destroyed after every write", Case::DestroyedAfterAllWrites, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    WriteRaw(path_, old);
    CUserFile reader;
    int release[2] = {-1, -1};
    pid_t holder = -1;
    if (r.c == Case::HeldByAReader) {
      ASSERT_EQ(reader.OpenFile(path_.c_str(), 0), 0u);
    }
    if (r.c == Case::HeldByAnotherProcess) {
      // One pipe tells the test that the child holds the list, the other tells the child when to
      // let go.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(release), 0);
      holder = fork();
      if (holder == 0) {
        CUserFile f;
        char c = f.OpenFile(path_.c_str(), 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // Ends the child without running destructors or the fixture's cleanup, which belong to the
        // parent.
        _exit(0);
      }
      char c = 0;
      // Waits until the child has the list open. Without this the writer could get there first and
      // open it.
      ASSERT_EQ(read(ready[0], &c, 1), 1);
      ASSERT_EQ(c, 'y');
      close(ready[0]);
      close(ready[1]);
    }
    {
      // The writer is destroyed at the end of this block without CloseFile. Even with all users
      // written, the old list must stay, since only a close puts the new one in place.
      CUserFile writer;
      EXPECT_EQ(writer.OpenFile(path_.c_str(), 1), r.openResult);
      if (r.openResult == 0) {
        EXPECT_EQ(writer.WriteUserHeader(), 1);
        if (r.c == Case::DestroyedAfterAllWrites) {
          EXPECT_EQ(writer.WriteUsers(users, 1), 0u);
        }
      }
    }
    if (holder > 0) {
      (void)!write(release[1], "x", 1);
      // The child must be gone before the next row writes the list afresh.
      waitpid(holder, nullptr, 0);
      close(release[0]);
      close(release[1]);
    }
    // The reader was opened in the first case only, so the result is not checked.
    reader.CloseFile();
    EXPECT_EQ(ReadRaw(path_), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Host(path_).parent_path()),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing left beside the list";
  }
}

}  // namespace user_file_test
