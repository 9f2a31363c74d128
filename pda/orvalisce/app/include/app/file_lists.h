// The files of the data folders as the handheld's dialogs list them: a list of entries sorted by
// name, filled for one of five categories, shown in a list box whose items carry their entries; and
// the Select-a-file dialog (179) over it, which the engine's configuration selector, Sensor Config
// Options and the datalog viewer use.
#pragma once
#include <QString>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "app/handheld_dialog.h"
#include "app/storage_root.h"
#include "platform/file.h"
#include "platform/file_identity.h"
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

// The folder that files were listed from (a data folder of a card, or of the device's own store),
// held from the listing on: whether its handheld path still leads to it tells the card that the
// list showed from another card put in under the same name since (or the folder made anew), which
// the path alone cannot.
class ListedFolder {
 public:
  // The folder at the handheld path `folder` ("\Storage Card\Orvalis\Logs\") as it is now.
  explicit ListedFolder(const std::u16string& folder);
  // The folder of the file at the handheld path `file`, as it is now.
  static std::shared_ptr<const ListedFolder> OfFile(const std::u16string& file);
  bool StillThere() const;
  // Whether the file `name` is still there in it: Gone with the file, or with the folder or the card
  // it was on; Replaced when another folder or card stands in their place.
  platform::StillThere FileState(const std::u16string& name) const;

 private:
  std::u16string folder_;
  platform::HeldFolder held_;
};

struct CFileEntry {
  platform::FolderEntry find;  // what the folder listing reported
  std::u16string name, folder, root;
  std::shared_ptr<const ListedFolder> listedFrom;  // root + folder, as it was listed
  // root + folder + name
  std::u16string FullPath() const { return root + folder + name; }
  // Whether the file is still there on the card it was listed from (ListedFolder::FileState).
  platform::StillThere State() const {
    return listedFrom ? listedFrom->FileState(name) : platform::StillThere::Gone;
  }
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
  // Fills the list box again for the card that is in now (FillCategory): the file that was selected
  // stays selected when it is listed again from the same folder of the same card, else the first
  // line is, as in a list filled anew. The number of files.
  int RefillKeepingSelection(QListWidget* list, int category, const std::u16string& storageRoot);

 private:
  int count_ = 0;
  std::list<std::unique_ptr<CFileEntry>> entries_;
};

// Lists the category under the card's storage root as it is at each filling, or under the root
// it is given (the executive's, whose folders alone it takes a file from), and follows the card:
// every change of the card fills it again, and OK on a file no longer there on the card it was
// listed from says so (string 274) and fills it again instead of choosing.
class CSelectFileDlg : public HandheldDialog {
 public:
  static constexpr int kIdDialog = 179;
  static constexpr int kIdOk = 1;
  static constexpr int kIdCancel = 2;
  static constexpr int kIdList = 1051;
  static constexpr int kWidthDlu = 140;
  static constexpr int kHeightDlu = 180;

  // Over the card's storage root.
  CSelectFileDlg(QWidget* parent, StorageCard& card, int category, const QString& title = QString());
  // Over `storageRoot`.
  CSelectFileDlg(QWidget* parent, StorageCard& card, int category, const std::u16string& storageRoot,
                 const QString& title);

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
  CSelectFileDlg(QWidget* parent, StorageCard& card, int category, std::optional<std::u16string> storageRoot,
                 const QString& title);
  std::u16string Root() const;
  void Fill(bool keepSelection);
  void Ok();

  StorageCard& card_;
  CFileEntryList files_;
  QListWidget* list_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int found_ = 0;
  int category_ = 0;
  std::optional<std::u16string> root_;  // none: the card's
  std::u16string path_, name_;
  StorageCard::Listening listening_;
};
