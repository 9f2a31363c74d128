// The base of the handheld program's dialogs (log-on's PIN keypad, the Y-limit editor, the file
// lists, the comment and rename dialogs, timed set-up, About, sensor options, calibration results).
// What they share: a fixed size given in the dialog units of the handheld's dialog font (Tahoma 8
// point at the current screen scale, so the same units give twice the pixels at scale 2), centred on
// the handheld screen when shown, the frame colour behind everything, the program's fonts, and a
// title drawn centred at the top in Tahoma 18 point bold for the dialogs that have one. A dialog adds
// its controls in its constructor, placed with DialogRect, and keeps its rules in small functions a
// test can call without clicking. A dialog is never larger than the handheld screen (the dialog font
// here is not the device's, so dialog units can come out larger): a dialog places its bottom row
// from its height, not from its height in dialog units.
//
// What every dialog of the handheld answers (its run function and the window's wrapper of it alike):
// QDialog::Accepted for OK, QDialog::Rejected for Cancel, Escape, its close and an end from outside
// (the program asked to end: ui::RunModalDialog with QDialog::Rejected). A dialog with more than one
// way on answers the id of the button chosen, never 0. So no caller can take a Cancel for an OK;
// where another party wants its own values (the executive's question, its file chooser), the window
// turns the answer into them at that one place. Message boxes answer their button ids (ui::kBoxYes).
// A dialog that asks for a value (the PIN keypad) gives the value, or -1 when cancelled.
#pragma once
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <vector>

#include "app/ui_helpers.h"

// The frame colour of the handheld's dialogs and data display.
inline const QColor kFrameBlue(81, 81, 255);

// The shell's full-screen function that every dialog calls three times on each activation: hide the
// start icon, the input panel's button and the task bar. This desktop has none of them, so a call
// changes nothing; while a test holds a FullScreenCallRecorder, each call is kept in it.
inline constexpr uint32_t kFullScreenHideStartIcon = 0x20;
inline constexpr uint32_t kFullScreenHideSipButton = 0x8;
inline constexpr uint32_t kFullScreenHideTaskBar = 0x2;
struct FullScreenCall {
  const QWidget* window;
  uint32_t flags;
};
void FullScreenCallOn(const QWidget* window, uint32_t flags);
// The calls made on the GUI thread while it lives, oldest first. Nothing is kept without one: the
// program holds none, so no record grows with its life or keeps windows that have gone. One at a
// time; GUI thread only.
class FullScreenCallRecorder {
 public:
  FullScreenCallRecorder();
  ~FullScreenCallRecorder();
  FullScreenCallRecorder(const FullScreenCallRecorder&) = delete;
  FullScreenCallRecorder& operator=(const FullScreenCallRecorder&) = delete;
  const std::vector<FullScreenCall>& calls() const { return calls_; }
  void clear() { calls_.clear(); }

 private:
  friend void FullScreenCallOn(const QWidget* window, uint32_t flags);
  std::vector<FullScreenCall> calls_;
  FullScreenCallRecorder* previous_ = nullptr;
};

class HandheldDialog : public QDialog {
 public:
  HandheldDialog(QWidget* parent, int widthDlu, int heightDlu, const QString& title = QString());

  // Pixels of a size in dialog units, and of a rectangle, at the current screen scale.
  static QSize DialogUnitsToPixels(int widthDlu, int heightDlu);
  static QRect DialogRect(int xDlu, int yDlu, int widthDlu, int heightDlu);
  // The dialog font's base units (average character width, height) at the current scale.
  static QSize DialogBaseUnits();

  const QString& title() const { return title_; }
  const ControlLook& look() const { return look_; }
  // The title's font: Tahoma 18 point bold, smaller where the title would not fit the dialog's width.
  QFont titleFont() const;
  // The height of the title band at the top (0 without a title).
  int TitleHeight() const;
  // Fixes the dialog's size in pixels, never larger than the handheld screen.
  void SetFixedScreenSize(QSize size);

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QString title_;
  ControlLook look_;
  QFont titleFont_;
};
