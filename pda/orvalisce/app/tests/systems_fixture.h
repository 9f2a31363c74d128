// The equipment the handheld program is told about in its tests: system lists and test definitions
// written into the device root by the desktop's own writers, as a download leaves them, and an
// application object with its main window on that device.
#pragma once
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/orvalisce_app.h"
#include "app_fixture.h"
#include "editors/test_def.h"
#include "editors/track_file.h"

namespace systems_fixture {

// A system: its name and its modules (name, process, setpoint, offset).
struct ModuleSpec {
  std::string name, process = "";
  double setpoint = 0.0, offset = 0.0;
  std::string otherData = "";
};
struct TrackSpec {
  std::string name;
  std::vector<ModuleSpec> modules;
  std::string maker = "", model = "", otherData = "";
};
std::vector<desktop::TrackEntry> Systems(const std::vector<TrackSpec>& tracks);

// A test definition allowed on the modules at the flat `allowed` indexes of `copy` (or on every
// module with allowAny), with the times and scan period given.
desktop::CTestDefinition TestDef(const std::string& name, const std::vector<desktop::TrackEntry>& copy,
                              std::vector<int32_t> allowed, bool allowAny = false);

}  // namespace systems_fixture

// An application object with its main window on a device with one storage card, whose Orvalis
// folder the test fills.
class AppOnCard {
 public:
  explicit AppOnCard(const char* screen = nullptr);
  ~AppOnCard();
  std::filesystem::path orvalis() const { return card_ / "Orvalis"; }
  std::filesystem::path testFolder() const { return card_ / "Orvalis" / "Test Definitions"; }
  void WriteSystems(const std::vector<desktop::TrackEntry>& list, const std::string& systemLabel = "Track",
                    const std::string& moduleLabel = "Chuck");
  void WriteTest(const std::string& file, const desktop::CTestDefinition& def);
  void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
  // The names of the tests listed on module k of track t, in list order.
  std::vector<std::string> TestsOn(int t, int k) const;
  // The entries of a combo box.
  static std::vector<QString> Entries(const QComboBox* combo);
  // Selects an entry as the user would, with the command it sends.
  void Pick(QComboBox* combo, int index);
  void Reload();  // a download's "NEWSYSTEMS"

  TestDevice device;
  AppInstance instance;
  std::unique_ptr<COrvalisCeApp> app;
  FakeSystem* system = nullptr;

 private:
  std::filesystem::path card_;
  std::optional<EnvironmentGuard> screen_;  // the screen asked for, while the window lives
};
