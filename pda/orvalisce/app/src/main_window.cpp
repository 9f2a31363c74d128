/*
 * Joins the Qt window to the program's message procedure: mouse, activation, close and timer
 * events become calls of OrvalisWndProc, made directly or posted through the bridge. The program
 * paints into an image, surface_, and paintEvent copies the exposed part of it to the screen.
 * Invalidate asks for a fresh painting by setting paintPending_, while FlushDirect only shows what
 * was already drawn into the image. MenuButton opens the main menu on the press itself.
 */
#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include "app/orvalisce_app.h"
#include "app/window_messages.h"

OrvalisMainWindow::OrvalisMainWindow(COrvalisCeApp* app, int width, int height)
    : QWidget(nullptr), app_(app), bridge_(ui::GuiBridge::Create()) {
  timers_ = new ui::TimerSet([this](uint32_t id) { OrvalisWndProc(this, winmsg::kTimer, id, 0); }, this);
  setFixedSize(width, height);
  // Qt then clears no background, as paintEvent covers the exposed area from the image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  EnsureSurface();
}

// Posted calls hold a bare pointer to this window, so the bridge is closed as the window goes.
OrvalisMainWindow::~OrvalisMainWindow() { bridge_->Close(); }

// Keeps the image at the window's size in device pixels, rounded: 241 wide at ratio 1.5 gives 362.
// A new image has lost its content, so a full painting is made due.
void OrvalisMainWindow::EnsureSurface() {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(int(width() * ratio + 0.5), int(height() * ratio + 0.5));
  if (surface_.size() == pixels && surface_.devicePixelRatio() == ratio) return;
  surface_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  surface_.setDevicePixelRatio(ratio);
  surface_.fill(Qt::white);
  paintPending_ = true;
}

bool OrvalisMainWindow::Post(uint32_t message, uint64_t wParam, int64_t lParam) {
  return bridge_->Post([this, message, wParam, lParam] { OrvalisWndProc(this, message, wParam, lParam); });
}

void OrvalisMainWindow::Invalidate() {
  paintPending_ = true;
  update();
}

void OrvalisMainWindow::FlushDirect(const QRect& area) { update(area); }

void OrvalisMainWindow::PaintNow() {
  EnsureSurface();
  if (!paintPending_) return;
  // Cleared before painting, so that an Invalidate made during OnPaint is kept for the next round.
  paintPending_ = false;
  QPainter dc(&surface_);
  app_->OnPaint(dc);
}

void OrvalisMainWindow::paintEvent(QPaintEvent* e) {
  PaintNow();
  QPainter p(this);
  // The source rectangle is in the image's own pixels: at ratio 2, a 30 by 40 area at (10, 20) is
  // read as 60 by 80 at (20, 40).
  p.drawImage(e->rect(), surface_, QRectF(QPointF(e->rect().topLeft()) * surface_.devicePixelRatio(),
                                          QSizeF(e->rect().size()) * surface_.devicePixelRatio()));
}

void OrvalisMainWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPoint at = e->position().toPoint();
  OrvalisWndProc(this, winmsg::kLButtonDown, 0, winmsg::PointParam(at.x(), at.y()));
}

bool OrvalisMainWindow::StartTimer(uint32_t id, uint32_t ms) { return timers_->Start(id, ms); }

void OrvalisMainWindow::StopTimer(uint32_t id) { timers_->Stop(id); }

bool OrvalisMainWindow::TimerRunning(uint32_t id) const { return timers_->Running(id); }

void OrvalisMainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) OrvalisWndProc(this, winmsg::kActivate, 1, 0);
  QWidget::changeEvent(e);
}

void OrvalisMainWindow::closeEvent(QCloseEvent* e) {
  // The desktop's close button asks the program to end the way it ends on request.
  if (closing_) return e->accept();
  // The close is refused until closing_ is set; until then it only posts the request.
  e->ignore();
  Post(winmsg::kClose, 0, 0);
}

MenuButton::MenuButton(COrvalisCeApp* app, const QString& text, QWidget* parent) : QPushButton(text, parent), app_(app) {}

void MenuButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QPushButton::mousePressEvent(e);
  // A press while the button is still down must not open the menu a second time.
  if (isDown()) return;
  setDown(true);
  app_->ShowMainMenu();
  // Let go of the pushed look once the menu's own handling is over.
  QMetaObject::invokeMethod(this, [this] { setDown(false); }, Qt::QueuedConnection);
}
