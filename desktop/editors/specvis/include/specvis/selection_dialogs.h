// The test editor's two selection dialogs: the modules (or systems) of an embedded system list on
// which a test may run, and the wafers it may run with. Both work on the editor's working copy of
// the test; the editor keeps or drops the copy on OK or Cancel.
#pragma once
#include <QDialog>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "editors/test_def.h"

class QCheckBox;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class CEditorFrameDlg;

namespace specvis {

// The fixed folder of wafer configurations that the wafer dialog offers: Veltrane/Configs under
// the desktop root.
std::filesystem::path WaferConfigFolder();

// The catalogues of a folder's ".waf" files (any case), read in name order; files that do not
// read are left out. Part numbers ascending in byte order without duplicates; pairs (serial, part)
// ordered by serial, equal serials in the order found.
struct WaferCatalogues {
  std::vector<std::string> parts;
  std::vector<std::pair<std::string, std::string>> pairs;
};
WaferCatalogues ScanWaferConfigs(const std::filesystem::path& folder);

class CChuckSelectDlg : public QDialog {
 public:
  // `editor` shows the file dialog and the messages and is busy while a list is chosen and read.
  // On a test without an embedded list the system-list file dialog comes at once.
  CChuckSelectDlg(CEditorFrameDlg& editor, desktop::CTestDefinition& test, int tcMode, QWidget* parent = nullptr);

  QTreeWidget* list() const { return list_; }          // 1022
  QPushButton* chooseButton() const { return choose_; }  // 1019
  QCheckBox* allowAll() const { return allowAll_; }      // 1023

  // Button 1019: chooses and reads a system list; errors change nothing.
  void ChooseSystemList();
  void accept() override;
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Fill(const std::vector<desktop::TrackEntry>& systems, const std::vector<int32_t>& selected);
  void SizeColumns();
  void ShowError(int stringId);

  CEditorFrameDlg& editor_;
  desktop::CTestDefinition& test_;
  int tcMode_;
  QPushButton* choose_;
  QCheckBox* allowAll_;
  QTreeWidget* list_;
};

class CSelectWafers : public QDialog {
 public:
  enum Mode { kAnyWafer = 0, kByPart = 1, kBySerial = 2 };

  // Reads the catalogues from `folder` (the fixed configuration folder unless a test gives one).
  CSelectWafers(desktop::CTestDefinition& test, QWidget* parent = nullptr,
                const std::filesystem::path& folder = WaferConfigFolder());

  QTreeWidget* list() const { return list_; }  // 1024
  QRadioButton* anyWafer() const { return any_; }  // 1025
  QRadioButton* byPart() const { return byPart_; }  // 1026
  QRadioButton* bySerial() const { return bySerial_; }  // 1027
  QPushButton* selectAll() const { return all_; }  // 1028
  QPushButton* selectNone() const { return none_; }  // 1029
  int mode() const { return mode_; }
  const WaferCatalogues& catalogues() const { return catalogues_; }

  void SwitchMode(int mode);
  void SelectAll(bool select);
  void accept() override;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SaveSelection();
  void SizeColumns();

  desktop::CTestDefinition& test_;
  WaferCatalogues catalogues_;
  int mode_ = kAnyWafer;
  std::vector<std::string> selectedParts_;
  std::vector<std::string> selectedSerials_;
  QTreeWidget* list_;
  QRadioButton* any_;
  QRadioButton* byPart_;
  QRadioButton* bySerial_;
  QPushButton* all_;
  QPushButton* none_;
};

}  // namespace specvis
