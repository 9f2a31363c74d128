// A temporary device root (ORVALIS_DEVICE_ROOT) and host folder per test, and a window that
// follows a script and records what it was told.
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "interfac/transfer_window.h"

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void Describe(const std::string& text);
  void Put(const std::filesystem::path& path, const std::string& contents);
  static std::string ReadText(const std::filesystem::path& path);

  std::filesystem::path root_;  // the device
  std::filesystem::path host_;  // the desktop's files
};

class ScriptedWindow : public TransferWindow {
 public:
  struct Posted {
    int code;
    int64_t value;
    std::shared_ptr<TransferProgress> progress;
    bool sent;
  };
  struct Box {
    std::string text, caption;
  };

  void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress) override;
  void SendTransferProgress(int code, int64_t value) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<std::string> AskForFiles(const FileDialogRequest& request) override;
  void SetWaitCursor(bool waiting) override;
  void SetTransferIdle(bool idle) override;
  bool DeviceLinkPresent() override { return present; }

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
  std::vector<bool> idleCalls;
  int cursorDepth = 0;
  int cursorShown = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Posted> events_;
};
