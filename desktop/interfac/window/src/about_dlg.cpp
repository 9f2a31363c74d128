/*
 * Finds the host's two C functions by name at run time and paints what they return over a picture
 * that sets the box's size. The version is read once, at construction; the host's lines are
 * fetched again at each repaint.
 */
#include "interfac/about_dlg.h"

#include <dlfcn.h>

#include <QMouseEvent>
#include <QPainter>

#include "interfac/host_program.h"
#include "pictures.h"
#include "ui/fonts.h"

namespace {
// The dialog's sizes are laid out for a screen of 96 dots per inch.
constexpr int kDpi = 96;
constexpr QRgb kTextColour = qRgb(0, 0, 100);
}  // namespace

std::string HostString(int id) {
  // RTLD_DEFAULT searches the symbols already loaded into the process, so nothing links against
  // the host; an absent export gives null.
  auto fn = reinterpret_cast<OrvalisHostStringFn>(dlsym(RTLD_DEFAULT, kHostStringSymbol));
  const char* text = fn != nullptr ? fn(id) : nullptr;
  // A std::string must not be built from a null pointer.
  return text != nullptr ? text : "";
}

std::string HostFileVersion() {
  auto fn = reinterpret_cast<OrvalisHostFileVersionFn>(dlsym(RTLD_DEFAULT, kHostFileVersionSymbol));
  const char* text = fn != nullptr ? fn() : nullptr;
  return text != nullptr ? text : "";
}

COVAboutDlg::COVAboutDlg(QWidget* parent) : QDialog(parent), bitmap_(UtilityPicture(picture::kAboutBitmap)) {
  setWindowTitle(QStringLiteral("About Orvalis Connection Utility"));
  const std::string version = HostFileVersion();
  // Without a version the last line stays blank, not a bare "Version ".
  if (!version.empty()) version_ = QStringLiteral("Version ") + QString::fromStdString(version);
  setFixedSize(bitmap_.size());
}

QStringList COVAboutDlg::DrawnLines() const {
  QStringList lines;
  for (int id : kHostLines) lines << QString::fromStdString(HostString(id));
  lines << version_;
  return lines;
}

void COVAboutDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, bitmap_);
  QFont font = ui::MakeFont(QStringLiteral("Arial"), 10, kDpi, false);
  font.setItalic(true);
  p.setFont(font);
  p.setPen(QColor(kTextColour));
  const int ascent = QFontMetrics(font).ascent();
  int y = 240;
  for (const QString& line : DrawnLines()) {
    // drawText takes the baseline, so the ascent turns y into the line's top: 240, 255, up to 315
    // for the sixth. An empty line keeps its 15 pixels.
    p.drawText(QPoint(15, y + ascent), line);
    y += 15;
  }
}

void COVAboutDlg::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) {
    reject();
    return;
  }
  QDialog::mousePressEvent(e);
}
