/*
 * Builds fonts sized in pixels for a given dpi, registering a family substitution once, before the
 * first font is made. Under a leak checker, LoadFontList fills Qt's font database while leak
 * tracking is off.
 */
#include "ui/fonts.h"

#include <QFontDatabase>
#include <algorithm>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVALIS_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVALIS_LEAK_CHECK 1
#endif
#ifdef ORVALIS_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace ui {

void InstallFontSubstitutions() {
  static bool done = false;
  if (done) return;
  done = true;
  QFont::insertSubstitution(QString::fromLatin1(kTahoma), QString::fromLatin1(kTahomaSubstitute));
}

void LoadFontList() {
#ifdef ORVALIS_LEAK_CHECK
  __lsan::ScopedDisabler theFontLibrarysOwnCaches;
  QFontDatabase::families();
#endif
}

// The division truncates, so 8 points at 96 dpi give 768 / 72 = 10 pixels; the minimum of 1 is
// there because QFont rejects a pixel size of zero.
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
