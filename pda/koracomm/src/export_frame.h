// The frame every export (other than the attach functions) follows:
//  1. find the session by its handle (DAQ_ERR_BAD_HANDLE);
//  2. for the exports that need an identified module, refuse one whose type is unknown
//     (DAQ_ERR_NOT_IDENTIFIED);
//  3. the export's own argument checks and operation, whose result is returned.
// No exception leaves an export: running out of memory gives DAQ_ERR_NO_MEMORY, anything else
// that escapes an operation is reported as DAQ_ERR_NULL_POINTER, the library's code for a fault
// inside a call.
#pragma once
#include <new>

#include "koracomm/koracomm.h"
#include "module_device.h"
#include "session_list.h"

namespace kora {

enum class Need { Session, Identified };

template <class Operation>
uint32_t WithSession(KoraSessionHandle handle, Need need, Operation&& operation) noexcept {
  try {
    CModuleDevice* device = Sessions().Find(handle);
    if (device == nullptr) return DAQ_ERR_BAD_HANDLE;
    if (need == Need::Identified && !device->IsIdentified()) return DAQ_ERR_NOT_IDENTIFIED;
    device->BeginCall();
    struct CallEnd {
      CModuleDevice* device;
      ~CallEnd() { device->EndCall(); }
    } end{device};
    return operation(*device);
  } catch (const std::bad_alloc&) {
    return DAQ_ERR_NO_MEMORY;
  } catch (...) {
    return DAQ_ERR_NULL_POINTER;
  }
}

}  // namespace kora
