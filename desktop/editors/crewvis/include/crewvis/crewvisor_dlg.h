// The user-list editor: the handheld's operator accounts as a list of names, each with a four-digit
// PIN and an administrator flag, opened from and saved to ".usr" files. The frame (menus Window and
// Help, busy state, file dialogs, the shared folder) is the editors' common one.
//
// The document: the users in row order (never empty), the current user (the selected row), the
// path last opened or saved (empty for a new list) and an unsaved-changes flag. GUI thread only.
#pragma once
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "editors/editor_frame.h"
#include "editors/user_file.h"

class QLineEdit;
class QListWidget;
class QMenu;
class QSpinBox;

namespace crewvis {

// Command ids of menu 130 and of the list's context menu.
inline constexpr int kCmdClose = 32771;
inline constexpr int kCmdNew = 32772;
inline constexpr int kCmdOpen = 32773;
inline constexpr int kCmdSave = 32774;
inline constexpr int kCmdSaveAs = 32775;
inline constexpr int kCmdAddAbove = 32776;
inline constexpr int kCmdDelete = 32779;
inline constexpr int kCmdAddBelow = 32780;
inline constexpr int kContextAddAbove = 1024;
inline constexpr int kContextAddBelow = 1025;
inline constexpr int kContextDelete = 1026;

// The editor's string table (UTF-8); empty for a number it lacks.
const char* CrewvisString(int id);
inline QString Text(int id) { return QString::fromUtf8(CrewvisString(id)); }

// The name Save As writes to: ".usr" is appended unless the name ends in it, in any case.
QString WithUserExtension(const QString& path);

class CCrewvisor : public CEditorFrameDlg {
 public:
  CCrewvisor(RememberedFolder** lastCfgDir, int tcMode);
  ~CCrewvisor() override;

  const std::vector<desktop::CUserItem>& users() const { return users_; }
  int currentRow() const { return current_; }
  const QString& path() const { return path_; }
  const QString& fileName() const { return fileName_; }
  bool unsavedChanges() const { return unsaved_ != 0; }

  // The commands.
  void New();
  void Open();
  void Save();
  void SaveAs();
  // Writes the list named `path` as it stands into `target` (the name its links lead to), replacing
  // only `agreed` there (what the user agreed to replace; none: no file); true when the file is in
  // place (a failure has been shown and changes nothing, and a No to the question about another
  // program's file changes nothing either).
  bool Write(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed);
  void Add(bool below);
  void Delete();
  void CloseEditor() override;
  // Each digit of the current user from its spin (before a selection change and before a write).
  void CommitDigits();
  // Row `row` becomes the selected one (as a click on it would).
  void SelectRow(int row);
  // The context menu's three texts, for the selected row.
  QStringList ContextMenuTexts() const;
  std::unique_ptr<QMenu> BuildContextMenu();

  // Controls, for tests: list 1001, name 1000, the spins of digits 1 to 4 (1013, 1019, 1011, 1023).
  QListWidget* list() const { return list_; }
  QLineEdit* nameEdit() const { return name_; }
  QSpinBox* digitSpin(int digit) const { return spins_[digit]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool DocumentChanged() const override { return unsaved_ != 0; }
  QString DocumentPath() const override { return path_; }
  bool WriteDocument(const QString& path, const std::filesystem::path& target, platform::FileAtName agreed) override {
    return Write(path, target, std::move(agreed));
  }

 private:
  friend class DigitSpin;
  void NewList();
  void Show(int row);
  void OnSelectionChanged(int row);
  void Rename();
  void Spin(int digit, int steps);
  void DigitTyped(int digit);
  void SetUnsaved(bool unsaved);
  void Caption();
  void ShowError(int stringId);
  void FillList(int selectRow);

  std::vector<desktop::CUserItem> users_;
  int current_ = -1;
  QString path_;
  QString fileName_;
  int unsaved_ = 0;
  bool showing_ = false;  // Show is writing the controls: no edits of the record
  QListWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QSpinBox* spins_[4] = {};
};

}  // namespace crewvis
