#include "device_operations.h"

#include <QWidget>

#include "device/remote_device.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/password_dlg.h"

DeviceUtilityOperations::DeviceUtilityOperations() = default;
DeviceUtilityOperations::~DeviceUtilityOperations() { Detach(); }

void DeviceUtilityOperations::Attach(TransferWindow& window) {
  transfers_ = std::make_unique<DeviceTransfers>(window);
  window_ = dynamic_cast<QWidget*>(&window);
}

void DeviceUtilityOperations::Detach() {
  transfers_.reset();
  window_ = nullptr;
}

bool DeviceUtilityOperations::ApproveLockChange(bool locked) {
  if (!ApproveAccessLockChange(window_, locked)) return false;
  // Locking also closes the open editors (system list, test definitions, user list), each of which
  // may refuse while busy; the editors are not part of this library yet, so none is open.
  return true;
}

void DeviceUtilityOperations::ChangePassword() { RunChangePassword(window_); }

bool DeviceUtilityOperations::DeviceLinkPresent() { return device::ProcessDevice() != nullptr; }

bool DeviceUtilityOperations::RemoteTransferRunning() { return transfers_ && transfers_->TransferRunning(); }

void DeviceUtilityOperations::RunDeviceJob(int operation) {
  if (transfers_) transfers_->BuildDownloadJob(operation);
}

void DeviceUtilityOperations::CancelRemoteTransfer() {
  if (transfers_) transfers_->CancelTransfer();
}

void DeviceUtilityOperations::CloseDeviceConnection() { ::CloseDeviceConnection(); }
