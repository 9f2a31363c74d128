// Storage-card notifications: a card is one of the card folders that the device description lists
// (platform/device_description.h), mounted while its folder exists under the device root. Each card
// that comes is one notification with attached = true, each card that goes one with false; a card
// replaced by another under the same name between two looks (its folder removed or moved away and
// another in its place) is one of each, as on a device, where taking a card out is always heard.
#pragma once
#include <QObject>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

class QFileSystemWatcher;

class StorageCardWatcher : public QObject {
 public:
  // `notify(attached)` runs on the GUI thread once for each card that is mounted or removed.
  StorageCardWatcher(std::filesystem::path deviceRoot, std::function<void(bool attached)> notify);
  ~StorageCardWatcher() override;

  // False when the device root cannot be watched; cards are then found only by the housekeeping
  // timer's retry.
  bool watching() const { return watching_; }
  // True while at least one card is mounted.
  bool attached() const { return !mounted_.empty(); }

 private:
  // A mounted card and its folder, held: a folder in its place later is told from it.
  struct Mounted {
    std::string name;
    platform::HeldFolder folder;
  };
  static std::vector<Mounted> Look(const std::filesystem::path& root);
  void Check();
  std::filesystem::path root_;
  std::function<void(bool)> notify_;
  QFileSystemWatcher* watcher_ = nullptr;
  bool watching_ = false;
  std::vector<Mounted> mounted_;
};
