/*
 * Stores typed values under named keys in one text file. Nothing is cached: Query and SubKeys read
 * and parse the file on each call and take no StoreLock. Changes go through the list form of
 * Update, which locks the store, parses it, edits the keys in memory, prints them all and replaces
 * the file. Parse and Print must therefore stay exact opposites, because each update rewrites
 * everything that Parse understood and loses what it skipped.
 */
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/text.h"

namespace platform {

namespace {

struct Value {
  std::u16string name;
  RegValue v;
};
struct Key {
  std::u16string name;
  std::vector<Value> values;
};

// Text form of the store, one value a line under its key:
//   [Software\Example]
//   "name"=dword:0000012c
//   "other"="text"
//   "bytes"=hex:01,a0,ff
// Strings escape '\', '"', control characters and anything beyond ASCII, so the file is plain ASCII.
void Escape(std::string& out, const std::u16string& s) {
  static const char* hex = "0123456789abcdef";
  for (char16_t c : s) {
    if (c == u'\\') {
      out += "\\\\";
    } else if (c == u'"') {
      out += "\\\"";
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else {
      out += "\\u";
      for (int k = 3; k >= 0; --k) out.push_back(hex[(c >> (4 * k)) & 0xF]);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string starting at s[i] == '"'; returns false on damage.
bool Unquote(const std::string& s, size_t& i, std::u16string& out) {
  if (i >= s.size() || s[i] != '"') return false;
  ++i;
  while (i < s.size()) {
    char c = s[i++];
    if (c == '"') return true;
    if (c != '\\') {
      // Going through uint8_t keeps a byte above 0x7F from being sign-extended; it is read as
      // Latin-1.
      out.push_back(char16_t(uint8_t(c)));
      continue;
    }
    if (i >= s.size()) return false;
    char e = s[i++];
    if (e == '\\' || e == '"') {
      out.push_back(char16_t(e));
    } else if (e == 'u') {
      if (i + 4 > s.size()) return false;
      uint32_t v = 0;
      for (int k = 0; k < 4; ++k) {
        int d = HexDigit(s[i + size_t(k)]);
        if (d < 0) return false;
        v = v * 16 + uint32_t(d);
      }
      i += 4;
      out.push_back(char16_t(v));
    } else {
      return false;
    }
  }
  return false;
}

std::vector<Key> Parse(const std::vector<uint8_t>& bytes) {
  std::vector<Key> keys;
  // SplitLines returns views into this string, so it has to outlive the loop.
  const std::string text(bytes.begin(), bytes.end());
  for (const std::string_view view : SplitLines(text)) {
    const std::string line(view);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      if (line.back() != ']') continue;
      std::string inner = line.substr(1, line.size() - 2);
      std::u16string name;
      size_t i = 0;
      // The name inside the brackets is quoted and escaped as well: the key Software\Example
      // stands as ["Software\\Example"]. Text after the closing quote makes the header invalid.
      if (!Unquote(inner, i, name) || i != inner.size()) continue;
      keys.push_back(Key{name, {}});
      continue;
    }
    // Values ahead of the first valid header have no key to belong to.
    if (keys.empty()) continue;
    size_t i = 0;
    std::u16string name;
    if (!Unquote(line, i, name) || i >= line.size() || line[i] != '=') continue;
    ++i;
    Value val{name, {}};
    if (line.compare(i, 6, "dword:") == 0) {
      std::string digits = line.substr(i + 6);
      // Exactly eight digits are accepted, so v cannot overflow 32 bits. 0000012c gives 300.
      if (digits.size() != 8) continue;
      uint32_t v = 0;
      bool ok = true;
      for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) { ok = false; break; }
        v = v * 16 + uint32_t(d);
      }
      if (!ok) continue;
      val.v.type = RegType::Dword;
      val.v.dword = v;
    } else if (line.compare(i, 4, "hex:") == 0) {
      // Two hexadecimal digits a byte, separated by commas; nothing after "hex:" is no bytes.
      const std::string digits = line.substr(i + 4);
      // Each byte but the last takes three characters and the last takes two: "01,a0,ff" has 8,
      // and 8 % 3 is 2. This also guarantees that digits[k + 1] exists in the loop.
      bool ok = digits.empty() || digits.size() % 3 == 2;
      for (size_t k = 0; ok && k < digits.size(); k += 3) {
        const int high = HexDigit(digits[k]), low = HexDigit(digits[k + 1]);
        ok = high >= 0 && low >= 0 && (k + 2 == digits.size() || digits[k + 2] == ',');
        if (ok) val.v.bytes.push_back(uint8_t(high * 16 + low));
      }
      if (!ok) continue;
      val.v.type = RegType::Binary;
    } else {
      std::u16string s;
      // i already stands behind the '=', and the closing quote must be the last character of the
      // line.
      if (!Unquote(line, i, s) || i != line.size()) continue;
      val.v.type = RegType::String;
      val.v.text = std::move(s);
    }
    keys.back().values.push_back(std::move(val));
  }
  return keys;
}

std::string Print(const std::vector<Key>& keys) {
  std::string out;
  for (const auto& k : keys) {
    out += "[\"";
    Escape(out, k.name);
    out += "\"]\n";
    for (const auto& v : k.values) {
      out += '"';
      Escape(out, v.name);
      out += "\"=";
      if (v.v.type == RegType::Dword) {
        out += FormatC("dword:%08x", v.v.dword);
      } else if (v.v.type == RegType::Binary) {
        out += "hex:";
        // The comma goes before each byte except the first, since Parse refuses one at the end.
        for (size_t k = 0; k < v.v.bytes.size(); ++k) out += FormatC(k == 0 ? "%02x" : ",%02x", v.v.bytes[k]);
      } else {
        out += '"';
        Escape(out, v.v.text);
        out += '"';
      }
      out += '\n';
    }
    // The blank line is for human readers; Parse skips it.
    out += '\n';
  }
  return out;
}

// Returns a pointer into the vector, valid only until keys grows. If a damaged or edited file
// holds a key twice, the first one is used.
Key* FindKey(std::vector<Key>& keys, const std::u16string& name) {
  for (auto& k : keys)
    if (EqualsNoCase(k.name, name)) return &k;
  return nullptr;
}

}  // namespace

Registry& Registry::Device() {
  // The device root can be changed by tests through the environment, so the store follows it.
  static thread_local std::unique_ptr<Registry> store;
  auto file = DeviceRoot() / "registry.txt";
  // Each thread has its own object, and a changed root destroys the old one. Call Device again
  // instead of keeping the reference.
  if (!store || store->file() != file) store = std::make_unique<Registry>(file);
  return *store;
}

Registry::Registry(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<RegValue> Registry::Query(const std::u16string& key, const std::u16string& name) const {
  std::vector<uint8_t> bytes;
  // An unreadable store, an absent key and an absent value all look the same to the caller.
  if (ReadWholeFile(file_, bytes) != kErrSuccess) return std::nullopt;
  auto keys = Parse(bytes);
  Key* k = FindKey(keys, key);
  if (!k) return std::nullopt;
  for (auto& v : k->values)
    if (EqualsNoCase(v.name, name)) return v.v;
  return std::nullopt;
}

// Lists direct children that have a header of their own. With "A\B" and "A\C\D" stored, the parent
// "A" gives only "B", because "C\D" still contains a backslash.
std::vector<std::u16string> Registry::SubKeys(const std::u16string& parent) const {
  std::vector<std::u16string> names;
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(file_, bytes) != kErrSuccess) return names;
  std::u16string prefix = parent;
  // The separator keeps the parent "Soft" from matching "Software\X".
  if (!prefix.empty() && prefix.back() != u'\\') prefix.push_back(u'\\');
  for (const auto& k : Parse(bytes)) {
    if (k.name.size() <= prefix.size() || !EqualsNoCase(std::u16string_view(k.name).substr(0, prefix.size()), prefix))
      continue;
    std::u16string rest = k.name.substr(prefix.size());
    if (rest.find(u'\\') != std::u16string::npos) continue;
    bool seen = false;
    for (const auto& n : names) seen = seen || EqualsNoCase(n, rest);
    if (!seen) names.push_back(rest);
  }
  return names;
}

uint32_t Registry::Update(const std::u16string& key, const std::u16string& name, const RegValue* value,
                          bool createKeyOnly) {
  return Update(key, {{name, value}}, createKeyOnly);
}

uint32_t Registry::Update(const std::u16string& key,
                          const std::vector<std::pair<std::u16string, const RegValue*>>& changes, bool createKeyOnly) {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  // Taken before the read and held until return, so that two updates cannot both start from the
  // same old content and lose one of the changes.
  StoreLock lock(file_);
  if (!lock.ok()) return ErrorFromErrno(errno, file_.c_str());
  std::vector<uint8_t> bytes;
  // Only a store that does not exist yet starts empty. One that cannot be read now (held by
  // someone else, a fault) still holds every other value: writing would lose them all.
  if (uint32_t e = ReadWholeFile(file_, bytes); e != kErrSuccess) {
    if (e != kErrFileNotFound && e != kErrPathNotFound) return e;
    bytes.clear();
  }
  auto keys = Parse(bytes);
  Key* k = FindKey(keys, key);
  if (!k) {
    const bool sets = std::any_of(changes.begin(), changes.end(), [](const auto& c) { return c.second != nullptr; });
    // Deleting from a key that does not exist must not create it; an empty change list is treated
    // alike.
    if (!sets && !createKeyOnly) return kErrFileNotFound;
    keys.push_back(Key{key, {}});
    k = &keys.back();
  }
  if (!createKeyOnly) {
    for (const auto& [name, value] : changes) {
      auto it = k->values.begin();
      for (; it != k->values.end(); ++it)
        if (EqualsNoCase(it->name, name)) break;
      if (value) {
        if (it != k->values.end())
          it->v = *value;
        else
          k->values.push_back(Value{name, *value});
      } else {
        // Returning here skips the write, so one missing value cancels the whole list, including
        // changes already made in memory.
        if (it == k->values.end()) return kErrFileNotFound;
        k->values.erase(it);
      }
    }
  }
  std::string text = Print(keys);
  return WriteFileAtomically(file_, text.data(), text.size(), 0600);
}

uint32_t Registry::SetDword(const std::u16string& key, const std::u16string& name, uint32_t value) {
  RegValue v;
  v.type = RegType::Dword;
  v.dword = value;
  return Update(key, name, &v, false);
}

uint32_t Registry::SetString(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
  RegValue v;
  v.type = RegType::String;
  v.text = value;
  return Update(key, name, &v, false);
}

uint32_t Registry::SetBinary(const std::u16string& key, const std::u16string& name, const std::vector<uint8_t>& value) {
  RegValue v;
  v.type = RegType::Binary;
  v.bytes = value;
  return Update(key, name, &v, false);
}

uint32_t Registry::SetValues(const std::u16string& key,
                             const std::vector<std::pair<std::u16string, RegValue>>& values) {
  std::vector<std::pair<std::u16string, const RegValue*>> changes;
  changes.reserve(values.size());
  // The pointers refer to the caller's values, which stay alive because Update finishes before
  // this returns. One call means one write for the whole list.
  for (const auto& [name, value] : values) changes.emplace_back(name, &value);
  return Update(key, changes, false);
}

uint32_t Registry::DeleteValue(const std::u16string& key, const std::u16string& name) {
  // A null value asks Update to delete.
  return Update(key, name, nullptr, false);
}

// With createKeyOnly set, Update ignores the change list, so a key that already exists keeps its
// values.
uint32_t Registry::CreateKey(const std::u16string& key) { return Update(key, u"", nullptr, true); }

}  // namespace platform
