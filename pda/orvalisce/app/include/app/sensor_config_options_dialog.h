// Sensor Config Options (dialog 181): how the measurement picks a sensor configuration, once for
// sensors without an ID chip and once for sensors with one; either group may name a configuration
// of the card to use always. OK writes the choices only when both groups can be used.
#pragma once
#include <QString>
#include <cstdint>
#include <string>

#include "app/handheld_dialog.h"

class QLineEdit;
class QPushButton;
class QRadioButton;
class StorageCard;

// What the two groups show: the checked button of each and the names in their edits.
struct SensorConfigChoice {
  int noIdButton = 2100;  // 2100, 2101 or 2102
  std::u16string noIdName;
  int idButton = 2200;    // 2200 to 2203
  std::u16string idName;
};

// The two methods the choice stands for, or the string of the reason it cannot be used.
struct SensorConfigCheck {
  uint32_t refusal = 0;   // 0, 309, 310, 311 or 312
  uint32_t noIdMethod = 0;
  uint32_t idMethod = 0;
};

class CSensorConfigOptionsDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 181;
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdNoIdGroup = 1078;
  static constexpr int kIdNoIdName = 1079;
  static constexpr int kIdNoIdSelect = 1080;
  static constexpr int kIdIdGroup = 1084;
  static constexpr int kIdIdName = 1085;
  static constexpr int kIdIdSelect = 1086;
  static constexpr int kIdFactory = 1087;
  static constexpr int kNoIdButtons[3] = {2100, 2101, 2102};
  static constexpr int kIdButtons[4] = {2200, 2201, 2202, 2203};

  // Its chooser and OK use the card's storage root as it is when they run.
  CSensorConfigOptionsDlg(QWidget* parent, StorageCard& card);

  // The buttons of the stored methods (no-ID 0 and 2 both show 2100; an unknown method shows 0's).
  static int NoIdButtonOf(uint32_t method);
  static int IdButtonOf(uint32_t method);
  // The no-ID group first: each "Always use this selection" needs a name of a configuration in the
  // card's Wafer Configs folder that reads.
  static SensorConfigCheck Check(const SensorConfigChoice& choice, const std::u16string& storageRoot);

  SensorConfigChoice Current() const;
  // The buttons' actions, as their clicks run them.
  void Choose(int buttonId);
  void SelectFile(bool hasId);
  void FactorySetting();
  // OK: true when the choices were written and the dialog ended.
  bool Ok();
  // QDialog::Accepted on OK, QDialog::Rejected on Cancel.
  int DoModal();

  QRadioButton* radio(int buttonId) const;
  QLineEdit* nameEdit(bool hasId) const { return hasId ? idName_ : noIdName_; }
  QPushButton* selectButton(bool hasId) const { return hasId ? idSelect_ : noIdSelect_; }
  QPushButton* factoryButton() const { return factory_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  void reject() override { done(QDialog::Rejected); }

 private:
  void EnableNames();

  StorageCard& card_;
  QRadioButton* noIdRadios_[3] = {};
  QRadioButton* idRadios_[4] = {};
  QLineEdit* noIdName_ = nullptr;
  QLineEdit* idName_ = nullptr;
  QPushButton* noIdSelect_ = nullptr;
  QPushButton* idSelect_ = nullptr;
  QPushButton* factory_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};
