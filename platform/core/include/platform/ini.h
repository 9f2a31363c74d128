// INI files of sections and keys (the desktop utility's settings file).
#pragma once
#include <filesystem>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform {

class IniFile {
 public:
  IniFile() = default;
  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  // Reads the file: 0, or the platform error of the read. A missing file (2 or 3) is an empty
  // one; any other failure keeps what was loaded before. Section and key names compare without case.
  uint32_t Load();
  // Writes through a temporary file and a rename; the file gets `mode` (a file that holds secrets
  // is kept to its owner). 0 or a platform error number.
  uint32_t Save(unsigned mode = 0644) const;

  std::string GetString(const std::string& section, const std::string& key, const std::string& def = "") const;
  int GetInt(const std::string& section, const std::string& key, int def) const;
  void SetString(const std::string& section, const std::string& key, const std::string& value);
  void SetInt(const std::string& section, const std::string& key, int value);
  void RemoveKey(const std::string& section, const std::string& key);
  bool HasKey(const std::string& section, const std::string& key) const;

  // Parses and prints the text form (used by Load and Save).
  void Parse(const std::string& text);
  std::string Text() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Entry { std::string key, value; };
  struct Section { std::string name; std::vector<Entry> entries; };
  Section* Find(const std::string& section);
  const Section* Find(const std::string& section) const;
  std::filesystem::path path_;
  std::vector<Section> sections_;
};

// One-call forms in the manner of the desktop utility: read or write a single value of a file.
// A write fails, and changes nothing, when the file exists but cannot be read.
std::string IniReadString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                          const std::string& def);
int IniReadInt(const std::filesystem::path& file, const std::string& section, const std::string& key, int def);
bool IniWriteString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                    const std::string& value, unsigned mode = 0644);

}  // namespace platform
