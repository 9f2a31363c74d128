/*
 * Exposes the user-list editor through C functions that forward to one shared EditorLibrary. That
 * object is built on the first call of whichever function comes first, and is given a factory that
 * makes the CCrewvisor window.
 */
#include "crewvis/crewvis.h"

#include "editors/editor_frame.h"
#include "crewvis/crewvisor_dlg.h"

namespace {

// The running instance of this library's editor.
EditorLibrary& Library() {
  static EditorLibrary library([](RememberedFolder** lastCfgDir, int tcMode) {
    return std::make_unique<crewvis::CCrewvisor>(lastCfgDir, tcMode);
  });
  return library;
}

}  // namespace

extern "C" {
int OpenCrewvisor(RememberedFolder** lastCfgDir, int tcMode) {
  return Library().Open(lastCfgDir, tcMode);
}
int AbortCrewvisor() {
  return Library().Abort();
}
int BringCrewvisorToFront() {
  return Library().BringToFront();
}
int SetCrewvisorClosedHandler(void (*handler)(void* context, int closed), void* context) {
  return Library().SetClosedHandler(handler, context);
}
}
