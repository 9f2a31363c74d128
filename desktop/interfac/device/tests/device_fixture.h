// A temporary device root (ORVALIS_DEVICE_ROOT) and host folder per test, and a window that
// follows a script and records what it was told.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "interfac/file_list.h"
#include "interfac/transfer_window.h"
#include "wait_until.h"

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Describe(const std::string& text);
  void Put(const std::filesystem::path& path, const std::string& contents);
  static std::string ReadText(const std::filesystem::path& path);

  std::filesystem::path root_;  // the device
  std::filesystem::path host_;  // the desktop's files
  std::optional<EnvironmentGuard> deviceRoot_, temporaryFolder_, desktopRoot_;
};

class ScriptedWindow : public TransferWindow {
 public:
  struct Posted {
    int code;
    int64_t value;
    std::shared_ptr<TransferProgress> progress;
    bool sent;
    std::string outcome;  // an end's, for the status line
  };
  struct Box {
    std::string text, caption;
  };

  void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress) override;
  void SendTransferProgress(int code, int64_t value) override;
  void PostTransferEnd(int code, int64_t value, const std::string& outcome) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<std::string> AskForFiles(const FileDialogRequest& request) override;
  void SetWaitCursor(bool waiting) override;
  void SetTransferIdle(bool idle) override;
  bool DeviceLinkPresent() override { return present; }
  std::string AskSaveFile(const FileDialogRequest& request) override;
  int SelectDeviceLogs(CFileList& chosen, bool& deleteAfter) override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;
  int ShowTransferError(const std::string& text, int mask) override;
  int ShowMessageFromWorker(const std::string& text, const std::string& caption, unsigned style) override;
  bool TransferCancelled() override { return cancelled.load(); }

  // Waits for an end code (5 to 8) posted or sent; false after `ms`.
  bool WaitForEnd(int ms = 10000);
  std::vector<Posted> Events();
  // "File i of n" for each code-3 record, in order.
  std::vector<std::string> FileTexts();
  int CountCode(int code);

  bool present = true;
  std::deque<std::vector<std::string>> answers;  // one per dialog; empty = cancelled
  std::vector<FileDialogRequest> dialogs;
  std::vector<Box> boxes;
  std::deque<int> boxAnswers;  // answers of ShowMessage in order; 1 when none is left
  std::vector<bool> idleCalls;
  // The retrievals: save dialogs answered from `answers` too (first path, or cancelled).
  std::vector<FileDialogRequest> saveDialogs;
  // The log selection: -1 (not made), 2 (cancel) or 1 with the entries of `selectLogs` (all when
  // empty) and `deleteLogs`.
  int selectAnswer = 1;
  std::vector<int> selectLogs;
  bool deleteLogs = false;
  std::vector<std::string> listedLogs;  // what the selection's list box showed
  std::optional<std::string> folderAnswer;
  std::vector<std::string> folderStarts;
  // Transfer-error dialogs: text and mask of each, answered in order (Skip when none is left).
  struct ErrorDialog {
    std::string text;
    int mask;
  };
  std::deque<int> errorAnswers;
  std::function<void()> onErrorDialog;  // runs while a dialog is "open", on the worker
  // The worker's message boxes, answered in order (OK when none is left).
  std::deque<int> workerAnswers;
  std::vector<ErrorDialog> ErrorDialogs();
  std::vector<Box> WorkerMessages();
  std::atomic<bool> cancelled{false};
  int cursorDepth = 0;
  int cursorShown = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Posted> events_;
  std::vector<ErrorDialog> errors_;
  std::vector<Box> workerMessages_;
};

// A window that runs `onFirstFileCopied` on the worker, once, when the job reports the first file
// whole (before it puts it in place and goes on to the next).
class CardChangingWindow : public ScriptedWindow {
 public:
  void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress) override {
    if (code == kProgressSending && progress && progress->fileNumber == 1 && progress->fileSize > 0 &&
        progress->bytesDone == progress->fileSize && !changed) {
      changed = true;
      onFirstFileCopied();
    }
    ScriptedWindow::PostTransferProgress(code, value, std::move(progress));
  }
  std::function<void()> onFirstFileCopied;
  bool changed = false;
};

// A list box without a window: entries, their items and a selection.
class VectorListBox : public FileListBox {
 public:
  void ResetContent() override { entries.clear(); }
  int AddString(const std::string& text) override {
    entries.push_back({text, nullptr});
    return int(entries.size()) - 1;
  }
  void SetItemData(int index, const CFileItem* item) override { entries[size_t(index)].item = item; }
  const CFileItem* GetItemData(int index) const override { return entries[size_t(index)].item; }
  int GetCount() const override { return int(entries.size()); }
  std::vector<int> GetSelectedItems() const override { return selected; }

  struct Entry {
    std::string text;
    const CFileItem* item;
  };
  std::vector<Entry> entries;
  std::vector<int> selected;
};
