/*
 * Parses the tab-separated notes file into one record per finished line: name, blocked mask,
 * ignored mask, then any arguments.
 */
#include "started_programs.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

std::string StartedStandInPath() { return STARTED_STAND_IN; }

std::vector<StartedNote> ReadStartedNotes(const std::filesystem::path& notes) {
  std::ifstream in(notes, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<StartedNote> found;
  size_t at = 0;
  // Only text up to a newline is taken, so a last line without one is left out.
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::vector<std::string> fields;
    std::istringstream line(text.substr(at, end - at));
    for (std::string field; std::getline(line, field, '\t');) fields.push_back(field);
    if (fields.size() < 3) continue;
    StartedNote note;
    note.name = fields[0];
    auto mask = [](const std::string& hex, uint64_t& out) {
      try {
        // Text that is not a number, such as "?", throws before the assignment, so the mask keeps
        // its default of all bits set.
        out = std::stoull(hex, nullptr, 16);
      } catch (const std::exception&) {
      }
    };
    mask(fields[1], note.blocked);
    mask(fields[2], note.ignored);
    note.arguments.assign(fields.begin() + 3, fields.end());
    found.push_back(note);
  }
  return found;
}
