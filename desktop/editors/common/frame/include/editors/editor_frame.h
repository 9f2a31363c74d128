// What the three editor libraries share: the editor window's frame (its Window and Help menus, icon,
// tooltips, the busy state that decides whether the utility may close it now, the file dialogs and
// the last-configuration folder) and the library side of the three exports (the running instance,
// Open, Abort, BringToFront and the closed notification).
//
// Threads: everything here runs on the GUI thread. An editor is a window of its own: Open shows it
// and returns; the editor tells the utility when it has closed.
//
// An editor derives from CEditorFrameDlg:
//   - adds its own menus with AddMenu / AddCommand (they go before Window and Help); every command
//     action carries its command id as the action's data(), so action(id) finds it;
//   - gives its controls tooltips with AddTool (texts from the library's string table);
//   - shows file dialogs with RunFileDialog, holding a BusyHold across the dialog and the load or
//     save that follows, and its messages with ShowMessage;
//   - runs its sub-dialogs with RunSubDialog (closing the editor cancels them);
//   - describes its document's files with SetDocumentFiles and provides DocumentChanged,
//     DocumentPath and WriteDocument: the frame's PromptToSave, SaveDocument and SaveDocumentAs are
//     then its New and Open prompt, Save, Save As and the prompt of its Close; it tells the frame
//     which file it opened (SetDocumentFile) and writes through CommitDocument, so that the frame
//     knows the file the document came from or went to, and Save asks before it replaces another;
//   - overrides CloseEditor with its own Close (PromptToSave(true), then EndEditor()).
#pragma once
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"
#include "ui/dialog_service.h"

class QAction;
class QMenu;
class QMenuBar;
class RememberedFolder;
namespace desktop {
class CLabVIEWDatalogFile;
}

namespace editor_frame {

// The utility's window messages that the editors post to ask for one another.
inline constexpr int kWmShowSystemEditor = 0x0401;  // WM_USER + 1
inline constexpr int kWmShowUserEditor = 0x0402;    // WM_USER + 2
inline constexpr int kWmShowTestEditor = 0x0403;    // WM_USER + 3

// A posted message arrives at the utility's window as a plain event of this type.
QEvent::Type RequestEventType(int message);

// The help commands.
inline constexpr int kHelpContext = 0x0001;
inline constexpr int kHelpQuit = 0x0002;
inline constexpr int kHelpFinder = 0x000B;

// The buttons and icon of the question before a save replaces a file that another program saved or
// changed (DocumentFiles::replacePrompt): Yes loses that file, so No is the key that answers
// without looking.
inline constexpr uint32_t kReplaceQuestionFlags =
    ui::kBoxFlagYesNo | ui::kBoxFlagIconExclamation | ui::kBoxFlagDefaultButton2;

// The utility's window by its exact title: "Orvalis TC Connection Utility" when `tcMode` is
// non-zero, "Orvalis Connection Utility" when it is 0. Null when there is none.
QString UtilityWindowTitle(int tcMode);
QWidget* FindUtilityWindow(int tcMode);
// Restores a minimised window and brings its last active popup (a box or dialog it shows, else the
// window itself) to the front.
void BringWindowToFront(QWidget* window);

}  // namespace editor_frame

// The values that differ between the three libraries.
struct EditorFrameTraits {
  const char* libraryName;  // "Specvis", "Linevis", "Crewvis"
  int dialogId;             // 129, 1145, 2000
  int helpContext;          // 1003, 1001, 1002
  const char* helpItemText; // the Help menu's "Help on ..." item
  // Window menu ids: Main, Systems, Tests, Users; Help menu ids: Contents, Help on this editor.
  int mainId, systemsId, testsId, usersId;
  int helpContentsId, helpEditorId;
  // The request of the Window item that is the editor itself (it does nothing).
  int ownMessage;
  // Abort cancels an open sub-dialog and then closes the editor (the test editor); the others end
  // their sub-dialogs in their own Close.
  bool abortCancelsSubDialog;
};

namespace editor_frame {
extern const EditorFrameTraits kSpecvisTraits;
extern const EditorFrameTraits kLinevisTraits;
extern const EditorFrameTraits kCrewvisTraits;
}  // namespace editor_frame

class CEditorFrameDlg : public QDialog {
 public:
  // `lastCfgDir`: the address of the utility's pointer to its folder object (it outlives the
  // editor). `tcMode`: 1 the thermocouple edition, 0 the RTD edition. `icon`: the library's icon.
  // `text`: the library's string table (for AddTool).
  CEditorFrameDlg(const EditorFrameTraits& traits, RememberedFolder** lastCfgDir, int tcMode, const QImage& icon,
                  std::function<QString(int)> text);
  ~CEditorFrameDlg() override;

  const EditorFrameTraits& traits() const { return traits_; }
  int tcMode() const { return tcMode_; }
  RememberedFolder** lastCfgDir() const { return lastCfgDir_; }

  // Menus. AddMenu inserts a top-level menu before Window; AddCommand adds an item whose data() is
  // `id` and whose trigger runs `handler`.
  QMenuBar* menuBar() const { return menuBar_; }
  QMenu* AddMenu(const QString& title);
  QAction* AddCommand(QMenu* menu, int id, const QString& text, std::function<void()> handler);
  // Any command action of the window (own menus, Window and Help), by id; null when none.
  QAction* action(int id) const;
  QMenu* windowMenu() const { return windowMenu_; }
  QMenu* helpMenu() const { return helpMenu_; }

  // A tooltip from the library's string table.
  void AddTool(QWidget* control, int stringId);

  // Busy: the editor is in a file dialog, or in the load or save after it, or in a nested modal
  // loop that closing now would tear down. While busy, Abort answers 0 and leaves it alone.
  class BusyHold {
   public:
    explicit BusyHold(CEditorFrameDlg& editor);
    ~BusyHold();
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

   private:
    QPointer<CEditorFrameDlg> editor_;
  };
  bool busy() const { return busy_ > 0; }

  // The file dialogs of the editor: the initial folder is the shared folder; on OK the chosen
  // path's folder becomes the shared folder. Busy while shown. `filter` in Qt's form
  // ("Test Definition Files (*.tst);;All Files (*.*)"). A save dialog completes the name with
  // `extension` (".tst") and then asks once about replacing an existing file; `agreed` (may be null)
  // is then the file the user agreed to replace, as it was when asked (ui::ShowFileDialog). The
  // chosen path, or nothing on Cancel.
  std::optional<QString> RunFileDialog(bool save, const QString& title, const QString& filter,
                                       const QString& proposedName = QString(), const QString& extension = QString(),
                                       platform::FileAtName* agreed = nullptr);

  // The document's files, the same flow in the three editors. The edits stay unless they were
  // written or the user answered No: Yes followed by a cancelled Save As or a failed write stops
  // New, Open and Close as Cancel would.
  struct SavePrompt {
    QString text, caption;
    uint32_t flags = 0;  // buttons and icon, as ShowMessage takes them
  };
  struct DocumentFiles {
    QString filter;       // the Open and Save As dialogs' filter
    QString saveAsTitle;  // the Save As dialog's title
    QString extension;    // completes a name chosen in Save As (".tst")
    SavePrompt prompt;    // before New and Open (Yes, No and Cancel)
    SavePrompt closePrompt;  // before Close (Yes and No)
    bool yesSavesAs = false;  // Yes runs Save As even for a filed document (the test editor)
    // Before a save replaces a file that is not the one the editor opened or saved there (Yes and
    // No); "%s" in the text is the file's path.
    SavePrompt replacePrompt;
    // A save to a name whose links go round, which leads to no file to write (OK).
    SavePrompt openFailure;
  };
  void SetDocumentFiles(DocumentFiles files) { files_ = std::move(files); }
  // The unsaved-changes question before New and Open, or before Close (`closing`): true to go on
  // (nothing to save, saved, or No), false to stop (Cancel, or Yes without a file written).
  bool PromptToSave(bool closing);
  // Save: Save As for a new document, else the write to its path. Where the path leads to another
  // file than the one the document was opened from or saved to, or to that file changed, it asks
  // first (replacePrompt), and Yes gives up only the file the question was about; a path that leads
  // to nothing is written without asking. True when the file was written.
  // Both saves write where the name's symbolic links lead (platform::WhereLinksLead): the links
  // stay, the document keeps the name the user gave, and a name whose links go round is refused
  // (openFailure).
  bool SaveDocument();
  // Save As: the save dialog, then the write. True when the file was written.
  bool SaveDocumentAs();
  // Runs `step` in each save once the new version is written, just before it takes the file's
  // name: for tests, to be another program saving the file in that moment.
  void BeforeTakingName(std::function<void()> step) { beforeTakingName_ = std::move(step); }
  // A message box owned by the editor (busy while shown): the flag word of ui::ShowMessageBox.
  int ShowMessage(const QString& text, const QString& caption, uint32_t flags);
  // A sub-dialog run modally: closing the editor while it runs cancels it (as Cancel). Returns
  // exec()'s result.
  int RunSubDialog(QDialog& dialog);
  QDialog* openSubDialog() const { return subDialog_; }

  // The editor's own Close (Close Editor, the window's close button, and a close asked for by the
  // utility): by default it ends the editor. Editors override it with their prompt.
  virtual void CloseEditor();
  // Ends the editor: the window goes and the utility is told.
  void EndEditor();
  bool ended() const { return ended_; }

  // Asked for by Abort: cancel the open sub-dialog (when the traits say so) and queue a close. The
  // queued close runs CloseEditor only once the editor is not busy.
  void RequestClose();

  // WinHelp of the editor: opens "Orvalis Help.hlp" beside the library when it exists. Every
  // request is kept (command, data) for the tests.
  void WinHelp(int data, int command);
  const std::vector<std::pair<int, int>>& helpRequests() const { return helpRequests_; }

  // Runs when the editor has ended (EndEditor), once.
  std::function<void()> onEnded;
  // Runs when a close asked for by RequestClose has not ended the editor (the user kept the edits).
  std::function<void()> onCloseDeclined;

 protected:
  // What the file flow needs of the editor's document.
  virtual bool DocumentChanged() const { return false; }
  virtual QString DocumentPath() const { return QString(); }
  // Writes the document named `path` into `target`, the name that `path`'s links lead to (`path`
  // itself where it is no link): true when the file is in place, and the document's name is then
  // `path`; a failure has been shown and changes nothing. The new version may replace only `agreed`,
  // what the user agreed to replace at `target` (none: no file was there): the editor opens its file
  // with OpenToReplace(target, agreed) and puts it in place with CommitDocument.
  virtual bool WriteDocument(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) {
    (void)path;
    (void)target;
    (void)agreed;
    return false;
  }
  // The file the document was opened from, looked at before it was read (the file class's
  // OpenedFile), or none for a new document. A save keeps the file it put in place by itself.
  void SetDocumentFile(platform::FileAtName file) { documentFile_ = std::move(file); }
  // Puts the new version written to `file` (open with OpenToReplace) in place of the file it
  // replaces; `path` is the document's name, for the question. Where another program has saved under
  // the name since the agreement, the user is asked again (replacePrompt): Yes agrees to what was
  // there as the question was put, No leaves it. On success the frame keeps the file put in place as
  // the document's file.
  enum class Committed {
    Placed,    // the new version is the file at `path`
    Declined,  // the user kept the other program's file: nothing written, nothing to show
    Failed,    // the write or the commit failed (file.LastError()): for the editor to show
  };
  Committed CommitDocument(desktop::CLabVIEWDatalogFile& file, const QString& path);

  void closeEvent(QCloseEvent* e) override;
  void reject() override;  // Esc is the editor's Close
  void accept() override;  // Enter never ends the editor

 private:
  void CreateFrameMenus();
  void WindowCommand(int message);
  void QueuedClose();
  void LeaveBusy();
  // Whether the user gives up what is at `path` now, a file another program saved or changed.
  bool AgreesToReplace(const QString& path);
  // Where a save of the document named `path` writes (WhereLinksLead); nothing, once said, where its
  // links go round.
  std::optional<std::filesystem::path> FileToWrite(const QString& path);

  const EditorFrameTraits& traits_;
  RememberedFolder** lastCfgDir_;
  const int tcMode_;
  std::function<QString(int)> text_;
  QMenuBar* menuBar_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  std::map<int, QAction*> actions_;
  int busy_ = 0;
  bool closePending_ = false;
  bool ended_ = false;
  QPointer<QDialog> subDialog_;
  std::vector<std::pair<int, int>> helpRequests_;
  DocumentFiles files_;
  platform::FileAtName documentFile_;  // opened from, or last saved to; none for a new document
  std::function<void()> beforeTakingName_;
};

// The library side of the exports: one per library, holding the running instance. No exception
// leaves these functions (a failure answers as "nothing running"), so the exports call them as
// they stand.
class EditorLibrary {
 public:
  using Factory = std::function<std::unique_ptr<CEditorFrameDlg>(RememberedFolder** lastCfgDir, int tcMode)>;
  explicit EditorLibrary(Factory factory);

  // Shows a new editor and returns 1; with an editor running, returns 1 and changes nothing.
  int Open(RememberedFolder** lastCfgDir, int tcMode) noexcept;
  // 1 with no editor; 0 while it is busy (left alone); else asks it to close and returns 1.
  int Abort() noexcept;
  // Brings the running editor (or the box or dialog it shows) to the front; 1.
  int BringToFront() noexcept;
  // The utility's notification (null: none), on the GUI thread: `closed` 1 when the editor has
  // closed (its window has gone, or it could not be made), 0 when a close that Abort asked for
  // left it open (the user kept unsaved edits). Returns 1.
  using ClosedHandler = void (*)(void* context, int closed);
  int SetClosedHandler(ClosedHandler handler, void* context) noexcept;

  CEditorFrameDlg* running() const { return running_; }

 private:
  void Ended();
  void Notify(int closed);

  Factory factory_;
  QPointer<CEditorFrameDlg> running_;
  ClosedHandler closedHandler_ = nullptr;
  void* closedContext_ = nullptr;
};

namespace editor_frame {
// A library's icon, drawn: a page in the library's colour with its letter.
QImage DrawEditorIcon(QChar letter, QRgb colour);
}  // namespace editor_frame
