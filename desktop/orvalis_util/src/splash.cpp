/*
 * Draws the splash and decides when it goes away. The picture is rendered once at construction,
 * and each paint lays three text lines over it. A repeating timer polls the loading flag that
 * RunLauncher sets to 1 before building the splash; once it has left 1, a tick fronts the utility
 * and ends the dialog. Ticks need a running event loop, be it the launcher's pause, a message box
 * or the utility's window.
 */
#include <dlfcn.h>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "orvalis_util/launcher.h"
#include "ui/fonts.h"
#include "ui/timer_set.h"

namespace {

constexpr uint32_t kSplashTimer = 1;
constexpr uint32_t kSplashTickMs = 250;
constexpr int kDpi = 96;

// Picture 130: the program's name over a wafer.
QImage DrawSplash() {
  // A new QImage holds uninitialised pixels, so the gradient fill below must cover the whole
  // rectangle.
  QImage image(420, 300, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient back(0, 0, 0, 300);
  back.setColorAt(0, QColor(20, 40, 96));
  // The close stops make a sharp edge: 0.7 and 0.74 of 300 are rows 210 and 222, so the dark text
  // painted from row 240 lies on the pale band.
  back.setColorAt(0.7, QColor(140, 165, 214));
  back.setColorAt(0.74, QColor(238, 242, 250));
  back.setColorAt(1, QColor(250, 251, 254));
  p.fillRect(image.rect(), back);
  QRadialGradient wafer(QPointF(300, 70), 120);
  wafer.setColorAt(0, QColor(210, 222, 240));
  wafer.setColorAt(1, QColor(70, 90, 140));
  p.setPen(QPen(QColor(30, 40, 80), 1));
  p.setBrush(wafer);
  p.drawEllipse(QRectF(270, 40, 120, 120));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 40, 30));
  for (QPointF c : {QPointF(330, 100), QPointF(300, 80), QPointF(360, 80), QPointF(305, 130), QPointF(355, 130),
                    QPointF(330, 58)})
    p.drawEllipse(c, 5, 5);
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QPointF(22, 88), QStringLiteral("Orvalis"));
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(17);
  p.setFont(sub);
  p.setPen(QColor(225, 232, 248));
  p.drawText(QPointF(24, 120), QStringLiteral("RTD Connection Utility"));
  return image;
}

}  // namespace

void LauncherState::FrontUtility() const {
  // With glibc a null handle means RTLD_DEFAULT, and dlsym would search the whole process instead
  // of one library.
  if (library == nullptr) return;
  using Export = int (*)();
  if (auto front = reinterpret_cast<Export>(dlsym(library, "BringInterfaceToFront"))) front();
}

COrvalisDlg::COrvalisDlg(LauncherState& state, QWidget* parent)
    : QDialog(parent), state_(state), picture_(DrawSplash()) {
  // No caption, and above the other windows while it shows.
  setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  const std::string version = LauncherFileVersion();
  // With an empty version the third painted line stays blank.
  if (!version.empty()) version_ = QStringLiteral("Version ") + QString::fromStdString(version);
  setFixedSize(picture_.size());
  timers_ = new ui::TimerSet([this](uint32_t) { OnTimer(); }, this);
  timers_->Start(kSplashTimer, kSplashTickMs);
}

COrvalisDlg::~COrvalisDlg() = default;

void COrvalisDlg::OnTimer() {
  if (state_.loading.load() == 1) return;
  state_.FrontUtility();
  timers_->Stop(kSplashTimer);
  // Hides the dialog without deleting it; RunLauncher's unique_ptr still owns it.
  done(0);
}

void COrvalisDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, picture_);
  QFont font = ui::MakeFont(QStringLiteral("Arial"), 10, kDpi, false);
  font.setItalic(true);
  p.setFont(font);
  p.setPen(QColor(0, 0, 100));
  const int ascent = QFontMetrics(font).ascent();
  const QString lines[] = {QString::fromUtf8(LauncherString(140)), QString::fromUtf8(LauncherString(151)), version_};
  int y = 240;
  for (const QString& line : lines) {
    // drawText takes a baseline, so adding the ascent makes y the line's top: 240, 255, then 270.
    p.drawText(QPoint(15, y + ascent), line);
    y += 15;
  }
}
