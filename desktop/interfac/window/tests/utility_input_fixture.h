// The utility driven as a person drives it: its window run through its export, and real key and
// mouse events delivered to the top-level windows (so the windows' modality and focus decide where
// they go).
#pragma once
#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>
#include <string>

class CInterfaceDlg;
class QWidget;
class QTimer;
class QWindow;
namespace ui {
class ScriptedAnswerer;
}

// The utility's window and an editor's window (by its dialog id) while they show; else null.
CInterfaceDlg* UtilityWindow();
QWidget* EditorWindow(int dialogId);
// The window the window system delivers a widget's input to.
QWindow* WindowOf(QWidget* w);

void Click(QWidget* w, QPoint at);
void Click(QWidget* w);
void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void Type(QWidget* w, const char* text);
// Alt+<letter> on a window, then <item> typed into the menu that opens.
void MenuByKeys(QWidget* window, char menuLetter, char itemLetter);
// A click on the menu bar's <title>, then on <item> in the menu that opens.
void MenuByMouse(QWidget* window, const QString& title, const QString& item);
// Where `modal` is a file dialog, the active window, and nothing has been named in it yet (`named`
// false): `path` typed into its name field and Return pressed, as the user names a file; `named` set.
// Where it was named and stays open with the name in it, Return pressed again, as the user does
// once the first one only closed the completion list.
void NameInFileDialog(QWidget* modal, bool& named, const std::string& path);
// A click on the lock icon, and the default password typed into the dialog that asks for it, once
// the user's stored value is UnlockValue(): the default password's, at a low count.
void Unlock(CInterfaceDlg& utility);
const std::string& UnlockValue();
// Runs the utility through its export; `script` runs once its window shows and is unlocked.
// Whatever the script leaves open is closed afterwards without saving (through `answers`, when the
// test answers the boxes), and the utility exits as File > Exit does.
void WithUtility(ui::ScriptedAnswerer* answers, const std::function<void(CInterfaceDlg&)>& script);

// Calls `act` with the modal window in front (a box or dialog, shown by whatever loop runs now)
// each time a timer looks, until `act` returns true; never while a call of it still runs.
class ModalWatcher {
 public:
  explicit ModalWatcher(std::function<bool(QWidget*)> act);
  ~ModalWatcher();
  ModalWatcher(const ModalWatcher&) = delete;
  ModalWatcher& operator=(const ModalWatcher&) = delete;
  bool done() const { return done_; }

 private:
  QTimer* timer_;
  std::function<bool(QWidget*)> act_;
  bool acting_ = false;
  bool done_ = false;
};

// The utility run through its export and asked to end from outside with `signal` (raised in the
// process, where the utility's own handler takes it) while a dialog of it is open: `open` runs once
// the window shows (after Unlock when `unlock`) and opens the dialog, nested in its own loop;
// `isTheDialog` picks it (the modal window in front, or a transfer's error dialog) and the signal
// is raised from inside that loop. Every box or dialog that shows after the signal is counted and
// cancelled. A run still open 20 s after the signal, or whose dialog has not shown 40 s after the
// start, has its dialogs and window closed, so that the test ends, and says so (forced; signalled
// false in the second case).
struct EndedRun {
  bool signalled = false;
  bool returned = false;  // the export returned
  bool forced = false;    // the run had to be closed from the test
  int shownAfterSignal = 0;
};
EndedRun RunUntilEndedFromOutside(int signal, bool unlock, const std::function<void(CInterfaceDlg&)>& open,
                                  const std::function<bool(QWidget*)>& isTheDialog);
// The same, the end asked for by `end` in place of the signal (File > Exit chosen in the window).
EndedRun RunUntilEnded(const std::function<void(CInterfaceDlg&)>& end, bool unlock,
                       const std::function<void(CInterfaceDlg&)>& open, const std::function<bool(QWidget*)>& isTheDialog);

// What differs between the three editors for the tests: how the utility opens each, and one edit
// made by keys and clicks, with the text it leaves.
struct EditorCase {
  const char* name;
  int dialogId;
  char windowLetter;  // in the utility's Window menu
  const char* extension;
};
inline constexpr EditorCase kEditors[] = {
    {"users", 2000, 'u', ".usr"}, {"tests", 129, 't', ".tst"}, {"systems", 1145, 's', ".stm"}};
// Opens the editor from the utility's Window menu and waits for its window.
QWidget* OpenEditor(CInterfaceDlg& utility, const EditorCase& c);
// Types `text` as the user's name, the test's name, or the new name of the system list's first item.
void Edit(QWidget* editor, const EditorCase& c, const char* text);
QString Edited(QWidget* editor, const EditorCase& c);
