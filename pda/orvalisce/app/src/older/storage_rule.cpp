// The older build's storage root and history places (app/older/storage_rule.h), and the window's use
// of them: the choice at start and at every card notice (DetectStorageCard), the 5 s re-check and
// the folders of the history files.
#include "app/older/storage_rule.h"

#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/text.h"

namespace {

constexpr std::u16string_view kStorageCard = u"Storage Card";

// A root and a folder below it as the UTF-8 handheld path that the platform's folder maker takes.
std::string HandheldPath(const std::u16string& root, const char16_t* folder) {
  return platform::ToUtf8(root + (folder != nullptr ? folder : u""));
}

bool StorageCardMounted(const std::filesystem::path& deviceRoot) {
  for (const std::string& card : platform::MountedCards(deviceRoot))
    if (platform::EqualsNoCase(platform::FromUtf8(card), kStorageCard)) return true;
  return false;
}

}  // namespace

std::u16string ChooseOlderStorageRoot(const std::filesystem::path& deviceRoot) {
  return StorageCardMounted(deviceRoot) ? kOlderCardRoot : kOlderStoreRoot;
}

std::u16string OlderHistoryFolder(const std::filesystem::path& deviceRoot, int platformFlag, const char16_t* folder) {
  std::u16string root = kOlderStoreRoot;
  if (platformFlag == 1) {
    // Never made when the card is missing: the folder would turn into a card of that name.
    if (!StorageCardMounted(deviceRoot)) return {};
    root = kOlderCardRoot;
  }
  // A folder that cannot be made is no missing card: the write that needs it says why it failed.
  platform::CreateFolderPath(deviceRoot, HandheldPath(root, folder));
  return root + folder;
}

std::u16string PrepareOlderStorageRoot(const std::filesystem::path& deviceRoot) {
  const std::u16string root = ChooseOlderStorageRoot(deviceRoot);
  // A folder that cannot be made shows later, in the file operation that needs it.
  for (const char16_t* folder : kOlderDataFolders) platform::CreateFolderPath(deviceRoot, HandheldPath(root, folder));
  return root;
}

void COrvalisCeApp::RecheckStorageRoot() {
  const std::u16string before = storageCard.Root();
  DetectStorageCard(*this);
  // The users and systems live on the root: a new root is loaded as a card notice would be.
  if (storageCard.Root() == before) return;
  lastMemoryCheckMinute = -1;
  LoadUsers();
  LoadSystems();
}

std::u16string COrvalisCeApp::HistoryFolder(const char16_t* folder) const {
  return OlderHistoryFolder(platform::DeviceRoot(), platformFlag, folder);
}
