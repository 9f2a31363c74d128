// The COM port of the module's serial link: the port that the Bluetooth stack gave its "Generic
// Serial" service, as recorded in the device's registry.
#include <string>
#include <vector>

#include "app/orvalisce_app.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

const char16_t kApplicationsKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Widcomm\\BtConfig\\Applications";

// The key names of the store, in the order in which the store keeps them. The store has no call to
// list keys, so its header lines (["name"] with \\, \" and \uXXXX escapes) are read here.
std::vector<std::u16string> StoreKeyNames(const std::filesystem::path& file) {
  std::vector<std::u16string> names;
  std::vector<uint8_t> bytes;
  if (platform::ReadWholeFile(file, bytes) != 0) return names;
  std::string text(bytes.begin(), bytes.end());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 4 || line.compare(0, 2, "[\"") != 0 || line.compare(line.size() - 2, 2, "\"]") != 0) continue;
    const std::string inner = line.substr(2, line.size() - 4);
    std::u16string name;
    bool ok = true;
    for (size_t i = 0; ok && i < inner.size(); ++i) {
      char c = inner[i];
      if (c != '\\') {
        if (c == '"') ok = false;
        name.push_back(char16_t(static_cast<unsigned char>(c)));
        continue;
      }
      if (++i >= inner.size()) {
        ok = false;
      } else if (inner[i] == '\\' || inner[i] == '"') {
        name.push_back(char16_t(inner[i]));
      } else if (inner[i] == 'u' && i + 4 < inner.size()) {
        unsigned v = 0;
        for (int k = 1; k <= 4 && ok; ++k) {
          char h = inner[i + size_t(k)];
          int d = -1;
          if (h >= '0' && h <= '9') d = h - '0';
          if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
          if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
          if (d < 0) ok = false;
          v = v * 16 + unsigned(d);
        }
        name.push_back(char16_t(v));
        i += 4;
      } else {
        ok = false;
      }
    }
    if (ok) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

int FindBluetoothSerialPort() {
  auto& store = platform::Registry::Device();
  const std::u16string prefix = std::u16string(kApplicationsKey) + u"\\";
  for (const std::u16string& key : StoreKeyNames(store.file())) {
    if (key.size() <= prefix.size() || !platform::EqualsNoCase(std::u16string_view(key).substr(0, prefix.size()), prefix))
      continue;
    const std::u16string sub = key.substr(prefix.size());
    // Direct subkeys only, with names of at most 100 characters.
    if (sub.find(u'\\') != std::u16string::npos || sub.size() > 100) continue;
    auto name = store.Query(key, u"Name");
    // The name is read into 200 bytes: longer names do not qualify.
    if (!name || name->type != platform::RegType::String || name->text.size() >= 100) continue;
    if (!platform::EqualsNoCase(name->text, u"Generic Serial")) continue;
    auto port = store.Query(key, u"ComPortNumber");
    if (port && port->type == platform::RegType::Dword) return int(port->dword);
  }
  return 0;
}
