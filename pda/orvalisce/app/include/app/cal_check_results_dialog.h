// Cal Check Results (dialog 122): after a calibration check, how far each resistance standard's
// reading lies from its value, in degrees Celsius. The rows lie on a page that scrolls between the
// title and "degrees Celsius" when a check has more standards than fit there.
#pragma once
#include <string>
#include <vector>

#include "app/handheld_dialog.h"

class CCalPoint;
class QPushButton;
class QScrollArea;

struct CalCheckRow {
  std::u16string number;     // "%2d:" of the standard's place, counted from 1
  std::u16string deviation;  // "%0.3lf", or "Value out of range"
};

class CCalCheckResultsDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 122;
  static constexpr int kIdOk = 1;

  CCalCheckResultsDlg(QWidget* parent, const CCalPoint& point);

  // (reading - standard) in degrees Celsius: / 0.385 below a nominal of 500 ohms, else / 3.75.
  static float Deviation(float reading, float standard, float nominal);
  // One row per standard of the point; a standard without a reading shows "Value out of range".
  static std::vector<CalCheckRow> Rows(const CCalPoint& point);

  const std::vector<CalCheckRow>& rows() const { return rows_; }
  QPushButton* okButton() const { return ok_; }
  // The rows' page scrolls in this area when they are more than it shows.
  QScrollArea* rowsArea() const { return rowsArea_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<CalCheckRow> rows_;
  QFont rowFont_;
  QPushButton* ok_ = nullptr;
  QScrollArea* rowsArea_ = nullptr;
};
