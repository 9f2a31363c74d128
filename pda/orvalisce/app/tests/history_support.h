// The history files' lines as their format tables give them, for byte-for-byte comparisons.
#pragma once
#include <initializer_list>
#include <string>

// Fields joined by TAB, the line ended by CR.
inline std::string HistoryLine(std::initializer_list<std::string> fields) {
  std::string s;
  for (const std::string& f : fields) s += (s.empty() ? "" : "\t") + f;
  return s + "\r";
}
