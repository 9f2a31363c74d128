/*
 * Paints the pictures in code with QPainter, so no image files are loaded. UtilityPicture maps a
 * number to one of the drawing functions, which build a new QImage on every call and return it by
 * value. The window icon is drawn on a 32-unit grid that scales, and the about picture reuses it
 * at a larger size.
 */
#include "pictures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

QImage NewImage(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it must be cleared before shapes are blended onto it.
  image.fill(Qt::transparent);
  return image;
}

// A padlock, its shackle closed or swung open.
QImage DrawLock(bool locked) {
  QImage image = NewImage(32, 32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QPen shackle(QColor(90, 90, 100), 3.5);
  p.setPen(shackle);
  p.setBrush(Qt::NoBrush);
  if (locked) {
    // Arc angles are in sixteenths of a degree: 0 to 180 * 16 is the upper half of the ellipse. It
    // ends at mid-height, 3 + 16 / 2 = 11, where the two legs take over.
    p.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
    p.drawLine(QPointF(9, 11), QPointF(9, 16));
    p.drawLine(QPointF(23, 11), QPointF(23, 16));
  } else {
    p.drawArc(QRectF(15, 1, 14, 16), 0, 180 * 16);
    // The one leg, at x = 29, comes down beside the body, whose right edge is at 26.5.
    p.drawLine(QPointF(29, 9), QPointF(29, 14));
  }
  QLinearGradient body(0, 15, 0, 30);
  body.setColorAt(0, locked ? QColor(230, 180, 40) : QColor(120, 200, 110));
  body.setColorAt(1, locked ? QColor(170, 110, 10) : QColor(40, 130, 50));
  p.setPen(QPen(QColor(60, 50, 30), 1));
  p.setBrush(body);
  // Painted after the shackle so that it covers the ends of the legs. The half coordinates let the
  // 1-wide outline fill whole pixels.
  p.drawRoundedRect(QRectF(5.5, 15.5, 21, 15), 2, 2);
  p.setBrush(QColor(40, 30, 20));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(16, 21.5), 2.2, 2.2);
  p.drawRect(QRectF(15.2, 22, 1.6, 5));
  return image;
}

// A wafer with its sensors, the program's mark.
QImage DrawWindowIcon(int size = 32) {
  QImage image = NewImage(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Everything below is in 32-unit coordinates; for size 140 the factor is 4.375.
  p.scale(size / 32.0, size / 32.0);
  QRadialGradient wafer(QPointF(12, 10), 24);
  wafer.setColorAt(0, QColor(200, 215, 235));
  wafer.setColorAt(1, QColor(70, 90, 140));
  // The pen is scaled too: at size 140 a width of 0.4 gives 1.75 pixels, where 1 would give over
  // 4.
  p.setPen(QPen(QColor(30, 40, 80), size > 32 ? 0.4 : 1));
  p.setBrush(wafer);
  QPainterPath outline;
  outline.addEllipse(QRectF(2, 2, 28, 28));
  QPainterPath flat;
  flat.addRect(QRectF(0, 27, 32, 5));
  // The circle reaches down to y = 30 and the rectangle starts at 27, which leaves a flat lower
  // edge.
  p.drawPath(outline.subtracted(flat));
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 40, 30));
  for (QPointF c : {QPointF(16, 16), QPointF(9, 12), QPointF(23, 12), QPointF(11, 22), QPointF(21, 22),
                    QPointF(16, 7)})
    p.drawEllipse(c, 1.6, 1.6);
  return image;
}

QImage DrawAbout() {
  QImage image(496, 335, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 335);
  sky.setColorAt(0, QColor(24, 48, 104));
  sky.setColorAt(0.62, QColor(150, 175, 220));
  sky.setColorAt(0.66, QColor(236, 240, 248));
  sky.setColorAt(1, QColor(250, 251, 254));
  // RGB32 has no transparency and the image starts undefined, so this fill must cover all of it
  // and come first. The stops at 0.62 and 0.66 put a narrow horizon between about y = 208 and y =
  // 221.
  p.fillRect(image.rect(), sky);
  // The wafer, large, to the right.
  p.drawImage(QPointF(330, 28), DrawWindowIcon(140));
  QFont title(QStringLiteral("DejaVu Sans"));
  title.setPixelSize(44);
  title.setBold(true);
  p.setFont(title);
  p.setPen(QColor(255, 255, 255));
  p.drawText(QPointF(24, 92), QStringLiteral("Orvalis"));
  QFont sub(QStringLiteral("DejaVu Sans"));
  sub.setPixelSize(20);
  p.setFont(sub);
  p.setPen(QColor(225, 232, 248));
  p.drawText(QPointF(26, 126), QStringLiteral("Connection Utility"));
  p.setPen(QPen(QColor(255, 255, 255, 120), 1));
  p.drawLine(QPointF(24, 142), QPointF(300, 142));
  return image;
}

}  // namespace

QImage UtilityPicture(int id) {
  switch (id) {
    case picture::kUnlockedIcon: return DrawLock(false);
    case picture::kLockedIcon: return DrawLock(true);
    case picture::kWindowIcon: return DrawWindowIcon();
    case picture::kAboutBitmap: return DrawAbout();
    default: return QImage();
  }
}
