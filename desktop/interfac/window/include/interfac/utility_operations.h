// What the main window starts and asks about, behind one seam: the device-link transfers, the older
// serial link's session, the editors and the access lock. The window decides when (the dispatcher,
// the gray-out rules, the exit sequence); the operations do the work. The utility's library
// implements it over the device stand-in and the older link; tests implement it with a recorder.
//
// Threads: the window calls every function on its own (the GUI) thread. A function that starts work
// returns once the work has started; the work reports through the window's transfer seam.
#pragma once

class CInterfaceDlg;

enum class EditorKind { SystemList, TestDefinitions, UserList };

class UtilityOperations {
 public:
  virtual ~UtilityOperations() = default;

  // Asked once when the window opens: whether the device link is there at all.
  virtual bool DeviceLinkPresent() = 0;

  // The device link's one transfer thread.
  virtual bool RemoteTransferRunning() = 0;
  virtual void RetrieveDatalogs() = 0;                 // operation 0
  virtual void RetrieveHistory(int kind) = 0;          // operations 1 to 4, as retrieval kinds 1, 3, 2, 0
  virtual void RunDeviceJob(int operation) = 0;        // operations 5 to 11: downloads and installation
  virtual void StopDeviceProgram() = 0;                // operation 13
  virtual void StartDeviceProgram() = 0;               // operation 14
  // Cancel Transfer while the transfer thread runs: fronts the error dialog it shows, else ends the
  // device connection under it.
  virtual void CancelRemoteTransfer() = 0;
  // End codes 7 and 8 of the progress protocol: the device connection is closed.
  virtual void CloseDeviceConnection() = 0;

  // The older link's session thread on COM<port>.
  virtual bool SerialSessionRunning() = 0;
  // False when the session could not be started.
  virtual bool StartSerialSession(int operation, int port) = 0;

  // The editors: open or front one; whether one is open; ask one to close (0: it is busy and stays).
  virtual void OpenEditor(EditorKind kind) = 0;
  virtual bool EditorOpen(EditorKind kind) = 0;
  virtual int AbortEditor(EditorKind kind) = 0;
  // After AbortEditor answered 1: whether the editor is still on its way to closing. False once it
  // has closed, or once its user kept unsaved edits and it stays open.
  virtual bool EditorClosing(EditorKind kind) { return EditorOpen(kind); }

  // The access lock: whether the lock may change now (a password for unlocking; a confirmation and
  // closed editors for locking), and Change Password.
  virtual bool ApproveLockChange(bool locked) = 0;
  virtual void ChangePassword() = 0;
};
