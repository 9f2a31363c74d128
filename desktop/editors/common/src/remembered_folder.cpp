#include "editors/remembered_folder.h"

RememberedFolder::RememberedFolder(const char* mutexName) : mutex_(platform::CreateNamedMutex(mutexName)) {}

std::string RememberedFolder::Get() const {
  mutex_->Wait();
  std::string copy = value_;
  mutex_->Release();
  return copy;
}

void RememberedFolder::Set(std::string_view folder) {
  std::string value(folder);
  mutex_->Wait();
  value_ = std::move(value);
  mutex_->Release();
}

void RememberedFolder::Remember(std::string_view path) {
  // Host paths here use "/"; a path typed the other way still works.
  size_t cut = path.find_last_of("\\/");
  Set(cut == std::string_view::npos ? path : path.substr(0, cut + 1));
}
