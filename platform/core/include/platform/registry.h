// A small typed key/value store standing in for the handheld's registry: DWORD, string and binary values
// under named keys, kept in one text file. Every change rewrites the file through a temporary file
// and a rename under a lock, so a crash never leaves it half written and another process always
// reads a whole file.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

enum class RegType { None, Dword, String, Binary };

struct RegValue {
  RegType type = RegType::None;
  uint32_t dword = 0;
  std::u16string text;
  std::vector<uint8_t> bytes;  // Binary
};

class Registry {
 public:
  // The store of the device root (file "registry.txt" in it).
  static Registry& Device();
  explicit Registry(std::filesystem::path file);

  // Empty optional when the key or value is missing (or the file is unreadable or damaged).
  std::optional<RegValue> Query(const std::u16string& key, const std::u16string& name) const;
  // 0 or a platform error number.
  uint32_t SetDword(const std::u16string& key, const std::u16string& name, uint32_t value);
  uint32_t SetString(const std::u16string& key, const std::u16string& name, const std::u16string& value);
  uint32_t SetBinary(const std::u16string& key, const std::u16string& name, const std::vector<uint8_t>& value);
  // Several values of one key in one rewrite of the store (one flush, not one per value), in order.
  uint32_t SetValues(const std::u16string& key, const std::vector<std::pair<std::u16string, RegValue>>& values);
  uint32_t DeleteValue(const std::u16string& key, const std::u16string& name);
  uint32_t CreateKey(const std::u16string& key);
  // Names of the keys directly below `parent` (the last component only), in the store's order.
  std::vector<std::u16string> SubKeys(const std::u16string& parent) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  uint32_t Update(const std::u16string& key, const std::u16string& name, const RegValue* value, bool createKeyOnly);
  // Each (name, value) in turn; a null value deletes the name.
  uint32_t Update(const std::u16string& key, const std::vector<std::pair<std::u16string, const RegValue*>>& changes,
                  bool createKeyOnly);
  std::filesystem::path file_;
};

}  // namespace platform
