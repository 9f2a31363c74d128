// The operations the utility's window starts, as far as they are built: the device link's
// downloads and retrievals, the software installation and the device program commands, the older
// link's session, the editors and the access password.
#pragma once
#include <memory>

#include "interfac/utility_operations.h"

class DeviceTransfers;
class EditorLaunch;
class SerialTransfer;
class TransferWindow;
class QWidget;

class DeviceUtilityOperations : public UtilityOperations {
 public:
  // `edition`: 1 the thermocouple edition, 0 the RTD edition (the editors are opened in it).
  explicit DeviceUtilityOperations(int edition);
  ~DeviceUtilityOperations() override;
  // The window the transfers report to; before it, no transfer starts. Detach cancels a running
  // transfer and waits for its thread, so call it while the window still exists.
  void Attach(TransferWindow& window);
  void Detach();

  bool DeviceLinkPresent() override;
  bool RemoteTransferRunning() override;
  void RetrieveDatalogs() override;
  void RetrieveHistory(int kind) override;
  void RunDeviceJob(int operation) override;
  void StopDeviceProgram() override;
  void StartDeviceProgram() override;
  void CancelRemoteTransfer() override;
  void CloseDeviceConnection() override;
  bool SerialSessionRunning() override;
  bool StartSerialSession(int operation, int port) override;
  void OpenEditor(EditorKind kind) override;
  bool EditorOpen(EditorKind kind) override;
  int AbortEditor(EditorKind kind) override;
  bool EditorClosing(EditorKind kind) override;
  bool ApproveLockChange(bool locked) override;
  void ChangePassword() override;

 private:
  std::unique_ptr<DeviceTransfers> transfers_;
  std::unique_ptr<EditorLaunch> editors_;
  std::unique_ptr<SerialTransfer> serial_;
  QWidget* window_ = nullptr;  // the parent of the password dialogs
  TransferWindow* transferWindow_ = nullptr;
};
