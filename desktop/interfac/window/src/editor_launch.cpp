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
  slot.running = true;
  // The editor receives the address of the utility's pointer to the folder, which lives as long as
  // this object.
  slot.open(&folder_, edition_);
}

bool EditorLaunch::Running(EditorKind kind) const { return slots_[int(kind)].running; }

int EditorLaunch::Abort(EditorKind kind) {
  Slot& slot = slots_[int(kind)];
  if (!slot.running) return 1;
  return slot.abort();
}

void EditorLaunch::Closed(void* slot) { static_cast<Slot*>(slot)->running = false; }
