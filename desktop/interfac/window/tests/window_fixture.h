// Shared pieces of the utility window's tests: the Qt application, a desktop folder of the test's
// own, waiting while events run, and operations that record what the window starts.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "interfac/utility_operations.h"

#include "ui_fixture.h"

// A fresh desktop root and home folder (ORVALIS_DESKTOP_ROOT, HOME) for the object's lifetime.
class TestDesktop {
 public:
  TestDesktop();
  ~TestDesktop();
  const std::filesystem::path& base() const { return base_; }
  std::filesystem::path IniPath() const { return base_ / "desktop/Veltrane/Orvalis/Orvalis5.ini"; }
  void WriteIni(const std::string& text) const;
  std::string IniText() const;

 private:
  std::filesystem::path base_;
  EnvironmentGuard desktopRoot_, home_;
};

// Records every call, in order, as text ("datalogs", "history 3", "job 5", "serial 4 on 2", ...).
class RecordingOperations : public UtilityOperations {
 public:
  bool deviceLink = true;
  bool remoteRunning = false;
  bool serialRunning = false;
  bool serialStarts = true;
  bool approveLock = true;
  bool editorOpen[3] = {false, false, false};
  int abortAnswer[3] = {1, 1, 1};
  std::vector<std::string> calls;

  bool DeviceLinkPresent() override { return deviceLink; }
  bool RemoteTransferRunning() override { return remoteRunning; }
  void RetrieveDatalogs() override { calls.push_back("datalogs"); }
  void RetrieveHistory(int kind) override { calls.push_back("history " + std::to_string(kind)); }
  void RunDeviceJob(int operation) override { calls.push_back("job " + std::to_string(operation)); }
  void StopDeviceProgram() override { calls.push_back("stop program"); }
  void StartDeviceProgram() override { calls.push_back("start program"); }
  void CancelRemoteTransfer() override { calls.push_back("cancel remote"); }
  void CloseDeviceConnection() override { calls.push_back("close connection"); }
  bool SerialSessionRunning() override { return serialRunning; }
  bool StartSerialSession(int operation, int port) override {
    calls.push_back("serial " + std::to_string(operation) + " on " + std::to_string(port));
    return serialStarts;
  }
  void OpenEditor(EditorKind kind) override { calls.push_back("editor " + std::to_string(int(kind))); }
  bool EditorOpen(EditorKind kind) override {
    const int k = int(kind);
    if (closing == k && ++pollsWhileClosing >= 3) {
      editorOpen[k] = false;
      closing = -1;
    }
    return editorOpen[k];
  }
  int AbortEditor(EditorKind kind) override {
    calls.push_back("abort " + std::to_string(int(kind)));
    // A willing editor closes a moment later, as its window ends.
    if (abortAnswer[int(kind)] != 0) {
      closing = int(kind);
      pollsWhileClosing = 0;
    }
    return abortAnswer[int(kind)];
  }
  bool ApproveLockChange(bool locked) override {
    calls.push_back(locked ? "approve unlock" : "approve lock");
    return approveLock;
  }
  void ChangePassword() override { calls.push_back("change password"); }

  int closing = -1;  // the editor that is closing: it is gone after a few more looks
  int pollsWhileClosing = 0;
};
