// The utility's pictures, drawn by the library itself and kept under the resource numbers by which
// the windows ask for them.
#pragma once
#include <QImage>

namespace picture {
inline constexpr int kUnlockedIcon = 12;   // 32 x 32
inline constexpr int kWindowIcon = 129;    // 32 x 32
inline constexpr int kLockedIcon = 135;    // 32 x 32
inline constexpr int kAboutBitmap = 308;   // 496 x 335
}  // namespace picture

// The picture of a resource number; a null image for a number the library has none for.
QImage UtilityPicture(int id);
