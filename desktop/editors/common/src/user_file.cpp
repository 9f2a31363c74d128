/*
 * Reads and writes the user list: a fixed header, a count, then a name, a four-character PIN text
 * and an admin flag for each user. Reading replaces the stored users only when the whole list has
 * parsed, and a writer calls WriteHeader before WriteUserList.
 */
#include "editors/user_file.h"

#include "labview_templates.h"
#include "platform/text.h"

namespace desktop {

std::string CUserItem::GetPIN() const {
  return platform::FormatC("%1d%1d%1d%1d", pin_[0], pin_[1], pin_[2], pin_[3]);
}

int CUserFile::IsValidFile() {
  if (!CLabVIEWDatalogFile::IsValidFile()) return 0;
  auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  return HeaderMatches(header.data(), header.size(), header.size()) ? 1 : 0;
}

int CUserFile::WriteHeader() {
  auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
  WriteBytes(header.data(), header.size());
  return 1;
}

int CUserFile::WriteUserItem(const CUserItem& user) {
  WriteLVString(user.GetName());
  WriteLVString(user.GetPIN());
  WriteLVBoolean(user.GetAdmin());
  return WriteFailed() ? 0 : 1;
}

int CUserFile::WriteUserCount(int32_t count) {
  WriteLVint32(count);
  return 1;
}

int CUserFile::WriteUserList(const std::vector<CUserItem>& users) {
  WriteUserCount(int32_t(users.size()));
  for (const auto& u : users) WriteUserItem(u);
  return WriteFailed() ? 0 : 1;
}

void CUserFile::ReadUserItem(CUserItem& user) {
  user.SetName(ReadLVString());
  const std::string& pin = ReadLVString();
  int digits[4];
  // Turns characters into digits: '7' is 55 - 48 = 7. A short PIN is filled up with zeros, so "12"
  // becomes 1, 2, 0, 0, and characters past the fourth are ignored.
  for (size_t i = 0; i < 4; ++i) digits[i] = i < pin.size() ? int(uint8_t(pin[i])) - int('0') : 0;
  user.SetPIN(digits[0], digits[1], digits[2], digits[3]);
  user.SetAdmin(ReadLVBoolean());
}

int CUserFile::ReadUserList() {
  FreeUsers();
  try {
    if (!Seek(labview::kUserListHeaderSize)) return kReadNotValid;
    int32_t count = ReadLVint32();
    // A user takes at least two string counts and a boolean.
    CheckCount(count, 10);
    std::vector<CUserItem> users(static_cast<size_t>(count));
    for (auto& u : users) ReadUserItem(u);
    // FreeUsers has already emptied the list, so a fault before this line leaves no users rather
    // than some of them.
    users_ = std::move(users);
    return kReadOk;
  } catch (const LVReadFault&) {
    return kReadNotValid;
  }
}

}  // namespace desktop
