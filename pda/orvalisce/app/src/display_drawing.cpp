/*
 * Supplies the colours, pens and fonts for the data views, and the scoped painter that frames one
 * drawing of a view. A channel number selects a table entry, which is then converted to a QColor.
 * The ViewPainter constructor picks the back buffer or, without one, the caller's painter, then
 * clips, clears and sets the font. Its destructor copies the buffer to the caller's painter, or
 * restores that painter's state, so a view must draw while the ViewPainter is alive.
 */
#include "app/display_drawing.h"

#include <QPainter>

// Red is in the low byte: 0x0000FF is red and 0x00FFFF yellow.
const uint32_t kChannelColorRefs[2][kChannelColourCount] = {
    // White background.
    {0x0000FF, 0x00FF00, 0xFF0000, 0x00DFDF, 0x33CC33, 0x99CCFF, 0x0066FF, 0xFF99FF, 0xCCCC00,
     0x0033CC, 0x99CCCC, 0x3399CC, 0x00CCFF, 0xCC6699, 0x9900CC, 0x9999FF, 0xDFDF46, 0x0000CC,
     0x33CC33, 0x996600, 0xFFFF99, 0x663399, 0x9999CC, 0x6699FF, 0xFFCCFF, 0xFF00FF},
    // Black background: yellow, light cyan and the last magenta are brighter.
    {0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0x33CC33, 0x99CCFF, 0x0066FF, 0xFF99FF, 0xCCCC00,
     0x0033CC, 0x99CCCC, 0x3399CC, 0x00CCFF, 0xCC6699, 0x9900CC, 0x9999FF, 0xFFFF66, 0x0000CC,
     0x33CC33, 0x996600, 0xFFFF99, 0x663399, 0x9999CC, 0x6699FF, 0xFFCCFF, 0xFF3366},
};

uint32_t ChannelColorRef(int channel, bool blackBackground) {
  // Channels past the table's end start again at the first colour. A negative channel takes entry
  // 0, since % would leave a negative index.
  const int entry = channel < 0 ? 0 : channel % kChannelColourCount;
  return kChannelColorRefs[blackBackground ? 1 : 0][entry];
}

QColor ChannelColour(int channel, bool blackBackground) {
  return QColor::fromRgb(RgbFromColorRef(ChannelColorRef(channel, blackBackground)));
}

QPen DashedRulePen() {
  QPen pen(QColor::fromRgb(RgbFromColorRef(0xC0C0C0)));
  pen.setWidth(1);
  pen.setStyle(Qt::DashLine);
  return pen;
}

QColor PlainTextColour(bool blackBackground) { return blackBackground ? QColor(Qt::white) : QColor(Qt::black); }

QFont PlainTextFont(QFont font) {
  font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
  return font;
}

void DrawRule(QPainter& dc, int left, int right, int y) {
  if (right <= left) return;
  // The right edge is exclusive: 0 to 240 draws x 0 to 239.
  dc.drawLine(left, y, right - 1, y);
}

ViewPainter::ViewPainter(QPainter* target, QImage* backBuffer, const GdiRect& area, bool blackBackground,
                         const QFont& font)
    : target_(target), backBuffer_(backBuffer != nullptr && !backBuffer->isNull() ? backBuffer : nullptr), area_(area) {
  if (backBuffer_ != nullptr) {
    own_ = new QPainter(backBuffer_);
    // The buffer holds the area alone: its 0, 0 is the area's top-left corner.
    own_->translate(-area.left, -area.top);
    active_ = own_;
  } else {
    active_ = target_;
    // Paired with the restore in the destructor, so the caller gets back its own clip, font and
    // hints.
    if (active_ != nullptr) active_->save();
  }
  if (active_ == nullptr) return;
  active_->setRenderHint(QPainter::Antialiasing, false);
  active_->setRenderHint(QPainter::TextAntialiasing, false);
  active_->setClipRect(area.ToQRect());
  active_->fillRect(area.ToQRect(), blackBackground ? Qt::black : Qt::white);
  active_->setFont(PlainTextFont(font));
  active_->setBackgroundMode(Qt::TransparentMode);
}

ViewPainter::~ViewPainter() {
  if (own_ != nullptr) {
    // Painting on the buffer has to end before the buffer is read as an image below.
    own_->end();
    delete own_;
    if (target_ != nullptr) {
      const QRect source(0, 0, area_.Width(), area_.Height());
      target_->drawImage(QPoint(area_.left, area_.top), *backBuffer_, source);
    }
  } else if (active_ != nullptr) {
    active_->restore();
  }
}
