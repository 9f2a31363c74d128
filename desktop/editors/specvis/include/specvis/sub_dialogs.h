// The test editor's two small dialogs: the parameters and the comments of a test. Each works on
// the working copy the editor hands it and writes into it only on OK. The record's texts are 8-bit
// (Latin-1) and are shown and read back as such.
#pragma once
#include <QDialog>

#include "editors/test_def.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace desktop {
class CNumberEdit;
}

namespace specvis {

// The scan-period list's index for a stored period (every unlisted value, 1000 among them, is the
// "1 sec" row), and the period stored for an index (any unlisted index, and no selection, 2500).
int ScanPeriodIndex(int ms);
int ScanPeriodFromIndex(int index);
inline constexpr int kSettleAverageMax = 32767;

QString FromRecord(const std::string& latin1);
std::string ToRecord(const QString& text);

class CSpecvisorParameters : public QDialog {
 public:
  CSpecvisorParameters(desktop::CTestDefinition& test, int tcMode, QWidget* parent = nullptr);

  // The controls by their ids, for the editor's tests.
  QComboBox* scanPeriod() const { return scanPeriod_; }  // 1031
  QCheckBox* useChuckSetpoint() const { return useSetpoint_; }  // 1002
  QCheckBox* useChuckProcess() const { return useProcess_; }  // 1001
  QSpinBox* averaging() const { return averaging_; }  // 1011 (its edit 1009)
  QSpinBox* settling() const { return settling_; }  // 1010 (its edit 1008)
  desktop::CNumberEdit* setpoint() const { return setpoint_; }  // 1003
  desktop::CNumberEdit* rangeLimit() const { return range_; }  // 1007
  desktop::CNumberEdit* meanLowLimit() const { return meanLow_; }  // 1006
  desktop::CNumberEdit* meanHighLimit() const { return meanHigh_; }  // 1005
  QLineEdit* process() const { return process_; }  // 1004

  void accept() override;

 private:
  desktop::CTestDefinition& test_;
  int tcMode_;
  QComboBox* scanPeriod_;
  QCheckBox* useSetpoint_;
  QCheckBox* useProcess_;
  QSpinBox* averaging_;
  QSpinBox* settling_;
  desktop::CNumberEdit* setpoint_;
  desktop::CNumberEdit* range_;
  desktop::CNumberEdit* meanLow_;
  desktop::CNumberEdit* meanHigh_;
  QLineEdit* process_;
};

class CSpecvisorComments : public QDialog {
 public:
  explicit CSpecvisorComments(desktop::CTestDefinition& test, QWidget* parent = nullptr);

  QLineEdit* startComment() const { return start_; }  // 1000
  QLineEdit* okMeanComment() const { return okMean_; }  // 1001
  QLineEdit* okRangeComment() const { return okRange_; }  // 1002
  QLineEdit* badMeanComment() const { return badMean_; }  // 1003
  QLineEdit* badRangeComment() const { return badRange_; }  // 1004

  void accept() override;

 private:
  desktop::CTestDefinition& test_;
  QLineEdit* start_;
  QLineEdit* okMean_;
  QLineEdit* okRange_;
  QLineEdit* badMean_;
  QLineEdit* badRange_;
};

}  // namespace specvis
