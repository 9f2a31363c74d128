// The handheld program's pictures, drawn by the program itself and kept under the resource numbers
// by which the windows ask for them. Each comes with its transparency, so the separate mask pictures
// of the gauge and the battery icon need no pictures of their own.
#pragma once
#include <QImage>
#include <cstdint>

namespace bitmap {
inline constexpr uint32_t kLogo = 107;           // 229 x 116, screen scale 1
inline constexpr uint32_t kLogoLarge = 213;      // 458 x 232, screen scale 2
inline constexpr uint32_t kGaugeEmpty = 149;     // scale 1, level 0
inline constexpr uint32_t kGaugeFull = 166;      // scale 1, level 17; levels 1..16 are 166 - level
inline constexpr uint32_t kGaugeLargeFirst = 336;  // scale 2: level k is 353 - k
inline constexpr uint32_t kGaugeLargeLast = 353;
inline constexpr uint32_t kGaugeMask = 197;      // transparency of the gauge pictures, scale 1
inline constexpr uint32_t kGaugeMaskLarge = 355;  // the same at scale 2
inline constexpr uint32_t kBatteryWarnOn = 186;  // 15 x 25, blink phase on
inline constexpr uint32_t kBatteryWarnOff = 191;  // 15 x 25, blink phase off
inline constexpr uint32_t kBatteryMask = 198;
inline constexpr int kGaugeLevels = 18;           // 0 .. 17
// The timed set-up's tall digits (28 x 72 at scale 1, twice that at scale 2) and its colon (20 x 200
// at scale 1, twice that at scale 2: white where it leaves the background, for drawing by AND).
inline constexpr uint32_t kTimedDigits[10] = {122, 126, 130, 129, 124, 123, 128, 127, 131, 125};
inline constexpr uint32_t kTimedDigitsLargeFirst = 356;  // digit d is 356 + d
inline constexpr uint32_t kTimedColon = 132;
inline constexpr uint32_t kTimedColonLarge = 366;
inline constexpr int kTimedDigitWidth = 28, kTimedDigitHeight = 72;
inline constexpr int kTimedColonWidth = 20, kTimedColonHeight = 200;
}  // namespace bitmap

// The picture of a resource number, or a null image for a number the program has no picture for.
QImage LoadAppBitmap(uint32_t id);

// The timed set-up's picture of a digit (0..9) and of its colon at a screen scale.
uint32_t TimedDigitBitmapId(int digit, int scale);
uint32_t TimedColonBitmapId(int scale);

// The gauge level of a number of percent free: the integer part of percent x 0.17, within 0..17.
int GaugeLevel(double percentFree);
// The gauge picture of a level at a screen scale.
uint32_t GaugeBitmapId(int level, int scale);
