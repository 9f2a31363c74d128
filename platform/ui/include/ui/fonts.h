// Fonts by the names and point sizes the windows were laid out with. They ask for "Tahoma", which
// this machine may not have: it is substituted by DejaVu Sans Condensed (fonts-dejavu-extra), which
// has close metrics. Sizes are points on the screen the font is for, turned into pixels in one place.
#pragma once
#include <QFont>
#include <QString>

namespace ui {

inline constexpr const char* kTahoma = "Tahoma";
inline constexpr const char* kTahomaSubstitute = "DejaVu Sans Condensed";

// The point sizes the windows use.
namespace points {
inline constexpr int kSmall = 8;    // status panel, check boxes, clock
inline constexpr int kNormal = 9;   // controls and labels
inline constexpr int kPage = 10;    // the About box's pages, the calibration check's rows
inline constexpr int kBanner = 16;  // the About box's maker and product names
inline constexpr int kTitle = 18;   // titles drawn by the handheld's dialogs
}  // namespace points

// Asks for the substitutions once; call before the first font is made (before the application
// object, so that the default font is resolved with them).
void InstallFontSubstitutions();

// Reads the system's font list, once the application object is made. Under the leak checker the
// font configuration library's caches, made as the list is read and kept for the life of the
// process, are left out of the check: else every end of a windowed program finds them, and matching
// them to their suppression has the checker read the program's debug information, which costs more
// than most tests do. Elsewhere it does nothing: the list is read when the first text is laid out.
void LoadFontList();

// Pixel height of `points` on a screen of `dpi` dots per inch (at least 1).
int PointsToPixels(int points, int dpi);

// A font of a family at a point size on a screen of `dpi`: weight 700 when bold, else 400.
QFont MakeFont(const QString& family, int points, int dpi, bool bold);

}  // namespace ui
