// The handheld's user list as log-on reads it, apart from the window (no Qt here, so that the
// reading can also be exercised on its own).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "korafile/user.h"

// Reads the user list at a handheld path. True when the file opened and is a user list: `users`
// and `count` then hold its users (null and 0 for a list without any). Otherwise both are left as
// they were.
bool ReadUserList(const std::u16string& path, std::unique_ptr<CUser[]>& users, int& count);
// The lines of the users combo: `guest` first, then each user's name in the list's order (a user
// without a name gives an empty line).
std::vector<std::u16string> UserComboLines(const std::u16string& guest, const CUser* users, int count);
