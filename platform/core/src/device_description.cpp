#include "platform/device_description.h"

#include <cstdlib>
#include <system_error>

#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/folder_listing.h"
#include "platform/text.h"

namespace platform {

namespace {

// Card keys are numbered so that the enumeration order is the order of the numbers, whatever
// order the lines of the file are in.
constexpr int kMaxCardKeys = 99;

bool SameNameNoCase(std::string_view a, std::string_view b) { return EqualsNoCase(FromUtf8(a), FromUtf8(b)); }

uint32_t ParseProcessor(const std::string& text, uint32_t def) {
  if (text.empty()) return def;
  struct Named {
    const char* name;
    uint32_t value;
  };
  static constexpr Named kNames[] = {{"x86", 0}, {"INTEL", 0}, {"MIPS", 1}, {"SHX", 4}, {"ARM", 5}};
  for (const auto& n : kNames)
    if (EqualsNoCase(std::string_view(text), std::string_view(n.name))) return n.value;
  size_t used = 0;
  long v = ParseLongC(text.c_str(), &used, 0);
  return used == 0 || v < 0 ? def : uint32_t(v);
}

// Decimal or 0x-hexadecimal; results such as 0x80004005 do not fit a signed long on every
// platform's reading, so they are taken as 32-bit patterns.
uint32_t ParseNumber(const IniFile& ini, const char* key, uint32_t def) {
  std::string text = ini.GetString("faults", key);
  if (text.empty()) return def;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  return end == text.c_str() ? def : uint32_t(v);
}

struct StoredEntry {
  uint32_t attributes;
  std::string path;
};

// One line per entry: eight hexadecimal digits, a space, the path relative to the root.
std::vector<StoredEntry> ParseAttributes(const std::vector<uint8_t>& bytes) {
  std::vector<StoredEntry> out;
  const std::string text(bytes.begin(), bytes.end());
  for (const std::string_view line : SplitLines(text)) {
    if (line.size() < 10 || line[8] != ' ') continue;
    size_t used = 0;
    long v = ParseLongC(std::string(line.substr(0, 8)).c_str(), &used, 16);
    if (used != 8) continue;
    out.push_back(StoredEntry{uint32_t(v) & kStoredAttributeMask, std::string(line.substr(9))});
  }
  return out;
}

}  // namespace

std::optional<std::string> DeviceDescription::ProgramFor(std::string_view deviceProgram) const {
  const std::string name(CutDevicePath(deviceProgram).name);
  if (name.empty() || !source.HasKey("programs", name)) return std::nullopt;
  std::string program = source.GetString("programs", name);
  if (program.empty()) return std::nullopt;
  return program;
}

DeviceDescription ReadDeviceDescription(const std::filesystem::path& root) {
  DeviceDescription d;
  d.source = IniFile(root / kDeviceDescriptionName);
  d.source.Load();
  const IniFile& ini = d.source;

  std::vector<std::string> cards;
  for (int i = 1; i <= kMaxCardKeys; ++i) {
    std::string key = "card" + std::to_string(i);
    if (ini.HasKey("cards", key)) cards.push_back(ini.GetString("cards", key));
  }
  if (!cards.empty()) d.cards = std::move(cards);

  if (ini.HasKey("system", "major")) d.osMajorVersion = uint32_t(ini.GetInt("system", "major", 5));
  d.processorArchitecture = ParseProcessor(ini.GetString("system", "processor"), kProcessorArchitectureArm);

  DeviceFaults& f = d.faults;
  f.connectDelayMs = ParseNumber(ini, "connect_delay_ms", 0);
  f.connectResult = int32_t(ParseNumber(ini, "connect_result", 0));
  f.failReadAt = ParseNumber(ini, "fail_read_at", 0);
  f.failWriteAt = ParseNumber(ini, "fail_write_at", 0);
  f.blockReadAt = ParseNumber(ini, "block_read_at", 0);
  f.blockWriteAt = ParseNumber(ini, "block_write_at", 0);
  return d;
}

std::vector<std::string> MountedCards(const std::filesystem::path& root, const DeviceDescription& description) {
  std::vector<std::string> out;
  for (const std::string& card : description.cards) {
    if (DeviceNameError(card) != 0 || IsPlatformEntry(card)) continue;
    auto entry = FindEntryNoCase(root, card);
    if (!entry) continue;
    std::error_code ec;
    if (!std::filesystem::is_directory(root / *entry, ec)) continue;
    bool listed = false;
    for (const auto& o : out) listed = listed || o == *entry;
    if (!listed) out.push_back(*entry);
  }
  return out;
}

std::vector<std::string> MountedCards(const std::filesystem::path& root) {
  return MountedCards(root, ReadDeviceDescription(root));
}

bool IsPlatformEntry(std::string_view name) {
  for (const char* own :
       {kDeviceDescriptionName, kDeviceAttributesName, kDeviceRegistryName, kDeviceProgramsName, kDeviceDevFolderName}) {
    std::string_view o(own);
    if (name.size() < o.size() || !EqualsNoCase(name.substr(0, o.size()), o)) continue;
    // The entry itself, or its lock and temporary files ("registry.txt.lock", ".attributes.tmp123").
    if (name.size() == o.size() || name[o.size()] == '.') return true;
  }
  return false;
}

uint32_t ReadStoredAttributes(const std::filesystem::path& root, const std::string& relativePath) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(root / kDeviceAttributesName, bytes) != 0) return 0;
  for (const auto& e : ParseAttributes(bytes))
    if (SameNameNoCase(e.path, relativePath)) return e.attributes;
  return 0;
}

uint32_t StoreAttributes(const std::filesystem::path& root, const std::string& relativePath, uint32_t attributes) {
  // Only what the device can hold is kept, so every line written reads back as the name it was
  // written for (a control character would end or split its line); and only in the one form lines
  // are kept in, names with one '/' between them, so that no line stands for a path spelt another way.
  std::string kept;
  for (const std::string_view part : DevicePathParts(relativePath)) {
    if (uint32_t e = DeviceNameError(part)) return e;
    kept += (kept.empty() ? "" : "/") + std::string(part);
  }
  if (kept.empty() || kept != relativePath) return kErrInvalidName;  // nor for the root, which no line names
  attributes &= kStoredAttributeMask;
  StoreLock lock(root / kDeviceAttributesName);
  std::vector<uint8_t> bytes;
  uint32_t e = ReadWholeFile(root / kDeviceAttributesName, bytes);
  if (e != 0 && e != kErrFileNotFound) return e;
  std::vector<StoredEntry> entries = ParseAttributes(bytes);
  std::string text;
  bool done = false;
  for (auto& entry : entries) {
    if (SameNameNoCase(entry.path, relativePath)) {
      if (done) continue;
      entry.attributes = attributes;
      entry.path = relativePath;
      done = true;
    }
    // Entries whose file has gone (removed by the handheld, say) are dropped as the file is rewritten.
    std::error_code ec;
    if (entry.attributes == 0 || !std::filesystem::exists(root / entry.path, ec)) continue;
    text += FormatC("%08X ", unsigned(entry.attributes)) + entry.path + "\n";
  }
  if (!done && attributes != 0) text += FormatC("%08X ", unsigned(attributes)) + relativePath + "\n";
  return WriteFileAtomically(root / kDeviceAttributesName, text.data(), text.size(), 0600);
}

}  // namespace platform
