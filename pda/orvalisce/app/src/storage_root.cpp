// The storage root and the data folders: which card the data lives on. The dispatcher calls
// OnStorageChanged for every card notice; the housekeeping timer calls DetectStorageCard while no
// root is chosen. Every data path of the program stands on the root, so an empty root builds none
// (StoragePath): on this machine a path without it would land in the working folder.
#include <string>
#include <vector>

#include "app/main_window.h"
#ifdef ORVALIS_OLDER_BUILD
#include "app/older/storage_rule.h"
#endif
#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "platform/device_description.h"
#include "platform/device_root.h"
#include "platform/file.h"
#include "platform/text.h"
#include "ui/dialog_service.h"

namespace {

// The built-in flash store of some devices: never a storage card.
constexpr std::u16string_view kBuiltInStore = u"iPAQ File Store";

// The message box flags: to the foreground, topmost, no icon, OK.
constexpr uint32_t kNoCardBoxFlags = 0x10000 | 0x40000;

}  // namespace

StorageCard::Listening StorageCard::Listen(std::function<void()> changed) {
  auto listening = std::make_shared<const std::function<void()>>(std::move(changed));
  listeners_.push_back(listening);
  return listening;
}

void StorageCard::Choose(std::u16string root, Reason reason) {
  const bool changed = reason == Reason::CardNotice || root != root_;
  root_ = std::move(root);
  if (!changed) return;
  std::erase_if(listeners_, [](const auto& l) { return l.expired(); });
  // A listener may come or go while the others are told.
  const auto now = listeners_;
  for (const auto& l : now)
    if (const auto told = l.lock()) (*told)();
}

std::vector<FlashCardFind> EnumerateFlashCards(const std::filesystem::path& deviceRoot) {
  std::vector<FlashCardFind> cards;
  for (const std::string& name : platform::MountedCards(deviceRoot))
    cards.push_back({platform::FromUtf8(name), platform::kFileAttributeDirectory | platform::kFileAttributeTemporary});
  return cards;
}

std::u16string ChooseStorageRoot(const std::vector<FlashCardFind>& cards) {
  for (const FlashCardFind& card : cards) {
    if ((card.attributes & platform::kFileAttributeTemporary) == 0) continue;
    if (platform::EqualsNoCase(card.name, kBuiltInStore)) continue;
    return u"\\" + card.name + u"\\";
  }
  return {};
}

#ifndef ORVALIS_OLDER_BUILD
namespace {

// The root of the first storage card that is in, with its data folders made; empty when none is.
std::u16string PrepareStorageRoot() {
  const std::filesystem::path deviceRoot = platform::DeviceRoot();
  const std::u16string root = ChooseStorageRoot(EnumerateFlashCards(deviceRoot));
  if (root.empty()) return root;
  for (const char16_t* folder : kDataFolders) {
    const std::u16string path = root + folder;
    if (const auto mapped = platform::MapDevicePath(path)) {
      // An existing folder is no error; a failure shows later, in the file operation that needs it.
      platform::CreateDirectory(*mapped);
      std::error_code ec;
      const std::filesystem::path relative = std::filesystem::relative(*mapped, deviceRoot, ec);
      // Normal attributes: nothing kept beside the folder's own.
      if (!ec && platform::ReadStoredAttributes(deviceRoot, relative.generic_string()) != 0)
        platform::StoreAttributes(deviceRoot, relative.generic_string(), 0);
    }
  }
  return root;
}

}  // namespace
#endif

int DetectStorageCard(COrvalisCeApp& app, StorageCard::Reason reason) {
#ifdef ORVALIS_OLDER_BUILD
  const std::u16string root = PrepareOlderStorageRoot(platform::DeviceRoot());
#else
  const std::u16string root = PrepareStorageRoot();
#endif
  app.logsFolder = root.empty() ? std::u16string() : root + kLogsFolder;
  app.storageCard.Choose(root, reason);
  return root.empty() ? 0 : 1;
}

std::u16string COrvalisCeApp::StoragePath(const char16_t* relative) const {
  if (storageCard.Root().empty()) return {};
  return storageCard.Root() + (relative != nullptr ? relative : u"");
}

void COrvalisCeApp::ShowNoCardMessage() {
  CloseMenu();
  ui::ShowMessageBox(mainWindow(), AppText(313), AppText(1), ui::kBoxFlagOk);
}

void COrvalisCeApp::OnStorageChanged(bool /*attached*/) {
  // Whatever came or went, the choice is made again from the start; what shows the card's files
  // follows it before anything else is said or loaded.
  const int found = DetectStorageCard(*this, StorageCard::Reason::CardNotice);
  if (found) {
    lastMemoryCheckMinute = -1;
    LoadUsers();
    LoadSystems();
    return;
  }
  ui::ShowMessageBox(mainWindow(), AppText(146), AppText(1), kNoCardBoxFlags);
}
