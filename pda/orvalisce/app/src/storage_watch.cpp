#include "app/storage_watch.h"

#include <QFileSystemWatcher>
#include <algorithm>

#include "platform/device_description.h"

StorageCardWatcher::StorageCardWatcher(std::filesystem::path deviceRoot, std::function<void(bool)> notify)
    : root_(std::move(deviceRoot)), notify_(std::move(notify)) {
  // Only changes count: the cards already there at start are found by the first timer tick.
  mounted_ = platform::MountedCards(root_);
  watcher_ = new QFileSystemWatcher(this);
  watching_ = watcher_->addPath(QString::fromStdString(root_.string()));
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Check(); });
}

StorageCardWatcher::~StorageCardWatcher() = default;

void StorageCardWatcher::Check() {
  const std::vector<std::string> now = platform::MountedCards(root_);
  auto missingFrom = [](const std::vector<std::string>& from, const std::string& name) {
    return std::find(from.begin(), from.end(), name) == from.end();
  };
  int removed = 0, added = 0;
  for (const std::string& card : mounted_) removed += missingFrom(now, card);
  for (const std::string& card : now) added += missingFrom(mounted_, card);
  mounted_ = now;
  if (!notify_) return;
  for (int i = 0; i < removed; ++i) notify_(false);
  for (int i = 0; i < added; ++i) notify_(true);
}
