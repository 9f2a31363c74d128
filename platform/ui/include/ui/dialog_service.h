// Message boxes and the standard file dialogs of both programs go through here, so that tests can
// answer them: a test installs a scripted answerer and reads back the text, caption, icon and buttons
// of every box instead of finding and clicking a real one. Without an answerer the real modal box or
// dialog is shown. GUI thread only.
#pragma once
#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QMessageBox;
class QWidget;
namespace platform {
class FileAtName;
}

namespace ui {

// In the order of the platform's button-set flag values 0..5.
enum class BoxButtons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class BoxIcon { None, Error, Question, Warning, Information };

// Results, numbered as the platform's button ids.
inline constexpr int kBoxOk = 1;
inline constexpr int kBoxCancel = 2;
inline constexpr int kBoxAbort = 3;
inline constexpr int kBoxRetry = 4;
inline constexpr int kBoxIgnore = 5;
inline constexpr int kBoxYes = 6;
inline constexpr int kBoxNo = 7;

// The platform's message-box flag word: buttons in bits 0-3, icon in bits 4-7 (0x10 error, 0x20 question, 0x30
// exclamation, 0x40 information), default button in bits 8-11.
inline constexpr uint32_t kBoxFlagOk = 0x0;
inline constexpr uint32_t kBoxFlagOkCancel = 0x1;
inline constexpr uint32_t kBoxFlagYesNoCancel = 0x3;
inline constexpr uint32_t kBoxFlagYesNo = 0x4;
inline constexpr uint32_t kBoxFlagIconError = 0x10;
inline constexpr uint32_t kBoxFlagIconQuestion = 0x20;
inline constexpr uint32_t kBoxFlagIconExclamation = 0x30;
inline constexpr uint32_t kBoxFlagIconInformation = 0x40;
inline constexpr uint32_t kBoxFlagDefaultButton2 = 0x100;
inline constexpr uint32_t kBoxFlagDefaultButton3 = 0x200;

struct MessageBoxRequest {
  QWidget* parent = nullptr;
  QString text;  // line breaks as "\n" (a "\r\n" of the string table is turned into one)
  QString caption;
  BoxIcon icon = BoxIcon::None;
  BoxButtons buttons = BoxButtons::Ok;
  int defaultButton = 0;  // 0..2, counted in the order of the buttons' names
};

MessageBoxRequest BoxFromFlags(QWidget* parent, const QString& text, const QString& caption, uint32_t flags);
// The results of a request's buttons, in the order of their names (Yes, No, Cancel).
std::vector<int> ButtonResults(BoxButtons buttons);

// OpenMany chooses several files at once (ShowOpenFilesDialog).
enum class FileDialogKind { Open, Save, Folder, OpenMany };
struct FileDialogRequest {
  QWidget* parent = nullptr;
  FileDialogKind kind = FileDialogKind::Open;
  QString caption;
  QString folder;    // where it starts
  QString fileName;  // proposed name (Save)
  QString filter;    // Qt's form: "Lists (*.lst);;All files (*)"
  // Save: the extension the name is completed with (".tst"), appended unless the name already ends
  // in it in any case; empty: the name stays as chosen.
  QString extension;
  // Save: ask once, about the completed name, before an existing file is replaced. No shows the
  // dialog again.
  bool confirmOverwrite = true;
};

// The name a save dialog gives for `path`: `extension` appended unless `path` ends in it, compared
// without case ("abc" -> "abc.tst", "ABC.TST" stays, "abc.tst.bak" -> "abc.tst.bak.tst").
QString WithExtension(const QString& path, const QString& extension);

class DialogAnswerer {
 public:
  virtual ~DialogAnswerer() = default;
  virtual int AnswerBox(const MessageBoxRequest& request) = 0;
  // The chosen path, or nothing when the dialog was cancelled.
  virtual std::optional<QString> AnswerFileDialog(const FileDialogRequest& request) = 0;
};

// Whether Esc and the box's close button end it: only where it has a Cancel, which they answer, or
// a single button. A question without Cancel (Yes/No, Abort/Retry/Ignore) is answered by one of
// its buttons and nothing else, so that no key a user presses to back out is taken for an answer.
bool BoxEscapable(BoxButtons buttons);

// What a box answers when it ends without a button pressed (its loop ended from outside, as when
// the program is asked to end while the box is open): Cancel where it has one; for a Yes/No box
// Cancel as well, which is neither of its answers (nobody said Yes, which would start something,
// and nobody said No, which may throw edits away); Abort for Abort/Retry/Ignore; else its only
// button. Never a Yes, No, Retry or Ignore nobody gave.
int EndedBoxResult(BoxButtons buttons);

// Shows a box (through the installed answerer, else a real one) and returns the button's result.
int ShowMessageBox(MessageBoxRequest request);
// The platform's form: text, caption and the flag word.
int ShowMessageBox(QWidget* parent, const QString& text, const QString& caption, uint32_t flags);
// A save dialog's answer is the completed name; an existing file has been confirmed when asked for.
std::optional<QString> ShowFileDialog(const FileDialogRequest& request);
// The same, for a save that may replace only what its question was about: `agreed` (may be null) is
// set to the file that the completed name led to, through its links (platform::WhereLinksLead), when
// the question was put, as it was then, once the user has answered Yes; to none where nothing was
// asked. A file saved under the name while the question shows is another: the writer's commit meets
// it (80), and the user is asked about it again.
std::optional<QString> ShowFileDialog(const FileDialogRequest& request, platform::FileAtName* agreed);
// An open dialog that may choose several files: the chosen paths, none when it was cancelled. An
// answerer answers it as any file dialog, with the chosen paths one per line.
std::vector<QString> ShowOpenFilesDialog(FileDialogRequest request);

// Runs a modal dialog and returns its result. A dialog whose loop ends without the dialog ending
// itself (the program asked to end while it was open, or opened when no loop may run any more), or
// that EndAllDialogs ended, is closed and answers `endedResult`, which is to be its cancel: an
// answer nobody gave must never be taken for OK. Every modal dialog of the programs runs through
// here (or through the box and file-dialog functions above, which do), so that EndAllDialogs
// reaches it.
int RunModalDialog(QDialog& dialog, int endedResult);
// The same for a dialog that leaves the program's other windows usable while it shows: it is shown
// and waited for, with the events running, until it ends itself (its result) or is ended from
// outside (`endedResult`).
int RunModelessDialog(QDialog& dialog, int endedResult);

// The program's end, asked for from outside (a termination request) while boxes and dialogs may be
// open: every box and dialog running through this service now ends with its cancel answer
// (EndedBoxResult, the `endedResult` of the Run functions, a cancelled file dialog); so does every
// other modal window of the program, whoever opened it (a box that Qt's own file dialog opens over
// it), closed as its user would close it (a box's Escape button, a dialog's reject), innermost
// first; an open popup menu closes; and every box and dialog asked for afterwards answers the same
// at once without showing, since nobody is there to answer it; an installed answerer is not asked
// either. The callers then unwind through their cancel paths, starting nothing. Holds until
// ResumeDialogs.
void EndAllDialogs();
bool DialogsEnded();
// Boxes and dialogs show again (a program that runs its window again; tests).
void ResumeDialogs();

// The real box of a request, as ShowMessageBox runs it when nothing answers for it.
std::unique_ptr<QMessageBox> BuildMessageBox(const MessageBoxRequest& request);

// Where real boxes must lie and the font they use. A program whose screen is smaller than this
// machine's (the handheld's) gives its screen here: each box then takes that font, wraps its text
// (breaking a word too long for the screen), keeps within the screen's width and height, and opens
// centred on it. Without one, boxes size and place themselves as Qt does.
struct BoxScreen {
  QRect area;  // global coordinates; empty: no limit
  QFont font;
};
void SetBoxScreen(std::function<BoxScreen()> screen);

// Installs an answerer (null: real dialogs again); returns the one it replaces.
DialogAnswerer* InstallDialogAnswerer(DialogAnswerer* answerer);

// The tests' answerer: installs itself for its lifetime, records every request and answers from
// its script. A box without a scripted answer gets its default button; a file dialog without one is
// cancelled. `onBox` (optional) runs while the "box" is open, for tests that look at the program's
// state at that moment.
class ScriptedAnswerer : public DialogAnswerer {
 public:
  ScriptedAnswerer();
  ~ScriptedAnswerer() override;
  ScriptedAnswerer(const ScriptedAnswerer&) = delete;
  ScriptedAnswerer& operator=(const ScriptedAnswerer&) = delete;

  int AnswerBox(const MessageBoxRequest& request) override;
  std::optional<QString> AnswerFileDialog(const FileDialogRequest& request) override;

  std::deque<int> boxAnswers;
  std::deque<std::optional<QString>> fileAnswers;
  std::function<void(const MessageBoxRequest&)> onBox;
  std::vector<MessageBoxRequest> boxes;
  std::vector<FileDialogRequest> fileDialogs;

 private:
  DialogAnswerer* previous_ = nullptr;
};

}  // namespace ui
