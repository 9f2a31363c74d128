// Systems, modules and tests: the system list, the selection combos and the current test
// definition. The dispatcher calls LoadSystems for "NEWSYSTEMS" and after a test definition was
// deleted; the test set-up (state 5) reads its test again in full and fits it to the chosen module.
#include <QComboBox>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_window.h"
#include "app/orvalisce_app.h"
#include "app/strings.h"
#include "app/systems.h"
#include "app/ui_helpers.h"
#include "engine/kora_exec.h"
#include "korafile/korafile.h"
#include "platform/device_root.h"
#include "platform/folder_listing.h"
#include "platform/text.h"

namespace {

inline constexpr uint32_t kNoTestsString = 131;        // "No tests available"
inline constexpr uint32_t kTestFileCorruptString = 113;

std::u16string_view View(const char16_t* s) { return s ? std::u16string_view(s) : std::u16string_view(); }
QString Q(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }


std::u16string Format(const char* format, double value) { return platform::FromUtf8(platform::FormatC(format, value)); }
std::u16string Format(const char* format, long value) { return platform::FromUtf8(platform::FormatC(format, value)); }

// The file names in `folder` (a handheld path ending in a separator) that match "*.tst" without
// regard to case, as the device matches it, in name order. Hidden files are tests too: the device's
// own search does not leave them out.
std::vector<std::u16string> ListTestFiles(const std::u16string& folder) {
  std::vector<std::u16string> names;
  std::vector<platform::FolderEntry> entries;
  if (platform::ListDeviceFolder(folder + u"*.tst", platform::kListFiles | platform::kListHidden, entries) != 0)
    return names;
  for (platform::FolderEntry& e : entries) names.push_back(std::move(e.name));
  return names;
}

}  // namespace

LoadedSystemList::~LoadedSystemList() { Replace(nullptr, 0, nullptr, nullptr); }

void LoadedSystemList::Replace(CCeTrack* newTracks, int32_t newCount, char16_t* newSystemLabel, char16_t* newModuleLabel) {
  DisposeSystemList(tracks, systemLabel, moduleLabel);
  tracks = newTracks;
  count = newTracks != nullptr ? std::max(newCount, 0) : 0;
  systemLabel = newSystemLabel;
  moduleLabel = newModuleLabel;
}

void TestSpecDisposer::operator()(CCeTestSpec* spec) const { DisposeTestSpec(spec); }

std::u16string TestSetupSummary(const char16_t* systemLabel, const char16_t* trackName, const char16_t* moduleLabel,
                                const char16_t* moduleName, const CCeTestSpec& spec) {
  std::u16string s;
  s.append(View(systemLabel)).append(u": ").append(View(trackName)).append(u"\r\n");
  s.append(View(moduleLabel)).append(u": ").append(View(moduleName)).append(u"\r\n");
  s.append(u"Setpoint: ").append(Format("%.3lf", spec.GetSetpoint())).append(u"\r\n");
  s.append(u"Process: ").append(View(spec.GetProcess())).append(u"\r\n");
  s.append(u"Settling Time: ").append(Format("%ld secs", long(spec.GetSettleTime()))).append(u"\r\n");
  s.append(u"Average Time: ").append(Format("%ld secs", long(spec.GetAverageTime()))).append(u"\r\n");
  s.append(u"Scan Period: ").append(Format("%ld millisecs", long(engine::TestScanPeriodMs(spec))));
  return s;
}

std::u16string COrvalisCeApp::SystemListPath() const { return StoragePath(u"Orvalis\\systemlist.stm"); }
std::u16string COrvalisCeApp::TestDefinitionsFolder() const { return StoragePath(u"Orvalis\\Test Definitions\\"); }

void COrvalisCeApp::LoadSystems() {
  // The choice made before the reload, by name: a new list (a download, a card put in again) may
  // order its systems and modules otherwise. A test or measurement under way keeps its own names
  // (MeasuredOn): nothing here changes what it ran on.
  const bool hadChoice = SelectedTrackName() != nullptr;
  const std::u16string keptTrack(View(SelectedTrackName()));
  const std::u16string keptModule(View(SelectedModuleName()));
  CCeTrack* newTracks = nullptr;
  int32_t newCount = 0;
  char16_t* newSystemLabel = nullptr;
  char16_t* newModuleLabel = nullptr;
  const std::u16string path = SystemListPath();
  // No card, no list to read: the old one stays.
  if (path.empty()) return;
  if (ReadSystemList(path.c_str(), &newTracks, &newCount, &newSystemLabel, &newModuleLabel) != 0) {
    // The reader hands nothing out on failure; the old list, its tests and the combos stay.
    DisposeSystemList(newTracks, newSystemLabel, newModuleLabel);
    return;
  }
  systems.Replace(newTracks, newCount, newSystemLabel, newModuleLabel);
  trackCount = systems.count;
  ScanTests();

  if (systemLabelText != nullptr) systemLabelText->setText(Q(systems.systemLabel) + QStringLiteral(":"));
  if (moduleLabelText != nullptr) moduleLabelText->setText(Q(systems.moduleLabel) + QStringLiteral(":"));
  int track = 0;
  bool trackKept = false;
  if (hadChoice) {
    // The first of that name, as a search of the list from its top finds it.
    for (int32_t i = 0; i < systems.count && !trackKept; ++i)
      if (View(systems.tracks[i].GetName()) == keptTrack) {
        track = i;
        trackKept = true;
      }
  }
  if (tracksCombo != nullptr) {
    tracksCombo->clear();
    for (int32_t i = 0; i < systems.count; ++i) tracksCombo->addItem(Q(systems.tracks[i].GetName()));
    tracksCombo->setCurrentIndex(track);
  }
  selectedTrack = track;
  // The modules follow the chosen module by its name.
  ChooseTrack(track);
  ShowSelectionControls(selectionControlsShown);
  if (!hadChoice) return;
  // A choice the new list no longer holds is not replaced behind the user's back without a word.
  std::u16string text;
  if (!trackKept)
    text = AppStringWith(kStrNoLongerInSystems, {std::u16string(View(systems.systemLabel)), keptTrack});
  else if (!keptModule.empty() && View(SelectedModuleName()) != keptModule)
    text = AppStringWith(kStrNoLongerInSystems, {std::u16string(View(systems.moduleLabel)), keptModule});
  if (text.empty()) return;
  CloseMenu();
  ShowMessage(mainWnd, 0, text.c_str());
}

void COrvalisCeApp::OnNewSystems() {
  // The set-up shows one test for one module and asks whether to start it: that test, by name.
  const bool settingUp = uiState == kUiTestSetUp && currentTest.spec != nullptr;
  const std::u16string setUpTest(settingUp ? View(currentTest.spec->GetName()) : std::u16string_view());
  const MeasuredOn setUpOn = currentTest.on;
  LoadSystems();
  // The results screen stays as it is (its verdict comments are no part of the list).
  if (uiState == kUiTestResults || mainWindowDestroyed()) return;
  if (settingUp && uiState == kUiTestSetUp) {
    const MeasuredOn now = CurrentSelection();
    const CCeTestInfo* info = SelectedTestInfo();
    const bool sameModule = now.track == setUpOn.track && now.module == setUpOn.module;
    if (!sameModule || info == nullptr || View(info->GetName()) != setUpTest) {
      // Another test, or one of another module, would take its place without a word: the set-up
      // ends instead. A module or system gone has been said by the reload.
      BackFromTest();
      if (sameModule) {
        const std::u16string text =
            AppStringWith(kStrTestNoLongerListed, {setUpTest, std::u16string(View(systems.moduleLabel)),
                                                   std::u16string(View(setUpOn.ModuleName()))});
        CloseMenu();
        ShowMessage(mainWnd, 0, text.c_str());
      }
      return;
    }
  }
  // The same state again, so that the main button and the set-up follow the new tests.
  SetUiState(uiState);
}

void COrvalisCeApp::ScanTests() {
  const std::u16string folder = TestDefinitionsFolder();
  if (folder.empty()) return;
  for (const std::u16string& name : ListTestFiles(folder)) {
    const std::u16string full = folder + name;
    CCeTestSpec* raw = nullptr;
    if (ReadTestSpecFile(full.c_str(), &raw) != 0 || raw == nullptr) continue;  // unreadable: skipped
    const TestSpecPtr spec(raw);
    CCeTestInfo* info = nullptr;
    if (AllocateTestInfo(&info) != 0 || info == nullptr) continue;
    info->SetName(spec->GetName());
    info->SetPath(name.c_str());
    if (spec->GetAllowAnyChuck()) {
      AssignTestToAllModules(info);
    } else {
      AssignTestToAllowedModules(info, *spec);
    }
    if (info->GetLinkCount() == 0) DisposeTestInfo(info);
  }
}

void COrvalisCeApp::AssignTestToAllModules(CCeTestInfo* info) {
  for (int32_t t = 0; t < systems.count; ++t) {
    CCeTrack& track = systems.tracks[t];
    for (int32_t k = 0; k < track.GetNChucks(); ++k) track.GetChuckList()[k].AddTest(info);
  }
}

void COrvalisCeApp::AssignTestToAllowedModules(CCeTestInfo* info, const CCeTestSpec& spec) {
  // The allowed modules are flat indexes over the modules of the list the test was written against.
  // A module keeps the test only where position and name of it and of its track are unchanged here.
  const CCeTrack* copy = spec.GetTrackList();
  const int32_t copyCount = copy != nullptr ? spec.GetNTracks() : 0;
  const int32_t* allowed = spec.GetAllowableTracksChucks();
  const int32_t allowedCount = allowed != nullptr ? spec.GetNAllowableTracksChucks() : 0;
  int32_t t = 0;
  int64_t c = 0;  // flat index of track t's first module
  for (int32_t i = 0; i < allowedCount; ++i) {
    const int64_t index = allowed[i];
    while (t < copyCount && index >= c + std::max(copy[t].GetNChucks(), 0)) {
      c += std::max(copy[t].GetNChucks(), 0);
      ++t;
    }
    if (t >= copyCount) break;  // beyond the copy's last module: so are all that follow in order
    if (index < c) continue;    // below the running start (negative, or out of order)
    const int64_t k = index - c;
    if (t >= systems.count) continue;
    CCeTrack& loaded = systems.tracks[t];
    if (k >= loaded.GetNChucks()) continue;
    if (View(loaded.GetName()) != View(copy[t].GetName())) continue;
    CCeChuck& module = loaded.GetChuckList()[k];
    if (View(module.GetName()) != View(copy[t].GetChuckList()[k].GetName())) continue;
    module.AddTest(info);
  }
}

void COrvalisCeApp::ChooseTrack(int index) {
  if (index < 0 || index >= systems.count) return;
  selectedTrack = index;
  FillModules(index);
  const CCeTrack& track = systems.tracks[index];
  if (trackOtherData != nullptr) trackOtherData->setPlainText(EditText(View(track.GetOtherData())));
  if (modelValue != nullptr) modelValue->setText(Q(track.GetModel()));
  if (makerValue != nullptr) makerValue->setText(Q(track.GetMfg()));
}

void COrvalisCeApp::FillModules(int track) {
  selectedModule = 0;
  if (track < 0 || track >= systems.count || modulesCombo == nullptr) return;
  const QString remembered = modulesCombo->currentText();
  modulesCombo->clear();
  const CCeTrack& t = systems.tracks[track];
  for (int32_t k = 0; k < t.GetNChucks(); ++k) modulesCombo->addItem(Q(t.GetChuckList()[k].GetName()));
  // The first exact match wins, as a search of the list from its top finds it.
  const int found = modulesCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (found >= 0) selectedModule = found;
  modulesCombo->setCurrentIndex(selectedModule);
  SelectModule(selectedModule);
}

CCeChuck* COrvalisCeApp::SelectedModule() const {
  if (selectedTrack < 0 || selectedTrack >= systems.count) return nullptr;
  const CCeTrack& track = systems.tracks[selectedTrack];
  if (selectedModule < 0 || selectedModule >= track.GetNChucks()) return nullptr;
  return &track.GetChuckList()[selectedModule];
}

void COrvalisCeApp::SelectModule(int index) {
  if (selectedTrack < 0 || selectedTrack >= systems.count) return;
  if (index < 0 || index >= systems.tracks[selectedTrack].GetNChucks()) return;
  selectedModule = index;
  const CCeChuck& module = *SelectedModule();
  if (offsetValue != nullptr) offsetValue->setText(QString::fromStdString(platform::FormatC("%.3f", module.GetOffset())));
  if (setpointValue != nullptr)
    setpointValue->setText(QString::fromStdString(platform::FormatC("%.3f", module.GetSetpoint())));
  if (processValue != nullptr) processValue->setText(Q(module.GetProcess()));
  if (moduleOtherData != nullptr) moduleOtherData->setPlainText(EditText(View(module.GetOtherData())));
  if (testsCombo == nullptr) return;
  const QString remembered = testsCombo->currentText();
  testsCombo->clear();
  testsCombo->setEnabled(module.GetTestList() != nullptr);
  selectedTest = 0;
  for (const CCeChuckTestList* node = module.GetTestList(); node != nullptr; node = node->Next())
    testsCombo->addItem(Q(node->GetTestInfo() ? node->GetTestInfo()->GetName() : nullptr));
  const int found = testsCombo->findText(remembered, Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (module.GetTestList() != nullptr && found >= 0) selectedTest = found;
  if (module.GetTestList() == nullptr) testsCombo->addItem(Str(kNoTestsString));
  testsCombo->setCurrentIndex(selectedTest);
}

int COrvalisCeApp::ModuleHasTests() const {
  const CCeChuck* module = SelectedModule();
  return module != nullptr && module->GetTestList() != nullptr ? 1 : 0;
}

const CCeTestInfo* COrvalisCeApp::SelectedTestInfo() const {
  const CCeChuck* module = SelectedModule();
  if (module == nullptr || selectedTest < 0) return nullptr;
  const CCeChuckTestList* node = module->GetTestList();
  for (int i = 0; node != nullptr && i < selectedTest; ++i) node = node->Next();
  return node != nullptr ? node->GetTestInfo() : nullptr;
}

int COrvalisCeApp::ShowTestSetup(int flag) {
  if (flag) {
    // A reload may have left the module without a test at the remembered index: nothing to set up.
    const CCeTestInfo* info = SelectedTestInfo();
    if (info == nullptr) return 0;
    currentTest = CurrentTest{};
    testSummaryText.clear();
    // The list outlives the card it came from: without the card its tests are nowhere to be read.
    const std::u16string folder = TestDefinitionsFolder();
    if (folder.empty()) {
      ShowNoCardMessage();
      return 0;
    }
    const std::u16string path = folder + std::u16string(View(info->GetPath()));
    CCeTestSpec* raw = nullptr;
    if (ReadTestSpecFile(path.c_str(), &raw) != 0 || raw == nullptr) {
      CloseMenu();
      ShowMessage(mainWnd, kTestFileCorruptString, nullptr);
      return 0;
    }
    CCeTestSpec& spec = *raw;
    currentTest.spec.reset(raw);
    // The test runs on the module it is fitted to here, by the operator of now, whatever the list
    // and the log-on become before it is saved.
    currentTest.on = CurrentSelection();
    currentTest.operatorName = OperatorName();
    if (testStartComment != nullptr) testStartComment->setPlainText(EditText(View(spec.GetStartComment())));
    const CCeChuck& module = *SelectedModule();
    if (spec.GetUseChuckSetpoint()) spec.SetSetpoint(module.GetSetpoint());
    if (spec.GetUseChuckProcess()) spec.SetProcess(module.GetProcess());
    testSummaryText = TestSetupSummary(systems.systemLabel, currentTest.on.TrackName(), systems.moduleLabel,
                                       currentTest.on.ModuleName(), spec);
    if (testSummary != nullptr) testSummary->setPlainText(EditText(testSummaryText));
  }
  const bool show = flag != 0;
  if (startTestButton != nullptr) startTestButton->setText(Str(110));
  if (cancelTestButton != nullptr) cancelTestButton->setText(Str(111));
  if (show && autolog && logTestDataCheck != nullptr) logTestDataCheck->setChecked(true);
  if (logSettlingDataCheck != nullptr && logTestDataCheck != nullptr)
    logSettlingDataCheck->setEnabled(logTestDataCheck->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{startTestButton, cancelTestButton, logTestDataCheck,
                                                    logSettlingDataCheck, testStartComment, testSummary})
    if (w != nullptr) w->setVisible(show);
  return 1;
}

void COrvalisCeApp::DisposeTestDefinition() { currentTest = CurrentTest{}; }

bool COrvalisCeApp::HasTestDefinition() const { return currentTest.spec != nullptr; }

const CCeTestSpec* COrvalisCeApp::CurrentTestSpec() const { return currentTest.spec.get(); }

const char16_t* COrvalisCeApp::SelectedTrackName() const {
  if (selectedTrack < 0 || selectedTrack >= systems.count) return nullptr;
  return systems.tracks[selectedTrack].GetName();
}

const char16_t* COrvalisCeApp::SelectedModuleName() const {
  const CCeChuck* module = SelectedModule();
  return module != nullptr ? module->GetName() : nullptr;
}

MeasuredOn COrvalisCeApp::CurrentSelection() const {
  MeasuredOn on;
  if (const char16_t* track = SelectedTrackName()) on.track = track;
  if (const char16_t* module = SelectedModuleName()) on.module = module;
  on.trackCount = trackCount;
  return on;
}
