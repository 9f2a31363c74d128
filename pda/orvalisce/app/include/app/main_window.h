// The Qt side of the main window: a fixed-size top-level widget that hands its events to
// COrvalisCeApp::MainWindowProc as window messages, and keeps a back buffer of the handheld screen
// (the window's painting and the timer's drawing go there; the widget shows it).
#pragma once
#include <QImage>
#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "ui/gui_bridge.h"
#include "ui/timer_set.h"

class COrvalisCeApp;

class OrvalisMainWindow : public QWidget {
 public:
  OrvalisMainWindow(COrvalisCeApp* app, int width, int height);
  ~OrvalisMainWindow() override;

  // The window's bridge: what other threads post or send to it goes through here, in order. Closed
  // when the window goes, so that a thread still holding it posts into nothing.
  const std::shared_ptr<ui::GuiBridge>& bridge() const { return bridge_; }
  // Queues a message for the window procedure (any thread); false once the bridge is closed.
  bool Post(uint32_t message, uint64_t wParam, int64_t lParam);
  // Marks the whole window for painting; the painting runs before the next frame is shown.
  void Invalidate();
  // A painter on the back buffer for drawing outside the painting (the timer's clock and gauge);
  // call FlushDirect with the area drawn once done.
  QImage& surface() { return surface_; }
  void FlushDirect(const QRect& area);
  // Runs the pending painting now (tests and screenshots read the back buffer after it).
  void PaintNow();

  bool StartTimer(uint32_t id, uint32_t ms);
  void StopTimer(uint32_t id);
  bool TimerRunning(uint32_t id) const;

  // Set while the window is being destroyed: a close then ends the window without asking.
  void SetClosing() { closing_ = true; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void EnsureSurface();
  COrvalisCeApp* app_;
  QImage surface_;
  bool paintPending_ = true;
  bool closing_ = false;
  std::shared_ptr<ui::GuiBridge> bridge_;
  ui::TimerSet* timers_ = nullptr;
};

// The Menu button: a tap while it already looks pushed is ignored; otherwise it takes the pushed
// look, shows the main menu and lets go of the look once the menu is done. Other input is the
// button's own.
class MenuButton : public QPushButton {
 public:
  MenuButton(COrvalisCeApp* app, const QString& text, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  COrvalisCeApp* app_;
};
