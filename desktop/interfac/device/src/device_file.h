// A device file handle of one transfer step, closed on every way out.
#pragma once
#include <cstdint>

#include "device/remote_device.h"

struct DeviceFileGuard {
  uint32_t handle = device::kInvalidHandle;
  DeviceFileGuard() = default;
  DeviceFileGuard(const DeviceFileGuard&) = delete;
  DeviceFileGuard& operator=(const DeviceFileGuard&) = delete;
  ~DeviceFileGuard() { Close(); }
  bool IsOpen() const { return handle != device::kInvalidHandle; }
  void Close() {
    if (handle != device::kInvalidHandle) device::ProcessDevice()->CloseHandle(handle);
    handle = device::kInvalidHandle;
  }
};
