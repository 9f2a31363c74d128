// File Management (dialog 177): the files of one category at a time, with Delete for every category
// and, for datalogs, Rename (in the dialog itself: the list gives way to an edit) and Comment.
// The list follows the card that is in (it is filled again at every change of the card), and what
// a button acts on is the file selected when it was pressed, on the card it was listed from: a file
// that has gone (deleted behind the dialog's back, its card removed, or another card put in under
// the same name) is reported with string 274 and the list refreshed, never as an error, and no
// file that the list did not show is ever changed.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "app/file_lists.h"
#include "app/handheld_dialog.h"
#include "app/storage_root.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class COrvalisCeApp;

class CFileManagementDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 177;
  static constexpr int kIdOk = 1;
  static constexpr int kIdDelete = 2;
  static constexpr int kIdRename = 3;
  static constexpr int kIdComment = 4;
  static constexpr int kIdRenameOk = 5;
  static constexpr int kIdRenameCancel = 6;
  static constexpr int kIdCategory = 1050;
  static constexpr int kIdList = 1051;
  static constexpr int kIdNewName = 1052;
  static constexpr int kIdStatusBar = 120;
  static constexpr int kWidthDlu = 160;
  static constexpr int kHeightDlu = 206;
  // The combo's texts in category order.
  static constexpr uint32_t kCategoryStrings[kFileCategoryCount] = {163, 164, 161, 162, 165};
  // The longest full path a rename makes, in characters.
  static constexpr size_t kMaxPathChars = 259;

  CFileManagementDlg(QWidget* parent, COrvalisCeApp& app);

  // A fresh list of the category; Delete enabled with files, Rename and Comment only with datalogs.
  // `keepSelection`: the file selected stays selected when it is still listed from the same card.
  void FillFileManagementList(int category, bool keepSelection = false);
  // Deletes the file of `entry` (listed at `row`) when it is still there on the card it was listed
  // from: `row` when the list is to be refilled (also for a file gone, its card out or another card
  // in its place, after string 274), -1 when nothing changed.
  int DeleteListedFile(const CFileEntry& entry, int row);

  // The buttons' actions, as their clicks run them.
  void ChooseCategory(int category);
  void Delete();
  void StartRename();
  void RenameOk();
  void RenameCancel();
  void Comment();

  int category() const { return category_; }
  bool renaming() const { return renaming_; }
  const CFileEntryList& files() const { return files_; }
  QComboBox* categoryCombo() const { return category_combo_; }
  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* deleteButton() const { return delete_; }
  QPushButton* renameButton() const { return rename_; }
  QPushButton* commentButton() const { return comment_; }
  QPushButton* renameOkButton() const { return renameOk_; }
  QPushButton* renameCancelButton() const { return renameCancel_; }
  QLineEdit* newName() const { return newName_; }
  QLabel* statusBar() const { return statusBar_; }

  void reject() override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void ShowRenameControls(bool rename);
  void SelectRow(int row);
  // Shows a box with the product's name as caption; the answer.
  int Box(const QString& text, uint32_t flags);

  COrvalisCeApp& app_;
  CFileEntryList files_;
  std::optional<CFileEntry> renamed_;  // in rename mode: the file the new name is for
  int category_ = 0;
  int found_ = 0;
  bool renaming_ = false;
  QComboBox* category_combo_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* comment_ = nullptr;
  QPushButton* renameOk_ = nullptr;
  QPushButton* renameCancel_ = nullptr;
  QLineEdit* newName_ = nullptr;
  QLabel* statusBar_ = nullptr;
  StorageCard::Listening listening_;
};
