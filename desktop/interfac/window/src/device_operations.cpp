#include "device_operations.h"

#include "device/remote_device.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"

DeviceUtilityOperations::DeviceUtilityOperations() = default;
DeviceUtilityOperations::~DeviceUtilityOperations() { Detach(); }

void DeviceUtilityOperations::Attach(TransferWindow& window) { transfers_ = std::make_unique<DeviceTransfers>(window); }

void DeviceUtilityOperations::Detach() { transfers_.reset(); }

bool DeviceUtilityOperations::DeviceLinkPresent() { return device::ProcessDevice() != nullptr; }

bool DeviceUtilityOperations::RemoteTransferRunning() { return transfers_ && transfers_->TransferRunning(); }

void DeviceUtilityOperations::RunDeviceJob(int operation) {
  if (transfers_) transfers_->BuildDownloadJob(operation);
}

void DeviceUtilityOperations::CancelRemoteTransfer() {
  if (transfers_) transfers_->CancelTransfer();
}

void DeviceUtilityOperations::CloseDeviceConnection() { ::CloseDeviceConnection(); }
