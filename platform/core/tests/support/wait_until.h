// Waiting in a test for what another thread or process does: a condition looked at again and again
// until it holds, never a bare sleep that guesses how long the other side takes.
#pragma once
#include <functional>

// Looks at `done` every couple of milliseconds until it holds or `timeoutMs` have passed; returns
// `done()`. In a test program with a Qt application the waiting thread's events run between the
// looks (see RunBetweenLooks), so that timers, queued calls and the GUI-thread bridge go on meanwhile.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// What a waiting thread does between two looks besides sleeping: the Qt test support (EnsureQtApp)
// runs the thread's events. Needs no Qt here, so that tests without windows wait the same way.
void RunBetweenLooks(void (*work)());
