#include "app/storage_watch.h"

#include <QFileSystemWatcher>
#include <system_error>

namespace {
bool CardPresent(const std::filesystem::path& root) {
  std::error_code ec;
  return std::filesystem::is_directory(root / kStorageCardFolder, ec);
}
}  // namespace

StorageCardWatcher::StorageCardWatcher(std::filesystem::path deviceRoot, std::function<void(bool)> notify)
    : root_(std::move(deviceRoot)), notify_(std::move(notify)) {
  // Only changes count: a card that is already there at start is found by the first timer tick.
  attached_ = CardPresent(root_);
  watcher_ = new QFileSystemWatcher(this);
  watching_ = watcher_->addPath(QString::fromStdString(root_.string()));
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Check(); });
}

StorageCardWatcher::~StorageCardWatcher() = default;

void StorageCardWatcher::Check() {
  const bool now = CardPresent(root_);
  if (now == attached_) return;
  attached_ = now;
  if (notify_) notify_(now);
}
