/*
 * Restricts a test to wafers by part number, by exact serial and part pair, or not at all.
 * ScanWaferConfigs reads the wafer files of a folder into two catalogues, from which SwitchMode
 * builds the rows of the mode shown. The visible selection lives only in the list until
 * SaveSelection copies it to the vector for that mode, so it must run before the rows go or the
 * result is stored. The test itself is written only in accept.
 */
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialog_parts.h"
#include "editors/wafer_reader.h"
#include "platform/desktop_root.h"
#include "platform/folder_listing.h"
#include "specvis/selection_dialogs.h"
#include "specvis/specvis_strings.h"
#include "specvis/sub_dialogs.h"

namespace specvis {

std::filesystem::path WaferConfigFolder() { return platform::DesktopRoot() / "Veltrane" / "Configs"; }

WaferCatalogues ScanWaferConfigs(const std::filesystem::path& folder) {
  WaferCatalogues out;
  // Without regard to case (the handheld writes ".WAF") and in name order, so the order of equal
  // serial numbers is the same on every machine.
  std::vector<platform::FolderEntry> entries;
  // A folder that cannot be listed gives empty catalogues, and the dialog then opens without rows
  // to choose from.
  if (platform::ListFolder(folder, u"*.waf", platform::kListFiles, entries) != 0) return out;
  for (const auto& entry : entries) {
    desktop::WaferRecord record{};
    const std::string path = (folder / entry.hostName).string();
    if (desktop::ReadWaferFile(path.c_str(), &record, nullptr) == desktop::kWaferOk) {
      // A missing number counts as an empty text, so the file still gets its place in both
      // catalogues.
      const std::string part = record.partNumber ? record.partNumber : "";
      const std::string serial = record.serialNumber ? record.serialNumber : "";
      // Part numbers: ascending, byte order (case matters), each once.
      auto at = std::find_if(out.parts.begin(), out.parts.end(), [&](const std::string& p) { return p >= part; });
      // The search stops at the first part not below the new one. With A and C present, B goes in
      // before C, while a second C finds its equal and is left out.
      if (at == out.parts.end() || *at != part) out.parts.insert(at, part);
      // Pairs: by serial number; a serial met again goes after those already there.
      auto pairAt = std::find_if(out.pairs.begin(), out.pairs.end(), [&](const auto& p) { return p.first > serial; });
      out.pairs.insert(pairAt, {serial, part});
    }
    // Runs for each file, whether or not the read succeeded, before the next turn makes a new
    // record.
    desktop::FreeWaferRecord(&record);
  }
  return out;
}

CSelectWafers::CSelectWafers(desktop::CTestDefinition& test, QWidget* parent, const std::filesystem::path& folder)
    : QDialog(parent),
      test_(test),
      list_(ReportList(this)),
      any_(new QRadioButton("Allow &Any Wafer", this)),
      byPart_(new QRadioButton("Restrict by &Part Number", this)),
      bySerial_(new QRadioButton("Restrict by &Serial Number", this)),
      all_(new QPushButton("Select A&ll", this)),
      none_(new QPushButton("Select &None", this)) {
  setWindowTitle("Select Wafers");

  auto* frame = new QGroupBox(this);  // 1030
  auto* radios = new QVBoxLayout(frame);
  radios->addWidget(any_);
  radios->addWidget(byPart_);
  radios->addWidget(bySerial_);
  auto* side = new QVBoxLayout;
  side->addWidget(frame);
  side->addWidget(all_);
  side->addWidget(none_);
  side->addStretch();
  QDialogButtonBox* buttons = OkCancel(this);
  side->addWidget(buttons);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(side);
  for (QPushButton* b : {all_, none_}) b->setAutoDefault(false);
  resize(600, 360);

  connect(all_, &QPushButton::clicked, this, [this] { SelectAll(true); });
  connect(none_, &QPushButton::clicked, this, [this] { SelectAll(false); });
  // The radios use clicked, which setChecked does not send, so checking the first radio below does
  // not run SwitchMode before the catalogues are read.
  const std::pair<QRadioButton*, int> modes[] = {{any_, kAnyWafer}, {byPart_, kByPart}, {bySerial_, kBySerial}};
  for (const auto& [radio, m] : modes)
    connect(radio, &QRadioButton::clicked, this, [this, m = m] { SwitchMode(m); });

  // Both stored selections are loaded, whatever the mode, so the one not shown is kept and written
  // back by accept.
  selectedParts_ = test_.GetWaferPartNums();
  selectedSerials_ = test_.GetWaferSerialNums();
  // The any-wafer flag wins over the serial flag. With any-wafer 0 and any-serial 1 the mode is by
  // part; with both 0 it is by serial number.
  const int testMode = test_.GetAllowAnyWafer() ? kAnyWafer : test_.GetAllowAnySerialNum() ? kByPart : kBySerial;
  (testMode == kAnyWafer ? any_ : testMode == kByPart ? byPart_ : bySerial_)->setChecked(true);
  // SwitchMode first saves the selection of the mode it leaves. Starting from any-wafer makes that
  // save do nothing; another value would replace a selection just loaded with that of the still
  // empty list.
  mode_ = kAnyWafer;
  catalogues_ = ScanWaferConfigs(folder);
  SwitchMode(testMode);

  list_->setToolTip(Text(178));
  any_->setToolTip(Text(180));
  byPart_->setToolTip(Text(181));
  bySerial_->setToolTip(Text(182));
  all_->setToolTip(Text(183));
  none_->setToolTip(Text(184));
}

// Replaces the vector of the mode being shown with the rows now selected. A stored entry that has
// no row in the catalogue therefore drops out once its mode is left or accepted.
void CSelectWafers::SaveSelection() {
  if (mode_ == kAnyWafer) return;
  std::vector<std::string> saved;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = list_->topLevelItem(row);
    if (!item->isSelected()) continue;
    // A pair is stored as serial followed directly by part, so 12 and AB give 12AB. SwitchMode
    // joins them the same way to find the rows to select, and the two must stay alike.
    if (mode_ == kByPart)
      saved.push_back(ToRecord(item->text(0)));
    else
      saved.push_back(ToRecord(item->text(0)) + ToRecord(item->text(1)));
  }
  (mode_ == kByPart ? selectedParts_ : selectedSerials_) = std::move(saved);
}

void CSelectWafers::SwitchMode(int mode) {
  // mode_ still names the old mode here, and the old rows are still in the list; both are needed
  // to save into the right vector.
  SaveSelection();
  list_->clear();
  if (mode == kAnyWafer) {
    list_->setColumnCount(1);
    list_->setHeaderLabels({Text(169)});
    // This row is a message and not a wafer. The list is disabled, and SaveSelection and SelectAll
    // do nothing in this mode.
    list_->addTopLevelItem(new QTreeWidgetItem(QStringList{Text(170)}));
    list_->setEnabled(false);
  } else if (mode == kByPart) {
    list_->setColumnCount(1);
    list_->setHeaderLabels({Text(168)});
    list_->setEnabled(true);
    for (const auto& part : catalogues_.parts) {
      auto* item = new QTreeWidgetItem(QStringList{FromRecord(part)});
      list_->addTopLevelItem(item);
      item->setSelected(std::find(selectedParts_.begin(), selectedParts_.end(), part) != selectedParts_.end());
    }
  } else {
    list_->setColumnCount(2);
    list_->setHeaderLabels({Text(169), Text(168)});
    list_->setEnabled(true);
    for (const auto& [serial, part] : catalogues_.pairs) {
      auto* item = new QTreeWidgetItem(QStringList{FromRecord(serial), FromRecord(part)});
      list_->addTopLevelItem(item);
      const std::string entry = serial + part;
      item->setSelected(std::find(selectedSerials_.begin(), selectedSerials_.end(), entry) != selectedSerials_.end());
    }
  }
  mode_ = mode;
  SizeColumns();
}

void CSelectWafers::SizeColumns() {
  const int width = list_->viewport()->width();
  if (list_->columnCount() == 1) {
    list_->setColumnWidth(0, width);
  } else {
    list_->setColumnWidth(0, width / 2);
    list_->setColumnWidth(1, width / 2);
  }
}

void CSelectWafers::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The constructor sized the columns before the layout had given the list its width, so they are
  // sized again on showing.
  SizeColumns();
}

void CSelectWafers::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  SizeColumns();
}

void CSelectWafers::SelectAll(bool select) {
  if (mode_ == kAnyWafer) return;
  for (int row = 0; row < list_->topLevelItemCount(); ++row) list_->topLevelItem(row)->setSelected(select);
}

void CSelectWafers::accept() {
  // For any-wafer the any-serial flag keeps its earlier value, as it has no say while all wafers
  // are allowed.
  if (mode_ == kAnyWafer) {
    test_.SetAllowAnyWafer(1);
  } else {
    test_.SetAllowAnyWafer(0);
    test_.SetAllowAnySerialNum(mode_ == kByPart ? 1 : 0);
  }
  // Picks up the rows selected since the last mode change. The other mode's vector goes out as it
  // was when that mode was last left, or as loaded.
  SaveSelection();
  test_.SetWaferPartNums(selectedParts_);
  test_.SetWaferSerialNums(selectedSerials_);
  QDialog::accept();
}

}  // namespace specvis
