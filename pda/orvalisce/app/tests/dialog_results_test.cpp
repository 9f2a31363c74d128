// What each dialog of the handheld answers its caller, with OK and Cancel tapped on the real buttons
// (and Escape where a pop-up has no Cancel): every one answers QDialog::Accepted for OK and
// QDialog::Rejected for Cancel, through the dialog and through the window's way to it alike, so that
// no caller can take one for the other. The Perform Calibration prompt answers the button chosen,
// and its Cancel Rejected; the window turns that into the executive's answer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/cal_prompt_dialog.h"
#include "app/comment_dialogs.h"
#include "app/file_lists.h"
#include "app/main_window.h"
#include "app/sensor_config_options_dialog.h"
#include "app/y_limit_dialog.h"
#include "datalogs_fixture.h"
#include "dialogs_fixture.h"
#include "engine/datalog_reader.h"
#include "engine/engine_messages.h"

namespace dialog_results_test {

namespace {

const char16_t kLogPath[] = u"\\Storage Card\\Orvalis\\Logs\\run.log";

void Tap(QWidget* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
}

// A way out of a dialog, as the user takes it.
using Way = std::function<void(QDialog&)>;
template <class Dialog>
Way TapOn(QPushButton* (Dialog::*button)() const) {
  return [button](QDialog& d) { Tap((dynamic_cast<Dialog&>(d).*button)()); };
}
void Escape(QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }

}  // namespace

TEST(DialogResults, OkIsAcceptedAndCancelIsRejectedInEveryDialog) {
  struct Case {
    const char* name;
    std::function<int(AppWithCard&)> run;  // the dialog as its caller runs it
    Way ok, cancel;
  };
  const std::vector<Case> cases = {
      {"comment settings", [](AppWithCard& e) { return e.app->RunCommentDialog(0); },
       TapOn(&CCommentDlg::okButton), TapOn(&CCommentDlg::cancelButton)},
      {"comment before logging", [](AppWithCard& e) { return e.app->RunCommentDialog(1); },
       TapOn(&CCommentDlg::okButton), TapOn(&CCommentDlg::cancelButton)},
      {"a datalog's comment", [](AppWithCard& e) { return e.app->RunDatalogCommentDialog(kLogPath); },
       TapOn(&CCommentDlg::okButton), TapOn(&CCommentDlg::cancelButton)},
      {"an open datalog's comment",
       [](AppWithCard& e) {
         CWceDatalogFile file;
         COV3DataLogHeader header;
         EXPECT_EQ(file.OpenFile(kLogPath, 1), 0u);
         EXPECT_EQ(file.ReadHeader(&header), 0u);
         CCommentDlg dialog(&file, e.app->mainWindow());
         return dialog.DoModal();
       },
       TapOn(&CCommentDlg::okButton), TapOn(&CCommentDlg::cancelButton)},
      {"rename",
       [](AppWithCard& e) {
         CWceDatalogFile file;
         COV3DataLogHeader header;
         EXPECT_EQ(file.OpenFile(kLogPath, 1), 0u);
         EXPECT_EQ(file.ReadHeader(&header), 0u);
         CRenameFileDlg dialog(&file, e.app->mainWindow());
         return dialog.DoModal();
       },
       TapOn(&CRenameFileDlg::okButton), TapOn(&CRenameFileDlg::cancelButton)},
      {"select a file",
       [](AppWithCard& e) {
         CSelectFileDlg dialog(e.app->mainWindow(), e.app->storageCard, 2, QStringLiteral("Select Sensor File"));
         return dialog.DoModal();
       },
       TapOn(&CSelectFileDlg::okButton), TapOn(&CSelectFileDlg::cancelButton)},
      {"sensor options", [](AppWithCard& e) { return e.app->RunSensorConfigOptionsDialog(); },
       TapOn(&CSensorConfigOptionsDlg::okButton), TapOn(&CSensorConfigOptionsDlg::cancelButton)},
      {"Y limit",
       [](AppWithCard& e) {
         CYLimitDlg dialog(e.app->mainWindow(), u"Maximum Y", 0, 12.5, QPoint(10, 10));
         return dialog.DoModal();
       },
       TapOn(&CYLimitDlg::okButton), Escape},
  };
  for (const Case& c : cases) {
    for (bool ok : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (ok ? ": OK" : ": Cancel"));
      AppWithCard env;
      WriteTestLog(env.card() / "Orvalis" / "Logs" / "run.log", TestLog{});
      WriteFileBytes(env.card() / "Orvalis" / "Wafer Configs" / "w.waf", {'x'});
      ModalScript script;
      script.steps.push_back(ok ? c.ok : c.cancel);
      EXPECT_EQ(c.run(env), ok ? QDialog::Accepted : QDialog::Rejected);
      EXPECT_EQ(script.opened, 1);
      EXPECT_EQ(script.unexpected, 0);
      EXPECT_TRUE(env.boxes.boxes.empty()) << env.BoxTexts().front().toStdString();
    }
  }
}

TEST(DialogResults, ThePerformCalibrationPromptAnswersTheButtonChosenAndCancelIsRejected) {
  struct Case {
    const char* name;
    Way way;
    int result;
    int64_t answer;  // the executive's
  };
  const std::vector<Case> cases = {
      {"Calibrate", TapOn(&CCalPromptDlg::calibrateButton), CCalPromptDlg::kIdCalibrate, engine::kAskCalibrateFull},
      {"Check Calibration", TapOn(&CCalPromptDlg::checkButton), CCalPromptDlg::kIdCheck, engine::kAskCalibrateCheck},
      {"Cancel", TapOn(&CCalPromptDlg::cancelButton), QDialog::Rejected, engine::kAskCalibrateCancel},
      {"Escape", Escape, QDialog::Rejected, engine::kAskCalibrateCancel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppWithCard env;
    ModalScript script;
    script.steps.push_back(c.way);
    CCalPromptDlg dialog(env.app->mainWindow(), 1);
    const int result = dialog.Run();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(AnswerOfCalPrompt(result), c.answer);
    EXPECT_EQ(script.opened, 1);
  }
}

}  // namespace dialog_results_test
