// The file lists of the handheld's dialogs and the Select-a-file dialog.
#include "app/file_lists.h"

#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include "app/orvalisce_app.h"
#include "app/storage_root.h"
#include "app/strings.h"
#include "app/main_window.h"
#include "platform/device_description.h"
#include "platform/device_root.h"
#include "ui/dialog_service.h"

namespace {

constexpr const char16_t* kCategoryFolders[kFileCategoryCount] = {
    u"Orvalis\\Logs\\", u"Orvalis\\Test Definitions\\", u"Orvalis\\Wafer Configs\\", u"Orvalis\\Calibrations\\",
    u"Orvalis\\Ohm Files\\"};
constexpr int kEntryRole = Qt::UserRole + 1;

}  // namespace

const char16_t* CategoryFolder(int category) {
  return kCategoryFolders[(category >= 1 && category < kFileCategoryCount) ? category : 0];
}

bool IsPlainFileName(const std::u16string& name) {
  return platform::IsSafeFileName(std::u16string_view(name)) && name.find(u"..") == std::u16string::npos;
}

void CFileEntryList::Insert(std::unique_ptr<CFileEntry> entry) {
  auto at = entries_.begin();
  while (at != entries_.end() && (*at)->name < entry->name) ++at;
  entries_.insert(at, std::move(entry));
  ++count_;
}

void CFileEntryList::Clear() {
  entries_.clear();
  count_ = 0;
}

int CFileEntryList::ScanFolder(const char16_t* pattern, const char16_t* folder, const char16_t* root) {
  std::vector<platform::FolderEntry> found;
  const std::u16string where = std::u16string(root) + folder + pattern;
  // The device's folder scan returns hidden files too, and a download to the card marks every file
  // it writes (and its folder) hidden.
  if (platform::ListDeviceFolder(where, platform::kListFiles | platform::kListHidden, found) != 0) return 0;
  int added = 0;
  for (platform::FolderEntry& f : found) {
    if (f.attributes & platform::kFileAttributeDirectory) continue;
    auto entry = std::make_unique<CFileEntry>();
    entry->name = f.name;
    entry->find = std::move(f);
    entry->folder = folder;
    entry->root = root;
    Insert(std::move(entry));
    ++added;
  }
  return added;
}

void CFileEntryList::FillListBox(QListWidget* list) const {
  for (const auto& entry : entries_) {
    auto* item = new QListWidgetItem(QString::fromStdU16String(entry->name), list);
    item->setData(kEntryRole, QVariant::fromValue(static_cast<const void*>(entry.get())));
  }
}

int CFileEntryList::FillCategory(QListWidget* list, int category, const std::u16string& storageRoot) {
  list->clear();
  Clear();
  int found = 0;
  if (category >= 1 && category < kFileCategoryCount) {
    if (!storageRoot.empty()) found = ScanFolder(u"*.*", CategoryFolder(category), storageRoot.c_str());
  } else {
    for (const FlashCardFind& card : EnumerateFlashCards(platform::DeviceRoot())) {
      if ((card.attributes & platform::kFileAttributeTemporary) == 0) continue;
      const std::u16string root = u"\\" + card.name + u"\\";
      found += ScanFolder(u"*.*", kCategoryFolders[0], root.c_str());
    }
    found += ScanFolder(u"*.*", kCategoryFolders[0], u"\\");
  }
  FillListBox(list);
  if (found == 0) list->addItem(AppText(168));  // "No files present"
  return found;
}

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

// ---- Select a file ---------------------------------------------------------------------------------

CSelectFileDlg::CSelectFileDlg(QWidget* parent, int category, const std::u16string& storageRoot, const QString& title)
    : HandheldDialog(parent, kWidthDlu, kHeightDlu, title.isEmpty() ? AppText(199) : title),
      category_(category),
      root_(storageRoot) {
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
  found_ = files_.FillCategory(list_, category_, root_);
  if (found_ > 0) list_->setCurrentRow(0);
  ok_->setEnabled(found_ > 0);
  connect(ok_, &QPushButton::clicked, this, [this] {
    const CFileEntry* entry = nullptr;
    CFileEntryList::GetSelection(list_, &entry);
    name_ = entry != nullptr ? entry->name : std::u16string();
    path_ = entry != nullptr ? entry->FullPath() : std::u16string();
    done(QDialog::Accepted);
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

int CSelectFileDlg::DoModal() { return ui::RunModalDialog(*this, QDialog::Rejected); }

int64_t COrvalisCeApp::RunSelectFileDialog(const engine::FileSelectorRequest& request, std::u16string& path) {
  CSelectFileDlg dialog(mainWnd, int(request.category), request.storageRoot,
                        QString::fromStdU16String(request.title));
  const bool chosen = dialog.DoModal() == QDialog::Accepted;
  if (request.fullScreen) request.fullScreen();
  path = chosen ? dialog.GetSelectedPath() : std::u16string();
  // The engine's answer: 0 with the path, -1 when none was chosen.
  return chosen ? 0 : -1;
}
