/*
 * Builds equipment lists and test definitions in memory, puts them on a device's storage card
 * through the desktop writers, and reads back what the application made of them. A test first
 * constructs the application on its card, then writes its files, then has them loaded by
 * LoadSystems or Reload. TestsOn and Entries read the loaded state, while Pick and Reload drive
 * the window through its message procedure.
 */
#include "systems_fixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <fstream>

#include "app/window_messages.h"
#include "korafile/korafile.h"
#include "platform/text.h"

namespace systems_fixture {

std::vector<desktop::TrackEntry> Systems(const std::vector<TrackSpec>& tracks) {
  std::vector<desktop::TrackEntry> list;
  for (const TrackSpec& t : tracks) {
    desktop::TrackEntry e;
    e.system = desktop::CTrackItem(t.name, t.maker, t.model, t.otherData);
    for (const ModuleSpec& m : t.modules)
      e.modules.emplace_back(m.name, m.process, m.setpoint, m.offset, m.otherData);
    list.push_back(std::move(e));
  }
  return list;
}

desktop::CTestDefinition TestDef(const std::string& name, const std::vector<desktop::TrackEntry>& copy,
                              std::vector<int32_t> allowed, bool allowAny) {
  desktop::CTestDefinition d;
  d.SetName(name);
  d.SetAllowAnyChuck(allowAny ? 1 : 0);
  d.SetTrackList(copy);
  d.SetAllowableTracksChucks(std::move(allowed));
  // With both flags at 0 the definition's own setpoint and process count, not the module's; a test
  // that wants the module's values sets them afterwards.
  d.SetUseChuckSetpoint(0);
  d.SetUseChuckProcess(0);
  d.SetSettlingTime(30);
  d.SetAveragingPeriod(60);
  d.SetScanPeriod(1000);
  return d;
}

}  // namespace systems_fixture

AppOnCard::AppOnCard(const char* screen) {
  EnsureQtApp();
  // Set before the application exists, so that it is in force when InitInstance runs; a null
  // screen leaves the environment alone.
  if (screen != nullptr) screen_.emplace("ORVALIS_SCREEN", screen);
  card_ = device.root() / "Storage Card";
  std::filesystem::create_directories(testFolder());
  app = std::make_unique<COrvalisCeApp>();
  auto fake = std::make_unique<FakeSystem>();
  // Ownership goes to the application below, so this pointer is good only while app lives.
  system = fake.get();
  app->SetHandheldSystem(std::move(fake));
  app->postQuit = [](int) {};
  instance.executable = ProgramPath();
  EXPECT_EQ(app->InitInstance(&instance), 1);
  app->storageCard.Choose(u"\\Storage Card\\");
}

AppOnCard::~AppOnCard() {
  // The application goes first, while the screen variable still holds. Left to the members'
  // reverse order of declaration, screen_ would go before app.
  app.reset();
  screen_.reset();
}

void AppOnCard::WriteSystems(const std::vector<desktop::TrackEntry>& list, const std::string& systemLabel,
                             const std::string& moduleLabel) {
  desktop::CTrackFile w;
  w.SetTrackLabel(systemLabel);
  w.SetChuckLabel(moduleLabel);
  // A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_TRUE(w.Open(orvalis() / "systemlist.stm", true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteTrackList(list), 1);
  ASSERT_TRUE(w.Close());
}

void AppOnCard::WriteTest(const std::string& file, const desktop::CTestDefinition& def) {
  desktop::CTestDefFile w;
  ASSERT_TRUE(w.Open(testFolder() / file, true));
  w.WriteHeader();
  ASSERT_EQ(w.WriteTestDefinition(def), 1);
  ASSERT_TRUE(w.Close());
}

void AppOnCard::WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Replaces an existing file, and binary mode keeps the bytes as given. The stream closes on
  // return, so the application can read the file at once.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> AppOnCard::TestsOn(int t, int k) const {
  std::vector<std::string> names;
  // An index past the loaded list gives an empty result, the same as a module without tests.
  // Negative indexes are not checked for.
  if (t >= app->systems.count || k >= app->systems.tracks[t].GetNChucks()) return names;
  for (auto* node = app->systems.tracks[t].GetChuckList()[k].GetTestList(); node != nullptr; node = node->Next())
    names.push_back(platform::ToUtf8(node->GetTestInfo()->GetName()));
  return names;
}

std::vector<QString> AppOnCard::Entries(const QComboBox* combo) {
  std::vector<QString> out;
  for (int i = 0; i < combo->count(); ++i) out.push_back(combo->itemText(i));
  return out;
}

void AppOnCard::Pick(QComboBox* combo, int index) {
  // The command carries the control id and the notification but not the index, so the combo must
  // hold the new selection before it is sent.
  combo->setCurrentIndex(index);
  app->MainWindowProc(winmsg::kCommand, winmsg::CommandParam(uint32_t(combo->property("controlId").toInt()),
                                                               winmsg::kComboSelChange), 0);
}

void AppOnCard::Reload() { app->MainWindowProc(WM_ORVALIS_NEW_SYSTEMS, 0, 0); }
