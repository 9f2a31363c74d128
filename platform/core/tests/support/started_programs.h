// What a program started by the suite sees: tests put the stand-in program (started_stand_in.cpp)
// where the suite starts another (mapped as a device program or the device's clock, or first on
// PATH under the name of the desktop's opener), give it a notes file in ORVALIS_STARTED_NOTES, and
// read back each start: the name it was started by, the signals it started with blocked and
// ignoring, its arguments.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The stand-in program, built beside the tests.
std::string StartedStandInPath();

struct StartedNote {
  std::string name;  // the last part of the name it was started by
  uint64_t blocked = ~uint64_t(0);  // as /proc shows SigBlk; all set when it could not be read
  uint64_t ignored = ~uint64_t(0);  // SigIgn, likewise
  std::vector<std::string> arguments;
  bool Blocks(int signal) const { return (blocked >> (signal - 1) & 1u) != 0; }
  bool Ignores(int signal) const { return (ignored >> (signal - 1) & 1u) != 0; }
};

// The starts noted in `notes` so far, in order; a line not yet whole is not one.
std::vector<StartedNote> ReadStartedNotes(const std::filesystem::path& notes);
