// The handheld's user list as log-on reads it, apart from the window (no Qt here, so that the
// reading can also be exercised on its own).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "korafile/user.h"

// What reading a user list came to. It has no truth value, so that no caller takes a failure for
// success: a caller asks for the outcome it means.
struct [[nodiscard]] UserListRead {
  enum class Outcome {
    Read,        // the file is a user list; its users were taken
    NoList,      // no path (no card), or no file at it: FILE_ERR_NOT_FOUND
    NotAList,    // a file that is no user list: FILE_ERR_FORMAT
    Unreadable,  // a file that did not open (its folder gone, no access, ...): `error` says why
  };
  Outcome outcome = Outcome::Read;
  uint32_t error = 0;  // 0 when read, else the file error that says why not

  bool read() const { return outcome == Outcome::Read; }
};

// Reads the user list at a handheld path. When read, `users` and `count` hold its users (null and 0
// for a list without any); otherwise both are left as they were.
UserListRead ReadUserList(const std::u16string& path, std::unique_ptr<CUser[]>& users, int& count);
// The lines of the users combo: `guest` first, then each user's name in the list's order (a user
// without a name gives an empty line).
std::vector<std::u16string> UserComboLines(const std::u16string& guest, const CUser* users, int count);

// A user as a command took it before its question (a keypad): by value, since a list loaded again
// meanwhile frees the array it came from. `position` is its place in that list (0 = the first).
struct ChosenUser {
  std::u16string name;
  int32_t pin = 0;
  int position = 0;
};
// The user at `position` of the list, by value.
ChosenUser ChooseUser(const CUser* users, int position);
// Where `chosen` stands in a list: at its old place when the user there has its name (a list may
// name two users alike), else at the first place with that name (names compared exactly); -1 when
// the list names nobody so.
int FindUser(const CUser* users, int count, const ChosenUser& chosen);
