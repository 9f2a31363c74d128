// libSpecvis.so: the test editor. Called by the connection utility on its GUI thread, with its Qt
// application made.
#pragma once

class RememberedFolder;

#define SPECVIS_API __attribute__((visibility("default")))

extern "C" {
// Shows the editor and returns 1; with the editor already running returns 1 and changes nothing.
// `lastCfgDir`: the address of the utility's pointer to its last configuration folder, which
// outlives the editor. `tcMode`: 1 the thermocouple edition, 0 the RTD edition.
SPECVIS_API int OpenSpecvisor(RememberedFolder** lastCfgDir, int tcMode);
// 1 with no editor running; 0 while the editor is busy (a file dialog, a load or save, a box), which
// leaves it alone; else asks the editor to close (its own Close runs) and returns 1.
SPECVIS_API int AbortSpecvisor();
// Brings the running editor, or the box or dialog it shows, to the front. Always 1.
SPECVIS_API int BringSpecvisorToFront();
// `handler(context, 1)` runs on the GUI thread each time an editor has closed, or could not be made;
// `handler(context, 0)` when a close that Abort asked for left the editor open (its user kept unsaved
// edits). Null: none. 1.
SPECVIS_API int SetSpecvisorClosedHandler(void (*handler)(void* context, int closed), void* context);
}
