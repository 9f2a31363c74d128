// A request to end from outside (SIGTERM, SIGINT, SIGHUP) becomes a call on the GUI thread, so that
// the program ends the orderly way (files closed, windows destroyed) instead of dying mid-write.
//
// A program blocks the three signals in its first thread before any other thread starts
// (BlockTerminationSignals), so that every thread it makes has them blocked too: the kernel then
// keeps a request for the process until the GUI thread reads it from a signalfd, whichever thread
// is idle. Given to an idle thread instead (a pool thread asleep in its timed wait), a signal can
// wait there for as long as that thread sleeps: a sanitizer's runtime holds it until the thread
// runs again. Where a thread does not block them (one started before the block, as in a test
// program), a handler that only writes one byte to a pipe takes the signal; the GUI thread reads
// that pipe too.
#pragma once
#include <functional>

namespace ui {

// Blocks the three signals in the calling thread, and so in every thread it starts later. Call it
// first in main. What the program starts gets an unblocked mask: every start goes through
// platform::StartProgram (platform/program_start.h), which gives it one.
void BlockTerminationSignals();

// Returns false when the signals could not be taken over. Installing again replaces the call.
bool InstallTerminationRequestHandler(std::function<void()> onRequest);
// Gives the signals back to what handled them before. A blocked signal stays blocked: one that comes
// while the program ends after its window has gone waits, unread, until the program has ended.
void RemoveTerminationRequestHandler();

}  // namespace ui
