#include "app/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include "app/orvalisce_app.h"
#include "app/window_messages.h"

namespace {

// A window message travelling through Qt's event queue.
class PostedMessage : public QEvent {
 public:
  static QEvent::Type TypeId() {
    static const int type = QEvent::registerEventType();
    return QEvent::Type(type);
  }
  PostedMessage(uint32_t m, uint64_t w, int64_t l) : QEvent(TypeId()), message(m), wParam(w), lParam(l) {}
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

}  // namespace

OrvalisMainWindow::OrvalisMainWindow(COrvalisCeApp* app, int width, int height) : QWidget(nullptr), app_(app) {
  setFixedSize(width, height);
  setAttribute(Qt::WA_OpaquePaintEvent);
  EnsureSurface();
}

OrvalisMainWindow::~OrvalisMainWindow() = default;

void OrvalisMainWindow::EnsureSurface() {
  const qreal ratio = devicePixelRatioF();
  const QSize pixels(int(width() * ratio + 0.5), int(height() * ratio + 0.5));
  if (surface_.size() == pixels && surface_.devicePixelRatio() == ratio) return;
  surface_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  surface_.setDevicePixelRatio(ratio);
  surface_.fill(Qt::white);
  paintPending_ = true;
}

void OrvalisMainWindow::Post(uint32_t message, uint64_t wParam, int64_t lParam) {
  QCoreApplication::postEvent(this, new PostedMessage(message, wParam, lParam));
}

void OrvalisMainWindow::Invalidate() {
  paintPending_ = true;
  update();
}

void OrvalisMainWindow::FlushDirect(const QRect& area) { update(area); }

void OrvalisMainWindow::PaintNow() {
  EnsureSurface();
  if (!paintPending_) return;
  paintPending_ = false;
  QPainter dc(&surface_);
  app_->OnPaint(dc);
}

bool OrvalisMainWindow::event(QEvent* e) {
  if (e->type() == PostedMessage::TypeId()) {
    auto* m = static_cast<PostedMessage*>(e);
    OrvalisWndProc(this, m->message, m->wParam, m->lParam);
    return true;
  }
  return QWidget::event(e);
}

void OrvalisMainWindow::paintEvent(QPaintEvent* e) {
  PaintNow();
  QPainter p(this);
  p.drawImage(e->rect(), surface_, QRectF(QPointF(e->rect().topLeft()) * surface_.devicePixelRatio(),
                                          QSizeF(e->rect().size()) * surface_.devicePixelRatio()));
}

void OrvalisMainWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  const QPoint at = e->position().toPoint();
  OrvalisWndProc(this, winmsg::kLButtonDown, 0, winmsg::PointParam(at.x(), at.y()));
}

int OrvalisMainWindow::StartTimer(uint32_t id, uint32_t ms) {
  StopTimer(id);
  const int qtId = startTimer(int(ms));
  if (qtId != 0) timers_[qtId] = id;
  return qtId;
}

void OrvalisMainWindow::StopTimer(uint32_t id) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second == id) {
      killTimer(it->first);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool OrvalisMainWindow::TimerRunning(uint32_t id) const {
  for (const auto& t : timers_)
    if (t.second == id) return true;
  return false;
}

void OrvalisMainWindow::timerEvent(QTimerEvent* e) {
  auto it = timers_.find(e->timerId());
  if (it == timers_.end()) return QWidget::timerEvent(e);
  OrvalisWndProc(this, winmsg::kTimer, it->second, 0);
}

void OrvalisMainWindow::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange && isActiveWindow()) OrvalisWndProc(this, winmsg::kActivate, 1, 0);
  QWidget::changeEvent(e);
}

void OrvalisMainWindow::closeEvent(QCloseEvent* e) {
  // The desktop's close button asks the program to end the way it ends on request.
  if (closing_) return e->accept();
  e->ignore();
  Post(winmsg::kClose, 0, 0);
}

MenuButton::MenuButton(COrvalisCeApp* app, const QString& text, QWidget* parent) : QPushButton(text, parent), app_(app) {}

void MenuButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QPushButton::mousePressEvent(e);
  if (isDown()) return;
  setDown(true);
  app_->ShowMainMenu();
  // Let go of the pushed look once the menu's own handling is over.
  QMetaObject::invokeMethod(this, [this] { setDown(false); }, Qt::QueuedConnection);
}
