/*
 * Keeps the open sessions in a vector guarded by one mutex and maps handles to their devices.
 * Create registers a device under a fresh handle, Find lends its raw pointer and Remove ends the
 * session. That pointer is used after the lock is released, so no other thread may remove the
 * session meanwhile; InterruptCall does its work under the lock for this reason.
 */
#include "session_list.h"

#include <algorithm>

namespace kora {

CModuleSessionList::~CModuleSessionList() {
  std::vector<Node> nodes;
  {
    std::lock_guard<std::mutex> guard(lock_);
    nodes.swap(nodes_);
  }
  nodes.clear();  // each device stops its reader and closes its port
}

KoraSessionHandle CModuleSessionList::Create() noexcept {
  try {
    auto device = std::make_unique<CModuleDevice>();
    std::lock_guard<std::mutex> guard(lock_);
    auto inUse = [this](KoraSessionHandle h) {
      return std::any_of(nodes_.begin(), nodes_.end(), [h](const Node& n) { return n.handle == h; });
    };
    // Once the counter has wrapped, 0 is skipped and so are handles still open: with next_ at 0
    // and sessions 1 and 2 in use, the new handle is 3.
    KoraSessionHandle handle = next_;
    while (handle == 0 || inUse(handle)) ++handle;
    next_ = handle + 1;
    nodes_.insert(nodes_.begin(), Node{handle, std::move(device)});
    return handle;
  } catch (...) {
    return 0;
  }
}

CModuleDevice* CModuleSessionList::Find(KoraSessionHandle handle) noexcept {
  if (handle == 0) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  for (Node& n : nodes_)
    if (n.handle == handle) return n.device.get();
  return nullptr;
}

bool CModuleSessionList::Remove(KoraSessionHandle handle) noexcept {
  std::unique_ptr<CModuleDevice> device;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [handle](const Node& n) { return n.handle == handle; });
    if (handle == 0 || it == nodes_.end()) return false;
    device = std::move(it->device);
    // Erasing shifts the nodes but not the devices they own, so pointers to other sessions stay
    // valid.
    nodes_.erase(it);
  }
  // Destroyed outside the lock: stopping the reader may take a moment.
  device.reset();
  return true;
}

bool CModuleSessionList::InterruptCall(KoraSessionHandle handle) noexcept {
  if (handle == 0) return false;
  std::lock_guard<std::mutex> guard(lock_);
  for (Node& n : nodes_)
    if (n.handle == handle) {
      n.device->InterruptCall();
      return true;
    }
  return false;
}

size_t CModuleSessionList::Count() noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return nodes_.size();
}

CModuleSessionList& Sessions() {
  static CModuleSessionList sessions;
  return sessions;
}

}  // namespace kora
