// The Qt application of a test program (offscreen) and waiting while events run.
#pragma once
#include <filesystem>
#include <functional>

void EnsureQtApp();
// Runs events until `done` holds or the time is up; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 5000);
// Runs events for a while.
void RunEventsFor(int ms);
// Where tests leave files for people to look at (screenshots): test-artefacts in the build folder.
std::filesystem::path ArtefactDir();
