// The registry of open module sessions, one per loaded library. A session is known to callers
// by a 32-bit handle that the registry hands out and maps back to its CModuleDevice; 0 is never
// a session, and a handle is not handed out again while the counter has not come round.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "koracomm/koracomm.h"
#include "module_device.h"

namespace kora {

class CModuleSessionList {
 public:
  CModuleSessionList() = default;
  ~CModuleSessionList();  // ends every session still open (stops its reader, closes its port)
  CModuleSessionList(const CModuleSessionList&) = delete;
  CModuleSessionList& operator=(const CModuleSessionList&) = delete;

  // A new session; its handle, or 0 when it could not be created.
  KoraSessionHandle Create() noexcept;
  // The session of a handle, or null (handle 0 is never found).
  CModuleDevice* Find(KoraSessionHandle handle) noexcept;
  // Ends the session of a handle, leaving every other registered; true when there was one.
  bool Remove(KoraSessionHandle handle) noexcept;
  // Interrupts the session's call (CModuleDevice::InterruptCall) from any thread, under the list's
  // lock, so that a session being ended by its own thread at the same moment is never touched
  // once it is gone.
  bool InterruptCall(KoraSessionHandle handle) noexcept;
  size_t Count() noexcept;

 private:
  struct Node {
    KoraSessionHandle handle;
    std::unique_ptr<CModuleDevice> device;
  };
  std::mutex lock_;      // guards the list itself; a session is used by one thread at a time
  std::vector<Node> nodes_;  // newest first
  KoraSessionHandle next_ = 1;
};

// The library's registry.
CModuleSessionList& Sessions();

}  // namespace kora
