// The utility driven as a person drives it: its window run through its export, and real key and
// mouse events delivered to the top-level windows (so the windows' modality and focus decide where
// they go).
#pragma once
#include <QPoint>
#include <QString>
#include <Qt>
#include <functional>

class CInterfaceDlg;
class QWidget;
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
// A click on the lock icon, and the default password typed into the dialog that asks for it.
void Unlock(CInterfaceDlg& utility);
// Runs the utility through its export; `script` runs once its window shows and is unlocked.
// Whatever the script leaves open is closed afterwards without saving (through `answers`, when the
// test answers the boxes), and the utility exits as File > Exit does.
void WithUtility(ui::ScriptedAnswerer* answers, const std::function<void(CInterfaceDlg&)>& script);
