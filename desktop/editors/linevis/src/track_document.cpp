/*
 * Keeps the list of systems and their modules and applies the editing rules without any window.
 * The methods that create, copy or move an item take its indexes, change the nested vectors, set
 * the unsaved flag and return the place where the item now stands. Callers should go on with that
 * returned place, since an insert or erase shifts the items behind it. Creating, deleting and
 * moving all leave a system with at least one module.
 */
#include "linevis/track_document.h"

namespace linevis {
namespace {

struct Entry {
  int id;
  const char* text;
};

// Some texts stand twice under different ids because the thermocouple edition picks its own:
// DeleteQuestion uses 2163 for a module there and 2142 otherwise. Keep the number, order and type
// of the %s and %f places, which are filled by position.
constexpr Entry kStrings[] = {
    {2120, "No systems present in the file."},
    {2121, "Unable to read system list."},
    {2122, "File is not a valid system file."},
    {2123, "Unable to open file."},
    {2124, "Error"},
    {2125, "Name cannot be blank."},
    {2126, "Warning"},
    {2127, "D&uplicate"},
    {2128, "&Delete"},
    {2129, "Re&name"},
    {2130, "New &System"},
    {2131, "New &Module"},
    {2132, "&Properties ..."},
    {2133, "Copy of "},
    {2134, "New Module"},
    {2135, "New System"},
    {2136, "You cannot delete the last system in the list."},
    {2137, "You cannot delete the last module for a system."},
    {2138, "You cannot delete the last item."},
    {2139, "Are you sure you want to delete"},
    {2140, " system '"},
    {2141, "' and all of its modules?"},
    {2142, " module '"},
    {2143, "'?"},
    {2144, "Please confirm:"},
    {2145, "Save changes?"},
    {2146, "System Editor: Unsaved changes exist"},
    {2147, "You must specify a name."},
    {2148, "Module Properties Warning"},
    {2149, "System Properties Warning"},
    {2150, "Unable to write to file."},
    {2151, "Move Above"},
    {2152, "Move Below"},
    {2153, "Cancel"},
    {2154, "Move"},
    {2155, "You cannot remove the last module for a system.\r\nA system must have at least one module.\r\n\r\nTo move "
           "this module, duplicate it first."},
    {2156, "%s\n\nThis file has been changed by another program since it was opened.\nDo you want to replace it?"},
    {2161, "\r\n\r\nSetpoint: %f\r\n\r\nOffset: %f"},
    {2162, "System Editor"},
    {2163, " system '"},
    {2164, "You cannot delete the last system in the list."},
    {2168, "System Properties Warning"},
    {2191, "Select a system file:"},
    {2194, "Name the system file:"},
    {2195, "New System"},
    {2196, "New &System"},
    {2197, "New &Module"},
    {2198, "New &System"},
    {2199, "System List"},
    {2200, "Module Properties"},
    {2201, "System Properties"},
    {5100, "Your list of systems and modules."},
    {5201, "Information about the selected system or module."},
    {5202, "Name of the selected system or module."},
    {5300, "Your list of systems."},
    {5301, "Information about the selected system."},
    {5302, "Name of the selected system."},
    {5305, "System"},
    {5306, "Module"},
};

}  // namespace

// Searches the table in order. An unknown id gives an empty text and not null, so the result can
// go straight into a std::string.
const char* LinevisString(int id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return "";
}

TrackDocument::TrackDocument(int tcMode) : tcMode_(tcMode) { New(); }

const std::string& TrackDocument::Name(ItemRef item) const {
  const desktop::TrackEntry& entry = systems_[size_t(item.system)];
  return item.IsSystem() ? entry.system.GetName() : entry.modules[size_t(item.module)].GetName();
}

desktop::CChuckItem TrackDocument::NewModuleRecord() const {
  return desktop::CChuckItem(LinevisString(tcMode_ ? 2195 : 2134), "", 0.0, 0.0, "");
}

void TrackDocument::New() {
  systems_.clear();
  NewSystem(ItemRef{});
  // Comes last because NewSystem sets the flag, and a new list counts as unchanged.
  unsaved_ = false;
}

ItemRef TrackDocument::NewSystem(ItemRef after) {
  desktop::TrackEntry entry;
  entry.system = desktop::CTrackItem(LinevisString(tcMode_ ? 2199 : 2135), "", "", "");
  // The first module goes in before the entry joins the list, so the list does not hold a system
  // without modules even briefly.
  entry.modules.push_back(NewModuleRecord());
  // With three systems, a new one after system 0 gets place 1; after a module or an empty item it
  // gets 3, the end.
  const size_t at = after.IsSystem() ? size_t(after.system) + 1 : systems_.size();
  systems_.insert(systems_.begin() + long(at), std::move(entry));
  unsaved_ = true;
  return ItemRef{int(at), -1};
}

ItemRef TrackDocument::NewModule(ItemRef x) {
  if (x.system < 0) return x;
  std::vector<desktop::CChuckItem>& modules = systems_[size_t(x.system)].modules;
  const size_t at = x.IsSystem() ? modules.size() : size_t(x.module) + 1;
  modules.insert(modules.begin() + long(at), NewModuleRecord());
  unsaved_ = true;
  return ItemRef{x.system, int(at)};
}

ItemRef TrackDocument::Duplicate(ItemRef x) {
  if (x.system < 0) return x;
  const std::string prefix = LinevisString(2133);
  if (x.IsSystem()) {
    // A full copy, modules included, taken before the insert, which may move the vector's
    // elements. Just the system's name gets the prefix; its modules keep theirs.
    desktop::TrackEntry copy = systems_[size_t(x.system)];
    copy.system.SetName(prefix + copy.system.GetName());
    systems_.insert(systems_.begin() + x.system + 1, std::move(copy));
    unsaved_ = true;
    return ItemRef{x.system + 1, -1};
  }
  std::vector<desktop::CChuckItem>& modules = systems_[size_t(x.system)].modules;
  desktop::CChuckItem copy = modules[size_t(x.module)];
  copy.SetName(prefix + copy.GetName());
  modules.insert(modules.begin() + x.module + 1, std::move(copy));
  unsaved_ = true;
  return ItemRef{x.system, x.module + 1};
}

// Returns the id of the refusal text, or 0 when deleting is allowed. Delete asks it again, so the
// last system or module stays even if a caller did not ask first.
int TrackDocument::DeleteRefusal(ItemRef x) const {
  if (x.IsSystem()) return systems_.size() == 1 ? 2136 : 0;
  if (x.IsModule()) return systems_[size_t(x.system)].modules.size() == 1 ? (tcMode_ ? 2164 : 2137) : 0;
  return 2138;
}

std::string TrackDocument::DeleteQuestion(ItemRef x) const {
  std::string text = LinevisString(2139);
  if (x.IsSystem()) return text + LinevisString(2140) + Name(x) + LinevisString(2141);
  return text + LinevisString(tcMode_ ? 2163 : 2142) + Name(x) + LinevisString(2143);
}

void TrackDocument::Delete(ItemRef x) {
  if (DeleteRefusal(x) != 0) return;
  if (x.IsSystem()) {
    systems_.erase(systems_.begin() + x.system);
  } else {
    std::vector<desktop::CChuckItem>& modules = systems_[size_t(x.system)].modules;
    modules.erase(modules.begin() + x.module);
  }
  unsaved_ = true;
}

ItemRef TrackDocument::Drop(ItemRef dragged, ItemRef anchor, bool first, int* message) {
  if (message) *message = 0;
  if (dragged.system < 0 || anchor.system < 0 || dragged == anchor) return dragged;
  // The thermocouple edition's one top-level item takes nothing.
  if (tcMode_ && anchor.IsSystem()) return dragged;
  // Taking a sole module away would leave its system empty, so the move is refused before anything
  // has changed.
  if (dragged.IsModule() && systems_[size_t(dragged.system)].modules.size() == 1) {
    if (message) *message = 2155;
    return dragged;
  }
  if (dragged.IsSystem() && anchor.IsSystem()) {
    desktop::TrackEntry moving = std::move(systems_[size_t(dragged.system)]);
    systems_.erase(systems_.begin() + dragged.system);
    // The anchor's index dates from before the erase. From A B C, with A dropped on C, C has slid
    // from 2 to 1, so A goes in at 2 and gives B C A. With C dropped on A, A is still at 0, so C
    // goes in at 1 and gives A C B.
    int at = first ? 0 : anchor.system + (anchor.system > dragged.system ? 0 : 1);
    systems_.insert(systems_.begin() + at, std::move(moving));
    unsaved_ = true;
    return ItemRef{at, -1};
  }
  if (dragged.IsModule() && anchor.IsModule()) {
    std::vector<desktop::CChuckItem>& from = systems_[size_t(dragged.system)].modules;
    desktop::CChuckItem moving = std::move(from[size_t(dragged.module)]);
    from.erase(from.begin() + dragged.module);
    int anchorModule = anchor.module;
    // The anchor slides down by one only when the moved module stood before it in the same system;
    // in another system the erase does not touch it.
    if (anchor.system == dragged.system && anchor.module > dragged.module) --anchorModule;
    std::vector<desktop::CChuckItem>& to = systems_[size_t(anchor.system)].modules;
    const int at = first ? 0 : anchorModule + 1;
    to.insert(to.begin() + at, std::move(moving));
    unsaved_ = true;
    return ItemRef{anchor.system, at};
  }
  if (dragged.IsModule() && anchor.IsSystem() && anchor.system != dragged.system) {
    std::vector<desktop::CChuckItem>& from = systems_[size_t(dragged.system)].modules;
    desktop::CChuckItem moving = std::move(from[size_t(dragged.module)]);
    from.erase(from.begin() + dragged.module);
    std::vector<desktop::CChuckItem>& to = systems_[size_t(anchor.system)].modules;
    to.push_back(std::move(moving));
    unsaved_ = true;
    return ItemRef{anchor.system, int(to.size()) - 1};
  }
  return dragged;
}

ItemRef TrackDocument::DropMenuCommand(ItemRef dragged, ItemRef target, int command, int* message) {
  if (message) *message = 0;
  // Drop places an item either after its anchor or first, so Move Above has to be put in those
  // terms. Target system 2 becomes a drop after system 1; if system 1 is the one dragged, Drop
  // finds it equal to its anchor and leaves it, already in place.
  if (command == 7) {
    // Above: after the previous item of the target's level, or first when there is none.
    ItemRef previous = target;
    if (target.IsSystem() && target.system > 0) previous = ItemRef{target.system - 1, -1};
    if (target.IsModule() && target.module > 0) previous = ItemRef{target.system, target.module - 1};
    if (previous == target) return Drop(dragged, target, true, message);
    return Drop(dragged, previous, false, message);
  }
  if (command == 8 || command == 10) return Drop(dragged, target, false, message);
  return dragged;
}

}  // namespace linevis
