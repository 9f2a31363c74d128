// The handheld's datalogs as the retrieval lists them: one item per device file, a list in name
// order that the log-selection dialog fills and the retrieval worker walks, and the rules of that
// dialog without its window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "device/remote_device.h"

// One file on the handheld.
class CFileItem {
 public:
  CFileItem() = default;
  CFileItem(const device::FindData& find, std::u16string subFolder, std::u16string root);
  // A copy copies the find record and the three texts, never the links.
  CFileItem(const CFileItem& other);
  CFileItem& operator=(const CFileItem& other);
  virtual ~CFileItem() = default;

  // root + sub-folder + name.
  std::u16string GetFullPath() const;
  bool IsFolder() const { return (find.attributes & platform::kFileAttributeDirectory) != 0; }
  // Only the low 32 bits of the size count.
  uint32_t Size() const { return find.sizeLow; }

  device::FindData find;
  std::u16string name;
  std::u16string subFolder;
  std::u16string root;
  CFileItem* previous = nullptr;
  CFileItem* next = nullptr;
};

// What the list needs of a list box: the dialog's list widget, or a test's.
class FileListBox {
 public:
  virtual ~FileListBox() = default;
  virtual void ResetContent() = 0;
  // Adds an entry at the end; its index.
  virtual int AddString(const std::string& text) = 0;
  virtual void SetItemData(int index, const CFileItem* item) = 0;
  virtual const CFileItem* GetItemData(int index) const = 0;
  virtual int GetCount() const = 0;
  virtual std::vector<int> GetSelectedItems() const = 0;
};

// A doubly linked list of items that it owns, in ascending name order: names compare code unit by
// code unit, case counting, and a new item goes before the first item whose name is not smaller,
// so of two equal names the later added stands first.
class CFileList {
 public:
  CFileList() = default;
  ~CFileList() { Clear(); }
  CFileList(const CFileList&) = delete;
  CFileList& operator=(const CFileList&) = delete;

  // Takes ownership of `item`.
  void Insert(CFileItem* item);
  void Clear();
  // Inserts a copy of `item` (null is ignored).
  void AddCopy(const CFileItem* item);
  // Clears, then adds a copy of every item of `other`.
  void CopyFrom(const CFileList& other);

  // The cursor walk: First and Next tell whether an item is current.
  bool First();
  bool Next();
  CFileItem* Current() const { return cursor_; }
  int GetCount() const { return count_; }

  // Adds an item for every file (not folder) of root + sub-folder + pattern on the handheld; the
  // number added, 0 when the search fails.
  int SearchFolder(const std::u16string& pattern, const std::u16string& subFolder, const std::u16string& root);
  // Adds each item's name as 8-bit text at the end of `box`, with the item as the entry's data; the
  // number of items.
  int FillListBox(FileListBox& box);
  // Empties `box` and the list, then lists the log folder of every storage card and then of main
  // memory. Nothing found: the box gets the one entry "No data files to retrieve.". The total.
  int FindDeviceLogs(FileListBox& box);
  // Clears `target` and adds a copy of the item behind each selected entry of `box` (entries
  // without an item are passed over); the number of selected entries.
  static int AddSelection(FileListBox& box, CFileList& target);

 private:
  CFileItem* first_ = nullptr;
  CFileItem* cursor_ = nullptr;
  int count_ = 0;
};

// The 8-bit form of a device name: the low byte of each UTF-16 unit, not cut at a 0 unit.
std::string NarrowDeviceName(const std::u16string& name);

// The rules of the log-selection dialog (template 133), which shows the device's logs and lets the
// user choose some, and whether they are deleted after a good transfer.
class PdaLogSelection {
 public:
  // Reads [Settings] DeleteLogFiles ("True" sets the flag; default "False").
  PdaLogSelection();
  // On opening: lists the logs into `box`; false when there is none (the dialog then tells so and
  // closes as Cancel).
  bool Open(FileListBox& box);
  // Select All: the range of entries to select, first to last.
  static std::pair<int, int> SelectAllRange(const FileListBox& box) { return {0, box.GetCount() - 1}; }
  void SetDeleteFlag(bool on) { deleteFlag_ = on; }
  bool deleteFlag() const { return deleteFlag_; }
  // OK: takes the selection and saves the flag. Cancel saves the flag too.
  void Ok(FileListBox& box);
  void Cancel();
  CFileList& chosen() { return chosen_; }
  CFileList& deviceList() { return deviceList_; }

 private:
  void SaveFlag() const;
  CFileList deviceList_;
  CFileList chosen_;
  bool deleteFlag_ = false;
};
