#include "ui/fonts.h"

#include <algorithm>

namespace ui {

void InstallFontSubstitutions() {
  static bool done = false;
  if (done) return;
  done = true;
  QFont::insertSubstitution(QString::fromLatin1(kTahoma), QString::fromLatin1(kTahomaSubstitute));
}

int PointsToPixels(int points, int dpi) { return std::max(1, points * dpi / 72); }

QFont MakeFont(const QString& family, int points, int dpi, bool bold) {
  InstallFontSubstitutions();
  QFont font(family);
  font.setPixelSize(PointsToPixels(points, dpi));
  font.setWeight(bold ? QFont::Bold : QFont::Normal);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace ui
