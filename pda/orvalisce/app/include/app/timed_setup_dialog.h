// Set Up Timed Measurement (dialog 121): a duration of up to 99:59:59 set digit by digit with an up
// and a down button per digit (each pair drawn as one tall digit), whether to log, and what to do
// when the time is up. Start hands the choices to the application object and asks the main window
// to start the timed measurement.
#pragma once
#include <QImage>
#include <array>
#include <cstdint>
#include <functional>

#include "app/handheld_dialog.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class COrvalisCeApp;

class CTimedSetupDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 121;
  static constexpr int kIdStart = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdLogData = 1026;
  static constexpr int kIdFirstDigitButton = 1033;  // to 1044: up and down of each digit in turn
  static constexpr int kIdLastDigitButton = 1044;
  static constexpr int kIdWhenComplete = 1045;
  static constexpr int32_t kMaxDuration = 359999;  // 99:59:59
  // The combo's texts in order: stay ready, log off, power down, log off and power down.
  static constexpr uint32_t kActionStrings[4] = {139, 138, 137, 136};

  // Over the application object's last choices; Start stores the new ones there and sends the main
  // window its start.
  CTimedSetupDlg(QWidget* parent, COrvalisCeApp& app);

  // The rules of the digits, as the buttons apply them.
  static int32_t Clamp(int64_t seconds);
  // Hours tens and units, minutes tens and units, seconds tens and units.
  static std::array<int, 6> Split(int32_t seconds);
  // The duration after a press of one of the twelve buttons (an unknown id changes nothing).
  static int32_t Press(int32_t seconds, int buttonId);

  // Presses a digit button as a click does.
  void PressButton(int buttonId);
  // Start as the button runs it: true when the dialog ended with the choices stored.
  bool Start();
  int DoModal();

  int32_t duration() const { return duration_; }
  QPushButton* digitButton(int buttonId) const { return digitButtons_[buttonId - kIdFirstDigitButton]; }
  QCheckBox* logData() const { return logData_; }
  QComboBox* whenComplete() const { return whenComplete_; }
  QPushButton* startButton() const { return start_; }
  QPushButton* cancelButton() const { return cancel_; }
  // The place of a digit's pair of buttons (both halves) in the dialog.
  QRect DigitRect(int digit) const;
  // The picture each pair shows now.
  QImage DigitImage(int digit) const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  COrvalisCeApp& app_;
  int32_t duration_ = 0;
  std::array<int, 6> digits_{};
  QPushButton* digitButtons_[12] = {};
  QCheckBox* logData_ = nullptr;
  QComboBox* whenComplete_ = nullptr;
  QLabel* whenLabel_ = nullptr;
  QPushButton* start_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
