/*
 * Asks whether to calibrate, to check the existing calibration or to cancel. Each button ends the
 * dialog with a result, Run returns it after the modal loop, and AnswerOfCalPrompt translates it
 * into the engine's answer code.
 */
#include "app/cal_prompt_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "engine/engine_messages.h"
#include "ui/dialog_service.h"

CCalPromptDlg::CCalPromptDlg(QWidget* parent, int calibrationExists, engine::FullScreenFn fullScreen)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu), fullScreen_(std::move(fullScreen)) {
  setWindowTitle(AppText(186));
  text_ = Place(MakeStatic(this, AppText(calibrationExists ? 184 : 185), false, false, look()), kIdText, "text",
                DialogRect(7, 7, 126, 56), true);
  text_->setWordWrap(true);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  calibrate_ = Place(MakeButton(this, QStringLiteral("Calibrate")), kIdCalibrate, "calibrate",
                     DialogRect(7, 68, 60, 16), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel", DialogRect(73, 68, 60, 16), true);
  check_ = Place(MakeButton(this, QStringLiteral("Check Calibration")), kIdCheck, "check",
                 DialogRect(7, 89, 126, 16), true);
  connect(calibrate_, &QPushButton::clicked, this, [this] { done(kIdCalibrate); });
  connect(check_, &QPushButton::clicked, this, [this] { done(kIdCheck); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  if (!calibrationExists) {
    // Nothing to check: the button goes, and the dialog ends below Cancel.
    check_->setVisible(false);
    // Measured from the placed buttons, so the margin below Cancel becomes the one that was below
    // Check Calibration.
    const int shorter = check_->geometry().bottom() - cancel_->geometry().bottom();
    setFixedSize(width(), height() - shorter);
  }
}

int CCalPromptDlg::Run() {
  const int answer = ui::RunModalDialog(*this, QDialog::Rejected);
  // Called whatever the answer was, Cancel included, but only after the modal run has ended; an
  // empty function is skipped.
  if (fullScreen_) fullScreen_();
  return answer;
}

void CCalPromptDlg::reject() { done(QDialog::Rejected); }

int64_t AnswerOfCalPrompt(int dialogResult) {
  switch (dialogResult) {
    case CCalPromptDlg::kIdCalibrate:
      return engine::kAskCalibrateFull;
    case CCalPromptDlg::kIdCheck:
      return engine::kAskCalibrateCheck;
    // Rejected and any unexpected result count as Cancel, so only an explicit choice gives one of
    // the other two answers.
    default:
      return engine::kAskCalibrateCancel;
  }
}
