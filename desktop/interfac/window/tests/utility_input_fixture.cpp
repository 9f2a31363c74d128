#include "utility_input_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include "interfac/access_password.h"
#include "interfac/interface_dlg.h"
#include "interfac/interfac_exports.h"
#include "interfac/password_dlg.h"
#include "interfac/retrieval_dialogs.h"
#include "ui/dialog_service.h"
#include "ui_fixture.h"

CInterfaceDlg* UtilityWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = dynamic_cast<CInterfaceDlg*>(w); dlg != nullptr && dlg->isVisible()) return dlg;
  return nullptr;
}

QWidget* EditorWindow(int dialogId) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("editor_%1").arg(dialogId) && w->isVisible()) return w;
  return nullptr;
}

// Input goes to the top-level window, which hands it on (or drops it when a modal window blocks it).
QWindow* WindowOf(QWidget* w) { return w->window()->windowHandle(); }

void Click(QWidget* w, QPoint at) {
  QTest::mouseClick(WindowOf(w), Qt::LeftButton, Qt::NoModifier, w->mapTo(w->window(), at));
}
void Click(QWidget* w) { Click(w, w->rect().center()); }

void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(WindowOf(w), key, modifiers);
}

void Type(QWidget* w, const char* text) {
  for (const char* c = text; *c != 0; ++c) QTest::keyClick(WindowOf(w), *c);
}

void NameInFileDialog(QWidget* modal, bool& named, const std::string& path) {
  auto* dialog = qobject_cast<QFileDialog*>(modal);
  if (dialog == nullptr || QApplication::activeWindow() != dialog) return;
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  // The dialog lists its folder in a thread of its own, and its completion list opens once that is
  // done: a Return that comes while the list shows only closes the list. The user presses Return
  // again, and so does this while the dialog stays open with the name in it.
  static QElapsedTimer sinceReturn;
  if (!named) {
    named = true;
    Type(name, path.c_str());
  } else if (name->text() != QString::fromStdString(path) || sinceReturn.elapsed() < 300) {
    return;
  }
  sinceReturn.start();
  // Return once the typing has been taken in, from the dialog's own loop.
  QTimer::singleShot(0, name, [name] { Key(name, Qt::Key_Return); });
}

void MenuByKeys(QWidget* window, char menuLetter, char itemLetter) {
  // Keys go to the active window, as the window manager makes the one the user works in.
  window->activateWindow();
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window; }, 20000)) << "the window stays inactive";
  QTest::keyClick(WindowOf(window), menuLetter, Qt::AltModifier);
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }, 20000))
      << "Alt+" << menuLetter << " opened no menu";
  QTest::keyClick(WindowOf(QApplication::activePopupWidget()), itemLetter);
}

void MenuByMouse(QWidget* window, const QString& title, const QString& item) {
  auto* bar = window->findChild<QMenuBar*>();
  ASSERT_NE(bar, nullptr);
  QAction* menuAction = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == title) menuAction = a;
  ASSERT_NE(menuAction, nullptr) << title.toStdString();
  Click(bar, bar->actionGeometry(menuAction).center());
  QMenu* menu = menuAction->menu();
  ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }, 20000)) << "the click opened no menu";
  QAction* chosen = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == item) chosen = a;
  ASSERT_NE(chosen, nullptr) << item.toStdString();
  QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(chosen).center());
}

const std::string& UnlockValue() {
  static const std::string value = access_password::HashPassword("quillmoth", 1000);
  return value;
}

void Unlock(CInterfaceDlg& utility) {
  // The lock is these tests' way in, not what they test: the user's stored value is the default
  // password's at a low count, which a check derives at once, where the installation's value, at the
  // count that every new value gets, takes seconds under the sanitizers. The password tests keep it.
  ASSERT_TRUE(WriteAccessPassword(UnlockValue()));
  QTimer typist;
  QObject::connect(&typist, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<CPasswordDlg*>(QApplication::activeModalWidget());
    // Keys typed before the window system has activated the dialog would reach no edit.
    if (dialog == nullptr || !dialog->isVisible() || QApplication::activeWindow() != dialog ||
        !dialog->passwordEdit()->hasFocus())
      return;
    typist.stop();
    Type(dialog->passwordEdit(), "quillmoth");
    Key(dialog->passwordEdit(), Qt::Key_Return);
  });
  typist.start(20);
  Click(utility.lockIcon());
  ASSERT_FALSE(utility.locked()) << "the default password did not unlock the utility";
}

void WithUtility(ui::ScriptedAnswerer* answers, const std::function<void(CInterfaceDlg&)>& script) {
  bool ran = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    CInterfaceDlg* w = UtilityWindow();
    if (w == nullptr || ran) return;
    ran = true;
    poll.stop();
    Unlock(*w);
    if (!w->locked()) script(*w);
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (answers != nullptr) {
      answers->boxAnswers.assign(8, ui::kBoxNo);
      answers->fileAnswers.clear();
    }
    w->close();
  });
  poll.start(20);
  EXPECT_EQ(OpenInterface(), 1);
  EXPECT_TRUE(ran);
}

EndedRun RunUntilEnded(const std::function<void(CInterfaceDlg&)>& end, bool unlock,
                       const std::function<void(CInterfaceDlg&)>& open, const std::function<bool(QWidget*)>& isTheDialog) {
  EndedRun run;
  bool started = false;
  QPointer<QWidget> lastSeen;
  QTimer look;
  QElapsedTimer sinceSignal, sinceStart;
  sinceStart.start();
  // Closes what is open and the window, so that the test ends.
  auto force = [&](CInterfaceDlg* utility) {
    run.forced = true;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<QDialog*>(w); dialog != nullptr && dialog->isVisible() && dialog != utility)
        dialog->reject();
    if (utility != nullptr) utility->PrepareExit();
  };
  QObject::connect(&look, &QTimer::timeout, [&] {
    CInterfaceDlg* utility = UtilityWindow();
    // In front: a box or dialog, else a transfer's error dialog (which leaves the window usable).
    QWidget* front = QApplication::activeModalWidget();
    if (front == nullptr && utility != nullptr) front = utility->openErrorDialog();
    if (!run.signalled && sinceStart.elapsed() > 40000) {
      // The dialog never showed: the run is ended unsignalled.
      if (!run.forced) force(utility);
      return;
    }
    if (!run.signalled) {
      if (front == nullptr || utility == nullptr || !front->isVisible() || !isTheDialog(front)) return;
      run.signalled = true;
      lastSeen = front;  // the one the end is to end, never the test
      sinceSignal.start();
      end(*utility);
      return;
    }
    // Nothing may show once the end was asked for; what does is counted and cancelled.
    if (front != nullptr && front->isVisible() && front != lastSeen) {
      ++run.shownAfterSignal;
      lastSeen = front;
      if (auto* dialog = qobject_cast<QDialog*>(front)) dialog->reject();
    }
    if (sinceSignal.elapsed() > 20000 && !run.forced) force(utility);
  });
  look.start(10);
  QTimer first;
  QObject::connect(&first, &QTimer::timeout, [&] {
    CInterfaceDlg* w = UtilityWindow();
    if (w == nullptr || started) return;
    started = true;
    first.stop();
    if (unlock) Unlock(*w);
    open(*w);
  });
  first.start(20);
  run.returned = OpenInterface() == 1;
  return run;
}

EndedRun RunUntilEndedFromOutside(int signal, bool unlock, const std::function<void(CInterfaceDlg&)>& open,
                                  const std::function<bool(QWidget*)>& isTheDialog) {
  return RunUntilEnded([signal](CInterfaceDlg&) { ASSERT_EQ(raise(signal), 0); }, unlock, open, isTheDialog);
}

ModalWatcher::ModalWatcher(std::function<bool(QWidget*)> act) : timer_(new QTimer), act_(std::move(act)) {
  QObject::connect(timer_, &QTimer::timeout, [this] {
    QWidget* modal = QApplication::activeModalWidget();
    if (done_ || acting_ || modal == nullptr || !modal->isVisible()) return;
    acting_ = true;
    done_ = act_(modal);
    acting_ = false;
    if (done_) timer_->stop();
  });
  timer_->start(10);
}

ModalWatcher::~ModalWatcher() { delete timer_; }

QWidget* OpenEditor(CInterfaceDlg& utility, const EditorCase& c) {
  MenuByKeys(&utility, 'w', c.windowLetter);
  QWidget* editor = nullptr;
  EXPECT_TRUE(WaitUntil([&] { return (editor = EditorWindow(c.dialogId)) != nullptr; })) << c.name;
  return editor;
}

void Edit(QWidget* editor, const EditorCase& c, const char* text) {
  if (c.dialogId == 1145) {
    auto* tree = editor->findChild<QTreeWidget*>("4000");
    Click(tree->viewport(), tree->visualItemRect(tree->topLevelItem(0)->child(0)).center());
    MenuByKeys(editor, 'e', 'n');
    Type(tree, text);
    Key(tree, Qt::Key_Return);
    return;
  }
  auto* name = editor->findChild<QLineEdit*>(c.dialogId == 2000 ? "1000" : "1012");
  Click(name);
  Key(name, Qt::Key_A, Qt::ControlModifier);
  Type(name, text);
}

QString Edited(QWidget* editor, const EditorCase& c) {
  if (c.dialogId == 1145) return editor->findChild<QTreeWidget*>("4000")->topLevelItem(0)->child(0)->text(0);
  return editor->findChild<QLineEdit*>(c.dialogId == 2000 ? "1000" : "1012")->text();
}
