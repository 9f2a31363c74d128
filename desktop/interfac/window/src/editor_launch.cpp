#include "interfac/editor_launch.h"

#include "crewvis/crewvis.h"
#include "linevis/linevis.h"
#include "specvis/specvis.h"

EditorLaunch::EditorLaunch(RememberedFolder& folder, int edition)
    : slots_{{&OpenTrackEditor, &BringTrackEditorToFront, &AbortTrackEditor, &SetTrackEditorClosedHandler},
             {&OpenSpecvisor, &BringSpecvisorToFront, &AbortSpecvisor, &SetSpecvisorClosedHandler},
             {&OpenCrewvisor, &BringCrewvisorToFront, &AbortCrewvisor, &SetCrewvisorClosedHandler}},
      folder_(&folder),
      edition_(edition) {
  static_assert(int(EditorKind::SystemList) == 0 && int(EditorKind::TestDefinitions) == 1 &&
                int(EditorKind::UserList) == 2);
  for (Slot& slot : slots_) slot.subscribe(&EditorLaunch::Closed, &slot);
}

EditorLaunch::~EditorLaunch() {
  for (Slot& slot : slots_) slot.subscribe(nullptr, nullptr);
}

void EditorLaunch::Start(EditorKind kind) {
  Slot& slot = slots_[int(kind)];
  if (slot.running) {
    slot.front();
    return;
  }
  // Marked before Open: an editor that cannot be made says so from inside Open, which frees the slot.
  slot.running = true;
  slot.closing = false;
  // The editor receives the address of the utility's pointer to the folder, which lives as long as
  // this object.
  slot.open(&folder_, edition_);
}

bool EditorLaunch::Running(EditorKind kind) const { return slots_[int(kind)].running; }

int EditorLaunch::Abort(EditorKind kind) {
  Slot& slot = slots_[int(kind)];
  if (!slot.running) return 1;
  const int answer = slot.abort();
  if (answer != 0 && slot.running) slot.closing = true;
  return answer;
}

bool EditorLaunch::Closing(EditorKind kind) const {
  const Slot& slot = slots_[int(kind)];
  return slot.running && slot.closing;
}

void EditorLaunch::Closed(void* slot, int closed) {
  Slot& s = *static_cast<Slot*>(slot);
  // Either way the close that was asked for is settled; only a closed editor frees its slot.
  s.closing = false;
  if (closed != 0) s.running = false;
}
