// The base of the handheld program's dialogs (log-on's PIN keypad, the Y-limit editor, the file
// lists, the comment and rename dialogs, timed set-up, About, sensor options, calibration results).
// What they share: a fixed size given in the dialog units of the handheld's dialog font (Tahoma 8
// point at the current screen scale, so the same units give twice the pixels at scale 2), centred on
// the handheld screen when shown, the frame colour behind everything, the program's fonts, and a
// title drawn centred at the top in Tahoma 18 point bold for the dialogs that have one. A dialog adds
// its controls in its constructor, placed with DialogRect, and keeps its rules in small functions a
// test can call without clicking.
#pragma once
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>

#include "app/ui_helpers.h"

// The frame colour of the handheld's dialogs and data display.
inline const QColor kFrameBlue(81, 81, 255);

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
  const QFont& titleFont() const { return titleFont_; }
  // The height of the title band at the top (0 without a title).
  int TitleHeight() const;

 protected:
  void showEvent(QShowEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  QString title_;
  ControlLook look_;
  QFont titleFont_;
};
