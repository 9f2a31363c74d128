// Exports that create, end and reset sessions, and the transport statistics.
#include "export_frame.h"
#include "koracomm/koracomm.h"
#include "module_device.h"
#include "session_list.h"

using kora::CModuleDevice;
using kora::Need;
using kora::Sessions;
using kora::WithSession;

namespace {

enum class AttachKind { Full, Quick, RawOpen };

// Creates a session and opens its port the way `kind` asks; a failure ends the session again.
uint32_t CreateAndOpen(int32_t port, KoraSessionHandle* handle, AttachKind kind) noexcept {
  if (handle == nullptr) return DAQ_ERR_NULL_ARGUMENT;
  KoraSessionHandle h = 0;
  try {
    h = Sessions().Create();
    *handle = h;
    CModuleDevice* device = Sessions().Find(h);
    if (device == nullptr) {
      *handle = 0;
      return DAQ_ERR_NO_SESSION;
    }
    const uint32_t portNumber = uint32_t(port);
    uint32_t r = kind == AttachKind::RawOpen ? device->OpenRawWithReader(portNumber) : device->OpenWithReader(portNumber);
    if (r == 0 && kind == AttachKind::Full) r = device->AwaitModuleAndIdentify();
    if (r != 0) {
      Sessions().Remove(h);
      *handle = 0;
    }
    return r;
  } catch (...) {
    if (h != 0) Sessions().Remove(h);
    *handle = 0;
    return DAQ_ERR_NO_MEMORY;
  }
}

}  // namespace

extern "C" {

KoraResult KoraAttach(int32_t port, KoraSessionHandle* handle) { return CreateAndOpen(port, handle, AttachKind::Full); }

KoraResult KoraAttachQuick(int32_t port, KoraSessionHandle* handle) {
  return CreateAndOpen(port, handle, AttachKind::Quick);
}

KoraResult KoraOpenSerialPort(int32_t port, KoraSessionHandle* handle) {
  return CreateAndOpen(port, handle, AttachKind::RawOpen);
}

KoraResult KoraCompleteAttachment(KoraSessionHandle handle) {
  const uint32_t r = WithSession(handle, Need::Session, [](CModuleDevice& device) {
    const uint32_t result = device.ConfigureWithReader();
    if (result != 0) return result;
    return device.AwaitModuleAndIdentify();
  });
  // Removing the session stops its reader and closes its port (also after a failed configuration).
  if (r != 0 && r != DAQ_ERR_BAD_HANDLE) Sessions().Remove(handle);
  return r;
}

KoraResult KoraInterrupt(KoraSessionHandle handle) {
  // Not through the export frame: this is no call of the session's own, and the call it cuts
  // short may be under way on another thread. The session may be ending on its own thread at
  // this very moment; the list's lock keeps it whole.
  return kora::Sessions().InterruptCall(handle) ? 0 : DAQ_ERR_BAD_HANDLE;
}

KoraResult KoraDetach(KoraSessionHandle handle) {
  uint32_t closeResult = 0;
  const uint32_t r = WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    closeResult = device.StopReader();
    return 0u;
  });
  if (r != 0) return r;
  Sessions().Remove(handle);
  return closeResult;
}

KoraResult KoraReset(KoraSessionHandle handle, int32_t wait) {
  return WithSession(handle, Need::Session, [wait](CModuleDevice& device) { return device.Reset(wait != 0); });
}

KoraResult KoraGetCommStats(KoraSessionHandle handle, uint32_t* writeIndex, uint32_t* readIndex,
                            uint32_t* errorCount) {
  return WithSession(handle, Need::Session, [&](CModuleDevice& device) {
    device.GetCommStats(writeIndex, readIndex, errorCount);
    return 0u;
  });
}

KoraResult KoraSetTempCurveCal(KoraSessionHandle handle, const CTempCurveSet* curves) {
  return WithSession(handle, Need::Identified, [curves](CModuleDevice& device) {
    // The running stream is converted with the held set.
    if (device.IsStreaming()) return DAQ_ERR_STREAMING;
    return device.SetTempCurveCal(curves);
  });
}

}  // extern "C"
