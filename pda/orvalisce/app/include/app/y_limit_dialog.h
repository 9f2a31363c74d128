// The Y-limit pop-up (dialog 111): a small numeric editor opened at a tap. The chart's variant edits
// one of its Y limits and offers an "Auto-scale" check box; the datalog viewer's zoom variant edits
// a factor without it. A line edit that takes only the characters of a number, two step buttons
// (+1 and -1) and OK; Escape or closing the pop-up is Cancel.
//
// Only one pop-up is open at a time: `Current` finds it (the main window closes it before showing
// other results), and a second one refuses to run while the first is open.
#pragma once
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <string>

#include "app/handheld_dialog.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

class CYLimitDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 111;
  static constexpr int kIdOk = 1;
  static constexpr int kIdEdit = 1011;
  static constexpr int kIdSpin = 1012;  // the step buttons
  static constexpr int kIdAutoScale = 1071;
  static constexpr int kWidthDlu = 92;
  static constexpr int kHeightDlu = 36;

  // The chart's variant: the Auto-scale box shows, checked when `autoScale` is set. `tap` is the
  // tap's place on this machine's screen.
  CYLimitDlg(QWidget* parent, const std::u16string& caption, uint32_t autoScale, double value, QPoint tap);
  // The zoom variant: no Auto-scale box, auto flag 0.
  CYLimitDlg(QWidget* parent, const std::u16string& caption, double value, QPoint tap);
  ~CYLimitDlg() override;

  // With the flag a value of 0 or less is refused (on OK with string 273, on a step silently).
  void SetPositiveOnly(uint32_t positiveOnly) { positiveOnly_ = positiveOnly; }
  // Runs the pop-up: QDialog::Accepted after OK, QDialog::Rejected otherwise, at once when another
  // pop-up is open.
  int DoModal();
  void GetValue(double* value, uint32_t* autoScale) const;
  // Ends the open pop-up as Cancel, through the event queue (callable from its own handlers).
  void Close();
  // The pop-up that is open, or null.
  static CYLimitDlg* Current();

  // The rules, as the controls apply them.
  // Whether the edit takes a typed character: digits, '.', '-', '+' and backspace.
  static bool IsAcceptedChar(char16_t c);
  // Where the pop-up goes: centred on the tap, kept inside the parent (both on the screen).
  static QPoint Placement(const QRect& parent, const QSize& size, QPoint tap);
  // A step of the spin: the edit's number plus `delta`, shown with "%.1f"; with the positive-only
  // flag a result of 0 or less leaves the text.
  void Step(int delta);
  // The Auto-scale box's state: checked disables the edit and the steps and hides the input panel;
  // unchecked enables them, shows the input panel and lifts the pop-up above it.
  void ApplyAutoScale(bool checked);
  // OK: true when the pop-up ends (value and box stored), false when it stays open.
  bool PressOk();

  QLineEdit* edit() const { return edit_; }
  QPushButton* stepUp() const { return stepUp_; }
  QPushButton* stepDown() const { return stepDown_; }
  QCheckBox* autoScaleBox() const { return autoBox_; }
  QPushButton* okButton() const { return ok_; }

  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build(const std::u16string& caption, double value);
  QRect ParentScreenRect() const;

  uint32_t positiveOnly_ = 0;
  QPoint tap_;
  uint32_t autoScale_ = 0;
  double value_ = 0.0;
  bool showAutoScale_ = false;
  bool running_ = false;
  QLineEdit* edit_ = nullptr;
  QPushButton* stepUp_ = nullptr;
  QPushButton* stepDown_ = nullptr;
  QCheckBox* autoBox_ = nullptr;
  QPushButton* ok_ = nullptr;
};
