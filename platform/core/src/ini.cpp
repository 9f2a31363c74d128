/*
 * Keeps an INI file in memory as ordered sections of key and value pairs, with section and key
 * names matched without regard to case. Load reads the file into sections_, the getters and
 * setters work on that copy alone, and Save writes it back through Text. Comments, blank lines and
 * lines outside a section are not kept, so a Load followed by a Save drops them. The free
 * functions at the end load the file afresh on each call.
 */
#include "platform/ini.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace platform {

namespace {
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return std::string();
  // At least one character is not blank here, so this search cannot fail.
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}
}  // namespace

void IniFile::Parse(const std::string& text) {
  sections_.clear();
  // Points into sections_, whose elements may move when it grows; the address is therefore taken
  // again right after the push_back below.
  Section* current = nullptr;
  for (const std::string_view view : SplitLines(text)) {
    const std::string line = Trim(std::string(view));
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) continue;
      std::string name = Trim(line.substr(1, close - 1));
      // A section that appears twice is merged: the later entries join the first one, even if the
      // headers differ in case.
      current = Find(name);
      if (!current) {
        sections_.push_back(Section{name, {}});
        current = &sections_.back();
      }
      continue;
    }
    if (!current) continue;
    // The first '=' splits the line, so "a=b=c" gives the key "a" and the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    bool found = false;
    for (auto& e : current->entries)
      if (EqualsNoCase(e.key, key)) {
        found = true;  // the first occurrence wins, as readers of such files expect
        break;
      }
    if (!found) current->entries.push_back(Entry{key, value});
  }
}

std::string IniFile::Text() const {
  std::string out;
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\r\n";
    for (const auto& e : s.entries) out += e.key + "=" + e.value + "\r\n";
  }
  return out;
}

uint32_t IniFile::Load() {
  std::vector<uint8_t> bytes;
  if (uint32_t e = ReadWholeFile(path_, bytes)) {
    if (e != kErrFileNotFound && e != kErrPathNotFound) return e;  // what was loaded stays
    // A missing file counts as an empty one, which lets a later Save create it.
    sections_.clear();
    return kErrSuccess;
  }
  Parse(std::string(bytes.begin(), bytes.end()));
  return kErrSuccess;
}

uint32_t IniFile::Save(unsigned mode) const {
  std::string text = Text();
  std::error_code ec;
  // The outcome in ec is not looked at; the write below decides what the caller is told.
  std::filesystem::create_directories(path_.parent_path(), ec);
  return WriteFileAtomically(path_, text.data(), text.size(), mode);
}

IniFile::Section* IniFile::Find(const std::string& section) {
  for (auto& s : sections_)
    if (EqualsNoCase(s.name, section)) return &s;
  return nullptr;
}

const IniFile::Section* IniFile::Find(const std::string& section) const {
  for (const auto& s : sections_)
    if (EqualsNoCase(s.name, section)) return &s;
  return nullptr;
}

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const {
  if (const Section* s = Find(section))
    for (const auto& e : s->entries)
      if (EqualsNoCase(e.key, key)) return e.value;
  return def;
}

int IniFile::GetInt(const std::string& section, const std::string& key, int def) const {
  // A missing key gives def, but a key whose text does not start with a number gives 0. "12px"
  // gives 12.
  if (!HasKey(section, key)) return def;
  std::string v = GetString(section, key);
  size_t used = 0;
  long n = ParseLongC(v.c_str(), &used, 10);
  return used == 0 ? 0 : int(n);
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  if (const Section* s = Find(section))
    for (const auto& e : s->entries)
      if (EqualsNoCase(e.key, key)) return true;
  return false;
}

void IniFile::SetString(const std::string& section, const std::string& key, const std::string& value) {
  Section* s = Find(section);
  if (!s) {
    sections_.push_back(Section{section, {}});
    s = &sections_.back();
  }
  // An existing entry keeps its place and the spelling of its key; only the value changes.
  for (auto& e : s->entries)
    if (EqualsNoCase(e.key, key)) {
      e.value = value;
      return;
    }
  s->entries.push_back(Entry{key, value});
}

void IniFile::SetInt(const std::string& section, const std::string& key, int value) {
  SetString(section, key, std::to_string(value));
}

void IniFile::RemoveKey(const std::string& section, const std::string& key) {
  if (Section* s = Find(section))
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
      if (EqualsNoCase(it->key, key)) {
        s->entries.erase(it);
        // The erase has made the iterator invalid, so the loop must end here.
        return;
      }
}

std::string IniReadString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                          const std::string& def) {
  IniFile f(file);
  // The result can be dropped: after a failed Load the new object is still empty, and GetString
  // then returns def.
  f.Load();
  return f.GetString(section, key, def);
}

int IniReadInt(const std::filesystem::path& file, const std::string& section, const std::string& key, int def) {
  IniFile f(file);
  f.Load();
  return f.GetInt(section, key, def);
}

bool IniWriteString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                    const std::string& value, unsigned mode) {
  IniFile f(file);
  // A file that exists but cannot be read now is left alone: saving would keep only this key.
  if (f.Load() != kErrSuccess) return false;
  f.SetString(section, key, value);
  return f.Save(mode) == kErrSuccess;
}

}  // namespace platform
