// The system-list editor's document: the systems in order, each with its modules, and the unsaved
// changes flag. The tree shows it; every editing rule (new, duplicate, delete, drop) lives here so
// that it is tested without a tree or a mouse. In the thermocouple edition the list has one
// top-level item, "System List", whose modules play the part of systems.
#pragma once
#include <string>
#include <vector>

#include "editors/track_file.h"

namespace linevis {

// The editor's string table (UTF-8); empty for a number it lacks.
const char* LinevisString(int id);

// An item of the list: a system (module -1) or one of its modules.
struct ItemRef {
  int system = -1;
  int module = -1;
  bool IsSystem() const { return system >= 0 && module < 0; }
  bool IsModule() const { return system >= 0 && module >= 0; }
  bool operator==(const ItemRef&) const = default;
};

class TrackDocument {
 public:
  explicit TrackDocument(int tcMode);

  const std::vector<desktop::TrackEntry>& systems() const { return systems_; }
  // The whole list, as a file read gives it; clean afterwards.
  void ReplaceSystems(std::vector<desktop::TrackEntry> systems) {
    systems_ = std::move(systems);
    unsaved_ = false;
  }
  bool unsaved() const { return unsaved_; }
  void SetUnsaved(bool unsaved) { unsaved_ = unsaved; }
  int tcMode() const { return tcMode_; }
  const std::string& Name(ItemRef item) const;

  // A new list: one system "New System" with one module "New Module" (thermocouple edition: "System
  // List" with one "New System"); clean.
  void New();
  // A new system after `after` (at the end when it is not a system), with its first module.
  ItemRef NewSystem(ItemRef after);
  // A new module: the last of system `x`, or right after module `x` in its system.
  ItemRef NewModule(ItemRef x);
  // A copy named "Copy of " + name right after `x` (a system with copies of all its modules).
  ItemRef Duplicate(ItemRef x);
  // The message that refuses deleting `x` (it is the only item of its level), else 0.
  int DeleteRefusal(ItemRef x) const;
  // The confirmation question for deleting `x`.
  std::string DeleteQuestion(ItemRef x) const;
  void Delete(ItemRef x);
  // Moves `dragged` by the drop rules onto anchor `anchor` (`first`: as the first item of the
  // anchor's level). Returns the moved item's new place, or `dragged` when nothing moved;
  // `*message` is set to the message that refused the move (0 when none).
  ItemRef Drop(ItemRef dragged, ItemRef anchor, bool first, int* message);
  // The drop menu's commands on target `target`: 7 Move Above, 8 Move Below, 10 Move (onto a
  // system), 9 Cancel. Returns what Drop returns.
  ItemRef DropMenuCommand(ItemRef dragged, ItemRef target, int command, int* message);

 private:
  desktop::CChuckItem NewModuleRecord() const;

  const int tcMode_;
  std::vector<desktop::TrackEntry> systems_;
  bool unsaved_ = false;
};

}  // namespace linevis
