// A request to end from outside (SIGTERM, SIGINT, SIGHUP) becomes a call on the GUI thread, so that
// the program ends the orderly way (files closed, windows destroyed) instead of dying mid-write. The
// signal handler only writes one byte to a pipe; a socket notifier on the GUI thread reads it.
#pragma once
#include <functional>

namespace ui {

// Returns false when the signals could not be taken over. Installing again replaces the call.
bool InstallTerminationRequestHandler(std::function<void()> onRequest);
// Gives the signals back to what handled them before.
void RemoveTerminationRequestHandler();

}  // namespace ui
