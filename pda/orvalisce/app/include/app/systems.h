// What the handheld keeps of the customer's equipment: the system list read from the card (tracks
// with their modules, each module with the tests that may run on it) and the test definition read
// in full for the test set-up. Both come from the file library and go back to it to be freed.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CCeTestSpec;
class CCeTrack;

// The loaded system list: the tracks and the two level labels as ReadSystemList handed them out.
class LoadedSystemList {
 public:
  LoadedSystemList() = default;
  ~LoadedSystemList();
  LoadedSystemList(const LoadedSystemList&) = delete;
  LoadedSystemList& operator=(const LoadedSystemList&) = delete;

  // Frees the list held and keeps the one given (owned from now on).
  void Replace(CCeTrack* tracks, int32_t count, char16_t* systemLabel, char16_t* moduleLabel);

  CCeTrack* tracks = nullptr;  // new[] array of `count`, null for none
  int32_t count = 0;
  char16_t* systemLabel = nullptr;
  char16_t* moduleLabel = nullptr;
};

struct TestSpecDisposer {
  void operator()(CCeTestSpec* spec) const;
};
using TestSpecPtr = std::unique_ptr<CCeTestSpec, TestSpecDisposer>;

// What a test or a measurement runs on: the system and module chosen when it was set up or started,
// by name, and the number of systems the list held then. A list reloaded meanwhile may rename, move
// or drop them, and the choice may fall back to another module: what ran keeps its own names, and
// its datalog's name, its comment and its history line say those. A name not held: none was chosen.
struct MeasuredOn {
  std::optional<std::u16string> track, module;
  int trackCount = 0;
  const char16_t* TrackName() const { return track ? track->c_str() : nullptr; }
  const char16_t* ModuleName() const { return module ? module->c_str() : nullptr; }
};

// The current test, from its set-up until the next set-up, Cancel Test or Delete Results: its
// definition, read again in full and fitted to the module chosen at the set-up, that module with its
// system, and the operator who set it up. A running test measurement uses them without owning them;
// its results screen and its history line take them from here, never from the selection or the
// log-on of the moment (a list or a card notice reloads both, and the users' reload logs off).
struct CurrentTest {
  TestSpecPtr spec;
  MeasuredOn on;
  std::u16string operatorName;
};

// The test set-up's summary: one line each for the track and module (with the list's labels), the
// setpoint, the process, the settling and averaging times and the scan period, joined by "\r\n"
// with none after the last.
std::u16string TestSetupSummary(const char16_t* systemLabel, const char16_t* trackName, const char16_t* moduleLabel,
                                const char16_t* moduleName, const CCeTestSpec& spec);
