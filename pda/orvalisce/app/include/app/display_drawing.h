// What the data display's views share: rectangles with the handheld's rules (right and bottom
// edges outside), the per-channel colour table, the dashed rule pen and the plain-text fonts, and
// the step every view draws through (into the back buffer, then one copy to the window).
#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QRect>
#include <cstdint>

class QPainter;

// A rectangle as the handheld's drawing calls take it: left and top inside, right and bottom just
// outside. Every view and the display keep their areas in this form so that one rule converts
// them to Qt's inclusive rectangles.
struct GdiRect {
  int left = 0, top = 0, right = 0, bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // Whether a point lies inside: right and bottom edges excluded.
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  bool operator==(const GdiRect&) const = default;
};

// ---- Channel colours --------------------------------------------------------------------------------
// Two rows of 26 colours as the handheld stores them (0x00BBGGRR), row 0 for the white background
// and row 1 for the black one. The map, list and chart views and the datalog viewer all take a
// channel's colour from here.
inline constexpr int kChannelColourCount = 26;
extern const uint32_t kChannelColorRefs[2][kChannelColourCount];

// 0x00BBGGRR to a Qt colour.
constexpr QRgb RgbFromColorRef(uint32_t colorRef) {
  return qRgb(int(colorRef & 0xFF), int((colorRef >> 8) & 0xFF), int((colorRef >> 16) & 0xFF));
}
// The colour of channel `channel` (counted from 0) on a black or white background. A wafer may
// carry up to 80 channels but the table has 26 entries: channel i takes entry i mod 26, so every
// channel has a colour and the views agree on it. A negative channel takes entry 0.
uint32_t ChannelColorRef(int channel, bool blackBackground);
QColor ChannelColour(int channel, bool blackBackground);

// ---- Drawing ------------------------------------------------------------------------------------------
// The frame colour around the views, which also clears the display area (and is the background of
// the handheld's dialogs): RGB(81, 81, 255).
inline constexpr uint32_t kFrameColorRef = 0x00FF5151;

// The light grey dashed pen of the rules between the rows of the list, statistics and status views.
QPen DashedRulePen();
// Text colour of the views' headers and labels: white on black, black on white.
QColor PlainTextColour(bool blackBackground);
// The same font drawn without antialiasing, as the handheld draws: every pixel of a glyph carries
// exactly the text colour.
QFont PlainTextFont(QFont font);
// A horizontal rule from `left` up to (not including) `right` at row y.
void DrawRule(QPainter& dc, int left, int right, int y);

// How a view draws: into `backBuffer` when it has one (the area's top-left corner at the buffer's
// 0, 0), clipped to `area`, filled black or white; when done, the result is copied to `area` of
// `target` in one block. Without a back buffer it draws straight into `target`. A null target
// with a back buffer draws into the buffer alone (tests, and painting before the window shows).
class ViewPainter {
 public:
  ViewPainter(QPainter* target, QImage* backBuffer, const GdiRect& area, bool blackBackground, const QFont& font);
  ~ViewPainter();
  ViewPainter(const ViewPainter&) = delete;
  ViewPainter& operator=(const ViewPainter&) = delete;

  // Null when there is neither a target nor a back buffer: nothing to draw on.
  QPainter* dc() { return active_; }

 private:
  QPainter* target_;
  QImage* backBuffer_;
  GdiRect area_;
  QPainter* active_ = nullptr;
  QPainter* own_ = nullptr;
};
