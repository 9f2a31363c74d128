// The handheld screen's look for every window of the program. The windows lay themselves out in
// pixels of the handheld screen, twice as many on the 480 x 640 screen; the platform's style would
// still draw check boxes, arrows, scroll bars, menus and tabs at this desktop's size. The handheld
// style draws and measures each control at the handheld screen's dots per inch instead, so that
// every control grows with the screen as the window's own layout does, and widgets without a font
// of their own (menus, the lists that drop from combo boxes) take the window's font.
#pragma once
#include <QFont>
#include <QProxyStyle>
#include <memory>

class HandheldStyle : public QProxyStyle {
 public:
  // Draws as `base` does (taking it over), at `dpi` dots per inch.
  HandheldStyle(QStyle* base, int dpi);
  ~HandheldStyle() override;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override;
  QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override;
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override;
  SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                   const QWidget* widget) const override;
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;

 private:
  class ScreenDevice;
  // Font metrics of `font` at the screen's dots per inch; a font sized in points keeps the pixel
  // size it has at `fromDpi`.
  QFontMetrics ScreenMetrics(QFont font, qreal fromDpi) const;
  // Calls the base style through `call` with `option` (or, without one, a plain option) carrying
  // the screen's dots per inch in its font metrics.
  template <class F>
  decltype(auto) AtScreenDpi(const QStyleOption* option, const QWidget* widget, F&& call) const;

  int dpi_;
  std::unique_ptr<ScreenDevice> device_;
};

// Puts the handheld style in place for the whole program at `dpi` dots per inch, with `font` as the
// program's font; a second call replaces the first. The application object calls it with its main
// window and DropHandheldLook when that window ends.
void UseHandheldLook(int dpi, const QFont& font);
// Gives the program back the style and the font it had before UseHandheldLook.
void DropHandheldLook();
