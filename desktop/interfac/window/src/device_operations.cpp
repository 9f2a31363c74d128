/*
 * Passes the window's commands on to the objects and functions that carry them out. The editors'
 * launcher lives as long as this object, while the transfer objects exist only between Attach and
 * Detach. Outside that span, transfer commands do nothing and queries about transfers answer
 * false.
 */
#include "device_operations.h"

#include <QWidget>

#include "device/remote_device.h"
#include "interfac/editor_launch.h"
#include "interfac/device_access.h"
#include "interfac/downloads.h"
#include "interfac/installation.h"
#include "interfac/interface_dlg.h"
#include "interfac/password_dlg.h"
#include "serial_transfer.h"

// EditorLaunch keeps the address of this folder, so a path the window sets later still reaches the
// editors.
DeviceUtilityOperations::DeviceUtilityOperations(int edition)
    : editors_(std::make_unique<EditorLaunch>(LastCfgDir(), edition)) {}
DeviceUtilityOperations::~DeviceUtilityOperations() { Detach(); }

void DeviceUtilityOperations::Attach(TransferWindow& window) {
  transfers_ = std::make_unique<DeviceTransfers>(window);
  window_ = dynamic_cast<QWidget*>(&window);
  transferWindow_ = &window;
  // Only a CInterfaceDlg gets a serial link; with another window, StartSerialSession returns
  // false.
  if (auto* dlg = dynamic_cast<CInterfaceDlg*>(&window)) serial_ = std::make_unique<SerialTransfer>(*dlg);
}

void DeviceUtilityOperations::Detach() {
  // The transfer objects go before the pointers are cleared. A second call, as from the
  // destructor, finds them empty and does nothing.
  serial_.reset();
  transfers_.reset();
  window_ = nullptr;
  transferWindow_ = nullptr;
}

bool DeviceUtilityOperations::ApproveLockChange(bool locked) { return ApproveAccessLockChange(window_, locked); }

void DeviceUtilityOperations::OpenEditor(EditorKind kind) { editors_->Start(kind); }
bool DeviceUtilityOperations::EditorOpen(EditorKind kind) { return editors_->Running(kind); }
int DeviceUtilityOperations::AbortEditor(EditorKind kind) { return editors_->Abort(kind); }
bool DeviceUtilityOperations::EditorClosing(EditorKind kind) { return editors_->Closing(kind); }

void DeviceUtilityOperations::ChangePassword() { RunChangePassword(window_); }

// Needs no attached window: CInterfaceDlg asks this in its constructor, which OpenInterface runs
// before Attach.
bool DeviceUtilityOperations::DeviceLinkPresent() { return device::ProcessDevice() != nullptr; }

bool DeviceUtilityOperations::RemoteTransferRunning() { return transfers_ && transfers_->TransferRunning(); }

void DeviceUtilityOperations::RetrieveDatalogs() {
  if (transfers_) transfers_->StartDatalogRetrieval();
}

void DeviceUtilityOperations::RetrieveHistory(int kind) {
  if (transfers_) transfers_->PrepareRetrieval(kind);
}

void DeviceUtilityOperations::RunDeviceJob(int operation) {
  if (transfers_) transfers_->BuildDownloadJob(operation);
}

void DeviceUtilityOperations::CancelRemoteTransfer() {
  if (transfers_) transfers_->CancelTransfer();
}

// The leading :: picks the free function; without it this method would call itself without end.
void DeviceUtilityOperations::CloseDeviceConnection() { ::CloseDeviceConnection(); }

bool DeviceUtilityOperations::SerialSessionRunning() { return serial_ && serial_->Running(); }

bool DeviceUtilityOperations::StartSerialSession(int operation, int port) {
  // On false the window stays idle, because Dispatch marks it busy only after a successful start.
  return serial_ && serial_->Start(operation, port);
}

void DeviceUtilityOperations::StopDeviceProgram() {
  // The last argument picks the command: false stops the device program, true starts it.
  if (transferWindow_) LaunchOrStopDeviceProgram(*transferWindow_, false);
}

void DeviceUtilityOperations::StartDeviceProgram() {
  if (transferWindow_) LaunchOrStopDeviceProgram(*transferWindow_, true);
}
