/*
 * Base for dialogs laid out in dialog units, whose pixel size follows the small Tahoma font. The
 * constructor fills look_ with the scale, fonts and colour, then fixes a size no larger than the
 * handheld screen; showing centres the dialog, and painting draws the background and title.
 * titleFont and TitleHeight depend on the current width, so the size has to be set before a layout
 * uses them. Activation also reports full-screen flags, which are kept only while a
 * FullScreenCallRecorder exists.
 */
#include "app/handheld_dialog.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include "ui/fonts.h"

namespace {

int MulDiv(int value, int numerator, int denominator) {
  // Rounded to the nearest pixel, as the platform converts dialog units.
  const long long product = static_cast<long long>(value) * numerator;
  // Adding half the denominator with the product's sign rounds halves away from zero: 7 * 6 / 4
  // gives (42 + 2) / 4 = 11, and -7 gives -11.
  return int((product + (product >= 0 ? denominator / 2 : -denominator / 2)) / denominator);
}

}  // namespace

namespace {
FullScreenCallRecorder* g_fullScreenRecorder = nullptr;
}  // namespace

FullScreenCallRecorder::FullScreenCallRecorder() : previous_(g_fullScreenRecorder) { g_fullScreenRecorder = this; }

// Recorders nest: the newest one receives the calls and hands them back to the one before it when
// it ends, which relies on destruction in reverse order.
FullScreenCallRecorder::~FullScreenCallRecorder() {
  if (g_fullScreenRecorder == this) g_fullScreenRecorder = previous_;
}

void FullScreenCallOn(const QWidget* window, uint32_t flags) {
  if (g_fullScreenRecorder != nullptr) g_fullScreenRecorder->calls_.push_back({window, flags});
}

QSize HandheldDialog::DialogBaseUnits() {
  const QFontMetrics fm(CreateTahomaFont(nullptr, ui::points::kSmall, false));
  const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The mean width of the 52 letters, rounded: an alphabet 312 pixels wide gives (12 + 1) / 2 = 6.
  return QSize((alphabet / 26 + 1) / 2, fm.height());
}

QSize HandheldDialog::DialogUnitsToPixels(int widthDlu, int heightDlu) {
  const QSize base = DialogBaseUnits();
  return QSize(MulDiv(widthDlu, base.width(), 4), MulDiv(heightDlu, base.height(), 8));
}

QRect HandheldDialog::DialogRect(int xDlu, int yDlu, int widthDlu, int heightDlu) {
  const QSize base = DialogBaseUnits();
  return QRect(MulDiv(xDlu, base.width(), 4), MulDiv(yDlu, base.height(), 8), MulDiv(widthDlu, base.width(), 4),
               MulDiv(heightDlu, base.height(), 8));
}

HandheldDialog::HandheldDialog(QWidget* parent, int widthDlu, int heightDlu, const QString& title)
    : QDialog(parent), title_(title) {
  look_.scale = g_screenScale;
  look_.font = CreateTahomaFont(this, ui::points::kNormal, false);
  look_.boldFont = CreateTahomaFont(this, ui::points::kNormal, true);
  look_.smallFont = CreateTahomaFont(this, ui::points::kSmall, false);
  look_.staticColour = kFrameBlue;
  titleFont_ = CreateTahomaFont(this, ui::points::kTitle, true);
  setFont(look_.smallFont);
  SetFixedScreenSize(DialogUnitsToPixels(widthDlu, heightDlu));
  SetBackground(this, kFrameBlue);
  if (!title_.isEmpty()) setWindowTitle(title_);
}

void HandheldDialog::SetFixedScreenSize(QSize size) { setFixedSize(size.boundedTo(HandheldScreenRect().size())); }

QFont HandheldDialog::titleFont() const {
  // Some titles ("Select Sensor File:") are wider at 18 point than the narrow dialogs they head.
  const int room = width() - 8 * look_.scale;
  QFont font = titleFont_;
  // Each pass measures the current font before making one a point smaller; the kNormal font ends
  // the search even if the title is still too wide.
  for (int points = ui::points::kTitle - 1;
       points >= ui::points::kNormal && QFontMetrics(font).horizontalAdvance(title_) > room; --points)
    font = CreateTahomaFont(nullptr, points, true);
  return font;
}

int HandheldDialog::TitleHeight() const {
  return title_.isEmpty() ? 0 : QFontMetrics(titleFont()).height() + 2 * look_.scale;
}

void HandheldDialog::showEvent(QShowEvent* e) {
  CenterDialog(this);
  QDialog::showEvent(e);
}

bool HandheldDialog::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) {
    FullScreenCallOn(this, kFullScreenHideStartIcon);
    FullScreenCallOn(this, kFullScreenHideSipButton);
    FullScreenCallOn(this, kFullScreenHideTaskBar);
  }
  return QDialog::event(e);
}

void HandheldDialog::paintEvent(QPaintEvent* e) {
  QPainter dc(this);
  dc.fillRect(rect(), kFrameBlue);
  if (!title_.isEmpty()) {
    dc.setFont(titleFont());
    dc.setPen(Qt::black);
    dc.drawText(QRect(0, 0, width(), TitleHeight()), Qt::AlignHCenter | Qt::AlignTop, title_);
  }
  QDialog::paintEvent(e);
}
