// The handheld's log-on user list on arbitrary files: the first byte says whether the list's own
// header goes in front of the rest; the rest is the file, written as the card's userfile.usr under
// a device root of this process's own. Besides the sanitizers' findings: Guest is always the
// combo's first line with one line per user after it, every name is walked to its end and every
// PIN packed, and a file that is no user list leaves the users as they were.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/user_list.h"
#include "fuzz_device_root.h"
#include "labview_templates.h"

namespace {

const char16_t kUserList[] = u"\\Storage Card\\Orvalis\\userfile.usr";
std::filesystem::path g_file;

size_t Walk(const char16_t* s) {
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_file = MakeFuzzDeviceRoot("orvalis-users-fuzz", kUserList);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool withHeader = data[0] & 1;
  {
    std::ofstream out(g_file, std::ios::binary | std::ios::trunc);
    if (withHeader) {
      const auto header = labview::HeaderTemplate(labview::ListHeader::UserList);
      out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    }
    out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    if (!out) __builtin_trap();
  }
  std::unique_ptr<CUser[]> users;
  int count = 0;
  const bool read = ReadUserList(kUserList, users, count).read();
  if (!read && (users != nullptr || count != 0)) __builtin_trap();
  if (count < 0 || (count > 0 && users == nullptr)) __builtin_trap();
  const auto lines = UserComboLines(u"Guest", users.get(), count);
  if (lines.empty() || lines[0] != u"Guest" || lines.size() != size_t(count) + 1) __builtin_trap();
  for (int i = 0; i < count; ++i) {
    if (Walk(users[i].GetName()) != lines[size_t(i) + 1].size()) __builtin_trap();
    (void)users[i].GetPINnumber();
  }
  return 0;
}
