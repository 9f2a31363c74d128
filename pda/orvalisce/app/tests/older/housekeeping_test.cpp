// The older build's housekeeping of the device: the registry values written at start, when the
// window is brought to the front and every quarter hour, on CE 3.x and CE 4.x; the power-off watch
// on a clock the test drives; the power-off notice; and the clean-up that ends the device's other
// programs and nothing else of this machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <fstream>
#include <optional>

#include "app/main_window.h"
#include "app/older/device_housekeeping.h"
#include "app/older/power_off_notice.h"
#include "app/strings.h"
#include "app/window_messages.h"
#include "app_fixture.h"
#include "dialogs_fixture.h"
#include "measure_support.h"
#include "platform/device_programs.h"
#include "platform/device_root.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "ui/gui_bridge.h"

// Handed to posix_spawn below, so that the spawned process gets this process's environment.
extern char** environ;

namespace housekeeping_test {


using namespace measuretest;

namespace {

const std::u16string kHklm = u"HKEY_LOCAL_MACHINE\\";
const std::u16string kHkcu = u"HKEY_CURRENT_USER\\";
const std::u16string kClock = kHklm + u"Software\\Microsoft\\Clock";

platform::Registry& Store() { return platform::Registry::Device(); }

// A value of the store as text: "dword:N", "hex:..", "text:.." or "missing".
std::string Value(const std::u16string& key, const std::u16string& name) {
  // The type is part of the text, so a number stored as a string or as bytes does not pass for a
  // dword. Types other than the three below read as "missing", just like an absent value.
  const auto v = Store().Query(key, name);
  if (!v) return "missing";
  switch (v->type) {
    case platform::RegType::Dword:
      return "dword:" + std::to_string(v->dword);
    case platform::RegType::String:
      return "text:" + platform::ToUtf8(v->text);
    case platform::RegType::Binary: {
      std::string out = "hex:";
      // Bytes appear in stored order, so a little-endian 1 of four bytes reads "hex:01000000".
      for (uint8_t b : v->bytes) out += platform::FormatC("%02x", b);
      return out;
    }
    default:
      return "missing";
  }
}

struct Expected {
  std::u16string key, name;
  std::string value;
};

// Uses EXPECT, so one wrong value does not hide those after it. The key and name are printed
// because the values alone would not tell which row failed.
void ExpectValues(const std::vector<Expected>& table) {
  for (const auto& e : table)
    EXPECT_EQ(Value(e.key, e.name), e.value) << platform::ToUtf8(e.key) << " " << platform::ToUtf8(e.name);
}

// Packs handles as the registry value holds them, four bytes each with the lowest first: 0x1234
// becomes 34 12 00 00, and two handles make eight bytes.
std::vector<uint8_t> Handles(std::initializer_list<uint32_t> handles) {
  std::vector<uint8_t> bytes;
  for (uint32_t h : handles)
    for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(h >> (8 * k)));
  return bytes;
}

// Alarms as the clock program leaves them: alarm 0 with two handles, alarm 2 with one, alarm 3
// with a value too long to be read, alarms 1 and 4 without a handle value; every alarm armed.
void SetAlarms(bool ce3) {
  const std::vector<uint8_t> armed = {1, 0, 0, 0};
  // Alarm 2 has its only handle in the second place, after a zero, so a reader that stops at the
  // first zero would miss 0x9abc. The 32 bytes of alarm 3 are the value too long to be read.
  const std::vector<std::vector<uint8_t>> values = {Handles({0x1234, 0x5678}), {}, Handles({0, 0x9abc}),
                                                    std::vector<uint8_t>(32, 0x11), {}};
  for (int alarm = 0; alarm < 5; ++alarm) {
    const std::u16string n = platform::Widen(std::to_string(alarm));
    // CE 3.x gives an alarm its own sub-key with plain value names, such as "Clock\2" with
    // "AlarmFlags". CE 4.x keeps all of them in the one key and numbers the names, such as
    // "AlarmFlags2".
    const std::u16string key = ce3 ? kClock + u"\\" + n : kClock;
    const std::u16string suffix = ce3 ? u"" : n;
    if (!values[size_t(alarm)].empty()) Store().SetBinary(key, u"AlarmHandle" + suffix, values[size_t(alarm)]);
    Store().SetBinary(key, u"AlarmFlags" + suffix, armed);
  }
}

// The flags of the alarms after they were cleared: those with a readable handle value are zero.
std::vector<Expected> ClearedAlarms(bool ce3) {
  std::vector<Expected> table;
  // Indexed by alarm: 0 and 2 are cleared, while 1, 3 and 4 stay armed. This has to stay in step
  // with the handle values in SetAlarms.
  const char* flags[5] = {"hex:00000000", "hex:01000000", "hex:00000000", "hex:01000000", "hex:01000000"};
  for (int alarm = 0; alarm < 5; ++alarm) {
    const std::u16string n = platform::Widen(std::to_string(alarm));
    table.push_back({ce3 ? kClock + u"\\" + n : kClock, ce3 ? u"AlarmFlags" : u"AlarmFlags" + n, flags[alarm]});
  }
  return table;
}

// Takes the keys and names from the cleared table and expects all five flags still armed, as
// SetAlarms wrote them.
std::vector<Expected> ArmedAlarms(bool ce3) {
  auto table = ClearedAlarms(ce3);
  for (auto& e : table) e.value = "hex:01000000";
  return table;
}

// Appends, so what the description already holds stays. It has to run before the app is
// constructed, since the platform flag is already checked right after construction.
void WriteSystem(const TestDevice& device, int major) {
  std::ofstream(device.root() / ".device.ini", std::ios::app) << "[system]\nmajor=" << major << "\n";
}

// A handheld whose AC line the test sets.
class PowerSystem : public FakeSystem {
 public:
  // Starts on external power, so the watch stays quiet until a test changes this field.
  uint8_t acLine = kACLineOnline;
  uint8_t ACLineStatus() override { return acLine; }
};

// Powering off notes whether the input panel showed then.
class WatchedApp : public RecordingApp {
 public:
  // The panel's state is noted at the moment of the call, because it is shown again afterwards and
  // could not be checked later. Both texts begin with "power off", which is what PowerOffs()
  // counts.
  void PowerOffDevice() override { Note(IsInputPanelShown() ? "power off, panel shown" : "power off"); }
};

// Counts visible notices only, so one that is closed but not yet deleted does not count.
int NoticesShown() {
  int count = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (dynamic_cast<CPowerOffNoticeDlg*>(w) != nullptr && w->isVisible()) ++count;
  return count;
}

// ---- Registry values ---------------------------------------------------------------------------------

TEST(DeviceSettings, StartUpAndBringingToFrontWriteTheirValuesByPlatform) {
  EnsureQtApp();
  for (const bool ce3 : {true, false}) {
    SCOPED_TRACE(ce3 ? "CE 3.x" : "CE 4.x");
    TestDevice device;
    WriteSystem(device, ce3 ? 3 : 4);
    SetAlarms(ce3);
    // Start values that differ from what CE 4.x is to write, so a change can be told from a value
    // left alone on CE 3.x.
    Store().SetDword(kHklm + u"Software\\Microsoft\\Active Desktop", u"DesktopEnabled", 1);
    Store().SetString(kHkcu + u"ControlPanel\\Desktop", u"wallpaper", u"\\Windows\\stwater.2bp");
    Store().SetDword(kHkcu + u"ControlPanel\\Desktop", u"tile", 1);

    AppInstance instance;
    instance.executable = ProgramPath();
    COrvalisCeApp app;
    EXPECT_EQ(app.platformFlag, ce3 ? 1 : 0);
    app.SetHandheldSystem(std::make_unique<PowerSystem>());
    // Keeps a quit request from reaching the test's own event loop.
    app.postQuit = [](int) {};
    ASSERT_EQ(app.InitInstance(&instance), 1);
    // With both timers stopped, only the start and the posted message can have written the values
    // checked below.
    app.KillTimer(kHousekeepingTimerId);
    app.KillTimer(kDeviceWatchTimerId);
    // Before the window is brought to the front: what the start wrote.
    const std::u16string backlight = kHkcu + u"ControlPanel\\Backlight";
    const std::u16string desktop = kHkcu + u"ControlPanel\\Desktop";
    std::vector<Expected> start = ClearedAlarms(ce3);
    // None of these is set beforehand, so on CE 4.x "missing" proves that the start did not write
    // them.
    const std::vector<Expected> ce3Only = {
        {backlight, u"BatteryTimeout", "dword:1"},         {backlight, u"ACTimeout", "dword:1"},
        {backlight, u"BatteryTimeoutUnchecked", "dword:0"}, {backlight, u"ACTimeoutUnchecked", "dword:0"},
        {backlight, u"BacklightOnTap", "dword:0"},          {backlight, u"ACBacklightOnTap", "dword:0"},
        {kHklm + u"SOFTWARE\\Microsoft\\Today", u"Enabled", "dword:0"}};
    for (Expected e : ce3Only) {
      if (!ce3) e.value = "missing";
      start.push_back(e);
    }
    // Has to come before RunPosted, or values written only when the window comes to the front
    // would be credited to the start.
    ExpectValues(start);

    RunPosted(app);  // the message that brings the window to the front
    // CE 3.x keeps the three values set above. CE 4.x gets Active Desktop switched off, the logo
    // as wallpaper and no tiling.
    ExpectValues({
        {kHklm + u"Software\\Microsoft\\Active Desktop", u"DesktopEnabled", ce3 ? "dword:1" : "dword:0"},
        {desktop, u"wallpaper", ce3 ? "text:\\Windows\\stwater.2bp" : "text:\\Windows\\orvalis.2bp"},
        {desktop, u"tile", ce3 ? "dword:1" : "dword:0"},
    });
  }
}

TEST(DeviceSettings, ClockAlarmsReportTheHandlesSeenAndDisarmOnlyReadableAlarms) {
  for (const bool ce3 : {true, false}) {
    SCOPED_TRACE(ce3 ? "CE 3.x" : "CE 4.x");
    TestDevice device;
    EXPECT_TRUE(ClearClockAlarms(ce3).empty());  // no clock key: nothing written
    EXPECT_TRUE(Store().SubKeys(kHklm + u"Software\\Microsoft").empty());
    SetAlarms(ce3);
    // Handles are reported in alarm order. The zero handle of alarm 2 and the whole overlong value
    // of alarm 3 are left out.
    EXPECT_EQ(ClearClockAlarms(ce3), (std::vector<uint32_t>{0x1234, 0x5678, 0x9abc}));
    ExpectValues(ClearedAlarms(ce3));
    // The other platform's names are not this platform's alarms.
    SetAlarms(!ce3);
    // The other platform's alarms were just armed, so they have to be armed still after this call.
    // For example, clearing for CE 3.x leaves "AlarmFlags0" in the Clock key alone.
    ClearClockAlarms(ce3);
    ExpectValues(ArmedAlarms(!ce3));
  }
}

TEST(DeviceSettings, WallpaperAndActiveDesktopChangeOnlyWhatDiffers) {
  const std::u16string desktop = kHkcu + u"ControlPanel\\Desktop";
  const std::u16string active = kHklm + u"Software\\Microsoft\\Active Desktop";
  // An empty optional means the value is not there before the call. `changed` is the result
  // expected from SetLogoWallpaper.
  struct Case {
    std::optional<std::u16string> wallpaper;
    std::optional<uint32_t> tile;
    bool changed;
    std::string wallpaperAfter, tileAfter;
  };
  // In the first row both values are missing and both get written. In the last the wallpaper is
  // already right, and the missing tile is neither counted as a difference nor created.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true, "text:\\Windows\\orvalis.2bp", "dword:0"},
      {u"\\Windows\\stwater.2bp", 0, true, "text:\\Windows\\orvalis.2bp", "dword:0"},
      {u"\\WINDOWS\\ORVALIS.2BP", 0, false, "text:\\WINDOWS\\ORVALIS.2BP", "dword:0"},  // same, without case
      {u"\\Windows\\orvalis.2bp", 1, true, "text:\\Windows\\orvalis.2bp", "dword:0"},
      {u"\\Windows\\orvalis.2bp", std::nullopt, false, "text:\\Windows\\orvalis.2bp", "missing"},
  };
  for (const Case& c : cases) {
    TestDevice device;
    if (c.wallpaper) Store().SetString(desktop, u"wallpaper", *c.wallpaper);
    if (c.tile) Store().SetDword(desktop, u"tile", *c.tile);
    EXPECT_EQ(SetLogoWallpaper(kLogoWallpaperPath), c.changed) << c.wallpaperAfter;
    ExpectValues({{desktop, u"wallpaper", c.wallpaperAfter}, {desktop, u"tile", c.tileAfter}});
  }
  const struct {
    std::optional<uint32_t> before;
    bool changed;
    // Only exactly 1 is switched to 0. A 2 stays as it is, and a missing value is not created.
    std::string after;
  } desktops[] = {{1, true, "dword:0"}, {0, false, "dword:0"}, {2, false, "dword:2"}, {std::nullopt, false, "missing"}};
  for (const auto& d : desktops) {
    TestDevice device;
    if (d.before) Store().SetDword(active, u"DesktopEnabled", *d.before);
    EXPECT_EQ(SwitchActiveDesktopOff(), d.changed) << d.after;
    EXPECT_EQ(Value(active, u"DesktopEnabled"), d.after);
  }
}

TEST(DeviceSettings, TheQuarterHourTicksClearTheAlarmsWhileNothingIsMeasured) {
  measuretest::SilentHost silent;  // outlives the staged executive
  AppWithCard env;
  env.app->KillTimer(kHousekeepingTimerId);
  env.app->KillTimer(kDeviceWatchTimerId);
  const bool ce3 = env.app->platformFlag == 1;
  struct Case {
    int minute;
    bool measuring;
    bool cleared;
  };
  // Minutes 0, 15 and 45 clear the alarms while 16 and 29 do not. Minute 30 would be due as well,
  // so there only the running measurement can hold the clearing back.
  const Case cases[] = {{0, false, true}, {15, false, true}, {45, false, true}, {16, false, false},
                        {29, false, false}, {30, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minute);
    // Armed again for each case, since an earlier one may have cleared them.
    SetAlarms(ce3);
    env.app->localClock = [&] { return LocalTime(2026, 3, 4, 10, c.minute, 30); };
    if (c.measuring) {
      ASSERT_NE(measuretest::StartStagedMeasurement(*env.app, silent), nullptr);
    }
    // Delivers the tick by hand, as the real timer was stopped above.
    env.app->MainWindowProc(winmsg::kTimer, kHousekeepingTimerId, 0);
    env.app->StopMeasurement();
    ExpectValues(c.cleared ? ClearedAlarms(ce3) : ArmedAlarms(ce3));
  }
}

// ---- The power-off watch -------------------------------------------------------------------------------

class PowerOffWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    // The card has to be there before the app starts, because the storage test begins with the
    // card as root.
    std::filesystem::create_directories(device.root() / "Storage Card");
    app = std::make_unique<WatchedApp>();
    PowerSystem* fake = nullptr;
    {
      auto owned = std::make_unique<PowerSystem>();
      // Keeps a plain pointer to the object before the app takes it over, so that tests can switch
      // the AC line later. It must not be used once the app is gone.
      fake = owned.get();
      app->SetHandheldSystem(std::move(owned));
    }
    system = fake;
    app->postQuit = [](int) {};
    instance.executable = ProgramPath();
    ASSERT_EQ(app->InitInstance(&instance), 1);
    app->KillTimer(kHousekeepingTimerId);
    app->KillTimer(kDeviceWatchTimerId);
    ASSERT_EQ(DetectStorageCard(*app), 1);
    RunPosted(*app);
    // The watch reads the test's clock, so the ten seconds pass without real waiting.
    app->powerOffWatch.tickCount = [this] { return clock; };
    // Notes the wait and moves the clock on instead of sleeping. A power-off at 60'001 with its
    // wait of 500 therefore ends at 60'501.
    app->powerOffWatch.sleep = [this](uint32_t ms) {
      app->Note("wait " + std::to_string(ms));
      clock += ms;
    };
    // Measurements run on a staged executive with a made-up configuration, so starting one needs
    // no real module.
    app->makeExecutive = [this](const COrvalisCeApp::ExecStart& s) -> std::unique_ptr<CKoraExec> {
      auto e = std::make_unique<StagedExec>(s, &silent);
      e->SetConfig(MakeConfig(2, u"SN-7", u"PN-7"));
      return e;
    };
    // Drops what the start-up noted, so the tests see only their own events.
    app->events.clear();
  }
  // Ends the app while the clock and the silent host that its functions refer to still exist.
  void TearDown() override { app.reset(); }

  // One tick of timer 10 at `at` ms of the test's clock.
  void TickAt(uint32_t at) {
    // Sets an absolute time. A power-off in the tick then moves the clock 500 ms further, which
    // the next call overwrites.
    clock = at;
    app->MainWindowProc(winmsg::kTimer, kDeviceWatchTimerId, 0);
  }
  // Counts by prefix, so a power-off with the panel still showing counts too.
  int PowerOffs() const {
    int n = 0;
    for (const auto& e : app->events) n += e.rfind("power off", 0) == 0 ? 1 : 0;
    return n;
  }

  // Declared before the app, because the staged executives the app makes hold its address.
  SilentHost silent;
  TestDevice device;
  AppInstance instance;
  std::unique_ptr<WatchedApp> app;
  PowerSystem* system = nullptr;
  uint32_t clock = 1000;
};

TEST_F(PowerOffWatchTest, OnExternalPowerNothingIsPoweredOff) {
  app->StartMeasurement(0);
  // Ticks run from 1000 to 116'000 in steps of 5 s, far past the ten seconds that would power the
  // device off without external power.
  for (uint32_t t = 1000; t <= 120'000; t += 5000) TickAt(t);
  EXPECT_EQ(PowerOffs(), 0);
  EXPECT_TRUE(app->Measuring());
  EXPECT_EQ(NoticesShown(), 0);
}

TEST_F(PowerOffWatchTest, TenSecondsWithoutExternalPowerStopTheMeasurementAndPowerOff) {
  app->loggedOn = 1;
  app->StartMeasurement(0);
  ASSERT_TRUE(app->Measuring());
  ASSERT_EQ(app->uiState, kUiStarting);
  // The panel is shown beforehand so the test can see it hidden for the power-off and brought back
  // afterwards.
  ShowInputPanel(1);
  system->acLine = kACLineOffline;
  TickAt(50'000);  // the power went: noted
  TickAt(55'000);
  TickAt(60'000);  // exactly 10 s: not more than the limit
  EXPECT_EQ(PowerOffs(), 0);
  EXPECT_TRUE(app->Measuring());
  // Leaves only the events of the next tick, so the last two entries below belong to this
  // power-off.
  app->events.clear();
  TickAt(60'001);
  // The measurement is stopped and deleted first, the input panel hidden while the device is off,
  // then the half second after it is switched on again.
  EXPECT_FALSE(app->Measuring());
  EXPECT_EQ(app->Executive(), nullptr);
  EXPECT_EQ(app->uiState, kUiReady);
  EXPECT_EQ(app->statusBar->text(), QStringLiteral("Ready"));
  ASSERT_GE(app->events.size(), 2u);
  // The plain text, without "panel shown", proves that the panel was already hidden when the
  // device went off.
  EXPECT_EQ(app->events[app->events.size() - 2], "power off");
  EXPECT_EQ(app->events.back(), "wait 500");
  EXPECT_TRUE(IsInputPanelShown());  // shown again
  EXPECT_FALSE(app->powerOffWatch.powerOffInProgress);
  // The count starts anew after the wait: 60'001 + 500 = 60'501. Counting on from the first loss
  // at 50'000 would power the device off again at the very next tick.
  EXPECT_EQ(app->powerOffWatch.powerLostAt, 60'501u);

  auto* notice = dynamic_cast<CPowerOffNoticeDlg*>(app->powerOffWatch.notice.data());
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->isVisible());
  // The notice must not be modal, or the tick that shows it would wait for OK and the watch could
  // not go on.
  EXPECT_FALSE(notice->isModal());
  EXPECT_TRUE(notice->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(notice->objectName(), QStringLiteral("powerOffNotice_124"));
  EXPECT_EQ(ControlId(notice->textControl()), CPowerOffNoticeDlg::kIdText);
  QString text = AppText(112);
  // The stored text ends its lines with CR LF and the control shows LF alone, so the two are
  // brought to the same form before they are compared.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  EXPECT_EQ(notice->textControl()->text(), text);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Orvalis powered itself off because the main batteries were exhausted.")));
  EXPECT_EQ(notice->title(), QStringLiteral("Orvalis"));
  EXPECT_EQ(notice->titleFont().bold(), true);

  // Still without power: the device powers off again 10 s later, and the notice that shows is the
  // one already there.
  TickAt(65'000);
  // Only 65'000 - 60'501 = 4499 ms have passed since the count restarted, so nothing happens yet.
  EXPECT_EQ(PowerOffs(), 1);
  // 70'502 - 60'501 = 10'001 ms, just over the limit. The wait then takes the clock to 71'002, the
  // new start of the count.
  TickAt(70'502);
  EXPECT_EQ(PowerOffs(), 2);
  EXPECT_EQ(app->powerOffWatch.notice.data(), notice);
  EXPECT_EQ(NoticesShown(), 1);

  // OK closes it; the next power-off shows it again.
  notice->okButton()->click();
  // Deferred deletions are not carried out by ordinary event processing here, so they are
  // delivered explicitly. Only then can the watch's pointer be checked for null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app->powerOffWatch.notice.data(), nullptr);
  EXPECT_EQ(NoticesShown(), 0);
  // 81'003 - 71'002 = 10'001 ms, so the device powers off a third time. As the old notice is gone,
  // a new one has to be made.
  TickAt(81'003);
  EXPECT_EQ(PowerOffs(), 3);
  EXPECT_EQ(NoticesShown(), 1);
  // The panel's state does not belong to the fixture, so it is put back for the tests that follow.
  ShowInputPanel(0);
}

TEST_F(PowerOffWatchTest, PowerBackInTimeCancelsThePowerOffAndTheResultsStayShown) {
  system->acLine = kACLineOffline;
  TickAt(10'000);
  system->acLine = kACLineOnline;
  TickAt(15'000);
  system->acLine = kACLineOffline;
  TickAt(20'000);  // gone again: counted from here
  // Exactly 10'000 ms since the second loss, so still within the limit. Had the first loss at
  // 10'000 still counted, 20 s would have passed and the device would have gone off.
  TickAt(30'000);
  EXPECT_EQ(PowerOffs(), 0);
  // A measurement that runs while the results are shown is stopped without leaving them.
  app->StartMeasurement(0);
  // Set directly, to get a running measurement together with the results state without going
  // through a whole test.
  app->uiState = kUiTestResults;
  TickAt(30'001);
  EXPECT_EQ(PowerOffs(), 1);
  EXPECT_FALSE(app->Measuring());
  EXPECT_EQ(app->uiState, kUiTestResults);
}

TEST_F(PowerOffWatchTest, TheStorageRootIsLookedAtAgainOnEachTickUnlessADatalogIsOpen) {
  ASSERT_EQ(U8(app->storageCard.Root()), "\\Storage Card\\");
  app->loggedOn = 1;
  app->commentRecordMethod = 1;  // no comment dialog
  app->StartMeasurement(0);
  // Opens the datalog through the app's own message, which the root then has to stay with.
  app->MainWindowProc(WM_KORA_START_LOGGING, 0, 0);
  ASSERT_TRUE(app->HasOpenDatalog());
  // Removing the folder stands for pulling the card out, and creating it again for putting it
  // back.
  std::filesystem::remove_all(device.root() / "Storage Card");
  TickAt(5000);
  EXPECT_EQ(U8(app->storageCard.Root()), "\\Storage Card\\");  // the datalog keeps its root
  app->StopLogging();
  ASSERT_FALSE(app->HasOpenDatalog());
  // The same missing card as before, but with no datalog open the root now falls back to the
  // device's own.
  TickAt(10'000);
  EXPECT_EQ(U8(app->storageCard.Root()), "\\");
  std::filesystem::create_directories(device.root() / "Storage Card");
  TickAt(15'000);
  EXPECT_EQ(U8(app->storageCard.Root()), "\\Storage Card\\");
}

TEST(PowerOffNotice, LooksLikeTheHandheldsDialogs) {
  AppWithCard env;
  env.app->ShowPowerOffNotice();
  auto* notice = dynamic_cast<CPowerOffNoticeDlg*>(env.app->powerOffWatch.notice.data());
  ASSERT_NE(notice, nullptr);
  // Lets the notice be laid out and painted before its picture is taken.
  QCoreApplication::processEvents();
  const QImage shot = Grab(*notice);
  SaveArtefact(shot, "power_off_notice.png");
  // A pixel near the corner, clear of title and text, shows the dialogs' blue background.
  EXPECT_EQ(shot.pixel(2, 2), qRgb(81, 81, 255));
  // The product name in the title band, the text below it, the OK button at the bottom.
  EXPECT_TRUE(HasColour(shot, QRect(0, 0, shot.width(), notice->TitleHeight()), qRgb(0, 0, 0), 40));
  EXPECT_TRUE(HasColour(shot, notice->textControl()->geometry(), qRgb(0, 0, 0), 40));
  EXPECT_GT(notice->okButton()->geometry().top(), notice->textControl()->geometry().top());
  notice->okButton()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(env.app->powerOffWatch.notice.data(), nullptr);
}

TEST(PowerOffNotice, OnlyOnCE3ItsActivationHidesTheShellsBars) {
  AppWithCard env;
  for (const bool ce3 : {true, false}) {
    SCOPED_TRACE(ce3 ? "CE 3.x" : "CE 4.x");
    auto* notice = new CPowerOffNoticeDlg(env.app->mainWindow(), ce3);
    // Created before show(), so that it also catches the calls made while the notice is being
    // activated.
    FullScreenCallRecorder record;
    notice->show();
    notice->activateWindow();
    // Activation is up to the window system and comes later, so the test waits for it, at most 20
    // s.
    EXPECT_TRUE(WaitUntil([&] { return notice->isActiveWindow(); }, 20000));
    int calls = 0;
    // Only calls for this notice count, as other windows of the app may make their own.
    for (const FullScreenCall& c : record.calls()) calls += c.window == notice ? 1 : 0;
    EXPECT_EQ(calls, ce3 ? 3 : 0);
    notice->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// ---- Process clean-up ----------------------------------------------------------------------------------

pid_t SpawnOutsideTheDevice() {
  // Writable arrays, because the argument list takes char* and not const char*. The sleep of 60 s
  // also ends by itself if the test stops early.
  char sleep[] = "/bin/sleep", seconds[] = "60";
  char* argv[] = {sleep, seconds, nullptr};
  pid_t pid = 0;
  // Gives 0 when the spawn fails, which the caller checks before it uses the number as a process
  // id.
  return posix_spawn(&pid, sleep, nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

// A process id can be reused, so the start time must match as well. For a process that is gone
// there is no start time, and the comparison is false.
bool Runs(const platform::StartedProgram& p) { return platform::ProcessStartTime(p.pid) == p.startTime; }

TEST(ProcessCleanUp, TheDevicesOtherProgramsEndWithinOneTickAndNothingElseIsTouched) {
  AppWithCard env;
  env.app->KillTimer(kHousekeepingTimerId);
  env.app->KillTimer(kDeviceWatchTimerId);
  const auto root = env.device.root();
  // Maps the three device programs to /bin/sleep, so they are real processes that do nothing. The
  // entry "clock.exe" also serves the file "Clock.exe", as the device's names have no case.
  std::ofstream(root / ".device.ini", std::ios::app)
      << "[programs]\nsolitaire.exe=/bin/sleep\norvalisce.exe=/bin/sleep\nclock.exe=/bin/sleep\n";
  std::filesystem::create_directories(root / "Orvalis");
  std::filesystem::create_directories(root / "Windows");
  std::ofstream(root / "Orvalis/orvalisce.exe") << "x";
  std::ofstream(root / "Windows/solitaire.exe") << "x";
  std::ofstream(root / "Windows/Clock.exe") << "x";
  // The order of these three starts matters: started[0] to started[2] below are taken to be
  // solitaire, the handheld program and the clock.
  ASSERT_EQ(platform::StartDeviceProgram(root, "\\Windows\\solitaire.exe", "60"), 0u);
  ASSERT_EQ(platform::StartDeviceProgram(root, "\\Orvalis\\orvalisce.exe", "60"), 0u);
  ASSERT_EQ(platform::StartDeviceProgram(root, "\\Windows\\Clock.exe", "60"), 0u);
  // A process of this machine that the device did not start, and a record of the device whose
  // process id now belongs to it.
  const pid_t outside = SpawnOutsideTheDevice();
  ASSERT_GT(outside, 0);
  const auto outsideStart = platform::ProcessStartTime(outside);
  ASSERT_TRUE(outsideStart);
  const auto started = platform::RunningStartedPrograms(root);
  ASSERT_EQ(started.size(), 3u);
  // The record names the outside process's id but a start time that is 7 off. Its name is not on
  // the whitelist, so only the start time can show that the id now belongs to another process.
  ASSERT_EQ(platform::RecordStartedProgram(root, {outside, *outsideStart + 7, "solitaire.exe"}), 0u);

  env.app->MainWindowProc(winmsg::kTimer, kDeviceWatchTimerId, 0);
  // Ending a process takes a moment, so the test waits up to 5 s. The checks on the survivors come
  // after that, when they would have been hit too.
  WaitUntil([&] { return !Runs(started[0]); }, 5000);
  EXPECT_FALSE(Runs(started[0])) << started[0].name;
  EXPECT_TRUE(Runs(started[1])) << started[1].name;  // the handheld program itself
  EXPECT_TRUE(Runs(started[2])) << started[2].name;  // the clock, on the whitelist
  EXPECT_EQ(platform::ProcessStartTime(outside), outsideStart);
  int status = 0;
  // With WNOHANG, 0 means the child has not ended. This adds to the check above, as an ended child
  // keeps its process entry until it is waited for.
  EXPECT_EQ(::waitpid(outside, &status, WNOHANG), 0);
  ::kill(outside, SIGKILL);
  ::waitpid(outside, &status, 0);
  platform::EndStartedPrograms(root, nullptr);
}

TEST(ProcessCleanUp, TheWhitelistHoldsItsFifteenNamesWithoutCase) {
  // The count goes with the fifteen names below: together they show that the list holds these and
  // no others.
  EXPECT_EQ(std::size(kProcessWhitelist), 15u);
  for (const char* name : {"shell32.exe", "NK.EXE", "filesys.exe", "Device.exe", "gwes.exe", "repllog.exe",
                           "remnet.exe", "rapisrv.exe", "rnaapp.exe", "cepwcli.exe", "cemon.exe", "clock.exe",
                           "CTLPNL.EXE", "contrast.exe", "ORVALISCE.exe"})
    EXPECT_TRUE(IsWhitelistedProgram(name)) << name;
  // The whole name has to match, so a name without its extension, one with something added and an
  // empty one are all refused.
  for (const char* name : {"autorun.exe", "orvalisce", "solitaire.exe", "", "orvalisce.exe.bak"})
    EXPECT_FALSE(IsWhitelistedProgram(name)) << name;
}

}  // namespace

}  // namespace housekeeping_test
