// The power-off notice (dialog 124) of the older build: shown when the device is switched on again
// after it powered itself off for want of external power. It stays on top of every window without
// holding the program up (the watch goes on behind it), and OK closes it.
#pragma once
#include "app/handheld_dialog.h"

class QLabel;
class QPushButton;

class CPowerOffNoticeDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 124;
  static constexpr int kIdText = 1069;
  static constexpr int kIdOk = 1;

  // `ce3`: on CE 3.x each activation hides the shell's bars, as the other dialogs do; CE 4.x leaves
  // them alone.
  CPowerOffNoticeDlg(QWidget* parent, bool ce3);

  QLabel* textControl() const { return text_; }
  QPushButton* okButton() const { return ok_; }

 protected:
  bool event(QEvent* e) override;

 private:
  bool ce3_;
  QLabel* text_ = nullptr;
  QPushButton* ok_ = nullptr;
};
