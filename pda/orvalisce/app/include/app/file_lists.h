// The files of the data folders as the handheld's dialogs list them: a list of entries sorted by
// name, filled for one of five categories, shown in a list box whose items carry their entries; and
// the Select-a-file dialog (179) over it, which the engine's configuration selector, Sensor Config
// Options and the datalog viewer use.
#pragma once
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "app/handheld_dialog.h"
#include "platform/folder_listing.h"

class QListWidget;
class QPushButton;

// Categories of files: 0 datalogs (every card's Logs folder and the device's), 1 test definitions,
// 2 sensor configurations, 3 calibration files, 4 resistance calibration standards.
inline constexpr int kFileCategoryCount = 5;
// The folder of a category under a root (any unknown category is the datalogs').
const char16_t* CategoryFolder(int category);

// Whether a name typed for a file of a data folder stays a plain name in that folder: no separator,
// no "..", nothing the platform refuses in a name.
bool IsPlainFileName(const std::u16string& name);

struct CFileEntry {
  platform::FolderEntry find;  // what the folder listing reported
  std::u16string name, folder, root;
  // root + folder + name
  std::u16string FullPath() const { return root + folder + name; }
};

class CFileEntryList {
 public:
  CFileEntryList() = default;
  CFileEntryList(const CFileEntryList&) = delete;
  CFileEntryList& operator=(const CFileEntryList&) = delete;
  ~CFileEntryList() = default;

  // Before the first entry whose name is greater than or equal to the new one by 16-bit code units
  // (so equal names keep the newest first), else at the end.
  void Insert(std::unique_ptr<CFileEntry> entry);
  void Clear();
  // Every file (no folder) of root + folder matching the pattern; the number added.
  int ScanFolder(const char16_t* pattern, const char16_t* folder, const char16_t* root);
  // The names in list order, each item carrying its entry.
  void FillListBox(QListWidget* list) const;
  // Empties list box and list and fills them for the category; "No files present" (no entry) when
  // nothing was found. The number of files.
  int FillCategory(QListWidget* list, int category, const std::u16string& storageRoot);

  int count() const { return count_; }
  const std::list<std::unique_ptr<CFileEntry>>& entries() const { return entries_; }

  // The selected row and its entry (null for the placeholder line or no selection).
  static int GetSelection(QListWidget* list, const CFileEntry** entry);
  // The selected row; the entry's full path or an empty text.
  static int GetSelectedPath(QListWidget* list, std::u16string& path);

 private:
  int count_ = 0;
  std::list<std::unique_ptr<CFileEntry>> entries_;
};

class CSelectFileDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 179;
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdList = 1051;
  static constexpr int kWidthDlu = 140;
  static constexpr int kHeightDlu = 180;

  CSelectFileDlg(QWidget* parent, int category, const std::u16string& storageRoot, const QString& title = QString());

  // QDialog::Accepted when a file was chosen, QDialog::Rejected on Cancel.
  int DoModal();
  const std::u16string& GetSelectedPath() const { return path_; }
  const std::u16string& GetSelectedName() const { return name_; }
  int filesFound() const { return found_; }

  QListWidget* list() const { return list_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Escape and the window's close are Cancel.
  void reject() override { done(QDialog::Rejected); }

 private:
  CFileEntryList files_;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int found_ = 0;
  int category_ = 0;
  std::u16string root_, path_, name_;
};
