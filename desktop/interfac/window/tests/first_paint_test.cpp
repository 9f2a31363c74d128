// The dialogs and boxes of the utility and its editors are drawn on the screen as soon as they show,
// whatever opened them: what the screen holds in the window's place is what the window draws, not
// a black or empty rectangle that waits for the window to be moved. Each is opened by keys through
// the real windows, and the screen's grab of it is compared with the window's own rendering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QWindow>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "environment_guard.h"
#include "interfac/interface_dlg.h"
#include "ui/dialog_service.h"
#include "utility_input_fixture.h"
#include "window_fixture.h"

namespace first_paint_test {

namespace fs = std::filesystem;

namespace {

// The share of pixels in which two pictures of one window differ (1 when their sizes differ: a
// window the screen does not show at all).
double DifferingShare(const QImage& screen, const QImage& drawn) {
  if (screen.isNull() || screen.size() != drawn.size()) return 1;
  const QImage a = screen.convertToFormat(QImage::Format_RGB32), b = drawn.convertToFormat(QImage::Format_RGB32);
  long differing = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++differing;
  return double(differing) / double(a.width() * a.height());
}

// What the screen shows in the window's place: the platform's grab of the window.
QImage OnTheScreen(QWidget* w) {
  QScreen* screen = w->screen();
  if (screen == nullptr) return QImage();
  return screen->grabWindow(w->winId()).toImage();
}

// Ends the box or dialog as its user would back out of it: its No or Cancel, else Escape.
void Dismiss(QWidget* w) {
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    for (QMessageBox::StandardButton b : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
      if (QAbstractButton* button = box->button(b)) {
        Click(button);
        return;
      }
  }
  Key(w, Qt::Key_Escape);
}

}  // namespace

TEST(FirstPaint, EveryDialogIsOnTheScreenAsItDrawsItselfAsSoonAsItShows) {
  EnsureQtApp();
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);  // real boxes and dialogs
  TestDesktop desktop;
  const fs::path device = desktop.base() / "device";
  fs::create_directories(device / "Orvalis");
  const EnvironmentGuard deviceRoot("ORVALIS_DEVICE_ROOT", device.string());
  const EditorCase& systems = kEditors[2];
  struct Case {
    const char* window;
    std::function<void(CInterfaceDlg&)> open;
  };
  QWidget* editor = nullptr;
  QTreeWidget* tree = nullptr;
  // The system list's first system, or its first module, chosen by keys in the editor's window, which
  // its user brings back to the front after a dialog: a click on the tree's empty part, then Home
  // (and Down). A click on the chosen item would start renaming it.
  const auto choose = [&](bool module) {
    editor->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == editor; }, 20000)) << "the editor stays inactive";
    Click(tree->viewport(), QPoint(tree->viewport()->width() / 2, tree->viewport()->height() - 4));
    Key(tree, Qt::Key_Home);
    if (module) Key(tree, Qt::Key_Down);
  };
  const Case cases[] = {
      {"Device > Launch's question", [](CInterfaceDlg& u) { MenuByKeys(&u, 'v', 'l'); }},
      {"Device > Shutdown's question", [](CInterfaceDlg& u) { MenuByKeys(&u, 'v', 's'); }},
      {"Security > Lock's question", [](CInterfaceDlg& u) { MenuByKeys(&u, 's', 'l'); }},
      {"Help > About", [](CInterfaceDlg& u) { MenuByKeys(&u, 'h', 'a'); }},
      // (The thermocouple edition, which this is, opens its one system's properties by keys only.)
      {"System Properties, by Ctrl+P",
       [&](CInterfaceDlg&) {
         choose(false);
         Key(tree, Qt::Key_P, Qt::ControlModifier);
       }},
      {"Module Properties, by Ctrl+P",
       [&](CInterfaceDlg&) {
         choose(true);
         Key(tree, Qt::Key_P, Qt::ControlModifier);
       }},
      {"Module Properties, from the Edit menu",
       [&](CInterfaceDlg&) {
         choose(true);
         MenuByKeys(editor, 'e', 'p');
       }},
  };
  std::vector<std::string> seen;
  WithUtility(nullptr, [&](CInterfaceDlg& utility) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.window);
      if (editor == nullptr && std::string(c.window).find("Properties") != std::string::npos) {
        editor = OpenEditor(utility, systems);
        ASSERT_NE(editor, nullptr);
        tree = editor->findChild<QTreeWidget*>("4000");
        ASSERT_NE(tree, nullptr);
      }
      double differing = 1;
      QImage shot;
      // Looked at from the loop of the window itself, as soon as the window system shows it.
      ModalWatcher look([&](QWidget* w) {
        if (w == nullptr || w->windowHandle() == nullptr || !w->windowHandle()->isExposed()) return false;
        WaitUntil([&] {
          shot = OnTheScreen(w);
          differing = DifferingShare(shot, w->grab().toImage());
          // A blinking caret may differ; a window that was not drawn differs everywhere.
          return differing < 0.01;
        }, 5000);
        seen.push_back(c.window);
        std::string name = std::string("interfac_first_paint_") + c.window;
        for (char& ch : name)
          if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        shot.save(QString::fromStdString((ArtefactDir() / (name + ".png")).string()));
        Dismiss(w);
        return true;
      });
      c.open(utility);
      ASSERT_TRUE(WaitUntil([&] { return look.done() && QApplication::activeModalWidget() == nullptr; }, 20000))
          << "nothing showed, or it did not end";
      EXPECT_LT(differing, 0.01) << "the screen shows " << differing * 100
                                 << "% of the window otherwise than the window draws itself";
    }
  });
  EXPECT_EQ(seen.size(), std::size(cases));
}

}  // namespace first_paint_test
