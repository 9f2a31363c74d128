#include "app/user_list.h"

bool ReadUserList(const std::u16string& path, std::unique_ptr<CUser[]>& users, int& count) {
  if (path.empty()) return false;
  CUserFile file;
  if (file.OpenFile(path.c_str(), 0) != 0) return false;
  const bool valid = file.IsValidDatalog() != 0;
  if (valid) {
    CUser* read = nullptr;
    int32_t stored = 0;
    file.GetUsers(&read, &stored);
    users.reset(read);
    count = (read != nullptr && stored > 0) ? stored : 0;
  }
  file.CloseFile();
  return valid;
}

std::vector<std::u16string> UserComboLines(const std::u16string& guest, const CUser* users, int count) {
  std::vector<std::u16string> lines{guest};
  for (int i = 0; users != nullptr && i < count; ++i) {
    const char16_t* name = users[i].GetName();
    lines.emplace_back(name != nullptr ? name : u"");
  }
  return lines;
}
