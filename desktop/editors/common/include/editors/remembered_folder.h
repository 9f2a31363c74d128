// A remembered host folder: the connection utility's last configuration folder, which the utility
// owns for the session and hands to the editors (the address of its pointer to it), and its last
// data folder. Every copy into or out of it happens under its own lock, which is never held while
// a dialog is shown. The lock lives in the object, so the utility, its transfer threads and the
// editor libraries all take the same one.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/sync.h"

class RememberedFolder {
 public:
  explicit RememberedFolder(const char* mutexName);
  std::string Get() const;
  // The whole value, of any length (the settings file keeps at most 2047 bytes of it).
  void Set(std::string_view folder);
  // The folder of `path`: cut after its last "\" or "/"; a path without either is kept whole.
  void Remember(std::string_view path);

 private:
  std::shared_ptr<platform::Mutex> mutex_;
  std::string value_;
};
