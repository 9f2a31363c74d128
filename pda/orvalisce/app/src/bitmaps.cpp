/*
 * Paints the app's pictures in code and numbers them: a logo, a storage gauge, a battery warning,
 * and the digits and colon of a timed display. The functions at the top turn a value and a scale
 * into a bitmap id, and LoadAppBitmap turns an id back into a picture through the Draw functions.
 * The id arithmetic therefore exists in both directions, and the two sides must change together.
 * Nothing is cached here, so each load paints anew.
 */
#include "app/bitmaps.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "app/ui_helpers.h"
#include "app/strings.h"

// Maps the free percentage onto the levels 0 to 17 by truncation: 50 gives 8.5 and so 8, while 5
// gives 0.85 and so 0. Level 17 needs the full 100.
int GaugeLevel(double percentFree) {
  if (!(percentFree > 0)) return 0;  // also a NaN
  const double scaled = percentFree * 0.17;
  // Tested before the cast, because converting a double too large for int is undefined.
  if (scaled >= 17) return 17;
  return int(scaled);
}

uint32_t GaugeBitmapId(int level, int scale) {
  if (level < 0) level = 0;
  if (level > 17) level = 17;
  // The large ids run downward without a gap, from level 0 at the last id to level 17 seventeen
  // below it. The small ones count down the same way only for levels 1 to 16; their two ends have
  // named ids.
  if (scale >= 2) return bitmap::kGaugeLargeLast - uint32_t(level);
  if (level == 0) return bitmap::kGaugeEmpty;
  if (level == 17) return bitmap::kGaugeFull;
  return bitmap::kGaugeFull - uint32_t(level);
}

uint32_t TimedDigitBitmapId(int digit, int scale) {
  if (digit < 0) digit = 0;
  if (digit > 9) digit = 9;
  // The large digits have consecutive ids, but the small ones come from a table, so the clamp
  // above also keeps the index within it.
  return scale >= 2 ? bitmap::kTimedDigitsLargeFirst + uint32_t(digit) : bitmap::kTimedDigits[digit];
}

uint32_t TimedColonBitmapId(int scale) { return scale >= 2 ? bitmap::kTimedColonLarge : bitmap::kTimedColon; }

namespace {

QImage NewImage(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// A silicon wafer with its flat and a ring of sensor sites beside the product name.
QImage DrawLogo(int s) {
  QImage image = NewImage(229 * s, 116 * s);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // From here on coordinates are in units of the 229 by 116 picture, so pen widths and the font
  // grow with s too.
  p.scale(s, s);

  const QRectF wafer(4, 8, 100, 100);
  QPainterPath disc;
  disc.addEllipse(wafer);
  QPainterPath flat;
  flat.addRect(QRectF(wafer.left(), wafer.bottom() - 6, wafer.width(), 6));
  const QPainterPath shape = disc.subtracted(flat);
  QLinearGradient shade(wafer.topLeft(), wafer.bottomRight());
  shade.setColorAt(0, QColor(235, 235, 240));
  shade.setColorAt(1, QColor(150, 150, 165));
  p.setPen(QPen(QColor(40, 40, 60), 1.5));
  p.setBrush(shade);
  p.drawPath(shape);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 30, 30));
  const QPointF centre = wafer.center();
  p.drawEllipse(centre, 3.5, 3.5);
  for (int ring = 1; ring <= 2; ++ring) {
    const int count = ring * 8;
    // Eight sites at radius 20 and sixteen at radius 40. The lowest ends at 58 + 40 + 3 = 101,
    // just above the flat, which starts at 102.
    const double radius = ring * 20.0;
    for (int k = 0; k < count; ++k) {
      const double a = 2 * M_PI * k / count;
      p.drawEllipse(centre + QPointF(radius * std::cos(a), radius * std::sin(a)), 3, 3);
    }
  }

  QFont title = CreateTahomaFont(nullptr, 1, true);
  title.setPixelSize(30);
  title.setItalic(true);
  p.setFont(title);
  p.setPen(Qt::white);
  p.drawText(QRectF(108, 26, 121, 40), Qt::AlignLeft | Qt::AlignVCenter, AppText(49));
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(110, 70), QPointF(224, 70));
  return image;
}

// A memory card whose window fills from the left with the free storage: empty at level 0, full at 17.
QImage DrawGauge(int level, int s) {
  QImage image = NewImage(30 * s, 25 * s);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(s, s);
  QPainterPath card;
  card.moveTo(2, 3);
  card.lineTo(22, 3);
  card.lineTo(28, 9);
  card.lineTo(28, 23);
  card.lineTo(2, 23);
  card.closeSubpath();
  p.setPen(QPen(QColor(20, 20, 40), 1));
  p.setBrush(QColor(60, 60, 70));
  p.drawPath(card);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 180, 40));
  for (int k = 0; k < 4; ++k) p.drawRect(QRectF(5 + 4 * k, 5, 2.5, 4));
  const QRectF window(4, 13, 22, 7);
  p.setBrush(Qt::white);
  p.drawRect(window);
  if (level > 0) {
    // Red for levels 1 to 3, amber for 4 to 8 and green from 9, which is reached at about 53
    // percent free.
    const QColor fill = level <= 3 ? QColor(230, 60, 40) : level <= 8 ? QColor(240, 190, 40) : QColor(40, 190, 70);
    p.setBrush(fill);
    p.drawRect(QRectF(window.left(), window.top(), window.width() * level / 17.0, window.height()));
  }
  return image;
}

// The backup battery warning: a battery with a low charge, its warning mark blinking.
QImage DrawBatteryWarning(bool phaseOn) {
  // The two phases differ in the mark alone, so swapping the images blinks it while the battery
  // stays still.
  QImage image = NewImage(15, 25);
  QPainter p(&image);
  p.setPen(QPen(QColor(20, 20, 20), 1));
  p.setBrush(QColor(230, 230, 230));
  p.drawRect(5, 0, 4, 2);
  p.drawRect(1, 2, 12, 21);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(220, 30, 30));
  p.drawRect(3, 18, 9, 4);
  if (phaseOn) {
    p.setBrush(QColor(255, 210, 0));
    p.drawRect(6, 5, 3, 8);
    p.drawRect(6, 14, 3, 2);
  }
  return image;
}

}  // namespace

namespace {

// A light digit on a dark face, split across the middle where the up and down buttons meet.
QImage DrawTimedDigit(int digit, int s) {
  QImage image(bitmap::kTimedDigitWidth * s, bitmap::kTimedDigitHeight * s, QImage::Format_RGB32);
  image.fill(QColor(24, 24, 40));
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont font = CreateTahomaFont(nullptr, 26, true);
  // The painter is not scaled here, so each measure is multiplied by s by hand.
  font.setPixelSize(48 * s);
  p.setFont(font);
  p.setPen(QColor(255, 220, 80));
  p.drawText(image.rect(), Qt::AlignCenter, QString::number(digit));
  p.setPen(QPen(QColor(81, 81, 255), s));
  p.drawLine(0, image.height() / 2, image.width(), image.height() / 2);
  // Small arrows in the corners tell the halves apart: up above, down below.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(160, 160, 200));
  const int a = 4 * s, x = image.width() / 2, top = 3 * s, bottom = image.height() - 3 * s;
  p.drawPolygon(QPolygon({QPoint(x - a, top + a), QPoint(x + a, top + a), QPoint(x, top)}));
  p.drawPolygon(QPolygon({QPoint(x - a, bottom - a), QPoint(x + a, bottom - a), QPoint(x, bottom)}));
  return image;
}

// Two black squares in the middle of a white strip.
QImage DrawTimedColon(int s) {
  QImage image(bitmap::kTimedColonWidth * s, bitmap::kTimedColonHeight * s, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  const int side = 6 * s, x = (image.width() - side) / 2, middle = image.height() / 2;
  // At s = 1 the squares cover rows -12 to -7 and +6 to +11 around the middle, leaving 12 white
  // rows between them.
  p.fillRect(x, middle - 12 * s, side, side, Qt::black);
  p.fillRect(x, middle + 6 * s, side, side, Qt::black);
  return image;
}

}  // namespace

// Undoes the id functions above. An id that matches nothing gives a null QImage, which a caller
// can tell by isNull().
QImage LoadAppBitmap(uint32_t id) {
  for (int digit = 0; digit <= 9; ++digit) {
    if (id == bitmap::kTimedDigits[digit]) return DrawTimedDigit(digit, 1);
    if (id == bitmap::kTimedDigitsLargeFirst + uint32_t(digit)) return DrawTimedDigit(digit, 2);
  }
  if (id == bitmap::kTimedColon) return DrawTimedColon(1);
  if (id == bitmap::kTimedColonLarge) return DrawTimedColon(2);
  if (id == bitmap::kLogo) return DrawLogo(1);
  if (id == bitmap::kLogoLarge) return DrawLogo(2);
  if (id >= bitmap::kGaugeEmpty && id <= bitmap::kGaugeFull) {
    int level = int(bitmap::kGaugeFull - id);  // 150..165 hold levels 16..1
    if (id == bitmap::kGaugeEmpty) level = 0;
    // The subtraction gives 0 for kGaugeFull, so without this line the full card would be drawn
    // empty.
    if (id == bitmap::kGaugeFull) level = 17;
    return DrawGauge(level, 1);
  }
  if (id >= bitmap::kGaugeLargeFirst && id <= bitmap::kGaugeLargeLast)
    return DrawGauge(int(bitmap::kGaugeLargeLast - id), 2);
  if (id == bitmap::kBatteryWarnOn) return DrawBatteryWarning(true);
  if (id == bitmap::kBatteryWarnOff) return DrawBatteryWarning(false);
  return QImage();
}
