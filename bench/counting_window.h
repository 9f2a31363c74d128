// A transfer window for the benchmarks: takes each progress record as the window would (and frees
// it), counting them, and keeps the last end code; answers every question with OK or nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interfac/transfer_window.h"

class CountingWindow : public TransferWindow {
 public:
  void PostTransferProgress(int code, int64_t, std::unique_ptr<TransferProgress> progress) override {
    if (progress) records.fetch_add(1, std::memory_order_relaxed);
    if (code >= kProgressComplete) lastCode = code;
  }
  void SendTransferProgress(int, int64_t) override {}
  int ShowMessage(const std::string&, const std::string&, unsigned) override { return 1; }
  std::vector<std::string> AskForFiles(const FileDialogRequest&) override { return {}; }
  void SetWaitCursor(bool) override {}
  void SetTransferIdle(bool) override {}
  bool DeviceLinkPresent() override { return true; }
  std::atomic<int64_t> records{0};
  std::atomic<int> lastCode{-1};
};
