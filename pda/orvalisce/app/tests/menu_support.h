// The main menu's model written out for comparisons in tests.
#pragma once
#include <string>
#include <vector>

#include "app/main_menu.h"

// The command ids of a menu model, depth first, with "-" for separators and "text>(...)" for
// submenus, and a "*" after a checked command.
inline std::string DescribeMenu(const std::vector<MenuEntry>& menu) {
  std::string out;
  for (const MenuEntry& e : menu) {
    if (!out.empty()) out += ' ';
    if (e.isSeparator()) {
      out += '-';
    } else if (e.isSubmenu()) {
      out += std::to_string(e.text) + ">(" + DescribeMenu(e.items) + ")";
    } else {
      out += std::to_string(e.id) + (e.checked ? "*" : "");
    }
  }
  return out;
}
