/*
 * Reads the user list file into an array and looks users up in it. A ChosenUser holds name, PIN
 * and position by value, so it outlives the array it was taken from, and FindUser can locate the
 * same user in a list loaded later.
 */
#include "app/user_list.h"

#include "korafile/file_errors.h"

namespace {

std::u16string NameOf(const CUser& user) { return user.GetName() != nullptr ? std::u16string(user.GetName()) : std::u16string(); }

}  // namespace

UserListRead ReadUserList(const std::u16string& path, std::unique_ptr<CUser[]>& users, int& count) {
  using Outcome = UserListRead::Outcome;
  if (path.empty()) return {Outcome::NoList, FILE_ERR_NOT_FOUND};
  CUserFile file;
  // On this and the other failure returns, users and count keep what the caller had.
  if (const uint32_t e = file.OpenFile(path.c_str(), 0))
    return {e == FILE_ERR_NOT_FOUND ? Outcome::NoList : Outcome::Unreadable, e};
  const bool valid = file.IsValidDatalog() != 0;
  if (valid) {
    CUser* read = nullptr;
    int32_t stored = 0;
    file.GetUsers(&read, &stored);
    // Takes ownership of the new array and frees the old one, so pointers into the old list end
    // here.
    users.reset(read);
    count = (read != nullptr && stored > 0) ? stored : 0;
  }
  file.CloseFile();
  if (!valid) return {Outcome::NotAList, FILE_ERR_FORMAT};
  return {};
}

std::vector<std::u16string> UserComboLines(const std::u16string& guest, const CUser* users, int count) {
  std::vector<std::u16string> lines{guest};
  for (int i = 0; users != nullptr && i < count; ++i) lines.push_back(NameOf(users[i]));
  return lines;
}

ChosenUser ChooseUser(const CUser* users, int position) {
  return ChosenUser{NameOf(users[position]), users[position].GetPINnumber(), position};
}

int FindUser(const CUser* users, int count, const ChosenUser& chosen) {
  if (users == nullptr) return -1;
  // The old position is tried first, so that of two users with the same name the chosen one is
  // found.
  if (chosen.position >= 0 && chosen.position < count && NameOf(users[chosen.position]) == chosen.name)
    return chosen.position;
  for (int i = 0; i < count; ++i)
    if (NameOf(users[i]) == chosen.name) return i;
  return -1;
}
