// The file lists of the handheld's dialogs and the Select-a-file dialog.
#include "app/file_lists.h"

#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "app/storage_root.h"
#include "app/strings.h"
#include "platform/device_description.h"
#include "platform/device_path.h"
#include "platform/device_root.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "ui/dialog_service.h"

namespace {

// Indexed by category, with the logs at 0. Each folder ends in a backslash, because file names and
// patterns are appended directly.
constexpr const char16_t* kCategoryFolders[kFileCategoryCount] = {
    u"Orvalis\\Logs\\", u"Orvalis\\Test Definitions\\", u"Orvalis\\Wafer Configs\\", u"Orvalis\\Calibrations\\",
    u"Orvalis\\Ohm Files\\"};
constexpr int kEntryRole = Qt::UserRole + 1;

}  // namespace

// A category outside the table, negative or too large, gets the log folder.
const char16_t* CategoryFolder(int category) {
  return kCategoryFolders[(category >= 1 && category < kFileCategoryCount) ? category : 0];
}

// Two dots are refused anywhere in the name, so "a..b" does not pass either.
bool IsPlainFileName(const std::u16string& name) {
  return platform::IsSafeFileName(std::u16string_view(name)) && name.find(u"..") == std::u16string::npos;
}

ListedFolder::ListedFolder(const std::u16string& folder) : folder_(folder) {
  // Ties the object to the folder found now, not just to its path, so that StillThere can later
  // tell whether the path leads to the same one.
  if (const auto mapped = platform::MapDevicePath(std::u16string_view(folder_))) held_ = platform::HeldFolder(*mapped);
}

std::shared_ptr<const ListedFolder> ListedFolder::OfFile(const std::u16string& file) {
  return std::make_shared<const ListedFolder>(std::u16string(platform::CutDevicePath(std::u16string_view(file)).folder));
}

// The path is mapped again on each call, because what lies there can change while the object
// lives.
bool ListedFolder::StillThere() const {
  const auto mapped = platform::MapDevicePath(std::u16string_view(folder_));
  return mapped && held_.PathLeadsHere(*mapped);
}

// Yes needs both the same folder and the file in it. Replaced means that the path now leads to a
// different folder, Gone that the folder or the file is missing.
platform::StillThere ListedFolder::FileState(const std::u16string& name) const {
  // Another card in the place of the one listed holds none of the files the list showed.
  if (!StillThere()) {
    const auto mapped = platform::MapDevicePath(std::u16string_view(folder_));
    return mapped && platform::DirectoryExists(*mapped) ? platform::StillThere::Replaced : platform::StillThere::Gone;
  }
  // No separator is added, so folder_ must end in a backslash.
  const auto mapped = platform::MapDevicePath(std::u16string_view(folder_ + name));
  return mapped && platform::FileExists(*mapped) ? platform::StillThere::Yes : platform::StillThere::Gone;
}

// Keeps the entries sorted by name, in code unit order, so "Z" comes before "a". Of two equal
// names, the one inserted later stands first.
void CFileEntryList::Insert(std::unique_ptr<CFileEntry> entry) {
  auto at = entries_.begin();
  while (at != entries_.end() && (*at)->name < entry->name) ++at;
  entries_.insert(at, std::move(entry));
  ++count_;
}

// Destroys the entries, so pointers stored in list items by FillListBox become invalid;
// FillCategory empties the list box first.
void CFileEntryList::Clear() {
  entries_.clear();
  count_ = 0;
}

// Adds to the entries already held and returns how many it added, so several roots can be gathered
// one after another. A scan that fails counts as no files.
int CFileEntryList::ScanFolder(const char16_t* pattern, const char16_t* folder, const char16_t* root) {
  std::vector<platform::FolderEntry> found;
  const std::u16string where = std::u16string(root) + folder + pattern;
  // The device's folder scan returns hidden files too, and a download to the card marks every file
  // it writes (and its folder) hidden.
  // Held before it is read: every file listed is in the folder held.
  auto listedFrom = std::make_shared<const ListedFolder>(std::u16string(root) + folder);
  if (platform::ListDeviceFolder(where, platform::kListFiles | platform::kListHidden, found) != 0) return 0;
  int added = 0;
  for (platform::FolderEntry& f : found) {
    if (f.attributes & platform::kFileAttributeDirectory) continue;
    auto entry = std::make_unique<CFileEntry>();
    // The name is copied before f is moved from on the next line.
    entry->name = f.name;
    entry->find = std::move(f);
    entry->folder = folder;
    entry->root = root;
    entry->listedFrom = listedFrom;
    Insert(std::move(entry));
    ++added;
  }
  return added;
}

void CFileEntryList::FillListBox(QListWidget* list) const {
  for (const auto& entry : entries_) {
    auto* item = new QListWidgetItem(QString::fromStdU16String(entry->name), list);
    // Items carry a bare pointer; the entry stays owned by this list. Items are added in the order
    // of entries_, which RefillKeepingSelection relies on to use an index as a row.
    item->setData(kEntryRole, QVariant::fromValue(static_cast<const void*>(entry.get())));
  }
}

// Categories from 1 up read one folder under the storage root, and an empty root yields no files.
// Category 0, or one outside the table, gathers the logs of the cards and of the device's own
// root.
int CFileEntryList::FillCategory(QListWidget* list, int category, const std::u16string& storageRoot) {
  list->clear();
  Clear();
  int found = 0;
  if (category >= 1 && category < kFileCategoryCount) {
    if (!storageRoot.empty()) found = ScanFolder(u"*.*", CategoryFolder(category), storageRoot.c_str());
  } else {
    for (const FlashCardFind& card : EnumerateFlashCards(platform::DeviceRoot())) {
      // Finds without the temporary attribute are passed over.
      if ((card.attributes & platform::kFileAttributeTemporary) == 0) continue;
      const std::u16string root = u"\\" + card.name + u"\\";
      found += ScanFolder(u"*.*", kCategoryFolders[0], root.c_str());
    }
    found += ScanFolder(u"*.*", kCategoryFolders[0], u"\\");
  }
  FillListBox(list);
  // This row carries no entry pointer, so GetSelection gives a null entry for it even though its
  // row is 0.
  if (found == 0) list->addItem(AppText(168));  // "No files present"
  return found;
}

// Returns the current row, or -1 without one. The row alone does not prove that a file is
// selected; the entry does.
int CFileEntryList::GetSelection(QListWidget* list, const CFileEntry** entry) {
  const int row = list->currentRow();
  if (entry != nullptr) {
    *entry = nullptr;
    if (QListWidgetItem* item = list->currentItem())
      *entry = static_cast<const CFileEntry*>(item->data(kEntryRole).value<const void*>());
  }
  return row;
}

int CFileEntryList::GetSelectedPath(QListWidget* list, std::u16string& path) {
  const CFileEntry* entry = nullptr;
  const int row = GetSelection(list, &entry);
  path = entry != nullptr ? entry->FullPath() : std::u16string();
  return row;
}

int CFileEntryList::RefillKeepingSelection(QListWidget* list, int category, const std::u16string& storageRoot) {
  const CFileEntry* selected = nullptr;
  // FillCategory destroys the entry found here, so its path is copied out before the refill.
  GetSelection(list, &selected);
  // Kept only while the folder it was listed from is still the one at its path.
  const std::u16string was =
      selected != nullptr && selected->listedFrom && selected->listedFrom->StillThere() ? selected->FullPath() : u"";
  const int found = FillCategory(list, category, storageRoot);
  int row = found > 0 ? 0 : -1;
  int at = 0;
  // Rows are matched by full path, as equal names can come from different roots. With A, B and C
  // listed and C selected, a refill that finds only B and C selects row 1; if C is gone, the first
  // row is taken.
  for (const auto& entry : entries_) {
    if (!was.empty() && entry->FullPath() == was) row = at;
    ++at;
  }
  list->setCurrentRow(row);
  return found;
}

// ---- Select a file ---------------------------------------------------------------------------------

CSelectFileDlg::CSelectFileDlg(QWidget* parent, StorageCard& card, int category, const QString& title)
    : CSelectFileDlg(parent, card, category, std::nullopt, title) {}

CSelectFileDlg::CSelectFileDlg(QWidget* parent, StorageCard& card, int category, const std::u16string& storageRoot,
                               const QString& title)
    : CSelectFileDlg(parent, card, category, std::optional<std::u16string>(storageRoot), title) {}

CSelectFileDlg::CSelectFileDlg(QWidget* parent, StorageCard& card, int category,
                               std::optional<std::u16string> storageRoot, const QString& title)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu, title.isEmpty() ? AppText(199) : title),
      card_(card),
      category_(category),
      root_(std::move(storageRoot)) {
  setObjectName(QStringLiteral("selectFile_179"));
  const int top = TitleHeight();
  const QSize size = this->size();
  QRect buttons = DialogRect(0, 0, kWidthDlu, 16);
  buttons.moveBottom(height() - 1 - DialogUnitsToPixels(0, 6).height());
  list_ = Place(new QListWidget(this), kIdList, "list_1051",
                QRect(DialogRect(7, 0, 0, 0).x(), top + 4, size.width() - 2 * DialogRect(7, 0, 0, 0).x(),
                      buttons.y() - top - 10),
                true);
  list_->setFont(look().font);
  ok_ = Place(MakeButton(this, QStringLiteral("OK")), kIdOk, "ok_1",
              QRect(DialogRect(7, 0, 0, 0).x(), buttons.y(), DialogRect(0, 0, 58, 0).width(), buttons.height()), true);
  cancel_ = Place(MakeButton(this, QStringLiteral("Cancel")), kIdCancel, "cancel_2",
                  QRect(DialogRect(kWidthDlu - 65, 0, 0, 0).x(), buttons.y(), DialogRect(0, 0, 58, 0).width(),
                        buttons.height()),
                  true);
  // Needs list_ and ok_ in place, as it fills the one and enables the other.
  Fill(false);
  connect(ok_, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  // The list follows the card that is in.
  listening_ = card_.Listen([this] { Fill(true); });
}

// A root given to the constructor wins, even an empty one. Otherwise the card is asked on each
// call, so a refill after a card change uses the new root.
std::u16string CSelectFileDlg::Root() const { return root_ ? *root_ : card_.Root(); }

void CSelectFileDlg::Fill(bool keepSelection) {
  if (keepSelection) {
    found_ = files_.RefillKeepingSelection(list_, category_, Root());
  } else {
    found_ = files_.FillCategory(list_, category_, Root());
    if (found_ > 0) list_->setCurrentRow(0);
  }
  // Enabled by the number of files found, not by the list's row count, which includes the "No
  // files present" row.
  ok_->setEnabled(found_ > 0);
}

void CSelectFileDlg::Ok() {
  const CFileEntry* entry = nullptr;
  CFileEntryList::GetSelection(list_, &entry);
  // A file that is no longer where it was listed (its card out, or another card in its place) is
  // not chosen: the engine would read whatever now has its name.
  if (entry != nullptr && platform::NoLongerThere(entry->State())) {
    ui::ShowMessageBox(this, AppText(274), AppText(1), ui::kBoxFlagIconExclamation);
    // Lists the folder afresh and leaves the dialog open for another choice.
    Fill(false);
    return;
  }
  // Name and path are copied before the dialog ends, so they do not depend on the entry
  // afterwards. Without an entry both are empty.
  name_ = entry != nullptr ? entry->name : std::u16string();
  path_ = entry != nullptr ? entry->FullPath() : std::u16string();
  done(QDialog::Accepted);
}

int CSelectFileDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }
