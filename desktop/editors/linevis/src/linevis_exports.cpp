/*
 * Gives the system-list editor a C interface: each function forwards to one shared EditorLibrary,
 * which is handed a factory for the window.
 */
#include "linevis/linevis.h"

#include "editors/editor_frame.h"
#include "linevis/track_editor_dlg.h"

namespace {

// The running instance of this library's editor.
EditorLibrary& Library() {
  // Built on the first call and kept until the process ends, so the four functions share one
  // state.
  static EditorLibrary library([](RememberedFolder** lastCfgDir, int tcMode) {
    return std::make_unique<linevis::CTrackEditorDlg>(lastCfgDir, tcMode);
  });
  return library;
}

}  // namespace

extern "C" {
int OpenTrackEditor(RememberedFolder** lastCfgDir, int tcMode) {
  return Library().Open(lastCfgDir, tcMode);
}
int AbortTrackEditor() {
  return Library().Abort();
}
int BringTrackEditorToFront() {
  return Library().BringToFront();
}
int SetTrackEditorClosedHandler(void (*handler)(void* context, int closed), void* context) {
  return Library().SetClosedHandler(handler, context);
}
}
