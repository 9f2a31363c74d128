// Waiting in a test for what another thread or process does: a condition looked at again and again
// until it holds, never a bare sleep that guesses how long the other side takes. And the one
// sleep a test may take on purpose, by its name.
#pragma once
#include <functional>

// Looks at `done` every couple of milliseconds (every ten once it has waited seconds) until it holds or `timeoutMs` have passed; returns
// `done()`. In a test program with a Qt application the waiting thread's events run between the
// looks (see RunBetweenLooks), so that timers, queued calls and the GUI-thread bridge go on meanwhile.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// Lets `ms` pass on this thread, running nothing meanwhile: the time a check that something does
// not happen gives it to happen, or a pause the test makes on purpose (a clock to age, a peer that
// answers late, a pace to keep). Never a wait for something to happen: that is WaitUntil's. In a
// program with windows, RunEventsFor lets the time pass with the GUI thread's events running.
void LetTimePass(int ms);

// What a waiting thread does between two looks besides sleeping: the Qt test support (EnsureQtApp)
// runs the thread's events. Needs no Qt here, so that tests without windows wait the same way.
void RunBetweenLooks(void (*work)());
