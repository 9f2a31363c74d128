// The utility's side of the three editors: at most one of each, opened or fronted on request, told
// apart by the library's closed notification, and asked to close for exit and for Lock.
//
// Threads: GUI thread only. The editors are windows on that thread; Open shows one and returns, and
// the library's closed notification clears its slot, as the end of an editor's thread did (also
// when the editor could not be made). An editor whose user keeps unsaved edits when asked to close
// stays open, and its library says so.
#pragma once
#include "interfac/utility_operations.h"

class RememberedFolder;

class EditorLaunch {
 public:
  // `folder`: the last configuration folder, which outlives this object. `edition`: 1 the
  // thermocouple edition, 0 the RTD edition. Subscribes to the three libraries' notifications.
  EditorLaunch(RememberedFolder& folder, int edition);
  ~EditorLaunch();
  EditorLaunch(const EditorLaunch&) = delete;
  EditorLaunch& operator=(const EditorLaunch&) = delete;

  // Opens the editor, or brings it to the front when it is open.
  void Start(EditorKind kind);
  bool Running(EditorKind kind) const;
  // The library's Abort: 0 busy (it stays), 1 closing or not open.
  int Abort(EditorKind kind);
  // After an Abort that answered 1: true until the editor has closed or has stayed open.
  bool Closing(EditorKind kind) const;

 private:
  static void Closed(void* slot, int closed);

  struct Slot {
    int (*open)(RememberedFolder**, int);
    int (*front)();
    int (*abort)();
    int (*subscribe)(void (*)(void*, int), void*);
    bool running = false;
    bool closing = false;
  };
  Slot slots_[3];
  RememberedFolder* folder_;
  const int edition_;
};
