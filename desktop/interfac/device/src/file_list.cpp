/*
 * Finds log files on the connected device and lets the user pick some from a list box. A search
 * turns each file found into a heap node of a linked list sorted by name, and the box rows then
 * carry raw pointers to those nodes. The selected rows are copied into a second list, so the
 * selection outlives the searched one. The list owns its nodes, so rows must go before the nodes
 * they point to.
 */
#include "interfac/file_list.h"

#include "interfac/strings.h"
#include "interfac/utility_settings.h"

CFileItem::CFileItem(const device::FindData& f, std::u16string sub, std::u16string r)
    : find(f), name(f.name), subFolder(std::move(sub)), root(std::move(r)) {}

// The links are left out: a copy belongs to no list until Insert places it.
CFileItem::CFileItem(const CFileItem& other)
    : find(other.find), name(other.name), subFolder(other.subFolder), root(other.root) {}

CFileItem& CFileItem::operator=(const CFileItem& other) {
  if (this != &other) {
    find = other.find;
    name = other.name;
    subFolder = other.subFolder;
    root = other.root;
  }
  return *this;
}

// Joins without adding separators, so root and subFolder must end in one: "\Storage Card\" +
// "Orvalis\Logs\" + "a.log".
std::u16string CFileItem::GetFullPath() const { return root + subFolder + name; }

// Takes ownership of the item, which Clear later deletes.
void CFileList::Insert(CFileItem* item) {
  if (item == nullptr) return;
  CFileItem* before = nullptr;
  CFileItem* at = first_;
  // Stops at the first name not less than the new one, so a duplicate name lands before its
  // equals.
  while (at != nullptr && at->name < item->name) {
    before = at;
    at = at->next;
  }
  item->previous = before;
  item->next = at;
  if (at != nullptr) at->previous = item;
  if (before != nullptr) {
    before->next = item;
  } else {
    first_ = item;
  }
  ++count_;
}

void CFileList::Clear() {
  CFileItem* at = first_;
  while (at != nullptr) {
    // Read before the delete, which destroys the link.
    CFileItem* next = at->next;
    delete at;
    at = next;
  }
  first_ = cursor_ = nullptr;
  count_ = 0;
}

void CFileList::AddCopy(const CFileItem* item) {
  if (item != nullptr) Insert(new CFileItem(*item));
}

void CFileList::CopyFrom(const CFileList& other) {
  // Without this, Clear would delete the very nodes about to be copied.
  if (&other == this) return;
  Clear();
  for (const CFileItem* at = other.first_; at != nullptr; at = at->next) AddCopy(at);
}

bool CFileList::First() {
  cursor_ = first_;
  return cursor_ != nullptr;
}

bool CFileList::Next() {
  if (cursor_ != nullptr) cursor_ = cursor_->next;
  return cursor_ != nullptr;
}

// Adds to what the list already holds; 0 means either a failed search or no files.
int CFileList::SearchFolder(const std::u16string& pattern, const std::u16string& subFolder, const std::u16string& root) {
  constexpr uint32_t kFlags =
      device::kFindAttributes | device::kFindName | device::kFindSizeLow | device::kFindNoHiddenSystemRom;
  std::vector<device::FindData> found;
  if (!device::ProcessDevice()->FindAllFiles(root + subFolder + pattern, kFlags, found)) return 0;
  int added = 0;
  for (const auto& f : found) {
    if (f.attributes & platform::kFileAttributeDirectory) continue;
    Insert(new CFileItem(f, subFolder, root));
    ++added;
  }
  return added;
}

int CFileList::FillListBox(FileListBox& box) {
  int n = 0;
  for (CFileItem* at = first_; at != nullptr; at = at->next, ++n) {
    const int index = box.AddString(NarrowDeviceName(at->name));
    box.SetItemData(index, at);
  }
  return n;
}

int CFileList::FindDeviceLogs(FileListBox& box) {
  // The rows point into this list, so they go before Clear frees the nodes.
  box.ResetContent();
  Clear();
  static const std::u16string kLogs = u"Orvalis\\Logs\\";
  constexpr uint32_t kFolderFlags = device::kFindAttributes | device::kFindName | device::kFindFoldersOnly;
  constexpr uint32_t kCardMarks = platform::kFileAttributeDirectory | platform::kFileAttributeTemporary;
  std::vector<device::FindData> top;
  int total = 0;
  if (device::ProcessDevice()->FindAllFiles(u"\\*.*", kFolderFlags, top)) {
    for (const auto& f : top)
      if ((f.attributes & kCardMarks) == kCardMarks) total += SearchFolder(u"*.*", kLogs, u"\\" + f.name + u"\\");
  }
  total += SearchFolder(u"*.*", kLogs, u"\\");
  FillListBox(box);
  if (total == 0) box.AddString(InterfacString(interfac_strings::kNoDataFiles));
  return total;
}

int CFileList::AddSelection(FileListBox& box, CFileList& target) {
  target.Clear();
  const std::vector<int> selected = box.GetSelectedItems();
  // A row with null data adds nothing to the target but still counts in the result.
  for (int index : selected) target.AddCopy(box.GetItemData(index));
  return int(selected.size());
}

std::string NarrowDeviceName(const std::u16string& name) {
  std::string out(name.size(), '\0');
  // Keeps the low byte only: U+0141 becomes 0x41, "A", so different names can look alike.
  for (size_t i = 0; i < name.size(); ++i) out[i] = char(name[i] & 0xFF);
  return out;
}

PdaLogSelection::PdaLogSelection() {
  using namespace utility_settings;
  deleteFlag_ = ReadSetting(kSettings, kDeleteLogFiles, "False") == "True";
}

bool PdaLogSelection::Open(FileListBox& box) { return deviceList_.FindDeviceLogs(box) != 0; }

void PdaLogSelection::Ok(FileListBox& box) {
  CFileList::AddSelection(box, chosen_);
  SaveFlag();
}

// The delete choice is kept even on Cancel; chosen_ is not touched.
void PdaLogSelection::Cancel() { SaveFlag(); }

void PdaLogSelection::SaveFlag() const {
  using namespace utility_settings;
  WriteSetting(kSettings, kDeleteLogFiles, deleteFlag_ ? "True" : "False");
}
