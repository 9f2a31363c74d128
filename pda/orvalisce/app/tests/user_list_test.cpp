// The user list's reader on files of a device root of the test's own: what it reads, and why it read
// no list, with the users it was given left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/user_list.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "korafile/file_errors.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace user_list_test {

namespace {

namespace fs = std::filesystem;
using Outcome = UserListRead::Outcome;

const char16_t kList[] = u"\\Storage Card\\Orvalis\\userfile.usr";

std::vector<std::string> Names(const CUser* users, int count) {
  std::vector<std::string> names;
  for (const std::u16string& line : UserComboLines(u"", users, count)) names.push_back(platform::ToUtf8(line));
  names.erase(names.begin());
  return names;
}

TEST(UserList, TheReaderSaysWhyItReadNoListAndLeavesTheUsersItHad) {
  TestDevice device;
  const fs::path folder = device.root() / "Storage Card" / "Orvalis";
  struct C {
    const char* what;
    const char16_t* path;
    // Puts the card's folder and file as the case has them.
    std::function<void()> arrange;
    Outcome outcome;
    uint32_t error;
  };
  const std::vector<C> cases = {
      {"no path (no card)", u"", [] {}, Outcome::NoList, FILE_ERR_NOT_FOUND},
      {"no file", kList, [&] { fs::create_directories(folder); }, Outcome::NoList, FILE_ERR_NOT_FOUND},
      {"not a user list", kList,
       [&] { WriteFileBytes(folder / "userfile.usr", {'n', 'o', 't', ' ', 'a', ' ', 'l', 'i', 's', 't'}); },
       Outcome::NotAList, FILE_ERR_FORMAT},
      {"a file of no bytes", kList, [&] { WriteFileBytes(folder / "userfile.usr", {}); }, Outcome::NotAList,
       FILE_ERR_FORMAT},
      {"its folder gone", kList, [&] { fs::remove_all(folder); }, Outcome::Unreadable, platform::kErrPathNotFound},
      {"a folder in the file's place", kList, [&] { fs::create_directories(folder / "userfile.usr"); },
       Outcome::Unreadable, 0},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder);
    c.arrange();
    std::unique_ptr<CUser[]> users(new CUser[1]);
    users[0].SetName(u"Kept");
    const CUser* before = users.get();
    int count = 1;
    const UserListRead read = ReadUserList(c.path, users, count);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_FALSE(read.read());
    if (c.error != 0) {
      EXPECT_EQ(read.error, c.error);
    }
    // A file that did not open says why with the error of opening it, whatever the platform gave.
    EXPECT_NE(read.error, 0u);
    if (c.outcome == Outcome::Unreadable) {
      EXPECT_NE(read.error, FILE_ERR_NOT_FOUND);
      EXPECT_NE(read.error, FILE_ERR_FORMAT);
    }
    EXPECT_EQ(users.get(), before);
    EXPECT_EQ(count, 1);
  }
}

TEST(UserList, AListIsReadInItsOrderAndAnEmptyOneHasNoUsers) {
  TestDevice device;
  const fs::path file = device.root() / "Storage Card" / "Orvalis" / "userfile.usr";
  WriteFileBytes(file, UserListBytes({{"Ann", "1234"}, {"Bob", "5678", true}}));
  std::unique_ptr<CUser[]> users;
  int count = 0;
  UserListRead read = ReadUserList(kList, users, count);
  EXPECT_TRUE(read.read());
  EXPECT_EQ(read.error, 0u);
  EXPECT_EQ(Names(users.get(), count), (std::vector<std::string>{"Ann", "Bob"}));

  WriteFileBytes(file, UserListBytes({}));
  read = ReadUserList(kList, users, count);
  EXPECT_EQ(read.outcome, Outcome::Read);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(users, nullptr);
}

}  // namespace

}  // namespace user_list_test
