/*
 * Builds the dialogs that edit a test's parameters and its comments, together with the small
 * helpers they rest on. Each dialog fills its widgets from the given test definition in its
 * constructor and writes to it again in its own accept(), so leaving through Cancel touches
 * nothing. Text passes through FromRecord on the way in and ToRecord on the way out, and the scan
 * period is turned into a list row and back. The two scan period functions and the name table must
 * keep the same row order.
 */
#include "specvis/sub_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "dialog_parts.h"
#include "editors/number_edit.h"
#include "specvis/specvis_strings.h"

namespace specvis {
namespace {

// The list's rows, in order, with the period each stands for.
constexpr const char* kScanPeriodNames[] = {"125 msec", "250 msec", "500 msec", "1 sec", "2.5 sec", "5 sec",
                                            "10 sec",   "30 sec",   "1 min",    "2 min", "5 min"};

}  // namespace

// Both signals are connected to virtual slots, so OK runs the dialog's own accept() override when
// it has one, and that override has to call QDialog::accept itself. The box is a child of the
// dialog and is deleted with it.
QDialogButtonBox* OkCancel(QDialog* dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  // As the default button, OK also answers the Enter key while an edit box has the focus, which is
  // why accept() can run before that box has lost the focus.
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

QTreeWidget* ReportList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setRootIsDecorated(false);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setAllColumnsShowFocus(true);
  // With the last section stretched, Qt would override the width a caller sets for the last
  // column.
  list->header()->setStretchLastSection(false);
  return list;
}

// Finds the row for a stored period. Stored 100, 200 and 2000 have no row of their own and take
// the neighbouring one, so the way back is not exact: 2000 gives row 4, and ScanPeriodFromIndex(4)
// gives 2500.
int ScanPeriodIndex(int ms) {
  switch (ms) {
    case 100: case 125: return 0;
    case 200: case 250: return 1;
    case 500: return 2;
    case 2000: case 2500: return 4;
    case 5000: return 5;
    case 10000: return 6;
    case 30000: return 7;
    case 60000: return 8;
    case 120000: return 9;
    case 300000: return 10;
    // 1000 has no case of its own and lands here with every unlisted value, so 750 or 0 is shown
    // as "1 sec" too.
    default: return 3;
  }
}

int ScanPeriodFromIndex(int index) {
  constexpr int kPeriods[] = {125, 250, 500, 1000, 2500, 5000, 10000, 30000, 60000, 120000, 300000};
  // A combo box without a current row reports -1, which must not reach the array.
  if (index < 0 || index >= int(std::size(kPeriods))) return 2500;
  return kPeriods[index];
}

// The length is passed along, so a zero byte inside the stored text does not end it.
QString FromRecord(const std::string& latin1) { return QString::fromLatin1(latin1.data(), qsizetype(latin1.size())); }
// Only Latin-1 characters survive this step; a Greek letter typed into a box, for example, is
// lost.
std::string ToRecord(const QString& text) { return text.toLatin1().toStdString(); }

CSpecvisorParameters::CSpecvisorParameters(desktop::CTestDefinition& test, int tcMode, QWidget* parent)
    : QDialog(parent),
      test_(test),
      tcMode_(tcMode),
      scanPeriod_(new QComboBox(this)),
      useSetpoint_(new QCheckBox(this)),
      useProcess_(new QCheckBox(this)),
      averaging_(new QSpinBox(this)),
      settling_(new QSpinBox(this)),
      setpoint_(new desktop::CNumberEdit(this)),
      range_(new desktop::CNumberEdit(this)),
      meanLow_(new desktop::CNumberEdit(this)),
      meanHigh_(new desktop::CNumberEdit(this)),
      process_(new QLineEdit(this)) {
  setWindowTitle("Edit Test Parameters");

  auto* processBox = new QGroupBox("&Process", this);
  auto* processLayout = new QVBoxLayout(processBox);
  processLayout->addWidget(process_);
  processLayout->addWidget(useProcess_);

  auto* setpointBox = new QGroupBox("&Setpoint", this);
  auto* setpointLayout = new QVBoxLayout(setpointBox);
  setpointLayout->addWidget(setpoint_);
  setpointLayout->addWidget(useSetpoint_);

  auto* times = new QFormLayout;
  times->addRow("Settling Time (secs)", settling_);
  times->addRow("Averaging Time (secs)", averaging_);
  auto* scanLabel = new QLabel("S&can Period:", this);
  scanLabel->setBuddy(scanPeriod_);
  times->addRow(scanLabel, scanPeriod_);

  auto* limits = new QFormLayout;
  limits->addRow(QString::fromUtf8("°C Above Setpoint"), meanHigh_);
  limits->addRow(QString::fromUtf8("°C Below Setpoint"), meanLow_);
  limits->addRow("Tolerance On Average Range Value", range_);
  for (QWidget* edit : {static_cast<QWidget*>(meanHigh_), static_cast<QWidget*>(meanLow_), static_cast<QWidget*>(range_)})
    edit->setMinimumWidth(110);

  auto* grid = new QGridLayout;
  grid->addWidget(processBox, 0, 0);
  grid->addWidget(setpointBox, 0, 1);
  grid->addLayout(times, 1, 0);
  grid->addLayout(limits, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancel(this));

  // Rows are appended in table order, which makes the row number the index the two conversion
  // functions use. The list must be filled before a current row can be set.
  for (const char* name : kScanPeriodNames) scanPeriod_->addItem(name);

  // Initialisation, in the order the dialog has always done it.
  useSetpoint_->setText(Text(tcMode_, 53, 51));
  useProcess_->setText(Text(tcMode_, 52, 50));
  useProcess_->setChecked(test_.GetUseChuckProcess() != 0);
  useSetpoint_->setChecked(test_.GetUseChuckSetpoint() != 0);
  setpoint_->SetValue(test_.GetSetpoint());
  // The three limits take no minus sign, while the setpoint above gets no such call because a
  // temperature may lie below zero.
  range_->ForbidNegatives();
  range_->SetValue(test_.GetRangeLimit());
  meanLow_->ForbidNegatives();
  meanLow_->SetValue(test_.GetMeanLowLimit());
  meanHigh_->ForbidNegatives();
  meanHigh_->SetValue(test_.GetMeanHighLimit());
  process_->setText(FromRecord(test_.GetProcess()));
  // The range has to come before the values: a new spin box runs from 0 to 99 and setValue clamps
  // to that, so a stored 120 would show as 99.
  for (QSpinBox* spin : {averaging_, settling_}) spin->setRange(0, kSettleAverageMax);
  // A stored time beyond the spin's range shows (and is stored again) as the range's end.
  averaging_->setValue(int(std::min<uint32_t>(test_.GetAveragingPeriod(), kSettleAverageMax)));
  // The minimum is taken unsigned, before the cast. 4294967295 cast directly would become -1 and
  // show as 0.
  settling_->setValue(int(std::min<uint32_t>(test_.GetSettlingTime(), kSettleAverageMax)));
  scanPeriod_->setCurrentIndex(ScanPeriodIndex(test_.GetScanPeriod()));

  useProcess_->setToolTip(Text(tcMode_, 31, 48));
  useSetpoint_->setToolTip(Text(tcMode_, 33, 49));
  process_->setToolTip(Text(30));
  setpoint_->setToolTip(Text(32));
  settling_->setToolTip(Text(34));
  averaging_->setToolTip(Text(35));
  meanHigh_->setToolTip(Text(36));
  meanLow_->setToolTip(Text(37));
  range_->setToolTip(Text(38));
  scanPeriod_->setToolTip(Text(205));
}

void CSpecvisorParameters::accept() {
  // The focused box has not re-read its text yet when OK comes from the keyboard.
  if (QWidget* focus = focusWidget()) focus->clearFocus();
  // Text still being typed is parsed now, since value() returns the last number that was
  // interpreted.
  averaging_->interpretText();
  settling_->interpretText();
  test_.SetUseChuckProcess(useProcess_->isChecked() ? 1 : 0);
  test_.SetUseChuckSetpoint(useSetpoint_->isChecked() ? 1 : 0);
  test_.SetSetpoint(setpoint_->Value());
  // Negative limits can only be pasted in; they are stored as 0.
  test_.SetRangeLimit(std::max(0.0, range_->Value()));
  test_.SetMeanLowLimit(std::max(0.0, meanLow_->Value()));
  test_.SetMeanHighLimit(std::max(0.0, meanHigh_->Value()));
  test_.SetProcess(ToRecord(process_->text()));
  test_.SetAveragingPeriod(uint32_t(averaging_->value()));
  test_.SetSettlingTime(uint32_t(settling_->value()));
  // The period is stored from the row even if nobody touched the list, so a test holding 2000
  // leaves with 2500.
  test_.SetScanPeriod(ScanPeriodFromIndex(scanPeriod_->currentIndex()));
  // This closes the dialog and reports acceptance to the caller, so it comes after the last
  // setter.
  QDialog::accept();
}

CSpecvisorComments::CSpecvisorComments(desktop::CTestDefinition& test, QWidget* parent)
    : QDialog(parent),
      test_(test),
      start_(new QLineEdit(this)),
      okMean_(new QLineEdit(this)),
      okRange_(new QLineEdit(this)),
      badMean_(new QLineEdit(this)),
      badRange_(new QLineEdit(this)) {
  setWindowTitle("Edit Test Comments");
  auto* form = new QFormLayout;
  form->addRow("Pre-Test Comment", start_);
  form->addRow("Mean Check PASSED", okMean_);
  form->addRow("Mean Check FAILED", badMean_);
  form->addRow("Range Check PASSED", okRange_);
  form->addRow("Range Check FAILED", badRange_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancel(this));
  setMinimumWidth(420);

  start_->setText(FromRecord(test_.GetStartComment()));
  okMean_->setText(FromRecord(test_.GetOkMeanComment()));
  badMean_->setText(FromRecord(test_.GetBadMeanComment()));
  okRange_->setText(FromRecord(test_.GetOkRangeComment()));
  badRange_->setText(FromRecord(test_.GetBadRangeComment()));
  start_->setToolTip(Text(39));
  okMean_->setToolTip(Text(40));
  badMean_->setToolTip(Text(41));
  okRange_->setToolTip(Text(42));
  badRange_->setToolTip(Text(43));
}

// Needs no focus step as the parameters do, because a line edit's text() is current after each
// keystroke.
void CSpecvisorComments::accept() {
  test_.SetStartComment(ToRecord(start_->text()));
  test_.SetOkMeanComment(ToRecord(okMean_->text()));
  test_.SetBadMeanComment(ToRecord(badMean_->text()));
  test_.SetOkRangeComment(ToRecord(okRange_->text()));
  test_.SetBadRangeComment(ToRecord(badRange_->text()));
  QDialog::accept();
}

}  // namespace specvis
