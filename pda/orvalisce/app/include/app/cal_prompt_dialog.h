// The Perform Calibration prompt (dialog 170): a resistance calibration standard was detected, and
// the executive asks whether to calibrate, to check the calibration (only when one exists) or to
// cancel. Running it answers as every dialog of the handheld with more than one way on: the id of
// the button chosen (kIdCalibrate, kIdCheck), and QDialog::Rejected for Cancel and every other way
// it is closed (Escape, the window's close, the program's end). The window turns that into the
// executive's answer (AnswerOfCalPrompt).
#pragma once
#include <cstdint>

#include "app/handheld_dialog.h"
#include "engine/engine_host.h"

class QLabel;
class QPushButton;

class CCalPromptDlg : public HandheldDialog {
 public:
  // Control ids of the dialog resource.
  static constexpr int kIdCalibrate = 3;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdCheck = 1057;
  static constexpr int kIdText = 1056;
  // Its size in dialog units with every button shown.
  static constexpr int kWidthDlu = 140;
  static constexpr int kHeightDlu = 112;

  CCalPromptDlg(QWidget* parent, int calibrationExists, engine::FullScreenFn fullScreen = {});

  // Shows the prompt modally over the main window: kIdCalibrate, kIdCheck or QDialog::Rejected.
  int Run();

  QLabel* text() const { return text_; }
  QPushButton* calibrateButton() const { return calibrate_; }
  QPushButton* checkButton() const { return check_; }
  QPushButton* cancelButton() const { return cancel_; }

  void reject() override;

 private:
  QLabel* text_ = nullptr;
  QPushButton* calibrate_ = nullptr;
  QPushButton* check_ = nullptr;
  QPushButton* cancel_ = nullptr;
  engine::FullScreenFn fullScreen_;
};

// The executive's answer (engine::kAskCalibrateFull, Check or Cancel) to what the prompt answered:
// anything but Calibrate and Check Calibration is Cancel.
int64_t AnswerOfCalPrompt(int dialogResult);
