// The connection utility's main window: menus, status line, the two progress bars, Cancel Transfer
// and the lock icon. It routes every command (the dispatcher), grays the menu items that cannot be
// used now, shows what the transfer threads report and runs the exit sequence.
//
// Threads: the window lives on the GUI thread. Transfer threads reach it only through its bridge:
// PostTransferProgress, UpdateTransferStatus and the result and idle calls may be made from any
// thread and are carried out on the GUI thread in the order they were made.
#pragma once
#include <QDialog>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interfac/transfer_window.h"
#include "interfac/utility_operations.h"
#include "interfac/window_rules.h"
#include "ui/gui_bridge.h"

class CFileXferErrorDlg;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QTextEdit;
class QProgressBar;
class QPushButton;
namespace ui {
class GuiBridge;
}

// The flag the transfer threads poll: set by Cancel Transfer, cleared by the end codes.
extern std::atomic<int> g_cancelTransfer;

// The "Name|*.a;*.b|Other|*.c||" filter of the utility's file dialogs in Qt's form.
QString QtFileDialogFilter(const std::string& filter);

// The status line of a status code (see window_rules::StatusText); any thread.
void UpdateTransferStatus(int code, std::pair<int, int> indexAndCount = {0, 0});

class CInterfaceDlg : public QDialog, public TransferWindow {
 public:
  // `edition`: 1 the thermocouple edition, 0 the RTD edition. `operations` stays the caller's.
  CInterfaceDlg(int edition, UtilityOperations& operations, QWidget* parent = nullptr);
  ~CInterfaceDlg() override;

  // TransferWindow.
  void PostTransferProgress(int code, int64_t value, std::unique_ptr<TransferProgress> progress = nullptr) override;
  void SendTransferProgress(int code, int64_t value) override;
  void PostTransferEnd(int code, int64_t value, const std::string& outcome) override;
  int ShowMessage(const std::string& text, const std::string& caption, unsigned style) override;
  std::vector<std::string> AskForFiles(const FileDialogRequest& request) override;
  void SetWaitCursor(bool waiting) override;
  void SetTransferIdle(bool idle) override;
  bool DeviceLinkPresent() override { return remoteApiPresent_; }
  std::string AskSaveFile(const FileDialogRequest& request) override;
  int SelectDeviceLogs(CFileList& chosen, bool& deleteAfter) override;
  std::optional<std::string> ChooseFolder(const std::string& start) override;
  int ShowTransferError(const std::string& text, int mask) override;
  int ShowMessageFromWorker(const std::string& text, const std::string& caption, unsigned style) override;
  bool TransferCancelled() override { return g_cancelTransfer.load() != 0; }
  void AbandonWaits() override { workerWaits_.Cancel(); }
  // A request to end, or File > Exit.
  bool CommandsEnded() override { return endRequested_ || exiting_; }
  // The window shows itself busy meanwhile (Cancel Transfer enabled, transfers grayed) and runs its
  // events; Cancel Transfer, Esc, File > Exit or a request to end ends the wait, as cancelled.
  bool WaitUntilDone(const std::function<bool()>& done, int timeoutMs, int pollMs, bool* cancelled) override;

  // A command of the menu bar or of a control, by id.
  void OnCommand(int id);
  // The command dispatcher: one transfer operation.
  void Dispatch(int operation);
  // WM_INITMENU: the gray-out rules.
  void OnInitMenu();
  void SelectCommPort(int port);
  // A transfer result code: a beep or a box, then the status line. Any thread (a worker waits
  // until the GUI thread has shown it).
  void ReportTransferResult(int result);
  void CancelTransfer();
  // WM_TRANSFER_PROGRESS as the GUI thread handles it. The record of codes 3 and 4 is the caller's
  // (the posted call owns it and frees it once, whether it runs or is dropped).
  void OnTransferProgress(int code, int64_t value, const TransferProgress* progress);
  // The exit sequence: false when an editor is busy (the window stays), else the settings are
  // saved and the window ends.
  bool PrepareExit();
  // A request to end from outside (SIGTERM, SIGINT, SIGHUP): every box and dialog open now ends with
  // its cancel answer and every one asked for later answers it at once (ui::EndAllDialogs), waits
  // give up, and no command is taken any more, so nothing starts. The caller runs ExitOnRequest once
  // the dialogs' callers have unwound.
  void RequestEnd();
  bool endRequested() const { return endRequested_; }
  // The exit sequence of that request: File > Exit's, which nothing stops (run already when the
  // request came while File > Exit waited for an editor). Each editor is asked to close through its
  // own Close; one whose unsaved-changes question could not be answered keeps its edits unanswered
  // (neither saved nor declared unwanted) and the program's end is not given up for it: the error
  // output names it, once, whichever way the exit began.
  void ExitOnRequest();
  // Window > Systems, Tests, Users and the editors' requests WM_USER+1, +3, +2: open the editor, or
  // bring it to the front when it is open.
  void StartSystemListEditor();
  void StartTestDefinitionEditor();
  void StartUserListEditor();
  // Asks the open editors to close, in the order system list, test definitions, user list, and
  // waits for each (the window disabled meanwhile, events still running). A busy editor stops it:
  // its message (exit or Lock) is shown and false returned; the editors closed so far stay closed.
  // After a request to end, no editor stops it: the ones that stay open are left out, kept for
  // ExitOnRequest to name, and the answer is true.
  enum class EditorCloseReason { Exit, Lock };
  bool CloseEditors(EditorCloseReason reason);
  void ShowAbout();
  // Help > Contents and Help on Main Window: the help file, when there is one.
  void WinHelp(int data, int command);
  // Sets the status line (GUI thread).
  void SetStatusText(const std::string& text);

  // What the window shows, for the tests and the bridge.
  int commPort() const { return commPort_; }
  bool busy() const { return busy_; }
  bool locked() const { return locked_; }
  int edition() const { return edition_; }
  const std::string& statusText() const { return status_; }
  QAction* action(int id) const;
  QMenu* communicationsMenu() const { return commMenu_; }
  QMenu* versionTwoMenu() const { return comMenu_; }
  QMenuBar* menuBar() const { return menuBar_; }
  QProgressBar* overallProgress() const { return overall_; }
  QProgressBar* fileProgress() const { return file_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* lockIcon() const { return lockIcon_; }
  const std::shared_ptr<ui::GuiBridge>& bridge() const { return bridge_; }
  // The transfer-error dialog a transfer thread shows now, or null.
  CFileXferErrorDlg* openErrorDialog() const { return errorDialog_; }
  // The folders remembered from the settings file (and changed by the file dialogs).
  std::string lastDataDir() const;
  std::string lastCfgDir() const;

  // The lock toggled after the operations approved it: icon and Security item follow.
  void ToggleLock();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void accept() override;  // Enter never closes the window
  void reject() override;  // Esc is Cancel Transfer
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool event(QEvent* e) override;  // the editors' requests

 private:
  void CreateControls();
  void CreateMenus();
  void OnInitDialog();
  void SetLockIcon();
  void HideBars();
  void DeviceMenuCommand(int id);
  void ExitCommand();
  // The exit: a transfer thread's waits on the window end, its error dialog with Cancel All.
  void EndTransferWaits();
  // An editor the end leaves open with its edits (named once, however often it is asked to close).
  void KeepOnEnd(const char* editor);

  UtilityOperations& ops_;
  std::shared_ptr<ui::GuiBridge> bridge_;
  ui::CancelToken workerWaits_;  // ends the transfer threads' waits at the window's end
  CFileXferErrorDlg* errorDialog_ = nullptr;
  QMenuBar* menuBar_ = nullptr;
  QMenu* commMenu_ = nullptr;
  QMenu* comMenu_ = nullptr;
  std::map<int, QAction*> actions_;
  QProgressBar* overall_ = nullptr;
  QProgressBar* file_ = nullptr;
  QLabel* lockIcon_ = nullptr;
  QTextEdit* statusEdit_ = nullptr;
  QPushButton* cancel_ = nullptr;

  bool remoteApiPresent_ = false;
  int serialOperation_ = 0;
  int commPort_ = 0;
  bool locked_ = true;
  const int edition_;
  bool busy_ = false;
  int cancelCount_ = 0;  // Cancel Transfer presses, for the waits that end on one
  bool deleteAfterTransfer_ = true;
  bool exiting_ = false;
  bool endRequested_ = false;
  std::vector<std::string> keptOnEnd_;  // editors the end left open with their edits, by name
  std::string status_;
};
