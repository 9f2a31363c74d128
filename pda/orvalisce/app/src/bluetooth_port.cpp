// The COM port of the module's serial link: the port that the Bluetooth stack gave its "Generic
// Serial" service, as recorded in the device's registry.
#include <string>

#include "app/orvalisce_app.h"
#include "platform/registry.h"
#include "platform/text.h"

int FindBluetoothSerialPort() {
  const std::u16string applications = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Widcomm\\BtConfig\\Applications";
  auto& store = platform::Registry::Device();
  for (const std::u16string& sub : store.SubKeys(applications)) {
    // Subkey names are read into 100 characters and the name into 200 bytes: longer ones do not
    // qualify.
    if (sub.size() > 100) continue;
    const std::u16string key = applications + u"\\" + sub;
    auto name = store.Query(key, u"Name");
    if (!name || name->type != platform::RegType::String || name->text.size() >= 100) continue;
    if (!platform::EqualsNoCase(name->text, u"Generic Serial")) continue;
    auto port = store.Query(key, u"ComPortNumber");
    if (port && port->type == platform::RegType::Dword) return int(port->dword);
  }
  return 0;
}
