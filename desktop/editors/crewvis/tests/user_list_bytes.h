// A user list's bytes as the layout writes them, for the editor's tests to open and compare.
#pragma once
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "labview_templates.h"
#include "list_files_fixture.h"

// Each user: name, PIN, administrator.
inline std::vector<uint8_t> UserFileBytes(const std::vector<std::tuple<std::string, std::string, bool>>& users) {
  auto h = labview::HeaderTemplate(labview::ListHeader::UserList);
  Bytes b;
  b.b.assign(h.begin(), h.end());
  b.i32(int32_t(users.size()));
  for (const auto& [name, pin, admin] : users) b.str(name).str(pin).boolean(admin);
  return b.b;
}
