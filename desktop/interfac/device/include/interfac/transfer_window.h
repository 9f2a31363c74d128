// What the utility's remote-device transfers need of the main window, as a seam without any GUI:
// the window implements it (with the shared box and file-dialog service and the GUI-thread bridge),
// tests implement it with a script and a recorder.
//
// Threads: the preparers, the retrievals' first halves and BuildDownloadJob call it on the window's
// thread; a transfer thread calls only PostTransferProgress, ShowTransferError,
// ShowMessageFromWorker and TransferCancelled. No caller holds a lock of its own across any of
// these calls.
//
// The functions with a body are those only the retrievals use; a window that offers no retrieval
// answers them as cancelled.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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

// Message-box styles used here (the values of the platform's box flags), and the answers.
inline constexpr unsigned kBoxOk = 0x0;
inline constexpr unsigned kBoxYesNoCancel = 0x3;
inline constexpr unsigned kBoxYesNo = 0x4;
inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerCancel = 2;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;
// SelectDeviceLogs: the device has no log to choose from (the dialog has said so).
inline constexpr int kAnswerNoLogs = 0;

// The buttons of the transfer-error dialog, as its mask and its answers.
inline constexpr int kXferSkip = 1;
inline constexpr int kXferRetry = 2;
inline constexpr int kXferCancelAll = 4;

class CFileList;

class TransferWindow {
 public:
  virtual ~TransferWindow() = default;

  // Queued in order; returns at once; any thread. The window owns `progress` from here on.
  virtual void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress = nullptr) = 0;
  // Handled before it returns (the window's own thread only).
  virtual void SendTransferProgress(int code, int64_t value) = 0;
  // An end code (5 to 8) with what the command did or found, which the status line shows in place
  // of the code's plain text ("Transfer complete.", "Transfer cancelled."): where the files were
  // written, that the device holds no such file, what a device program command did. One post, so
  // that nothing the next command shows comes between the two. Any thread.
  virtual void PostTransferEnd(int code, int64_t value, const std::string& outcome) {
    (void)outcome;
    PostTransferProgress(code, value);
  }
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

  // A modal save dialog; the chosen path as chosen, empty when cancelled. It asks nothing about an
  // existing file: the caller completes the name and asks once.
  virtual std::string AskSaveFile(const FileDialogRequest&) { return {}; }
  // The log-selection dialog over the device's logs (the connection is open): kAnswerOk with
  // `chosen` and `deleteAfter` filled, kAnswerCancel, kAnswerNoLogs when there was nothing to choose,
  // or -1 when the dialog could not be made.
  virtual int SelectDeviceLogs(CFileList& /*chosen*/, bool& /*deleteAfter*/) { return kAnswerCancel; }
  // The folder chooser, starting in `start`: the chosen folder ending in a separator, or nothing.
  virtual std::optional<std::string> ChooseFolder(const std::string& /*start*/) { return std::nullopt; }

  // Transfer thread: the transfer-error dialog with the buttons of `mask`, waited for. kXferSkip,
  // kXferRetry (also Esc and the close box) or kXferCancelAll; kXferCancelAll when the window can no
  // longer answer. While it is open, Cancel Transfer fronts it.
  virtual int ShowTransferError(const std::string& /*text*/, int /*mask*/) { return kXferCancelAll; }
  // Transfer thread: a message box of `style`, waited for; the button chosen, kAnswerCancel when
  // the window can no longer answer.
  virtual int ShowMessageFromWorker(const std::string& /*text*/, const std::string& /*caption*/, unsigned /*style*/) {
    return kAnswerCancel;
  }
  // Any thread: Cancel Transfer was chosen during this transfer.
  virtual bool TransferCancelled() { return false; }
  // The window's end: every wait of a transfer thread on the window ends as cancelled, now and later.
  virtual void AbandonWaits() {}
  // The window's thread: the program is ending (asked to end from outside, or File > Exit chosen).
  // A command looks here after each question it asked and each wait, and an ended one starts
  // nothing: no further question, no transfer thread, no device program.
  virtual bool CommandsEnded() { return false; }

  // Asks `done` every `pollMs` until it holds (true) or `timeoutMs` have passed (false). The window
  // stays responsive meanwhile, and Cancel Transfer ends the wait (false, `cancelled` set).
  virtual bool WaitUntilDone(const std::function<bool()>& done, int timeoutMs, int pollMs, bool* cancelled) {
    if (cancelled) *cancelled = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      if (done()) return true;
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
  }
};
