// The PIN keypad (dialog 103): ten digit keys, a backspace key, OK and Cancel, a prompt and a
// display that shows one "*" per digit entered. Log-on and the PIN change run it; its result is the
// entered PIN packed one digit per byte with the first digit highest (as CUser::GetPINnumber packs a
// user's PIN), or -1 when cancelled.
//
// A PIN has four digits, so OK is offered only once four are entered: a shorter entry could
// otherwise equal a PIN with leading zeros ("7" would pack as 0007, nothing at all as 0000).
#pragma once
#include <QString>
#include <cstdint>
#include <string>

#include "app/handheld_dialog.h"

class QLabel;
class QPushButton;

class CPinDlg : public HandheldDialog {
 public:
  // Prompt modes: "Enter PIN", "Enter Original PIN", "Enter New PIN", "Confirm PIN".
  static constexpr int kEnterPin = 0;
  static constexpr int kEnterOriginal = 1;
  static constexpr int kEnterNew = 2;
  static constexpr int kConfirm = 3;
  static constexpr int kDigits = 4;
  // Control ids of the dialog resource.
  static constexpr int kIdDialog = 103;
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdDigit0 = 1000;  // to 1009 for "9"
  static constexpr int kIdDisplay = 1010;
  static constexpr int kIdBackspace = 1011;
  static constexpr int kIdPrompt = 1012;
  static constexpr int kWidthDlu = 120;
  static constexpr int kHeightDlu = 150;

  CPinDlg(QWidget* parent, int mode);
  ~CPinDlg() override;

  // The prompt's string id of a mode (an unknown mode prompts as 0).
  static uint32_t PromptString(int mode);
  // The packed PIN of the digits entered so far.
  static int32_t Pack(const std::u16string& digits);
  // True while a keypad is open: there is only ever one.
  static bool IsOpen();

  // The keys, as the buttons press them: a digit is appended while fewer than four are entered;
  // backspace removes the last one (nothing when there is none).
  void PressDigit(int digit);
  void PressBackspace();
  // Runs the keypad modally: the packed PIN, or -1 when cancelled.
  int32_t Run();

  int digitCount() const { return int(digits_.size()); }
  // The digits entered, each kept as its value + 1 (a text without a zero character).
  const std::u16string& digits() const { return digits_; }
  QLabel* prompt() const { return prompt_; }
  QLabel* display() const { return display_; }
  QPushButton* digitButton(int digit) const { return digitButtons_[digit]; }
  QPushButton* backspaceButton() const { return backspace_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  void accept() override;
  void reject() override;

 private:
  void Refresh();

  std::u16string digits_;
  QLabel* prompt_ = nullptr;
  QLabel* display_ = nullptr;
  QPushButton* digitButtons_[10] = {};
  QPushButton* backspace_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int32_t result_ = -1;
};
