// Storage-card notifications: a card is the folder "Storage Card" under the device root, so a card
// is inserted when that folder appears and removed when it vanishes.
#pragma once
#include <QObject>
#include <filesystem>
#include <functional>

class QFileSystemWatcher;

inline constexpr const char* kStorageCardFolder = "Storage Card";

class StorageCardWatcher : public QObject {
 public:
  // `notify(attached)` runs on the GUI thread once for each change of the card's presence.
  StorageCardWatcher(std::filesystem::path deviceRoot, std::function<void(bool attached)> notify);
  ~StorageCardWatcher() override;

  // False when the device root cannot be watched; cards are then found only by the housekeeping
  // timer's retry.
  bool watching() const { return watching_; }
  bool attached() const { return attached_; }

 private:
  void Check();
  std::filesystem::path root_;
  std::function<void(bool)> notify_;
  QFileSystemWatcher* watcher_ = nullptr;
  bool watching_ = false;
  bool attached_ = false;
};
