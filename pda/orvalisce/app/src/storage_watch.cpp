#include "app/storage_watch.h"

#include <QFileSystemWatcher>
#include <algorithm>

#include "platform/device_description.h"

StorageCardWatcher::StorageCardWatcher(std::filesystem::path deviceRoot, std::function<void(bool)> notify)
    : root_(std::move(deviceRoot)), notify_(std::move(notify)) {
  // Only changes count: the cards already there at start are found by the first timer tick.
  mounted_ = Look(root_);
  watcher_ = new QFileSystemWatcher(this);
  watching_ = watcher_->addPath(QString::fromStdString(root_.string()));
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Check(); });
}

StorageCardWatcher::~StorageCardWatcher() = default;

std::vector<StorageCardWatcher::Mounted> StorageCardWatcher::Look(const std::filesystem::path& root) {
  std::vector<Mounted> mounted;
  for (std::string& name : platform::MountedCards(root)) {
    platform::HeldFolder folder(root / name);
    mounted.push_back({std::move(name), std::move(folder)});
  }
  return mounted;
}

void StorageCardWatcher::Check() {
  std::vector<Mounted> now = Look(root_);
  // The same card: the same name, and the folder under it the one held when it was last seen.
  auto same = [this](const Mounted& before, const Mounted& after) {
    return before.name == after.name && before.folder.PathLeadsHere(root_ / after.name);
  };
  int removed = 0, added = 0;
  for (const Mounted& before : mounted_)
    removed += std::none_of(now.begin(), now.end(), [&](const Mounted& after) { return same(before, after); });
  for (const Mounted& after : now)
    added += std::none_of(mounted_.begin(), mounted_.end(), [&](const Mounted& before) { return same(before, after); });
  mounted_ = std::move(now);
  if (!notify_) return;
  for (int i = 0; i < removed; ++i) notify_(false);
  for (int i = 0; i < added; ++i) notify_(true);
}
