// The message-box and file-dialog service with its scripted answerer, fonts by name and size, timers
// by id, and the termination request.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMenu>
#include <QFontInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "ui/dialog_service.h"
#include "ui/fonts.h"
#include "ui/termination.h"
#include "ui/timer_set.h"
#include "ui_fixture.h"

namespace services_test {

TEST(DialogService, FlagWordsGiveButtonsIconAndDefault) {
  struct Case {
    uint32_t flags;
    ui::BoxButtons buttons;
    ui::BoxIcon icon;
    int defaultButton;
    std::vector<int> results;
  } cases[] = {
      {0x0, ui::BoxButtons::Ok, ui::BoxIcon::None, 0, {ui::kBoxOk}},
      {0x30, ui::BoxButtons::Ok, ui::BoxIcon::Warning, 0, {ui::kBoxOk}},
      {0x1 | 0x40, ui::BoxButtons::OkCancel, ui::BoxIcon::Information, 0, {ui::kBoxOk, ui::kBoxCancel}},
      {0x2 | 0x10 | 0x200, ui::BoxButtons::AbortRetryIgnore, ui::BoxIcon::Error, 2,
       {ui::kBoxAbort, ui::kBoxRetry, ui::kBoxIgnore}},
      {0x3 | 0x20, ui::BoxButtons::YesNoCancel, ui::BoxIcon::Question, 0, {ui::kBoxYes, ui::kBoxNo, ui::kBoxCancel}},
      {0x4 | 0x30 | 0x100 | 0x10000, ui::BoxButtons::YesNo, ui::BoxIcon::Warning, 1, {ui::kBoxYes, ui::kBoxNo}},
      {0x5, ui::BoxButtons::RetryCancel, ui::BoxIcon::None, 0, {ui::kBoxRetry, ui::kBoxCancel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const ui::MessageBoxRequest r = ui::BoxFromFlags(nullptr, "t", "c", c.flags);
    EXPECT_EQ(r.buttons, c.buttons);
    EXPECT_EQ(r.icon, c.icon);
    EXPECT_EQ(r.defaultButton, c.defaultButton);
    EXPECT_EQ(ui::ButtonResults(r.buttons), c.results);
  }
}

TEST(DialogService, TheScriptedAnswererRecordsEveryBoxAndAnswersFromItsScript) {
  EnsureQtApp();
  QWidget owner;
  {
    ui::ScriptedAnswerer answers;
    answers.boxAnswers = {ui::kBoxNo};
    int seenWhileOpen = 0;
    answers.onBox = [&](const ui::MessageBoxRequest&) { ++seenWhileOpen; };
    EXPECT_EQ(ui::ShowMessageBox(&owner, "Delete?\r\n\r\nReally", "Orvalis", ui::kBoxFlagYesNo | 0x20), ui::kBoxNo);
    // Without a scripted answer: the default button.
    EXPECT_EQ(ui::ShowMessageBox(&owner, "Keep?", "Orvalis", ui::kBoxFlagYesNo | ui::kBoxFlagDefaultButton2),
              ui::kBoxNo);
    EXPECT_EQ(ui::ShowMessageBox(nullptr, "Done", "Caption", ui::kBoxFlagOk), ui::kBoxOk);
    ASSERT_EQ(answers.boxes.size(), 3u);
    EXPECT_EQ(seenWhileOpen, 3);
    EXPECT_EQ(answers.boxes[0].parent, &owner);
    EXPECT_EQ(answers.boxes[0].text, QStringLiteral("Delete?\n\nReally"));
    EXPECT_EQ(answers.boxes[0].caption, QStringLiteral("Orvalis"));
    EXPECT_EQ(answers.boxes[0].icon, ui::BoxIcon::Question);
    EXPECT_EQ(answers.boxes[0].buttons, ui::BoxButtons::YesNo);
    EXPECT_EQ(answers.boxes[2].caption, QStringLiteral("Caption"));

    answers.fileAnswers = {QStringLiteral("/tmp/x.lst")};
    ui::FileDialogRequest open{.parent = &owner,
                               .kind = ui::FileDialogKind::Open,
                               .caption = "Open List",
                               .folder = "/tmp",
                               .fileName = {},
                               .filter = "Lists (*.lst)",
                               .extension = {}};
    EXPECT_EQ(ui::ShowFileDialog(open), std::optional<QString>(QStringLiteral("/tmp/x.lst")));
    EXPECT_EQ(ui::ShowFileDialog(open), std::nullopt);  // nothing scripted: cancelled
    ASSERT_EQ(answers.fileDialogs.size(), 2u);
    EXPECT_EQ(answers.fileDialogs[0].caption, QStringLiteral("Open List"));
    EXPECT_EQ(answers.fileDialogs[0].filter, QStringLiteral("Lists (*.lst)"));
    // Several files at once: the answer names them one per line; a cancelled dialog chose none.
    answers.fileAnswers = {QStringLiteral("/tmp/a.cfg\n/tmp/b c.cfg"), std::nullopt};
    EXPECT_EQ(ui::ShowOpenFilesDialog(open), (std::vector<QString>{"/tmp/a.cfg", "/tmp/b c.cfg"}));
    EXPECT_TRUE(ui::ShowOpenFilesDialog(open).empty());
    ASSERT_EQ(answers.fileDialogs.size(), 4u);
    EXPECT_EQ(answers.fileDialogs[2].kind, ui::FileDialogKind::OpenMany);
    // Answerers nest; the inner one answers while it lives.
    {
      ui::ScriptedAnswerer inner;
      ui::ShowMessageBox(nullptr, "inner", "c", 0);
      EXPECT_EQ(inner.boxes.size(), 1u);
    }
    ui::ShowMessageBox(nullptr, "outer again", "c", 0);
    EXPECT_EQ(answers.boxes.size(), 4u);
  }
  EXPECT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);
}

TEST(DialogService, TheRealBoxCarriesTheRequestsTextCaptionIconAndButtons) {
  EnsureQtApp();
  struct Case {
    uint32_t flags;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton, escapeButton;
  } cases[] = {
      {0x30, QMessageBox::Warning, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
      {0x0, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok},
      {0x4 | 0x20 | 0x100, QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No,
       QMessageBox::NoButton},
      {0x3 | 0x10, QMessageBox::Critical, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
       QMessageBox::Cancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    auto box = ui::BuildMessageBox(ui::BoxFromFlags(nullptr, "Line one\r\nLine two", "Orvalis", c.flags));
    EXPECT_EQ(box->text(), QStringLiteral("Line one\nLine two"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Orvalis"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), c.icon);
    EXPECT_EQ(box->standardButtons(), c.buttons);
    EXPECT_EQ(box->defaultButton(), box->button(c.defaultButton));
    EXPECT_EQ(box->escapeButton(), c.escapeButton == QMessageBox::NoButton ? nullptr : box->button(c.escapeButton));
  }
}

namespace {

// Runs `body` inside the application's own loop, as the program runs everything, so that the
// program's end (QCoreApplication::exit) ends every loop as it does in the program and the next
// test starts with loops that run again.
void InTheApplicationsLoop(const std::function<void()>& body) {
  QTimer::singleShot(0, [&] {
    body();
    QCoreApplication::exit(0);
  });
  QCoreApplication::exec();
}

// Ends the application's loops as soon as a modal window shows, as the program does when it is
// asked to end while a box or dialog is open.
class EndWhenModalShows {
 public:
  EndWhenModalShows() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || !modal->isVisible() || ended) return;
      ended = true;
      QCoreApplication::exit(0);
    });
    timer_.start();
  }
  bool ended = false;

 private:
  QTimer timer_;
};

}  // namespace

TEST(DialogService, ABoxEndedFromOutsideAnswersItsEscapeNeverItsDefault) {
  EnsureQtApp();
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);
  struct Case {
    uint32_t flags;
    int ended;
  } cases[] = {
      {ui::kBoxFlagOk, ui::kBoxOk},
      {ui::kBoxFlagOkCancel, ui::kBoxCancel},
      {0x2, ui::kBoxAbort},
      {ui::kBoxFlagYesNoCancel, ui::kBoxCancel},
      // Neither Yes nor No: nobody gave either (No may throw unsaved edits away).
      {ui::kBoxFlagYesNo, ui::kBoxCancel},
      {ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion, ui::kBoxCancel},  // Yes is the default button
      {0x5 | ui::kBoxFlagDefaultButton2, ui::kBoxCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(ui::EndedBoxResult(ui::BoxFromFlags(nullptr, "", "", c.flags).buttons), c.ended);
    int answer = 0;
    EndWhenModalShows end;
    InTheApplicationsLoop([&] { answer = ui::ShowMessageBox(nullptr, "Delete it?", "Orvalis", c.flags); });
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(answer, c.ended);
  }
  // A box pressed still answers its button.
  int answer = 0;
  QTimer press;
  press.setInterval(5);
  QObject::connect(&press, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::Yes)->click();
  });
  press.start();
  InTheApplicationsLoop([&] { answer = ui::ShowMessageBox(nullptr, "Delete it?", "Orvalis", ui::kBoxFlagYesNo); });
  EXPECT_EQ(answer, ui::kBoxYes);
}

// A question without Cancel is answered by its buttons only: Esc and the close button of its title
// bar (as the window system delivers it) leave it open, on the desktop's boxes and on the boxes
// bound to the handheld's screen alike. Boxes with Cancel, and the single-button box, still end
// on either, with Cancel or their only button.
TEST(DialogService, OnlyABoxWithCancelOrASingleButtonIsEscaped) {
  EnsureQtApp();
  ASSERT_EQ(ui::InstallDialogAnswerer(nullptr), nullptr);
  struct Case {
    uint32_t flags;
    int escaped;  // what Esc and the close button answer; 0: nothing, the box stays
    QMessageBox::StandardButton pressed;  // then pressed, when the box stayed
    int answer;
  } cases[] = {
      {ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion, 0, QMessageBox::No, ui::kBoxNo},
      {ui::kBoxFlagYesNo | ui::kBoxFlagDefaultButton2, 0, QMessageBox::Yes, ui::kBoxYes},
      {0x2, 0, QMessageBox::Retry, ui::kBoxRetry},
      {ui::kBoxFlagYesNoCancel, ui::kBoxCancel, QMessageBox::NoButton, 0},
      {ui::kBoxFlagOkCancel, ui::kBoxCancel, QMessageBox::NoButton, 0},
      {0x5, ui::kBoxCancel, QMessageBox::NoButton, 0},
      {ui::kBoxFlagOk, ui::kBoxOk, QMessageBox::NoButton, 0},
  };
  for (bool handheldScreen : {false, true}) {
    if (handheldScreen) ui::SetBoxScreen([] { return ui::BoxScreen{QRect(0, 0, 240, 320), QFont()}; });
    for (const Case& c : cases) {
      for (bool closeButton : {false, true}) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << (closeButton ? ", close button" : ", Esc")
                                        << (handheldScreen ? ", handheld screen" : ""));
        EXPECT_EQ(ui::BoxEscapable(ui::BoxFromFlags(nullptr, "", "", c.flags).buttons), c.escaped != 0);
        bool stayed = false, flagsHideClose = false;
        QTimer act;
        act.setInterval(10);
        QObject::connect(&act, &QTimer::timeout, [&] {
          auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (box == nullptr || !box->isVisible()) return;
          act.stop();
          flagsHideClose = !box->windowFlags().testFlag(Qt::WindowCloseButtonHint);
          if (closeButton) {
            box->windowHandle()->close();
          } else {
            QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
          }
          // An escapable box goes at once; one that is not is given a moment to show that it stays.
          WaitUntil([box] { return !box->isVisible(); }, c.escaped != 0 ? 20000 : 50);
          if (!box->isVisible()) return;
          stayed = true;
          QTest::mouseClick(box->button(c.pressed), Qt::LeftButton);
        });
        act.start();
        const int answer = ui::ShowMessageBox(nullptr, "Save changes?", "Editor", c.flags);
        EXPECT_EQ(stayed, c.escaped == 0);
        EXPECT_EQ(flagsHideClose, c.escaped == 0);
        EXPECT_EQ(answer, c.escaped == 0 ? c.answer : c.escaped);
      }
    }
  }
  ui::SetBoxScreen(nullptr);
}

TEST(DialogService, ADialogEndedFromOutsideAnswersItsCancel) {
  EnsureQtApp();
  constexpr int kOk = 0, kCancel = 2;  // a dialog whose OK is 0
  // Ended from outside while it shows.
  {
    QDialog dialog;
    int answer = -5;
    EndWhenModalShows end;
    InTheApplicationsLoop([&] { answer = ui::RunModalDialog(dialog, kCancel); });
    EXPECT_TRUE(end.ended);
    EXPECT_EQ(answer, kCancel);
    EXPECT_FALSE(dialog.isVisible());
  }
  // Opened after the program's end was asked for: no loop runs, and it answers its cancel at once.
  {
    QDialog dialog;
    int answer = -5;
    InTheApplicationsLoop([&] {
      QCoreApplication::exit(0);
      answer = ui::RunModalDialog(dialog, kCancel);
    });
    EXPECT_EQ(answer, kCancel);
    EXPECT_FALSE(dialog.isVisible());
  }
  // Ending itself, its own result, OK included; and the loops run again afterwards.
  for (int own : {kOk, kCancel, 7}) {
    QDialog dialog;
    QTimer::singleShot(20, &dialog, [&dialog, own] { dialog.done(own); });
    EXPECT_EQ(ui::RunModalDialog(dialog, kCancel), own);
  }
}

// The program's end asked for from outside while boxes and dialogs are open, nested in one another:
// each ends with its cancel answer (a Yes/No question with neither of its answers), the innermost
// first, and whatever is asked afterwards answers the same at once, unshown and unscripted, until
// the dialogs are resumed.
TEST(DialogService, EndAllDialogsEndsEveryOpenOneAndAnswersTheLaterOnesAtOnce) {
  EnsureQtApp();
  ui::ScriptedAnswerer notAsked;  // neither now nor later: the real ones are shown, then none
  ui::InstallDialogAnswerer(nullptr);
  constexpr int kOk = 0, kCancel = 2;  // a dialog whose OK is 0
  std::vector<std::string> order;
  int modal = -1, modeless = -1, box = -1, later = -1, laterBox = -1;
  std::optional<QString> file = QStringLiteral("untouched"), laterFile = QStringLiteral("untouched");
  QMenu menu;
  menu.addAction(QStringLiteral("Delete"));
  QAction* chosen = reinterpret_cast<QAction*>(1);
  // Opened one inside the other: a modeless dialog, a modal one over it, a Yes/No box over that, a
  // file dialog over the box, and a popup menu over everything; then the end.
  QDialog outer, inner;
  QTimer::singleShot(0, [&] {
    modeless = ui::RunModelessDialog(outer, kCancel);
    order.push_back("modeless");
  });
  QTimer::singleShot(20, [&] {
    modal = ui::RunModalDialog(inner, kCancel);
    order.push_back("modal");
  });
  QTimer::singleShot(40, [&] {
    box = ui::ShowMessageBox(nullptr, "Save changes?", "Editor", ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion);
    order.push_back("box");
  });
  QTimer::singleShot(60, [&] {
    ui::FileDialogRequest request;
    request.caption = QStringLiteral("Select a file");
    file = ui::ShowFileDialog(request);
    order.push_back("file");
  });
  QTimer::singleShot(80, [&] {
    chosen = menu.exec(QPoint(10, 10));
    order.push_back("menu");
  });
  bool allOpen = false;
  QTimer::singleShot(300, [&] {
    allOpen = outer.isVisible() && inner.isVisible() && menu.isVisible();
    int boxes = 0, fileDialogs = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (!w->isVisible()) continue;
      if (qobject_cast<QMessageBox*>(w)) ++boxes;
      if (qobject_cast<QFileDialog*>(w)) ++fileDialogs;
    }
    allOpen = allOpen && boxes == 1 && fileDialogs == 1;
    ui::EndAllDialogs();
  });
  ASSERT_TRUE(WaitUntil([&] { return order.size() == 5; }, 20000));
  EXPECT_TRUE(allOpen);
  EXPECT_EQ(order, (std::vector<std::string>{"menu", "file", "box", "modal", "modeless"}));
  EXPECT_EQ(chosen, nullptr);
  EXPECT_EQ(file, std::nullopt);
  EXPECT_EQ(box, ui::kBoxCancel);
  EXPECT_EQ(modal, kCancel);
  EXPECT_EQ(modeless, kCancel);
  for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
  EXPECT_TRUE(ui::DialogsEnded());

  // Asked for afterwards: answered at once, shown to nobody; the scripted answerer is not asked.
  ui::InstallDialogAnswerer(&notAsked);
  notAsked.boxAnswers = {ui::kBoxYes};
  notAsked.fileAnswers = {QStringLiteral("/chosen")};
  QDialog afterwards;
  later = ui::RunModalDialog(afterwards, kCancel);
  laterBox = ui::ShowMessageBox(nullptr, "Install?", "Orvalis", ui::kBoxFlagYesNo);
  laterFile = ui::ShowFileDialog(ui::FileDialogRequest{});
  EXPECT_EQ(later, kCancel);
  EXPECT_FALSE(afterwards.isVisible());
  EXPECT_EQ(laterBox, ui::kBoxCancel);
  EXPECT_EQ(laterFile, std::nullopt);
  EXPECT_TRUE(notAsked.boxes.empty());
  EXPECT_TRUE(notAsked.fileDialogs.empty());

  // Resumed, dialogs show and answer again, OK included.
  ui::ResumeDialogs();
  EXPECT_FALSE(ui::DialogsEnded());
  EXPECT_EQ(ui::ShowMessageBox(nullptr, "Install?", "Orvalis", ui::kBoxFlagYesNo), ui::kBoxYes);
  ui::InstallDialogAnswerer(nullptr);
  QDialog again;
  QTimer::singleShot(20, &again, [&again] { again.done(kOk); });
  EXPECT_EQ(ui::RunModalDialog(again, kCancel), kOk);
}

TEST(Fonts, TahomaIsSubstitutedAndSizedForTheScreen) {
  EnsureQtApp();
  struct Case {
    int points, dpi, pixels;
  } cases[] = {{8, 96, 10}, {9, 96, 12}, {18, 96, 24}, {8, 192, 21}, {9, 192, 24}, {18, 192, 48}, {0, 96, 1}};
  for (const Case& c : cases) EXPECT_EQ(ui::PointsToPixels(c.points, c.dpi), c.pixels) << c.points << " " << c.dpi;
  const QFont bold = ui::MakeFont(ui::kTahoma, ui::points::kNormal, 96, true);
  EXPECT_EQ(bold.family(), QStringLiteral("Tahoma"));
  EXPECT_EQ(bold.pixelSize(), 12);
  EXPECT_EQ(bold.weight(), QFont::Bold);
  EXPECT_EQ(ui::MakeFont(ui::kTahoma, ui::points::kSmall, 96, false).weight(), QFont::Normal);
  // What is drawn is the substitute (fonts-dejavu-extra is one of the build's packages).
  EXPECT_EQ(QFontInfo(bold).family(), QStringLiteral("DejaVu Sans Condensed"));
}

TEST(TimerSet, TimersByIdRestartStopAndTick) {
  EnsureQtApp();
  std::vector<uint32_t> ticks;
  ui::TimerSet timers([&](uint32_t id) { ticks.push_back(id); });
  ASSERT_TRUE(timers.Start(11, 10));
  ASSERT_TRUE(timers.Start(4660, 10));
  ASSERT_TRUE(timers.Start(11, 15));  // the same id again: one timer, new period
  EXPECT_TRUE(timers.Running(11));
  ASSERT_TRUE(WaitUntil([&] { return std::count(ticks.begin(), ticks.end(), 11u) >= 2; }));
  timers.Stop(4660);
  EXPECT_FALSE(timers.Running(4660));
  ticks.clear();
  // While the other timer ticks twice more, the stopped one would tick at least as often.
  EXPECT_TRUE(WaitUntil([&] { return std::count(ticks.begin(), ticks.end(), 11u) >= 2; }));
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 4660u), 0);
  // A tick may stop its own timer.
  std::unique_ptr<ui::TimerSet> once;
  once = std::make_unique<ui::TimerSet>([&](uint32_t id) {
    ticks.push_back(id + 1000);
    once->Stop(id);
  });
  ASSERT_TRUE(once->Start(7, 5));
  ASSERT_TRUE(WaitUntil([&] { return std::count(ticks.begin(), ticks.end(), 1007u) == 1; }));
  RunEventsFor(40);
  EXPECT_EQ(std::count(ticks.begin(), ticks.end(), 1007u), 1);
  EXPECT_FALSE(once->Running(7));
  timers.StopAll();
  EXPECT_FALSE(timers.Running(11));
}

TEST(Termination, ASignalBecomesACallOnTheGuiThread) {
  EnsureQtApp();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    int calls = 0;
    std::thread::id where;
    ASSERT_TRUE(ui::InstallTerminationRequestHandler([&] {
      ++calls;
      where = std::this_thread::get_id();
    }));
    ASSERT_EQ(raise(sig), 0);  // the process is still here: the handler took it
    ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
    EXPECT_EQ(where, std::this_thread::get_id());
    ui::RemoveTerminationRequestHandler();
  }
}

// Blocked, as a program blocks them before its threads start, a request waits for the process until
// the GUI thread reads it: no thread takes it in between.
TEST(Termination, ABlockedRequestIsReadByTheGuiThread) {
  EnsureQtApp();
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ui::BlockTerminationSignals();
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    int calls = 0;
    ASSERT_TRUE(ui::InstallTerminationRequestHandler([&] { ++calls; }));
    // Sent to this thread alone, which blocks it: only a read of what waits can take it.
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(WaitUntil([&] { return calls == 1; }, 5000));
    RunEventsFor(20);
    EXPECT_EQ(calls, 1);
    ui::RemoveTerminationRequestHandler();
  }
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, &after), 0);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) EXPECT_EQ(sigismember(&after, sig), 1) << sig;
}

}  // namespace services_test
