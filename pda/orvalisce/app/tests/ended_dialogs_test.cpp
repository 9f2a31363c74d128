// The program asked to end (a signal, as TERMINATEOV3 and the desktop's close button end it too)
// while one of its boxes or dialogs is open: the program's end ends the dialog's loop, and what the
// dialog then answers is its cancel, never its OK, Yes or Calibrate; nothing is deleted and nothing
// starts after the window has ended. Each case runs the program's own loop, its own termination
// handling and the real box or dialog.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "app/cal_prompt_dialog.h"
#include "app/comment_dialogs.h"
#include "app/datalog_viewer.h"
#include "app/file_management_dialog.h"
#include "app/main_window.h"
#include "app/window_messages.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/engine_messages.h"
#include "measure_support.h"

namespace ended_dialogs_test {

namespace {

namespace fs = std::filesystem;

// A step of the modal script that asks the program to end while that dialog shows.
std::function<void(QDialog&)> AskToEnd(QString* seen = nullptr) {
  return [seen](QDialog& d) {
    if (seen != nullptr) {
      if (auto* box = qobject_cast<QMessageBox*>(&d)) *seen = box->text();
    }
    ASSERT_EQ(raise(SIGTERM), 0);
  };
}

TEST(EndedDialogs, EndingWhileTheDeleteQuestionIsOpenKeepsTheFile) {
  AppWithCard env;
  const fs::path log = env.card() / "Orvalis" / "Logs" / "a.log";
  WriteFileBytes(log, {'x', 'y'});
  // The real question, not the script's answer.
  ui::DialogAnswerer* answerer = ui::InstallDialogAnswerer(nullptr);
  EndsLikeTheProgram ends(*env.app);
  ASSERT_TRUE(ends.installed);
  QString question;
  ModalScript script;
  script.steps.push_back([](QDialog& d) {
    auto& fm = dynamic_cast<CFileManagementDlg&>(d);
    fm.list()->setCurrentRow(0);
    // Clicked once this step has returned: the question's own loop runs inside the click.
    QTimer::singleShot(0, &fm, [&fm] { fm.deleteButton()->click(); });
  });
  script.steps.push_back(AskToEnd(&question));
  EXPECT_TRUE(InTheProgramsLoop([&] { env.app->RunFileManagementDialog(); }));
  ui::InstallDialogAnswerer(answerer);
  EXPECT_EQ(question, QStringLiteral("Are you sure you want to delete this file?"));
  EXPECT_EQ(script.opened, 2);
  EXPECT_EQ(script.unexpected, 0);
  EXPECT_TRUE(env.app->mainWindowDestroyed());
  EXPECT_EQ(ReadFileBytes(log), (std::vector<uint8_t>{'x', 'y'}));
}

// A datalog's new comment or new name being typed (File Management's comment dialog, its rename
// mode, the viewer's rename dialog) when the program is asked to end: nothing is written or renamed.
TEST(EndedDialogs, EndingWhileADatalogsCommentOrNameIsTypedChangesNoFile) {
  enum class Way { Comment, RenameMode, ViewerRename };
  for (Way way : {Way::Comment, Way::RenameMode, Way::ViewerRename}) {
    SCOPED_TRACE(int(way));
    AppWithCard env;
    const fs::path logs = env.card() / "Orvalis" / "Logs";
    WriteTestLog(logs / "run.log", TestLog{});
    const std::vector<uint8_t> before = ReadFileBytes(logs / "run.log");
    ui::DialogAnswerer* answerer = ui::InstallDialogAnswerer(nullptr);
    EndsLikeTheProgram ends(*env.app);
    ASSERT_TRUE(ends.installed);
    ModalScript script;
    std::function<void()> body;
    if (way == Way::ViewerRename) {
      body = [&] {
        CDatalogViewer v(env.app->mainWindow(), 240, 320, env.app->storageCard);
        v.show();
        ASSERT_TRUE(v.OpenPath(u"\\Storage Card\\Orvalis\\Logs\\run.log"));
        v.OnCommand(viewer::kCmdRename);
      };
    } else {
      body = [&] { env.app->RunFileManagementDialog(); };
      script.steps.push_back([way](QDialog& d) {
        auto& fm = dynamic_cast<CFileManagementDlg&>(d);
        fm.list()->setCurrentRow(0);
        if (way == Way::RenameMode) {
          fm.renameButton()->click();
          fm.newName()->setText("renamed.log");
          ASSERT_EQ(raise(SIGTERM), 0);
          return;
        }
        // Clicked once this step has returned: the comment dialog's own loop runs inside the click.
        QTimer::singleShot(0, &fm, [&fm] { fm.commentButton()->click(); });
      });
    }
    if (way != Way::RenameMode)
      script.steps.push_back([way](QDialog& d) {
        if (way == Way::Comment)
          dynamic_cast<CCommentDlg&>(d).edit()->setPlainText("typed as the program ended");
        else
          dynamic_cast<CRenameFileDlg&>(d).edit()->setText("renamed.log");
        ASSERT_EQ(raise(SIGTERM), 0);
      });
    InTheProgramsLoop(body);
    ui::InstallDialogAnswerer(answerer);
    EXPECT_EQ(script.unexpected, 0);
    EXPECT_TRUE(script.steps.empty());
    EXPECT_TRUE(env.app->mainWindowDestroyed());
    EXPECT_EQ(ReadFileBytes(logs / "run.log"), before);
    EXPECT_FALSE(fs::exists(logs / "renamed.log"));
  }
}

// The window of the measurement tests, with the real Perform Calibration prompt.
class PromptApp : public measuretest::RecordingApp {};

TEST(EndedDialogs, EndingWhileThePerformCalibrationPromptIsOpenAnswersCancel) {
  for (int exists : {0, 1}) {
    SCOPED_TRACE(exists);
    TestDevice device;
    std::filesystem::create_directories(device.root() / "Storage Card");
    EnsureQtApp();
    measuretest::SilentHost silent;
    AppInstance instance;
    auto app = std::make_unique<PromptApp>();
    ASSERT_TRUE(measuretest::OpenRecordingApp(*app, instance));
    ASSERT_EQ(DetectStorageCard(*app), 1);
    app->realPrompt = true;
    int starts = 0;
    app->makeExecutive = [&](const COrvalisCeApp::ExecStart& s) {
      ++starts;
      return std::make_unique<measuretest::StagedExec>(s, &silent);
    };
    EndsLikeTheProgram ends(*app);
    app->StartMeasurement(0);
    ASSERT_EQ(starts, 1);
    app->uiState = kUiMeasuring;
    ModalScript script;
    script.steps.push_back(AskToEnd());
    int64_t answer = -1;
    EXPECT_TRUE(InTheProgramsLoop([&] { answer = app->MainWindowProc(WM_KORA_ASK_CALIBRATE, uint64_t(exists), 0); }));
    EXPECT_EQ(script.opened, 1);
    EXPECT_TRUE(app->mainWindowDestroyed());
    EXPECT_EQ(answer, engine::kAskCalibrateCancel);
    EXPECT_FALSE(app->Measuring());
    // And no measurement starts once the window has gone.
    app->StartMeasurement(0);
    app->StartTestMeasurement();
    EXPECT_EQ(starts, 1);
    EXPECT_FALSE(app->Measuring());
    app.reset();
  }
}

TEST(EndedDialogs, EachDialogWhoseOkStartsOrChoosesSomethingAnswersItsCancel) {
  struct Case {
    const char* name;
    std::function<int(COrvalisCeApp&)> run;
    int ended;  // what the window's function returns for the dialog ended from outside
  };
  std::u16string chosen = u"(untouched)";
  const std::vector<Case> cases = {
      // The comment asked before logging: Accepted is "log with this comment".
      {"comment", [](COrvalisCeApp& a) { return a.RunCommentDialog(1); }, QDialog::Rejected},
      {"select file",
       [&](COrvalisCeApp& a) {
         engine::FileSelectorRequest request;
         request.category = 2;
         request.title = u"Select Sensor File";
         request.storageRoot = a.storageCard.Root();
         return int(a.RunSelectFileDialog(request, chosen));
       },
       -1},  // the engine's "nothing chosen"
      {"sensor options", [](COrvalisCeApp& a) { return a.RunSensorConfigOptionsDialog(); }, QDialog::Rejected},
      {"calibration prompt", [](COrvalisCeApp& a) { return a.COrvalisCeApp::RunCalPrompt(1); },
       int(engine::kAskCalibrateCancel)},
      {"PIN", [](COrvalisCeApp& a) { return int(a.RunPinDialog(0)); }, -1},
      {"timed set-up",
       [](COrvalisCeApp& a) {
         a.RunTimedSetupDialog();
         return a.measurement() != nullptr && a.measurement()->kind() == RunningMeasurement::Kind::Timed ? 1 : 0;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWithCard env;
    // A sensor configuration to choose from.
    WriteFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "w.waf", {'x'});
    ui::DialogAnswerer* answerer = ui::InstallDialogAnswerer(nullptr);
    EndsLikeTheProgram ends(*env.app);
    ModalScript script;
    script.steps.push_back(AskToEnd());
    int answer = 12345;
    EXPECT_TRUE(InTheProgramsLoop([&] { answer = c.run(*env.app); }));
    ui::InstallDialogAnswerer(answerer);
    EXPECT_EQ(script.opened, 1);
    EXPECT_TRUE(env.app->mainWindowDestroyed());
    EXPECT_EQ(answer, c.ended);
    EXPECT_FALSE(env.app->Measuring());
  }
  EXPECT_EQ(chosen, u"");
}

}  // namespace

}  // namespace ended_dialogs_test
