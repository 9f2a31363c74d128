// What the utility's remote-device transfers need of the main window, as a seam without any GUI:
// the window implements it (with the shared box and file-dialog service and the GUI-thread bridge),
// tests implement it with a script and a recorder.
//
// Threads: the preparers and BuildDownloadJob call it on the window's thread; a transfer thread
// calls only PostTransferProgress. No caller holds a lock of its own across any of these calls.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// WM_TRANSFER_PROGRESS codes (wParam).
inline constexpr int kProgressInitializing = 0;   // also 1
inline constexpr int kProgressFileCount = 2;      // value: number of files; shows the bars at 0
inline constexpr int kProgressSending = 3;        // with a TransferProgress
inline constexpr int kProgressReceiving = 4;      // with a TransferProgress
inline constexpr int kProgressComplete = 5;       // value 100 (also 6)
inline constexpr int kProgressCancelled = 7;      // value 0
inline constexpr int kProgressFailed = 8;         // value: 3 (no data root) or an error number
inline constexpr int64_t kProgressNoDataRoot = 3;

// The record of codes 3 and 4. Byte counts are 64-bit, so jobs past 2 GiB keep their percentages.
struct TransferProgress {
  std::string fileName;
  int64_t bytesDone = 0;    // of this file
  int64_t fileSize = 0;     // of this file
  int fileNumber = 0;       // counting from 1
  int fileCount = 0;
  int64_t jobBytesDone = 0;
  int64_t jobBytes = 0;
};

// An open-file dialog. `filter` is in the "Name|*.a;*.b|Other|*.c||" form; `initialFolder` is a
// host folder (may be empty).
struct FileDialogRequest {
  std::string title;
  std::string filter;
  std::string initialFolder;
  bool multiSelect = false;
};

// Message-box styles used here (the values of the platform's box flags).
inline constexpr unsigned kBoxOk = 0x0;

class TransferWindow {
 public:
  virtual ~TransferWindow() = default;

  // Queued in order; returns at once; any thread. The window owns `progress` from here on.
  virtual void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress = nullptr) = 0;
  // Handled before it returns (the window's own thread only).
  virtual void SendTransferProgress(int code, int64_t value) = 0;
  // A modal message box; returns the button chosen.
  virtual int ShowMessage(const std::string& text, const std::string& caption, unsigned style) = 0;
  // A modal open-file dialog; the full paths of the chosen files, none when cancelled.
  virtual std::vector<std::string> AskForFiles(const FileDialogRequest& request) = 0;
  // The wait cursor while a connection is made, and back.
  virtual void SetWaitCursor(bool waiting) = 0;
  // Busy (false) from a transfer thread's start until its end code is handled.
  virtual void SetTransferIdle(bool idle) = 0;
  // Whether the device link is available at all (the "not installed" messages when not).
  virtual bool DeviceLinkPresent() = 0;
};
