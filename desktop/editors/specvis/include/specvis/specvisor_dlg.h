// The test editor: one test definition shown as its name and four summaries, edited through the
// parameters, comments, module and wafer dialogs, opened from and saved to ".tst" files. The frame
// (menus Window and Help, busy state, file dialogs, the shared folder) is the editors' common one.
//
// The document: a current test (never null), the path it was last opened from or saved to (empty
// for a new test) and an unsaved-changes flag. Sub-dialogs work on a copy that replaces the
// current test only on OK. GUI thread only.
#pragma once
#include <QString>
#include <functional>
#include <filesystem>
#include <memory>
#include <utility>

#include "editors/editor_frame.h"
#include "editors/test_def.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace specvis {

// Command ids of menu 132.
inline constexpr int kCmdNew = 32771;
inline constexpr int kCmdOpen = 32772;
inline constexpr int kCmdSave = 32773;
inline constexpr int kCmdSaveAs = 32774;
inline constexpr int kCmdClose = 32775;
inline constexpr int kCmdParameters = 32776;
inline constexpr int kCmdComments = 32777;
inline constexpr int kCmdModules = 32779;
inline constexpr int kCmdWafers = 32780;

// The name Save As writes to: ".tst" is appended unless the name ends in it, in any case.
QString WithTestExtension(const QString& path);

class CSpecvisorDlg : public CEditorFrameDlg {
 public:
  CSpecvisorDlg(RememberedFolder** lastCfgDir, int tcMode);
  ~CSpecvisorDlg() override;

  const desktop::CTestDefinition& test() const { return *test_; }
  const QString& path() const { return path_; }
  const QString& fileName() const { return fileName_; }
  bool unsavedChanges() const { return unsaved_ != 0; }

  // The commands. Each result as the menu's caller sees it: 1 done, 0 cancelled or failed.
  void New();
  void Open();
  int Save();
  int SaveAs();
  // Writes the current test, named `path`, into `target` (the name its links lead to), replacing
  // only `agreed` there (what the user agreed to replace; none: no file); true when the file is in
  // place (a failure has been shown and changes nothing, and a No to the question about another
  // program's file changes nothing either).
  bool Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed);
  // The unsaved-changes question before New and Open (`offerCancel`) or Close: 1 to go on, 0 to
  // stop (Cancel, or Yes without a file written).
  int Prompt(bool offerCancel);
  void EditParameters();
  void EditComments();
  void EditModules();
  void EditWafers();
  void CloseEditor() override;

  // Controls, for tests: 1011, 1012, the summaries 1013, 1014, 1015, 1016, and the buttons.
  QLineEdit* pathEdit() const { return pathEdit_; }
  QLineEdit* nameEdit() const { return nameEdit_; }
  QPlainTextEdit* parametersSummary() const { return parameters_; }
  QPlainTextEdit* modulesSummary() const { return modules_; }
  QPlainTextEdit* commentsSummary() const { return comments_; }
  QPlainTextEdit* wafersSummary() const { return wafers_; }
  QPushButton* modulesButton() const { return modulesButton_; }

  // The sub-dialog that runs now (parameters, comments, modules or wafers), else null.
  QDialog* openSubDialog() const { return CEditorFrameDlg::openSubDialog(); }

 protected:
  bool DocumentChanged() const override { return unsaved_ != 0; }
  QString DocumentPath() const override { return path_; }
  bool WriteDocument(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) override {
    return Write(path, target, std::move(agreed));
  }

 private:
  using SubDialogFactory = std::function<std::unique_ptr<QDialog>(desktop::CTestDefinition& copy)>;

  void Refresh();
  void Caption();
  void NameEdited();
  void UpdateSaveCommand();
  // `file`: the file the test was read from, as looked at before the read (none for a new test).
  void SetDocument(std::unique_ptr<desktop::CTestDefinition> test, const QString& path, platform::FileAtName file);
  void ShowError(int stringId);
  // Runs a sub-dialog on a working copy; OK makes the copy the current test.
  void EditWith(const SubDialogFactory& make);

  std::unique_ptr<desktop::CTestDefinition> test_;
  QString path_;
  QString fileName_;
  int unsaved_ = 0;
  QLineEdit* pathEdit_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QPlainTextEdit* parameters_ = nullptr;
  QPlainTextEdit* modules_ = nullptr;
  QPlainTextEdit* comments_ = nullptr;
  QPlainTextEdit* wafers_ = nullptr;
  QPushButton* modulesButton_ = nullptr;
};

}  // namespace specvis
