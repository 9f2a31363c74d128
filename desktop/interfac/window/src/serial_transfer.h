// The window's one transfer over the older serial link: SerialTransferThread runs the session on
// its own thread, then hands the result to the window and marks it idle. The session's dialogs and
// boxes are shown by the GUI thread through the window's bridge while the thread waits; every such
// wait ends when the transfer is cancelled or the window ends.
#pragma once
#include <atomic>
#include <memory>
#include <thread>

#include "interfac/serial_session.h"
#include "ui/gui_bridge.h"

class CInterfaceDlg;

class SerialTransfer {
 public:
  // `readers` reads the resistance-standard and calibration files that operations 6 and 7 send.
  SerialTransfer(CInterfaceDlg& window, v2link::SerialFileReaders readers = {});
  // Cancels a running transfer (its dialogs too) and waits for its thread.
  ~SerialTransfer();
  SerialTransfer(const SerialTransfer&) = delete;
  SerialTransfer& operator=(const SerialTransfer&) = delete;

  bool Running() const { return running_.load(); }
  // Starts the transfer of `operation` on COM<port>; false when one runs or the thread cannot start.
  bool Start(int operation, int port);
  // Waits for the thread of the last transfer (tests).
  void Wait();

 private:
  void SerialTransferThread(int operation, int port, int edition) noexcept;

  CInterfaceDlg& window_;
  std::shared_ptr<ui::GuiBridge> bridge_;
  ui::CancelToken cancel_;
  v2link::SerialFileReaders readers_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
