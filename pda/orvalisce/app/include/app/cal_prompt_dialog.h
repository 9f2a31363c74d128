// The Perform Calibration prompt (dialog 170): a resistance calibration standard was detected, and
// the executive asks whether to calibrate, to check the calibration (only when one exists) or to
// cancel. Running it returns 0 Calibrate, 1 Check Calibration, 2 Cancel; closing it any other way
// (Escape, the window's close) is Cancel.
#pragma once
#include "app/handheld_dialog.h"
#include "engine/engine_host.h"

class QLabel;
class QPushButton;

class CCalPromptDlg : public HandheldDialog {
 public:
  static constexpr int kCalibrate = 0;
  static constexpr int kCheck = 1;
  static constexpr int kCancel = 2;
  // Control ids of the dialog resource.
  static constexpr int kIdCalibrate = 3;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdCheck = 1057;
  static constexpr int kIdText = 1056;
  // Its size in dialog units with every button shown.
  static constexpr int kWidthDlu = 140;
  static constexpr int kHeightDlu = 112;

  CCalPromptDlg(QWidget* parent, int calibrationExists, engine::FullScreenFn fullScreen = {});

  // Shows the prompt modally over the main window; the button's answer.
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
