/*
 * Lets the user choose how a sensor configuration is selected, separately for sensors without and
 * with an ID chip: one radio group and one file name for each case. The constructor loads the
 * stored methods and names; Choose, SelectFile and FactorySetting change only the controls. Ok
 * gathers them with Current, has Check test them against the storage card, and stores the methods
 * and names only when nothing is refused. Button ids 2100 to 2102 and 2200 to 2203 link the
 * radios, their array places and the stored methods.
 */
#include "app/sensor_config_options_dialog.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/file_lists.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "engine/helpers.h"
#include "korafile/config_exports.h"
#include "ui/dialog_service.h"

namespace {

// Entry i is the caption of radio i, so the order must follow the button ids; the last entry of
// each table is the choice that uses the file name.
constexpr const char* kNoIdTexts[3] = {"Display selector.", "Cancel operation.", "Always use this selection:"};
constexpr const char* kIdTexts[4] = {"If auto-selection fails, display selector.",
                                     "If auto-selection fails, cancel operation.", "Always display selector.",
                                     "Always use this selection:"};
constexpr int kOptionsWidth = 232, kOptionsHeight = 272;

// Whether a configuration of the card's Wafer Configs folder by that name reads.
bool ConfigurationReads(const std::u16string& name, const std::u16string& root) {
  // An empty root or a name that is not a plain file name is turned down before a path is built.
  if (root.empty() || !IsPlainFileName(name)) return false;
  const std::u16string path = root + CategoryFolder(2) + name;
  CWaferConfig* config = nullptr;
  const uint32_t result = ReadWaferConfigFile(path.c_str(), &config);
  // Only the result matters here, so the object is given back at once, also when the read failed
  // but still delivered one.
  if (config != nullptr) DisposeWaferConfig(config);
  return result == 0;
}

QRadioButton* MakeRadio(QWidget* parent, const char* text, const ControlLook& look) {
  auto* radio = new QRadioButton(QString::fromLatin1(text), parent);
  radio->setFont(look.smallFont);
  SetBackground(radio, look.staticColour);
  // Qt paints a child's background colour only when it is told to fill it.
  radio->setAutoFillBackground(true);
  return radio;
}

}  // namespace

// The methods here are 0, 1 and 3, while the buttons run without a gap: method 3 is button 2102. A
// stored 2 or an unknown value shows as 2100.
int CSensorConfigOptionsDlg::NoIdButtonOf(uint32_t method) {
  switch (method) {
    case 1: return 2101;
    case 3: return 2102;
    default: return 2100;
  }
}

// Here method and button run in step, so 2 gives 2202; anything above 3 shows as 2200.
int CSensorConfigOptionsDlg::IdButtonOf(uint32_t method) { return method <= 3 ? 2200 + int(method) : 2200; }

// Turns the chosen buttons into methods, or returns the string number of a refusal: 311 or 312 for
// an empty name, 309 or 310 for a file that does not read. A name is tested only when its button,
// 2102 or 2203, is chosen. The group without an ID chip goes first, so its refusal is the one
// shown when both fail. Buttons 2102, with a readable file, and 2202 give methods 3 and 2.
SensorConfigCheck CSensorConfigOptionsDlg::Check(const SensorConfigChoice& choice, const std::u16string& storageRoot) {
  SensorConfigCheck check;
  switch (choice.noIdButton) {
    case 2101: check.noIdMethod = 1; break;
    case 2102:
      if (choice.noIdName.empty()) return {311, 0, 0};
      if (!ConfigurationReads(choice.noIdName, storageRoot)) return {309, 0, 0};
      check.noIdMethod = 3;
      break;
    default: check.noIdMethod = 0; break;
  }
  switch (choice.idButton) {
    case 2201: check.idMethod = 1; break;
    case 2202: check.idMethod = 2; break;
    case 2203:
      if (choice.idName.empty()) return {312, 0, 0};
      if (!ConfigurationReads(choice.idName, storageRoot)) return {310, 0, 0};
      check.idMethod = 3;
      break;
    default: check.idMethod = 0; break;
  }
  return check;
}

CSensorConfigOptionsDlg::CSensorConfigOptionsDlg(QWidget* parent, StorageCard& card)
    : HandheldDialog(parent, 0, 0), card_(card) {
  setObjectName(QStringLiteral("sensorConfigOptions_181"));
  setWindowTitle(Str(1));
  // Positions are written for a 232 by 272 window and multiplied by the scale; at scale 2 the
  // window is 464 by 544.
  const int s = look().scale;
  setFixedSize(kOptionsWidth * s, kOptionsHeight * s);
  auto groupLabel = [&](const char* text, int id, const char* name, int y) {
    Place(MakeStatic(this, QString::fromLatin1(text), false, true, look()), id, name, QRect(6 * s, y * s, 220 * s, 14 * s),
          true);
  };
  // Radio buttons with the same parent exclude one another, so without two groups a choice in one
  // half would clear the other.
  auto* noIdGroup = new QButtonGroup(this);
  auto* idGroup = new QButtonGroup(this);
  groupLabel("When sensor has NO ID chip:", kIdNoIdGroup, "noIdGroup_1078", 4);
  for (int i = 0; i < 3; ++i) {
    const QByteArray name = "radio_" + QByteArray::number(kNoIdButtons[i]);
    noIdRadios_[i] = Place(MakeRadio(this, kNoIdTexts[i], look()), kNoIdButtons[i], name.constData(),
                           QRect(10 * s, (20 + 16 * i) * s, 214 * s, 15 * s), true);
    // The group id is the button id, so idClicked can hand its argument straight to Choose.
    noIdGroup->addButton(noIdRadios_[i], kNoIdButtons[i]);
  }
  noIdName_ = Place(new QLineEdit(this), kIdNoIdName, "noIdName_1079", QRect(20 * s, 70 * s, 140 * s, 20 * s), true);
  noIdSelect_ = Place(MakeButton(this, QStringLiteral("Select ...")), kIdNoIdSelect, "noIdSelect_1080",
                      QRect(164 * s, 70 * s, 62 * s, 20 * s), true);
  groupLabel("When sensor DOES have ID chip:", kIdIdGroup, "idGroup_1084", 98);
  for (int i = 0; i < 4; ++i) {
    const QByteArray name = "radio_" + QByteArray::number(kIdButtons[i]);
    idRadios_[i] = Place(MakeRadio(this, kIdTexts[i], look()), kIdButtons[i], name.constData(),
                         QRect(10 * s, (114 + 16 * i) * s, 214 * s, 15 * s), true);
    idGroup->addButton(idRadios_[i], kIdButtons[i]);
  }
  idName_ = Place(new QLineEdit(this), kIdIdName, "idName_1085", QRect(20 * s, 180 * s, 140 * s, 20 * s), true);
  idSelect_ = Place(MakeButton(this, QStringLiteral("Select ...")), kIdIdSelect, "idSelect_1086",
                    QRect(164 * s, 180 * s, 62 * s, 20 * s), true);
  for (QLineEdit* edit : {noIdName_, idName_}) {
    edit->setFont(look().font);
    // The limit also cuts text set by code, such as a name picked in SelectFile.
    edit->setMaxLength(int(kPreselectedConfigChars) - 1);
    SetBackground(edit, look().editColour);
  }
  factory_ = Place(MakeButton(this, QStringLiteral("Factory Setting")), kIdFactory, "factory_1087",
                   QRect(6 * s, 210 * s, 220 * s, 22 * s), true);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1", QRect(6 * s, 242 * s, 106 * s, 22 * s), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(120 * s, 242 * s, 106 * s, 22 * s), true);

  connect(noIdGroup, &QButtonGroup::idClicked, this, [this](int id) { Choose(id); });
  connect(idGroup, &QButtonGroup::idClicked, this, [this](int id) { Choose(id); });
  connect(noIdSelect_, &QPushButton::clicked, this, [this] { SelectFile(false); });
  connect(idSelect_, &QPushButton::clicked, this, [this] { SelectFile(true); });
  connect(factory_, &QPushButton::clicked, this, [this] { FactorySetting(); });
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

  // Both mappings return only ids that radio knows, so the pointer is never null here.
  radio(NoIdButtonOf(GetWaferSelectMethod(false)))->setChecked(true);
  radio(IdButtonOf(GetWaferSelectMethod(true)))->setChecked(true);
  char16_t name[kPreselectedConfigChars + 1] = {};
  GetPreselectedWaferConfig(name, false);
  noIdName_->setText(QString::fromUtf16(name));
  GetPreselectedWaferConfig(name, true);
  idName_->setText(QString::fromUtf16(name));
  // Checking a radio from code does not emit idClicked, so the name fields have to be brought into
  // line here.
  EnableNames();
}

// The id less its group's base is the array index: 2203 gives idRadios_[3]. Other ids give null,
// which Choose allows for.
QRadioButton* CSensorConfigOptionsDlg::radio(int buttonId) const {
  if (buttonId >= 2100 && buttonId <= 2102) return noIdRadios_[buttonId - 2100];
  if (buttonId >= 2200 && buttonId <= 2203) return idRadios_[buttonId - 2200];
  return nullptr;
}

SensorConfigChoice CSensorConfigOptionsDlg::Current() const {
  SensorConfigChoice choice;
  for (int id : kNoIdButtons)
    if (radio(id)->isChecked()) choice.noIdButton = id;
  for (int id : kIdButtons)
    if (radio(id)->isChecked()) choice.idButton = id;
  // Both names are taken whether or not their button is chosen, so Ok stores an unused name too.
  choice.noIdName = noIdName_->text().toStdU16String();
  choice.idName = idName_->text().toStdU16String();
  return choice;
}

// A name can be edited only while the last radio of its group is checked; a disabled field keeps
// its text.
void CSensorConfigOptionsDlg::EnableNames() {
  const bool noId = noIdRadios_[2]->isChecked();
  const bool id = idRadios_[3]->isChecked();
  noIdName_->setEnabled(noId);
  noIdSelect_->setEnabled(noId);
  idName_->setEnabled(id);
  idSelect_->setEnabled(id);
}

void CSensorConfigOptionsDlg::Choose(int buttonId) {
  // A clicked radio is already checked; this serves calls from code. An unknown id changes no
  // radio.
  if (QRadioButton* r = radio(buttonId)) r->setChecked(true);
  EnableNames();
}

void CSensorConfigOptionsDlg::SelectFile(bool hasId) {
  CSelectFileDlg chooser(this, card_, 2, Str(214));
  // Cancelling the chooser leaves the name as it was.
  if (chooser.DoModal() == QDialog::Accepted) nameEdit(hasId)->setText(QString::fromStdU16String(chooser.GetSelectedName()));
}

// After a Yes, only the radios go back to method 0 in both groups. The names stay, and nothing is
// stored until Ok.
void CSensorConfigOptionsDlg::FactorySetting() {
  if (ui::ShowMessageBox(this, Str(308), Str(1), ui::kBoxFlagYesNo | ui::kBoxFlagIconQuestion) != ui::kBoxYes) return;
  radio(2100)->setChecked(true);
  radio(2200)->setChecked(true);
  EnableNames();
}

// Returns false and leaves the dialog open when the choice is refused.
bool CSensorConfigOptionsDlg::Ok() {
  const SensorConfigChoice choice = Current();
  // The card in now, whatever was in when the dialog opened.
  const SensorConfigCheck check = Check(choice, card_.Root());
  if (check.refusal != 0) {
    ui::ShowMessageBox(this, Str(check.refusal), Str(1), ui::kBoxFlagIconExclamation);
    return false;
  }
  // Both groups have passed by now, so a refusal never leaves half of the settings changed.
  SetWaferSelectMethod(check.noIdMethod, false);
  SetWaferSelectMethod(check.idMethod, true);
  SetPreselectedWaferConfig(choice.noIdName.c_str(), false);
  SetPreselectedWaferConfig(choice.idName.c_str(), true);
  done(QDialog::Accepted);
  return true;
}

int CSensorConfigOptionsDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }
