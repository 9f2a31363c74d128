/*
 * Puts up a modal keypad, collects a fixed number of digits and returns them packed into one
 * 32-bit integer, or -1 when the user cancels. Run resets the result and shows the dialog; each
 * accepted key press changes the digit string and calls Refresh, and accept or reject settles the
 * result before closing. Digits are held one higher than typed, and Pack takes the one off again.
 */
#include "app/pin_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/strings.h"
#include "app/ui_helpers.h"
#include "ui/dialog_service.h"

namespace {

constexpr uint32_t kPromptStrings[] = {19, 20, 21, 22};
// Set by the constructor and cleared by the destructor, so it covers the dialog's whole life and
// not only Run.
bool g_keypadOpen = false;

}  // namespace

uint32_t CPinDlg::PromptString(int mode) {
  // A mode outside 0 to kConfirm gets kEnterPin's prompt.
  return kPromptStrings[(mode >= 0 && mode <= kConfirm) ? mode : kEnterPin];
}

// One byte per digit, the first typed ending up highest: 1234 is held as 2, 3, 4, 5 and packs to
// 0x01020304.
int32_t CPinDlg::Pack(const std::u16string& digits) {
  uint32_t packed = 0;
  for (char16_t d : digits) packed = (packed << 8) | uint32_t(d - 1);
  return int32_t(packed);
}

bool CPinDlg::IsOpen() { return g_keypadOpen; }

CPinDlg::CPinDlg(QWidget* parent, int mode) : HandheldDialog(parent, kWidthDlu, kHeightDlu) {
  g_keypadOpen = true;
  setObjectName(QStringLiteral("pinKeypad_103"));
  setWindowTitle(AppText(49));
  prompt_ = Place(MakeStatic(this, AppText(PromptString(mode)), false, true, look()), kIdPrompt, "prompt_1012",
                  DialogRect(8, 6, 104, 12), true);
  prompt_->setAlignment(Qt::AlignCenter);
  display_ = Place(MakeStatic(this, QString(), false, true, look()), kIdDisplay, "display_1010",
                   DialogRect(20, 20, 80, 14), true);
  display_->setAlignment(Qt::AlignCenter);
  display_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  SetBackground(display_, look().editColour);
  display_->setAutoFillBackground(true);
  // The keys as a telephone's: 1 2 3 / 4 5 6 / 7 8 9 / backspace 0.
  for (int digit = 0; digit <= 9; ++digit) {
    // Key 5 lands in row 1, column 1; 0 is placed by hand in the last row, right of the wide
    // backspace key.
    const int row = digit == 0 ? 3 : (digit - 1) / 3;
    const int column = digit == 0 ? 2 : (digit - 1) % 3;
    const QByteArray name = "digit_" + QByteArray::number(kIdDigit0 + digit);
    digitButtons_[digit] = Place(MakeButton(this, QString::number(digit)), kIdDigit0 + digit, name.constData(),
                                 DialogRect(20 + column * 28, 38 + row * 22, 24, 18), true);
    connect(digitButtons_[digit], &QPushButton::clicked, this, [this, digit] { PressDigit(digit); });
  }
  backspace_ = Place(MakeButton(this, QStringLiteral("<<-----")), kIdBackspace, "backspace_1011",
                     DialogRect(20, 104, 52, 18), true);
  connect(backspace_, &QPushButton::clicked, this, [this] { PressBackspace(); });
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", DialogRect(8, 128, 48, 16), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2", DialogRect(64, 128, 48, 16), true);
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  Refresh();
}

CPinDlg::~CPinDlg() { g_keypadOpen = false; }

void CPinDlg::PressDigit(int digit) {
  if (digit < 0 || digit > 9 || digits_.size() >= size_t(kDigits)) return;
  digits_.push_back(char16_t(digit + 1));
  Refresh();
}

void CPinDlg::PressBackspace() {
  if (digits_.empty()) return;
  digits_.pop_back();
  Refresh();
}

void CPinDlg::Refresh() {
  display_->setText(QString(int(digits_.size()), QLatin1Char('*')));
  ok_->setEnabled(digits_.size() == size_t(kDigits));
}

void CPinDlg::accept() {
  // Enter or a click: only a whole PIN is an answer.
  if (digits_.size() != size_t(kDigits)) return;
  result_ = Pack(digits_);
  done(QDialog::Accepted);
}

void CPinDlg::reject() {
  result_ = -1;
  done(QDialog::Rejected);
}

// No packed byte exceeds 9, so a PIN is never negative and -1 can only mean no answer.
int32_t CPinDlg::Run() {
  result_ = -1;
  ui::RunModalDialog(*this, QDialog::Rejected);
  return result_;
}
