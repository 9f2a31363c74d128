/*
 * Paints a logo centred on a filled ground: the scale given to MakeAboutPicture picks one of two
 * bitmaps at construction, and each repaint fits that image to the widget's current size.
 */
#include "app/older/about_picture.h"

#include <QPainter>
#include <QWidget>

#include "app/bitmaps.h"
#include "app/handheld_dialog.h"

namespace {

class AboutPicture : public QWidget {
 public:
  AboutPicture(QWidget* parent, int scale)
      : QWidget(parent), logo_(LoadAppBitmap(scale >= 2 ? bitmap::kLogoLarge : bitmap::kLogo)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter dc(this);
    dc.fillRect(rect(), kFrameBlue);
    // Centred; a logo larger than the area is scaled down to fit, never cut.
    const QSize size = logo_.size().scaled(rect().size(), Qt::KeepAspectRatio).boundedTo(logo_.size());
    // A 40 by 20 logo in a 100 by 60 area keeps its size and starts at (30, 20).
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    dc.drawImage(target, logo_);
  }

 private:
  QImage logo_;
};

}  // namespace

QWidget* MakeAboutPicture(QWidget* parent, int scale) { return new AboutPicture(parent, scale); }
