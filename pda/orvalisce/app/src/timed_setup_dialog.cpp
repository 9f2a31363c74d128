/*
 * Sets up a timed measurement: a duration edited digit by digit, an action for its end and a
 * logging choice. The duration in seconds is the value that counts; the six digits are derived
 * from it and kept for painting. A tap on a digit's upper or lower half changes the seconds,
 * splits them again and repaints what differs. The application's fields fill the controls at
 * construction and are written back by a successful Start, which then sends the start message.
 */
#include "app/timed_setup_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "app/bitmaps.h"
#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/window_messages.h"
#include "ui/dialog_service.h"

namespace {

// The step of each digit, hours tens first.
constexpr int32_t kSteps[6] = {36000, 3600, 600, 60, 10, 1};
// Layout in pixels at scale 1: the pairs' left edges (a colon follows the second and the fourth).
constexpr int kPairX[6] = {8, 36, 84, 112, 160, 188};
constexpr int kPairTop = 70;
constexpr int kSetupWidth = 224, kSetupHeight = 256;

// One button of a digit's pair: the upper or lower half of the pair's tall digit.
class DigitHalf : public QPushButton {
 public:
  DigitHalf(CTimedSetupDlg* dialog, int digit, bool lower) : QPushButton(dialog), dialog_(dialog), digit_(digit), lower_(lower) {
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The whole digit is drawn at twice the button's height and the widget clips it. With a button
    // 30 high the image is 60 high, starting at y 0 in the upper half and at y -30 in the lower.
    p.drawImage(QRect(0, lower_ ? -height() : 0, width(), 2 * height()), dialog_->DigitImage(digit_));
    if (isDown()) p.fillRect(rect(), QColor(255, 255, 255, 70));
  }

 private:
  CTimedSetupDlg* dialog_;
  int digit_;
  bool lower_;
};

}  // namespace

// Takes 64 bits so that a sum or difference that leaves the 32-bit range is still limited
// correctly; negative values become 0.
int32_t CTimedSetupDlg::Clamp(int64_t seconds) { return int32_t(std::clamp<int64_t>(seconds, 0, kMaxDuration)); }

// Each remainder drops the larger units before the division: 5025 s gives 0, 1, 2, 3, 4, 5, that
// is 01:23:45. The first entry stays a single digit only while kMaxDuration is below 360000.
std::array<int, 6> CTimedSetupDlg::Split(int32_t seconds) {
  const int32_t s = Clamp(seconds);
  return {int(s / 36000), int(s % 36000 / 3600), int(s % 3600 / 600), int(s % 600 / 60), int(s % 60 / 10), int(s % 10)};
}

// Ids run in pairs, up before down: offset 5 is digit 2, down, so 600 s are taken off. An id
// outside the range returns the seconds unchanged.
int32_t CTimedSetupDlg::Press(int32_t seconds, int buttonId) {
  if (buttonId < kIdFirstDigitButton || buttonId > kIdLastDigitButton) return seconds;
  const int digit = (buttonId - kIdFirstDigitButton) / 2;
  const bool up = (buttonId - kIdFirstDigitButton) % 2 == 0;
  const int32_t step = kSteps[digit];
  int64_t next = seconds;
  if (up) {
    // The other digits carry into their neighbours, as 59 s plus 1 gives 00:01:00; the hours tens
    // stop at 9, having no neighbour to carry into.
    if (digit != 0 || Split(seconds)[0] < 9) next += step;
  } else if (digit == 0) {
    if (seconds > step) next -= step;
  } else if (digit == 5) {
    // Needs no check for zero: -1 is brought back to 0 by Clamp below.
    next -= 1;
  } else if (seconds >= step) {
    // Borrows from the larger digits: 01:00:00 less ten minutes is 00:50:00. Below one step
    // nothing changes.
    next -= step;
  }
  return Clamp(next);
}

CTimedSetupDlg::CTimedSetupDlg(QWidget* parent, COrvalisCeApp& app) : HandheldDialog(parent, 0, 0), app_(app) {
  setObjectName(QStringLiteral("timedSetup_121"));
  const int s = look().scale;
  setFixedSize(kSetupWidth * s, kSetupHeight * s);
  // The order must match Press: even i is the upper, raising half, odd i the lower one. So i = 7
  // is the lower half of digit 3.
  for (int i = 0; i < 12; ++i) {
    const int digit = i / 2;
    const bool lower = i % 2 == 1;
    const QByteArray name = "digit_" + QByteArray::number(kIdFirstDigitButton + i);
    const QRect pair = DigitRect(digit);
    digitButtons_[i] = Place(new DigitHalf(this, digit, lower), kIdFirstDigitButton + i, name.constData(),
                             QRect(pair.x(), pair.y() + (lower ? pair.height() / 2 : 0), pair.width(), pair.height() / 2),
                             true);
    connect(digitButtons_[i], &QPushButton::clicked, this, [this, i] { PressButton(kIdFirstDigitButton + i); });
  }
  logData_ = Place(MakeCheck(this, QStringLiteral("Log Data"), look()), kIdLogData, "logData_1026",
                   QRect(8 * s, 152 * s, 120 * s, 18 * s), true);
  whenLabel_ = Place(MakeStatic(this, QStringLiteral("When complete:"), false, false, look()), -1, "whenCompleteLabel",
                     QRect(8 * s, 174 * s, 208 * s, 14 * s), true);
  whenLabel_->setFont(look().smallFont);
  whenComplete_ = Place(MakeDropDownList(this, 100 * s, look()), kIdWhenComplete, "whenComplete_1045",
                        QRect(8 * s, 190 * s, 208 * s, kClosedComboHeight * s), true);
  for (uint32_t id : kActionStrings) whenComplete_->addItem(Str(id));
  start_ = Place(MakeButton(this, QStringLiteral("Start")), kIdStart, "start_1", QRect(8 * s, 224 * s, 100 * s, 22 * s),
                 true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(116 * s, 224 * s, 100 * s, 22 * s), true);
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

  duration_ = Clamp(app_.timedDurationSeconds);
  digits_ = Split(duration_);
  whenComplete_->setCurrentIndex(std::clamp(app_.timedAction, 0, 3));
  // Automatic logging ticks the box even when the last timed run did not log.
  logData_->setChecked(app_.timedLogData != 0 || app_.autolog != 0);
}

QRect CTimedSetupDlg::DigitRect(int digit) const {
  const int s = look().scale;
  return QRect(kPairX[std::clamp(digit, 0, 5)] * s, kPairTop * s, bitmap::kTimedDigitWidth * s,
               bitmap::kTimedDigitHeight * s);
}

QImage CTimedSetupDlg::DigitImage(int digit) const {
  return LoadAppBitmap(TimedDigitBitmapId(digits_[std::clamp(digit, 0, 5)], look().scale));
}

void CTimedSetupDlg::PressButton(int buttonId) {
  duration_ = Press(duration_, buttonId);
  const std::array<int, 6> next = Split(duration_);
  // Only the pairs whose digit changed are drawn again.
  for (int digit = 0; digit < 6; ++digit) {
    // A carry can change several pairs: going from 59 s to 60 s redraws three. The new digit is
    // stored before the update because painting reads it through DigitImage.
    if (next[digit] == digits_[digit]) continue;
    digits_[digit] = next[digit];
    digitButtons_[2 * digit]->update();
    digitButtons_[2 * digit + 1]->update();
  }
}

// Both refusals come before any application field is written, so they leave the earlier settings
// intact and the dialog open.
bool CTimedSetupDlg::Start() {
  if (duration_ == 0) {
    ui::ShowMessageBox(this, Str(134), Str(1), ui::kBoxFlagIconExclamation);
    return false;
  }
  if (logData_->isChecked() && app_.memorySplit.storageLow) {
    ui::ShowMessageBox(this, Str(255), Str(1), ui::kBoxFlagIconExclamation);
    return false;
  }
  app_.timedLogData = logData_->isChecked() ? 1 : 0;
  // A list without a selection reports -1, which becomes the first action.
  app_.timedAction = std::max(0, whenComplete_->currentIndex());
  app_.timedDurationSeconds = uint32_t(duration_);
  app_.MainWindowProc(WM_ORVALIS_START_TIMED, 0, 0);
  done(QDialog::Accepted);
  return true;
}

int CTimedSetupDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }

void CTimedSetupDlg::paintEvent(QPaintEvent*) {
  const int s = look().scale;
  QPainter dc(this);
  dc.fillRect(rect(), kFrameBlue);
  // The colons right of the hours and the minutes, centred on the digits' height, combined by AND
  // (their white leaves the background as it is).
  const QImage colon = LoadAppBitmap(TimedColonBitmapId(s));
  dc.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
  for (int pair : {1, 3}) {
    const QRect digit = DigitRect(pair);
    dc.drawImage(QPoint(digit.right() + 1, digit.center().y() - colon.height() / 2), colon);
  }
  // Ends the AND mode, so that it applies to the colons and not to the title.
  dc.setCompositionMode(QPainter::CompositionMode_SourceOver);
  dc.setFont(titleFont());
  dc.setPen(Qt::black);
  const std::u16string first = u"Set Up Timed", second = u"Measurement";
  DrawTextAligned(dc, first.c_str(), width() / 2, 20 * s, 1, false);
  DrawTextAligned(dc, second.c_str(), width() / 2, 40 * s, 1, false);
}

// The dialog's result is not needed: Start has already stored the choices, and Cancel leaves them
// untouched.
void COrvalisCeApp::RunTimedSetupDialog() {
  CTimedSetupDlg dialog(mainWnd, *this);
  dialog.DoModal();
}
