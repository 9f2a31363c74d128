/*
 * Lets the user pick the rows a test may be used with, or allow all of them. The list is flat, one
 * row for each module of each system, and a row's position is the number the test stores. The
 * constructor fills it from the systems held in the test, or asks for a system list file when
 * there are none. A new list and the allow-all flag go into the test at once, the selected rows
 * only in accept, so the caller must hand in a copy it can drop.
 */
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "dialog_parts.h"
#include "editors/editor_frame.h"
#include "editors/track_file.h"
#include "specvis/selection_dialogs.h"
#include "specvis/specvis_strings.h"
#include "specvis/sub_dialogs.h"
#include "ui/dialog_service.h"

namespace specvis {

CChuckSelectDlg::CChuckSelectDlg(CEditorFrameDlg& editor, desktop::CTestDefinition& test, int tcMode, QWidget* parent)
    : QDialog(parent),
      editor_(editor),
      test_(test),
      tcMode_(tcMode),
      choose_(new QPushButton(Text(tcMode, 197, 198), this)),
      allowAll_(new QCheckBox(Text(tcMode, 199, 200), this)),
      list_(ReportList(this)) {
  setWindowTitle(Text(tcMode, 195, 196));
  choose_->setAutoDefault(false);
  QDialogButtonBox* buttons = OkCancel(this);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(choose_);
  row->addWidget(allowAll_);
  row->addStretch();
  row->addWidget(buttons);
  layout->addLayout(row);
  resize(560, 340);

  connect(choose_, &QPushButton::clicked, this, [this] { ChooseSystemList(); });
  connect(allowAll_, &QCheckBox::toggled, this, [this](bool on) {
    test_.SetAllowAnyChuck(on ? 1 : 0);
    list_->setEnabled(!on);
  });

  if (tcMode_) {
    list_->setColumnCount(1);
    list_->setHeaderLabels({Text(204)});
  } else {
    list_->setColumnCount(2);
    list_->setHeaderLabels({Text(166), Text(167)});
  }
  const std::vector<desktop::TrackEntry> copy = test_.GetTrackList();
  if (!copy.empty())
    Fill(copy, test_.GetAllowableTracksChucks());
  else
    ChooseSystemList();
  // toggled comes only when the state changes. With the flag at 0 the box is already clear and the
  // handler does not run, so the list's enabled state is set here as well.
  allowAll_->setChecked(test_.GetAllowAnyChuck() != 0);
  list_->setEnabled(!allowAll_->isChecked());

  list_->setToolTip(Text(tcMode_, 175, 201));
  choose_->setToolTip(Text(tcMode_, 176, 202));
  allowAll_->setToolTip(Text(tcMode_, 177, 203));
}

void CChuckSelectDlg::Fill(const std::vector<desktop::TrackEntry>& systems, const std::vector<int32_t>& selected) {
  int32_t index = 0;
  for (const auto& system : systems) {
    // The index runs on across systems and does not restart: after a system with two modules, the
    // next system's first module is number 2. A system without modules takes no number.
    for (const auto& module : system.modules) {
      QStringList columns{FromRecord(module.GetName())};
      if (!tcMode_) columns << FromRecord(system.system.GetName());
      auto* item = new QTreeWidgetItem(columns);
      // The item must be in the list before it is selected, since an item outside a tree ignores
      // setSelected.
      list_->addTopLevelItem(item);
      item->setSelected(std::find(selected.begin(), selected.end(), index) != selected.end());
      ++index;
    }
  }
  SizeColumns();
}

void CChuckSelectDlg::SizeColumns() {
  const int width = list_->viewport()->width();
  if (tcMode_) {
    list_->setColumnWidth(0, width);
  } else {
    list_->setColumnWidth(0, width / 2);
    // The second column takes the odd pixel: a width of 301 gives 150 and 151.
    list_->setColumnWidth(1, width - width / 2);
  }
}

void CChuckSelectDlg::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  SizeColumns();
}

void CChuckSelectDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  SizeColumns();
}

void CChuckSelectDlg::ShowError(int stringId) {
  editor_.ShowMessage(Text(stringId), Text(124), ui::kBoxFlagOk | ui::kBoxFlagIconExclamation);
}

void CChuckSelectDlg::ChooseSystemList() {
  // Busy from the file dialog to the end of the read.
  CEditorFrameDlg::BusyHold hold(editor_);
  const std::optional<QString> chosen =
      editor_.RunFileDialog(false, Text(179), QStringLiteral("System List Files (*.stm);;All Files (*)"));
  if (!chosen) return;
  desktop::CTrackFile file;
  if (!file.Open(chosen->toStdString(), false)) {
    ShowError(123);
    return;
  }
  if (!file.IsValidFile()) {
    ShowError(122);
    return;
  }
  // Read into a local list, so that a failed or empty read leaves the test and the rows as they
  // were.
  std::vector<desktop::TrackEntry> systems;
  if (file.ReadTrackList(systems) != desktop::kReadOk) {
    ShowError(121);
    return;
  }
  if (systems.empty()) {
    ShowError(120);
    return;
  }
  list_->clear();
  test_.SetTrackList(systems);
  // The stored row selection is left for OK to replace.
  Fill(systems, {});
}

void CChuckSelectDlg::accept() {
  std::vector<int32_t> rows;
  // Row numbers equal the indexes Fill counted, because the rows stay in the order it added them.
  for (int row = 0; row < list_->topLevelItemCount(); ++row)
    if (list_->topLevelItem(row)->isSelected()) rows.push_back(row);
  test_.SetAllowableTracksChucks(std::move(rows));
  list_->clear();
  QDialog::accept();
}

void CChuckSelectDlg::reject() {
  list_->clear();
  QDialog::reject();
}

}  // namespace specvis
