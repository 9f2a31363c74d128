/*
 * Passes the C entry points on to one shared EditorLibrary object, whose factory makes the editor
 * dialog for the folder pointer and edition it is given.
 */
#include "specvis/specvis.h"

#include "editors/editor_frame.h"
#include "specvis/specvisor_dlg.h"

namespace {

// The running instance of this library's editor.
EditorLibrary& Library() {
  // Made once, by whichever entry point is called first, and then kept.
  static EditorLibrary library([](RememberedFolder** lastCfgDir, int tcMode) {
    return std::make_unique<specvis::CSpecvisorDlg>(lastCfgDir, tcMode);
  });
  return library;
}

}  // namespace

extern "C" {
int OpenSpecvisor(RememberedFolder** lastCfgDir, int tcMode) {
  return Library().Open(lastCfgDir, tcMode);
}
int AbortSpecvisor() {
  return Library().Abort();
}
int BringSpecvisorToFront() {
  return Library().BringToFront();
}
int SetSpecvisorClosedHandler(void (*handler)(void* context, int closed), void* context) {
  return Library().SetClosedHandler(handler, context);
}
}
