#include "app/handheld_style.h"

#include <QApplication>
#include <QPaintDevice>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <algorithm>
#include <cmath>

// A paint device that is nothing but the handheld screen's resolution: fonts made for it report
// that resolution, and the style sizes what it draws by the resolution of the option's font.
class HandheldStyle::ScreenDevice : public QPaintDevice {
 public:
  explicit ScreenDevice(int dpi) : dpi_(dpi) {}
  QPaintEngine* paintEngine() const override { return nullptr; }

 protected:
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return dpi_;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return int(devicePixelRatioFScale());
      case PdmDepth:
        return 32;
      default:
        return 0;
    }
  }

 private:
  int dpi_;
};

namespace {

// The font an option's text is measured in: its own where it carries one, else its widget's, else
// the program's.
QFont OptionFont(const QStyleOption* option, const QWidget* widget) {
  if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) return item->font;
  if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) return item->font;
  return widget != nullptr ? widget->font() : QApplication::font();
}

// Calls `f` with a copy of `option` whose font metrics are `metrics`. The copy keeps the option's
// own type, which the style reads it by; an option of a type not listed here goes on unchanged.
template <class F>
decltype(auto) WithMetrics(const QStyleOption* option, const QFontMetrics& metrics, F&& f) {
  auto as = [&](auto* typed) -> decltype(auto) {
    auto copy = *typed;
    copy.fontMetrics = metrics;
    return f(&copy);
  };
  switch (option->type) {
#define ORVALIS_OPTION(T)                                                    \
  case T::Type:                                                              \
    if (const auto* typed = qstyleoption_cast<const T*>(option)) return as(typed); \
    break;
    ORVALIS_OPTION(QStyleOption)
    ORVALIS_OPTION(QStyleOptionFocusRect)
    ORVALIS_OPTION(QStyleOptionButton)
    ORVALIS_OPTION(QStyleOptionTab)
    ORVALIS_OPTION(QStyleOptionMenuItem)
    ORVALIS_OPTION(QStyleOptionComplex)
    ORVALIS_OPTION(QStyleOptionSlider)
    ORVALIS_OPTION(QStyleOptionFrame)
    ORVALIS_OPTION(QStyleOptionProgressBar)
    ORVALIS_OPTION(QStyleOptionToolBox)
    ORVALIS_OPTION(QStyleOptionSpinBox)
    ORVALIS_OPTION(QStyleOptionToolButton)
    ORVALIS_OPTION(QStyleOptionComboBox)
    ORVALIS_OPTION(QStyleOptionTitleBar)
    ORVALIS_OPTION(QStyleOptionGroupBox)
    ORVALIS_OPTION(QStyleOptionDockWidget)
    ORVALIS_OPTION(QStyleOptionViewItem)
    ORVALIS_OPTION(QStyleOptionTabWidgetFrame)
    ORVALIS_OPTION(QStyleOptionTabBarBase)
    ORVALIS_OPTION(QStyleOptionRubberBand)
    ORVALIS_OPTION(QStyleOptionToolBar)
    ORVALIS_OPTION(QStyleOptionSizeGrip)
#undef ORVALIS_OPTION
    case QStyleOptionHeader::Type:
      if (const auto* typed = qstyleoption_cast<const QStyleOptionHeaderV2*>(option)) return as(typed);
      if (const auto* typed = qstyleoption_cast<const QStyleOptionHeader*>(option)) return as(typed);
      break;
    default:
      break;
  }
  return f(option);
}

}  // namespace

HandheldStyle::HandheldStyle(QStyle* base, int dpi)
    : QProxyStyle(base), dpi_(dpi), device_(std::make_unique<ScreenDevice>(dpi)) {}

HandheldStyle::~HandheldStyle() = default;

QFontMetrics HandheldStyle::ScreenMetrics(QFont font, qreal fromDpi) const {
  // The widget draws a font sized in points at its own resolution: measured at the screen's, it
  // keeps that many pixels.
  if (font.pixelSize() <= 0 && font.pointSizeF() > 0 && fromDpi > 0)
    font.setPixelSize(std::max(1, int(std::lround(font.pointSizeF() * fromDpi / 72.0))));
  return QFontMetrics(font, device_.get());
}

// Every entry point hands the base style an option whose font metrics carry the screen's
// resolution, unless the option carries it already (the base style's own calls back through the
// proxy with options it made from the one it was given).
template <class F>
decltype(auto) HandheldStyle::AtScreenDpi(const QStyleOption* option, const QWidget* widget, F&& call) const {
  if (option != nullptr && option->fontMetrics.fontDpi() == dpi_) return call(option);
  if (option == nullptr) {
    QStyleOption plain;
    plain.fontMetrics = ScreenMetrics(OptionFont(nullptr, widget), plain.fontMetrics.fontDpi());
    return call(&plain);
  }
  return WithMetrics(option, ScreenMetrics(OptionFont(option, widget), option->fontMetrics.fontDpi()),
                     [&](const QStyleOption* o) { return call(o); });
}

void HandheldStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
  AtScreenDpi(option, widget, [&](const QStyleOption* o) { QProxyStyle::drawPrimitive(element, o, painter, widget); });
}

void HandheldStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  AtScreenDpi(option, widget, [&](const QStyleOption* o) { QProxyStyle::drawControl(element, o, painter, widget); });
}

// A complex control always comes with its own option; without one the base style has the call as it is.
void HandheldStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                       const QWidget* widget) const {
  if (option == nullptr) return QProxyStyle::drawComplexControl(control, option, painter, widget);
  AtScreenDpi(option, widget, [&](const QStyleOption* o) {
    QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(o), painter, widget);
  });
}

QRect HandheldStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const {
  return AtScreenDpi(option, widget,
                     [&](const QStyleOption* o) { return QProxyStyle::subElementRect(element, o, widget); });
}

QRect HandheldStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                    const QWidget* widget) const {
  if (option == nullptr) return QProxyStyle::subControlRect(control, option, sub, widget);
  return AtScreenDpi(option, widget, [&](const QStyleOption* o) {
    return QProxyStyle::subControlRect(control, static_cast<const QStyleOptionComplex*>(o), sub, widget);
  });
}

QStyle::SubControl HandheldStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                        const QPoint& pos, const QWidget* widget) const {
  if (option == nullptr) return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
  return AtScreenDpi(option, widget, [&](const QStyleOption* o) {
    return QProxyStyle::hitTestComplexControl(control, static_cast<const QStyleOptionComplex*>(o), pos, widget);
  });
}

QSize HandheldStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                      const QWidget* widget) const {
  return AtScreenDpi(option, widget,
                     [&](const QStyleOption* o) { return QProxyStyle::sizeFromContents(type, o, size, widget); });
}

int HandheldStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  return AtScreenDpi(option, widget, [&](const QStyleOption* o) { return QProxyStyle::pixelMetric(metric, o, widget); });
}

// ---- The program's look -------------------------------------------------------------------------

namespace {

// What the program had before the handheld look, given back when the look ends.
struct Before {
  bool active = false;
  QString styleName;
  QFont font;
};

Before& before() {
  static Before b;
  return b;
}

}  // namespace

void UseHandheldLook(int dpi, const QFont& font) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  Before& b = before();
  if (!b.active) {
    b.styleName = QApplication::style()->name();
    b.font = QApplication::font();
    b.active = true;
  }
  QStyle* base = QStyleFactory::create(b.styleName);
  if (base == nullptr) base = QStyleFactory::create(QStringLiteral("Fusion"));
  QApplication::setStyle(new HandheldStyle(base, dpi));
  QApplication::setFont(font);
}

void DropHandheldLook() {
  Before& b = before();
  if (!b.active || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  b.active = false;
  if (QStyle* base = QStyleFactory::create(b.styleName)) QApplication::setStyle(base);
  QApplication::setFont(b.font);
}
